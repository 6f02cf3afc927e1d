// The dot1q-tag-to-VLAN maps across two processes: this process writes the LFIB and runs the
// producer while its maps and tags change at random; a reader process mounts the status as shadow
// and runs the consumer. The reader's maps converge on the writer's (tags mapped to none left
// out) while changes go on, after the reader is killed and another one starts on the running
// writer, and after the producer was gone while the maps changed (its successor finds stale rows).
#include "lfibsm/Dot1qTestSupport.h"
#include "lfibsm/LfibStatusSm.h"

#include "support/EngineTestSupport.h"
#include "support/TableMount.h"
#include "support/TableProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

using namespace Dot1qTest;
using TableProcessSupport::ForkedFollower;
using TableProcessSupport::FollowerEnd;

namespace {

// The reader: a shadow status with the consumer on it. After the go byte it waits until the
// tables have attached ('a'), then, for each line of expected maps, until its maps are those
// ('c'); the line "end" ends it.
int follow(FollowerEnd& end) {
   auto lfib = Mpls::lfibStatusFactory("lfib");
   TableProcessSupport::mountShadow(*lfib, {"viaSet", "ipLookupVia"});
   auto const consumer = Mpls::lfibStatusConsumerSmFactory(lfib);
   if (!end.tell('m')) return 12;
   if (!end.awaitGo()) return 13;
   if (!TableProcessSupport::runUntil([&] { return TableProcessSupport::attached(*lfib); })) return 14;
   if (!end.tell('a')) return 15;
   for (;;) {
      std::string expected;
      if (!end.awaitLine(expected)) return 16;
      if (expected == "end") return 0;
      if (!TableProcessSupport::runUntil([&] { return maps(*lfib) == expected; })) {
         std::fprintf(stderr, "reader: expected %s\nreader: holds    %s\n", expected.c_str(), maps(*lfib).c_str());
         return 17;
      }
      if (!end.tell('c')) return 18;
   }
}

// Random changes of six maps of sixteen tags: a VLAN (sometimes none) set, a tag removed, a map
// removed. The loop turns now and then, as the writer's host would.
struct Churn {
   Mpls::LfibStatus& status;
   std::mt19937 rng;
   U32 pick(U32 n) { return static_cast<U32>(rng() % n); }
   void steps(int n) {
      for (int i = 0; i < n; ++i) {
         U32 const m = 1 + pick(6);
         U16 const t = static_cast<U16>(1 + pick(16));
         switch (pick(10)) {
         case 0:
            status.dot1qTagToVlanCollDel(mk(m));
            break;
         case 1:
         case 2:
            if (auto const map = status.dot1qTagToVlanColl(mk(m))) map->dot1qTagToVlanIdDel(tag(t));
            break;
         default:
            status.dot1qTagToVlanCollIs(mk(m))->dot1qTagToVlanIdIs(tag(t), vlan(pick(4) ? static_cast<U16>(1 + pick(9)) : 0));
            break;
         }
         if (i % 10 == 0) TableProcessSupport::turn(1);
      }
   }
};

// Starts a reader and waits until its tables have attached to the writer.
::testing::AssertionResult started(ForkedFollower& reader, Mpls::LfibStatus const* writer = nullptr) {
   if (!reader.started() || !reader.awaitByte()) return ::testing::AssertionFailure() << "the reader did not mount";
   if (writer) TestSupport::mountTables(*writer, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false, 1000);
   char c = 0;
   if (!reader.go() || !reader.awaitByte(&c) || c != 'a') return ::testing::AssertionFailure() << "the reader did not attach";
   return ::testing::AssertionSuccess();
}

::testing::AssertionResult converged(ForkedFollower& reader, Mpls::LfibStatus const& writer) {
   char c = 0;
   if (!reader.send(maps(writer, true)) || !reader.awaitByte(&c) || c != 'c') {
      return ::testing::AssertionFailure() << "the reader's maps did not become " << maps(writer, true);
   }
   return ::testing::AssertionSuccess();
}

TEST(LfibStatusSmProcesses, TheReadersMapsFollowTheWritersThroughRestarts) {
   EngineTest::TableBaseDir dir;
   auto first = std::make_unique<ForkedFollower>(follow);   // mounted before the writer exists
   auto const s = Mpls::lfibStatusFactory("lfib");
   ASSERT_TRUE(started(*first, s.ptr()));
   Churn churn{*s, std::mt19937(23)};
   auto producer = Mpls::lfibStatusProducerSmFactory(s);
   churn.steps(150);
   EXPECT_EQ(rows(*s), impliedRows(*s));
   EXPECT_TRUE(converged(*first, *s));
   churn.steps(50);
   first->kill();   // mid-way, with changes under way
   churn.steps(50);
   // Without a producer the rows go stale; the next one's initial pass mends them.
   producer = nullptr;
   churn.steps(100);
   EXPECT_NE(rows(*s), impliedRows(*s));
   producer = Mpls::lfibStatusProducerSmFactory(s);
   EXPECT_EQ(rows(*s), impliedRows(*s));
   ForkedFollower second(follow);   // starts on the running writer
   ASSERT_TRUE(started(second));
   churn.steps(150);
   EXPECT_TRUE(converged(second, *s));
   churn.steps(100);
   EXPECT_EQ(rows(*s), impliedRows(*s));
   EXPECT_TRUE(converged(second, *s));
   EXPECT_TRUE(second.send("end"));
   EXPECT_EQ(second.awaitExit(), 0);
   first.reset();
   producer = nullptr;
   TableProcessSupport::turn();
}

} // namespace
