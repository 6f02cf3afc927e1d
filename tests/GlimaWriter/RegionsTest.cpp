// The bucket region as readers map it, and the notification queue files byte by byte as the
// queue reader reads them.
#include <gtest/gtest.h>
#include <cstring>
#include "Glima/BucketTable.h"
#include "Glima/Conquer.h"
#include "Mem/Shared.h"
#include "Tolo/Util.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

// The file of a table, mapped read-only at its current length.
struct RawFile {
   Tolo::Platform::DebugHandler h{"raw", 0};
   Mem::Shared region;
   unsigned char const* base = nullptr;
   RawFile(std::string const& dir, std::string const& name) : region(h, dir, name) {
      base = static_cast<unsigned char const*>(region.attach(region.fileSize(), Mem::readOnly));
   }
   template <typename T>
   T at(std::size_t offset) const {
      T v;
      std::memcpy(&v, base + offset, sizeof(T));
      return v;
   }
};

} // namespace

TEST(WriterRegions, BucketSuccessorIsTheBitReversedIncrement) {
   for (U32 n : {2u, 4u, 8u, 16u, 1024u}) {
      U32 k = Glima::BucketTable::log2Of(n);
      EXPECT_EQ(1u << k, n);
      for (U32 b = 0; b < n; ++b) {
         U32 r = Tolo::Util::reverse(b) >> (32 - k);
         U32 expected = r + 1 == n ? n : Tolo::Util::reverse(r + 1) >> (32 - k);
         EXPECT_EQ(Glima::BucketTable::successor(b, n), expected) << "n " << n << " b " << b;
         if (b < n / 2) {
            EXPECT_EQ(expected, b + n / 2);
         }
      }
      EXPECT_EQ(Glima::BucketTable::endReference(n - 1, n), 0xFFFFFFFFu);
   }
}

TEST(WriterRegions, BucketReaderFollowsTheWriter) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("buckets");
   LabelWriter w(h, "buckets", writerDescriptor(), LabelOps(), "Test::Buckets");
   w.initialize();
   Glima::BucketReaderTable r(h, w.rootPath());
   ASSERT_TRUE(r.attach());
   EXPECT_EQ(r.numBuckets(), 8u);
   EXPECT_EQ(r.log2Buckets(), 3u);
   std::string reason;
   EXPECT_TRUE(r.validate(w.gorvaId(), reason)) << reason;
   EXPECT_FALSE(r.validate(SharedMem::GorvaId(w.gorvaId().value() + 1), reason));
   EXPECT_EQ(reason.rfind("BucketTable::validate() bad gorva:", 0), 0u) << reason;
   // Every empty bucket refers to its successor; the last ends the table.
   for (U32 b = 0; b < 8; ++b) EXPECT_EQ(r[b].load().ref, Glima::BucketTable::endReference(b, 8));
   for (U32 i = 0; i < 40; ++i) w.write(label(i), true);
   EXPECT_TRUE(r.checkResize());
   EXPECT_TRUE(r.doResize());
   EXPECT_FALSE(r.checkResize());
   EXPECT_EQ(r.numBuckets(), 64u);
   EXPECT_EQ(r.mappedCount().version, 3u); // three doublings published
   try {
      r[64];
      FAIL();
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_STREQ(e.what(), "BucketReader::operator[] out-of-range, index:64 max:63");
   }
   // Following the links from bucket 0 visits every entry once, in table order.
   U32 seen = 0;
   U32 ref = r[0].load().ref;
   U32 lastRhash = 0;
   while (ref != 0xFFFFFFFFu && seen <= 40) {
      if (ref & 0x80000000u) {
         ref = r[ref & 0x7FFFFFFFu].load().ref;
         continue;
      }
      U32 rh = w.slotTable().rhashWord(ref);
      EXPECT_GE(rh, lastRhash);
      lastRhash = rh;
      ++seen;
      ref = w.slotTable().link(ref).load().ref;
   }
   EXPECT_EQ(seen, 40u);
   LabelWrapper gone;
   for (U32 i = 0; i < 38; ++i) w.remove(label(i).fwkKey(), gone);
   EXPECT_TRUE(r.doResize());
   EXPECT_LT(r.numBuckets(), 64u);
   EXPECT_EQ(r.numBuckets(), w.hashMap().numBuckets());
   r.detach();
   w.detach();
}

