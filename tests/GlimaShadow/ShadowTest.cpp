// A shadow and its writer in one process, on one event loop: synchronisation, per-key callbacks,
// consumption of the queue, resynchronisation, lookups inside callbacks, detach and flush.
#include <gtest/gtest.h>
#include <random>
#include "ShadowFixture.h"

namespace {

using namespace ShadowTest;
using FrontTest::Writer;

constexpr char const* table = "shadow/values";

Entry entry(U32 id, U32 gen = 1) { return Entry(Key(id), gen); }

class ShadowTestBase : public ::testing::Test {
protected:
   ShadowTestBase() : writer_(handler_, table, FrontTest::writerDescriptor(1000), FrontTest::Ops(), "Entry") {
      EXPECT_TRUE(writer_.initialize());
   }
   ~ShadowTestBase() override { Tolo::Platform::EventLoop::instance().clockSourceReset(); }

   std::unique_ptr<ValueShadow> makeShadow(U32 flags = 0) {
      return std::make_unique<ValueShadow>(handler_, table, FrontTest::Ops(), front_, flags);
   }
   // An asynchronous shadow that reads the loop's clock every 10 slots, the clock at now_ and
   // moving 0.01 s per entry the shadow finds.
   std::unique_ptr<ValueShadow> slicedShadow() {
      Tolo::Platform::EventLoop::instance().clockSourceIs([this] { return now_; });
      auto shadow = makeShadow(asynchronous);
      shadow->sampleIs(10);
      front_.onValue = [this](Entry const&) { now_ += 0.01; };
      return shadow;
   }
   std::map<Key, Entry> writerContents() { return contents<Writer, Key, Entry>(writer_); }
   void write(U32 id, U32 gen = 1) { writer_.write(entry(id, gen), true); }
   void remove(U32 id) {
      Entry removed;
      writer_.remove(Key(id), removed);
   }
   // Waits until the shadow applied the writer's newest notification.
   bool caughtUp(ValueShadow& s) {
      return pumpUntil([&] { return s.sequence() == writer_.conquer().sequence() && s.conquer().enabled(); });
   }

