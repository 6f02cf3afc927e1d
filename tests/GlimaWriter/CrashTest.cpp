// Crash torture: a busy writer process is killed with SIGKILL at random points a few hundred
// times. Every restart either keeps a table that validates under the same identity or re-formats
// it; none crashes or hangs. A reader process walks the table all along and never faults.
#include <gtest/gtest.h>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include "Glima/BucketTable.h"
#include "Glima/GlimaReader.h"
#include "Glima/SlotReader.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/EventLoop.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int rounds = 60;
#else
constexpr int rounds = 250;
#endif

constexpr char const* tableName = "torture";

// Kills the process at the n-th protocol step of the writer (0: never), after writing the step's
// name, NUL-terminated, to `stepFd` (when it is not -1).
U64 stepsLeft = 0;
int stepFd = -1;
void killAtStep(char const* step) {
   if (stepsLeft == 0 || --stepsLeft != 0) return;
   if (stepFd >= 0 && ::write(stepFd, step, std::strlen(step) + 1) < 0) ::_exit(4);
   ::kill(::getpid(), SIGKILL);
}

// The writer child: initialise (the restart under test), report, then churn until killed, by
// the parent or, when `killAt` is not 0, at its killAt-th protocol step.
// Report byte: 'k' kept the identity, 'g' kept it after giving back the slot of a change cut
// short, 'r' re-formatted, 'f' a check failed.
[[noreturn]] void writerChild(int reportFd, U32 seed, U64 killAt = 0) {
   char verdict = 'f';
   try {
      Tolo::Platform::DebugHandler h("torture", 0);
      Tolo::Platform::CaptureSink sink(h, 0x3u);
      Glima::RootPath root(h, tableName);
      SharedMem::GorvaId stored = SharedMem::GorvaFile(h, root).read();
      ViaWriter w(h, tableName, writerDescriptor(50000), ViaOps(), "Test::Torture");
      w.initialize();
      bool valid = w.validate();
      bool lost = sink.contains("will be lost");
      if (valid && stored.valid() && w.gorvaId() == stored && !lost) {
         verdict = sink.contains("of a change the previous writer did not finish") ? 'g' : 'k';
      }
      else if (valid && (lost || !stored.valid()) && w.gorvaId() != stored) verdict = 'r';
      if (verdict == 'r' && std::getenv("TORTURE_VERBOSE")) {
         for (auto const& rec : sink.records()) {
            if (rec.message.find("validation failed") != std::string::npos) std::fprintf(stderr, "%s\n", rec.message.c_str());
         }
      }
      if (::write(reportFd, &verdict, 1) != 1) ::_exit(3);
      sink.clear();
      stepFd = reportFd;
      stepsLeft = killAt;
      Glima::writerStepHook = killAtStep;
      std::mt19937 rng(seed);
      for (U64 op = 0;; ++op) {
         U32 k = rng() % 3000;
         U32 r = rng() % 100;
         if (r < 50) {
            w.write(via(k, std::string(1 + rng() % 90, 'a' + char(k % 26))), true);
         } else if (r < 85) {
            ViaWrapper gone;
            w.remove(via(k).fwkKey(), gone);
         } else {
            ViaWrapper* p = w.directWrite(via(k).fwkKey());
            *p = via(k, "direct");
            w.directCommit();
         }
         if (op % 256 == 0) Tolo::Platform::EventLoop::instance().runOnce(0);
      }
   } catch (std::exception const& e) {
      std::fprintf(stderr, "torture writer: %s\n", e.what());
      verdict = 'f';
      if (::write(reportFd, &verdict, 1) != 1) ::_exit(3);
   }
   ::_exit(2);
}

