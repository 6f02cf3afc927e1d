// The notification-queue reader against queue files written by hand: positions, the newest
// sequence, quiescence, remaps and swaps in the middle of a walk, tombstones, time slices on a
// clock of the test's own, the acknowledgement, and the kick socket against the writer's end.
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include "Glima/ConquerReader.h"
#include "Glima/ConquerWriter.h"
#include "Glima/Util.h"
#include "Mem/Shared.h"
#include "Mem/WriterKickSm.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/EngineTestSupport.h"

namespace {

using Glima::Conquer;
using Glima::ConquerReader;

constexpr U32 tomb = Conquer::tombstoneSlot;
constexpr char const* tableName = "queue/t";
SharedMem::GorvaId const gorva = SharedMem::GorvaId::make(4242, 3);

// The two queue files of a table, written by the test as a writer would.
class QueueFiles {
public:
   QueueFiles(Tolo::Platform::DebugHandler& handler, std::string const& dir)
      : file_{Mem::Shared(handler, dir, Conquer::fileNameOf(0)), Mem::Shared(handler, dir, Conquer::fileNameOf(1))} {}

   void format(U32 capacity = 64) {
      for (U32 id = 0; id < 2; ++id) {
         void* b = file_[id].attach(fileBytes(capacity), Mem::readWrite);
         ASSERT_NE(b, nullptr);
         std::memset(b, 0, 72);
         auto* h = header(id);
         std::memcpy(h->magic, Conquer::magicText, 8);
         h->version = Conquer::formatVersion;
         h->gorva = gorva.value();
         h->minSeq = 1;
         table(id)->size = Mem::VerU32(0, capacity);
      }
   }
   // Bytes a reader needs for `capacity` entries.
   static std::size_t fileBytes(U32 capacity) { return 72 + std::size_t(capacity) * 12; }

   Conquer::Header* header(U32 id) { return static_cast<Conquer::Header*>(file_[id].base()); }
   Conquer::Table* table(U32 id) {
      return reinterpret_cast<Conquer::Table*>(static_cast<char*>(file_[id].base()) + Conquer::tableOffset);
   }
   void entries(U32 id, std::vector<std::pair<U64, U32>> const& list) {
      auto* t = table(id);
      char* e = reinterpret_cast<char*>(t) + 12;
      for (std::size_t i = 0; i < list.size(); ++i) {
         std::memcpy(e + 12 * i, &list[i].first, 8);
         std::memcpy(e + 12 * i + 8, &list[i].second, 4);
      }
      Mem::Atomics::store32(&t->count, static_cast<U32>(list.size()));
      U64 last = list.empty() ? 0 : list.back().first;
      if (last > header(0)->sequence) header(0)->sequence = last;
   }
   void append(U32 id, U64 seq, U32 slot) {
      auto* t = table(id);
      U32 n = t->count;
      char* e = reinterpret_cast<char*>(t) + 12 + 12 * std::size_t(n);
      std::memcpy(e, &seq, 8);
      std::memcpy(e + 8, &slot, 4);
      Mem::Atomics::store32(&t->count, n + 1);
   }
   void tombstone(U32 id, U32 pos) {
      char* e = reinterpret_cast<char*>(table(id)) + 12 + 12 * std::size_t(pos);
      Mem::Atomics::store32(e + 8, tomb);
   }
   // Makes `id` active with the generation raised.
   void activate(U32 id) {
      auto* h = header(0);
      Mem::Atomics::store64(&h->generation, U64(h->generation + 1) | (U64(id) << 32));
   }
   // Grows table `id` to `capacity` (the file first, then the size word with a new version).
   void grow(U32 id, U32 capacity) {
      ASSERT_NE(file_[id].resize(fileBytes(capacity)), nullptr);
      auto* t = table(id);
      t->size.setAtomic(t->size.version + 1, capacity);
   }
   // Publishes a capacity without growing the file.
   void claimCapacity(U32 id, U32 capacity) {
      auto* t = table(id);
      t->size.setAtomic(t->size.version + 1, capacity);
   }
   void minSeqIs(U64 s) { Mem::Atomics::store64(&header(0)->minSeq, s); }

private:
   Mem::Shared file_[2];
};

// The shadow's side, recording what the reader asks of it.
class FakeOwner : public ConquerReader::Owner {
public:
   bool conquerSlot(U32 slot, U64 seq) override {
      applied.emplace_back(seq, slot);
      if (action) return action(slot, seq);
      return true;
   }
   double conquerYieldTime() const override { return yieldTime; }
   U32 conquerSample() const override { return sample; }
   void maybeEnableConquer() override { ++enables; }
   void resync() override { ++resyncs; }
   void conquerCorruption(std::string const& reason) override { corruption.push_back(reason); }
   void conquerDisconnected() override { ++disconnects; }
   void conquerWriterGone() override { ++writerGone; }

