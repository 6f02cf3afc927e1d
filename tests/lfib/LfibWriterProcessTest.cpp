// The LFIB writer across processes: this process publishes consolidated routes through a writer,
// updates them in both modes (new keys, kept keys, a via kind switch, another source) and
// withdraws some; a follower process holding one LFIB status mounted as reader and one as shadow
// (keyshadow for the two variable-size tables) rebuilds each route from its via set and its vias,
// trying again while a route stands before its via set or vias, and ends with exactly what was
// published, with no entry left over.
#include "lfib/LfibRebuilt.h"
#include "lfib/LfibStatusTestSupport.h"

#include "support/EngineTestSupport.h"
#include "support/TableMount.h"
#include "support/TableProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace LfibStatusTest;
using namespace LfibRebuilt;
using TableProcessSupport::attached;
using TableProcessSupport::FollowerEnd;
using TableProcessSupport::runUntil;

namespace {

using Source = Mpls::LFib::Source;

Mpls::LfibMplsVia mv(U32 n, U32 w = 1) { return LfibTest::mplsViaTo("10.0.1", n, w); }
Mpls::LfibPwVia pv(U32 n) { return LfibTest::pwViaOn(n); }

Mpls::ConsolidatedLfibRoute mplsRoute(U32 i, U32 vias, U32 weight = 1, U32 source = 1) {
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Source(source), Mpls::FwdEqvClass(), Mpls::RouteMetric(U8(i % 3)),
                                 Mpls::viaTypeMplsIp_);
   for (U32 v = 0; v < vias; ++v) r.mplsViaIs(mv(i * 10 + v, v == 0 ? weight : 1));
   return r;
}
Mpls::ConsolidatedLfibRoute pwRoute(U32 i, U32 vias) {
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0),
                                 Mpls::viaTypeMplsPseudowire_);
   for (U32 v = 0; v < vias; ++v) r.pwViaIs(pv(i * 10 + v));
   return r;
}

// The writer's script, one step at a time (the follower reads between steps); the routes it
// leaves published, by route index.
std::vector<std::function<void(Mpls::LfibWriter&, Published&)>> script() {
   auto is = [](Mpls::LfibWriter& w, Published& p, Mpls::ConsolidatedLfibRoute const& r, U32 i) {
      w.lfibRouteIs(r);
      p.insert_or_assign(i, r);
   };
   return {
      [=](Mpls::LfibWriter& w, Published& p) {   // replace mode: first publications
         w.inPlaceAdjacencyUpdateSupportedIs(false);
         for (U32 i = 0; i < 12; ++i) is(w, p, mplsRoute(i, 1 + i % 4), i);
         for (U32 i = 12; i < 15; ++i) is(w, p, pwRoute(i, 2), i);
      },
      [=](Mpls::LfibWriter& w, Published& p) {   // replace mode: republications
         for (U32 i = 0; i < 4; ++i) is(w, p, mplsRoute(i, 2 + i % 3), i);
      },
      [=](Mpls::LfibWriter& w, Published& p) {   // in place: weights, added and dropped vias, kinds
         w.inPlaceAdjacencyUpdateSupportedIs(true);
         for (U32 i = 4; i < 8; ++i) is(w, p, mplsRoute(i, 1 + i % 4, 7), i);
         is(w, p, mplsRoute(8, 4), 8);
         is(w, p, mplsRoute(9, 1), 9);
         is(w, p, pwRoute(10, 3), 10);
         is(w, p, mplsRoute(12, 2), 12);
         is(w, p, mplsRoute(11, 3, 1, 5), 11);   // another source takes the route
      },
      [=](Mpls::LfibWriter& w, Published& p) {   // withdrawals
         for (U32 i : {2u, 9u, 13u}) {
            w.lfibRouteDel(routeKey(i));
            p.erase(i);
         }
      },
   };
}

Published finalRoutes() {
   auto const status = Mpls::lfibStatusFactory("scratch");
   TestSupport::mountTables(*status, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 1000);
   auto const w = Mpls::lfibWriterFactory(status);
   Published p;
   for (auto const& step : script()) step(*w, p);
   return p;
}

// The follower: exits 0 when both views end with exactly the published routes (it replays the
// script on tables of its own to know them).
int follow(FollowerEnd& end) {
   auto reader = Mpls::lfibStatusFactory("lfib");
   auto shadow = Mpls::lfibStatusFactory("lfib");
   TestSupport::mountTables(*reader, KivGlima::MountInfo(KivGlima::kivGlimaReader), false);
   TableProcessSupport::mountShadow(*shadow, {"viaSet", "ipLookupVia"});
   if (!end.tell('m')) return 12;
   if (!end.awaitGo()) return 13;   // the writer has mounted
   if (!runUntil([&] { return attached(*reader) && attached(*shadow); })) return 14;
   Published const p = finalRoutes();
   if (!runUntil([&] { return holdsExactly(*reader, p); })) return 16;
   if (!runUntil([&] { return holdsExactly(*shadow, p); })) return 17;
   return 0;
}

TEST(LfibWriterProcesses, AReaderAndAShadowRebuildWhatTheWriterPublished) {
   auto const make = [] { return Mpls::lfibStatusFactory("lfib"); };
   TableProcessSupport::writeToFollower(follow, make, [](auto const& s, TableProcessSupport::ForkedFollower&) {
      auto const w = Mpls::lfibWriterFactory(s);
      Published p;
      for (auto const& step : script()) {
         step(*w, p);
         TableProcessSupport::turn();
      }
      EXPECT_TRUE(holdsExactly(*s, p));
   }, false);
}

} // namespace
