// The keyed observer handlers as a host writes them: one observer per entity type overrides its
// keyed handlers with the declared signature and `override` (a key by const reference, the
// small handle keys and enumerations by value, the adjacency-segment and route-metric keys by
// value), so this file stops compiling when a generated handler changes its form; each
// observer then hears the key its entity announces, the same key, once.
#include "config/Mpls.h"
#include "core/Mpls.h"
#include "hw/Mpls.h"
#include "labelmgr/LabelBindingTable.h"
#include "labelmgr/Mpls.h"
#include "ldp/MplsLdpTypes.h"
#include "lfib/MplsLfib.h"
#include "lfib/MplsLfibStatic.h"
#include "lfibdb/Mpls.h"
#include "lfibsm/LfibIpLookup.h"
#include "lfibsm/LfibTracking.h"
#include "sr/Mpls.h"
#include "sr/SegmentRouting.h"

#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What an observer heard: one line per handler call, the handler's name and whether the key
// was the one announced.
template <typename Base>
class Heard : public ModelFixture::Recorder<Base> {
public:
   using ModelFixture::Recorder<Base>::Recorder;

protected:
   // K is deduced from both arguments, so a handler's key and the expected constant must have the
   // same type. A different value still leaves a line, such as "onVia (another key)", so the
   // comparison of lists fails and names the handler.
   template <typename K>
   void hit(char const* handler, K const& key, K const& expected) {
      this->heard.push_back(std::string(handler) + (key == expected ? "" : " (another key)"));
   }
};

// The keys the entities announce below; each handler compares what it got with its own.
Mpls::RouteKey const routeKey = ModelFixture::key(17);
// Built from routeKey, so it has to stay below it: constants in one file are initialised from top
// to bottom. The same holds for labelVrfAf, which uses label, and for fibVia, which uses addr.
Mpls::RouteKeyAndMetric const routeKeyAndMetric = Mpls::RouteKeyAndMetric::fromKey(routeKey, Mpls::RouteMetric(3));
Mpls::Via const via = ModelFixture::via("10.0.0.1");
Mpls::FwdEqvClass const fec{};
Mpls::RouterId const routerId(Mpls::ldp_, 0x0a000001, 0);
Ldp::LdpIdentifier const ldpId(0x0a000002, 3);
Ulvix::IpGenAddr const addr(Kiv::String("10.0.0.3"));
Ulvix::IpGenPrefix const prefix(Kiv::String("10.1.0.0/16"));
Ulvix::MplsLabel const label(100);
Kiv::Name const rangeName("dynamic");
Mpls::LfibViaSetKey const viaSetKey(Mpls::LFib::lfibSourceStaticMpls_, 4, Mpls::viaTypeMplsIp_);
Mpls::LfibDot1qTagToVlanKey const dot1qKey(Mpls::LFib::lfibSourceStaticMpls_, 5);
Mpls::LfibIpLookupStatusLabelVrfAf const labelVrfAf(label, L3::VrfName(Kiv::String("red")),
                                                    Mpls::ipv4_);
Mpls::SegmentRouting::AdjacencySegmentKey const adjKey(Mpls::SegmentRouting::SegmentIdentifier(7, false), true);
// This type shares its short name with the one above but is a separate type in another namespace,
// and its handler takes it by const reference instead of by value.
Glima::SegmentRouting::AdjacencySegmentKey const glimaAdjKey{};
Mpls::FibVia const fibVia(addr, Ulvix::IntfId(Kiv::String("Ethernet1")));
Mpls::Hardware::Via const hwVia{};
Mpls::RouteMetric const metric(9);
// Serves both as the announced key of the adjacency handlers and as the constructor key of the
// hardware adjacency and adjacency set.
U64 const index = 42;

// The inherited constructor takes the entity to observe, which is how heardFrom builds each
// observer. Both handlers here take their keys by value.
struct ConfigHeard : Heard<Mpls::Config::NotifieeConst> {
   using Heard::Heard;
   void onMplsRoutingDisabledIntf(Ulvix::IntfId) override { heard.push_back("onMplsRoutingDisabledIntf"); }
   void onLabelRange(Kiv::Name name) override { hit("onLabelRange", name, rangeName); }
};

