// A lock-free reader in another process looks up keys that are always present while the writer
#include <fcntl.h>
// churns the rest of the table: bucket doublings and halvings, slot growth, compaction moves,
// slab growth and shrink. Re-checking versions as the link protocol allows, the reader always
// finds every such key with its current value, and never faults.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <random>
#include "Glima/BucketTable.h"
#include "Glima/SlotReader.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/EventLoop.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

constexpr U32 stableKeys = 200;
constexpr char const* tableName = "concurrent";

ViaWrapper stableValue(U32 i, U32 round) { return via(i, "stable-" + std::to_string(i) + "-" + std::to_string(round % 7)); }
bool isStableValue(ViaWrapper const& v, U32 i) {
   for (U32 r = 0; r < 7; ++r) {
      if (v == stableValue(i, r)) return true;
   }
   return false;
}

struct Reader {
   Tolo::Platform::DebugHandler h{"reader", 0};
   Glima::RootPath root{h, tableName};
   ViaOps ops;
   Glima::BucketReaderTable buckets{h, root};
   Glima::SlotReaderTable<ViaKey, ViaWrapper, ViaOps> slots{h, root, ops};
   U64 retries = 0;
   U64 corruptions = 0;

   bool attach() {
      slots.initStorage();
      ops.storage.reader()->gorvaIs(SharedMem::GorvaFile(h, root).read());
      return buckets.attach() && slots.attach();
   }

   // 1: found with `out` its value; 0: absent; -1: something changed under the walk, try again.
   int walk(ViaKey const& key, ViaWrapper& out) {
      buckets.doResize();
      slots.doResize();
      Mem::VerU32 count = buckets.mappedCount();
      U32 n = count.ref;
      U32 hash = key.hash();
      U32 rh = Tolo::Util::reverse(hash);
      // The link that led to the slot being read, and its version then: a slot is trusted only
      // while that link still refers to it (the slot may have been freed and reused meanwhile).
      Glima::SlotLink const* prev = &buckets[hash & (n - 1)];
      Glima::SlotLink seen = prev->load();
      U32 ref = seen.ref;
      U32 steps = 0;
      while (!(ref & 0x80000000u)) {
         if (++steps > slots.capacity() + 1 || ref >= slots.capacity()) return -1;
         ViaWrapper v;
         Glima::SlotRead r = slots.getValue(ref, v);
         if (!(r.version & 1u) || prev->load().version != seen.version) return -1;
         if (r.rhash == rh && v.fwkKey() == key) {
            out = v;
            return 1;
         }
         if (r.rhash > rh || (r.rhash == rh && key < v.fwkKey())) break;
         prev = &slots.link(ref);
         seen = prev->load();
         if (slots.loadVersion(ref) != r.version) return -1;
         ref = seen.ref;
      }
      return buckets.headerCount().version == count.version && !buckets.checkResize() ? 0 : -1;
   }

   bool lookup(ViaKey const& key, ViaWrapper& out) {
      for (int attempt = 0; attempt < 100000; ++attempt) {
         try {
            int r = walk(key, out);
            if (r >= 0) return r == 1;
         } catch (Tolo::CorruptionDetectedException const&) {
            ++corruptions; // a region changed size or an entry moved under the copy
         }
         ++retries;
      }
      return false;
   }
};

} // namespace

TEST(WriterConcurrentReader, AlwaysFindsTheKeysThatStay) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("churn", 0);
   ViaWriter w(h, tableName, writerDescriptor(), ViaOps(), "Test::Concurrent");
   w.initialize();
   for (U32 i = 0; i < stableKeys; ++i) w.write(stableValue(i, 0), true);
   int fds[2];
   ASSERT_EQ(::pipe(fds), 0);
   std::fflush(nullptr);
   pid_t pid = ::fork();
   if (pid == 0) {
      ::close(fds[1]);
      Reader r;
      if (!r.attach()) ::_exit(10);
      std::mt19937 rng(3);
      U64 lookups = 0, misses = 0, wrong = 0;
      ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
      for (;;) {
         for (int i = 0; i < 200; ++i) {
            U32 k = rng() % stableKeys;
            ViaWrapper v;
            ++lookups;
            if (!r.lookup(via(k).fwkKey(), v)) {
               ++misses;
            } else if (!isStableValue(v, k)) {
               ++wrong;
            }
         }
         char stop = 0;
         if (::read(fds[0], &stop, 1) == 0 || stop == 1) break;
      }
      std::printf("reader: %llu lookups, %llu misses, %llu wrong values, %llu retries, %llu corruptions retried\n",
                  (unsigned long long)lookups, (unsigned long long)misses, (unsigned long long)wrong,
                  (unsigned long long)r.retries, (unsigned long long)r.corruptions);
      std::fflush(nullptr);
      ::_exit(misses == 0 && wrong == 0 ? 0 : 1);
   }
   ::close(fds[0]);
   std::mt19937 rng(4);
   auto start = std::chrono::steady_clock::now();
   for (U32 cycle = 0; cycle < 12 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500); ++cycle) {
      for (U32 i = 0; i < 3000; ++i) {
         w.write(via(stableKeys + i, std::string(1 + rng() % 100, 'q')), true);
         if (i % 50 == 0) w.write(stableValue(rng() % stableKeys, cycle + i), true);
      }
      ViaWrapper gone;
      for (U32 i = 0; i < 3000; ++i) {
         w.remove(via(stableKeys + i).fwkKey(), gone);
         if (i % 200 == 0) Tolo::Platform::EventLoop::instance().runOnce(0);
      }
      Tolo::Platform::EventLoop::instance().runOnce(0);
   }
   Glima::Writer::Counters c = w.writerCounters();
   char stop = 1;
   (void)!::write(fds[1], &stop, 1);
   ::close(fds[1]);
   int status = 0;
   ::waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
   EXPECT_GT(c.bucketGrows, 0u);
   EXPECT_GT(c.bucketShrinks, 0u);
   EXPECT_GT(c.slotShrinks, 0u);
   EXPECT_TRUE(w.validate());
   w.detach();
}