   EngineTest::TableBaseDir base_;
   Tolo::Platform::DebugHandler handler_{"Glima-shadow/values"};
   Writer writer_;
   ValueFront front_;
   double now_ = 10;
};

using ShadowSyncTest = ShadowTestBase;

TEST_F(ShadowSyncTest, SynchronousInitialSyncThenLiveNotifications) {
   for (U32 i = 0; i < 500; ++i) write(i);
   auto shadow = makeShadow();
   EXPECT_EQ(shadow->mountStatus(), 0);
   ASSERT_TRUE(shadow->initialize());
   // Synchronous: every slot was read inside initialize.
   EXPECT_EQ(shadow->mountStatus(), 2);
   EXPECT_EQ(shadow->members(), 500u);
   EXPECT_EQ(front_.values, 500);
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ(front_.readyCalls, std::vector<bool>{true});
   EXPECT_EQ(front_.mountStatusCalls, 1);
   EXPECT_EQ(shadow->sequence(), writer_.conquer().sequence());
   EXPECT_TRUE(shadow->connected());
   EXPECT_EQ(shadow->type(), Glima::shadow);
   EXPECT_EQ(shadow->minSize(), 0u);

   ASSERT_TRUE(caughtUp(*shadow));
   for (U32 i = 0; i < 100; ++i) write(i, 2);
   for (U32 i = 400; i < 500; ++i) remove(i);
   for (U32 i = 1000; i < 1100; ++i) write(i);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ(shadow->members(), writerContents().size());
   EXPECT_TRUE(shadow->quiesced());
   // Lookups answer from the local copy.
   bool found = false;
   Entry const* e = shadow->lookup(Key(5), found, nullptr);
   EXPECT_TRUE(found);
   EXPECT_EQ(*e, entry(5, 2));
   shadow->lookup(Key(450), found, nullptr);
   EXPECT_FALSE(found);
   // The same order as the direct reader's walk of the writer's chains.
   ValueReader direct(handler_, table, FrontTest::Ops());
   ASSERT_TRUE(direct.initialize());
   EXPECT_EQ((iterationOrder<ValueShadow, Key, Entry>(*shadow)), (iterationOrder<ValueReader, Key, Entry>(direct)));
   // A second initialize on a connected shadow changes nothing.
   int values = front_.values;
   EXPECT_TRUE(shadow->initialize());
   EXPECT_EQ(front_.values, values);
   Glima::Reader::Counters c = shadow->readerCounters();
   EXPECT_EQ(c.members, shadow->members());
   EXPECT_GT(c.conquerNotifications, 0u);
   EXPECT_GT(c.shadowMappedSize, 0u);
   EXPECT_GT(c.conquerPrimaryMappedSize, 0u);
}

TEST_F(ShadowSyncTest, AsynchronousSyncRunsInSlicesOnTheLoop) {
   for (U32 i = 0; i < 300; ++i) write(i);
   auto shadow = slicedShadow();
   ASSERT_TRUE(shadow->initialize());
   // Scheduled, not run: mounted, not yet synchronised.
   EXPECT_EQ(shadow->mountStatus(), 1);
   EXPECT_EQ(front_.values, 0);
   Tolo::Platform::EventLoop::instance().runOnce(0);
   // One slice: the clock is read every 10 slots and has moved 0.01 s per entry found.
   int const firstSlice = front_.values;
   EXPECT_GT(firstSlice, 5);
   EXPECT_LT(firstSlice, 300);
   EXPECT_EQ(shadow->mountStatus(), 1);
   // Notifications off between two slices: nothing runs; on again: the rest follows.
   shadow->notifying(false);
   Tolo::Platform::EventLoop::instance().runOnce(0);
   EXPECT_EQ(front_.values, firstSlice);
   shadow->notifying(true);
   shadow->yieldTimeIs(0);
   Tolo::Platform::EventLoop::instance().runOnce(0);
   EXPECT_EQ(front_.values, 300);
   EXPECT_EQ(shadow->mountStatus(), 2);
   EXPECT_GE(shadow->readerCounters().syncYields, 1u);
   EXPECT_EQ(front_.mirror, writerContents());
}

TEST_F(ShadowSyncTest, ASyncWhileOneRunsRestartsIt) {
   for (U32 i = 0; i < 200; ++i) write(i);
   auto shadow = slicedShadow();
   ASSERT_TRUE(shadow->initialize());
   Tolo::Platform::EventLoop::instance().runOnce(0);
   U32 const left = shadow->syncer().remaining();
   ASSERT_GT(left, 0u);
   Tolo::Platform::CaptureSink sink(handler_, 1u << 1);
   // A resync while the first synchronisation runs: it starts over from the top slot.
   shadow->resync();
   EXPECT_TRUE(sink.contains("Syncer::sync() Interrupting and restarting synchronization resync:1 asynchronous:1 "
                             "numSlots:" + std::to_string(shadow->capacity())));
   EXPECT_TRUE(shadow->syncer().resync());
   shadow->yieldTimeIs(0);
   ASSERT_TRUE(pumpUntil([&] { return shadow->syncer().remaining() == 0; }));
   EXPECT_EQ(shadow->mountStatus(), 2);
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ(shadow->readerCounters().resyncs, 1u);
}

TEST_F(ShadowSyncTest, ResyncAfterTheWriterDroppedNotifications) {
   for (U32 i = 0; i < 50; ++i) write(i);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   ASSERT_TRUE(caughtUp(*shadow));
   // Consumption off; the writer changes entries and claims to have dropped what came before.
   shadow->notifying(false);
   for (U32 i = 0; i < 50; i += 2) write(i, 7);
   for (U32 i = 1; i < 50; i += 4) remove(i);
   int values = front_.values;
   Mem::Atomics::store64(&writer_.conquer().primaryHeader()->minSeq, writer_.conquer().sequence());
   writer_.conquer().adoptHeader();
   shadow->notifying(true);
   // The shadow tells the writer where it is again; the acknowledgement starts a resync.
   ASSERT_TRUE(shadow->conquer().sendSequence(shadow->sequence()));
   ASSERT_TRUE(pumpUntil([&] { return shadow->readerCounters().resyncs == 1 && shadow->syncer().remaining() == 0; }));
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ(shadow->sequence(), writer_.conquer().sequence());
   // A resync of a value shadow reports only what changed.
   EXPECT_EQ(front_.values - values, 25);
   EXPECT_EQ(shadow->mountStatus(), 2);
   // Consumption runs again afterwards.
   write(1000);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(front_.mirror, writerContents());
}

TEST_F(ShadowSyncTest, RandomChurnWithSlotReuseAndCompaction) {
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize()); // an empty table: synchronised at once
   EXPECT_EQ(shadow->mountStatus(), 2);
   ASSERT_TRUE(pumpUntil([&] { return shadow->conquer().enabled(); }));
   std::mt19937 rng(11);
   U32 gen = 1;
   for (int round = 0; round < 12; ++round) {
      U32 const n = 50 + (rng() % 400);
      for (U32 i = 0; i < n; ++i) {
         U32 id = rng() % 3000;
         if (rng() % 3 == 0) {
            remove(id);
         } else {
            write(id, ++gen);
         }
      }
      if (round % 4 == 3) {
         // Empty most of the table so that the writer compacts its slots and buckets.
         for (auto const& [k, v] : writerContents()) {
            if (rng() % 10 != 0) remove(k.id);
         }
         writer_.shrink();
      }
      pump(20);
      if (round % 2 == 0) {
         ASSERT_TRUE(caughtUp(*shadow));
      }
   }
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ((contents<ValueShadow, Key, Entry>(*shadow)), writerContents());
   EXPECT_EQ(shadow->members(), writerContents().size());
   EXPECT_GT(writer_.counters().slotShrinks, 0u);
   // After the local array shrank and grew again, a slot not in use holds no links and the
   // default value, whether it was written or came from fresh memory.
   auto const* store = dynamic_cast<ValueShadow::ValueStore const*>(shadow->store());
   ASSERT_NE(store, nullptr);
   EXPECT_GT(shadow->readerCounters().shadowShrinks, 0u);
   U32 inUse = 0;
   for (U32 i = 0; i < store->numSlots(); ++i) {
      auto const* slot = store->slot(i);
      if (slot->prev != nullptr) {
         inUse += 1;
         continue;
      }
      ASSERT_EQ(slot->next, nullptr) << i;
      ASSERT_EQ(slot->value, Entry()) << i;
   }
   EXPECT_EQ(inUse, shadow->members());
}

