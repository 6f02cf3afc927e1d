// Mpls::LfibTrackingSm on an LFIB status with process-local tables: every arrival order of route,
// via set and via ends in the same maps and backlogs; the chain's edge cases; the modes; the
// whole-table notifications and sweeps; following another status; corruption behind a reading
// and a writing front; the startup assertions; traces and ring-buffer records.
#include "lfibsm/TrackingSmTestSupport.h"

#include "Glima/GlimaBaseDummy.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"
#include "Mem/Shared.h"
#include "Scribo/Scribo.h"
#include "Tolo/Exception.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace Kiv;
using namespace TrackingTest;
using Mpls::LfibTrackingMode;
using Mpls::LfibTrackingSm;
using Mpls::LfibTrackingStatus;

namespace {

class TrackingSm : public ::testing::Test {
protected:
   void TearDown() override {
      sm = nullptr;
      tracking = nullptr;
      lfib.reset();
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
   }
   void start(U32 mode = 3) { sm = Mpls::lfibTrackingSmFactory(lfib->status, tracking, LfibTrackingMode(mode), "t"); }
   void clearBacklogs() {
      tracking->routeKeyBacklogDelAll();
      tracking->viaSetKeyBacklogDelAll();
   }
   Mpls::LfibStatus& s() { return *lfib->status; }

   std::unique_ptr<Lfib> lfib = std::make_unique<Lfib>();
   Ptr<LfibTrackingStatus> tracking = Mpls::lfibTrackingStatusFactory("tracking");
   Ptr<LfibTrackingSm> sm;
};

TEST_F(TrackingSm, EveryArrivalOrderEndsInTheSameMapsAndBacklogs) {
   std::string const mapped = "R16->S1 S1:{V1} V1:{S1} status S1:{R16} ";
   std::array<std::function<void()>, 3> const add = {
      [&] { s().lfibRouteIs(route(16, vsk(1))); }, [&] { s().viaSetIs(viaSet(vsk(1), {vk(1)})); },
      [&] { s().mplsViaIs(mplsVia(vk(1))); }};
   std::array<std::function<void()>, 3> const del = {
      [&] { s().lfibRouteDel(rk(16)); }, [&] { s().viaSetDel(vsk(1)); }, [&] { s().mplsViaDel(vk(1)); }};
   std::array<int, 3> in = {0, 1, 2};
   do {
      std::array<int, 3> out = {0, 1, 2};
      do {
         lfib = std::make_unique<Lfib>();
         tracking = Mpls::lfibTrackingStatusFactory("tracking");
         start();
         for (int i : in) add[i]();
         std::string const order = std::to_string(in[0]) + std::to_string(in[1]) + std::to_string(in[2]) + "/" +
                                   std::to_string(out[0]) + std::to_string(out[1]) + std::to_string(out[2]);
         EXPECT_EQ(state(*sm), mapped) << order;
         EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{S1}") << order;
         clearBacklogs();
         for (int i : out) del[i]();
         EXPECT_EQ(state(*sm), "") << order;
         EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{S1}") << order;
         sm = nullptr;
      } while (std::next_permutation(out.begin(), out.end()));
   } while (std::next_permutation(in.begin(), in.end()));
}

// Records the tracking status' map notifications: "+S1" inserted, "-S1" removed.
class MapEvents : public ModelFixture::Recorder<LfibTrackingStatus::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onViaSetKeyToRouteKeySet(Mpls::LfibViaSetKey const& k) override {
      heard.push_back((notifier()->viaSetKeyToRouteKeySet(k) ? "+" : "-") + text(k));
   }
   void onRouteKeyBacklog(Mpls::RouteKey const& k) override {
      if (onRoute) onRoute(k);
   }
   std::function<void(Mpls::RouteKey)> onRoute;
};

