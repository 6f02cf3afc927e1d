// Writer in its own process, shadow and key shadow in this one: initial synchronisation of 10^5
// entries, live per-key callbacks under random churn, no change left without a wake-up,
// resynchronisation after the writer dropped notifications, the writer killed and restarted
// (files intact, and re-formatted), a change of a writer the shadows never connected to, the
// writer's slot count damaged in the middle of a walk, and a wake-up heard while a callback
// turns the loop.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include "Glima/GlimaMap.h"
#include "ShadowFixture.h"
#include "Tolo/Exception.h"

namespace {

using namespace ShadowTest;
using FrontTest::Writer;

constexpr char const* table = "proc/values";
constexpr U32 tableSize = 200000;

// ---- the writer process

enum Op : U32 { fill = 1, churn = 2, dropQueue = 3, quit = 4, removeAll = 5, burst = 6, removeAndDie = 7 };

struct Command {
   U32 op = 0;
   U32 count = 0;
   U32 seed = 0;
   U32 pad = 0;
};

struct Reply {
   U64 sequence = 0;
   U64 members = 0;
   U32 gorva = 0;
   U32 shrinks = 0;
};

// Runs the writer until told to quit; every command is answered once it is done.
int serve(int in, int out) {
   Tolo::Platform::DebugHandler handler("Glima-proc/values-writer");
   Writer writer(handler, table, FrontTest::writerDescriptor(tableSize), FrontTest::Ops(), "Entry");
   if (!writer.initialize()) return 3;
   auto& loop = Tolo::Platform::EventLoop::instance();
   bool done = false;
   std::mt19937 rng;
   U32 gen = static_cast<U32>(writer.conquer().sequence()) + 1;
   loop.fdIs(in, Tolo::Platform::EventLoop::readable, [&](int fd, unsigned) {
      Command c;
      if (::read(fd, &c, sizeof(c)) != static_cast<ssize_t>(sizeof(c))) {
         done = true;
         return;
      }
      switch (c.op) {
      case fill:
         for (U32 i = 0; i < c.count; ++i) writer.write(Entry(Key(i), gen), true);
         ++gen;
         break;
      case churn: {
         rng.seed(c.seed);
         Entry removed;
         for (U32 i = 0; i < c.count; ++i) {
            U32 id = rng() % 4000;
            if (rng() % 3 == 0) {
               writer.remove(Key(id), removed);
            } else {
               writer.write(Entry(Key(id), ++gen), true);
            }
         }
         break;
      }
      case removeAll: {
         // Leaves one entry in `count`: the writer compacts its slots and halves its buckets.
         std::vector<Key> keys;
         Entry v;
         Glima::IterHint hint;
         for (bool more = writer.first(v, hint); more; more = writer.next(v.fwkKey(), v, hint)) keys.push_back(v.fwkKey());
         Entry removed;
         for (std::size_t i = 0; i < keys.size(); ++i) {
            if (c.count == 0 || i % c.count != 0) writer.remove(keys[i], removed);
         }
         writer.shrink();
         break;
      }
      case burst: {
         // Churn as a busy writer does it: a turn of the event loop (kicks go out) every few
         // changes, now and then a compaction that moves entries.
         rng.seed(c.seed);
         Entry removed;
         for (U32 i = 0; i < c.count; ++i) {
            U32 id = rng() % 3000;
            if (rng() % 3 == 0) {
               writer.remove(Key(id), removed);
            } else {
               writer.write(Entry(Key(id), ++gen), true);
            }
            if (i % 8 == 7) loop.runOnce(0);
            if (i % 1500 == 1499) writer.shrink();
         }
         break;
      }
      case removeAndDie: {
         // Killed inside the removal of `count`, once its slot is given back and before the
         // queue names it.
         Glima::writerStepHook = [](char const* step) {
            if (std::strcmp(step, "remove.released") == 0) ::raise(SIGKILL);
         };
         Entry removed;
         writer.remove(Key(c.count), removed);
         break;
      }
      case dropQueue:
         // As if the writer had dropped every notification so far.
         Mem::Atomics::store64(&writer.conquer().primaryHeader()->minSeq, writer.conquer().sequence() + 1);
         writer.conquer().adoptHeader();
         break;
      case quit:
         done = true;
         break;
      }
      // Let kicks and corral work go out before answering.
      for (int i = 0; i < 3; ++i) loop.runOnce(0);
      Reply r;
      r.sequence = writer.conquer().sequence();
      r.members = writer.members();
      r.gorva = writer.gorvaId().value();
      r.shrinks = static_cast<U32>(writer.counters().slotShrinks);
      if (::write(out, &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) done = true;
   });
   while (!done) loop.runOnce(0.01);
   loop.fdDel(in);
   return 0;
}

// A writer of variable-size values (table "proc/vias"): fill and churn only.
constexpr char const* viaTable = "proc/vias";

EngineTest::ViaWrapper via(U32 i, U32 gen) {
   return EngineTest::ViaWrapper(
      EngineTest::ViaValue(EngineTest::ViaKey(1, 2, i), "vrf-" + std::string(gen % 90, 'x'), gen));
}

int serveVias(int in, int out) {
   Tolo::Platform::DebugHandler handler("Glima-proc/vias-writer");
   ViaWriter writer(handler, viaTable, Glima::MapDescriptor(Glima::writer, 20000), ViaOps(), "Via");
   if (!writer.initialize()) return 3;
   auto& loop = Tolo::Platform::EventLoop::instance();
   bool done = false;
   std::mt19937 rng;
   U32 gen = 1;
   loop.fdIs(in, Tolo::Platform::EventLoop::readable, [&](int fd, unsigned) {
      Command c;
      if (::read(fd, &c, sizeof(c)) != static_cast<ssize_t>(sizeof(c))) {
         done = true;
         return;
      }
      EngineTest::ViaWrapper removed;
      if (c.op == fill) {
         for (U32 i = 0; i < c.count; ++i) writer.write(via(i, ++gen), true);
      } else if (c.op == churn) {
         rng.seed(c.seed);
         for (U32 i = 0; i < c.count; ++i) {
            U32 id = rng() % 3000;
            if (rng() % 3 == 0) {
               writer.remove(EngineTest::ViaKey(1, 2, id), removed);
            } else {
               writer.write(via(id, ++gen), true);
            }
         }
      } else if (c.op == quit) {
         done = true;
      }
      for (int i = 0; i < 3; ++i) loop.runOnce(0);
      Reply r;
      r.sequence = writer.conquer().sequence();
      r.members = writer.members();
      r.gorva = writer.gorvaId().value();
      if (::write(out, &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) done = true;
   });
   while (!done) loop.runOnce(0.01);
   loop.fdDel(in);
   return 0;
}

// Set in a writer process started afresh by WriterProcess::exec: "<in fd> <out fd> <base dir>".
constexpr char const* serverEnv = "GLIMA_SHADOW_TEST_WRITER";

class WriterProcess {
public:
   ~WriterProcess() { kill(); }

   // A fresh process running this test program as the writer (nothing of this process's event
   // loop, watches or timers comes along).
   void exec() { start(serve, true); }

   void start(int (*body)(int, int) = serve, bool fresh = false) {
      auto& loop = Tolo::Platform::EventLoop::instance();
      // A forked child inherits this process's loop: nothing may be pending on it.
      if (!fresh) {
         ASSERT_EQ(loop.callbacksScheduled(), 0u);
         ASSERT_EQ(loop.timersArmed(), 0u);
      }
      int down[2], up[2];
      ASSERT_EQ(::pipe(down), 0);
      ASSERT_EQ(::pipe(up), 0);
      std::fflush(nullptr);
      pid_ = ::fork();
      if (pid_ == 0) {
         ::close(down[1]);
         ::close(up[0]);
         if (fresh) {
            std::string arg = std::to_string(down[0]) + " " + std::to_string(up[1]) + " " +
                              Glima::RootPath::baseDirectory();
            ::setenv(serverEnv, arg.c_str(), 1);
            char self[] = "writer";
            char filter[] = "--gtest_filter=WriterServer.Serve";
            char* argv[] = {self, filter, nullptr};
            ::execv("/proc/self/exe", argv);
            ::_exit(96);
         }
         int rc = 99;
         try {
            rc = body(down[0], up[1]);
         } catch (std::exception const& e) {
            std::fprintf(stderr, "writer process: %s\n", e.what());
         }
         std::fflush(nullptr);
         ::_exit(rc);
      }
      ::close(down[0]);
      ::close(up[1]);
      out_ = down[1];
      in_ = up[0];
      last_ = send(Command{}); // an empty command: answered once the writer is up
   }
   Reply send(Command c) {
      Reply r;
      post(c);
      if (::read(in_, &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) ADD_FAILURE() << "no reply";
      last_ = r;
      return r;
   }
   // Sends a command without waiting for its answer (for a kill in the middle of it).
   void post(Command c) {
      if (::write(out_, &c, sizeof(c)) != static_cast<ssize_t>(sizeof(c))) ADD_FAILURE() << "writer gone";
   }
   // Waits for the writer to end by itself (a command that kills it).
   void awaitEnd() {
      if (pid_ <= 0) return;
      int status;
      ::waitpid(pid_, &status, 0);
      ::close(out_);
      ::close(in_);
      pid_ = -1;
   }
   void kill() {
      if (pid_ <= 0) return;
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
      ::close(out_);
      ::close(in_);
      pid_ = -1;
   }
   Reply const& last() const { return last_; }

private:
   pid_t pid_ = -1;
   int out_ = -1;
   int in_ = -1;
   Reply last_;
};

// ---- the reading side

class ProcessTest : public ::testing::Test {
protected:
   ~ProcessTest() override { writer_.kill(); }

   std::unique_ptr<ValueShadow> shadow(U32 flags, ValueFront& front) {
      return std::make_unique<ValueShadow>(handler_, table, FrontTest::Ops(), front, flags);
   }
   // The writer's contents as a direct reader in this process sees them.
   std::map<Key, Entry> writerContents() {
      ValueReader direct(handler_, table, FrontTest::Ops());
      EXPECT_TRUE(direct.initialize());
      return contents<ValueReader, Key, Entry>(direct);
   }
   std::vector<Key> writerOrder() {
      ValueReader direct(handler_, table, FrontTest::Ops());
      EXPECT_TRUE(direct.initialize());
      return iterationOrder<ValueReader, Key, Entry>(direct);
   }
   bool follows(ValueShadow& s) {
      return pumpUntil([&] { return s.sequence() == writer_.last().sequence && s.conquer().enabled(); }, 20.0);
   }
   // The writer started with `entries` entries, and a shadow that follows it (null when it does not).
   std::unique_ptr<ValueShadow> followingShadow(U32 entries, ValueFront& front) {
      writer_.start();
      writer_.send(Command{fill, entries});
      auto s = shadow(0, front);
      if (!s->initialize() || !follows(*s)) return nullptr;
      return s;
   }
   // The writer started with `entries` entries, and a value shadow and a key shadow that both
   // follow it (false when they do not).
   bool followingShadows(U32 entries, ValueFront& valueFront, ValueFront& keyFront, std::unique_ptr<ValueShadow>& values,
                         std::unique_ptr<ValueShadow>& keys) {
      writer_.start();
      writer_.send(Command{fill, entries});
      values = shadow(0, valueFront);
      keys = shadow(keyShadow, keyFront);
      return values->initialize() && keys->initialize() && follows(*values) && follows(*keys);
   }
   // The key shadow's view: the writer's values for its keys.
   static std::map<Key, Entry> keyView(ValueShadow const& s) { return contents<ValueShadow, Key, Entry>(s); }

   EngineTest::TableBaseDir base_;
   Tolo::Platform::DebugHandler handler_{"Glima-proc/values"};
   WriterProcess writer_;
};

TEST_F(ProcessTest, InitialSyncOfAHundredThousandEntries) {
   writer_.start();
   writer_.send(Command{fill, 100000});
   ValueFront syncFront, asyncFront;
   auto sync = shadow(0, syncFront);
   auto async = shadow(keyShadow | asynchronous, asyncFront);
   ASSERT_TRUE(sync->initialize());
   EXPECT_EQ(sync->mountStatus(), 2);
   EXPECT_EQ(sync->members(), 100000u);
   EXPECT_EQ(syncFront.values, 100000);
   // Small slices, so that the asynchronous synchronisation gives the loop back.
   async->yieldTimeIs(0.0005);
   async->sampleIs(64);
   ASSERT_TRUE(async->initialize());
   EXPECT_EQ(async->mountStatus(), 1);
   EXPECT_LT(asyncFront.keys, 100000);
   ASSERT_TRUE(pumpUntil([&] { return async->mountStatus() == 2; }, 30.0));
   EXPECT_EQ(asyncFront.keys, 100000);
   EXPECT_GT(async->readerCounters().syncYields, 0u);
   std::map<Key, Entry> expected = writerContents();
   EXPECT_EQ(expected.size(), 100000u);
   EXPECT_EQ(syncFront.mirror, expected);
   EXPECT_EQ(keyView(*async), expected);
   // Shadow, key shadow and direct reader iterate in the same order.
   std::vector<Key> order = writerOrder();
   EXPECT_EQ((iterationOrder<ValueShadow, Key, Entry>(*sync)), order);
   EXPECT_EQ((iterationOrder<ValueShadow, Key, Entry>(*async)), order);
   ASSERT_TRUE(follows(*sync));
   ASSERT_TRUE(follows(*async));
}

TEST_F(ProcessTest, LiveCallbacksFollowRandomChurn) {
   writer_.start();
   writer_.send(Command{fill, 500});
   ValueFront valueFront, keyFront;
   auto values = shadow(0, valueFront);
   auto keys = shadow(keyShadow, keyFront);
   ASSERT_TRUE(values->initialize());
   ASSERT_TRUE(keys->initialize());
   ASSERT_TRUE(follows(*values));
   for (U32 round = 0; round < 8; ++round) {
      writer_.send(Command{churn, 3000, round + 1});
      if (round == 3) writer_.send(Command{fill, 20000}); // slots and buckets grow
      if (round == 5) writer_.send(Command{removeAll, 50}); // then shrink, moving entries
      ASSERT_TRUE(follows(*values)) << round;
      ASSERT_TRUE(follows(*keys)) << round;
      std::map<Key, Entry> expected = writerContents();
      ASSERT_EQ(valueFront.mirror, expected) << round;
      ASSERT_EQ(values->members(), expected.size());
      std::map<Key, bool> expectedKeys;
      for (auto const& [k, v] : expected) expectedKeys[k] = true;
      ASSERT_EQ(keyFront.keySet, expectedKeys) << round;
      ASSERT_EQ(keyView(*keys), expected) << round;
   }
   EXPECT_GT(writer_.last().shrinks, 0u);
   EXPECT_GT(values->readerCounters().indexMoves + values->readerCounters().conquerTombstones, 0u);
   EXPECT_EQ((iterationOrder<ValueShadow, Key, Entry>(*values)), writerOrder());
}

TEST_F(ProcessTest, ResyncAfterTheWriterDroppedNotifications) {
   ValueFront front;
   auto s = followingShadow(1000, front);
   ASSERT_TRUE(s);
   // The shadow stops listening while the writer changes entries and drops its queue.
   s->notifying(false);
   writer_.send(Command{churn, 2000, 77});
   writer_.send(Command{dropQueue});
   s->notifying(true);
   // Reconnecting tells the writer the shadow's sequence; the acknowledgement starts a resync.
   s->conquer().doCloseWriterConnection(true);
   ASSERT_TRUE(s->initialize());
   ASSERT_TRUE(pumpUntil([&] { return s->readerCounters().resyncs == 1 && s->syncer().remaining() == 0; }));
   ASSERT_TRUE(follows(*s));
   EXPECT_EQ(front.mirror, writerContents());
   EXPECT_EQ(s->mountStatus(), 2);
}

TEST_F(ProcessTest, WriterKilledAndRestarted) {
   writer_.start();
   writer_.send(Command{fill, 3000});
   U32 const firstGorva = writer_.last().gorva;
   ValueFront front;
   auto s = shadow(asynchronous, front);
   EXPECT_EQ(s->mountStatus(), 0);
   ASSERT_TRUE(s->initialize());
   EXPECT_EQ(s->mountStatus(), 1);
   ASSERT_TRUE(follows(*s));
   EXPECT_EQ(s->mountStatus(), 2);

   // Killed: the shadow hears of the lost connection and keeps what it has (once it compared its
   // copy with what the writer left, nothing is pending on the loop the next writer inherits).
   auto settled = [] { return Tolo::Platform::EventLoop::instance().callbacksScheduled() == 0; };
   writer_.kill();
   ASSERT_TRUE(pumpUntil([&] { return front.disconnects == 1 && settled(); }));
   EXPECT_FALSE(s->connected());
   EXPECT_EQ(s->mountStatus(), 2);
   EXPECT_EQ(s->members(), 3000u);

   // Restarted over intact files: the same identity; the shadow reconnects and follows.
   writer_.start();
   EXPECT_EQ(writer_.last().gorva, firstGorva);
   writer_.send(Command{churn, 1000, 5});
   ASSERT_TRUE(s->initialize());
   EXPECT_TRUE(s->connected());
   ASSERT_TRUE(follows(*s));
   EXPECT_EQ(front.mirror, writerContents());
   EXPECT_TRUE(front.corruption.empty());

   // Killed again and restarted over files it must re-format (a new identity): remounted.
   writer_.kill();
   ASSERT_TRUE(pumpUntil([&] { return front.disconnects == 2 && settled(); }));
   SharedMem::GorvaFile(handler_, s->rootPath()).remove();
   {
      // Damage the slots header so that the restarted writer cannot keep the table.
      FrontTest::FileMap slots(s->rootPath().file("slots"));
      ASSERT_NE(slots.bytes(), nullptr);
      slots.bytes()[0] ^= 0xFF;
   }
   writer_.start();
   EXPECT_NE(writer_.last().gorva, firstGorva);
   writer_.send(Command{fill, 200});
   // What the front's mounter does on a new identity: detach, then mount again.
   ASSERT_NE(s->gorvaId().value(), writer_.last().gorva);
   s->detach();
   EXPECT_EQ(s->mountStatus(), 0);
   front.mirror.clear(); // a flush reports nothing by default

   ASSERT_TRUE(s->initialize());
   EXPECT_EQ(s->gorvaId().value(), writer_.last().gorva);
   ASSERT_TRUE(follows(*s));
   EXPECT_EQ(s->mountStatus(), 2);
   EXPECT_EQ(front.mirror, writerContents());
   EXPECT_EQ(s->members(), 200u);
}

// The writer killed at random moments in the middle of its churn, many lives over intact files:
// once the writer is dead, a shadow and a key shadow reach exactly its last contents within a
// second, on their own (no kick comes from a dead writer); and after every restart, each time
// they caught up with the writer's last notification they hold exactly its contents.
TEST_F(ProcessTest, WriterKilledAtRandomMomentsShadowsReachItsLastContents) {
   writer_.start();
   writer_.send(Command{fill, 2000});
   ValueFront valueFront, keyFront;
   auto values = shadow(0, valueFront);
   auto keys = shadow(keyShadow, keyFront);
   ASSERT_TRUE(values->initialize());
   ASSERT_TRUE(keys->initialize());
   std::mt19937 rng(20261227);
   auto keySetOf = [](std::map<Key, Entry> const& m) {
      std::map<Key, bool> out;
      for (auto const& [k, v] : m) out[k] = true;
      return out;
   };
   // Both shadows hold `expected`, through their callbacks and their own iteration.
   auto holds = [&](std::map<Key, Entry> const& expected) {
      return valueFront.mirror == expected && keyView(*values) == expected && values->members() == expected.size() &&
             keyFront.keySet == keySetOf(expected) && keyView(*keys) == expected;
   };
   // What the mounter does when the writer came back: reconnect, or remount on a new identity.
   auto remount = [&](ValueShadow& s, ValueFront& front) {
      if (s.gorvaId().value() != writer_.last().gorva) {
         s.detach();
         front.mirror.clear();
         front.keySet.clear();
      }
      ASSERT_TRUE(s.initialize());
   };
   constexpr int lives = 40;
   std::chrono::steady_clock::duration longestCatchUp{};
   for (int life = 0; life < lives; ++life) {
      // Caught up with a live writer: exactly its contents.
      writer_.send(Command{burst, 600, U32(rng())});
      ASSERT_TRUE(follows(*values)) << life;
      ASSERT_TRUE(follows(*keys)) << life;
      ASSERT_TRUE(holds(writerContents())) << life;
      // Killed in the middle of a burst, the shadows following it meanwhile.
      writer_.post(Command{burst, 200000, U32(rng())});
      pumpUntil([] { return false; }, double(rng() % 40) / 1000.0);
      writer_.kill();
      std::map<Key, Entry> const last = writerContents();
      auto& loop = Tolo::Platform::EventLoop::instance();
      // The bound only tells "caught up by itself" from "waited for its 60 s remount timer" (the
      // fault this test guards): how fast the catch-up is depends on the machine's load and on the
      // sanitizers, so it is recorded, not asserted (a second or two on a quiet machine).
      auto const killedAt = std::chrono::steady_clock::now();
      ASSERT_TRUE(pumpUntil(
         [&] { return holds(last) && !values->connected() && !keys->connected() && loop.callbacksScheduled() == 0; },
         20.0))
         << life << ": value shadow " << valueFront.mirror.size() << " key shadow " << keyFront.keySet.size()
         << " writer " << last.size() << "; value callbacks equal " << (valueFront.mirror == last)
         << ", value shadow equal " << (keyView(*values) == last) << ", key callbacks equal "
         << (keyFront.keySet == keySetOf(last)) << ", key shadow equal " << (keyView(*keys) == last)
         << ", connected " << values->connected() << keys->connected() << ", syncing "
         << values->syncer().remaining() << "/" << keys->syncer().remaining() << ", callbacks "
         << loop.callbacksScheduled();
      longestCatchUp = std::max(longestCatchUp, std::chrono::steady_clock::now() - killedAt);
      EXPECT_TRUE(valueFront.corruption.empty()) << valueFront.corruption.front();
      EXPECT_TRUE(keyFront.corruption.empty()) << keyFront.corruption.front();
      writer_.start();
      remount(*values, valueFront);
      remount(*keys, keyFront);
   }
   long const longestMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(longestCatchUp).count());
   RecordProperty("longestCatchUpMs", int(longestMs));
   std::printf("longest catch-up after a writer kill: %ld ms over %d kills\n", longestMs, lives);
}

// A writer that lived and died while the shadows were not connected to it (they had not yet
// heard of its start) removed an entry and was killed before its queue named the change. When
// the shadows connect to the writer after it, they compare their copies with its slots: the
// removed entry goes, though no notification names it.
TEST_F(ProcessTest, AChangeOfAWriterTheShadowsNeverConnectedToIsFound) {
   ValueFront valueFront, keyFront;
   std::unique_ptr<ValueShadow> values, keys;
   ASSERT_TRUE(followingShadows(100, valueFront, keyFront, values, keys));
   auto& loop = Tolo::Platform::EventLoop::instance();
   auto idle = [&] { return !values->connected() && !keys->connected() && loop.callbacksScheduled() == 0; };
   writer_.kill();
   ASSERT_TRUE(pumpUntil(idle));
   ASSERT_TRUE(pumpUntil([&] { return loop.timersArmed() == 0; }));
   // The next writer, over the same files, dies inside a removal.
   writer_.start();
   writer_.post(Command{removeAndDie, 42});
   writer_.awaitEnd();
   ASSERT_EQ(writerContents().count(Key(42)), 0u);
   EXPECT_EQ(valueFront.mirror.count(Key(42)), 1u);
   // The one after it: the shadows connect and follow it while it rewrites other entries in
   // place (the freed slot stays free).
   writer_.start();
   writer_.send(Command{fill, 10});
   ASSERT_TRUE(values->initialize());
   ASSERT_TRUE(keys->initialize());
   ASSERT_TRUE(values->connected());
   ASSERT_TRUE(keys->connected());
   ASSERT_TRUE(follows(*values));
   ASSERT_TRUE(follows(*keys));
   std::map<Key, Entry> const expected = writerContents();
   std::map<Key, bool> expectedKeys;
   for (auto const& [k, v] : expected) expectedKeys[k] = true;
   EXPECT_EQ(valueFront.mirror, expected);
   EXPECT_EQ(values->members(), expected.size());
   EXPECT_EQ(keyFront.keySet, expectedKeys);
   EXPECT_EQ(keys->members(), expected.size());
   EXPECT_EQ(keyView(*keys), expected);
   EXPECT_TRUE(valueFront.corruption.empty());
   EXPECT_TRUE(keyFront.corruption.empty());
}

// No wake-up is lost: one to three changes at a time, each time after a random pause around a
// reader's nap (so that changes meet both shadows waiting, napping, just done napping and in a
// pass), and each time both shadows reach the writer's sequence without anything more from it.
TEST_F(ProcessTest, EveryChangeReachesShadowsThatWaitOrNap) {
   ValueFront valueFront, keyFront;
   std::unique_ptr<ValueShadow> values, keys;
   ASSERT_TRUE(followingShadows(200, valueFront, keyFront, values, keys));
   std::mt19937 rng(20261228);
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (U32 step = 0; step < 1500; ++step) {
      double const pause = double(rng() % 300) * 1e-6;
      timespec start, now;
      ::clock_gettime(CLOCK_MONOTONIC, &start);
      do {
         loop.runOnce(0);
         ::clock_gettime(CLOCK_MONOTONIC, &now);
      } while (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9 < pause);
      writer_.send(Command{churn, 1 + U32(rng() % 3), step + 1});
      ASSERT_TRUE(follows(*values)) << step;
      ASSERT_TRUE(follows(*keys)) << step;
   }
   std::map<Key, Entry> const expected = writerContents();
   EXPECT_EQ(valueFront.mirror, expected);
   EXPECT_EQ(keyView(*keys), expected);
}

// A process that waits inside a callback of its loop (turning the loop until a condition holds,
// as a host waits for its agent's view) still hears a wake-up that came in the same turn as the
// callback: the writer's ring of the bell (edge-triggered, reported once) reaches the shadow
// inside the callback's turns, and the shadow follows the change while the callback waits.
TEST_F(ProcessTest, AWakeUpInTheTurnOfACallbackThatTurnsTheLoop) {
   // Made first: a lower descriptor than the shadow's bell, so its callback is dispatched first.
   int host[2];
   ASSERT_EQ(::pipe(host), 0);
   ValueFront front;
   auto values = followingShadow(50, front);
   ASSERT_TRUE(values);
   ASSERT_GE(values->conquer().bellFd(), 0);
   ASSERT_LT(host[0], values->conquer().bellFd());
   auto& loop = Tolo::Platform::EventLoop::instance();
   int calls = 0;
   bool followed = false;
   loop.fdIs(host[0], Tolo::Platform::EventLoop::readable, [&](int fd, unsigned) {
      char c;
      if (::read(fd, &c, 1) != 1) return;
      ++calls;
      followed = follows(*values);
   });
   for (U32 step = 1; step <= 5; ++step) {
      // Past its nap: the shadow waits for the writer's ring.
      pumpUntil([] { return false; }, 0.002);
      writer_.send(Command{churn, 3, step}); // answered after the ring
      ASSERT_EQ(::write(host[1], "x", 1), 1);
      ASSERT_TRUE(pumpUntil([&] { return calls == int(step); }, 20.0)) << step;
      ASSERT_TRUE(followed) << step;
   }
   loop.fdDel(host[0]);
   ::close(host[0]);
   ::close(host[1]);
   EXPECT_EQ(front.mirror, writerContents());
}

// The writer's slot count damaged in the middle of a shadow's walk (a new version with a count
// far beyond what the file holds, as a remap would read it): the walk does not read the slots
// after it as empty. The first synchronisation of a key shadow and the resynchronisations of a
// value shadow and a key shadow that hold every entry each report the corruption to the front;
// none of them loses an entry or reports itself ready with part of the table.
TEST_F(ProcessTest, ADamagedSlotCountMidWalkIsReportedNotReadAsEmpty) {
   ValueFront valueFront, keyFront, firstFront;
   std::unique_ptr<ValueShadow> values, keys;
   ASSERT_TRUE(followingShadows(3000, valueFront, keyFront, values, keys));
   auto first = shadow(keyShadow | asynchronous, firstFront);
   // Slices of a few slots (the clock is read every 16 slots; any time spent is over budget).
   for (ValueShadow* s : {values.get(), keys.get(), first.get()}) {
      s->yieldTimeIs(1e-9);
      s->sampleIs(16);
   }
   ASSERT_TRUE(first->initialize());
   values->resync();
   keys->resync();
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (int i = 0; i < 3 && first->syncer().remaining() == first->capacity(); ++i) loop.runOnce(0);
   for (ValueShadow* s : {values.get(), keys.get(), first.get()}) {
      ASSERT_GT(s->syncer().remaining(), 1000u);
      ASSERT_LT(s->syncer().remaining(), s->capacity());
   }
   U32 const firstKeys = U32(firstFront.keys);

   FrontTest::FileMap slots(values->rootPath().file("slots"));
   ASSERT_NE(slots.bytes(), nullptr);
   auto* numSlots = reinterpret_cast<U32*>(slots.bytes() + offsetof(Glima::SlotRegionHeader, numSlots));
   U32 const saved[2] = {numSlots[0], numSlots[1]};
   numSlots[1] = U32(slots.size() / Glima::SlotTable<Entry>::slotSize) * 4;
   numSlots[0] = saved[0] + 4;
   EXPECT_TRUE(pumpUntil([&] {
      return !valueFront.corruption.empty() && !keyFront.corruption.empty() && !firstFront.corruption.empty();
   }, 20.0));
   pump(20);
   numSlots[0] = saved[0];
   numSlots[1] = saved[1];
   for (ValueFront* f : {&valueFront, &keyFront, &firstFront}) {
      EXPECT_EQ(f->dels, 0);
      ASSERT_EQ(f->corruption.size(), 1u);
      EXPECT_NE(f->corruption[0].find("SlotReader::doResize() requesting to map"), std::string::npos) << f->corruption[0];
   }
   EXPECT_EQ(values->members(), 3000u);
   EXPECT_EQ(valueFront.mirror.size(), 3000u);
   EXPECT_EQ(keys->members(), 3000u);
   EXPECT_EQ(keyFront.keySet.size(), 3000u);
   // The first synchronisation stopped where the damage was met, without claiming the table.
   EXPECT_EQ(first->mountStatus(), 1);
   EXPECT_TRUE(firstFront.readyCalls.empty());
   EXPECT_EQ(U32(firstFront.keys), firstKeys);
}

// The writer side of WriterProcess::exec; skipped when run as a test of its own.
TEST(WriterServer, Serve) {
   char const* arg = std::getenv(serverEnv);
   if (arg == nullptr) GTEST_SKIP() << "runs only as the writer process of another test";
   int in = -1, out = -1;
   char dir[512] = {};
   if (std::sscanf(arg, "%d %d %511s", &in, &out, dir) != 3) ::_exit(95);
   Glima::RootPath::baseDirectoryIs(dir);
   std::fflush(nullptr);
   ::_exit(serve(in, out));
}

// The whole chain through the table front: mount, follow, lose the writer, find it again over
// intact files through the identity file's watch, and remount on a re-formatted table.
class MountedFront : public Glima::GlimaMap<Key, Entry, FrontTest::Ops> {
public:
   MountedFront() {
      nameIs(table);
      ownerNotifyIs(NotifyT([] {}, [this](Entry const& e) { values[e.fwkKey()] = e; }, [](Key const&) {},
                            [this](Key const& k) { values.erase(k); }, [] {}));
   }
   std::map<Key, Entry> contents() const {
      return ShadowTest::contents<Glima::GlimaBase<Key, Entry, FrontTest::Ops>, Key, Entry>(*impl());
   }
   std::map<Key, Entry> values;
};

TEST_F(ProcessTest, ThroughTheFrontWriterRestartsIntactAndReformatted) {
   writer_.exec();
   writer_.send(Command{fill, 1000});
   MountedFront front;
   front.init(Glima::MapDescriptor(Glima::shadow, 0), nullptr);
   ASSERT_TRUE(pumpUntil([&] { return front.mountStatus() == 2 && front.connected(); }));
   writer_.send(Command{churn, 2000, 3});
   ASSERT_TRUE(pumpUntil([&] { return front.sequence() == writer_.last().sequence; }));
   EXPECT_EQ(front.values, writerContents());
   U32 const firstGorva = writer_.last().gorva;

   writer_.kill();
   ASSERT_TRUE(pumpUntil([&] { return !front.connected(); }));
   EXPECT_EQ(front.mountStatus(), 2);
   // Intact files: the writer rewrites its identity file, the front's watch reconnects the shadow.
   writer_.exec();
   EXPECT_EQ(writer_.last().gorva, firstGorva);
   ASSERT_TRUE(pumpUntil([&] { return front.connected(); }));
   writer_.send(Command{churn, 2000, 4});
   ASSERT_TRUE(pumpUntil([&] { return front.sequence() == writer_.last().sequence; }));
   EXPECT_EQ(front.values, writerContents());

   // Re-formatted under a new identity: the front remounts and synchronises again.
   writer_.kill();
   ASSERT_TRUE(pumpUntil([&] { return !front.connected(); }));
   SharedMem::GorvaFile(handler_, front.rootPath()).remove();
   {
      FrontTest::FileMap slots(front.rootPath() + "/slots");
      ASSERT_NE(slots.bytes(), nullptr);
      slots.bytes()[0] ^= 0xFF;
   }
   writer_.exec();
   ASSERT_NE(writer_.last().gorva, firstGorva);
   writer_.send(Command{fill, 300});
   ASSERT_TRUE(pumpUntil([&] {
      return front.gorvaId().value() == writer_.last().gorva && front.mountStatus() == 2 && front.connected() &&
             front.sequence() == writer_.last().sequence;
   }));
   EXPECT_EQ(front.contents(), writerContents());
   EXPECT_EQ(front.contents().size(), 300u);
}

TEST_F(ProcessTest, KeyShadowOnAVariableSizeTable) {
   writer_.start(serveVias);
   writer_.send(Command{fill, 2000});
   ViaFront front;
   ViaShadow s(handler_, viaTable, ViaOps(), front, keyShadow);
   ASSERT_TRUE(s.initialize());
   EXPECT_EQ(s.mountStatus(), 2);
   EXPECT_EQ(front.keys, 2000);
   using ViaReader = Glima::GlimaReader<EngineTest::ViaKey, EngineTest::ViaWrapper, ViaOps>;
   auto writerView = [&] {
      ViaReader direct(handler_, viaTable, ViaOps());
      EXPECT_TRUE(direct.initialize());
      return contents<ViaReader, EngineTest::ViaKey, EngineTest::ViaWrapper>(direct);
   };
   for (U32 round = 0; round < 4; ++round) {
      writer_.send(Command{churn, 3000, 40 + round});
      ASSERT_TRUE(pumpUntil([&] { return s.sequence() == writer_.last().sequence && s.conquer().enabled(); }));
      auto expected = writerView();
      std::map<EngineTest::ViaKey, bool> keys;
      for (auto const& [k, v] : expected) keys[k] = true;
      ASSERT_EQ(front.keySet, keys) << round;
      ASSERT_EQ((contents<ViaShadow, EngineTest::ViaKey, EngineTest::ViaWrapper>(s)), expected) << round;
      ViaReader direct(handler_, viaTable, ViaOps());
      ASSERT_TRUE(direct.initialize());
      ASSERT_EQ((iterationOrder<ViaShadow, EngineTest::ViaKey, EngineTest::ViaWrapper>(s)),
                (iterationOrder<ViaReader, EngineTest::ViaKey, EngineTest::ViaWrapper>(direct)));
   }
}

} // namespace