// A synchronisation over slots the writer freed (their old bytes still there) leaves the local
// slots with no links and the default value, and the key that takes a freed slot later arrives
// as it would otherwise.
TEST_F(ShadowSyncTest, SyncOverFreedSlotsLeavesThemEmpty) {
   for (U32 i = 0; i < 300; ++i) write(i, 7);
   for (U32 i = 0; i < 300; i += 3) remove(i);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   EXPECT_EQ(shadow->members(), 200u);
   EXPECT_EQ(front_.mirror, writerContents());
   auto const* store = dynamic_cast<ValueShadow::ValueStore const*>(shadow->store());
   ASSERT_NE(store, nullptr);
   U32 vacant = 0;
   for (U32 i = 0; i < store->numSlots(); ++i) {
      auto const* slot = store->slot(i);
      if (slot->prev != nullptr) continue;
      vacant += 1;
      ASSERT_EQ(slot->next, nullptr) << i;
      ASSERT_EQ(slot->value, Entry()) << i;
   }
   EXPECT_GE(vacant, 100u);
   for (U32 i = 1000; i < 1100; ++i) write(i, 9);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ((contents<ValueShadow, Key, Entry>(*shadow)), writerContents());
}

// While a synchronisation runs, an observer called for a slot's entry sees the local copy as the
// callbacks so far made it: a lookup finds every key reported and none of those still to come,
// iteration shows exactly what was reported; for the synchronous first synchronisation, and
// for one in slices on the loop, between the slices as well.
TEST_F(ShadowSyncTest, ObserversDuringASynchronisationSeeWhatWasReported) {
   for (U32 i = 0; i < 300; ++i) write(i, 3);
   for (U32 i = 0; i < 300; i += 7) remove(i);
   std::map<Key, Entry> const expected = writerContents();
   for (bool sliced : {false, true}) {
      SCOPED_TRACE(sliced ? "in slices" : "synchronous");
      front_.mirror.clear();
      front_.values = 0;
      auto shadow = sliced ? slicedShadow() : makeShadow();
      if (sliced) shadow->sampleIs(3);
      auto seesTheReports = [&] {
         EXPECT_EQ((contents<ValueShadow, Key, Entry>(*shadow)), front_.mirror);
         EXPECT_EQ(shadow->members(), front_.mirror.size());
         for (auto const& [k, v] : expected) {
            bool found = false;
            Entry const* e = shadow->lookup(k, found, nullptr);
            ASSERT_EQ(found, front_.mirror.count(k) == 1) << k.id;
            if (found) {
               ASSERT_EQ(*e, v) << k.id;
            }
         }
      };
      int calls = 0;
      front_.onValue = [&](Entry const& v) {
         if (sliced) now_ += 0.01;
         bool found = false;
         Entry const* e = shadow->lookup(v.fwkKey(), found, nullptr);
         EXPECT_TRUE(found);
         EXPECT_EQ(*e, v);
         if (++calls % 9 == 0) seesTheReports();
      };
      ASSERT_TRUE(shadow->initialize());
      while (sliced && shadow->syncer().remaining() != 0) {
         seesTheReports();
         Tolo::Platform::EventLoop::instance().runOnce(0);
      }
      EXPECT_EQ(shadow->mountStatus(), 2);
      EXPECT_EQ(front_.values, static_cast<int>(expected.size()));
      EXPECT_EQ(front_.mirror, expected);
      seesTheReports();
      if (sliced) {
         EXPECT_GT(shadow->readerCounters().syncYields, 10u);
      }
   }
}

