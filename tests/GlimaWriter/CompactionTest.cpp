// Slot compaction: entries above the new slot count move down, readers are told through the
// queue inside the corral, the region shrinks, and the table validates throughout (also after a
// restart with the corral still recorded).
#include <gtest/gtest.h>
#include "SharedMem/GorvaFile.h"
#include "Tolo/EventLoop.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

// Gives the event loop three passes so that the queue's deferred work, such as clearing a recorded
// corral, gets done before a test looks at the result.
void turnLoop() {
   for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
}

// Walks the table with first() and next() and collects the slot that the hint holds after each
// step. The slots come out in iteration order, not sorted. Each next() continues from the key
// still held in v, so v must not be changed inside the loop.
std::vector<U32> slotsInUse(ViaWriter& w) {
   std::vector<U32> out;
   ViaWrapper v;
   Glima::IterHint hint;
   for (bool more = w.first(v, hint); more; more = w.next(v.fwkKey(), v, hint)) out.push_back(hint.slot);
   return out;
}

// 200 entries in slots 0 .. 199 of a 256-slot region.
void fill(ViaWriter& w, U32 n = 200) {
   for (U32 i = 0; i < n; ++i) w.write(via(i), true);
}

// Removes keys from up to but not including to, in ascending order. A failed ASSERT_TRUE here ends
// only this helper; the calling test carries on.
void removeRange(ViaWriter& w, U32 from, U32 to) {
   ViaWrapper gone;
   for (U32 i = from; i < to; ++i) ASSERT_TRUE(w.remove(via(i).fwkKey(), gone));
}

} // namespace

TEST(WriterCompaction, MovesEntriesBelowTheNewSlotCount) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("compact");
   ViaWriter w(h, "compact", writerDescriptor(), ViaOps(), "Test::Compact");
   w.initialize();
   ASSERT_EQ(w.minSize(), 128u);
   fill(w);
   ASSERT_EQ(w.capacity(), 256u);
   ASSERT_EQ(w.slotTable().shrinkThresholdSlots(), 128u);
   // Keep 0 .. 19 and 157 .. 199: 63 entries, 43 of them above slot 127.
   removeRange(w, 20, 156);
   // The 136 removals leave 64 entries and the region still has 256 slots. Removing key 156 brings
   // it to 63 and sets off the compaction, so the version and sequence are taken just before that.
   ASSERT_EQ(w.capacity(), 256u);
   U32 versionBefore = w.slotTable().regionHeader()->numSlots.version;
   U64 seqBefore = w.sequence();
   Tolo::Platform::CaptureSink sink(h);
   removeRange(w, 156, 157);
   EXPECT_EQ(w.capacity(), 128u);
   EXPECT_EQ(w.members(), 63u);
   EXPECT_EQ(w.slotTable().regionHeader()->numSlots.version, versionBefore + 1);
   for (U32 s : slotsInUse(w)) EXPECT_LT(s, 128u);
   for (U32 i : {0u, 19u, 157u, 199u}) {
      bool found = false;
      // Keys 0 and 19 keep their low slots, while 157 and 199 had to move; both kinds must still
      // be found by key.
      EXPECT_EQ(*w.lookup(via(i).fwkKey(), found, nullptr), via(i));
      EXPECT_TRUE(found);
   }
   EXPECT_TRUE(sink.contains("GlimaWriter::doMaybeShrinkSlots() threshold:128 shrinkThreshold:128"));
   EXPECT_TRUE(sink.contains("SlotWriter::shrink() newNumSlots:128"));
   EXPECT_TRUE(sink.contains("GlimaWriter::doMaybeShrinkSlots() at threshold:128 done"));
   // The target equals the one-step threshold here, 128 for both. The other message is expected
   // when the target lies below it, as with 128 against 512 in EmptyAndSuperShrink.
   EXPECT_FALSE(sink.contains("SUPER SHRINK"));
   // The removal's notification, then two per moved entry, all inside the corral.
   Glima::ConquerWriter& q = w.conquer();
   // The removal itself takes seqBefore + 1, so the corral starts one later. With 43 moves it
   // covers seqBefore + 2 to seqBefore + 87, both ends included, which is 86 notifications.
   EXPECT_EQ(q.corralStart(), seqBefore + 2);
   EXPECT_EQ(q.corralEnd(), seqBefore + 1 + 2 * 43);
   EXPECT_EQ(w.sequence(), q.corralEnd());
   U32 inCorral = 0;
   for (U32 i = 0; i < q.count(); ++i) {
      if (q.inCorral(q.entry(i).sequence)) {
         ++inCorral;
         EXPECT_NE(q.entry(i).slot, 0xFFFFFFFFu);
      }
   }
   EXPECT_EQ(inCorral, 2u * 43);
   EXPECT_EQ(w.writerCounters().slotShrinks, 1u);
   EXPECT_TRUE(w.validate());
   // The queue clears the corral on the event loop; the table still validates.
   turnLoop();
   // Start and end both zero mean that no corral is recorded.
   EXPECT_EQ(q.corralStart(), 0u);
   EXPECT_EQ(q.corralEnd(), 0u);
   EXPECT_TRUE(w.validate());
   w.detach();
}

