// The writer's slot table: attach and re-format, allocation and growth, the free list, shrink
// preparation, slot moves and the slab storage of variable-size values.
#include <gtest/gtest.h>

#include <map>
#include "Mem/Local.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"
#include "support/FileBytes.h"
#include "support/Raised.h"
#include "support/SlotHarness.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("slot-writer-test", 0);
   return h;
}

SharedMem::GorvaId const gorvaA = SharedMem::GorvaId::make(777, 1);
SharedMem::GorvaId const gorvaB = SharedMem::GorvaId::make(777, 2);

using TestSupport::raised;

// maxSlots is the limit a table grows towards, not its starting size: a table of 24-byte slots
// made with 1024 begins at 128. The remaining settings keep the defaults of Config.
Glima::SlotWriterTableBase::Config growable(U32 maxSlots, bool shrink = false) {
   Glima::SlotWriterTableBase::Config c;
   c.maxSlots = maxSlots;
   c.shrinkAllowed = shrink;
   return c;
}

class SlotWriterTest : public ::testing::Test {
protected:
   void SetUp() override {
      // Initial capacities follow from the page size, so figures such as 128 slots would not hold
      // with other pages. A skip raised in SetUp keeps the test body from running.
      if (Mem::pageSize_ != 4096) GTEST_SKIP() << "figures assume 4096-byte pages";
   }
   TableBaseDir dir;
};

// Every free slot, following the list from its head.
std::vector<U32> freeList(Glima::SlotWriterTableBase& t) {
   std::vector<U32> out;
   // ~0u marks the end of the list. The size check stops the walk once it holds one entry more
   // than the capacity, so a cyclic list still terminates and shows up as too long.
   for (U32 s = t.freeSlots(); s != ~0u && out.size() <= t.capacity(); s = t.link(s).ref) out.push_back(s);
   return out;
}

} // namespace

TEST_F(SlotWriterTest, ReattachKeepsAValidRegionOfTheSameIdentityOnly) {
   {
      WriterSide<ViaOps> w(handler(), "t", growable(1024));
      // The result tells whether an existing region was discarded: false for a new table and for
      // one that is kept, true further down where it is formatted afresh.
      EXPECT_FALSE(w.table.attach(gorvaA));
      for (U32 i = 0; i < 10; ++i) w.insert(via(i, 1));
      w.table.detach();
   }
   {
      WriterSide<ViaOps> w(handler(), "t", growable(1024));
      EXPECT_FALSE(w.table.attach(gorvaA));
      EXPECT_EQ(w.table.occupiedSlots(), 10u);
      ViaWrapper v;
      w.table.copySlotValue(4, v);
      EXPECT_EQ(v, via(4, 1));
      // Another identity: formatted afresh, the old generation's slab files removed.
      EXPECT_TRUE(w.table.attach(gorvaB));
      EXPECT_EQ(w.table.occupiedSlots(), 0u);
      EXPECT_EQ(w.table.capacity(), 128u);
      bool anySlab = false;
      for (U32 c = 0; c < 32; ++c) anySlab |= std::filesystem::exists(w.root.file("slab" + std::to_string(c)));
      EXPECT_FALSE(anySlab);
   }
   {
      // A stored layout other than this build's is an invalid region: re-formatted, not read.
      WriterSide<ViaOps> w(handler(), "t", growable(1024));
      std::string slots = w.root.file("slots");
      std::vector<unsigned char> b = fileBytes(slots);
      U32 slotSize = 32;
      std::memcpy(b.data() + 152, &slotSize, 4);
      // The sum is taken over the patched copy and stored at 164, and the identity is the one last
      // attached. That leaves the slot size of 32, not a mismatched header hash, as the reason for
      // refusal.
      U32 sum = reinterpret_cast<Glima::SlotRegionHeader const*>(b.data())->computeHash();
      ASSERT_TRUE(pokeWord(slots, 152, slotSize));
      ASSERT_TRUE(pokeWord(slots, 164, sum));
      EXPECT_TRUE(w.table.attach(gorvaB));
      EXPECT_EQ(wordAt(fileBytes(slots), 152), 24u);
   }
}