// Both handlers write to one list, so the order of the announcements is part of what the test
// compares.
struct LfibStatusHeard : Heard<Mpls::LfibStatus::NotifieeConst> {
   using Heard::Heard;
   // The position of const makes no difference to the type, so this spelling overrides the same
   // handler as Mpls::RouteKey const& would.
   void onLfibRoute(const Mpls::RouteKey& k) override { hit("onLfibRoute", k, routeKey); }
   void onDot1qTagToVlanColl(const Mpls::LfibDot1qTagToVlanKey& k) override {
      hit("onDot1qTagToVlanColl", k, dot1qKey);
   }
};

struct StaticLfibHeard : Heard<Mpls::LfibOrreryStatus::NotifieeConst> {
   using Heard::Heard;
   void onIpLookupVia(Ulvix::MplsLabel l) override { hit("onIpLookupVia", l, label); }
};

struct TrackingHeard : Heard<Mpls::LfibTrackingStatus::NotifieeConst> {
   using Heard::Heard;
   void onRouteKeyBacklog(Mpls::RouteKey const& k) override { hit("onRouteKeyBacklog", k, routeKey); }
   void onViaSetKeyToRouteKeySet(Mpls::LfibViaSetKey const& k) override {
      hit("onViaSetKeyToRouteKeySet", k, viaSetKey);
   }
};

// Observes a single key-set map, not the tracking status that creates it; changes to the map's
// route keys are heard here.
struct KeySetHeard : Heard<Mpls::LfibViaSetKeyToRouteKeySet::NotifieeConst> {
   using Heard::Heard;
   void onRouteKey(Mpls::RouteKey const& k) override { hit("onRouteKey", k, routeKey); }
};

struct IpLookupHeard : Heard<Mpls::LfibIpLookupStatus::NotifieeConst> {
   using Heard::Heard;
   void onLabelVrfAf(Mpls::LfibIpLookupStatusLabelVrfAf const& k) override { hit("onLabelVrfAf", k, labelVrfAf); }
};

struct RouteHeard : Heard<Mpls::Route::NotifieeConst> {
   using Heard::Heard;
   void onVia(Mpls::Via const& v) override { hit("onVia", v, via); }
};

// Routes in the configuration are keyed by route key and metric together, whereas LfibStatus
// announces its routes by the route key alone.
struct InputHeard : Heard<Mpls::RouteConfigInput::NotifieeConst> {
   using Heard::Heard;
   void onRoute(Mpls::RouteKeyAndMetric const& k) override { hit("onRoute", k, routeKeyAndMetric); }
};

struct MergedHeard : Heard<Mpls::RouteConfig::NotifieeConst> {
   using Heard::Heard;
   void onRoute(Mpls::RouteKeyAndMetric const& k) override { hit("onRoute", k, routeKeyAndMetric); }
};

// An enumeration arrives by value; with a const reference the function would not match the base
// handler and override would be an error.
struct SourceHeard : Heard<Mpls::DownstreamMappingSource::NotifieeConst> {
   using Heard::Heard;
   void onSource(Mpls::LFib::Source s) override { hit("onSource", s, Mpls::LFib::lfibSourceStaticMpls_); }
};

struct SourceCollHeard : Heard<Mpls::DownstreamMappingSourceColl::NotifieeConst> {
   using Heard::Heard;
   void onDsMappingSource(Mpls::FwdEqvClass const& f) override { hit("onDsMappingSource", f, fec); }
};

// Both collections share one key type, so only the handler's name in the recorded line tells a
// binding from a filtered class.
struct BindingHeard : Heard<Mpls::LabelBindingTable::NotifieeConst> {
   using Heard::Heard;
   void onBinding(Mpls::FwdEqvClass const& f) override { hit("onBinding", f, fec); }
   void onFilteredFec(Mpls::FwdEqvClass const& f) override { hit("onFilteredFec", f, fec); }
};

struct BindingCollHeard : Heard<Mpls::LabelBindingTableColl::NotifieeConst> {
   using Heard::Heard;
   void onBindingTable(Mpls::RouterId const& r) override { hit("onBindingTable", r, routerId); }
};

