// Table validation: every reason the walk reports, each on a table damaged in one place.
#include <gtest/gtest.h>
#include <functional>
#include "Glima/Validator.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

constexpr U32 entries = 20;

struct Table {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h{"validate"};
   ViaWriter w{h, "validate", writerDescriptor(), ViaOps(), "Test::Validate"};
   Table() {
      w.initialize();
      for (U32 i = 0; i < entries + 2; ++i) w.write(via(i), true);
      w.write(via(3, "again"), true); // an overwrite: one tombstone in the queue
      ViaWrapper gone;
      w.remove(via(entries).fwkKey(), gone); // two free slots with their removal notifications
      w.remove(via(entries + 1).fwkKey(), gone);
   }
   ~Table() { w.detach(); }

   U32 slotOf(U32 i) {
      ViaWrapper v;
      Glima::IterHint hint;
      for (bool more = w.first(v, hint); more; more = w.next(v.fwkKey(), v, hint)) {
         if (v.fwkKey() == via(i).fwkKey()) return hint.slot;
      }
      return ~0u;
   }
   U32 freeHead() { return w.slotTable().freeSlots(); }
   U32 freeNext(U32 s) { return w.slotTable().link(s).load().ref; }
   void setLink(U32 s, U32 ref) { w.slotTable().link(s).setRefAtomic(ref, 4); }
   U32* entrySlot(U32 pos) {
      Glima::Conquer::Table* t = w.conquer().table(w.conquer().activeTable());
      return reinterpret_cast<U32*>(reinterpret_cast<char*>(&t->entries[0]) + pos * 12 + 8);
   }
   // The position of the n-th entry (from 0) of `slot`, live or tombstoned, in queue order.
   U32 positionOf(U64 seq) {
      for (U32 i = 0; i < w.conquer().count(); ++i) {
         if (w.conquer().entry(i).sequence == seq) return i;
      }
      return ~0u;
   }
   // Runs the validation and answers its reason ("" when it passes).
   std::string reason() {
      Tolo::Platform::CaptureSink sink(h, 1u);
      if (w.validate()) return "";
      for (auto const& r : sink.records()) {
         auto p = r.message.find(" validation failed: ");
         if (r.message.rfind("Validator::validate() Glima ", 0) == 0 && p != std::string::npos) {
            return r.message.substr(p + 20);
         }
      }
      return "<no summary line>";
   }
};

std::string str(U64 v) { return std::to_string(v); }

} // namespace

TEST(WriterValidation, IntactTablesPass) {
   Table t;
   EXPECT_EQ(t.reason(), "");
   // An empty table: the free list holds every slot.
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("empty");
   LabelWriter w(h, "empty", writerDescriptor(), LabelOps(), "Test::Empty");
   w.initialize();
   Glima::Validator<LabelKey, LabelWrapper, LabelOps> v(h, &w);
   w.hashMap().validatorIs(&v);
   EXPECT_TRUE(v.validate(w.gorvaId()));
   w.hashMap().validatorIs(nullptr);
   EXPECT_EQ(v.freeCount(), w.capacity());
   EXPECT_EQ(v.occupiedCount(), 0u);
   w.detach();
}

TEST(WriterValidation, AnOpenDirectWriteOfANewKeyIsNoDamage) {
   // Its slot is counted in occupiedSlots but neither linked nor free until the commit; a
   // validation in between (the front validates when a reader reports corruption) passes.
   Table t;
   ASSERT_NE(t.w.directWrite(via(100).fwkKey()), nullptr);
   EXPECT_EQ(t.reason(), "");
   t.w.directCommit();
   EXPECT_EQ(t.reason(), "");
   ASSERT_NE(t.w.directUpdate(via(100).fwkKey()), nullptr);
   EXPECT_EQ(t.reason(), "");
   t.w.directCommit();
   // A count the chains do not hold is still found while a direct write is open.
   ASSERT_NE(t.w.directWrite(via(101).fwkKey()), nullptr);
   t.w.slotTable().regionHeader()->occupiedSlots += 1;
   EXPECT_EQ(t.reason(), "Validator::walkOccupiedSlots() mismatch header->occupiedSlots:" + str(entries + 3) +
                            " count:" + str(entries + 1));
   t.w.slotTable().regionHeader()->occupiedSlots -= 1;
   t.w.directCommit();
   EXPECT_EQ(t.reason(), "");
}

TEST(WriterValidation, FreeListReasons) {
   {
      Table t;
      U32 head = t.freeHead();
      t.setLink(t.freeNext(head), head);
      EXPECT_EQ(t.reason(), "Validator::walkFreeSlots() duplicate freeSlot detected: " + str(head));
   }
   {
      Table t;
      U32 head = t.freeHead();
      t.w.slotTable().versionWord(head) |= 1;
      EXPECT_EQ(t.reason(), "Validator::walkFreeSlots() corrupted free slot not marked as empty: " + str(head));
   }
   {
      Table t;
      U32 head = t.freeHead();
      t.setLink(head, t.w.capacity());
      EXPECT_EQ(t.reason(), "Validator::walkFreeSlots() corrupted free slot detected with out of bound index: " +
                               str(t.w.capacity()));
   }
   {
      Table t; // one free slot dropped from the list
      U32 head = t.freeHead();
      t.w.slotTable().regionHeader()->freeSlots = t.freeNext(head);
      U32 cap = t.w.capacity();
      EXPECT_EQ(t.reason(), "Validator::doValidate() bad slotCount:" + str(cap - 1) + " occupiedSlots:" + str(entries) +
                               " freeSlots:" + str(cap - 1 - entries) + " capacity:" + str(cap));
   }
}