TEST_F(SlotWriterTest, FixedSizeTableOfAnotherCapacityIsFormattedAfresh) {
   Glima::SlotWriterTableBase::Config fixed;
   fixed.maxSlots = 32;
   fixed.fixedSize = true;
   {
      WriterSide<LabelOps> w(handler(), "ldp", fixed);
      EXPECT_EQ(w.table.initialSlots(), 32u);
      w.table.attach(gorvaA);
      w.insert(label(1, 1));
   }
   fixed.maxSlots = 64;
   WriterSide<LabelOps> w(handler(), "ldp", fixed);
   Tolo::Platform::CaptureSink sink(handler());
   // The identity is the same as in the block above, so the capacity of 32 against 64 is what
   // causes the re-format. In the message 0:32 reads as version and slot count.
   EXPECT_TRUE(w.table.attach(gorvaA));
   EXPECT_TRUE(sink.contains("SlotWriter::attach() wanted capacity:64 for fixed-size table, but existing "
                             "file has capacity:0:32"));
   EXPECT_EQ(w.table.capacity(), 64u);
   EXPECT_EQ(w.table.occupiedSlots(), 0u);

   // A fixed-size table never grows: the 65th allocation is refused and changes nothing.
   for (U32 i = 0; i < 64; ++i) w.insert(label(i, 1));
   EXPECT_EQ(raised([&] { w.table.alloc(5); }),
             "SlotWriter::alloc() Glima table full (occupancy:64 tableSize:64) ldp");
   EXPECT_EQ(w.table.occupiedSlots(), 64u);
   EXPECT_EQ(w.table.capacity(), 64u);
}

TEST_F(SlotWriterTest, GrowthDoublesUpToTheCapacityThenAddsTenPercentInSinglePrecision) {
   WriterSide<ViaOps> w(handler(), "t", growable(300, true));
   w.table.attach(gorvaA);
   EXPECT_EQ(w.table.shrinkThresholdSlots(), 0u);
   // The argument of alloc does not pick the slot: a fresh free list hands out slots in ascending
   // order, and further down alloc(1000) yields 128, the first slot of the grown part.
   for (U32 i = 0; i < 128; ++i) EXPECT_EQ(w.table.alloc(i), i);
   EXPECT_EQ(w.table.capacity(), 128u);
   EXPECT_EQ(w.table.alloc(1000), 128u); // the 129th grows the region
   EXPECT_EQ(w.table.capacity(), 256u);
   EXPECT_EQ(w.table.regionHeader()->numSlots.version, 1u);
   // The threshold follows the capacity before the last growth: 0 at the initial size, 128 after
   // growing to 256 and 256 after growing to 300.
   EXPECT_EQ(w.table.shrinkThresholdSlots(), 128u);
   // These 127 allocations fill the table up to slot 255, so the next one has to grow it; doubling
   // would give 512, and maxSlots cuts that to 300.
   for (U32 i = 129; i < 256; ++i) w.table.alloc(i);
   w.table.alloc(256);
   EXPECT_EQ(w.table.capacity(), 300u);
   EXPECT_EQ(w.table.shrinkThresholdSlots(), 256u);
   for (U32 i = 257; i < 300; ++i) w.table.alloc(i);
   Tolo::Platform::CaptureSink sink(handler());
   w.table.alloc(300);
   // 1.1f is slightly more than 1.1, so the exact product is about 330.000007. Rounded to a float
   // it becomes 330 and the ceiling leaves it there, whereas in double precision the ceiling would
   // give 331.
   EXPECT_EQ(w.table.capacity(), 330u); // ceilf(300 × 1.1f), not 331
   EXPECT_TRUE(sink.contains("SlotWriter::resize() overflowing by 30 slots"));
   EXPECT_EQ(w.table.regionHeader()->mostSlots, 330u);
   EXPECT_EQ(w.table.regionHeader()->numSlots.version, 3u);
   EXPECT_EQ(w.counters.slotGrows, 3u);
   EXPECT_EQ(w.counters.slotAllocs, 301u);
   std::string reason;
   EXPECT_TRUE(w.table.header()->validate(handler(), w.table.currentSize(), gorvaA, reason, 124)) << reason;
}