struct IntfIpHeard : Heard<Mpls::IntfIpToRouterIdMappingTable::NotifieeConst> {
   using Heard::Heard;
   void onIntfIpToId(Ulvix::IpGenAddr const& a) override { hit("onIntfIpToId", a, addr); }
};

struct IdSetHeard : Heard<Ldp::LdpIdentifierSet::NotifieeConst> {
   using Heard::Heard;
   void onIdentifier(Ldp::LdpIdentifier const& id) override { hit("onIdentifier", id, ldpId); }
};

struct AdvertisementHeard : Heard<Ldp::LabelAdvertisementColl::NotifieeConst> {
   using Heard::Heard;
   void onAdvertisedTo(Mpls::FwdEqvClass const& f) override { hit("onAdvertisedTo", f, fec); }
};

struct LdpIdMapHeard : Heard<Ldp::LdpIdIntfIpMappingTable::NotifieeConst> {
   using Heard::Heard;
   void onIntfIpToLdpId(Ulvix::IpGenAddr const& key) override { hit("onIntfIpToLdpId", key, addr); }
};

// Same handler name and key type as LdpIdMapHeard, but the base belongs to another entity type, so
// it needs its own observer.
struct LdpIdEntriesHeard : Heard<Ldp::LdpIdIntfIpMappingEntryTable::NotifieeConst> {
   using Heard::Heard;
   void onIntfIpToLdpId(Ulvix::IpGenAddr const& key) override { hit("onIntfIpToLdpId", key, addr); }
};

// The index comes by const reference even though it is a plain integer. Writing U64 by value would
// declare a different function and fail to compile with override.
struct LfibDbHeard : Heard<Mpls::Status::NotifieeConst> {
   using Heard::Heard;
   void onLfibAdjacency(U64 const& i) override { hit("onLfibAdjacency", i, index); }
   void onLfibRoute(Mpls::RouteKey const& k) override { hit("onLfibRoute", k, routeKey); }
};

// onLfibRoute has the same name as in LfibDbHeard but a different key: here the metric is part of
// it.
struct ProtocolLfibHeard : Heard<Mpls::ProtocolLfib::NotifieeConst> {
   using Heard::Heard;
   void onLfibMulticastAdjacency(U64 const& i) override { hit("onLfibMulticastAdjacency", i, index); }
   void onLfibRoute(Mpls::RouteKeyAndMetric const& k) override { hit("onLfibRoute", k, routeKeyAndMetric); }
};

struct HwStatusHeard : Heard<Mpls::Hardware::Status::NotifieeConst> {
   using Heard::Heard;
   void onL2Adjacency(U64 const& i) override { hit("onL2Adjacency", i, index); }
   void onRoute(Mpls::RouteKey const& k) override { hit("onRoute", k, routeKey); }
};

struct HwAdjacencyHeard : Heard<Mpls::Hardware::Adjacency::NotifieeConst> {
   using Heard::Heard;
   void onVia(Mpls::Hardware::Via const& v) override { hit("onVia", v, hwVia); }
};

struct HwAdjacencySetHeard : Heard<Mpls::Hardware::AdjacencySet::NotifieeConst> {
   using Heard::Heard;
   void onAdjacency(Mpls::RouteMetric m) override { hit("onAdjacency", m, metric); }
};

struct SrStatusHeard : Heard<Mpls::SegmentRouting::Status::NotifieeConst> {
   using Heard::Heard;
   void onLocalReachability(Ulvix::IpGenPrefix const& p) override { hit("onLocalReachability", p, prefix); }
   // By value, unlike the prefix and router id handlers around it. The form has to follow the base
   // class exactly.
   void onAdjacencySegment(Mpls::SegmentRouting::AdjacencySegmentKey k) override {
      hit("onAdjacencySegment", k, adjKey);
   }
   void onPfxSegmentFlagsTable(Mpls::RouterId const& r) override { hit("onPfxSegmentFlagsTable", r, routerId); }
};