TEST(WriterCompaction, NothingToMoveLeavesNoCorral) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("nomove");
   ViaWriter w(h, "nomove", writerDescriptor(), ViaOps(), "Test::Compact");
   w.initialize();
   fill(w);
   ViaWrapper gone;
   // Removing from the top down leaves keys 0 to 62 in slots 0 to 62, all below the new count of
   // 128. The region can shrink without moving an entry, so no notifications need a corral.
   for (U32 i = 199; i >= 63; --i) ASSERT_TRUE(w.remove(via(i).fwkKey(), gone));
   EXPECT_EQ(w.capacity(), 128u);
   EXPECT_EQ(w.members(), 63u);
   EXPECT_EQ(w.conquer().corralStart(), 0u);
   EXPECT_EQ(w.conquer().corralEnd(), 0u);
   EXPECT_TRUE(w.validate());
   w.detach();
}

TEST(WriterCompaction, ZeroAndRecordedCorralDoNothing) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("skip");
   ViaWriter w(h, "skip", writerDescriptor(), ViaOps(), "Test::Compact");
   w.initialize();
   fill(w);
   {
      Tolo::Platform::CaptureSink sink(h);
      // A threshold of zero returns before anything is logged.
      w.doMaybeShrinkSlots(0);
      EXPECT_EQ(sink.count(), 0u);
   }
   Glima::Conquer::Header* qh = w.conquer().primaryHeader();
   // Plants a corral by hand, as if an earlier compaction were still pending. adoptHeader() has to
   // follow each such edit so that the queue takes up the changed fields.
   qh->corralStart = 5;
   qh->corralEnd = 6;
   w.conquer().adoptHeader();
   Tolo::Platform::CaptureSink sink(h);
   U64 seq = w.sequence();
   w.doMaybeShrinkSlots(128);
   EXPECT_TRUE(sink.contains("GlimaWriter::doMaybeShrinkSlots() shrink started, ignoring shrinkThreshold:128"));
   // An unchanged sequence shows that the refused call queued no move notifications.
   EXPECT_EQ(w.sequence(), seq);
   EXPECT_EQ(w.capacity(), 256u);
   qh->corralStart = 0;
   qh->corralEnd = 0;
   w.conquer().adoptHeader();
   w.detach();
}

