// The shadow's local hash index over a hand-built slot array: order, growth and shrink of the
// bucket array, entries the writer moved, absent keys, and re-basing after the slot array moved.
#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <vector>
#include "Glima/Operations.h"
#include "Glima/ShadowHashMap.h"

namespace {

// A key whose hash the test chooses, so that equal rhashes can be made on purpose.
struct TKey {
   U32 h = 0;
   U32 id = 0;
   U32 hash() const { return h; }
   bool operator==(TKey const& o) const { return h == o.h && id == o.id; }
   bool operator<(TKey const& o) const { return id < o.id; }
};
std::ostream& operator<<(std::ostream& os, TKey const& k) { return os << "TKey(" << k.h << "," << k.id << ")"; }

struct TValue {
   TKey k;
   U32 payload = 0;
   TKey fwkKey() const { return k; }
   bool operator==(TValue const& o) const { return k == o.k && payload == o.payload; }
};
std::ostream& operator<<(std::ostream& os, TValue const& v) { return os << v.k << ":" << v.payload; }

struct NoNotifier {};
using Ops = Glima::FixedSizeOps<TKey, TValue, NoNotifier>;
using Slot = Glima::ValueShadowSlot<TKey, TValue>;
using Index = Glima::ShadowHashMap<Slot, Ops>;

class ShadowHashMapTest : public ::testing::Test {
protected:
   ShadowHashMapTest() : slotCounters_(handler_, 16), index_(handler_, counters_, slotCounters_, ops_), slots_(256) {
      for (auto& s : slots_) s = Slot{nullptr, nullptr, 0, TValue{}};
      index_.slotBaseIs(slots_.data());
      EXPECT_TRUE(index_.initialize());
   }

   bool put(U32 slot, TKey k, U32 payload = 0) {
      slots_[slot].value = TValue{k, payload};
      return index_.write(slot, &slots_[slot], true);
   }
   bool drop(U32 slot) { return index_.remove(slot, &slots_[slot]); }
   // The keys in iteration order.
   std::vector<TKey> walk() const {
      std::vector<TKey> out;
      for (Slot* s = index_.firstFrom(0); s != nullptr; s = index_.next(s->value.k, s)) out.push_back(s->value.k);
      return out;
   }
   static std::vector<TKey> sorted(std::vector<TKey> keys) {
      std::sort(keys.begin(), keys.end(), [](TKey const& a, TKey const& b) {
         U32 ra = Tolo::Util::reverse(a.h), rb = Tolo::Util::reverse(b.h);
         return ra != rb ? ra < rb : a.id < b.id;
      });
      return keys;
   }

