// One writer process churns a table (allocate, store under the slot-change protocol, free, grow
// the slots region past its capacity, compact it, grow and shrink slabs) while a forked reader
// process reads every slot with its own reader table. Every value carries a pattern derived from
// its key and generation: the reader must never return a torn or wrong value, and must never
// raise.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sched.h>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include "Tolo/Exception.h"
#include "Tolo/Util.h"
#include "support/SlotHarness.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("concurrent-reader-test", 0);
   return h;
}

SharedMem::GorvaId const gorva = SharedMem::GorvaId::make(31337, 1);
constexpr U32 finalGen = 0xFFFFu;

// What the reader process reports, in a shared anonymous page.
struct Shared {
   std::atomic<U64> passes;
   std::atomic<U64> values;
   std::atomic<U64> resizes;
   std::atomic<U32> done;
   std::atomic<U32> failed;
   char message[512];
};

U32 keyIndex(ViaKey const& k) { return k.index; }
U32 keyIndex(LabelKey const& k) { return k.fecId(); }

template <typename OpsT>
[[noreturn]] void readerProcess(std::string const& name, U32 keys, Shared* shared) {
   using K = Kinds<OpsT>;
   auto fail = [&](std::string const& text) {
      std::snprintf(shared->message, sizeof(shared->message), "%s", text.c_str());
      shared->failed.store(1);
      ::_exit(1);
   };
   try {
      ReaderSide<OpsT> r(handler(), name, gorva);
      std::string why;
      if (!r.attach(&why)) fail("attach failed: " + why);
      for (;;) {
         bool last = shared->done.load() != 0;
         r.table.doResize();
         std::set<U32> seen;
         U32 count = r.table.capacity();
         for (U32 s = 0; s < count; ++s) {
            typename K::Wrapper v;
            Glima::SlotRead read = r.table.getValue(s, v);
            if (!(read.version & Glima::slotOccupied)) continue;
            shared->values.fetch_add(1);
            if (!wellFormed(v)) fail("torn value in slot " + std::to_string(s) + ": " + Glima::ToString<typename K::Wrapper>{}(v));
            // The value belongs to the key whose hash the slot holds: no other key's value.
            if (K::stableKey && read.rhash != Tolo::Util::reverse(v.fwkKey().hash())) {
               fail("value of another key in slot " + std::to_string(s) + ": " +
                    Glima::ToString<typename K::Wrapper>{}(v));
            }
            U32 index = K::indexOf(v);
            if (index >= keys) fail("unknown key in slot " + std::to_string(s));
            if (last) {
               if (K::genOf(v) != finalGen) fail("stale value in slot " + std::to_string(s));
               if (!seen.insert(index).second) fail("key " + std::to_string(index) + " stored twice");
            }
         }
         shared->passes.fetch_add(1);
         if (last) {
            if (seen.size() != keys) fail("final pass saw " + std::to_string(seen.size()) + " keys");
            shared->resizes.store(r.table.counters().resizes);
            ::_exit(0);
         }
      }
   } catch (std::exception const& e) {
      fail(std::string("reader raised: ") + e.what());
   }
   ::_exit(2);
}

template <typename OpsT>
void churn(std::string const& name, U32 keys, U32 maxSlots, U32 rounds) {
   using K = Kinds<OpsT>;
   TableBaseDir dir;
   auto* shared = static_cast<Shared*>(
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
   ASSERT_NE(shared, MAP_FAILED);
   new (shared) Shared{};

   Glima::SlotWriterTableBase::Config config;
   config.maxSlots = maxSlots;
   config.shrinkAllowed = true;
   WriterSide<OpsT> w(handler(), name, config);
   w.table.attach(gorva);

   pid_t pid = ::fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) readerProcess<OpsT>(name, keys, shared);

   // Lets the reader complete two passes over what the writer just did, unless it stopped.
   auto overlap = [&] {
      U64 start = shared->passes.load();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (shared->passes.load() < start + 2 && !shared->failed.load() &&
             std::chrono::steady_clock::now() < deadline) {
         ::sched_yield();
      }
   };

   std::mt19937 rng(12345);
   std::vector<S64> slotOf(keys, -1);
   U32 gen = 0;
   U32 present = 0;
   U32 compactions = 0;
   auto insertOrUpdate = [&](U32 i, U32 g) {
      if (slotOf[i] >= 0) {
         w.table.store(static_cast<U32>(slotOf[i]), K::make(i, g));
      } else {
         slotOf[i] = w.insert(K::make(i, g));
         ++present;
      }
   };
   // Compaction of the slots region as the writer does it, with the slot table's own moves.
   auto maybeCompact = [&] {
      U32 threshold = w.table.shrinkThresholdSlots();
      U32 occupied = w.table.occupiedSlots();
      if (threshold == 0 || occupied >= threshold / 2) return;
      U32 newSize = w.table.initialSlots();
      if (occupied) {
         U32 p = 1;
         while (p <= occupied / 2) p *= 2;
         newSize = std::max(newSize, 4 * p);
      }
      w.table.purgeFreeSlots(newSize);
      for (U32 s = newSize; s < w.table.capacity(); ++s) {
         U32& version = w.table.versionWord(s);
         if (!(version & Glima::slotOccupied)) continue;
         U32 index = keyIndex(w.table.slotKey(s));
         U32 to = w.table.move(s);
         slotOf[index] = to;
         Glima::storeVersionWord(&version, version & ~Glima::slotOccupied);
      }
      w.table.publishShrink(newSize);
      ++compactions;
   };

   for (U32 round = 0; round < rounds && !shared->failed.load(); ++round) {
      // Fill up to about all keys, then drain to a tenth, with updates all along.
      for (int phase = 0; phase < 2; ++phase) {
         U32 target = phase == 0 ? keys * 9 / 10 : keys / 10;
         for (U32 ops = 0; ops < keys * 4; ++ops) {
            U32 i = rng() % keys;
            bool remove = phase == 0 ? (rng() % 8 == 0) : (rng() % 8 != 0);
            if (slotOf[i] >= 0 && remove && present > 0) {
               w.table.release(static_cast<U32>(slotOf[i]));
               slotOf[i] = -1;
               --present;
               maybeCompact();
            } else if (!remove || slotOf[i] >= 0) {
               insertOrUpdate(i, ++gen % finalGen);
            }
            if ((phase == 0 && present >= target) || (phase == 1 && present <= target)) break;
         }
         overlap();
      }
   }
   for (U32 i = 0; i < keys; ++i) insertOrUpdate(i, finalGen);
   shared->done.store(1);

   int status = 0;
   ::waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shared->message;
   EXPECT_EQ(shared->failed.load(), 0u) << shared->message;
   EXPECT_GT(shared->passes.load(), 2u * rounds);
   EXPECT_GT(shared->values.load(), 0u);
   EXPECT_GE(shared->resizes.load(), 3u); // the reader followed growth and compaction
   EXPECT_GT(compactions, 0u);
   EXPECT_GT(w.table.capacity(), maxSlots); // grown past the capacity by the 10 % steps
   ::munmap(shared, sizeof(Shared));
}

} // namespace

TEST(ConcurrentReader, VariableSizeValuesAreNeverTornWhileSlotsAndSlabsGrowAndShrink) {
   churn<ViaOps>("churn-via", 450, 400, 40);
}

TEST(ConcurrentReader, FixedSizeValuesAreNeverTornWhileSlotsGrowAndShrink) {
   churn<LabelOps>("churn-label", 450, 400, 40);
}
