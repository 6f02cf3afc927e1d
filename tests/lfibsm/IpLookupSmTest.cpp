// Mpls::LfibIpLookupSm behind Mpls::LfibTrackingSm on an LFIB status with process-local tables:
// the published triples for every arrival order, replacement (old triple out first), withdrawal,
// the nested run's trace, routes that stop ending in an IP lookup, broken IP-lookup via sets and
// names, labels shared by several routes, construction on a filled status and backlog, another
// tracking status, destruction, refusals and reflection.
#include "lfibsm/LfibIpLookupSm.h"
#include "lfibsm/TrackingSmTestSupport.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using namespace Kiv;
using namespace TrackingTest;
using Mpls::LfibIpLookupSm;
using Mpls::LfibIpLookupStatus;
using Mpls::LfibIpLookupStatusLabelVrfAf;
using Mpls::LfibTrackingMode;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

Mpls::LfibViaSetKey ipSet(U32 i) { return vsk(i, Mpls::viaTypeIpLookup_); }
Mpls::LfibViaKey ipKey(U32 i) { return vk(i, Mpls::viaTypeIpLookup_); }
Mpls::LfibIpLookupVia ipVia(U32 i, char const* vrf, Mpls::PayloadType af = Mpls::ipv4_) {
   return Mpls::LfibIpLookupVia(ipKey(i), L3::VrfName(vrf), af);
}
LfibIpLookupStatusLabelVrfAf triple(U32 label, char const* vrf, Mpls::PayloadType af = Mpls::ipv4_) {
   return LfibIpLookupStatusLabelVrfAf(MplsLabel(label), L3::VrfName(vrf), af);
}
std::string text(LfibIpLookupStatusLabelVrfAf const& v) {
   return std::to_string(v.label().value()) + ":" + v.vrfName().str().str() + ":" + Mpls::valueToStrep(v.payloadType()).str();
}
// A route key of two labels whose top label is `top`.
Mpls::RouteKey twoLabels(U32 top, U32 other) {
   Mpls::RouteKey k(Ulvix::BoundedMplsLabelStack{MplsLabel(top), MplsLabel(other)});
   if (k.topLabel() == MplsLabel(top)) return k;
   return Mpls::RouteKey(Ulvix::BoundedMplsLabelStack{MplsLabel(other), MplsLabel(top)});
}

// Records the status' changes: "+16:A:ipv4" inserted, "-16:A:ipv4" removed.
class Changes : public Recorder<LfibIpLookupStatus::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onLabelVrfAf(LfibIpLookupStatusLabelVrfAf const& v) override {
      heard.push_back((notifier()->labelVrfAfContains(v) ? "+" : "-") + text(v));
   }
   std::vector<std::string> take() { return std::exchange(heard, {}); }
};

class IpLookupSm : public ::testing::Test {
protected:
   void TearDown() override {
      ip = nullptr;
      tracker = nullptr;
      changes = nullptr;
      tracking = nullptr;
      status = nullptr;
      lfib.reset();
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
   }
   void start() {
      tracker = Mpls::lfibTrackingSmFactory(lfib->status, tracking, LfibTrackingMode(1), "t");
      ip = Mpls::lfibIpLookupSmFactory(lfib->status, tracking, status);
   }
   // The published triples, in order; and vrfAf must hold the same.
   std::string triples() const {
      std::vector<std::string> rows, own;
      for (auto i = status->labelVrfAfIteratorConst(); i; ++i) {
         rows.push_back(text(i->key()) + (i->value() ? "" : "(false)"));
      }
      for (auto i = ip->vrfAfIteratorConst(); i; ++i) own.push_back(text(i->value()));
      std::sort(rows.begin(), rows.end());
      std::sort(own.begin(), own.end());
      EXPECT_EQ(rows, own);
      std::string s;
      for (auto const& r : rows) s += (s.empty() ? "" : " ") + r;
      return s;
   }
   Mpls::LfibStatus& s() { return *lfib->status; }
   void ipRoute(U32 label, U32 i, char const* vrf, Mpls::PayloadType af = Mpls::ipv4_) {
      s().ipLookupViaIs(ipVia(i, vrf, af));
      s().viaSetIs(viaSet(ipSet(i), {ipKey(i)}));
      s().lfibRouteIs(route(label, ipSet(i)));
   }