// The writer moves entries to slots the walk has still to read: the walk meets each such key
// twice. The second meeting takes the key into its new slot and is reported only when the value
// differs; what the walk missed meanwhile arrives through the queue.
TEST_F(ShadowSyncTest, AKeyTheWriterMovesDuringTheWalkIsMetTwice) {
   for (U32 i = 0; i < 200; ++i) write(i, 1);
   // Free slots low in the table for the moved entries.
   remove(3);
   remove(4);
   auto shadow = makeShadow();
   std::map<U32, int> reported;
   front_.onValue = [&](Entry const& v) {
      U32 const id = v.fwkKey().id;
      if (++reported[id] != 1) return;
      // Each key out of its slot, another one into it, the key into a free slot lower down.
      if (id == 150) {
         remove(150);
         write(900);
         write(150, 1); // the same value
      } else if (id == 120) {
         remove(120);
         write(901);
         write(120, 2); // another value
      }
   };
   ASSERT_TRUE(shadow->initialize());
   EXPECT_EQ(shadow->readerCounters().indexMoves, 2u);
   EXPECT_EQ(reported[150], 1);
   EXPECT_EQ(reported[120], 2);
   EXPECT_EQ(front_.mirror.at(Key(120)), entry(120, 2));
   EXPECT_EQ(front_.mirror.count(Key(900)), 0u);
   EXPECT_EQ(shadow->members(), 198u);
   front_.onValue = nullptr;
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ((contents<ValueShadow, Key, Entry>(*shadow)), writerContents());
   EXPECT_EQ(shadow->members(), 200u);
}

TEST_F(ShadowSyncTest, NewKeysBeyondTheLocalSlotsAsTheWriterGrows) {
   write(1);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   ASSERT_TRUE(caughtUp(*shadow));
   U32 const slotsBefore = shadow->store()->numSlots();
   // One new key at a time, each consumed before the next, so that every notification names a
   // slot beyond what the shadow has seen of the writer's table.
   for (U32 i = 2; i < 700; ++i) {
      write(i);
      ASSERT_TRUE(caughtUp(*shadow)) << i;
   }
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_GT(shadow->store()->numSlots(), slotsBefore);
   EXPECT_EQ(front_.mirror, writerContents());
   EXPECT_EQ(shadow->members(), 699u);
   EXPECT_GT(shadow->readerCounters().shadowGrows, 1u);
}