TEST(WriterCompaction, EmptyAndSuperShrink) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("super");
   ViaWriter w(h, "super", writerDescriptor(), ViaOps(), "Test::Compact");
   w.initialize();
   fill(w, 600);
   ASSERT_EQ(w.capacity(), 1024u);
   ASSERT_EQ(w.slotTable().shrinkThresholdSlots(), 512u);
   // A recorded corral holds compaction back while the table empties out.
   Glima::Conquer::Header* qh = w.conquer().primaryHeader();
   qh->corralStart = 1;
   qh->corralEnd = 1;
   w.conquer().adoptHeader();
   // Leaves 50 entries in a 1024-slot region. Without the planted corral the removals would have
   // shrunk the region on the way down, and no large jump would be left to test.
   removeRange(w, 50, 600);
   EXPECT_EQ(w.capacity(), 1024u);
   qh->corralStart = 0;
   qh->corralEnd = 0;
   w.conquer().adoptHeader();
   Tolo::Platform::CaptureSink sink(h);
   // Goes from 1024 slots to 128 in one compaction, passing over the one-step threshold of 512.
   w.shrink();
   EXPECT_TRUE(sink.contains("GlimaWriter::doMaybeShrinkSlots() threshold:128 shrinkThreshold:512 SUPER SHRINK!"));
   EXPECT_EQ(w.capacity(), 128u);
   EXPECT_EQ(w.members(), 50u);
   turnLoop();
   EXPECT_TRUE(w.validate());
   removeRange(w, 0, 50);
   EXPECT_TRUE(w.validate());
   w.detach();
}

// Checks that shrink() leaves the slots alone between directWrite() or directUpdate() and
// directCommit(), since the caller holds a pointer into a slot that compaction would move. The
// request is not lost: the next remove carries it out.
TEST(WriterCompaction, AQueueRequestWhileADirectWriteIsOpenWaitsForTheNextRemove) {
   // Both direct writes hold a slot above the slot count a compaction would shrink to: the
   // updated entry in slot 550, the new key in the head of the free list, slot 499.
   for (bool newKey : {false, true}) {
      EngineTest::TableBaseDir dir;
      Tolo::Platform::DebugHandler h("open");
      ViaWriter w(h, "open", writerDescriptor(), ViaOps(), "Test::Compact");
      w.initialize();
      fill(w, 600);
      Glima::Conquer::Header* qh = w.conquer().primaryHeader();
      qh->corralStart = 1;
      qh->corralEnd = 1;
      w.conquer().adoptHeader();
      // Leaves keys 500 to 599. Ascending removal frees slot 499 last, which is what puts it at
      // the head of the free list for the new key.
      removeRange(w, 0, 500);
      qh->corralStart = 0;
      qh->corralEnd = 0;
      w.conquer().adoptHeader();
      ASSERT_EQ(w.capacity(), 1024u);
      // Key 700 is not in the table, so it needs a free slot; key 550 is still present and is
      // updated where it is.
      U32 key = newKey ? 700 : 550;
      ViaWrapper* p = newKey ? w.directWrite(via(key).fwkKey()) : w.directUpdate(via(key).fwkKey());
      ASSERT_NE(p, nullptr);
      ASSERT_GE(w.directSlot(), 256u);
      w.shrink();
      EXPECT_EQ(w.capacity(), 1024u) << "compacted under an open direct write";
      *p = via(key, "updated");
      w.directCommit();
      bool found = false;
      EXPECT_EQ(*w.lookup(via(key).fwkKey(), found, nullptr), via(key, "updated"));
      EXPECT_TRUE(w.validate());
      // Leaves 99 entries after the update or 100 after the new key. Either way the region now
      // drops from 1024 slots to 256.
      removeRange(w, 500, 501);
      EXPECT_EQ(w.capacity(), 256u);
      // The entry sat in slot 550 or 499, both beyond the new count, so finding it again shows
      // that the committed value moved with it.
      EXPECT_EQ(*w.lookup(via(key).fwkKey(), found, nullptr), via(key, "updated"));
      EXPECT_TRUE(w.validate());
      w.detach();
   }
}

