// Fuzzes the attribute-log input: arbitrary bytes are applied to a replica record by record.
// The replicas are the library's settings entities, the static LFIB, a collection of label
// binding tables (with tables, label sets and filtered FECs, each member on a stream of its own),
// a label advertisement collection (with identifier sets), a route configuration input (routes on
// streams of their own, with vias), a merged route configuration referring to its routes, a
// VRF-label input and merged configuration, an API status tree (block allocations, a common
// library owning its binding tables, downstream mapping sources), the address mappings and the
// LDP link-ready tree. Every refusal must be a framework exception that
// leaves the replicas exactly as they were before the refused record, and nothing may crash or
// read outside the input.
#include "config/Mpls.h"
#include "config/VrfLabel.h"
#include "core/Mpls.h"
#include "labelmgr/LabelBindingTable.h"
#include "labelmgr/LabelManager.h"
#include "labelmgr/Mpls.h"
#include "ldp/LdpLinkReady.h"
#include "ldp/MplsLdpTypes.h"
#include "lfib/MplsLfibStatic.h"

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
using Mpls::Config;

namespace {

// The orphan record and first copy of a writer's entity (peer id 2), so that inputs without an
// orphan record of their own reach a replica.
Mpls::FwdEqvClass fec(char const* prefix) { return Mpls::FwdEqvClass(Ulvix::IpGenPrefix(String(prefix))); }

// Unlike a list handed to a helper, the writers here are attached one after another to a single
// demuxer, and their joined output is taken once at the end. The static local makes this happen on
// the first call only.
std::vector<U8> const& announcement() {
   static std::vector<U8> const bytes = [] {
      // Declared first and therefore destroyed last, after the entities and adapter pointers below
      // that were attached to its output.
      Ptr<Demuxer> d = allocate<Demuxer>();
      Ptr<Config> s = Mpls::configFactory("mpls");
      s->mplsRoutingIs(true);
      s->mplsRoutingDisabledIntfIs(Ulvix::IntfId(String("Ethernet1")), true);
      // The second argument is a size, not an end: 16 plus 99984 is 100000, exactly where the
      // dynamic range begins, so the two ranges touch without overlapping. The third range goes
      // into the separate collection of defaults, which state() tags d instead of r.
      s->labelRangeIs("static", Mpls::LabelRange(Ulvix::MplsLabel(16), 99984));
      s->labelRangeIs("dynamic", Mpls::LabelRange(Ulvix::MplsLabel(100000), 262144));
      s->labelRangeDefaultIs("srlb", Mpls::LabelRange(Ulvix::MplsLabel(965536), 65536));
      // Each writer goes through the same three steps: attach an adapter to the shared output,
      // start its serialization, run the flows. Running them before the next writer is attached
      // keeps the entities in the order of the code, which the peer ids 2, 3 and 4 in these
      // comments follow.
      Ptr<Entity::KivNboAttrLogSa> sa =
         s->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
      sa->kivInstantiateSerialize();
      d->runFlowOuts();
      // The static LFIB (peer id 3), one member in each collection.
      Ptr<Mpls::LfibOrreryStatus> l = Mpls::lfibOrreryStatusFactory("static");
      // One label serves as the key label of the members below, so a single value ties the static
      // entries together across the collections.
      Ulvix::MplsLabel const label(16);
      l->ipLookupViaIs(Mpls::LfibOrreryIpLookupVia(label, L3::VrfName("red"), Mpls::ipv4_));
      l->vlanViaIs(Mpls::LfibOrreryVlanVia(label, Bridging::VlanId(10), Mpls::LfibFlag(1)));
      l->vlanFloodViaIs(Mpls::LfibOrreryVlanFloodVia(label, Bridging::VlanId(20), Mpls::LfibFlag(0)));
      l->ethernetSegmentFilterViaIs(Mpls::LfibOrreryEthernetSegmentFilterVia(label, Ulvix::IntfId(String("Ethernet1"))));
      l->extFecViaIs(Mpls::LfibOrreryExtFecVia(label, Glima::Fib::FecId(7), Ulvix::MplsLabelAction::pop));
      // The set is a value that the LFIB takes whole, so it is filled before being handed over.
      // Its label and the label of the via inside it are the same one, while the swap operation
      // carries its own stack of one label, 100.
      Mpls::LfibOrreryStaticMldpViaSet set(label);
      set.mplsViaIs(Mpls::LfibOrreryViaIndexRange(0),
                    Mpls::LfibOrreryMplsVia(label, Ulvix::IpGenAddr(Ulvix::IpAddr(0x0a000001)),
                                            Ulvix::MplsLabelOperation(Ulvix::MplsLabelAction::swap, {Ulvix::MplsLabel(100)})));
      l->mldpStaticViaSetIs(set);
      Ptr<Entity::KivNboAttrLogSa> lsa =
         l->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
      lsa->kivInstantiateSerialize();
      d->runFlowOuts();
      // Label binding tables (peer id 4) and label advertisements, members on streams of their own.
      Ptr<Mpls::LabelBindingTableColl> peers = Mpls::labelBindingTableCollFactory("peers");
      // The pointers t and b are members of the tree under peers, so what is set through them
      // below becomes part of what peers serializes.
      Ptr<Mpls::LabelBindingTable> t = peers->bindingTableIs(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0));
      Ptr<Mpls::FecLabelSet> b = t->bindingIs(fec("10.0.0.0/8"));
      b->mplsLabelIs(Ulvix::MplsLabel(16), true);
      // A fixed time, not the clock, keeps the announcement the same from run to run. The value is
      // exact in binary, and state() prints it as 2.500000.
      b->lastUpdateIs(2.5);
      t->filteredFecIs(fec("10.1.0.0/16"), true);
      t->updateProducer(fec("10.0.0.0/8"), Ulvix::MplsLabel(16));
      // The same router number as the first table but another protocol, so it is a second key and
      // a second table. Its binding is left without labels, which puts an empty label set on the
      // wire as well.
      peers->bindingTableIs(Mpls::RouterId(Mpls::isis_, 0x01010101, 0))->bindingIs(fec("192.168.0.0/16"));
      Ptr<Ldp::LabelAdvertisementColl> adv = Ldp::labelAdvertisementCollFactory("adv");
      adv->advertisedToIs(fec("10.0.0.0/8"))->identifierIs(Ldp::LdpIdentifier(0x0a000001, 0), true);
      // The second advertisement gets no identifiers, so the announcement has both a filled and an
      // empty identifier set.
      adv->advertisedToIs(fec("10.2.0.0/16"));
      Ptr<Mpls::RouteConfigInput> routes = Mpls::routeConfigInputFactory("static");
      // The pointer is kept because the merged configuration below refers to this very route. The
      // second route, for label 18, stays in the input configuration alone and has no vias.
      Ptr<Mpls::Route> r = routes->routeIs(Mpls::RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel(16), Mpls::RouteMetric(0)));
      r->dynamicIs(true);
      r->viaIs(Mpls::Via(Ulvix::IpGenAddr(), Ulvix::MplsLabelAction::swap, Ulvix::MplsLabel(17), false), true);
      routes->routeIs(Mpls::RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel(18), Mpls::RouteMetric(1)));
      Ptr<Mpls::RouteConfig> merged = Mpls::routeConfigFactory("merged");
      // Adds the existing route object instead of creating one, so the same Route is reached from
      // two announced entities.
      merged->routeIs(r);
      Ptr<Mpls::VrfLabelConfigInput> vrfIn = Mpls::vrfLabelConfigInputFactory("vrf");
      vrfIn->vrfLabelIs(Mpls::VrfLabel(Ulvix::MplsLabel(100), L3::VrfName("red")));
      Ptr<Mpls::VrfLabelConfig> vrf = Mpls::vrfLabelConfigFactory("vrfMerged");
      vrf->vrfLabelIs(Mpls::VrfLabel(Ulvix::MplsLabel(101), L3::VrfName("blue")));
      Ptr<Mpls::Api::Status> status = Mpls::Api::statusFactory("status");
      // The calls return the member they create, so a chain builds a parent and then its child:
      // here the allocation named bgp, then block r1 inside it.
      status->labelBlockAllocationIs("bgp")->blockIs("r1", Mpls::LabelBlock(Ulvix::MplsLabel(100000)));
      status->dynamicLabelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(100000), 262144));
      // The library owns one binding table directly and a collection of further tables. These are
      // the two optional parts that commonLib() looks for.
      Ptr<Mpls::CommonLib> lib = status->commonLibIs("ldp");
      lib->localLabelBindingTableIs(Mpls::RouterId(Mpls::ldp_, 0x02020202, 0))->bindingIs(fec("10.3.0.0/16"));
      lib->peerLabelBindingTableCollIs("peers")->bindingTableIs(Mpls::RouterId(Mpls::ldp_, 0x03030303, 0));
      status->dsMappingSourceCollIs("ds")->dsMappingSourceIs(fec("10.4.0.0/16"))->sourceIs(Mpls::LFib::Source(3), true);
      Ptr<Mpls::IntfIpToRouterIdMappingTable> nhIp = Mpls::intfIpToRouterIdMappingTableFactory("nhIp");
      nhIp->intfIpToIdIs(Ulvix::IpGenAddr(Ulvix::IpAddr(0x0a000001)), Mpls::RouterId(Mpls::isis_, 0x01010101, 0));
      Ptr<Ldp::LdpIdIntfIpMappingTable> byValue = Ldp::ldpIdIntfIpMappingTableFactory("byValue");
      byValue->intfIpToLdpIdIs(Ulvix::IpGenAddr(Ulvix::IpAddr(0x0a000002)), Ldp::LdpIdentifier(0x0a000002, 0));
      // Here the map value is an entity that holds the identifier, whereas the table above stores
      // the identifier itself. The two look alike but are separate types, and state() reads them
      // in separate branches.
      Ptr<Ldp::LdpIdIntfIpMappingEntryTable> entries = Ldp::ldpIdIntfIpMappingEntryTableFactory("entries");
      entries->intfIpToLdpIdIs(Ulvix::IpGenAddr(Ulvix::IpAddr(0x0a000003)))->peerLdpIdIs(Ldp::LdpIdentifier(0x0a000003, 1));
      Ptr<Ldp::LdpLinkReadyStatusVrfColl> ready = Ldp::ldpLinkReadyStatusVrfCollFactory("ready");
      ready->readyStatusVrfIs(L3::VrfName("red"))->readyStatusIs(Ulvix::IntfId(String("Ethernet1")))->readyIs(true);
      // The adapters are kept because each has to be named again when it is detached from the
      // demuxer at the end.
      std::vector<Ptr<Entity::KivNboAttrLogSa>> trees;
      // Order matters where entities share members: routes stands ahead of merged, so the owner of
      // the shared route is written before the entity that refers to it. These eleven, with the
      // configuration and the static LFIB above, make the 13 given to applyInput, so an entity
      // added here changes that number too.
      for (Ptr<Entity> const& e : {Ptr<Entity>(peers), Ptr<Entity>(adv), Ptr<Entity>(routes), Ptr<Entity>(merged),
                                   Ptr<Entity>(vrfIn), Ptr<Entity>(vrf), Ptr<Entity>(status), Ptr<Entity>(nhIp),
                                   Ptr<Entity>(byValue), Ptr<Entity>(entries), Ptr<Entity>(ready)}) {
         trees.push_back(e->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out()));
         trees.back()->kivInstantiateSerialize();
         d->runFlowOuts();
      }
      // The bytes are taken while the writers are still attached. Whatever detaching them might
      // write therefore cannot get into the announcement.
      std::vector<U8> out = d->out()->takeAll();
      // Every adapter attached above is detached here, the two single ones and those of the loop,
      // while the demuxer and the entities are still alive.
      d->adapterDel(sa.ptr());
      d->adapterDel(lsa.ptr());
      for (Ptr<Entity::KivNboAttrLogSa> const& a : trees) d->adapterDel(a.ptr());
      return out;
   }();
   return bytes;
}