TEST_F(ShadowSyncTest, TheLocalCopyShrinksWhenItEmptiesAndGrowsBack) {
   for (U32 i = 0; i < 40; ++i) write(i);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   ASSERT_TRUE(caughtUp(*shadow));
   U32 const slots = shadow->store()->numSlots();
   ASSERT_GT(slots, 0u);
   // Never below a slot in use, nor below the writer's own slot count while entries remain.
   for (U32 i = 1; i < 40; ++i) remove(i);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_GE(shadow->store()->numSlots(), std::min(slots, shadow->capacity()));
   EXPECT_EQ(shadow->members(), 1u);
   // The last entry gone: nothing is in use, the local array goes (the writer keeps its slots).
   remove(0);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(shadow->store()->numSlots(), 0u);
   EXPECT_GE(shadow->readerCounters().shadowShrinks, 1u);
   EXPECT_EQ(shadow->members(), 0u);
   write(5, 3);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_GT(shadow->store()->numSlots(), 0u);
   EXPECT_EQ(front_.mirror, writerContents());
}

TEST_F(ShadowSyncTest, ASlotReusedForAnotherKeyWhileTheShadowLagsKeepsTheNewKey) {
   // The shadow's only entry is removed and its slot taken by another key before the shadow reads
   // the queue: it hears one notification for the slot, holding the new key. Dropping the old key
   // empties the local copy; the new key must arrive all the same.
   for (U32 flags : {0u, U32(keyShadow)}) {
      SCOPED_TRACE(flags ? "key shadow" : "value shadow");
      for (auto const& [k, v] : writerContents()) remove(k.id);
      write(1);
      front_.mirror.clear();
      front_.keySet.clear();
      auto shadow = makeShadow(flags);
      ASSERT_TRUE(shadow->initialize());
      ASSERT_TRUE(caughtUp(*shadow));
      remove(1);
      write(2);
      ASSERT_TRUE(caughtUp(*shadow));
      EXPECT_EQ(shadow->members(), 1u);
      if (flags) {
         EXPECT_EQ(front_.keySet, (std::map<Key, bool>{{Key(2), true}}));
      } else {
         EXPECT_EQ(front_.mirror, writerContents());
      }
   }
}

TEST_F(ShadowSyncTest, LookupsInsideCallbacks) {
   write(1);
   write(2);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   ASSERT_TRUE(caughtUp(*shadow));
   int checked = 0;
   front_.onKeyDel = [&](Key const& k) {
      bool found = true;
      shadow->lookup(k, found, nullptr);
      EXPECT_FALSE(found);
      shadow->lookup(Key(2), found, nullptr);
      EXPECT_TRUE(found);
      ++checked;
   };
   front_.onValue = [&](Entry const& v) {
      bool found = false;
      Entry const* e = shadow->lookup(v.fwkKey(), found, nullptr);
      EXPECT_TRUE(found);
      EXPECT_EQ(*e, v);
      ++checked;
   };
   remove(1);
   write(2, 9);
   ASSERT_TRUE(caughtUp(*shadow));
   EXPECT_EQ(checked, 2);
   Glima::Reader::Counters c = shadow->readerCounters();
   EXPECT_EQ(c.notifyLookupHits, 2u);
   EXPECT_EQ(c.notifyLookupMisses, 1u);
}

