// The LFIB writer killed (SIGKILL) at random moments, many times, and restarted from its source:
// each life is a process that mounts the tables as writer, withdraws what its source no longer
// holds, publishes the source and then changes routes at random until it is killed, at a random
// time or inside an engine write (at a random step of the engine's protocols, which may make the
// next writer re-format a table and keep the others). A follower process holds a direct reader
// and a shadow of the LFIB: after every restart both come to hold exactly the life's source; and
// while a writer that made the tables whole is alive, and after it died, every route the direct
// reader reads is either absent or read with its via set and all its vias (a read the writer
// changed under it, seen as a route or via set that differs when read again, is read again).
// Between a restart's mount and its publication the tables may name what a re-format removed:
// no route is judged then.
#include "lfib/LfibRebuilt.h"
#include "lfib/LfibStatusTestSupport.h"

#include "Glima/GlimaWriter.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/TableMount.h"
#include "support/TableProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

using namespace LfibStatusTest;
using namespace LfibRebuilt;
using TableProcessSupport::Budget;
using TableProcessSupport::FollowerEnd;
using TableProcessSupport::ForkedFollower;
using TableProcessSupport::runUntil;

namespace {

using Source = Mpls::LFib::Source;

constexpr U32 lives = 36;
constexpr U32 routePool = 24;

Mpls::LfibMplsVia mv(U32 n, U32 w) { return LfibTest::mplsViaTo("10.0.2", n, w); }
Mpls::LfibPwVia pv(U32 n) { return LfibTest::pwViaOn(n); }

// A random route of the pool's entry i: 1 to 6 distinct next hops (pseudowire vias for the last
// two entries), a random source (1 or 2) and metric.
Mpls::ConsolidatedLfibRoute randomRoute(U32 i, std::mt19937& rng) {
   bool const pw = i >= routePool - 2;
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Source(1 + rng() % 2), Mpls::FwdEqvClass(), Mpls::RouteMetric(U8(rng() % 3)),
                                 pw ? Mpls::viaTypeMplsPseudowire_ : Mpls::viaTypeMplsIp_);
   U32 const vias = 1 + rng() % 6;
   U32 const first = rng() % 8;
   for (U32 v = 0; v < vias; ++v) {
      U32 const hop = (first + v) % 8 + 1;
      if (pw) {
         r.pwViaIs(pv(hop));
      } else {
         r.mplsViaIs(mv(hop, 1 + rng() % 3));
      }
   }
   return r;
}

// The source of a life: about three quarters of the pool.
Published sourceOf(U32 life) {
   std::mt19937 rng(1000 + life);
   Published p;
   for (U32 i = 0; i < routePool; ++i) {
      if (rng() % 4 != 0) p.emplace(i, randomRoute(i, rng));
   }
   return p;
}

// How a life ends: killed while it sets up and publishes, killed at a random time while it
// changes routes, or killing itself inside an engine write.
enum class End { early, timed, inWrite };

End endOf(U32 life) {
   if (life + 1 == lives) return End::timed;
   switch (std::mt19937(2000 + life)() % 8) {
   case 0:
   case 1: return End::early;
   case 2:
   case 3:
   case 4: return End::timed;
   default: return End::inWrite;
   }
}

U32 stepsLeft = 0;
void killAtStep(char const*) {
   if (stepsLeft > 0 && --stepsLeft == 0) ::raise(SIGKILL);
}

// One life of the writer: mounts, withdraws what the source no longer holds and publishes the
// source ('p' to the test), then on the test's go byte changes random routes until it is killed.
int writerLife(FollowerEnd& end, U32 life) {
   auto const status = Mpls::lfibStatusFactory("lfib");
   TestSupport::mountTables(*status, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false);
   auto const w = Mpls::lfibWriterFactory(status);
   w->inPlaceAdjacencyUpdateSupportedIs(life % 2 == 1);
   Published const source = sourceOf(life);
   std::vector<Mpls::RouteKey> stale;
   for (auto i = status->kivLfibRouteTable().iterator(); i; ++i) stale.push_back(i->key());
   for (Mpls::RouteKey const& k : stale) {
      bool const kept = std::any_of(source.begin(), source.end(), [&](auto const& e) { return e.second.key() == k; });
      if (!kept) w->lfibRouteDel(k);
   }
   for (auto const& [i, r] : source) w->lfibRouteIs(r);
   if (!end.tell('p')) return 10;
   if (!runUntil([&] { return TableProcessSupport::readable(end.goFd()); })) return 11;
   std::mt19937 rng(3000 + life);
   if (endOf(life) == End::inWrite) {
      stepsLeft = 1 + rng() % 400;
      Glima::writerStepHook = &killAtStep;
   }
   for (;;) {
      U32 const i = rng() % routePool;
      if (rng() % 4 == 0) {
         w->lfibRouteDel(routeKey(i));
      } else {
         w->lfibRouteIs(randomRoute(i, rng));
      }
      Tolo::Platform::EventLoop::instance().runOnce(0);
   }
}