TEST(WriterRegions, QueueFilesAsTheReaderReadsThem) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("queue");
   ViaWriter w(h, "queue", writerDescriptor(), ViaOps(), "Test::Queue");
   w.initialize();
   std::string tdir = dir.path() + "/queue";
   {
      RawFile p(tdir, "conquer0");
      EXPECT_EQ(std::memcmp(p.base, "GLIMACNQ", 8), 0);
      EXPECT_EQ(p.at<U32>(12), w.gorvaId().value());
      EXPECT_EQ(p.at<U64>(16), 1u); // minSeq
      EXPECT_EQ(p.at<U32>(32), 0u); // generation
      EXPECT_EQ(p.at<U32>(36), 0u); // active table
      EXPECT_EQ(p.at<U32>(60), Glima::ConquerWriter::initialCapacity);
      EXPECT_EQ(p.at<U32>(64), 0u);
      Glima::Conquer::Header hdr;
      std::memcpy(&hdr, p.base, sizeof(hdr));
      std::string reason;
      EXPECT_TRUE(hdr.validate(p.region.fileSize(), w.gorvaId(), reason)) << reason;
      EXPECT_FALSE(hdr.validate(p.region.fileSize(), SharedMem::GorvaId(7), reason));
   }
   // Ten keys rewritten many times: at most one live notification per slot, swaps keep the
   // newest entry and the order.
   for (U32 round = 0; round < 500; ++round) {
      for (U32 i = 0; i < 10; ++i) w.write(via(i, "r" + std::to_string(round)), true);
   }
   // Then enough distinct keys that the live notifications outgrow the table.
   for (U32 i = 10; i < 3000; ++i) w.write(via(i), true);
   RawFile p(tdir, "conquer0");
   U32 generation = p.at<U32>(32);
   U32 active = p.at<U32>(36);
   EXPECT_GT(generation, 1u);
   ASSERT_LE(active, 1u);
   EXPECT_EQ(p.at<U64>(16), 1u); // nothing a reader needs was dropped
   RawFile a(tdir, active == 0 ? "conquer0" : "conquer1");
   U32 capacity = a.at<U32>(60);
   U32 count = a.at<U32>(64);
   EXPECT_GE(capacity, 4096u);
   EXPECT_GT(a.at<U32>(56), 0u); // the size version moved with the growth
   ASSERT_LE(count, capacity);
   ASSERT_GE(a.region.fileSize(), 68 + 12 * std::size_t(capacity));
   U64 last = 0;
   std::set<U32> live;
   for (U32 i = 0; i < count; ++i) {
      U64 seq = a.at<U64>(68 + 12 * i);
      U32 slot = a.at<U32>(68 + 12 * i + 8);
      EXPECT_GT(seq, last);
      last = seq;
      if (slot != 0xFFFFFFFFu) {
         EXPECT_TRUE(live.insert(slot).second) << "two live notifications of slot " << slot;
      }
   }
   EXPECT_EQ(last, w.sequence());
   EXPECT_EQ(live.size(), 3000u);
   EXPECT_EQ(w.writerCounters().conquerQueued, 3000u);
   EXPECT_TRUE(w.validate());
   w.detach();
}

TEST(WriterRegions, SwapKeepsTheNewestEntryEvenWhenCancelled) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("swap");
   Glima::RootPath root(h, "swap");
   Glima::Writer::Counters counters;
   Glima::ConquerWriter q(h, root, counters, false, true, nullptr);
   q.attach(SharedMem::GorvaId::make(77, 0));
   U32 cap = q.capacity();
   for (U32 i = 0; i < cap; ++i) q.notify(i % 8); // fills the table; 8 live entries
   ASSERT_EQ(q.count(), cap);
   U64 newest = q.sequence();
   ASSERT_TRUE(q.tombstone((cap - 1) % 8)); // the newest entry is now cancelled
   q.notify(100);                            // the table is full: swap
   EXPECT_EQ(q.generation(), 1u);
   EXPECT_EQ(q.activeTable(), 1u);
   // 7 live entries, the cancelled newest one, and the new one.
   ASSERT_EQ(q.count(), 9u);
   EXPECT_EQ(q.entry(7).sequence, newest);
   EXPECT_EQ(q.entry(7).slot, 0xFFFFFFFFu);
   EXPECT_EQ(q.entry(8).sequence, newest + 1);
   for (U32 i = 0; i + 1 < q.count(); ++i) EXPECT_LT(q.entry(i).sequence, q.entry(i + 1).sequence);
   for (U32 s = 0; s < 8; ++s) {
      U32 c = q.conquerSlot(s);
      if (s == (cap - 1) % 8) {
         EXPECT_EQ(c, 0xFFFFFFFFu);
      } else {
         ASSERT_LT(c, q.count());
         EXPECT_EQ(q.entry(c).slot, s);
      }
   }
   std::string reason;
   EXPECT_TRUE(q.validate(SharedMem::GorvaId::make(77, 0), 200, reason)) << reason;
   EXPECT_FALSE(q.validate(SharedMem::GorvaId::make(77, 0), 50, reason)); // slot 100 beyond 50 slots
   q.detach();
   q.cleanup();
}