// The version anchor of a shadow: a lookup from inside a change callback anchors to the writer's
// slot the notification was read from, whatever else the callback reads meanwhile; a direct
// lookup anchors to what it read in the writer's memory; nothing found, nothing to anchor to.
TEST_F(ShadowSyncTest, VersionAnchorsOfTheNotifiedEntryAndOfDirectLookups) {
   for (U32 i = 1; i <= 3; ++i) write(i);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   ASSERT_TRUE(caughtUp(*shadow));
   ValueReader direct(handler_, table, FrontTest::Ops());
   ASSERT_TRUE(direct.initialize());
   auto writerAnchor = [&](U32 id) {
      bool found = false;
      direct.lookup(Key(id), found, nullptr);
      EXPECT_TRUE(found) << id;
      return direct.getCacheVersionAnchor();
   };
   constexpr Mem::CacheVersionAnchor nothing{0, 0xFFFFFFFEu};
   Mem::CacheVersionAnchor inCallback, afterDirect, again;
   int calls = 0;
   front_.onValue = [&](Entry const& v) {
      if (v.fwkKey() != Key(2)) return;
      ++calls;
      bool found = false;
      shadow->lookup(Key(2), found, nullptr);
      EXPECT_TRUE(found);
      inCallback = shadow->getCacheVersionAnchor();
      EXPECT_NO_THROW(shadow->validateVersionAnchor());
      shadow->directLookup(Key(3), found, nullptr);
      EXPECT_TRUE(found);
      afterDirect = shadow->getCacheVersionAnchor();
      shadow->lookup(Key(2), found, nullptr);
      again = shadow->getCacheVersionAnchor();
   };
   write(2, 5);
   ASSERT_TRUE(caughtUp(*shadow));
   ASSERT_EQ(calls, 1);
   EXPECT_EQ(inCallback, writerAnchor(2));
   EXPECT_EQ(afterDirect, writerAnchor(3));
   EXPECT_EQ(again, inCallback);
   front_.onValue = nullptr;

   // The entry notified last changes in the writer: the anchor no longer holds.
   bool found = false;
   shadow->lookup(Key(2), found, nullptr);
   EXPECT_NO_THROW(shadow->validateVersionAnchor());
   write(2, 6);
   EXPECT_THROW(shadow->validateVersionAnchor(), Mem::VersionMismatchException);
   // Direct lookups: a hit anchors to the writer's slot, a miss to nothing.
   shadow->directLookup(Key(1), found, nullptr);
   EXPECT_TRUE(found);
   EXPECT_EQ(shadow->getCacheVersionAnchor(), writerAnchor(1));
   EXPECT_NO_THROW(shadow->validateVersionAnchor());
   shadow->directLookup(Key(99), found, nullptr);
   EXPECT_FALSE(found);
   EXPECT_EQ(shadow->getCacheVersionAnchor(), nothing);
   shadow->directLookup(Key(1), found, nullptr);
   shadow->lookup(Key(99), found, nullptr);
   EXPECT_FALSE(found);
   EXPECT_EQ(shadow->getCacheVersionAnchor(), nothing);

   // Detached: the writer's regions are unmapped, and an anchor into them names nothing.
   shadow->directLookup(Key(1), found, nullptr);
   shadow->detach();
   EXPECT_THROW(shadow->validateVersionAnchor(), Mem::VersionMismatchException);
}

TEST_F(ShadowSyncTest, DetachFromInsideCallbacks) {
   for (U32 i = 0; i < 20; ++i) write(i);
   // During the first synchronisation.
   auto shadow = makeShadow();
   front_.onValue = [&](Entry const&) {
      if (front_.values == 5) shadow->detach();
   };
   ASSERT_TRUE(shadow->initialize());
   EXPECT_EQ(shadow->mountStatus(), 0);
   EXPECT_EQ(front_.values, 5);
   EXPECT_EQ(shadow->members(), 0u);
   // Again, during a queue pass.
   front_.onValue = nullptr;
   ASSERT_TRUE(shadow->initialize());
   EXPECT_EQ(shadow->mountStatus(), 2);
   ASSERT_TRUE(caughtUp(*shadow));
   int seen = 0;
   front_.onValue = [&](Entry const&) {
      if (++seen == 3) shadow->detach();
   };
   for (U32 i = 0; i < 10; ++i) write(i, 5);
   pumpUntil([&] { return seen >= 3; }, 2.0);
   pump(20);
   EXPECT_EQ(seen, 3);
   EXPECT_EQ(shadow->mountStatus(), 0);
   EXPECT_FALSE(shadow->connected());
   EXPECT_TRUE(front_.corruption.empty());
}