TEST_F(SlotWriterTest, FreeListChecksAndPurge) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   for (U32 i = 0; i < 100; ++i) w.insert(via(i, 1));
   w.table.release(5);
   w.table.release(20);
   w.table.release(70);
   std::vector<U32> before = freeList(w.table);
   // 100 inserts leave 28 of the 128 slots free and three releases make 31. A released slot goes
   // to the head, so the list begins 70, 20, 5.
   ASSERT_EQ(before.size(), 31u);
   EXPECT_EQ(before[0], 70u);
   // Purging unlinks the free slots from 64 upwards, here 70 and 100 to 127, and keeps the order
   // of the rest. Later moves then cannot land in the part to be cut off.
   w.table.purgeFreeSlots(64);
   EXPECT_EQ(freeList(w.table), (std::vector<U32>{20, 5}));

   EXPECT_EQ(raised([&] { w.table.purgeFreeSlots(128); }),
             "SlotWriter::purgeFreeSlots() bad threshold: 128 numSlots:128");
   EXPECT_EQ(raised([&] { w.table.addFreeSlots(3, 3); }),
             "SlotWriterTable::addFreeSlots() bad index range, start: 3 end: 3");
   EXPECT_EQ(raised([&] { w.table.addFreeSlots(100, 101); }),
             "SlotWriterTable::addFreeSlots() free-list is not empty");
   EXPECT_EQ(raised([&] { w.table.link(128); }), "SlotWriter::Slots::operator[] out-of-range index: 128 max:127");

   // A list that does not add up with the occupied count.
   w.table.regionHeader()->occupiedSlots = 90;
   EXPECT_EQ(raised([&] { w.table.purgeFreeSlots(64); }),
             "SlotWriter::purgeFreeSlots() numSlots mismatch, length of freeList: 2, occupiedSlots: 90 do "
             "not add up to numSlots: 0:128");
   // A cyclic list ends with the same report instead of looping.
   w.table.link(5).setRefAtomic(20, 4);
   EXPECT_NE(raised([&] { w.table.purgeFreeSlots(64); }).find("numSlots mismatch"), std::string::npos);
}

TEST_F(SlotWriterTest, GrowRefusesInconsistentCounts) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   for (U32 i = 0; i < 128; ++i) w.table.alloc(i);
   // With the free list used up, alloc has to grow, and growing requires the occupied count to
   // equal the slot count; 127 against 128 is refused.
   w.table.regionHeader()->occupiedSlots = 127;
   EXPECT_EQ(raised([&] { w.table.alloc(1); }),
             "SlotWriter::grow() the slot table is full but numSlots: 0:128 and occupiedSlots: 127 are not equal");
}

TEST_F(SlotWriterTest, MoveAndPublishShrink) {
   WriterSide<LabelOps> w(handler(), "t", growable(1024, true));
   w.table.attach(gorvaA);
   for (U32 i = 0; i < 40; ++i) w.insert(label(i, 1)); // grows to 64
   ASSERT_EQ(w.table.capacity(), 64u);
   for (U32 i = 0; i < 32; ++i) w.table.release(i);
   w.table.purgeFreeSlots(32);
   Glima::SlotLink next = w.table.link(35).load();
   // move takes the head of the free list as its target, 31 here because the releases ran upwards,
   // and refuses a source below it. The refusal leaves the head in place, since the next move
   // still gets 31.
   EXPECT_EQ(raised([&] { w.table.move(31 - 31); }),
             "SlotWriter::move() should always move entries to lower section fromSlotId:0 toSlotId:31");
   U32 to = w.table.move(35);
   EXPECT_EQ(to, 31u);
   EXPECT_EQ(w.table.slot(to).value, label(35, 1));
   EXPECT_EQ(w.table.slot(to).link.ref, next.ref);
   EXPECT_EQ(w.table.slot(to).version & Glima::slotOccupied, 1u);
   Mem::VerU32 old = w.table.regionHeader()->numSlots;
   w.table.publishShrink(32);
   EXPECT_EQ(w.table.capacity(), 32u);
   EXPECT_EQ(w.table.regionHeader()->numSlots.version, old.version + 1);
   EXPECT_EQ(w.table.slot(31).value, label(35, 1));
}