   Tolo::Platform::DebugHandler handler_{"Glima-shadow-index"};
   Glima::Reader::Counters counters_;
   Ops ops_;
   Glima::SlotCounters slotCounters_;
   Index index_;
   std::vector<Slot> slots_;
};

TEST_F(ShadowHashMapTest, BucketsDoubleAndHalveAndOrderHolds) {
   EXPECT_EQ(index_.numBuckets(), 2u);
   EXPECT_TRUE(put(0, {0x1, 1}));
   EXPECT_TRUE(put(1, {0x2, 2}));
   EXPECT_EQ(index_.numBuckets(), 2u);
   EXPECT_TRUE(put(2, {0x3, 3}));
   EXPECT_EQ(index_.numBuckets(), 4u);
   EXPECT_EQ(counters_.indexGrows, 1u);
   EXPECT_TRUE(drop(2));
   EXPECT_EQ(index_.numBuckets(), 4u);
   EXPECT_TRUE(drop(1));
   EXPECT_EQ(index_.numBuckets(), 2u);
   EXPECT_TRUE(drop(0));
   EXPECT_EQ(index_.numBuckets(), 2u); // never below 2
   EXPECT_EQ(counters_.members, 0u);
   EXPECT_EQ(slotCounters_.largestOccupied(), 0u);

   // Many keys, some sharing a hash: one sorted list whatever the bucket count.
   std::mt19937 rng(7);
   std::vector<TKey> keys;
   for (U32 i = 0; i < 200; ++i) {
      TKey k{i % 5 == 0 ? 0xABCDu : static_cast<U32>(rng()), i};
      keys.push_back(k);
      put(i, k, i);
      if (i % 37 == 0) {
         EXPECT_EQ(walk(), sorted(keys));
      }
   }
   EXPECT_EQ(index_.numBuckets(), 256u);
   EXPECT_EQ(walk(), sorted(keys));
   // Remove all but ten, checking the order as the buckets halve.
   std::vector<TKey> left = keys;
   for (U32 i = 0; i < 190; ++i) {
      U32 slot = (i * 61) % 200;
      while (slots_[slot].prev == nullptr) slot = (slot + 1) % 200;
      left.erase(std::find(left.begin(), left.end(), slots_[slot].value.k));
      EXPECT_TRUE(drop(slot));
      if (i % 23 == 0) {
         EXPECT_EQ(walk(), sorted(left));
      }
   }
   EXPECT_EQ(walk(), sorted(left));
   EXPECT_EQ(counters_.members, 10u);
   EXPECT_LE(index_.numBuckets(), 32u);
   for (TKey const& k : left) EXPECT_NE(index_.find(k), nullptr);
   for (TKey const& k : keys) {
      if (std::find(left.begin(), left.end(), k) == left.end()) {
         EXPECT_EQ(index_.find(k), nullptr);
      }
   }
}

// Sizing the empty index before it is filled ends where filling it one entry at a time ends: the
// same bucket count, the same number of doublings and the same order; a filled index is left as
// it is.
TEST_F(ShadowHashMapTest, ReservingBeforeFillingMatchesFillingAlone) {
   for (U32 members : {0u, 2u, 3u, 5u, 64u, 65u, 200u}) {
      std::vector<TKey> keys;
      for (U32 i = 0; i < members; ++i) keys.push_back(TKey{i * 2654435761u, i});
      U32 grownBuckets = 0;
      U64 grows = 0;
      for (bool reserved : {false, true}) {
         Glima::Reader::Counters counters;
         Glima::SlotCounters slotCounters(handler_, 16);
         Index index(handler_, counters, slotCounters, ops_);
         std::vector<Slot> slots(256, Slot{nullptr, nullptr, 0, TValue{}});
         index.slotBaseIs(slots.data());
         ASSERT_TRUE(index.initialize());
         if (reserved) index.reserve(members);
         for (U32 i = 0; i < members; ++i) {
            slots[i].value = TValue{keys[i], 0};
            index.write(i, &slots[i], true);
         }
         if (!reserved) {
            grownBuckets = index.numBuckets();
            grows = counters.indexGrows;
            continue;
         }
         EXPECT_EQ(index.numBuckets(), grownBuckets) << members;
         EXPECT_EQ(counters.indexGrows, grows) << members;
         std::vector<TKey> order;
         for (Slot* s = index.firstFrom(0); s != nullptr; s = index.next(s->value.k, s)) order.push_back(s->value.k);
         EXPECT_EQ(order, sorted(keys)) << members;
         // Once it holds entries, the index is not resized by a reservation.
         index.reserve(4 * members + 100);
         EXPECT_EQ(index.numBuckets(), members == 0 ? 128u : grownBuckets) << members;
      }
   }
}

// A reservation of many buckets maps the array once: the doublings are counted and traced one by
// one as growing would, every bucket starts empty and the index works as grown.
TEST_F(ShadowHashMapTest, ALargeReservationStartsEmptyAndCountsEveryDoubling) {
   Tolo::Platform::CaptureSink sink(handler_, 1u << 2);
   index_.reserve((1u << 18) + 1);
   EXPECT_EQ(index_.numBuckets(), 1u << 19);
   EXPECT_EQ(counters_.indexGrows, 18u);
   U32 traced = 0;
   for (auto const& r : sink.records()) traced += r.message.find("buckets growing from:") != std::string::npos;
   EXPECT_EQ(traced, 18u);
   EXPECT_GE(index_.mappedSize(), std::size_t(8) << 19);
   EXPECT_EQ(index_.firstFrom(0), nullptr);
   std::vector<TKey> keys;
   for (U32 i = 0; i < 64; ++i) {
      keys.push_back(TKey{i * 2654435761u, i});
      EXPECT_TRUE(put(i, keys[i]));
   }
   EXPECT_EQ(walk(), sorted(keys));
   for (U32 i = 0; i < 64; ++i) EXPECT_EQ(index_.find(keys[i]), &slots_[i]);
   EXPECT_EQ(counters_.members, 64u);
}

TEST_F(ShadowHashMapTest, WriteOfTheSameSlotAndMovedEntries) {
   EXPECT_TRUE(put(3, {0x10, 1}, 5));
   // The same slot again: reported as the caller says.
   EXPECT_FALSE(index_.write(3, &slots_[3], false));
   EXPECT_TRUE(index_.write(3, &slots_[3], true));
   EXPECT_EQ(counters_.members, 1u);
   // The writer moved the entry to slot 40 with the same value: no change to report.
   EXPECT_FALSE(put(40, {0x10, 1}, 5));
   EXPECT_EQ(counters_.members, 1u);
   EXPECT_EQ(counters_.indexMoves, 1u);
   EXPECT_TRUE(slots_[3].vacant());
   EXPECT_EQ(slots_[3].value, TValue());
   EXPECT_EQ(index_.find(TKey{0x10, 1}), &slots_[40]);
   EXPECT_EQ(slotCounters_.largestOccupied(), 64u); // 40 lies in [32, 64)
   // Moved again with another value: reported.
   EXPECT_TRUE(put(7, {0x10, 1}, 6));
   EXPECT_EQ(index_.find(TKey{0x10, 1}), &slots_[7]);
   EXPECT_EQ(slotCounters_.largestOccupied(), 16u);
   // An unlinked slot is not removed twice.
   EXPECT_FALSE(drop(40));
   EXPECT_TRUE(drop(7));
   EXPECT_FALSE(drop(7));
   EXPECT_EQ(counters_.members, 0u);
}

TEST_F(ShadowHashMapTest, NextOfAbsentKeysAndStaleHints) {
   // Three keys of one hash and one of another.
   put(0, {0x100, 10});
   put(1, {0x100, 30});
   put(2, {0x100, 20});
   put(3, {0x7, 1});
   std::vector<TKey> order = walk();
   ASSERT_EQ(order.size(), 4u);
   EXPECT_EQ(order, sorted(order));
   // An absent key between two entries of the same hash.
   Slot* s = index_.next(TKey{0x100, 25}, nullptr);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->value.k.id, 30u);
   // A hint that no longer holds the key: found by searching.
   U64 unhinted = counters_.unhintedSteps;
   s = index_.next(TKey{0x100, 10}, &slots_[3]);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->value.k.id, 20u);
   EXPECT_EQ(counters_.unhintedSteps, unhinted + 1);
   // Past the last entry.
   EXPECT_EQ(index_.next(order.back(), nullptr), nullptr);
}

