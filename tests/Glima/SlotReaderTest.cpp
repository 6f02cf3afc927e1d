// The reader's slot table: attach, remapping after growth, lookaside reads, and damaged regions
// and slab files, which raise the corruption texts and are never read out of bounds.
#include <gtest/gtest.h>

#include "Mem/Local.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"
#include "support/FileBytes.h"
#include "support/Raised.h"
#include "support/SlotHarness.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("slot-reader-test", 0);
   return h;
}

SharedMem::GorvaId const gorvaA = SharedMem::GorvaId::make(99, 5);

using TestSupport::raised;

Glima::SlotWriterTableBase::Config growable(U32 maxSlots) {
   Glima::SlotWriterTableBase::Config c;
   c.maxSlots = maxSlots;
   return c;
}

class SlotReaderTest : public ::testing::Test {
protected:
   void SetUp() override {
      if (Mem::pageSize_ != 4096) GTEST_SKIP() << "figures assume 4096-byte pages";
   }
   TableBaseDir dir;
};

} // namespace

TEST_F(SlotReaderTest, ReadsWhatTheWriterStoredAndFollowsGrowth) {
   ReaderSide<ViaOps> early(handler(), "t", gorvaA);
   EXPECT_FALSE(early.table.attach()); // no region yet

   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   for (U32 i = 0; i < 100; ++i) w.insert(via(i, 1));
   ReaderSide<ViaOps> r(handler(), "t", gorvaA);
   std::string why;
   ASSERT_TRUE(r.attach(&why)) << why;
   EXPECT_EQ(r.table.capacity(), 128u);
   EXPECT_EQ(r.table.members(), 100u);
   ViaWrapper v;
   Glima::SlotRead read = r.table.getValue(42, v);
   EXPECT_EQ(v, via(42, 1));
   EXPECT_EQ(read.version, 5u);
   EXPECT_EQ(read.rhash, Tolo::Util::reverse(via(42, 1).key().hash()));
   // With a caller's buffer the serialised bytes are handed over as they are.
   unsigned char buf[decltype(r.table)::bufferSize];
   ViaWrapper untouched;
   r.table.getValue(42, untouched, buf);
   EXPECT_EQ(untouched, ViaWrapper());
   ViaWrapper decoded;
   decoded.deserialize(buf, via(42, 1).serializeLen());
   EXPECT_EQ(decoded, via(42, 1));
   // A free slot has no value.
   read = r.table.getValue(120, v);
   EXPECT_EQ(read.version & Glima::slotOccupied, 0u);

   for (U32 i = 100; i < 300; ++i) w.insert(via(i, 1));
   EXPECT_EQ(raised([&] { r.table.getValue(200, v); }),
             "SlotReader::Slots::operator[] out-of-range index:200 numSlots:128");
   EXPECT_TRUE(r.table.doResize());
   EXPECT_FALSE(r.table.doResize());
   EXPECT_EQ(r.table.capacity(), 512u);
   r.table.getValue(299, v);
   EXPECT_EQ(v, via(299, 1));
   EXPECT_EQ(r.table.counters().resizes, 2u);
}

TEST_F(SlotReaderTest, ASlotBeingRewrittenIsReadFromTheLookaside) {
   WriterSide<LabelOps> w(handler(), "t", growable(64));
   w.table.attach(gorvaA);
   U32 s = w.insert(label(3, 1));
   ReaderSide<LabelOps> r(handler(), "t", gorvaA);
   ASSERT_TRUE(r.attach());
   // The writer stopped half-way through a rewrite: LOOKASIDE set, the new value in the image.
   auto& slot = w.table.slot(s);
   w.table.header()->lookaside.rhash = slot.rhash;
   w.table.header()->lookaside.value = label(3, 2);
   slot.version += 2;
   slot.value = label(9, 9); // whatever the slot holds meanwhile is not read
   LabelWrapper v;
   Glima::SlotRead read = r.table.getValue(s, v);
   EXPECT_EQ(v, label(3, 2));
   EXPECT_EQ(read.version, 7u);
   EXPECT_EQ(r.table.counters().lookasideReads, 1u);
}