TEST(WriterValidation, ChainAndCountReasons) {
   {
      Table t; // a free slot still linked into its chain
      U32 s = t.slotOf(5);
      t.w.slotTable().versionWord(s) &= ~1u;
      EXPECT_NE(t.reason().find("slot: " + str(s)), std::string::npos);
      EXPECT_NE(t.reason().find("not marked as occupied"), std::string::npos);
   }
   {
      Table t;
      t.w.slotTable().regionHeader()->occupiedSlots += 1;
      EXPECT_EQ(t.reason(), "Validator::walkOccupiedSlots() mismatch header->occupiedSlots:" + str(entries + 1) +
                               " count:" + str(entries));
   }
   {
      Table t;
      t.w.slotTable().regionHeader()->occupiedSlots -= 1;
      EXPECT_EQ(t.reason(), "Validator::walkOccupiedSlots() walkedSlots:" + str(entries) +
                               " is greater than header->occupiedSlots:" + str(entries - 1));
   }
   {
      Table t;
      U32 s = t.slotOf(7);
      U32& v = t.w.slotTable().versionWord(s);
      v |= 2;
      std::ostringstream hex;
      hex << std::hex << v;
      EXPECT_EQ(t.reason(), "Validator::markOccupied() stuck LOOKASIDE bit: 0x" + hex.str());
   }
   {
      Table t;
      U32 s = t.slotOf(9);
      t.w.slotTable().rhashWord(s) ^= 0x1;
      EXPECT_NE(t.reason().find("corrupt rhash detected, slot: " + str(s) + " slot.rhash:"), std::string::npos);
   }
}

TEST(WriterValidation, NotificationReasons) {
   {
      Table t; // an occupied slot without any notification passes
      t.w.conquer().tombstone(t.slotOf(2));
      EXPECT_EQ(t.reason(), "");
   }
   {
      Table t; // an occupied slot whose latest notification is a tombstone
      U32 s = t.slotOf(4);
      U32 c = t.w.conquer().conquerSlot(s);
      *t.entrySlot(c) = 0xFFFFFFFFu;
      EXPECT_EQ(t.reason(), "Validator::markOccupied() slot:" + str(s) + " bad notification:" + str(c) +
                               " slot:4294967295");
   }
   {
      Table t; // the overwritten key's cancelled notification revived: occupied slot
      U32 s = t.slotOf(3);
      U32 old = t.positionOf(4); // the first write of key 3 had sequence 4
      ASSERT_EQ(*t.entrySlot(old), 0xFFFFFFFFu);
      *t.entrySlot(old) = s;
      EXPECT_EQ(t.reason(), "Validator::doValidate() occupied slot:" + str(s) + " on deleted notification:" + str(old));
   }
   {
      Table t; // a removed key's cancelled notification revived: free slot
      U32 pos = t.positionOf(entries + 1); // the write of key `entries`
      U32 s = t.freeNext(t.freeHead());    // removed first, so second on the free list
      ASSERT_EQ(*t.entrySlot(pos), 0xFFFFFFFFu);
      *t.entrySlot(pos) = s;
      U32 c = t.w.conquer().conquerSlot(s);
      EXPECT_EQ(t.reason(), "Validator::doValidate() conquer pos:" + str(pos) + " has slot:" + str(s) + " seq:" +
                               str(entries + 1) + " with wrong conquerSlot:" + str(c));
   }
   {
      Table t; // an open corral over latest notifications
      U64 start = t.w.sequence() - 1;
      t.w.conquer().primaryHeader()->corralStart = start;
      t.w.conquer().adoptHeader();
      U32 pos = t.positionOf(start);
      Glima::Conquer::Entry e = t.w.conquer().entry(pos);
      EXPECT_EQ(t.reason(), "Validator::doValidate() corral pos:" + str(pos) + " seq:" + str(start) + " slot:" +
                               str(e.slot) + " conquerPos:" + str(pos));
   }
}

TEST(WriterValidation, SlabReasons) {
   {
      Table t;
      Trund::Offset off;
      t.w.slotTable().slabs()->alloc(30, off);
      EXPECT_EQ(t.reason(), "WriterAllocator::validate() validation failed, expected: " + str(entries) +
                               " allocated SlabEntries but only saw: " + str(entries + 1));
   }
   {
      Table t;
      U32 s = t.slotOf(6);
      Trund::Offset off = t.w.slotTable().slot(s).value;
      auto* head = reinterpret_cast<Trund::SlabEntryHead*>(t.w.slotTable().slabs()->lookup(off));
      head->owner = s + 1;
      std::ostringstream o;
      o << off;
      EXPECT_EQ(t.reason(), "DynamicSlotAllocator::Writer::validateSlot() Clientdata mismatch, slot " + str(s) +
                               " contains offset: " + o.str() + " but slabEntry references slot: " + str(s + 1));
   }
}

TEST(WriterValidation, RegionSelfChecks) {
   {
      Table t; // queue entries out of order
      Glima::Conquer::Table* q = t.w.conquer().table(t.w.conquer().activeTable());
      U64 big = 1000;
      std::memcpy(reinterpret_cast<char*>(&q->entries[0]), &big, 8);
      EXPECT_NE(t.reason().find("ConquerWriter::validate()"), std::string::npos);
   }
   {
      Table t; // a bucket that refers beyond the bucket count
      t.w.hashMap().buckets()[0].setRefAtomic(0x80000000u | 1000, 4);
      EXPECT_NE(t.reason().find("BucketWriter::validate() bucket:0 refers to bucket:1000"), std::string::npos);
   }
}