struct SegmentHeard : Heard<Mpls::SegmentRouting::AdjacencySegment::NotifieeConst> {
   using Heard::Heard;
   void onNexthop(Mpls::FibVia const& v) override { hit("onNexthop", v, fibVia); }
   void onNgbRtrid(Mpls::RouterId const& r) override { hit("onNgbRtrid", r, routerId); }
};

struct GlimaSrHeard : Heard<Glima::SegmentRouting::Status::NotifieeConst> {
   using Heard::Heard;
   void onPrefixSegment(Ulvix::IpGenPrefix const& p) override { hit("onPrefixSegment", p, prefix); }
   void onV4AdjSegment(Glima::SegmentRouting::AdjacencySegmentKey const& k) override {
      hit("onV4AdjSegment", k, glimaAdjKey);
   }
};

using Lines = std::vector<std::string>;

// What an observer of type O hears from `entity` while `announce` runs on it.
template <typename O, typename E, typename F>
Lines heardFrom(Kiv::Ptr<E> const& entity, F announce) {
   // The observer is built before the announcement, or it would miss it. The returned list is a
   // copy, made before the observer is destroyed. A temporary passed as entity lives until the
   // whole call is over.
   O observer(entity);
   announce(*entity);
   return observer.heard;
}

// Most entities here are driven by calling their Notify functions directly, with no member added
// first. The tracking status at the end goes through its mutators instead, so there the
// announcement comes from a real change.
TEST(HandlerSignature, SettingsLfibAndTrackingHandlersHearTheirKeys) {
   // Expected lists with two entries stand in extra parentheses because the preprocessor would
   // otherwise split the macro argument at the comma; braces do not protect it.
   EXPECT_EQ(heardFrom<ConfigHeard>(Mpls::configFactory(Kiv::Name("config")), [](Mpls::Config& c) {
                c.mplsRoutingDisabledIntfNotify(Ulvix::IntfId(Kiv::String("Ethernet1")));
                c.labelRangeNotify(rangeName);
             }),
             (Lines{"onMplsRoutingDisabledIntf", "onLabelRange"}));
   EXPECT_EQ(heardFrom<LfibStatusHeard>(Mpls::lfibStatusFactory(Kiv::Name("lfib")), [](Mpls::LfibStatus& l) {
                l.lfibRouteNotify(routeKey);
                l.dot1qTagToVlanCollNotify(dot1qKey);
             }),
             (Lines{"onLfibRoute", "onDot1qTagToVlanColl"}));
   EXPECT_EQ(heardFrom<StaticLfibHeard>(Mpls::lfibOrreryStatusFactory(Kiv::Name("static")),
                                        [](Mpls::LfibOrreryStatus& o) { o.ipLookupViaNotify(label); }),
             Lines{"onIpLookupVia"});
   EXPECT_EQ(heardFrom<IpLookupHeard>(Mpls::lfibIpLookupStatusFactory(),
                                      [](Mpls::LfibIpLookupStatus& i) { i.labelVrfAfNotify(labelVrfAf); }),
             Lines{"onLabelVrfAf"});

   // The tracking status and a key-set map it creates, through their mutators.
   auto tracking = Mpls::lfibTrackingStatusFactory(Kiv::Name("tracking"));
   // Attached before the first mutator so that the creation of the key set is heard too.
   TrackingHeard t(tracking);
   // Creates the map, announces its key to t and returns the map, which the next check observes on
   // its own.
   auto keySet = tracking->viaSetKeyToRouteKeySetIs(viaSetKey);
   EXPECT_EQ(heardFrom<KeySetHeard>(keySet, [](Mpls::LfibViaSetKeyToRouteKeySet& k) { k.routeKeyIs(routeKey, true); }),
             Lines{"onRouteKey"});
   // Second line for t. The route key added to the map in between must not show up there, since
   // the list compared below has exactly two entries.
   tracking->routeKeyBacklogIs(routeKey, true);
   EXPECT_EQ(t.heard, (Lines{"onViaSetKeyToRouteKeySet", "onRouteKeyBacklog"}));
}