using AttrLogFuzz::add;

// Describes a collection by the text form of keys and values. The unqualified valueToStrep lets
// the compiler pick the overload from the namespace of the key's or value's own type. The tag
// tells collections of one entity apart.
template <typename Coll>
void members(std::string& s, char tag, Coll const& coll) {
   for (auto i = coll.iterator(); i; ++i) add(s, ' ', tag, valueToStrep(i->key()).str(), '=', valueToStrep(i->value()).str());
}

// The members of a static LFIB collection as their attribute-log bytes (their fields are taken
// as read, so a member may hold numbers that its text form refuses to print).
template <typename Coll>
void logMembers(std::string& s, char tag, Coll const& coll) {
   for (auto i = coll.iterator(); i; ++i) add(s, ' ', tag, AttrLogFuzz::logged(i->value()));
}

std::string text(Mpls::FwdEqvClass const& f) { return Mpls::valueToStrep(f).str(); }

// Writes the label source, the time and then the labels with their flags, in the collection's own
// order. The announced binding with label 16 set to true ends in 2.500000 16+ before the closing
// brace.
void labelSet(std::string& s, Mpls::FecLabelSet const& b) {
   add(s, '{', b.labelSource(), '/', std::to_string(b.lastUpdate()));
   for (auto i = b.mplsLabelIteratorConst(); i; ++i) add(s, ' ', i->key().value(), i->value() ? '+' : '-');
   s += '}';
}

