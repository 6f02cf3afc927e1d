// Fuzzes the attribute-log input of the state-database LFIB: arbitrary bytes are applied record
// by record to replicas of a status LFIB (members in all four adjacency collections, routes), a
// protocol LFIB and an external-FEC adjacency replicated without its LFIB. Every refusal must be
// a framework exception that leaves the replicas exactly as they were before the refused record,
// and nothing may crash or read outside the input.
#include "lfibdb/Mpls.h"

#include "AttrLogFuzz.h"
#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;

namespace {

Mpls::ViaSet vias(U32 label) {
   Mpls::ViaSet s;
   s.viaIs(Mpls::Via(Ulvix::IpGenAddr(String("10.0.0.1")), Ulvix::MplsLabelAction::swap,
                     Ulvix::MplsLabel(label), false),
           1);
   return s;
}

void fill(Mpls::LfibBase& l) {
   l.agentEnabledIs(true);
   l.lfibAdjacencyIs(1, vias(100));
   l.lfibPwAdjacencyIs(2, Mpls::PwVia(Ulvix::IntfId(String("Ethernet1"))));
   l.lfibExtFecAdjacencyIs(3, Glima::Fib::FecId(7), Ulvix::MplsLabelAction::pop)
      ->payloadTypeIs(Mpls::ipv4_);
   l.lfibMulticastAdjacencyIs(4, vias(200));
}

// The orphan records and first copies of the writers' entities.
std::vector<U8> const& announcement() {
   static std::vector<U8> const bytes = [] {
      Ptr<Mpls::Status> s = Mpls::statusFactory("status");
      fill(*s);
      s->lfibRouteIs(Mpls::LFib::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16)),
                                       Mpls::RouteMetric(1), Mpls::AdjacencyKey(1, Mpls::mplsIp_),
                                       Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass()));
      Ptr<Mpls::ProtocolLfib> p = Mpls::protocolLfibFactory("ldp");
      fill(*p);
      p->lfibRouteIs(Mpls::LFib::ProtocolRoute(
         Mpls::RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel(17), Mpls::RouteMetric(2)),
         Mpls::AdjacencyKey(3, Mpls::mplsExternalFec_), Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass()));
      // An external-FEC adjacency outside any LFIB: it travels as an orphan.
      Ptr<Mpls::LFib::ExtFecAdjacency> alone = Kiv::allocate<Mpls::LFib::ExtFecAdjacency>(
         9, Glima::Fib::FecId(44), Ulvix::MplsLabelAction::swap);
      alone->payloadTypeIs(Mpls::ipv6_);
      return AttrLogFuzz::announce({Ptr<Entity>(s), Ptr<Entity>(p), Ptr<Entity>(alone)});
   }();
   return bytes;
}

using AttrLogFuzz::add;
using AttrLogFuzz::logged;

template <typename Coll, typename Args>
void members(std::string& s, char tag, Coll const& coll, Args args) {
   for (auto i = coll.iterator(); i; ++i) {
      add(s, ' ', tag, i->key(), '=');
      args(*i->value());
   }
}

template <typename Table>
void routes(std::string& s, Table const& t) {
   for (auto i = t.lfibRouteIteratorConst(); i; ++i) add(s, " r", logged(i->value()));
}

// The whole state of one replica, as text.
void state(std::string& s, Ptr<Entity> const& e) {
   add(s, e->fwkType()->name, ' ', e->name().str());
   if (auto* l = dynamic_cast<Mpls::LfibBase*>(e.ptr())) {
      s += l->agentEnabled() ? " A" : " a";
      s += l->nexthopResolutionAllowDefaultRoute() ? 'N' : 'n';
      members(s, 'i', l->kivLfibAdjacencyColl(), [&](auto const& m) { add(s, logged(m.viaSet())); });
      members(s, 'p', l->kivLfibPwAdjacencyColl(), [&](auto const& m) { add(s, logged(m.via())); });
      members(s, 'x', l->kivLfibExtFecAdjacencyColl(), [&](auto const& m) {
         add(s, logged(m.fecId()), logged(m.labelAction()), m.payloadType());
      });
      members(s, 'm', l->kivLfibMulticastAdjacencyColl(), [&](auto const& m) { add(s, logged(m.viaSet())); });
      if (auto* st = dynamic_cast<Mpls::Status*>(l)) routes(s, *st);
      if (auto* pl = dynamic_cast<Mpls::ProtocolLfib*>(l)) routes(s, *pl);
   } else if (auto* x = dynamic_cast<Mpls::LFib::ExtFecAdjacency*>(e.ptr())) {
      add(s, ' ', x->index(), logged(x->fecId()), logged(x->labelAction()), x->payloadType());
   } else if (auto* a = dynamic_cast<Mpls::LFib::AdjacencyBase*>(e.ptr())) {
      add(s, ' ', a->index(), ' ', a->adjType());
   }
   s += ';';
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   announcement();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   return AttrLogFuzz::applyInput(announcement(), 3, state, data, size);
}