   std::unique_ptr<Lfib> lfib = std::make_unique<Lfib>();
   Ptr<Mpls::LfibTrackingStatus> tracking = Mpls::lfibTrackingStatusFactory("tracking");
   Ptr<LfibIpLookupStatus> status = Mpls::lfibIpLookupStatusFactory();
   Ptr<Changes> changes = allocate<Changes>(status);
   Ptr<Mpls::LfibTrackingSm> tracker;
   Ptr<LfibIpLookupSm> ip;
};

TEST_F(IpLookupSm, EveryArrivalOrderPublishesTheSameTriple) {
   std::array<std::function<void()>, 3> const add = {
      [&] { s().lfibRouteIs(route(16, ipSet(1))); }, [&] { s().viaSetIs(viaSet(ipSet(1), {ipKey(1)})); },
      [&] { s().ipLookupViaIs(ipVia(1, "A")); }};
   std::array<std::function<void()>, 3> const del = {
      [&] { s().lfibRouteDel(rk(16)); }, [&] { s().viaSetDel(ipSet(1)); }, [&] { s().ipLookupViaDel(ipKey(1)); }};
   std::array<int, 3> in = {0, 1, 2};
   do {
      for (int first = 0; first < 3; ++first) {
         lfib = std::make_unique<Lfib>();
         tracking = Mpls::lfibTrackingStatusFactory("tracking");
         status = Mpls::lfibIpLookupStatusFactory();
         start();
         for (int i : in) add[i]();
         std::string const order = std::to_string(in[0]) + std::to_string(in[1]) + std::to_string(in[2]);
         EXPECT_EQ(triples(), "16:A:ipv4") << order;
         EXPECT_EQ(tracking->routeKeyBacklogs(), 0u) << order;
         // Any one part going withdraws the entry.
         del[first]();
         EXPECT_EQ(triples(), "") << order << " less " << first;
         add[first]();
         EXPECT_EQ(triples(), "16:A:ipv4") << order << " back " << first;
         ip = nullptr;
         tracker = nullptr;
      }
   } while (std::next_permutation(in.begin(), in.end()));
}

TEST_F(IpLookupSm, ReplacementRemovesTheOldTripleFirstAndTheNestedRunWritesOnce) {
   start();
   TraceCapture capture;
   TraceHandle::levelMaskIs("LfibIpLookupSm", 1u << 8);
   ipRoute(16, 1, "A");
   TraceHandle::levelMaskIs("LfibIpLookupSm", 0);
   EXPECT_EQ(changes->take(), std::vector<std::string>{"+16:A:ipv4"});
   std::string const sig = "void Mpls::LfibIpLookupSm::handleRouteKeyBacklog(const Mpls::RouteKey&)";
   // The last run (the route's) is nested: one update, then the outer run finds no change.
   std::vector<std::string> const t = capture.texts();
   ASSERT_GE(t.size(), 2u);
   EXPECT_EQ(t[t.size() - 2], sig + " updating mapping label=16 vrfName=" + L3::valueToStrep(L3::VrfName("A")).str() + " af=ipv4");
   EXPECT_EQ(t.back(), sig + " no change for label=16");
   EXPECT_EQ(capture.records().back().function, String("handleRouteKeyBacklog"));
   // A VRF change and a payload change: removal before insertion.
   s().ipLookupViaIs(ipVia(1, "B"));
   EXPECT_EQ(changes->take(), (std::vector<std::string>{"-16:A:ipv4", "+16:B:ipv4"}));
   s().ipLookupViaIs(ipVia(1, "B", Mpls::ipv6_));
   EXPECT_EQ(changes->take(), (std::vector<std::string>{"-16:B:ipv4", "+16:B:ipv6"}));
   // Backlogged again without change: nothing written.
   tracking->routeKeyBacklogIs(rk(16), true);
   EXPECT_EQ(changes->take(), std::vector<std::string>{});
   EXPECT_EQ(triples(), "16:B:ipv6");
   // Deleted: the entry is withdrawn, the line shows what went.
   capture.clear();
   TraceHandle::levelMaskIs("LfibIpLookupSm", 1u << 8);
   s().lfibRouteDel(rk(16));
   TraceHandle::levelMaskIs("LfibIpLookupSm", 0);
   EXPECT_EQ(changes->take(), std::vector<std::string>{"-16:B:ipv6"});
   EXPECT_EQ(capture.texts(), std::vector<std::string>{sig + " updating mapping label=16 vrfName=" +
                                                       L3::valueToStrep(L3::VrfName("B")).str() + " af=ipv6"});
   // An absent route without entry: no line, no write.
   capture.clear();
   TraceHandle::levelMaskIs("LfibIpLookupSm", 1u << 8);
   tracking->routeKeyBacklogIs(rk(40), true);
   TraceHandle::levelMaskIs("LfibIpLookupSm", 0);
   EXPECT_TRUE(capture.texts().empty());
   EXPECT_EQ(tracking->routeKeyBacklogs(), 0u);
}