TEST_F(ShadowSyncTest, FlushReportsRemovalsOnlyWhenAsked) {
   for (U32 i = 0; i < 10; ++i) write(i);
   {
      auto quiet = makeShadow();
      ASSERT_TRUE(quiet->initialize());
      quiet->detach();
      EXPECT_EQ(front_.dels, 0);
      EXPECT_EQ(quiet->mountStatus(), 0);
      EXPECT_EQ(quiet->members(), 0u);
      bool found = true;
      quiet->lookup(Key(1), found, nullptr);
      EXPECT_FALSE(found);
   }
   front_.keyEvents.clear();
   auto loud = makeShadow(reportRemovals);
   ASSERT_TRUE(loud->initialize());
   loud->detach();
   EXPECT_EQ(front_.dels, 10);
   for (auto const& [k, n] : front_.keyEvents) EXPECT_EQ(n, 2) << k; // onValue at sync, onKeyDel at flush
   EXPECT_TRUE(front_.mirror.empty());
}

TEST_F(ShadowSyncTest, InitializeFailuresAndABadReaderSequence) {
   Tolo::Platform::CaptureSink sink(handler_, 1);
   {
      // No table at all.
      Tolo::Platform::DebugHandler h("Glima-shadow/none");
      Tolo::Platform::CaptureSink s2(h, 1);
      ValueShadow none(h, "shadow/none", FrontTest::Ops(), front_, 0);
      EXPECT_FALSE(none.initialize());
      EXPECT_TRUE(s2.contains("GlimaShadow::initialize() glima.initialize() Failed"));
   }
   write(1);
   auto shadow = makeShadow();
   ASSERT_TRUE(shadow->initialize());
   ASSERT_TRUE(caughtUp(*shadow));
   // The connection drops; the front hears of it.
   shadow->conquer().doCloseWriterConnection(false);
   EXPECT_EQ(front_.disconnects, 1);
   // A shadow that claims more than the writer ever wrote is corrupt.
   shadow->counters().sequence = writer_.conquer().sequence() + 5;
   EXPECT_FALSE(shadow->initialize());
   ASSERT_EQ(front_.corruption.size(), 1u);
   EXPECT_NE(front_.corruption[0].find("GlimaShadow::doInitialize() bad reader sequence:"), std::string::npos);
}

// A key shadow over a table of variable-size values.
TEST(KeyShadowTest, KeysLocallyValuesFromTheWriter) {
   EngineTest::TableBaseDir base;
   Tolo::Platform::DebugHandler handler("Glima-shadow/vias");
   ViaWriter writer(handler, "shadow/vias", Glima::MapDescriptor(Glima::writer, 1000), ViaOps(), "Via");
   ASSERT_TRUE(writer.initialize());
   auto via = [](U32 i, U32 p = 0) {
      return EngineTest::ViaWrapper(EngineTest::ViaValue(EngineTest::ViaKey(1, 2, i), "vrf" + std::to_string(i), p));
   };
   for (U32 i = 0; i < 200; ++i) writer.write(via(i), true);
   ViaFront front;
   ViaShadow shadow(handler, "shadow/vias", ViaOps(), front, keyShadow);
   ASSERT_TRUE(shadow.initialize());
   EXPECT_EQ(shadow.mountStatus(), 2);
   EXPECT_EQ(shadow.type(), Glima::shadow);
   EXPECT_EQ(front.keys, 200);
   EXPECT_EQ(shadow.members(), 200u);
   EXPECT_GT(shadow.readerCounters().gorvaMappedSize, 0u);
   ASSERT_TRUE(pumpUntil([&] { return shadow.conquer().enabled(); }));
   writer.write(via(7, 99), true);
   EngineTest::ViaWrapper removed;
   writer.remove(EngineTest::ViaKey(1, 2, 8), removed);
   ASSERT_TRUE(pumpUntil([&] { return shadow.sequence() == writer.conquer().sequence(); }));
   // The value comes from shared memory.
   bool found = false;
   EngineTest::ViaWrapper const* v = shadow.lookup(EngineTest::ViaKey(1, 2, 7), found, nullptr);
   ASSERT_TRUE(found);
   EXPECT_EQ(v->payloadType(), 99u);
   shadow.lookup(EngineTest::ViaKey(1, 2, 8), found, nullptr);
   EXPECT_FALSE(found);
   EXPECT_EQ(front.keySet.size(), 199u);
   EXPECT_EQ((contents<ViaShadow, EngineTest::ViaKey, EngineTest::ViaWrapper>(shadow)),
             (contents<ViaWriter, EngineTest::ViaKey, EngineTest::ViaWrapper>(writer)));
   // A resync of a key shadow reports every key again. It runs in slices on the loop (the
   // shortest budget here, so that it is sliced under any load).
   int keys = front.keys;
   shadow.yieldTimeIs(1e-9);
   shadow.resync();
   ASSERT_TRUE(pumpUntil([&] { return shadow.syncer().remaining() == 0; }));
   EXPECT_GT(shadow.readerCounters().syncYields, 0u);
   EXPECT_EQ(front.keys - keys, 199);
   // Its values are read from the writer's slots: a lookup anchors to the slot it read.
   ViaOps readerOps;
   Glima::GlimaReader<EngineTest::ViaKey, EngineTest::ViaWrapper, ViaOps> direct(handler, "shadow/vias", readerOps);
   ASSERT_TRUE(direct.initialize());
   direct.lookup(EngineTest::ViaKey(1, 2, 7), found, nullptr);
   ASSERT_TRUE(found);
   shadow.lookup(EngineTest::ViaKey(1, 2, 7), found, nullptr);
   ASSERT_TRUE(found);
   EXPECT_EQ(shadow.getCacheVersionAnchor(), direct.getCacheVersionAnchor());
   EXPECT_NO_THROW(shadow.validateVersionAnchor());
   writer.write(via(7, 100), true);
   EXPECT_THROW(shadow.validateVersionAnchor(), Mem::VersionMismatchException);
}