// With no entries left the region goes back to the initial 128 slots, not to zero. The planted
// corral keeps all 256 slots until shrink() is called.
TEST(WriterCompaction, EmptyTableShrinksToInitialSlots) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("empty");
   ViaWriter w(h, "empty", writerDescriptor(), ViaOps(), "Test::Compact");
   w.initialize();
   fill(w);
   Glima::Conquer::Header* qh = w.conquer().primaryHeader();
   qh->corralStart = 1;
   qh->corralEnd = 1;
   w.conquer().adoptHeader();
   removeRange(w, 0, 200);
   qh->corralStart = 0;
   qh->corralEnd = 0;
   w.conquer().adoptHeader();
   w.shrink();
   EXPECT_EQ(w.capacity(), 128u);
   EXPECT_EQ(w.members(), 0u);
   EXPECT_TRUE(w.validate());
   w.detach();
}

TEST(WriterCompaction, FixedSizeTablesNeverShrink) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("fixed");
   LabelWriter w(h, "fixed", writerDescriptor(64, false, Glima::MapDescriptor::defaultFlags | Glima::MapDescriptor::fixedSize),
                 LabelOps(), "Test::Fixed");
   w.initialize();
   EXPECT_EQ(w.capacity(), 64u);
   for (U32 i = 0; i < 64; ++i) w.write(label(i), true);
   // The 65th distinct key has no slot and a fixed-size table may not grow, so the write throws
   // and the member count stays at 64.
   EXPECT_THROW(w.write(label(64), true), Glima::TableFullException);
   EXPECT_EQ(w.members(), 64u);
   LabelWrapper gone;
   for (U32 i = 0; i < 60; ++i) w.remove(label(i).fwkKey(), gone);
   EXPECT_EQ(w.capacity(), 64u);
   // A threshold of zero is the value for which doMaybeShrinkSlots() does nothing, so even 4
   // entries in 64 slots cause no compaction.
   EXPECT_EQ(w.slotTable().shrinkThresholdSlots(), 0u);
   EXPECT_TRUE(w.validate());
   w.detach();
}

// The first child compacts and detaches with its corral still recorded; the second opens the same
// table and must keep its contents, then clear the corral on its own event loop.
TEST(WriterCompaction, RestartWithRecordedCorralKeepsTheTable) {
   EngineTest::TableBaseDir dir;
   int rc = inChild([] {
      Tolo::Platform::DebugHandler h("corral");
      ViaWriter w(h, "corral", writerDescriptor(), ViaOps(), "Test::Compact");
      w.initialize();
      fill(w);
      ViaWrapper gone;
      // Leaves 63 entries, 43 of them in high slots, so the last removal compacts and records a
      // corral.
      for (U32 i = 20; i < 157; ++i) w.remove(via(i).fwkKey(), gone);
      CHILD_CHECK(w.conquer().corralStart() != 0, 1);
      w.detach(); // no event-loop turn: the corral stays recorded
      return 0;
   });
   ASSERT_EQ(rc, 0);
   rc = inChild([] {
      Tolo::Platform::DebugHandler h("corral");
      Tolo::Platform::CaptureSink sink(h);
      Glima::RootPath root(h, "corral");
      // Has to be read before the writer initializes: an equal id afterwards shows that the
      // existing table was taken over and not replaced by a new one.
      SharedMem::GorvaId before = SharedMem::GorvaFile(h, root).read();
      ViaWriter w(h, "corral", writerDescriptor(), ViaOps(), "Test::Compact");
      w.initialize();
      CHILD_CHECK(w.gorvaId() == before, 1);
      CHILD_CHECK(!sink.contains("will be lost"), 2);
      CHILD_CHECK(w.members() == 63 && w.capacity() == 128, 3);
      CHILD_CHECK(w.conquer().corralStart() != 0, 4);
      turnLoop();
      CHILD_CHECK(w.conquer().corralStart() == 0, 5);
      CHILD_CHECK(w.validate(), 6);
      // A new key must still go in cleanly after the restart and the clearing of the corral.
      w.write(via(500), true);
      CHILD_CHECK(w.validate(), 7);
      w.detach();
      return 0;
   });
   EXPECT_EQ(rc, 0);
}