   std::vector<std::pair<U64, U32>> applied;
   std::function<bool(U32, U64)> action;
   double yieldTime = 0.05;
   U32 sample = 8;
   int enables = 0;
   int resyncs = 0;
   int disconnects = 0;
   int writerGone = 0;
   std::vector<std::string> corruption;
};

class ConquerReaderTest : public ::testing::Test {
protected:
   ConquerReaderTest()
      : root_(handler_, tableName), files_(handler_, root_.path()),
        reader_(std::make_unique<ConquerReader>(handler_, root_, counters_, owner_)) {}
   ~ConquerReaderTest() override { Tolo::Platform::EventLoop::instance().clockSourceReset(); }

   void SetUp() override {
      files_.format();
      SharedMem::GorvaFile(handler_, root_).write(gorva);
   }
   void initialize() { ASSERT_TRUE(reader_->initialize()); }
   // Restarts consumption after `seq`, as the shadow does once a synchronisation completed.
   void startAfter(U64 seq) {
      counters_.sequence = seq;
      reader_->enabledIs(true);
      reader_->handleEnabled();
   }
   void turnLoop(int turns = 4) {
      for (int i = 0; i < turns; ++i) Tolo::Platform::EventLoop::instance().runOnce(0.01);
   }
   // The writer's end listening, the queue holding `entries`, the reader connected and past them.
   void followWriter(Mem::WriterKickSm& writer, std::vector<std::pair<U64, U32>> const& entries) {
      writer.createKickSocket();
      writer.doEnableListen();
      files_.entries(0, entries);
      initialize();
      turnLoop();
      startAfter(0);
      turnLoop();
   }