TEST_F(TrackingSm, ChainEdgeCases) {
   start();
   // A via before any via set that holds it backlogs nothing.
   s().mplsViaIs(mplsVia(vk(1)));
   EXPECT_EQ(backlogs(*tracking), "routes{} viaSets{}");
   // Two via sets share V1; each has a route.
   s().viaSetIs(viaSet(vsk(1), {vk(1), vk(2)}));
   s().viaSetIs(viaSet(vsk(2), {vk(1)}));
   s().lfibRouteIs(route(16, vsk(1)));
   s().lfibRouteIs(route(17, vsk(2)));
   clearBacklogs();
   s().mplsViaIs(mplsVia(vk(1), 5));
   EXPECT_EQ(backlogs(*tracking), "routes{R16,R17} viaSets{S1,S2}");
   clearBacklogs();
   // S1's key list changes: V1 keeps S2, V2 goes, V3 comes; S1 and its route are backlogged.
   s().viaSetIs(viaSet(vsk(1), {vk(1), vk(3)}));
   EXPECT_EQ(state(*sm), "R16->S1 R17->S2 S1:{V1,V3} S2:{V1} V1:{S1,S2} V3:{S1} status S1:{R16} status S2:{R17} ");
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{S1}");
   clearBacklogs();
   // The same route again, sole user of S1: the status' member goes and comes back.
   MapEvents events(tracking);
   s().lfibRouteIs(route(16, vsk(1)));
   EXPECT_EQ(events.heard, (std::vector<std::string>{"-S1", "+S1"}));
   events.heard.clear();
   clearBacklogs();
   // A changed via-set key: the route leaves S1's set (emptied: removed) and joins S2's; only the
   // route is backlogged.
   s().lfibRouteIs(route(16, vsk(2)));
   EXPECT_EQ(events.heard, (std::vector<std::string>{"-S1"}));
   EXPECT_EQ(state(*sm), "R16->S2 R17->S2 S1:{V1,V3} S2:{V1} V1:{S1,S2} V3:{S1} status S2:{R16,R17} ");
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{}");
   clearBacklogs();
   // A deleted via set: its via mappings go, it and its routes are backlogged.
   s().viaSetDel(vsk(2));
   EXPECT_EQ(state(*sm), "R16->S2 R17->S2 S1:{V1,V3} V1:{S1} V3:{S1} status S2:{R16,R17} ");
   EXPECT_EQ(backlogs(*tracking), "routes{R16,R17} viaSets{S2}");
   clearBacklogs();
   // A route naming no via set is not mapped but is backlogged.
   s().lfibRouteIs(route(18, Mpls::LfibViaSetKey()));
   EXPECT_FALSE(sm->routeKeyToViaSetKeyContains(rk(18)));
   EXPECT_FALSE(tracking->viaSetKeyToRouteKeySet(Mpls::LfibViaSetKey()));
   EXPECT_EQ(backlogs(*tracking), "routes{R18} viaSets{}");
}

TEST_F(TrackingSm, TheModeChoosesTheBacklogsNotTheMaps) {
   struct Case {
      U32 mode;
      char const* backlogs;
   } const cases[] = {{0, "routes{} viaSets{}"}, {1, "routes{R16} viaSets{}"}, {2, "routes{} viaSets{S1}"},
                      {3, "routes{R16} viaSets{S1}"}};
   for (Case const& c : cases) {
      lfib = std::make_unique<Lfib>();
      tracking = Mpls::lfibTrackingStatusFactory("tracking");
      start(c.mode);
      TraceCapture capture;
      TraceHandle::levelMaskIs("LfibTrackingSm", 1u << 1);
      s().viaSetIs(viaSet(vsk(1), {vk(1)}));
      s().lfibRouteIs(route(16, vsk(1)));
      TraceHandle::levelMaskIs("LfibTrackingSm", 0);
      EXPECT_EQ(backlogs(*tracking), c.backlogs) << c.mode;
      EXPECT_EQ(state(*sm), "R16->S1 S1:{V1} V1:{S1} status S1:{R16} ") << c.mode;
      auto const texts = capture.texts();
      EXPECT_NE(std::find(texts.begin(), texts.end(), "[t] addRouteKeyBacklog routeKey TOP ( 16 ) BOTTOM"), texts.end())
         << c.mode;
      sm = nullptr;
   }
}