// Shared by the table collection and by both parts of a common library, so a table reads the same
// wherever it is owned. The brackets keep tables that follow one another apart, which matters
// because callers write no separator between them.
void bindingTable(std::string& s, Mpls::LabelBindingTable const& t) {
   // The last update and the change count are written along with the bindings. A refused record
   // that had put the bindings back but left the count raised would still be noticed.
   add(s, '[', Mpls::valueToStrep(t.routerId()).str(), ' ', text(t.lastFwdEqvClass()), '/', t.lastLabel().value(), '/',
       t.changeCnt());
   for (auto i = t.bindingIteratorConst(); i; ++i) {
      add(s, " b", text(i->key()));
      labelSet(s, *i->value());
   }
   for (auto i = t.filteredFecIteratorConst(); i; ++i) add(s, " f", text(i->key()), i->value() ? '+' : '-');
   s += ']';
}

// Both parts may be null and are then skipped. For the collection the name is written before its
// tables, so an empty collection differs from none.
void commonLib(std::string& s, Mpls::CommonLib const& l) {
   add(s, " lib ", l.name().str());
   if (auto t = l.localLabelBindingTable()) bindingTable(s, *t);
   if (auto c = l.peerLabelBindingTableColl()) {
      add(s, " peers ", c->name().str());
      for (auto i = c->bindingTableIteratorConst(); i; ++i) bindingTable(s, *i->value());
   }
}