// The reader child: walks every chain and reads every value it meets, re-attaching whenever the
// table changes under it, until told to stop. Exits 0 when it was never stopped by a fault.
[[noreturn]] void readerChild() {
   Tolo::Platform::DebugHandler h("reader", 0);
   Glima::RootPath root(h, tableName);
   U64 walks = 0;
   for (;;) {
      ViaOps ops;
      Glima::BucketReaderTable buckets(h, root);
      Glima::SlotReaderTable<ViaKey, ViaWrapper, ViaOps> slots(h, root, ops);
      try {
         slots.initStorage();
         if (!buckets.attach() || !slots.attach()) {
            ::usleep(200);
            continue;
         }
         for (int pass = 0; pass < 50; ++pass) {
            buckets.doResize();
            slots.doResize();
            U32 n = buckets.numBuckets();
            for (U32 b = 0; b < n; ++b) {
               U32 ref = buckets[b].load().ref;
               U32 steps = 0;
               while (!(ref & 0x80000000u) && ++steps <= slots.capacity() + 1) {
                  ViaWrapper v;
                  try {
                     slots.getValue(ref, v);
                  } catch (Tolo::Exception const&) {
                     break;
                  }
                  ref = slots.link(ref).load().ref;
               }
            }
            ++walks;
         }
      } catch (Tolo::Exception const&) {
         // The writer re-formatted or resized under us: attach again.
      }
   }
}

using ViaReader = Glima::GlimaReader<ViaKey, ViaWrapper, ViaOps>;

// Whether the text of a corruption report is one of the reader's internal range checks.
bool internalRangeError(std::string const& text) {
   return text.find("out-of-range") != std::string::npos || text.find("not marked as occupied") != std::string::npos ||
          text.find("beyond farthest possible") != std::string::npos;
}

// The looking-up reader child: a direct reader mounted on the table looks keys up all along,
// mounting again whenever the identity file names another identity. Every corruption report that
// comes out of a lookup is written to `reportFd` as one line: the identity it was mounted on in
// hexadecimal, a space, the text.
[[noreturn]] void lookupChild(int reportFd) {
   Tolo::Platform::DebugHandler h("lookups", 0);
   Glima::RootPath root(h, tableName);
   std::mt19937 rng(4242);
   for (;;) {
      ViaReader r(h, tableName, ViaOps());
      try {
         if (!r.initialize()) {
            ::usleep(200);
            continue;
         }
      } catch (Tolo::Exception const&) {
         ::usleep(200);
         continue;
      }
      SharedMem::GorvaId const mounted = r.gorvaId();
      for (U64 i = 1;; ++i) {
         ViaWrapper v;
         bool found = false;
         try {
            r.lookup(via(rng() % 3000).fwkKey(), found, &v);
         } catch (Tolo::CorruptionDetectedException const& e) {
            char line[600];
            int n = std::snprintf(line, sizeof line, "%x %s\n", mounted.value(), e.what());
            if (::write(reportFd, line, static_cast<std::size_t>(std::min(n, int(sizeof line) - 1))) < 0) ::_exit(3);
            break;
         }
         if (i % 64 == 0 && SharedMem::GorvaFile(h, root).read() != mounted) break;
      }
   }
}

// A lookupChild process for the length of a test: finish() stops it and counts its reports.
class LookingUpReader {
public:
   LookingUpReader() {
      if (::pipe(fds_) != 0) std::abort();
      std::fflush(nullptr);
      pid_ = ::fork();
      if (pid_ == 0) {
         ::close(fds_[0]);
         lookupChild(fds_[1]);
      }
      ::close(fds_[1]);
   }
   // Stops the reader (which must still be running) and answers the number of internal range
   // errors among its reports, printing them.
   int finish() {
      int status = 0;
      EXPECT_EQ(::waitpid(pid_, &status, WNOHANG), 0) << "reader died, status " << status;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      std::string lines;
      char buf[4096];
      for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) lines.append(buf, static_cast<std::size_t>(n));
      ::close(fds_[0]);
      std::istringstream in(lines);
      int internal = 0, other = 0;
      for (std::string line; std::getline(in, line);) {
         bool range = internalRangeError(line);
         (range ? internal : other) += 1;
         if (range || std::getenv("TORTURE_VERBOSE")) std::printf("  reader: %s\n", line.c_str());
      }
      std::printf("reader: %d internal range errors, %d other corruption reports\n", internal, other);
      return internal;
   }

