// The direct reader in one process while a writer process writes, rewrites and removes entries,
// doubles and halves its buckets and grows and shrinks its slots: every value found is whole and
// belongs to its key, keys that are never removed are always found, iteration moves strictly
// forward in table order, and no corruption is reported.
#include <gtest/gtest.h>
#include <chrono>
#include <random>
#include "Glima/GlimaReader.h"
#include "Tolo/Exception.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;

// Stable indices run from 0 to 299 and churn indices from 1000 to 12999. The sets don't meet, so i
// < stableKeys alone tells the reader whether a miss is a failure. Widening the stable range past
// churnFrom would make removed keys count as stable.
constexpr U32 stableKeys = 300;
constexpr U32 churnFrom = 1000;
constexpr U32 churnKeys = 12000;
constexpr U32 rounds = 12;

// What differs between the two storage kinds.
struct FixedKind {
   using K = Key;
   using V = Entry;
   using OpsT = Ops;
   using WriterT = Writer;
   static V make(U32 i, U32 gen) { return Entry(Key(i), gen); }
   static K key(U32 i) { return Key(i); }
   static bool whole(V const& v, U32 i) { return v.key() == Key(i) && v.wellFormed(); }
   static U32 index(V const& v) { return v.key().id; }
};

struct VariableKind {
   using K = EngineTest::ViaKey;
   using V = EngineTest::ViaWrapper;
   using OpsT = ViaOps;
   using WriterT = ViaWriter;
   static V make(U32 i, U32 gen) { return viaOf(i, gen); }
   static K key(U32 i) { return EngineTest::ViaKey(1, 3, i); }
   // Both halves are needed: the key comparison catches a whole value that belongs to another key,
   // and wellFormed catches a value mixed from two generations under the right key.
   static bool whole(V const& v, U32 i) { return v.key() == key(i) && wellFormed(v); }
   static U32 index(V const& v) { return v.key().index; }
};

template <typename Kind>
struct Concurrent : ::testing::Test {
   EngineTest::TableBaseDir dir;
};
using Kinds = ::testing::Types<FixedKind, VariableKind>;
// The type list goes through the alias Kinds because a comma inside the template arguments would
// split the macro's parameters.
TYPED_TEST_SUITE(Concurrent, Kinds);