TEST_F(TrackingSm, WholeTableNotificationsAndTheInitialPass) {
   // Vias in no via set, a route and its via set, present before the start.
   s().pwViaIs(Mpls::LfibPwVia(vk(7, Mpls::viaTypeMplsPseudowire_), Ulvix::IntfId(String("Ethernet1"))));
   s().viaSetIs(viaSet(vsk(1), {vk(1)}));
   s().mplsViaIs(mplsVia(vk(1)));
   s().lfibRouteIs(route(16, vsk(1)));
   TraceCapture capture;
   TraceHandle::levelMaskIs("LfibTrackingSm", 1u << 1);
   start();
   // The initial pass walks routes and via sets, never the via tables.
   EXPECT_EQ(state(*sm), "R16->S1 S1:{V1} V1:{S1} status S1:{R16} ");
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{S1}");
   auto has = [&](std::string const& line) {
      auto const t = capture.texts();
      return std::find(t.begin(), t.end(), line) != t.end();
   };
   EXPECT_TRUE(has("[t] handleLfibRoutes lfibRoutes: 1"));
   EXPECT_TRUE(has("[t] handleViaSets viaSets: 1"));
   EXPECT_FALSE(has("[t] handleVias mplsVia vias: 1"));
   capture.clear();
   clearBacklogs();
   // One via table's whole-collection notification walks all nine, in order.
   s().pwViaNotifyCollection();
   TraceHandle::levelMaskIs("LfibTrackingSm", 0);
   std::vector<std::string> tables;
   for (auto const& t : capture.texts()) {
      if (t.rfind("[t] handleVias ", 0) == 0) tables.push_back(t.substr(15));
   }
   EXPECT_EQ(tables, (std::vector<std::string>{
                        "mplsVia vias: 1", "pwVia vias: 1", "ipLookupVia vias: 0", "vlanVia vias: 0",
                        "evpnVlanAwareVia vias: 0", "evpnEthernetSegmentFilterVia vias: 0", "evpnVlanFloodVia vias: 0",
                        "evpnVlanAwareFloodVia vias: 0", "extFecVia vias: 0"}));
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{S1}");
   clearBacklogs();
   s().lfibRouteNotifyCollection();
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{}");
}

TEST_F(TrackingSm, FollowingAnotherStatusSweepsItAndWithdrawsWhatItLacks) {
   s().viaSetIs(viaSet(vsk(1), {vk(1)}));
   s().lfibRouteIs(route(16, vsk(1)));
   start();
   clearBacklogs();
   Lfib other;
   other.status->viaSetIs(viaSet(vsk(2), {vk(2)}));
   other.status->lfibRouteIs(route(17, vsk(2)));
   sm->lfibStatusIs(other.status);
   EXPECT_EQ(state(*sm), "R17->S2 S2:{V2} V2:{S2} status S2:{R17} ");
   EXPECT_EQ(backlogs(*tracking), "routes{R16,R17} viaSets{S1,S2}");
   // The former status notifies nobody here any more.
   clearBacklogs();
   s().lfibRouteIs(route(18, vsk(1)));
   EXPECT_EQ(backlogs(*tracking), "routes{} viaSets{}");
   // Detached, then attached again: no sweep.
   sm->lfibStatusDel();
   EXPECT_FALSE(sm->lfibStatus());
   sm->lfibStatusIs(lfib->status);
   EXPECT_EQ(backlogs(*tracking), "routes{} viaSets{}");
   sm->lfibStatusDel();
}

TEST_F(TrackingSm, TheSweepStopsOnceTheStateMachineIsMarked) {
   start();
   Lfib other;
   other.status->viaSetIs(viaSet(vsk(2), {vk(2)}));
   other.status->lfibRouteIs(route(17, vsk(2)));
   MapEvents events(tracking);
   events.onRoute = [&](Mpls::RouteKey) { sm->kivDoZombieReactors(true); };
   sm->lfibStatusIs(other.status);
   // The routes were walked; the via sets were not.
   EXPECT_EQ(state(*sm), "R17->S2 status S2:{R17} ");
   // A marked reactor ignores notifications.
   other.status->viaSetIs(viaSet(vsk(3), {vk(3)}));
   EXPECT_FALSE(sm->viaSetKeyToViaKeySetContains(vsk(3)));
}

