// Both state machines in a reader process: a follower mounts the LFIB status as shadow (keyshadow
// for the two variable-size tables) and runs the tracking and the IP-lookup state machine on it;
// this process mounts the writer's status and changes routes, via sets and IP-lookup vias at
// random. The follower ends with the triples computed from the writer's final LFIB.
#include "lfibsm/LfibIpLookupSm.h"
#include "lfibsm/TrackingSmTestSupport.h"
#include "support/TableProcess.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace TrackingTest;
using TableProcessSupport::attached;
using TableProcessSupport::FollowerEnd;
using TableProcessSupport::ForkedFollower;
using TableProcessSupport::runUntil;

namespace {

Mpls::LfibViaSetKey ipSet(U32 i) { return vsk(i, Mpls::viaTypeIpLookup_); }
Mpls::LfibViaKey ipKey(U32 i) { return vk(i, Mpls::viaTypeIpLookup_); }

// The triples an LFIB gives: per route ending in a present IP-lookup via, "label:vrf:af".
std::string expectedTriples(Mpls::LfibStatus const& s) {
   std::map<U32, std::string> rows;
   for (auto i = s.kivLfibRouteTable().iterator(); i; ++i) {
      Mpls::LfibViaSetKey const set = i->viaSetKey();
      if (set.viaType() != Mpls::viaTypeIpLookup_) continue;
      Mpls::LfibViaSet const vs = s.viaSet(set);
      if (vs.viaKeySize() != 1) continue;
      bool found = false;
      Mpls::LfibIpLookupVia const via = KivGlima::TableOps<Mpls::LfibStatus::KivIpLookupViaTable>::lookup(
         s.kivIpLookupViaTable(), vs.viaKey(Mpls::LfibViaIndexRange(0)), &found);
      if (!found) continue;
      rows[i->key().topLabel().value()] = std::to_string(i->key().topLabel().value()) + ":" + via.vrfName().str().str() +
                                          ":" + Mpls::valueToStrep(via.payloadType()).str();
   }
   std::string out;
   for (auto const& [label, row] : rows) out += row + " ";
   return out;
}

std::string published(Mpls::LfibIpLookupStatus const& s) {
   std::map<U32, std::string> rows;
   for (auto i = s.labelVrfAfIteratorConst(); i; ++i) {
      rows[i->key().label().value()] = std::to_string(i->key().label().value()) + ":" + i->key().vrfName().str().str() +
                                       ":" + Mpls::valueToStrep(i->key().payloadType()).str();
   }
   std::string out;
   for (auto const& [label, row] : rows) out += row + " ";
   return out;
}

// The follower: exits 0 once its published triples are those the writer sent.
int follow(FollowerEnd& end) {
   auto lfib = Mpls::lfibStatusFactory("lfib");
   TableProcessSupport::mountShadow(*lfib, {"viaSet", "ipLookupVia"});
   auto tracking = Mpls::lfibTrackingStatusFactory("tracking");
   auto status = Mpls::lfibIpLookupStatusFactory();
   auto tracker = Mpls::lfibTrackingSmFactory(lfib, tracking, Mpls::LfibTrackingMode(1), "reader");
   auto ip = Mpls::lfibIpLookupSmFactory(lfib, tracking, status);
   if (!end.tell('m')) return 12;
   if (!end.awaitGo()) return 13;
   if (!runUntil([&] { return attached(*lfib); })) return 14;
   if (!end.tell('a')) return 15;
   // The writer's expected triples arrive as one line once it is done.
   std::string expected;
   if (!end.awaitLine(expected)) return 16;
   if (!runUntil([&] { return published(*status) == expected; })) return 17;
   if (tracking->routeKeyBacklogs()) return 18;
   return 0;
}

TEST(IpLookupProcesses, AShadowReaderEndsWithTheWritersTriples) {
   auto const make = [] { return Mpls::lfibStatusFactory("lfib"); };
   TableProcessSupport::writeToFollower(follow, make, [](auto const& s, ForkedFollower& follower) {
      // Random changes of routes (labels 16 to 47), IP-lookup via sets and vias, and a few
      // routes to a via set of another type.
      std::mt19937 rng(22);
      auto pick = [&](U32 n) { return static_cast<U32>(rng() % n); };
      char const* const vrfs[] = {"A", "B", "C"};
      Mpls::PayloadType const afs[] = {Mpls::ipv4_, Mpls::ipv6_};
      s->viaSetIs(viaSet(vsk(100), {vk(100)}));
      for (int step = 0; step < 600; ++step) {
         switch (pick(6)) {
         case 0:
         case 1:
            s->lfibRouteIs(route(16 + pick(32), pick(8) ? ipSet(pick(10)) : vsk(100)));
            break;
         case 2:
            s->lfibRouteDel(rk(16 + pick(32)));
            break;
         case 3:
            if (pick(4)) s->viaSetIs(viaSet(ipSet(pick(10)), {ipKey(pick(10))}));
            else s->viaSetDel(ipSet(pick(10)));
            break;
         default:
            if (pick(5)) s->ipLookupViaIs(Mpls::LfibIpLookupVia(ipKey(pick(10)), L3::VrfName(vrfs[pick(3)]), afs[pick(2)]));
            else s->ipLookupViaDel(ipKey(pick(10)));
            break;
         }
         if (step % 20 == 0) Tolo::Platform::EventLoop::instance().runOnce(0.001);
      }
      std::string const expected = expectedTriples(*s);
      EXPECT_NE(expected, "");
      EXPECT_TRUE(follower.send(expected));
   }, true);
}

} // namespace