TEST_F(SlotWriterTest, VariableSizeValuesLiveInSlabEntriesThatFollowTheirSlots) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   // 120 values of 124 serialised bytes fill slab30 up to 120 entries.
   std::map<U32, U32> slotOf;
   for (U32 i = 0; i < 120; ++i) {
      ViaWrapper v(ViaValue(ViaKey(1, 3, i), std::string(101, 'x'), i));
      slotOf[i] = w.insert(v);
   }
   Trund::SlabWriter& slab = w.table.slabs()->slab(30);
   EXPECT_EQ(slab.numEntries(), 120u);
   EXPECT_EQ(w.table.slotKey(slotOf[77]), ViaKey(1, 3, 77));
   // Freeing the first 90 shrinks the slab; the slots of the moved entries are rewritten.
   for (U32 i = 0; i < 90; ++i) w.table.release(slotOf[i]);
   EXPECT_EQ(slab.numEntries(), 60u);
   for (U32 i = 90; i < 120; ++i) {
      auto& e = w.table.slot(slotOf[i]);
      EXPECT_LT(e.value.index(), 60u);
      EXPECT_EQ(e.version, 9u); // stored once, then moved once
      ViaWrapper v;
      w.table.copySlotValue(slotOf[i], v);
      EXPECT_EQ(v.payloadType(), i);
      // Slot and entry refer to each other: the slot holds the entry's offset, the entry's head
      // holds the slot as its owner. A move has to keep both in step.
      EXPECT_EQ(reinterpret_cast<Trund::SlabEntryHead const*>(slab.lookup(e.value.index()))->owner, slotOf[i]);
   }
   std::string reason;
   EXPECT_TRUE(slab.validate(gorvaA, reason)) << reason;

   EXPECT_EQ(raised([&] { w.table.valuePtr(slotOf[100]); }), "DynamicSlotAllocator::Writer::valuePtr() unimplemented");

   // A stored entry that does not deserialise is corruption, with its offset and bytes.
   Trund::Offset off = w.table.slot(slotOf[100]).value;
   unsigned char* entry = slab.lookup(off.index());
   U32 badLength = 200;
   // The serialised value starts after the 8-byte head, and its payload length sits 16 bytes in.
   // The payload is 101 bytes, so 200 reaches past the end of the 124 stored ones.
   std::memcpy(entry + 8 + 16, &badLength, 4);
   // The head's word is the size of the serialised value, so the dump covers just that. The text
   // is built after the length was overwritten, because the report shows the bytes as found.
   U32 n = reinterpret_cast<Trund::SlabEntryHead*>(entry)->word;
   std::string expected = "DynamicSlotAllocator::Writer::copyOutValue() Corrupted serialized value detected at "
                          "offset: Offset{ slab: 30 index: " +
                          std::to_string(off.index()) + " }, contents: " + Tolo::dumpHex(entry + 8, n);
   ViaWrapper v;
   EXPECT_EQ(raised([&] { w.table.copySlotValue(slotOf[100], v); }), expected);
   EXPECT_EQ(raised([&] { w.table.checkSlotValue(slotOf[100]); }), expected);   // the check without the copy
   EXPECT_EQ(raised([&] { w.table.getSlotValue(slotOf[100], nullptr); }),
             "DynamicSlotAllocator::Writer::getValue()" + expected.substr(expected.find(" Corrupted")));

   // An owner record that names a slot not referring to the moved entry is refused.
   EXPECT_NE(raised([&] { w.table.entryMoved(slotOf[101], 3, 30, 999); })
                .find("SlotWriter::entryMoved() slot: "),
             std::string::npos);
}