TEST_F(IpLookupSm, ARouteThatStopsEndingInAnIpLookupWithdrawsItsEntry) {
   start();
   ipRoute(16, 1, "A");
   s().viaSetIs(viaSet(vsk(2), {vk(2)}));
   s().lfibRouteIs(route(16, vsk(2)));
   EXPECT_EQ(changes->take(), (std::vector<std::string>{"+16:A:ipv4", "-16:A:ipv4"}));
   EXPECT_EQ(triples(), "");
}

TEST_F(IpLookupSm, BrokenIpLookupViaSetsAndNamesWithdrawWithAWarning) {
   start();
   // A via whose name buffer holds 101 bytes without an end.
   Mpls::LfibIpLookupVia longName(ipKey(3), L3::VrfName(""), Mpls::ipv4_);
   for (U8 i = 0; i <= 100; ++i) longName.vrfNameBufferIs(Mpls::LfibVrfNameIndexRange(i), 'x');
   struct Case {
      std::function<void()> breakIt;
      std::string warning;
   } const cases[] = {
      {[&] { s().viaSetIs(viaSet(ipSet(1), {})); }, " viaSet.viaKeys() == 1 failed for TOP ( 16 ) BOTTOM"},
      {[&] {
          try {
             s().viaSetIs(viaSet(ipSet(1), {Mpls::LfibViaKey()}));   // refused by the status' check, after the write
          } catch (Exception const&) {
          }
       },
       " !!viaKey failed for TOP ( 16 ) BOTTOM"},
      {[&] {
          s().ipLookupViaIs(longName);
          s().viaSetIs(viaSet(ipSet(1), {ipKey(3)}));
       },
       " VrfName::bytes > VrfName::maxLength not allowed for TOP ( 16 ) BOTTOM"},
   };
   for (Case const& c : cases) {
      ipRoute(16, 1, "A");
      changes->take();
      TraceCapture capture;
      TraceHandle::levelMaskIs("LfibIpLookupSm", 1u << 0);
      c.breakIt();
      TraceHandle::levelMaskIs("LfibIpLookupSm", 0);
      EXPECT_EQ(changes->take(), std::vector<std::string>{"-16:A:ipv4"}) << c.warning;
      ASSERT_FALSE(capture.texts().empty()) << c.warning;
      EXPECT_EQ(capture.texts().front(),
                "void Mpls::LfibIpLookupSm::handleRouteKeyBacklog(const Mpls::RouteKey&)" + c.warning);
      EXPECT_EQ(capture.records().front().level, 0u);
   }
}

TEST_F(IpLookupSm, ALabelSharedByTwoRoutesKeepsItsEntryWhileOneRemains) {
   start();
   Mpls::RouteKey const other = twoLabels(16, 99);
   ipRoute(16, 1, "A");
   s().ipLookupViaIs(ipVia(2, "B"));
   s().viaSetIs(viaSet(ipSet(2), {ipKey(2)}));
   s().lfibRouteIs(Mpls::LfibRoute(other, ipSet(2), Mpls::LFib::Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0)));
   EXPECT_EQ(triples(), "16:B:ipv4");   // the last handled decides
   changes->take();
   // One route goes: the other one takes the label again.
   s().lfibRouteDel(other);
   EXPECT_EQ(changes->take(), (std::vector<std::string>{"-16:B:ipv4", "+16:A:ipv4"}));
   s().lfibRouteDel(rk(16));
   EXPECT_EQ(changes->take(), std::vector<std::string>{"-16:A:ipv4"});
   EXPECT_EQ(triples(), "");
}