TEST_F(SlotReaderTest, ARegionShorterThanItsHeaderClaimsIsCorruption) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   w.insert(via(1, 1));
   ReaderSide<ViaOps> r(handler(), "t", gorvaA);
   ASSERT_TRUE(r.attach());
   Glima::SlotRegionHeader* h = w.table.regionHeader();
   h->numSlots.setAtomic(h->numSlots.version + 1, 1000);
   std::size_t size = fileBytes(w.root.file("slots")).size();
   EXPECT_EQ(raised([&] { r.table.doResize(); }),
             "SlotReader::doResize() requesting to map " + w.root.file("slots") +
                " 1000 slots. Requested file resize to 24216 but real file size is " + std::to_string(size));

   // A header that names another layout does not validate.
   ReaderSide<ViaOps> other(handler(), "t", gorvaA);
   h->numSlots.setAtomic(h->numSlots.version + 1, 128);
   h->slotSize = 32;
   h->hash = h->computeHash();
   std::string why;
   EXPECT_FALSE(other.attach(&why));
   EXPECT_EQ(why, "SlotTable::Header::validate() bad slotSize: 32 wanted: 24");

   // A file too short for a header is not mapped.
   w.table.detach();
   ASSERT_TRUE(truncateFile(w.root.file("slots"), 100));
   ReaderSide<ViaOps> shortFile(handler(), "t", gorvaA);
   EXPECT_FALSE(shortFile.table.attach());
}

TEST_F(SlotReaderTest, DamagedSlabReferencesRaiseTheirCorruptionTexts) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   U32 s = w.insert(ViaWrapper(ViaValue(ViaKey(1, 3, 1), std::string(101, 'q'), 4)));
   U32 t = w.insert(via(2, 1));
   ReaderSide<ViaOps> r(handler(), "t", gorvaA);
   ASSERT_TRUE(r.attach());
   ViaWrapper v;
   r.table.getValue(s, v);
   EXPECT_EQ(v.name(), std::string(101, 'q'));

   auto& slot = w.table.slot(s);
   Trund::Offset good = slot.value;
   // An entry index beyond the slab.
   slot.value = Trund::Offset(30, 999);
   EXPECT_EQ(raised([&] { r.table.getValue(s, v); }),
             "SlabReader-30-132::getEntry() index: 999 is beyond farthest possible index: 30");
   // A free entry.
   slot.value = Trund::Offset(30, 7);
   EXPECT_EQ(raised([&] { r.table.getValue(s, v); }),
             "SlabReader-30-132::getValue() encountered unoccupied entry at index: 7");
   // A slab never written: its file does not exist.
   slot.value = Trund::Offset(2, 0);
   EXPECT_EQ(raised([&] { r.table.getValue(s, v); }), "SlabReader-2-?::attach() no shared memory region");
   // A payload that does not deserialise.
   slot.value = good;
   unsigned char* entry = w.table.slabs()->lookup(good);
   U32 bad = 150;
   std::memcpy(entry + 8 + 16, &bad, 4);
   EXPECT_EQ(raised([&] { r.table.getValue(s, v); }),
             "DynamicSlotAllocator::Reader::retrieve() Corrupted serialized value detected at offset: "
             "Offset{ slab: 30 index: 0 }, contents: " +
                Tolo::dumpHex(entry + 8, 124));
   // Other slots are unaffected.
   r.table.getValue(t, v);
   EXPECT_EQ(v, via(2, 1));

   // A slab header naming another entry size (checksum kept consistent) is refused.
   Trund::Slab::SlabHeader* sh = w.table.slabs()->slab(30).liveHeader();
   sh->entrySize = 128;
   sh->checksum = Trund::Slab::SlabHeader::checksumOf(128);
   ReaderSide<ViaOps> fresh(handler(), "t", gorvaA);
   ASSERT_TRUE(fresh.attach());
   EXPECT_EQ(raised([&] { fresh.table.getValue(s, v); }),
             "SlabReader-30-128::validate() failed: SlabHeader::validate() bad entrySize: 128 wanted: 132");
}

TEST_F(SlotReaderTest, AValueMovedByASlabShrinkIsReadFromItsNewPlace) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   std::vector<U32> slots;
   for (U32 i = 0; i < 120; ++i) {
      slots.push_back(w.insert(ViaWrapper(ViaValue(ViaKey(1, 3, i), std::string(101, 'a' + i % 26), i))));
   }
   ReaderSide<ViaOps> r(handler(), "t", gorvaA);
   ASSERT_TRUE(r.attach());
   ViaWrapper v;
   r.table.getValue(slots[110], v); // maps the slab at 120 entries
   EXPECT_EQ(v.payloadType(), 110u);
   Trund::Offset before = w.table.slot(slots[110]).value;
   for (U32 i = 0; i < 90; ++i) w.table.release(slots[i]);
   Trund::Offset after = w.table.slot(slots[110]).value;
   EXPECT_GE(before.index(), 60u);
   EXPECT_LT(after.index(), 60u);
   r.table.getValue(slots[110], v);
   EXPECT_EQ(v.payloadType(), 110u);
   EXPECT_EQ(v.name(), std::string(101, 'a' + 110 % 26));
   EXPECT_EQ(r.table.slabs()->slab(30).mapped().ref, 60u);
}
