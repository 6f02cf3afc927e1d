// Fuzzes the attribute-log input of the hardware model (the check of AttrLogFuzz.h): arbitrary
// bytes (records of every kind: creations, removals, wrapped records, transaction markers,
// references, members of an adjacency set) are applied record by record to replicas of a hardware
// status tree (every kind of adjacency, vias, a link, routes), of an adjacency set referring to one
// of its adjacencies, of a capability entity, of a segment-routing status tree (owned children,
// adjacency segments, reachability and flags tables) and of a tunnel-interface directory (members
// with base attributes). Every refusal must leave the replicas exactly as they were before the
// refused record.
#include "hw/Mpls.h"
#include "hw/MplsIntf.h"
#include "sr/Mpls.h"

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

// The vias made here differ only in the out-label, which sits in the nested L2Via, so labels 100
// and 101 give one adjacency two separate members below.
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
   // The lambda runs on the first call only, and later calls return the same vector. The entities
   // are locals of the lambda, so what outlives it is the bytes.
   static std::vector<U8> const bytes = [] {
      Ptr<Hw::Status> s = Hw::statusFactory("hw");
      s->nexthopResolutionAllowDefaultRouteIs(true);
      // The pointer is kept because adjacency 2 refers to this same entity below. In the text made
      // by state() that reference shows up as L followed by 1.
      Ptr<Hw::L2Adjacency> l2 = s->l2AdjacencyIs(1);
      Hw::L2ViaSet set;
      // An L2ViaSet holds bare L2Via values, so only that part of via(16) is used and its next hop
      // is dropped.
      set.l2ViaIs(via(16).l2Via(), true);
      l2->l2ViaSetIs(set);
      Ptr<Hw::Adjacency> a = s->adjacencyIs(2);
      // The two vias carry opposite flags, so both T and F occur in the starting state.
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
      // The route for label 16 names its adjacency by key, index 2 with type mplsIp_, and not by
      // pointer. Index 2 is the adjacency created above, so the two numbers have to change
      // together.
      s->routeIs(Hw::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16)),
                           Hw::AdjacencyBaseKey(2, Mpls::mplsIp_), false));
      Ptr<Hw::Capability> c = Hw::capabilityFactory("cap");
      c->mplsLookupLabelMaxCountIs(2);
      // The set comes from its own factory and is not a member of s, yet it points at adjacency 2
      // inside s. That makes a reference from one announced entity into the tree of another. Its
      // best metric of 1 equals the metric of its one member.
      Ptr<Hw::AdjacencySet> group = Hw::adjacencySetFactory(6);
      group->adjacencyIs(Mpls::RouteMetric(1), a);
      group->bestMetricIs(Mpls::RouteMetric(1));
      namespace Sr = Mpls::SegmentRouting;
      Ptr<Sr::Status> sr = Sr::statusFactory("sr");
      // The same router id is the key in the peer reachability table, in the segment's neighbour
      // collection and in the flags table below, so one id reaches three collections.
      Mpls::RouterId const rid(Mpls::isis_, 1, 0);
      Ulvix::IpGenPrefix const p(String("10.0.0.0/8"));
      sr->localReachabilityIs(p, false);
      sr->peerReachabilityTable()->ipReachabilityIs(rid)->prefixIs(p, true);
      // The segment is an owned child of sr. It is filled through the returned pointer after
      // creation, so its next hop and its neighbour are changes to an existing member, not
      // arguments of its creation.
      Ptr<Sr::AdjacencySegment> seg = sr->adjacencySegmentIs(Sr::AdjacencySegmentKey(Sr::SegmentIdentifier(16, false), false));
      seg->nexthopIs(Mpls::FibVia(Ulvix::IpGenAddr(String("10.0.0.1")), Ulvix::IntfId(String("Ethernet1"))), true);
      seg->ngbRtridIs(rid, true);
      sr->pfxSegmentFlagsTableIs(rid)->pfxSegmentFlagDataIs(p, Sr::PfxSegmentFlagsData());
      Ptr<Mpls::MtiStatusDir> mti = Mpls::mtiStatusDirFactory("mti");
      mti->genIdMarkerIs(2);
      Ptr<Mpls::MtiStatus> m = mti->mtiStatusIs(Ulvix::IntfId(String("Ethernet1")), 7);
      m->mtuIs(1500);
      m->linkStatusIs(Interface::linkUp);
      m->macLayerAdditionalStatusIs("fec", "rs");
      // Five entities are announced, the same number that is handed to applyInput at the end of
      // the file, so adding one here means changing that number too. The set follows s in the
      // list, so the owner of adjacency 2 stands ahead of the entity that refers to it.
      return AttrLogFuzz::announce(
         {Ptr<Entity>(s), Ptr<Entity>(c), Ptr<Entity>(group), Ptr<Entity>(sr), Ptr<Entity>(mti)});
   }();
   return bytes;
}