TEST(HandlerSignature, RouteConfigurationAndLabelBindingHandlersHearTheirKeys) {
   // An input's route, its via and the merged configuration's reference, through the mutators.
   auto input = Mpls::routeConfigInputFactory(Kiv::Name("cli"));
   // Both long-lived observers, this one and m, are attached before the route reaches their
   // entity, so each hears the addition as its first line.
   InputHeard in(input);
   auto route = input->routeIs(routeKeyAndMetric);
   auto merged = Mpls::routeConfigFactory(Kiv::Name("merged"));
   MergedHeard m(merged);
   // The via belongs to the route, so the route's own observer hears it. The input's observer must
   // stay at one line, which the check after the merge confirms.
   EXPECT_EQ(heardFrom<RouteHeard>(route, [](Mpls::Route& r) { r.viaIs(via, true); }), Lines{"onVia"});
   // No key is passed along: the merged configuration takes it from the route, and m must still
   // hear routeKeyAndMetric.
   merged->routeIs(route);
   EXPECT_EQ(in.heard, Lines{"onRoute"});
   EXPECT_EQ(m.heard, Lines{"onRoute"});
   // Clearing passes each member's own key on; the handlers still hear it whole once the
   // member is gone.
   merged->routeDelAll();
   input->routeDelAll();
   // The lists are cumulative: the first line is the addition, the second the removal. Had the key
   // been damaged by the time the member was gone, the second line would end in "(another key)".
   EXPECT_EQ(in.heard, (Lines{"onRoute", "onRoute"}));
   EXPECT_EQ(m.heard, (Lines{"onRoute", "onRoute"}));

   auto sources = Mpls::downstreamMappingSourceCollFactory(Kiv::Name("sources"));
   SourceCollHeard sc(sources);
   // Creating the source announces its forwarding class to the collection. The returned source is
   // then observed separately for its own key.
   auto source = sources->dsMappingSourceIs(fec);
   EXPECT_EQ(sc.heard, Lines{"onDsMappingSource"});
   EXPECT_EQ(heardFrom<SourceHeard>(source, [](Mpls::DownstreamMappingSource& s) {
                s.sourceNotify(Mpls::LFib::lfibSourceStaticMpls_);
             }),
             Lines{"onSource"});

   // The table is built for a router id, but the keys it announces are forwarding classes. In the
   // collection of tables below, the router id is itself the key.
   EXPECT_EQ(heardFrom<BindingHeard>(Mpls::labelBindingTableFactory(routerId), [](Mpls::LabelBindingTable& b) {
                b.bindingNotify(fec);
                b.filteredFecNotify(fec);
             }),
             (Lines{"onBinding", "onFilteredFec"}));
   EXPECT_EQ(heardFrom<BindingCollHeard>(Mpls::labelBindingTableCollFactory(Kiv::Name("peers")),
                                         [](Mpls::LabelBindingTableColl& c) { c.bindingTableNotify(routerId); }),
             Lines{"onBindingTable"});
   EXPECT_EQ(heardFrom<IntfIpHeard>(Mpls::intfIpToRouterIdMappingTableFactory(Kiv::Name("intfIps")),
                                    [](Mpls::IntfIpToRouterIdMappingTable& t) { t.intfIpToIdNotify(addr); }),
             Lines{"onIntfIpToId"});
   // The set is built for a forwarding class and announces LDP identifiers, so the two constants
   // must not be swapped.
   EXPECT_EQ(heardFrom<IdSetHeard>(Ldp::ldpIdentifierSetFactory(fec),
                                   [](Ldp::LdpIdentifierSet& i) { i.identifierNotify(ldpId); }),
             Lines{"onIdentifier"});
   EXPECT_EQ(heardFrom<AdvertisementHeard>(Ldp::labelAdvertisementCollFactory(Kiv::Name("advertisements")),
                                           [](Ldp::LabelAdvertisementColl& a) { a.advertisedToNotify(fec); }),
             Lines{"onAdvertisedTo"});
   EXPECT_EQ(heardFrom<LdpIdMapHeard>(Ldp::ldpIdIntfIpMappingTableFactory(Kiv::Name("ldpIds")),
                                      [](Ldp::LdpIdIntfIpMappingTable& t) { t.intfIpToLdpIdNotify(addr); }),
             Lines{"onIntfIpToLdpId"});
   EXPECT_EQ(heardFrom<LdpIdEntriesHeard>(Ldp::ldpIdIntfIpMappingEntryTableFactory(Kiv::Name("entries")),
                                          [](Ldp::LdpIdIntfIpMappingEntryTable& t) { t.intfIpToLdpIdNotify(addr); }),
             Lines{"onIntfIpToLdpId"});
}