   EngineTest::TableBaseDir base_;
   Tolo::Platform::DebugHandler handler_{"Glima-queue/t"};
   Glima::RootPath root_;
   QueueFiles files_;
   Glima::Reader::Counters counters_;
   FakeOwner owner_;
   std::unique_ptr<ConquerReader> reader_;
};

TEST_F(ConquerReaderTest, PositionLatestSequenceAndQuiescence) {
   files_.entries(0, {{10, 1}, {20, tomb}, {30, 3}, {40, 4}, {50, tomb}});
   initialize();
   struct Case {
      U64 lastSeq;
      U32 position;
   };
   // The first entry above lastSeq; 0 also when lastSeq is above every entry.
   for (Case c : std::vector<Case>{{0, 0}, {5, 0}, {10, 1}, {15, 1}, {20, 2}, {30, 3}, {45, 4}, {50, 5}, {60, 0}}) {
      SCOPED_TRACE(c.lastSeq);
      startAfter(c.lastSeq);
      EXPECT_TRUE(reader_->findPosition());
      EXPECT_EQ(reader_->position(), c.position);
      EXPECT_EQ(reader_->lastSeq(), c.lastSeq);
   }
   EXPECT_GT(counters_.conquerSearchSteps, 0u);
   EXPECT_EQ(reader_->latestSequence(), 50u);

   counters_.sequence = 40;
   EXPECT_FALSE(reader_->quiesced());
   counters_.sequence = 50;
   EXPECT_TRUE(reader_->quiesced());
   // Right after a swap: not quiesced until a search ran.
   files_.entries(1, {{50, tomb}});
   files_.activate(1);
   EXPECT_FALSE(reader_->quiesced());
   EXPECT_EQ(reader_->latestSequence(), 50u);
   EXPECT_EQ(reader_->activeTableId(), 1u);
   EXPECT_TRUE(reader_->quiesced());
}

TEST_F(ConquerReaderTest, EmptyQueue) {
   initialize();
   EXPECT_FALSE(reader_->findPosition());
   EXPECT_EQ(reader_->latestSequence(), 0u);
   EXPECT_TRUE(reader_->quiesced()); // entry 0 of an empty table reads as sequence 0
   // A pass that has to search and finds nothing; then one whose position is still valid.
   startAfter(0);
   reader_->conquer();
   EXPECT_EQ(counters_.conquerEmpty, 1u);
   files_.append(0, 1, 7);
   reader_->conquer();
   EXPECT_EQ(owner_.applied, (std::vector<std::pair<U64, U32>>{{1, 7}}));
   EXPECT_EQ(counters_.conquerCaughtUp, 1u);
   reader_->conquer();
   EXPECT_EQ(counters_.conquerCaughtUp, 2u);
   EXPECT_EQ(owner_.applied.size(), 1u);
}

TEST_F(ConquerReaderTest, ConsumesAndSkipsTombstoneRuns) {
   files_.entries(0, {{3, 1}, {4, tomb}, {5, 2}, {6, tomb}, {7, tomb}, {8, tomb}});
   initialize();
   startAfter(2);
   EXPECT_EQ(reader_->conquer(), 8u);
   EXPECT_EQ(owner_.applied, (std::vector<std::pair<U64, U32>>{{3, 1}, {5, 2}}));
   EXPECT_EQ(counters_.conquerNotifications, 2u);
   EXPECT_EQ(counters_.conquerTombstones, 4u);
   EXPECT_EQ(counters_.conquerCaughtUp, 1u);
   // lastSeq moved over the trailing tombstones; the shadow's sequence did not.
   EXPECT_EQ(reader_->lastSeq(), 8u);
   EXPECT_EQ(counters_.sequence, 5u);
   EXPECT_EQ(reader_->position(), 6u);
}

TEST_F(ConquerReaderTest, DoSlotFailures) {
   files_.entries(0, {{1, 10}, {2, 11}, {3, 12}});
   initialize();
   startAfter(0);
   // The writer tombstones slot 11's entry while the shadow reads it: skipped.
   owner_.action = [&](U32 slot, U64) {
      if (slot != 11) return true;
      files_.tombstone(0, 1);
      return false;
   };
   reader_->conquer();
   EXPECT_EQ(owner_.applied, (std::vector<std::pair<U64, U32>>{{1, 10}, {2, 11}, {3, 12}}));
   EXPECT_EQ(counters_.doSlotFailures, 1u);
   EXPECT_EQ(counters_.conquerTombstones, 1u);
   EXPECT_EQ(counters_.sequence, 3u);

   // The writer swaps while the shadow reads: the notification is looked up again in the new
   // table, where it stands again.
   files_.append(0, 4, 13);
   files_.append(0, 5, 14);
   owner_.applied.clear();
   bool swapped = false;
   owner_.action = [&](U32 slot, U64) {
      if (slot != 13 || swapped) return true;
      swapped = true;
      files_.entries(1, {{4, 13}, {5, 14}});
      files_.activate(1);
      return false;
   };
   U32 swapsBefore = counters_.conquerSwaps;
   reader_->conquer();
   EXPECT_EQ(owner_.applied, (std::vector<std::pair<U64, U32>>{{4, 13}, {4, 13}, {5, 14}}));
   EXPECT_EQ(counters_.doSlotFailures, 2u);
   EXPECT_GE(counters_.conquerSwaps, swapsBefore + 2);
   EXPECT_EQ(reader_->activeTableId(), 1u);
   EXPECT_EQ(counters_.sequence, 5u);
}

TEST_F(ConquerReaderTest, SwapAndResizeInTheMiddleOfAWalk) {
   std::vector<std::pair<U64, U32>> first;
   for (U64 s = 1; s <= 10; ++s) first.emplace_back(s, U32(s));
   files_.entries(0, first);
   initialize();
   startAfter(0);
   // After slot 5 the writer moves the live entries to a grown secondary table, then writes more.
   owner_.action = [&](U32 slot, U64) {
      if (slot == 5) {
         files_.grow(1, 1000);
         std::vector<std::pair<U64, U32>> moved;
         for (U64 s = 1; s <= 10; ++s) moved.emplace_back(s, s % 2 ? tomb : U32(s));
         for (U64 s = 11; s <= 600; ++s) moved.emplace_back(s, U32(s));
         files_.entries(1, moved);
         files_.activate(1);
      }
      return true;
   };
   owner_.yieldTime = 0;
   reader_->conquer();
   EXPECT_EQ(reader_->activeTableId(), 1u);
   EXPECT_EQ(reader_->lastSeq(), 600u);
   EXPECT_EQ(counters_.sequence, 600u);
   // 1..5 before the swap, then the even ones of 6..10 and 11..600 after it.
   ASSERT_EQ(owner_.applied.size(), 5u + 3u + 590u);
   EXPECT_EQ(owner_.applied[5], (std::pair<U64, U32>{6, 6}));
   EXPECT_EQ(owner_.applied[6], (std::pair<U64, U32>{8, 8}));
   EXPECT_GE(counters_.conquerResizes, 2u);
   EXPECT_EQ(reader_->notifications(1).capacity(), 1000u);
   EXPECT_GE(reader_->mappedSize(1), QueueFiles::fileBytes(1000));
}

TEST_F(ConquerReaderTest, SwapDuringTheSearchStartsItAgain) {
   files_.entries(0, {{1, 1}, {2, 2}, {3, 3}});
   initialize();
   startAfter(2);
   Tolo::Platform::CaptureSink sink(handler_);
   // The search remaps the active table before it probes: swap right then, once.
   bool swapped = false;
   int again = 0;
   handler_.sinkIs([&](Tolo::Platform::DebugRecord const& r) {
      if (!swapped && r.message.find("ConquerReader::doResize() successful") != std::string::npos) {
         swapped = true;
         files_.entries(1, {{2, tomb}, {3, 3}, {4, 4}});
         files_.activate(1);
      }
      if (r.message.find("conquerSwapped again") != std::string::npos) ++again;
   });
   EXPECT_TRUE(reader_->findPosition());
   EXPECT_TRUE(swapped);
   EXPECT_GE(again, 1);
   EXPECT_EQ(reader_->activeTableId(), 1u);
   EXPECT_EQ(reader_->position(), 1u);
   handler_.sinkIs(nullptr);
}

TEST_F(ConquerReaderTest, ShortFileWhileTheHeaderIsStableIsCorruption) {
   files_.entries(0, {{1, 1}});
   initialize();
   startAfter(0);
   reader_->conquer();
   files_.claimCapacity(0, 100000);
   try {
      reader_->doResize();
      FAIL() << "no exception";
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_NE(std::string(e.what()).find("ConquerReader::doResize() requesting to map"), std::string::npos)
         << e.what();
      EXPECT_NE(std::string(e.what()).find(" 100000 conquer notifications. Requested file resize to 1200072"),
                std::string::npos)
         << e.what();
   }
}

TEST_F(ConquerReaderTest, UnexpectedSequenceReachesTheFront) {
   files_.entries(0, {{5, 1}, {6, 2}});
   initialize();
   // A shadow that claims to be beyond every entry: the search ends at 0 and entry 0 is stale.
   startAfter(9);
   EXPECT_THROW(reader_->doProcessNotifications(), Tolo::CorruptionDetectedException);
   ASSERT_EQ(owner_.corruption.size(), 1u);
   EXPECT_EQ(owner_.corruption[0],
             "ConquerReader::doConquer() unexpected sequence in active queue, lastSeq:9 notifSeq:5 notifSlot:1 "
             "currentPos:0 tablePos:2");
   EXPECT_TRUE(owner_.applied.empty());
}

TEST_F(ConquerReaderTest, TimeSlicesOnTheLoopClock) {
   std::vector<std::pair<U64, U32>> list;
   for (U64 s = 1; s <= 20; ++s) list.emplace_back(s, U32(s));
   files_.entries(0, list);
   initialize();
   double now = 100;
   Tolo::Platform::EventLoop::instance().clockSourceIs([&] { return now; });
   owner_.action = [&](U32, U64) {
      now += 0.02;
      return true;
   };
   owner_.sample = 4;
   startAfter(0);
   // The clock is read after 4 notifications: 0.08 s spent, more than 0.05.
   reader_->conquer();
   EXPECT_TRUE(reader_->yielded());
   EXPECT_EQ(owner_.applied.size(), 4u);
   EXPECT_EQ(counters_.conquerYields, 1u);
   // The next pass goes on where this one stopped, without a search.
   U32 steps = counters_.conquerSearchSteps;
   reader_->conquer();
   EXPECT_EQ(owner_.applied.size(), 8u);
   EXPECT_EQ(owner_.applied[4].first, 5u);
   EXPECT_EQ(counters_.conquerSearchSteps, steps);
   // Sample 1: the clock is read after every notification (0.06 > 0.05 after three).
   owner_.sample = 1;
   reader_->conquer();
   EXPECT_EQ(owner_.applied.size(), 11u);
   // yieldTime 0: never yields.
   owner_.yieldTime = 0;
   reader_->conquer();
   EXPECT_FALSE(reader_->yielded());
   EXPECT_EQ(owner_.applied.size(), 20u);
   EXPECT_EQ(counters_.conquerYields, 3u);
}

TEST_F(ConquerReaderTest, DetachInsideDoSlotEndsThePass) {
   files_.entries(0, {{1, 1}, {2, 2}, {3, 3}});
   initialize();
   startAfter(0);
   owner_.action = [&](U32 slot, U64) {
      if (slot == 2) {
         reader_->doCloseWriterConnection(true);
         reader_->detach();
         return false;
      }
      return true;
   };
   reader_->conquer();
   EXPECT_EQ(owner_.applied.size(), 2u);
   EXPECT_FALSE(reader_->attached());
   // Nothing is read from the unmapped queue afterwards.
   EXPECT_EQ(reader_->latestSequence(), 0u);
   EXPECT_FALSE(reader_->quiesced());
   EXPECT_FALSE(reader_->validateNotif());
   reader_->conquer();
   EXPECT_EQ(owner_.applied.size(), 2u);
}

TEST_F(ConquerReaderTest, ValidityOfTheCurrentNotification) {
   files_.entries(0, {{1, 1}, {2, 2}});
   initialize();
   startAfter(0);
   ASSERT_TRUE(reader_->findPosition());
   EXPECT_TRUE(reader_->validateNotif());
   files_.tombstone(0, 0);
   EXPECT_FALSE(reader_->validateNotif());
   startAfter(1);
   ASSERT_TRUE(reader_->findPosition());
   EXPECT_TRUE(reader_->validateNotif());
   files_.entries(1, {{2, 2}});
   files_.activate(1);
   EXPECT_FALSE(reader_->validateNotif());
}

TEST_F(ConquerReaderTest, InitializeFailures) {
   Tolo::Platform::CaptureSink sink(handler_);
   {
      Glima::RootPath other(handler_, "queue/none");
      ConquerReader r(handler_, other, counters_, owner_);
      EXPECT_FALSE(r.initialize());
      EXPECT_TRUE(sink.contains("ConquerReader::attachConquer() " + other.file("conquer0") +
                                " no shared memory region yet"));
      EXPECT_TRUE(sink.contains("ConquerReader::initialize() failed to attach"));
   }
   SharedMem::GorvaFile(handler_, root_).remove();
   EXPECT_FALSE(reader_->initialize());
   EXPECT_TRUE(sink.contains("ConquerReader::initialize() failed to read gorva file"));
   SharedMem::GorvaFile(handler_, root_).write(gorva.nextInstance());
   EXPECT_FALSE(reader_->initialize());
   EXPECT_TRUE(sink.contains("ConquerReader::initialize() failed validation, reason: "));
   std::string marker;
   EXPECT_TRUE(Mem::readFile(root_.file(Glima::Util::corruptionFileName), marker));
   EXPECT_NE(marker.find("bad gorva"), std::string::npos) << marker;
   EXPECT_FALSE(reader_->attached());
}

TEST_F(ConquerReaderTest, KickSocketNotInitializedIsAnAssertion) {
   Glima::RootPath longRoot(handler_, "queue/" + std::string(120, 'x'));
   ConquerReader r(handler_, longRoot, counters_, owner_);
   EXPECT_FALSE(r.kickInitialized());
   try {
      r.initialize();
      FAIL() << "no assertion";
   } catch (Tolo::AssertException const& e) {
      EXPECT_STREQ(e.what(), "ConquerReader::initialize(): ReaderKickSm not initialized");
   }
}

// The reader's end against the writer's end of the kick socket, on this process's loop.
TEST_F(ConquerReaderTest, AcknowledgementKicksAndDisconnection) {
   Mem::WriterKickSm writer(handler_, root_, false);
   writer.createKickSocket();
   writer.doEnableListen();
   files_.entries(0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
   initialize();
   EXPECT_TRUE(reader_->connected());
   EXPECT_EQ(counters_.kickConnections, 1u);

   // minSeq at or below the sequence sent: consumption may run.
   files_.minSeqIs(5);
   ASSERT_TRUE(reader_->sendSequence(5));
   turnLoop();
   EXPECT_TRUE(reader_->ready());
   EXPECT_EQ(owner_.enables, 1);
   EXPECT_EQ(owner_.resyncs, 0);
   EXPECT_EQ(writer.lowestSequence(""), 5u);
   EXPECT_EQ(writer.lowestSequence(reader_->readerName()), 5u);

   // One above it: the writer dropped notifications the reader has not seen.
   files_.minSeqIs(6);
   reader_->enabledIs(true);
   ASSERT_TRUE(reader_->sendSequence(5));
   turnLoop();
   EXPECT_EQ(owner_.resyncs, 1);
   EXPECT_FALSE(reader_->enabled());

   // Kicks are counted, and while consumption is enabled each asks for a pass.
   counters_.sequence = 3;
   reader_->enabledIs(true);
   reader_->handleEnabled();
   writer.kick();
   turnLoop();
   EXPECT_EQ(counters_.readerKicks, 1u);
   EXPECT_EQ(owner_.applied, (std::vector<std::pair<U64, U32>>{{4, 4}, {5, 5}}));
   EXPECT_GE(reader_->passes(), 1u);

   // Notifications off: no pass runs; on again: the pass catches up.
   reader_->notifying(false);
   files_.append(0, 6, 6);
   writer.kick();
   turnLoop();
   EXPECT_EQ(owner_.applied.size(), 2u);
   reader_->notifying(true);
   turnLoop();
   EXPECT_EQ(owner_.applied.size(), 3u);

   // The writer goes away: the front hears of it once.
   writer.deleteKickSocket();
   turnLoop();
   EXPECT_FALSE(reader_->connected());
   EXPECT_FALSE(reader_->ready());
   EXPECT_FALSE(reader_->enabled());
   EXPECT_EQ(owner_.disconnects, 1);
   EXPECT_EQ(owner_.writerGone, 1);
}

// A reader that caught up waits for a kick; one that was kicked and has not caught up again is
// not kicked a second time, and its pass still applies every change that came meanwhile.
TEST_F(ConquerReaderTest, KicksGoOnlyToReadersThatWait) {
   Mem::WriterKickSm writer(handler_, root_, false);
   followWriter(writer, {{1, 1}, {2, 2}});
   EXPECT_EQ(owner_.applied, (std::vector<std::pair<U64, U32>>{{1, 1}, {2, 2}}));

   // Caught up: the first kick goes out; until the reader has read it, no second one.
   files_.append(0, 3, 3);
   writer.kick();
   writer.flush();
   files_.append(0, 4, 4);
   writer.kick();
   writer.flush();
   EXPECT_EQ(writer.kicksSent(), 1u);
   EXPECT_EQ(writer.kicksSkipped(), 1u);
   turnLoop();
   EXPECT_EQ(counters_.readerKicks, 1u);
   EXPECT_EQ(owner_.applied.size(), 4u);

   // Caught up again: kicked again.
   files_.append(0, 5, 5);
   writer.kick();
   turnLoop();
   EXPECT_EQ(writer.kicksSent(), 2u);
   EXPECT_EQ(owner_.applied.back(), (std::pair<U64, U32>{5, 5}));
   writer.deleteKickSocket();
   turnLoop();
}

// After a pass a reader naps awake: what the writer appends meanwhile goes without a kick, and
// the reader takes it when the nap ends; then it waits, and the next change kicks it at once.
TEST_F(ConquerReaderTest, ANappingReaderTakesWhatCameWithoutAKick) {
   Mem::WriterKickSm writer(handler_, root_, false);
   followWriter(writer, {{1, 1}});
   ASSERT_EQ(owner_.applied.size(), 1u);
   auto& loop = Tolo::Platform::EventLoop::instance();

   int napped = 0; // changes that came while the reader napped
   for (U64 seq = 2; seq < 40; seq += 2) {
      // Waiting: kicked, and the kick's pass applies the change.
      files_.append(0, seq, U32(seq));
      U64 const sent = writer.kicksSent();
      writer.kick();
      writer.flush();
      ASSERT_EQ(writer.kicksSent(), sent + 1) << seq;
      ASSERT_TRUE(EngineTest::pumpUntil([&] { return owner_.applied.size() == seq; }, 10.0)) << seq;
      // Napping: the next change is not kicked, and is applied all the same. (On a slow machine
      // the nap may be over before the change comes: the reader is then kicked for it.)
      files_.append(0, seq + 1, U32(seq + 1));
      U64 const skipped = writer.kicksSkipped();
      writer.kick();
      writer.flush();
      EXPECT_EQ(writer.kicksSent() + writer.kicksSkipped(), sent + skipped + 2) << seq;
      if (writer.kicksSkipped() == skipped + 1) ++napped;
      ASSERT_TRUE(EngineTest::pumpUntil([&] { return owner_.applied.size() == seq + 1; }, 10.0)) << seq;
      EXPECT_EQ(owner_.applied.back(), (std::pair<U64, U32>{seq + 1, U32(seq + 1)}));
      // The nap after that pass ends too: the reader waits again.
      for (int t = 0; t < 100 && loop.timersArmed() != 0; ++t) loop.runOnce(0.01);
   }
   EXPECT_GT(napped, 0);
   EXPECT_EQ(counters_.readerKicks, writer.kicksSent());
   writer.deleteKickSocket();
   turnLoop();
}

// A reader with a wake word holds the writer's bell and is kicked by its ring: the ring counts as
// its kick when it waited; a ring it hears while it waits and its word still says waiting was for
// other readers (it neither counts it nor runs a pass, and the next change still kicks it); while
// it naps it does not listen, and takes what came at the nap's end, uncounted.
TEST_F(ConquerReaderTest, TheBellKicksWaitingReadersAndOthersLoseNothing) {
   Mem::WriterKickSm writer(handler_, root_, false);
   followWriter(writer, {{1, 1}});
   ASSERT_EQ(owner_.applied.size(), 1u);
   ASSERT_GE(reader_->bellFd(), 0);
   auto& loop = Tolo::Platform::EventLoop::instance();
   auto napOver = [&] {
      for (int t = 0; t < 100 && loop.timersArmed() != 0; ++t) loop.runOnce(0.01);
   };
   // Another reader's ring, written by hand.
   int const ring = ::open(("/proc/self/fd/" + std::to_string(reader_->bellFd())).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
   ASSERT_GE(ring, 0);
   auto ringByHand = [&] { ASSERT_EQ(::write(ring, "r", 1), 1); };

   int napped = 0; // changes that came while the reader napped
   for (U64 seq = 2; seq < 20; seq += 2) {
      napOver();
      // Waiting, and a ring for others: nothing new for it, no kick counted, no pass.
      U64 const passes = reader_->passes();
      U32 const kicks = counters_.readerKicks;
      ringByHand();
      turnLoop();
      EXPECT_EQ(reader_->passes(), passes) << seq;
      EXPECT_EQ(counters_.readerKicks, kicks) << seq;
      // A change: one ring kicks it.
      files_.append(0, seq, U32(seq));
      U64 const rung = writer.bellsRung();
      writer.kick();
      writer.flush();
      EXPECT_EQ(writer.bellsRung(), rung + 1) << seq;
      ASSERT_TRUE(EngineTest::pumpUntil([&] { return owner_.applied.size() == seq; }, 10.0)) << seq;
      EXPECT_EQ(counters_.readerKicks, kicks + 1) << seq;
      // Napping (unless a slow machine has ended its nap already, when it is kicked): a change,
      // and a ring for others meanwhile. The change is taken either way, and a kick is counted
      // exactly when the writer kicked.
      files_.append(0, seq + 1, U32(seq + 1));
      U64 const skipped = writer.kicksSkipped();
      writer.kick();
      writer.flush();
      EXPECT_EQ(writer.kicksSkipped() + writer.bellsRung(), skipped + rung + 2) << seq;
      if (writer.kicksSkipped() == skipped + 1) ++napped;
      ringByHand();
      ASSERT_TRUE(EngineTest::pumpUntil([&] { return owner_.applied.size() == seq + 1; }, 10.0)) << seq;
      EXPECT_EQ(owner_.applied.back(), (std::pair<U64, U32>{seq + 1, U32(seq + 1)}));
      EXPECT_EQ(counters_.readerKicks, writer.kicksSent()) << seq;
   }
   EXPECT_GT(napped, 0);
   EXPECT_EQ(counters_.readerKicks, writer.kicksSent());
   ::close(ring);
   writer.deleteKickSocket();
   turnLoop();
   EXPECT_EQ(reader_->bellFd(), -1);
}

TEST_F(ConquerReaderTest, ReaderFollowsTheWritersOwnQueue) {
   // The writer's queue files, read through the reader: swaps and a grown table included.
   Glima::Writer::Counters wc;
   Glima::ConquerWriter writer(handler_, root_, wc, false, true, nullptr);
   writer.attach(gorva);
   initialize();
   startAfter(0);
   owner_.yieldTime = 0;
   std::map<U32, U64> latest; // slot -> newest sequence the reader applied
   owner_.action = [&](U32 slot, U64 seq) {
      latest[slot] = seq;
      return true;
   };
   for (U32 round = 0; round < 6; ++round) {
      for (U32 i = 0; i < 1500; ++i) writer.notify((i * 7 + round) % (200 + round * 400));
      reader_->conquer();
      EXPECT_EQ(reader_->lastSeq(), writer.sequence());
      EXPECT_EQ(reader_->latestSequence(), writer.sequence());
   }
   EXPECT_GT(wc.conquerSwaps, 0u);
   EXPECT_GT(counters_.conquerResizes, 1u);
   // Every slot's newest notification was applied.
   for (U32 p = 0; p < writer.count(); ++p) {
      Conquer::Entry e = writer.entry(p);
      if (e.slot != tomb) {
         EXPECT_EQ(latest[e.slot], e.sequence) << e.slot;
      }
   }
}

} // namespace