private:
   int fds_[2];
   pid_t pid_;
};

} // namespace

// What the restarts after the kills at each protocol step did: kept the table or re-formatted it.
// A restart that kept the table only by giving back a slot would have re-formatted it without
// that: both shares are shown.
struct StepVerdicts {
   struct Counts {
      int kept = 0;      // kept as it was
      int givenBack = 0; // kept after giving back a slot
      int reformatted = 0;
   };
   std::map<std::string, Counts> byStep;

   void add(std::string const& step, char verdict) {
      if (step.empty()) return;
      Counts& c = byStep[step];
      (verdict == 'k' ? c.kept : verdict == 'g' ? c.givenBack : c.reformatted) += 1;
   }
   // One line per step: kept / kills, and what would have been kept without giving back.
   void print() const {
      Counts all;
      for (auto const& [step, c] : byStep) {
         int n = c.kept + c.givenBack + c.reformatted;
         std::printf("  %-28s %3d/%3d kept (%3d/%3d without giving back)\n", step.c_str(), c.kept + c.givenBack, n,
                     c.kept, n);
         all.kept += c.kept;
         all.givenBack += c.givenBack;
         all.reformatted += c.reformatted;
      }
      int n = all.kept + all.givenBack + all.reformatted;
      std::printf("  step kills: %d/%d kept (%.0f%%), %d/%d without giving back (%.0f%%)\n", all.kept + all.givenBack,
                  n, n ? 100.0 * (all.kept + all.givenBack) / n : 0.0, all.kept, n, n ? 100.0 * all.kept / n : 0.0);
   }
   double keptShare() const {
      int kept = 0, n = 0;
      for (auto const& [step, c] : byStep) {
         kept += c.kept + c.givenBack;
         n += c.kept + c.givenBack + c.reformatted;
      }
      return n ? double(kept) / n : 0.0;
   }
};

// Runs `rounds` writer lives, each killed by `kill(round, writer, reportFd)`; counts the verdicts,
// and in `steps` (when given) the verdict of each restart under the step the life before it was
// killed at.
void torture(std::function<void(int, pid_t, int)> killer, std::function<U64(int)> killAt, int& kept, int& reformatted,
             StepVerdicts* steps = nullptr) {
   std::string lastStep;
   for (int round = 0; round < rounds; ++round) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      std::fflush(nullptr);
      pid_t writer = ::fork();
      if (writer == 0) {
         ::close(fds[0]);
         writerChild(fds[1], static_cast<U32>(round), killAt(round));
      }
      ::close(fds[1]);
      pollfd p{fds[0], POLLIN, 0};
      char verdict = 0;
      ASSERT_EQ(::poll(&p, 1, 20000), 1) << "round " << round << ": the writer hung while attaching";
      ASSERT_EQ(::read(fds[0], &verdict, 1), 1) << "round " << round;
      killer(round, writer, fds[0]);
      int status = 0;
      ::waitpid(writer, &status, 0);
      if (steps) steps->add(lastStep, verdict);
      lastStep.clear();
      for (char c; ::read(fds[0], &c, 1) == 1 && c != 0;) lastStep += c;
      ::close(fds[0]);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
         << "round " << round << ": the writer ended by itself, status " << status;
      ASSERT_TRUE(verdict == 'k' || verdict == 'g' || verdict == 'r') << "round " << round << ": verdict " << verdict;
      (verdict == 'r' ? reformatted : kept) += 1;
   }
}

void seedTable() {
   ASSERT_EQ(inChild([] {
                Tolo::Platform::DebugHandler h("seed", 0);
                ViaWriter w(h, tableName, writerDescriptor(50000), ViaOps(), "Test::Torture");
                w.initialize();
                for (U32 i = 0; i < 500; ++i) w.write(via(i), true);
                w.detach();
                return 0;
             }),
             0);
}