// Stands behind the route table's front and finds it corrupt on every read.
using RouteTable = Mpls::LfibStatus::KivLfibRouteTable;
using RouteOps = Glima::FixedSizeOps<Mpls::RouteKey, RouteTable::Value, Glima::ConquerWriter>;
class FaultyRoutes : public Glima::GlimaBaseDummy<Mpls::RouteKey, RouteTable::Value, RouteOps> {
public:
   FaultyRoutes(Tolo::Platform::DebugHandler& h, std::string const& table)
      : GlimaBaseDummy(h, table, RouteOps(), nullptr, false) {}
   RouteTable::Value const* lookup(Mpls::RouteKey const&, bool& found, void*) const override {
      found = false;
      throw Tolo::CorruptionDetectedException("broken route chain");
   }
   int mountStatus() const override { return 1; }
};

TEST_F(TrackingSm, ACorruptRouteReadBehindAReadingFrontIsADeletedRoute) {
   // A status whose route table is mounted for reading once the route is mapped.
   Ptr<Mpls::LfibStatus> reading = Mpls::lfibStatusFactory("reading");
   reading->viaSetIs(viaSet(vsk(1), {vk(1)}));
   reading->lfibRouteIs(route(16, vsk(1)));
   sm = Mpls::lfibTrackingSmFactory(reading, tracking, LfibTrackingMode(3), "t");
   clearBacklogs();
   ASSERT_TRUE(Mem::makeDirectories(lfib->dir.path() + "/reading/lfibRoute"));
   reading->lfibRouteControl().mount(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   RouteTable& table = reading->kivLfibRouteTable();
   table.implementationIs(std::make_unique<FaultyRoutes>(table.debugHandler(), "reading/lfibRoute"));
   reading->lfibRouteNotify(rk(16));
   EXPECT_EQ(state(*sm), "S1:{V1} V1:{S1} ");
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{}");
   std::string marker;
   Mem::readFile(lfib->dir.path() + "/reading/lfibRoute/corruption-detected", marker);
   EXPECT_EQ(marker, "broken route chain\n");
   sm = nullptr;
   reading = nullptr;
   for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
}

TEST_F(TrackingSm, ACorruptRouteReadBehindAWriterFrontReachesTheNotifier) {
   s().lfibRouteIs(route(16, vsk(1)));
   start();
   RouteTable& table = s().kivLfibRouteTable();
   table.implementationIs(std::make_unique<FaultyRoutes>(table.debugHandler(), "lfib/lfibRoute"));
   EXPECT_THROW(s().lfibRouteNotify(rk(16)), Tolo::CorruptionDetectedException);
}

TEST_F(TrackingSm, RefusalsTracesRecordsAndReflection) {
   try {
      Mpls::lfibTrackingSmFactory(Ptr<Mpls::LfibStatus const>(), tracking, LfibTrackingMode(3), "t");
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _lfibStatus parameter to constructor for Mpls::LfibTrackingSm not allowed");
   }
   EXPECT_THROW(Mpls::lfibTrackingSmFactory(lfib->status, Ptr<LfibTrackingStatus>(), LfibTrackingMode(3), "t"),
                RangeException);
   start();
   // Level 8: the handler's signature first.
   TraceCapture capture;
   TraceHandle::levelMaskIs("LfibTrackingSm", 1u << 8);
   s().lfibRouteIs(route(16, vsk(1)));
   TraceHandle::levelMaskIs("LfibTrackingSm", 0);
   ASSERT_FALSE(capture.texts().empty());
   EXPECT_EQ(capture.texts().front(), "void Mpls::LfibTrackingSm::handleLfibRoute(const Mpls::RouteKey&)");
   EXPECT_EQ(capture.records().front().function, String("handleLfibRoute"));
   // One timed record per call, one registration per call site.
   {
      Scribo::TestCapture rings;
      s().lfibRouteIs(route(17, vsk(1)));
      s().lfibRouteIs(route(18, vsk(1)));
      std::vector<std::string> sites;
      for (Scribo::MsgDesc const* d : rings.file().registrations()) sites.push_back(d->pieces().front());
      EXPECT_EQ(std::count(sites.begin(), sites.end(), "void Mpls::LfibTrackingSm::handleLfibRoute(const Mpls::RouteKey&)"), 1);
      auto const texts = rings.texts();
      EXPECT_EQ(std::count(texts.begin(), texts.end(), "open void Mpls::LfibTrackingSm::handleLfibRoute(const Mpls::RouteKey&)"), 2);
   }
   // Reflection: ids, a handler call, the maps.
   EXPECT_EQ(LfibTrackingSm::_kivType.attr("handleLfibRoute")->id, 145u);
   EXPECT_EQ(LfibTrackingSm::_kivType.attr("handleVia")->id, 151u);
   EXPECT_EQ(LfibTrackingSm::_kivType.attr("initialized")->id, 162u);
   Ptr<GenericIf> g = genericIfOf(sm);
   clearBacklogs();
   Mpls::RouteKey const r = rk(16);
   genericCall(*g, "handleLfibRoute", GenericIfArgs{genericIfOf(&Mpls::RouteKey::_kivType, &r)});
   EXPECT_EQ(backlogs(*tracking), "routes{R16} viaSets{}");
   EXPECT_EQ(genericCount(*g, "routeKeyToViaSetKey"), 3u);
   EXPECT_EQ(genericGet(*g, "routeKeyToViaSetKey", genericIfOf(&Mpls::RouteKey::_kivType, &r).ptr())
                ->value<Mpls::LfibViaSetKey>(&Mpls::LfibViaSetKey::_kivType),
             vsk(1));
   EXPECT_EQ(genericGet(*g, "trackingMode")->value<LfibTrackingMode>(&LfibTrackingMode::_kivType), LfibTrackingMode(3));
}

TEST(TrackingSmDeathTest, StartupPreconditions) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Lfib lfib;
   struct Case {
      std::function<void(LfibTrackingStatus&)> fill;
      char const* assertion;
   } const cases[] = {
      {[](LfibTrackingStatus& t) { t.routeKeyBacklogIs(rk(16), false); }, "!lfibTrackingStatus\\(\\)->routeKeyBacklogs\\(\\)"},
      {[](LfibTrackingStatus& t) { t.viaSetKeyBacklogIs(vsk(1)); }, "!lfibTrackingStatus\\(\\)->viaSetKeyBacklogs\\(\\)"},
      {[](LfibTrackingStatus& t) { t.viaSetKeyToRouteKeySetIs(vsk(1)); }, "!lfibTrackingStatus\\(\\)->viaSetKeyToRouteKeySets\\(\\)"},
   };
   for (Case const& c : cases) {
      Ptr<LfibTrackingStatus> t = Mpls::lfibTrackingStatusFactory("tracking");
      c.fill(*t);
      EXPECT_DEATH(Mpls::lfibTrackingSmFactory(lfib.status, t, LfibTrackingMode(3), "t"),
                   std::string("LfibTrackingSm:[0-9]+: .*Assertion `") + c.assertion + "' failed");
   }
   Ptr<LfibTrackingStatus> t = Mpls::lfibTrackingStatusFactory("tracking");
   Ptr<LfibTrackingSm> sm = Mpls::lfibTrackingSmFactory(lfib.status, t, LfibTrackingMode(3), "t");
   sm->initializedIs(false);
   EXPECT_DEATH(sm->addRouteKeyBacklog(rk(16)), "Assertion `initialized\\(\\)' failed");
   // handleVia and handleViaSet ignore a call while the flag is false.
   sm->handleVia(vk(1));
   sm->handleViaSet(vsk(1));
}

} // namespace