// What the direct reader must never show: a route read again unchanged, with its via set, whose
// via set or one of whose vias is absent. Empty when every route is whole or absent.
std::string danglingIn(Mpls::LfibStatus const& s) {
   for (auto i = s.kivLfibRouteTable().iterator(); i; ++i) {
      Mpls::RouteKey const key = i->key();
      for (int attempt = 0; attempt < 100; ++attempt) {
         Mpls::LfibRoute const r = s.lfibRoute(key);
         if (!r) break;
         Mpls::LfibViaSet const vs = s.viaSet(r.viaSetKey());
         std::string missing;
         if (vs == Mpls::LfibViaSet()) missing = "its via set " + text(r.viaSetKey());
         for (U32 p = 0; missing.empty() && p < vs.viaKeySize(); ++p) {
            Mpls::LfibViaKey const k = vs.viaKey(Mpls::LfibViaIndexRange(U8(p)));
            if (!viaPresent(s, k)) missing = "via " + text(k);
         }
         if (missing.empty()) break;
         if (s.lfibRoute(key) == r && s.viaSet(r.viaSetKey()) == vs) {
            return "route " + text(key) + " read without " + missing;
         }
      }
   }
   return std::string();
}

// The follower: a reader and a shadow of the LFIB. Lines from the test: "loose" (a writer is
// about to start: judge no route), "strict" (the writer made the tables whole: judge every route
// the reader reads), "converge <life>" (answer 'k' once both views hold exactly the life's
// source, 'r' or 's' when the reader or the shadow does not in time; then strict), "end" (exit 0
// when no route was ever read dangling).
int follow(FollowerEnd& end) {
   auto reader = Mpls::lfibStatusFactory("lfib");
   auto shadow = Mpls::lfibStatusFactory("lfib");
   TestSupport::mountTables(*reader, KivGlima::MountInfo(KivGlima::kivGlimaReader), false);
   TableProcessSupport::mountShadow(*shadow, {"viaSet", "ipLookupVia"});
   if (!end.tell('m')) return 12;
   bool strict = false;
   U32 dangling = 0;
   auto const judge = [&] {
      if (!strict) return;
      try {
         std::string const d = danglingIn(*reader);
         if (!d.empty() && dangling++ < 5) std::fprintf(stderr, "reader: %s\n", d.c_str());
      } catch (std::exception const&) {
         // A lookup the engine refused (a torn read after a kill): not a route read; the engine's
         // own tests judge its reads.
      }
   };
   for (;;) {
      std::string line;
      bool complete = false, closed = false;
      while (!complete && !closed) {
         while (!complete && !closed && TableProcessSupport::readable(end.goFd())) {
            char c;
            if (::read(end.goFd(), &c, 1) != 1) closed = true;
            else if (c == '\n') complete = true;
            else line.push_back(c);
         }
         judge();
         Tolo::Platform::EventLoop::instance().runOnce(0.001);
      }
      if (closed) return 13;
      if (line == "loose" || line == "strict") {
         strict = line == "strict";
         if (!end.tell(line[0])) return 14;
      } else if (line.rfind("converge ", 0) == 0) {
         Published const p = sourceOf(static_cast<U32>(std::stoul(line.substr(9))));
         Budget const budget{20};
         bool const readerHolds = runUntil([&] { return holdsExactly(*reader, p) && wholeDefect(*reader).empty(); }, budget);
         bool const shadowHolds = readerHolds && runUntil([&] { return holdsExactly(*shadow, p); }, budget);
         if (!readerHolds) std::fprintf(stderr, "reader: %s\n", wholeDefect(*reader).c_str());
         strict = true;
         if (!end.tell(!readerHolds ? 'r' : !shadowHolds ? 's' : 'k')) return 15;
      } else if (line == "end") {
         return dangling == 0 ? 0 : 20;
      } else {
         return 16;
      }
   }
}

void pause(std::mt19937& rng, U32 maxMs) {
   std::this_thread::sleep_for(std::chrono::microseconds(rng() % (maxMs * 1000 + 1)));
}

TEST(LfibWriterCrashes, EveryRestartConvergesAndNoRouteIsReadDangling) {
   EngineTest::TableBaseDir dir;
   ForkedFollower follower(follow);
   ASSERT_TRUE(follower.awaitByte());
   std::mt19937 rng(4000);
   U32 converged = 0;
   auto const tell = [&](std::string const& line, char answer) {
      char got = 0;
      return follower.send(line) && follower.awaitByte(&got) && got == answer;
   };
   for (U32 life = 0; life < lives; ++life) {
      SCOPED_TRACE("life " + std::to_string(life));
      ASSERT_TRUE(tell("loose", 'l'));
      ForkedFollower writer([life](FollowerEnd& e) { return writerLife(e, life); });
      ASSERT_TRUE(writer.started());
      End const how = endOf(life);
      if (how == End::early) {
         pause(rng, 15);
         writer.kill();
         continue;
      }
      char got = 0;
      if (!writer.awaitByte(&got)) {   // killed inside its set-up or publication: not possible here
         ADD_FAILURE() << "the writer did not publish";
         writer.kill();
         continue;
      }
      ASSERT_TRUE(follower.send("converge " + std::to_string(life)));
      ASSERT_TRUE(follower.awaitByte(&got));
      ASSERT_EQ(got, 'k') << (got == 's' ? "the shadow did not converge" : "the reader did not converge");
      ++converged;
      ASSERT_TRUE(writer.go());
      if (how == End::timed) {
         pause(rng, 30);
         writer.kill();
      } else {
         EXPECT_EQ(writer.awaitExit(Budget{20}), -1);   // killed itself (or killed at the budget)
      }
      ASSERT_TRUE(tell("strict", 's'));   // the dead writer left its tables whole
      pause(rng, 5);
   }
   EXPECT_GT(converged, lives / 2);
   ASSERT_TRUE(follower.send("end"));
   EXPECT_EQ(follower.awaitExit(), 0);
}

} // namespace