// A restart that finds the slots region without its identity (an earlier restart was killed after
// taking it away) keeps the buckets and formats a fresh slots region; stopped before it validates
// the table, it leaves that pair behind. A reader must not take the pair for the table it knew:
// lookups give values, absence or a corruption report, never one of the internal range checks.
TEST(WriterCrash, ARestartStoppedBeforeValidatingLeavesNoMixedTable) {
   EngineTest::TableBaseDir dir;
   ASSERT_NO_FATAL_FAILURE(seedTable());
   U32 const none = 0;
   pokeFile(dir.path() + "/" + tableName + "/slots", offsetof(Glima::SlotRegionHeader, gorva), &none, sizeof none);
   EXPECT_EQ(inChild([] {
                Glima::writerStepHook = [](char const* step) {
                   if (std::strcmp(step, "attach.regions") == 0) ::kill(::getpid(), SIGKILL);
                };
                Tolo::Platform::DebugHandler h("restart", 0);
                ViaWriter w(h, tableName, writerDescriptor(50000), ViaOps(), "Test::Torture");
                w.initialize();
                return 1;
             }),
             128 + SIGKILL);
   EXPECT_EQ(inChild([] {
                Tolo::Platform::DebugHandler h("lookups", 0);
                ViaReader r(h, tableName, ViaOps());
                if (!r.initialize()) return 0;
                int internal = 0;
                for (U32 i = 0; i < 500; ++i) {
                   ViaWrapper v;
                   bool found = false;
                   try {
                      r.lookup(via(i).fwkKey(), found, &v);
                      if (found && !(v == via(i))) return 2;
                   } catch (Tolo::CorruptionDetectedException const& e) {
                      if (internalRangeError(e.what())) {
                         std::printf("  reader: %s\n", e.what());
                         ++internal;
                      }
                   }
                }
                return internal == 0 ? 0 : 3;
             }),
             0);
}