// Writes the key, D or S for dynamic or not, and the vias with their flags. The announced route
// for label 16 has a D and one via marked with a plus sign.
void route(std::string& s, Mpls::Route const& r) {
   add(s, '{', Mpls::valueToStrep(r.key()).str(), r.dynamic() ? " D" : " S");
   for (auto i = r.viaIteratorConst(); i; ++i) add(s, ' ', Mpls::valueToStrep(i->key()).str(), i->value() ? '+' : '-');
   s += '}';
}

// A template because the input and the merged VRF configuration are different types that offer the
// same iterator.
template <typename E>
void vrfLabels(std::string& s, E const& e) {
   for (auto i = e.vrfLabelIteratorConst(); i; ++i) add(s, ' ', Mpls::valueToStrep(i->value()).str());
}

// The whole state of one replica, as text.
void state(std::string& s, Ptr<Entity> const& e) {
   // Written before the type is tested, so a replica that no branch below knows still contributes
   // its type and name.
   add(s, e->fwkType()->name, ' ', e->name().str());
   if (auto* c = dynamic_cast<Config*>(e.ptr())) {
      add(s, c->mplsRouting() ? " R" : " r", c->nexthopResolutionAllowDefaultRoute() ? 'N' : 'n', c->mplsLookupLabelCount(),
          '/', c->labelTerminationTtlMode(), '/', c->labelPhpTtlMode());
      for (auto i = c->mplsRoutingDisabledIntfIteratorConst(); i; ++i) add(s, " i", i->key().intfId(), i->value() ? '+' : '-');
      // The tags r and d keep the two collections apart: a range of the same name moved from one
      // to the other changes the text.
      members(s, 'r', c->kivLabelRangeColl());
      members(s, 'd', c->kivLabelRangeDefaultColl());
   } else if (auto* r = dynamic_cast<Mpls::RoutingInfo*>(e.ptr())) {
      // announcement() builds no RoutingInfo, so this branch serves replicas that an input's own
      // records bring in. The same holds for the helper in the next branch.
      add(s, r->mplsRouting() ? " R" : " r", r->mplsLookupLabelCount(), '/', r->labelTerminationTtlMode(), '/',
          r->labelPhpTtlMode());
      for (auto i = r->mplsRoutingDisabledIntfIteratorConst(); i; ++i) add(s, " i", i->key().intfId(), i->value() ? '+' : '-');
   } else if (auto* h = dynamic_cast<Mpls::CliChurnTestHelper*>(e.ptr())) {
      add(s, ' ', h->flushCount());
   } else if (auto* l = dynamic_cast<Mpls::LfibOrreryStatus*>(e.ptr())) {
      // One tag for each of the six collections, and each holds one member after the announcement,
      // so a record that removes a member has something to act on in all of them.
      logMembers(s, 'i', l->kivIpLookupViaColl());
      logMembers(s, 'v', l->kivVlanViaColl());
      logMembers(s, 'f', l->kivVlanFloodViaColl());
      logMembers(s, 'e', l->kivEthernetSegmentFilterViaColl());
      logMembers(s, 'x', l->kivExtFecViaColl());
      logMembers(s, 'm', l->kivMldpStaticViaSetColl());
   } else if (auto* p = dynamic_cast<Mpls::LabelBindingTableColl*>(e.ptr())) {
      for (auto i = p->bindingTableIteratorConst(); i; ++i) bindingTable(s, *i->value());
   } else if (auto* in = dynamic_cast<Mpls::RouteConfigInput*>(e.ptr())) {
      for (auto i = in->routeIteratorConst(); i; ++i) route(s, *i->value());
   } else if (auto* m = dynamic_cast<Mpls::RouteConfig*>(e.ptr())) {
      s += m->ready() ? " R" : " r";
      // The route is written in full, not just by its key. A change made to the shared route
      // through its owner thus shows here too.
      for (auto i = m->routeIteratorConst(); i; ++i) route(s, *i->value());
   } else if (auto* r = dynamic_cast<Mpls::Route*>(e.ptr())) {
      // For a route that is a replica by itself, outside any configuration; the announcement makes
      // none, since its routes belong to the input configuration.
      route(s, *r);
   } else if (auto* v = dynamic_cast<Mpls::VrfLabelConfigInput*>(e.ptr())) {
      vrfLabels(s, *v);
   } else if (auto* v = dynamic_cast<Mpls::VrfLabelConfig*>(e.ptr())) {
      s += v->ready() ? " R" : " r";
      vrfLabels(s, *v);
   } else if (auto* st = dynamic_cast<Mpls::Api::Status*>(e.ptr())) {
      add(s, ' ', Mpls::valueToStrep(st->dynamicLabelRange()).str());
      // Allocations are written by name even when they hold no blocks, and each block follows as
      // its name, an equals sign and its value.
      for (auto i = st->labelBlockAllocationIteratorConst(); i; ++i) {
         add(s, " c", i->key().str());
         for (auto j = i->value()->blockIteratorConst(); j; ++j) add(s, ' ', j->key().str(), '=', j->value().stringValue().str());
      }
      for (auto i = st->commonLibIteratorConst(); i; ++i) commonLib(s, *i->value());
      // The collection is optional. Once it exists its name is written, and the braces around each
      // mapping keep a FEC without sources visible and divide the sources of one FEC from those of
      // the next.
      if (auto c = st->dsMappingSourceColl()) {
         add(s, " ds ", c->name().str());
         for (auto i = c->dsMappingSourceIteratorConst(); i; ++i) {
            add(s, ' ', text(i->key()), '{');
            for (auto j = i->value()->sourceIteratorConst(); j; ++j) add(s, j->key(), j->value() ? '+' : '-');
            s += '}';
         }
      }
   } else if (auto* m = dynamic_cast<Mpls::IntfIpToRouterIdMappingTable*>(e.ptr())) {
      for (auto i = m->intfIpToIdIteratorConst(); i; ++i) {
         add(s, ' ', i->key().stringValue().str(), '=', Mpls::valueToStrep(i->value()).str());
      }
   } else if (auto* m = dynamic_cast<Ldp::LdpIdIntfIpMappingTable*>(e.ptr())) {
      for (auto i = m->intfIpToLdpIdIteratorConst(); i; ++i) {
         add(s, ' ', i->key().stringValue().str(), '=', Ldp::valueToStrep(i->value()).str());
      }
   } else if (auto* m = dynamic_cast<Ldp::LdpIdIntfIpMappingEntryTable*>(e.ptr())) {
      for (auto i = m->intfIpToLdpIdIteratorConst(); i; ++i) {
         // The identifier is read through the member entity, so a change inside that entity is
         // seen even though the map still holds the same pointer.
         add(s, ' ', i->key().stringValue().str(), '=', Ldp::valueToStrep(i->value()->peerLdpId()).str());
      }
   } else if (auto* r = dynamic_cast<Ldp::LdpLinkReadyStatusVrfColl*>(e.ptr())) {
      for (auto i = r->readyStatusVrfIteratorConst(); i; ++i) {
         // The first str() gives the name's library string and the second its standard string. The
         // braces keep a VRF without interfaces apart from a missing one.
         add(s, ' ', i->key().str().str(), '{');
         for (auto j = i->value()->readyStatusIteratorConst(); j; ++j) add(s, j->key().intfId(), j->value()->ready() ? '+' : '-');
         s += '}';
      }
   } else if (auto* a = dynamic_cast<Ldp::LabelAdvertisementColl*>(e.ptr())) {
      for (auto i = a->advertisedToIteratorConst(); i; ++i) {
         add(s, " a", text(i->key()), '{');
         for (auto j = i->value()->identifierIteratorConst(); j; ++j) add(s, ' ', Ldp::valueToStrep(j->key()).str(), j->value() ? '+' : '-');
         s += '}';
      }
   }
   // Ends the entry of this replica, so the text of the next one cannot run into it.
   s += ';';
}

} // namespace

// Builds the announcement once at start-up, so the many entities above are not constructed while
// an input is being run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
   announcement();
   return 0;
}

// The count has to agree with the number of entities written by announcement(): the configuration,
// the static LFIB and the eleven of the loop.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   return AttrLogFuzz::applyInput(announcement(), 13, state, data, size);
}