// The shadow's counters carry the direct reader's region and slab sizes, also after the writer
// grew its slots region and its slabs and the reader followed.
TEST(ShadowCountersTest, RegionAndSlabSizesFollowTheDirectReader) {
   EngineTest::TableBaseDir base;
   Tolo::Platform::DebugHandler handler("Glima-shadow/sizes");
   ViaWriter writer(handler, "shadow/sizes", Glima::MapDescriptor(Glima::writer, 20000), ViaOps(), "Via");
   ASSERT_TRUE(writer.initialize());
   auto via = [](U32 i) {
      return EngineTest::ViaWrapper(
         EngineTest::ViaValue(EngineTest::ViaKey(1, 2, i), std::string(i % 90, 'n'), i));
   };
   writer.write(via(0), true);
   ViaFront front;
   ViaShadow shadow(handler, "shadow/sizes", ViaOps(), front, 0);
   ASSERT_TRUE(shadow.initialize());
   ASSERT_TRUE(pumpUntil([&] { return shadow.conquer().enabled(); }));
   Glima::Reader::Counters const before = shadow.readerCounters();
   for (U32 i = 1; i < 6000; ++i) writer.write(via(i), true);
   ASSERT_TRUE(pumpUntil([&] { return shadow.sequence() == writer.conquer().sequence(); }));
   Glima::Reader::Counters const c = shadow.readerCounters();
   Glima::Reader::Counters const r = shadow.directReader().readerCounters();
   EXPECT_GT(c.slotRemaps, before.slotRemaps);
   EXPECT_GT(c.slotsMappedSize, before.slotsMappedSize);
   EXPECT_EQ(c.slotsMappedSize, r.slotsMappedSize);
   EXPECT_GT(c.bucketsMappedSize, 0u);
   EXPECT_EQ(c.bucketsMappedSize, r.bucketsMappedSize);
   U64 slabBytes = 0, slabBytesBefore = 0;
   for (U32 i = 0; i < Glima::Writer::Counters::numSlabs; ++i) {
      EXPECT_EQ(c.slabMappedSize[i], r.slabMappedSize[i]) << "slab " << i;
      slabBytes += c.slabMappedSize[i];
      slabBytesBefore += before.slabMappedSize[i];
   }
   EXPECT_GT(slabBytes, slabBytesBefore);
}

} // namespace