// Again mostly direct Notify calls; the adjacency segment is the exception and is really created,
// because its own observer needs an entity to attach to.
TEST(HandlerSignature, StateDatabaseHardwareAndSegmentRoutingHandlersHearTheirKeys) {
   EXPECT_EQ(heardFrom<LfibDbHeard>(Mpls::statusFactory(Kiv::Name("lfib")), [](Mpls::Status& l) {
                l.lfibAdjacencyNotify(index);
                l.lfibRouteNotify(routeKey);
             }),
             (Lines{"onLfibAdjacency", "onLfibRoute"}));
   EXPECT_EQ(heardFrom<ProtocolLfibHeard>(Mpls::protocolLfibFactory(Kiv::Name("protocol")), [](Mpls::ProtocolLfib& p) {
                p.lfibMulticastAdjacencyNotify(index);
                p.lfibRouteNotify(routeKeyAndMetric);
             }),
             (Lines{"onLfibMulticastAdjacency", "onLfibRoute"}));
   EXPECT_EQ(heardFrom<HwStatusHeard>(Mpls::Hardware::statusFactory(Kiv::Name("hw")), [](Mpls::Hardware::Status& h) {
                h.l2AdjacencyNotify(index);
                h.routeNotify(routeKey);
             }),
             (Lines{"onL2Adjacency", "onRoute"}));
   // index only identifies the adjacency here; the key its observer hears is the via.
   EXPECT_EQ(heardFrom<HwAdjacencyHeard>(Mpls::Hardware::adjacencyFactory(index),
                                         [](Mpls::Hardware::Adjacency& a) { a.viaNotify(hwVia); }),
             Lines{"onVia"});
   EXPECT_EQ(heardFrom<HwAdjacencySetHeard>(Mpls::Hardware::adjacencySetFactory(index),
                                            [](Mpls::Hardware::AdjacencySet& s) { s.adjacencyNotify(metric); }),
             Lines{"onAdjacency"});

   auto sr = Mpls::SegmentRouting::statusFactory(Kiv::Name("sr"));
   // Filled inside the lambda of the next check and used by the one after it. That is why the
   // lambda captures by reference and why the two checks must keep their order.
   Kiv::Ptr<Mpls::SegmentRouting::AdjacencySegment> segment;
   EXPECT_EQ(heardFrom<SrStatusHeard>(sr, [&](Mpls::SegmentRouting::Status& s) {
                s.localReachabilityNotify(prefix);
                // The mutator creates the segment and announces adjKey by itself, so a further
                // Notify call would add a second onAdjacencySegment line and break the expected
                // three.
                segment = s.adjacencySegmentIs(adjKey);
                s.pfxSegmentFlagsTableNotify(routerId);
             }),
             (Lines{"onLocalReachability", "onAdjacencySegment", "onPfxSegmentFlagsTable"}));
   // Observes the segment created above. Its next hops and neighbour router ids are announced on
   // the segment and not on the status that owns the collection.
   EXPECT_EQ(heardFrom<SegmentHeard>(segment, [](Mpls::SegmentRouting::AdjacencySegment& a) {
                a.nexthopNotify(fibVia);
                a.ngbRtridNotify(routerId);
             }),
             (Lines{"onNexthop", "onNgbRtrid"}));
   EXPECT_EQ(heardFrom<GlimaSrHeard>(Glima::SegmentRouting::statusFactory(Kiv::Name("glima")),
                                     [](Glima::SegmentRouting::Status& g) {
                                        g.prefixSegmentNotify(prefix);
                                        // The key is the Glima type; passing adjKey here would not
                                        // compile in hit, where both keys must have one type.
                                        g.v4AdjSegmentNotify(glimaAdjKey);
                                     }),
             (Lines{"onPrefixSegment", "onV4AdjSegment"}));
}

} // namespace