TEST_F(IpLookupSm, ConstructionClearsForeignEntriesThenDrainsTheBacklog) {
   status->labelVrfAfIs(triple(77, "X"), true);
   status->labelVrfAfIs(triple(78, "Y"), false);
   ipRoute(16, 1, "A");
   ipRoute(17, 2, "B");
   tracker = Mpls::lfibTrackingSmFactory(lfib->status, tracking, LfibTrackingMode(1), "t");
   EXPECT_EQ(tracking->routeKeyBacklogs(), 2u);
   changes->take();
   ip = Mpls::lfibIpLookupSmFactory(lfib->status, tracking, status);
   std::vector<std::string> seen = changes->take();
   ASSERT_EQ(seen.size(), 4u) << ::testing::PrintToString(seen);
   std::sort(seen.begin(), seen.begin() + 2);
   std::sort(seen.begin() + 2, seen.end());
   EXPECT_EQ(seen, (std::vector<std::string>{"-77:X:ipv4", "-78:Y:ipv4", "+16:A:ipv4", "+17:B:ipv4"}));
   EXPECT_EQ(tracking->routeKeyBacklogs(), 0u);
   EXPECT_EQ(triples(), "16:A:ipv4 17:B:ipv4");
   // Destroying the state machine leaves the entries.
   ip = nullptr;
   EXPECT_EQ(status->labelVrfAfs(), 2u);
}

TEST_F(IpLookupSm, AnotherTrackingStatusIsFollowedWithoutAPass) {
   start();
   Ptr<Mpls::LfibTrackingStatus> second = Mpls::lfibTrackingStatusFactory("second");
   ipRoute(16, 1, "A");
   changes->take();
   second->routeKeyBacklogIs(rk(16), true);
   s().lfibRouteDel(rk(16));   // the first status' backlog: handled
   EXPECT_EQ(changes->take(), std::vector<std::string>{"-16:A:ipv4"});
   s().lfibRouteIs(route(16, ipSet(1)));
   changes->take();
   ip->trackingStatusIs(second);
   EXPECT_EQ(ip->trackingStatus(), second);
   EXPECT_EQ(second->routeKeyBacklogs(), 1u);   // waits for its next notification
   s().lfibRouteDel(rk(16));                     // the first status is not followed any more
   EXPECT_EQ(changes->take(), std::vector<std::string>{});
   second->routeKeyBacklogIs(rk(16), false);     // a change of the stored bool notifies
   EXPECT_EQ(changes->take(), std::vector<std::string>{"-16:A:ipv4"});
   EXPECT_EQ(second->routeKeyBacklogs(), 0u);
   // Without a followed status a reflection call does nothing.
   EXPECT_EQ(ip->trackingStatusDel(), second);
   Ptr<GenericIf> g = genericIfOf(ip);
   Mpls::RouteKey const r = rk(16);
   genericCall(*g, "handleRouteKeyBacklog", GenericIfArgs{genericIfOf(&Mpls::RouteKey::_kivType, &r)});
   EXPECT_EQ(LfibIpLookupSm::_kivType.attr("handleInitialized")->id, 136u);
   EXPECT_EQ(LfibIpLookupSm::_kivType.attr("vrfAf")->id, 133u);
   EXPECT_EQ(LfibIpLookupSm::_kivType.attr("publishedRoute"), nullptr);
   genericCall(*g, "handleInitialized", GenericIfArgs{});
   EXPECT_EQ(status->labelVrfAfs(), 0u);
}

TEST_F(IpLookupSm, NullConstructorArgumentsAreRefused) {
   try {
      Mpls::lfibIpLookupSmFactory(lfib->status, tracking, Ptr<LfibIpLookupStatus>());
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _ipLookupStatus parameter to constructor for Mpls::LfibIpLookupSm not allowed");
   }
   EXPECT_THROW(Mpls::lfibIpLookupSmFactory(Ptr<Mpls::LfibStatus const>(), tracking, status), RangeException);
   EXPECT_THROW(Mpls::lfibIpLookupSmFactory(lfib->status, Ptr<Mpls::LfibTrackingStatus>(), status), RangeException);
}

} // namespace