TEST(WriterCrash, KilledAtProtocolSteps) {
   EngineTest::TableBaseDir dir;
   seedTable();
   // A reader looks keys up through every kill and restart.
   LookingUpReader lookups;
   std::mt19937 rng(777);
   int kept = 0, reformatted = 0;
   StepVerdicts steps;
   // Each writer kills itself at a random step of its protocols; the parent only waits.
   torture([](int, pid_t writer, int) {
              for (int i = 0; i < 20000; ++i) {
                 siginfo_t info{};
                 if (::waitid(P_PID, writer, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == writer) return;
                 ::usleep(100);
              }
              ::kill(writer, SIGKILL);
           },
           [&rng](int) { return U64(1 + rng() % 20000); }, kept, reformatted, &steps);
   EXPECT_GT(kept, 0);
   std::printf("step kills: %d kept the table, %d re-formatted it\n", kept, reformatted);
   steps.print();
   // A change cut short is given back, never lost with the table.
   EXPECT_GE(steps.keptShare(), 0.9);
   EXPECT_EQ(lookups.finish(), 0);
}

// A writer killed inside a change of one entry, between its steps: the next writer keeps the
// table under the same identity, holding what it held before the write of a new key (a direct
// write too) or after the removal, and announces the slot given back.
TEST(WriterCrash, AChangeCutShortIsRolledBackOrCompleted) {
   struct Case {
      char const* step;
      char const* change; // "write", "direct" or "remove"
   };
   for (Case c : {Case{"write.allocated", "write"}, Case{"write.ownLink", "write"}, Case{"write.storedNew", "write"},
                  Case{"directCommit.ownLink", "direct"}, Case{"directCommit.stored", "direct"},
                  Case{"remove.unlinked", "remove"}}) {
      SCOPED_TRACE(c.step);
      EngineTest::TableBaseDir dir;
      seedTable();
      static std::string wanted;
      wanted = c.step;
      std::string change = c.change;
      int rc = inChild([change] {
         Tolo::Platform::DebugHandler h("cut", 0);
         ViaWriter w(h, tableName, writerDescriptor(50000), ViaOps(), "Test::Torture");
         w.initialize();
         Glima::writerStepHook = [](char const* step) {
            if (wanted == step) ::kill(::getpid(), SIGKILL);
         };
         if (change == "write") {
            w.write(via(9000, "new"), true);
         } else if (change == "direct") {
            *w.directWrite(via(9000).fwkKey()) = via(9000, "new");
            w.directCommit();
         } else {
            ViaWrapper gone;
            w.remove(via(7).fwkKey(), gone);
         }
         return 1;
      });
      ASSERT_EQ(rc, 128 + SIGKILL);
      rc = inChild([change] {
         Tolo::Platform::DebugHandler h("cut", 0);
         Tolo::Platform::CaptureSink sink(h, 0x3u);
         Glima::RootPath root(h, tableName);
         SharedMem::GorvaId stored = SharedMem::GorvaFile(h, root).read();
         ViaWriter w(h, tableName, writerDescriptor(50000), ViaOps(), "Test::Torture");
         U64 sequence = 0;
         w.initialize();
         CHILD_CHECK(w.gorvaId() == stored && !sink.contains("will be lost"), 1);
         CHILD_CHECK(sink.contains("of a change the previous writer did not finish"), 2);
         CHILD_CHECK(w.validate(), 3);
         CHILD_CHECK(w.members() == (change == "remove" ? 499u : 500u), 4);
         bool found = true;
         w.lookup(via(change == "remove" ? 7 : 9000).fwkKey(), found, nullptr);
         CHILD_CHECK(!found, 5);
         for (U32 i = 0; i < 500; ++i) {
            if (change == "remove" && i == 7) continue;
            ViaWrapper const* v = w.lookup(via(i).fwkKey(), found, nullptr);
            CHILD_CHECK(found && *v == via(i), 6);
         }
         sequence = w.sequence();
         CHILD_CHECK(sequence > 0, 7);
         w.write(via(9000, "again"), true);
         CHILD_CHECK(w.validate(), 8);
         w.detach();
         return 0;
      });
      EXPECT_EQ(rc, 0);
   }
}

TEST(WriterCrash, KilledWriterRestartsCleanly) {
   EngineTest::TableBaseDir dir;
   std::fflush(nullptr);
   // The table exists before the reader starts.
   ASSERT_NO_FATAL_FAILURE(seedTable());
   pid_t reader = ::fork();
   if (reader == 0) readerChild();
   LookingUpReader lookups;

   std::mt19937 rng(12345);
   int kept = 0, reformatted = 0;
   for (int round = 0; round < rounds; ++round) {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      std::fflush(nullptr);
      pid_t writer = ::fork();
      if (writer == 0) {
         ::close(fds[0]);
         writerChild(fds[1], static_cast<U32>(round));
      }
      ::close(fds[1]);
      // Some rounds kill the writer while it is still attaching, the others while it churns.
      U32 delayUs = rng() % 4000;
      bool early = round % 5 == 0;
      char verdict = 0;
      if (early) {
         ::usleep(rng() % 1500);
      } else {
         pollfd p{fds[0], POLLIN, 0};
         ASSERT_EQ(::poll(&p, 1, 20000), 1) << "round " << round << ": the writer hung while attaching";
         ASSERT_EQ(::read(fds[0], &verdict, 1), 1) << "round " << round;
         ::usleep(delayUs);
      }
      ::kill(writer, SIGKILL);
      int status = 0;
      ::waitpid(writer, &status, 0);
      ::close(fds[0]);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
         << "round " << round << ": the writer ended by itself, status " << status;
      if (!early) {
         ASSERT_TRUE(verdict == 'k' || verdict == 'g' || verdict == 'r') << "round " << round << ": verdict " << verdict;
         (verdict == 'r' ? reformatted : kept) += 1;
      }
   }
   // The reader is still walking: it never faulted.
   int status = 0;
   EXPECT_EQ(::waitpid(reader, &status, WNOHANG), 0) << "reader died, status " << status;
   ::kill(reader, SIGKILL);
   ::waitpid(reader, &status, 0);
   EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "reader status " << status;
   EXPECT_GT(kept, 0);
   std::printf("crash rounds: %d kept the table, %d re-formatted it\n", kept, reformatted);
   EXPECT_EQ(lookups.finish(), 0);
}