TEST(SlotWriterLocal, LocalTablesLiveInProcessMemory) {
   Glima::SlotWriterTableBase::Config c = growable(1024);
   c.local = true;
   c.useHeap = true;
   WriterSide<ViaOps> w(handler(), "local", c);
   EXPECT_FALSE(w.table.attach(gorvaA));
   EXPECT_EQ(w.table.fileName(), Mem::Local::HEAP);
   // The 200 inserts outgrow the initial 128 slots, so value 150 is read back after the heap
   // region has grown to 256.
   for (U32 i = 0; i < 200; ++i) w.insert(via(i, 2));
   ViaWrapper v;
   w.table.copySlotValue(150, v);
   EXPECT_EQ(v, via(150, 2));
   EXPECT_EQ(w.table.capacity(), 256u);
}

TEST(SlotWriterSizes, InitialSlotCountIsThePowerOfTwoThatFitsThePage) {
   EXPECT_EQ(Glima::SlotWriterTableBase::initialSlotsFor(4096, 216, 24), 128u);
   EXPECT_EQ(Glima::SlotWriterTableBase::initialSlotsFor(4096, 272, 80), 32u);
   // The result does not fall below 1: a page of 200 is smaller than the 216 taken off, and 230
   // leaves 14 bytes, less than one slot.
   EXPECT_EQ(Glima::SlotWriterTableBase::initialSlotsFor(200, 216, 24), 1u);
   EXPECT_EQ(Glima::SlotWriterTableBase::initialSlotsFor(230, 216, 24), 1u);
}

TEST_F(SlotWriterTest, IndicesReadFromTheRegionAreCheckedBeforeUse) {
   WriterSide<ViaOps> w(handler(), "t", growable(1024));
   w.table.attach(gorvaA);
   U32 s = w.insert(via(1, 1));
   // A free-list head beyond the region.
   w.table.regionHeader()->freeSlots = 5000;
   EXPECT_EQ(raised([&] { w.table.alloc(1); }), "SlotWriter::Slots::operator[] out-of-range index: 5000 max:127");
   w.table.regionHeader()->freeSlots = 1;
   // A slot whose offset names an entry beyond its slab, or a free one.
   Trund::Offset good = w.table.slot(s).value;
   w.table.slot(s).value = Trund::Offset(good.slab(), 4000);
   ViaWrapper v;
   std::string name = w.table.slabs()->slab(good.slab()).name();
   EXPECT_EQ(raised([&] { w.table.copySlotValue(s, v); }),
             name + "::getEntry() index: 4000 is beyond farthest possible index: " +
                std::to_string(w.table.slabs()->slab(good.slab()).numEntries()));
   // The entry after the good one lies inside the slab but holds no value, so the index passes the
   // range check and the occupied check has to catch it.
   w.table.slot(s).value = Trund::Offset(good.slab(), good.index() + 1);
   EXPECT_EQ(raised([&] { w.table.slotKey(s); }),
             name + "::lookup() entry at index: " + std::to_string(good.index() + 1) + " is marked unoccupied");
   // A payload size larger than the entry.
   w.table.slot(s).value = good;
   unsigned char* entry = w.table.slabs()->lookup(good);
   reinterpret_cast<Trund::SlabEntryHead*>(entry)->word = 4096;
   EXPECT_NE(raised([&] { w.table.copySlotValue(s, v); }).find("has payloadSize:4096, but max payloadSize:"),
             std::string::npos);
   // A slab free-list head beyond the slab: the header no longer holds what the writer wrote.
   reinterpret_cast<Trund::SlabEntryHead*>(entry)->word = via(1, 1).serializeLen();
   Trund::SlabWriter& slab = w.table.slabs()->slab(good.slab());
   U32 head = slab.liveHeader()->freeList;
   slab.liveHeader()->freeList = 777;
   // The value has the same serialised length as the first, so the insert goes to the same slab.
   // There the writer compares the header with the head it last wrote and raises before index 777
   // is followed.
   EXPECT_EQ(raised([&] { w.insert(via(1, 1)); }),
             name + "::alloc() " + slab.fileName() + " freeList:777 wrote:" + std::to_string(head));
}