TYPED_TEST(Concurrent, ReaderNeverSeesATornValueOrFalseCorruption) {
   using Kind = TypeParam;
   // Both channels exist before the fork, so the two processes share them: ready carries 'r' and
   // 'd' from the writer, stop carries the parent's final 's'.
   Channel ready, stop;
   pid_t child = forkChild([&] {
      Tolo::Platform::DebugHandler handler("churn-writer");
      typename Kind::OpsT ops;
      typename Kind::WriterT w(handler, "c/churn", writerDescriptor(200000, 8), ops, "FrontTest");
      w.initialize();
      // The stable keys are in the table before 'r' is sent, so the parent may treat a missing one
      // as an error from its first lookup on.
      for (U32 i = 0; i < stableKeys; ++i) w.write(Kind::make(i, 1), true);
      ready.send('r');
      typename Kind::V removed;
      for (U32 gen = 2; gen < 2 + rounds && !stop.pending(); ++gen) {
         for (U32 i = churnFrom; i < churnFrom + churnKeys; ++i) {
            w.write(Kind::make(i, gen), true);
            // Rewrites stable keys in place while the reader looks them up. 300 is a multiple of
            // 4, so i % stableKeys is one too: 75 of the stable keys are rewritten, 40 times a
            // round, and the other 225 keep generation 1.
            if (i % 4 == 0) w.write(Kind::make(i % stableKeys, gen), true);
         }
         for (U32 i = churnFrom; i < churnFrom + churnKeys; ++i) w.remove(Kind::key(i), removed);
      }
      ready.send('d');
      // Blocks until the parent is done, which keeps the writer and its table alive through the
      // reader's last passes.
      stop.receive();
      return 0;
   });
   ASSERT_GT(child, 0);
   ASSERT_EQ(ready.receive(), 'r');

   Tolo::Platform::DebugHandler handler("churn-reader");
   typename Kind::OpsT ops;
   Glima::GlimaReader<typename Kind::K, typename Kind::V, typename Kind::OpsT> r(handler, "c/churn", ops);
   ASSERT_TRUE(r.initialize());
   std::mt19937 rng(7);
   U64 lookups = 0, hits = 0, passes = 0;
   U32 mostBuckets = 0, fewestBucketsAfterMost = ~0u, mostSlots = 0;
   bool writerDone = false;
   std::string failure;
   auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
   try {
      while (failure.empty() && std::chrono::steady_clock::now() < deadline) {
         // pending() is asked first, so the reader goes on reading instead of blocking on a writer
         // that is still busy.
         if (!writerDone && ready.pending()) writerDone = ready.receive() == 'd';
         for (int n = 0; n < 500 && failure.empty(); ++n) {
            U32 i = rng() % 2 ? rng() % stableKeys : churnFrom + rng() % churnKeys;
            bool found = false;
            typename Kind::V const* v = r.lookup(Kind::key(i), found, nullptr);
            ++lookups;
            if (found) {
               ++hits;
               if (!Kind::whole(*v, i)) failure = "torn or foreign value for key " + std::to_string(i);
            } else if (i < stableKeys) {
               failure = "stable key " + std::to_string(i) + " not found";
            }
         }
         // One pass over the table: strictly forward in table order, every stable key seen.
         typename Kind::V v;
         Glima::IterHint hint;
         U32 stableSeen = 0;
         bool havePrev = false;
         std::pair<U32, U32> prev{};
         for (bool more = r.first(v, hint); more && failure.empty(); more = r.next(v.fwkKey(), v, hint)) {
            U32 i = Kind::index(v);
            if (!Kind::whole(v, i)) failure = "torn value in iteration at key " + std::to_string(i);
            // Table order is the bit-reversed hash, then the index: hash 2 reverses to 0x40000000
            // and stands before hash 1, which reverses to 0x80000000. The strict comparison below
            // also rejects an entry that is returned twice.
            std::pair<U32, U32> pos{Tolo::Util::reverse(v.fwkKey().hash()), i};
            if (havePrev && !(prev < pos)) failure = "iteration went back at key " + std::to_string(i);
            prev = pos;
            havePrev = true;
            if (i < stableKeys) ++stableSeen;
         }
         // Strict order rules out duplicates, so a count of 300 means that every stable key was
         // seen.
         if (failure.empty() && stableSeen != stableKeys) {
            failure = "iteration saw " + std::to_string(stableSeen) + " stable keys";
         }
         ++passes;
         U32 nb = r.bucketTable().numBuckets();
         // A new peak restarts the minimum, so samples from before the peak don't count as
         // shrinking: 8, 64, 32 ends with 64 and 32, while 8, 16, 64 ends with 64 and 64 and fails
         // the check below.
         if (nb > mostBuckets) {
            mostBuckets = nb;
            fewestBucketsAfterMost = nb;
         }
         fewestBucketsAfterMost = std::min(fewestBucketsAfterMost, nb);
         mostSlots = std::max(mostSlots, r.capacity());
         // writerDone is read at the top of the loop, so a full round of lookups and one iteration
         // have run on the finished table before this exit.
         if (writerDone && passes > 3) break;
      }
   } catch (Tolo::Exception const& e) {
      failure = std::string("exception: ") + e.what();
   }
   // Sent on the failure path too, since exceptions of the table were turned into text above.
   // Without it the child would stay in stop.receive() and waitChild would hang.
   stop.send('s');
   EXPECT_EQ(waitChild(child), 0);
   EXPECT_EQ(failure, "");
   EXPECT_TRUE(writerDone);
   EXPECT_GT(hits, 0u);
   EXPECT_GT(passes, 3u);
   // The writer grew its regions while the reader followed, and shrank them again.
   EXPECT_GT(mostBuckets, 8u);
   EXPECT_LT(fewestBucketsAfterMost, mostBuckets);
   EXPECT_GT(mostSlots, 128u);
   this->RecordProperty("lookups", std::to_string(lookups));
   this->RecordProperty("restarts", std::to_string(r.readerCounters().chainRestarts));
}

} // namespace
