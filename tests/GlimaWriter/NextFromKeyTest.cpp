// next() from a key answers the first entry after that key's place in table order (bit-reversed
// hash, then key), whether or not the key is in the table and whatever hint the caller still
// holds from an earlier call, and agrees with the direct reader.
#include <gtest/gtest.h>
#include <algorithm>
#include <utility>
#include <vector>
#include "Glima/GlimaReader.h"
#include "support/GlimaFrontTest.h"

namespace {

using FrontTest::Entry;
using FrontTest::Key;
using Reader = Glima::GlimaReader<Key, Entry, FrontTest::Ops>;

// Table order of a key, from its hash alone.
std::pair<U32, U32> orderOf(Key const& k) { return {Tolo::Util::reverse(k.hash()), k.id}; }

TEST(WriterNext, FromAbsentAndPresentKeysFollowsTableOrder) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler handler("next-test");
   FrontTest::Ops ops{Entry(Key(0xdead), 0)};
   FrontTest::Writer w(handler, "w/next", FrontTest::writerDescriptor(), ops, "FrontTest");
   ASSERT_TRUE(w.initialize());
   for (U32 i = 0; i < 300; ++i) w.write(Entry(Key(i), 1), true);
   Reader r(handler, "w/next", ops);
   ASSERT_TRUE(r.initialize());

   std::vector<std::pair<U32, U32>> order;
   for (U32 i = 0; i < 300; ++i) order.push_back(orderOf(Key(i)));
   std::sort(order.begin(), order.end());

   // Absent keys in many buckets, present keys, and the first and last entries in table order.
   std::vector<U32> probes = {1000, 77, 170, 0, 299, order.front().second, order.back().second};
   for (U32 probe = 2000; probe < 2040; ++probe) probes.push_back(probe);

   Glima::IterHint fromFirst;
   Entry firstEntry;
   ASSERT_TRUE(w.first(firstEntry, fromFirst));
   Glima::IterHint carried; // left by the previous probe, as a caller that jumps about holds it
   for (U32 probe : probes) {
      SCOPED_TRACE("Key(" + std::to_string(probe) + ")");
      auto after = std::upper_bound(order.begin(), order.end(), orderOf(Key(probe)));
      bool const expected = after != order.end();

      Glima::IterHint none;
      Entry fromReader;
      EXPECT_EQ(r.next(Key(probe), fromReader, none), expected);
      if (expected) {
         EXPECT_EQ(fromReader.key(), Key(after->second));
      }

      // The writer with no hint, with the hint of the first entry and with the hint the previous
      // probe left.
      auto writerNext = [&](Glima::IterHint& hint) {
         Entry fromWriter;
         ASSERT_EQ(w.next(Key(probe), fromWriter, hint), expected);
         if (expected) {
            EXPECT_EQ(fromWriter, Entry(Key(after->second), 1));
         }
      };
      Glima::IterHint fresh, oldFirst = fromFirst;
      writerNext(fresh);
      writerNext(oldFirst);
      writerNext(carried);
   }
   // Iterating on from what next answered still takes the hint.
   U64 slow = w.writerCounters().nextSlowPath;
   Entry v;
   Glima::IterHint h;
   ASSERT_TRUE(w.next(Key(1000), v, h));
   ASSERT_TRUE(w.next(v.key(), v, h));
   EXPECT_EQ(v.key(), Key((std::upper_bound(order.begin(), order.end(), orderOf(Key(1000))) + 1)->second));
   EXPECT_EQ(w.writerCounters().nextSlowPath, slow + 1);
   r.detach();
   w.detach();
}

} // namespace