TEST_F(ShadowHashMapTest, PatchAfterTheSlotArrayMoved) {
   std::vector<TKey> keys;
   for (U32 i = 0; i < 40; ++i) {
      keys.push_back(TKey{i * 2654435761u, i});
      put(i * 3, keys.back(), i);
   }
   std::vector<Slot> moved(slots_);
   index_.patch(reinterpret_cast<char*>(moved.data()) - reinterpret_cast<char*>(slots_.data()));
   std::fill(slots_.begin(), slots_.end(), Slot{nullptr, nullptr, 0, TValue{}}); // the old array is gone
   slots_.swap(moved);
   index_.slotBaseIs(slots_.data());
   EXPECT_EQ(walk(), sorted(keys));
   EXPECT_EQ(counters_.indexPatches, 1u);
   for (U32 i = 0; i < 40; ++i) EXPECT_EQ(index_.find(keys[i]), &slots_[i * 3]);
   for (U32 i = 0; i < 40; ++i) EXPECT_TRUE(drop(i * 3));
   EXPECT_EQ(counters_.members, 0u);
}

// Bucket arrays of many pages move when they grow; the trace gives both addresses as one "0x" and
// hexadecimal digits.
TEST_F(ShadowHashMapTest, AMovedBucketArrayIsTracedInHexadecimal) {
   slots_.assign(8192, Slot{nullptr, nullptr, 0, TValue{}});
   index_.slotBaseIs(slots_.data());
   Tolo::Platform::CaptureSink sink(handler_, 1u << 2);
   for (U32 i = 0; i < 8192; ++i) put(i, TKey{i * 2654435761u, i}, i);
   EXPECT_EQ(index_.numBuckets(), 8192u);
   std::regex const form(".*\\(\\) base address moved from 0x[0-9a-f]+ to 0x[0-9a-f]+");
   for (auto const& r : sink.records()) {
      if (r.message.find("base address moved") == std::string::npos) continue;
      EXPECT_TRUE(std::regex_match(r.message, form)) << r.message;
   }
   for (U32 i = 0; i < 8192; ++i) EXPECT_TRUE(drop(i));
   EXPECT_EQ(index_.numBuckets(), 2u);
}

} // namespace

// The range of a slot index, computed without a division, against the quotient it stands for:
// every first-page size up to 300 (0 taken as 1) with the indices around each range border,
// and random indices over the whole 32-bit range.
TEST(SlotCountersTest, RangeOfAgreesWithTheQuotient) {
   auto reference = [](U32 slotIndex, U32 firstPage) -> U32 {
      if (firstPage == 0) firstPage = 1;
      if (slotIndex < firstPage) return 0;
      return 32 - static_cast<U32>(__builtin_clz(slotIndex / firstPage));
   };
   std::mt19937 random(42);
   for (U32 firstPage = 0; firstPage <= 300; ++firstPage) {
      U32 const page = firstPage == 0 ? 1 : firstPage;
      for (U32 r = 0; r < 33; ++r) {
         U64 const border = U64(page) << r;
         for (U64 i : {border - 1, border, border + 1}) {
            if (i > 0xFFFFFFFFull) continue;
            U32 const s = static_cast<U32>(i);
            ASSERT_EQ(Glima::SlotCounters::rangeOf(s, firstPage), reference(s, firstPage)) << s << " " << firstPage;
         }
      }
      for (int k = 0; k < 200; ++k) {
         U32 const s = static_cast<U32>(random());
         ASSERT_EQ(Glima::SlotCounters::rangeOf(s, firstPage), reference(s, firstPage)) << s << " " << firstPage;
      }
   }
   for (U32 firstPage : {1000u, 4095u, 65536u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      for (U32 s : {0u, firstPage - 1, firstPage, 2 * firstPage - 1, 0xFFFFFFFFu}) {
         ASSERT_EQ(Glima::SlotCounters::rangeOf(s, firstPage), reference(s, firstPage)) << s << " " << firstPage;
      }
   }
}