using AttrLogFuzz::add;
using AttrLogFuzz::logged;

// Writes the part that the kinds of adjacency share: the index, then u or p. Adjacency 2, once
// programmed, gives 2p.
void base(std::string& s, Hw::AdjacencyBase const& a) { add(s, a.index(), a.unprogrammed() ? 'u' : 'p'); }

// The whole state of one replica, as text (members in the maps' order: a refused record must
// not even reorder them).
void state(std::string& s, Ptr<Entity> const& e) {
   // Type and name come first for every replica. One whose type matches no branch below is
   // described by these two alone.
   add(s, e->fwkType()->name, ' ', e->name().str());
   if (auto* st = dynamic_cast<Hw::Status*>(e.ptr())) {
      s += st->nexthopResolutionAllowDefaultRoute() ? " N" : " n";
      for (auto i = st->l2AdjacencyIteratorConst(); i; ++i) add(s, " l", i->value()->index(), logged(i->value()->l2ViaSet()));
      for (auto i = st->adjacencyIteratorConst(); i; ++i) {
         Hw::Adjacency const& a = *i->value();
         s += " a";
         base(s, a);
         for (auto v = a.viaIteratorConst(); v; ++v) add(s, logged(v->key()), v->value() ? 'T' : 'F');
         // The reference may be null. The dash keeps "no L2 adjacency" visible as a state of its
         // own, so a record that sets or clears the reference changes the text. Only the index is
         // written here, as the members of s are described in full by the loop above.
         if (a.l2Adjacency()) {
            add(s, 'L', a.l2Adjacency()->index());
         } else {
            s += '-';
         }
      }
      for (auto i = st->pwAdjacencyIteratorConst(); i; ++i) {
         s += " p";
         base(s, *i->value());
         add(s, logged(i->value()->via()));
      }
      for (auto i = st->extFecAdjacencyIteratorConst(); i; ++i) {
         s += " x";
         base(s, *i->value());
         add(s, logged(i->value()->fecId()), logged(i->value()->labelAction()), i->value()->payloadType());
      }
      for (auto i = st->multicastAdjacencyIteratorConst(); i; ++i) {
         s += " m";
         base(s, *i->value());
         add(s, logged(i->value()->viaSet()));
      }
      for (auto i = st->routeIteratorConst(); i; ++i) add(s, " r", logged(i->value()));
   } else if (auto* sr = dynamic_cast<Mpls::SegmentRouting::Status*>(e.ptr())) {
      add(s, ' ', logged(sr->routerId()), logged(sr->labelRange()), sr->v4FrrEnabled() ? '4' : '-');
      for (auto i = sr->localReachabilityIteratorConst(); i; ++i) add(s, " L", logged(i->key()), i->value() ? 'T' : 'F');
      // The table may be absent, and then nothing is written. When present, its name is written
      // even if it holds no entries, so the mere creation of an empty table shows.
      if (auto const& t = sr->peerReachabilityTable()) {
         add(s, " P", t->name().str());
         for (auto i = t->ipReachabilityIteratorConst(); i; ++i) {
            add(s, " R", logged(i->key()));
            for (auto q = i->value()->prefixIteratorConst(); q; ++q) add(s, logged(q->key()), q->value() ? 'T' : 'F');
         }
      }
      if (auto const& t = sr->nhIpTable()) add(s, " N", t->name().str());
      for (auto i = sr->adjacencySegmentIteratorConst(); i; ++i) {
         auto const& a = *i->value();
         // The last three markers appear only when set. Each has its own letter, so leaving one
         // out cannot be mistaken for another.
         add(s, " A", logged(i->key()), logged(a.flags()), a.level(), logged(a.rtrid()), logged(a.fecId()),
             a.protectionMode(), a.staticSid() ? "s" : "", a.isLan() ? "l" : "", a.initialized() ? "i" : "");
         for (auto h = a.nexthopIteratorConst(); h; ++h) add(s, logged(h->key()), h->value() ? 'T' : 'F');
         for (auto h = a.ngbRtridIteratorConst(); h; ++h) add(s, logged(h->key()), h->value() ? 'T' : 'F');
      }
      for (auto i = sr->pfxSegmentFlagsTableIteratorConst(); i; ++i) {
         add(s, " F", logged(i->key()));
         for (auto m = i->value()->pfxSegmentFlagDataIteratorConst(); m; ++m) add(s, logged(m->key()), logged(m->value()));
      }
   } else if (auto* dir = dynamic_cast<Mpls::MtiStatusDir*>(e.ptr())) {
      // The bar divides two free-form strings. Without it, moving a character from the end of one
      // path to the start of the other would leave the text unchanged.
      add(s, ' ', dir->genIdMarker(), dir->counterDirPath().str(), '|', dir->dropCounterDirPath().str());
      for (auto i = dir->mtiStatusIteratorConst(); i; ++i) {
         Mpls::MtiStatus const& m = *i->value();
         // The slashes keep neighbouring numbers apart: a genId of 1 with an mtu of 15 reads 1/15,
         // while 11 with 5 reads 11/5. For intfConfig only presence is recorded.
         add(s, " M", logged(i->key()), m.genId(), '/', m.mtu(), '/', m.linkStatus(), '/', logged(m.addr()),
             m.deviceName().str(), m.intfConfig() ? 'C' : '-');
         for (auto x = m.macLayerAdditionalStatusIteratorConst(); x; ++x) add(s, x->key().str(), '=', x->value().str());
      }
   } else if (auto* c = dynamic_cast<Hw::Capability*>(e.ptr())) {
      add(s, ' ', c->mplsLookupLabelMaxCount(), c->mplsSupported() ? 'S' : 's', c->mplsMulticastSupported() ? 'M' : 'm');
   } else if (auto* set = dynamic_cast<Hw::AdjacencySet*>(e.ptr())) {
      // base() takes the set as an AdjacencyBase, so this branch has to stay ahead of the general
      // AdjacencyBase one. In the other order the set would match there and its best metric and
      // members would be missing from the text.
      s += ' ';
      base(s, *set);
      add(s, set->bestMetric().value());
      for (auto i = set->adjacencyIteratorConst(); i; ++i) {
         // The entity itself, not only its index: a refused record must not even repoint.
         add(s, ' ', i->key().value(), '>', i->value()->index(), '@');
         AttrLogFuzz::identity(s, i->value().ptr());
      }
   } else if (auto* a = dynamic_cast<Hw::AdjacencyBase*>(e.ptr())) {
      // The fallback for adjacencies that are replicas in their own right. The concrete kind is
      // told apart only by adjType, and no vias are written.
      s += ' ';
      base(s, *a);
      add(s, a->adjType());
   }
   // Closes the entry, so that texts of several replicas appended to one string stay divided.
   s += ';';
}

} // namespace

// libFuzzer calls this once before the first input. Building the announcement here keeps that
// cost, and any failure in it, out of the run of a particular input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
   announcement();
   return 0;
}

// Each input starts from the same announcement, and state is passed as the function that describes
// a replica.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   return AttrLogFuzz::applyInput(announcement(), 5, state, data, size);
}
