// Fuzzes the attribute-log input of the hardware model (the check of AttrLogFuzz.h): arbitrary
// bytes (records of every kind: creations, removals, wrapped records, transaction markers,
// references, members of an adjacency set) are applied record by record to replicas of a status
// tree (every kind of adjacency, vias, a link, routes), of an adjacency set referring to one of
// its adjacencies and of a capability entity. Every refusal must leave the
// replicas exactly as they were before the refused record.
#include "hw/Mpls.h"

#include "AttrLogFuzz.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
namespace Hw = Mpls::Hardware;

namespace {

Hw::Via via(U32 label) {
   Hw::Via v;
   v.recursiveNextHopIs(Ulvix::IpGenAddr(String("10.0.0.1")));
   Hw::L2Via l2;
   l2.outLabelIs(Ulvix::MplsLabel(label));
   v.l2ViaIs(l2);
   return v;
}

// The orphan records and first copies of the writers' entities.
std::vector<U8> const& announcement() {
   static std::vector<U8> const bytes = [] {
      Ptr<Hw::Status> s = Hw::statusFactory("hw");
      s->nexthopResolutionAllowDefaultRouteIs(true);
      Ptr<Hw::L2Adjacency> l2 = s->l2AdjacencyIs(1);
      Hw::L2ViaSet set;
      set.l2ViaIs(via(16).l2Via(), true);
      l2->l2ViaSetIs(set);
      Ptr<Hw::Adjacency> a = s->adjacencyIs(2);
      a->viaIs(via(100), true);
      a->viaIs(via(101), false);
      a->l2AdjacencyIs(l2);
      s->pwAdjacencyIs(3)->viaIs(Mpls::PwVia(Ulvix::IntfId(String("Ethernet1"))));
      s->extFecAdjacencyIs(4)->payloadTypeIs(Mpls::ipv4_);
      Mpls::ViaSet vs;
      vs.viaIs(Mpls::Via(Ulvix::IpGenAddr(String("10.0.0.2")), Ulvix::MplsLabelAction::swap,
                         Ulvix::MplsLabel(200), false),
               1);
      s->multicastAdjacencyIs(5, vs);
      s->routeIs(Hw::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16)),
                           Hw::AdjacencyBaseKey(2, Mpls::mplsIp_), false));
      Ptr<Hw::Capability> c = Hw::capabilityFactory("cap");
      c->mplsLookupLabelMaxCountIs(2);
      Ptr<Hw::AdjacencySet> group = Hw::adjacencySetFactory(6);
      group->adjacencyIs(Mpls::RouteMetric(1), a);
      group->bestMetricIs(Mpls::RouteMetric(1));
      return AttrLogFuzz::announce({Ptr<Entity>(s), Ptr<Entity>(c), Ptr<Entity>(group)});
   }();
   return bytes;
}

using AttrLogFuzz::bytes;

std::string base(Hw::AdjacencyBase const& a) {
   return std::to_string(a.index()) + (a.unprogrammed() ? "u" : "p");
}

// The whole state of every replica, as text (members in the maps' order: a refused record must
// not even reorder them).
std::string state(Demuxer const& d) {
   std::string s;
   for (Ptr<Entity> const& e : d.replicas()) {
      s += std::string(e->fwkType()->name) + " " + e->name().str();
      if (auto* st = dynamic_cast<Hw::Status*>(e.ptr())) {
         s += st->nexthopResolutionAllowDefaultRoute() ? " N" : " n";
         for (auto i = st->l2AdjacencyIteratorConst(); i; ++i) s += " l" + std::to_string(i->value()->index()) + bytes(i->value()->l2ViaSet());
         for (auto i = st->adjacencyIteratorConst(); i; ++i) {
            Hw::Adjacency const& a = *i->value();
            s += " a" + base(a);
            for (auto v = a.viaIteratorConst(); v; ++v) s += bytes(v->key()) + (v->value() ? "T" : "F");
            s += a.l2Adjacency() ? "L" + std::to_string(a.l2Adjacency()->index()) : "-";
         }
         for (auto i = st->pwAdjacencyIteratorConst(); i; ++i) s += " p" + base(*i->value()) + bytes(i->value()->via());
         for (auto i = st->extFecAdjacencyIteratorConst(); i; ++i) {
            s += " x" + base(*i->value()) + bytes(i->value()->fecId()) + bytes(i->value()->labelAction()) +
                 std::to_string(i->value()->payloadType());
         }
         for (auto i = st->multicastAdjacencyIteratorConst(); i; ++i) s += " m" + base(*i->value()) + bytes(i->value()->viaSet());
         for (auto i = st->routeIteratorConst(); i; ++i) s += " r" + bytes(i->value());
      } else if (auto* c = dynamic_cast<Hw::Capability*>(e.ptr())) {
         s += " " + std::to_string(c->mplsLookupLabelMaxCount()) + (c->mplsSupported() ? "S" : "s") +
              (c->mplsMulticastSupported() ? "M" : "m");
      } else if (auto* set = dynamic_cast<Hw::AdjacencySet*>(e.ptr())) {
         s += " " + base(*set) + std::to_string(set->bestMetric().value());
         for (auto i = set->adjacencyIteratorConst(); i; ++i) {
            // The entity itself, not only its index: a refused record must not even repoint.
            s += " " + std::to_string(i->key().value()) + ">" + std::to_string(i->value()->index()) + "@" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(i->value().ptr()));
         }
      } else if (auto* a = dynamic_cast<Hw::AdjacencyBase*>(e.ptr())) {
         s += " " + base(*a) + std::to_string(a->adjType());
      }
      s += ";";
   }
   return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   announcement();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   return AttrLogFuzz::applyInput(announcement(), 3, [](Demuxer const& d) { return state(d); }, data, size);
}
