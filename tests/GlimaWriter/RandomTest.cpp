// Random writes, updates, removes and direct writes against an in-memory reference map, on a
// variable-size and a fixed-size table, with slot compaction and bucket resizes along the way.
#include <gtest/gtest.h>
#include <map>
#include <random>
#include "Tolo/EventLoop.h"
#include "Tolo/Util.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

// Variable-size side of the random test. runRandom takes its writer, keys and values from such a
// traits type, and the variable flag picks what a write without overwrite must do.
struct ViaTraits {
   using Writer = ViaWriter;
   using Ops = ViaOps;
   using Key = ViaKey;
   using Value = ViaWrapper;
   static Key key(U32 i) { return ViaKey(1, S32(i % 3), i); }
   static Value value(Key const& k, std::mt19937& rng) {
      // Names run from 0 to 59 characters of one repeated letter, so a rewrite of a key usually
      // changes the serialised length.
      std::string name(rng() % 60, 'a' + char(rng() % 26));
      return ViaWrapper(ViaValue(k, name, rng() % 5));
   }
   static constexpr bool variable = true;
};

struct LabelTraits {
   using Writer = LabelWriter;
   using Ops = LabelOps;
   using Key = LabelKey;
   using Value = LabelWrapper;
   static Key key(U32 i) { return LabelKey(i, 16 + (i % 7)); }
   // The value follows from the key alone, so a rewrite stores equal contents; the generator is
   // accepted just to match the other traits.
   static Value value(Key const& k, std::mt19937&) { return LabelWrapper(k); }
   static constexpr bool variable = false;
};

template <typename T>
struct KeyOrder {
   // Sorts the reference map in table order, so checkSame can step through map and table together.
   // Hash 2 reverses to 0x40000000 and hash 1 to 0x80000000, so hash 2 comes first.
   bool operator()(typename T::Key const& a, typename T::Key const& b) const {
      U32 ra = Tolo::Util::reverse(a.hash());
      U32 rb = Tolo::Util::reverse(b.hash());
      if (ra != rb) return ra < rb;
      return a < b;
   }
};

template <typename T>
void checkSame(typename T::Writer& w, std::map<typename T::Key, typename T::Value, KeyOrder<T>> const& ref) {
   // A failed ASSERT returns from this helper alone; runRandom carries on after it.
   ASSERT_EQ(w.members(), ref.size());
   typename T::Value v;
   Glima::IterHint hint;
   auto it = ref.begin();
   for (bool more = w.first(v, hint); more; more = w.next(v.fwkKey(), v, hint)) {
      // Checked before the iterator is read, since a table that yields too many entries would run
      // it past the end.
      ASSERT_NE(it, ref.end());
      ASSERT_EQ(v.fwkKey(), it->first);
      ASSERT_EQ(v, it->second);
      ++it;
   }
   ASSERT_EQ(it, ref.end());
}

// Applies each random operation to the writer and to the map, and compares results on the spot. It
// also keeps its own tallies, which are matched with the writer's counters at the end. The seed
// fixes the generator's sequence.
template <typename T>
void runRandom(U32 seed, U32 operations) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("random");
   typename T::Writer w(h, "random", writerDescriptor(100000), typename T::Ops(), "Test::Random");
   ASSERT_TRUE(w.initialize());
   std::mt19937 rng(seed);
   std::map<typename T::Key, typename T::Value, KeyOrder<T>> ref;
   U64 directOpened = 0, directCommitted = 0, notifications = 0, inserts = 0, removals = 0;
   U32 pool = 4000;
   for (U32 op = 0; op < operations; ++op) {
      // Phases: grow, shrink hard (compaction, bucket halving), mixed.
      U32 phase = (op * 4) / operations;
      U32 r = rng() % 100;
      // Removes take what is left up to 75: 5 percent while growing, 65 while shrinking and 30
      // when mixed. The other operations keep their fixed 25 percent.
      U32 writeShare = phase == 0 ? 70 : phase == 1 ? 10 : 45;
      typename T::Key k = T::key(rng() % pool);
      if (r < writeShare) {
         typename T::Value v = T::value(k, rng);
         // Counted before the map is changed, as afterwards the key would be present in every
         // case.
         inserts += ref.count(k) == 0;
         w.write(v, true);
         ref[k] = v;
         ++notifications;
      } else if (r < 75) {
         typename T::Value removed;
         bool had = ref.count(k) != 0;
         ASSERT_EQ(w.remove(k, removed), had);
         if (had) {
            ASSERT_EQ(removed, ref[k]);
            ref.erase(k);
            ++removals;
            ++notifications;
         }
      } else if (r < 85) {
         inserts += ref.count(k) == 0;
         typename T::Value* place = w.directWrite(k);
         ASSERT_NE(place, nullptr);
         ++directOpened;
         ASSERT_EQ(place->fwkKey(), k);
         typename T::Value v = T::value(k, rng);
         *place = v;
         w.directCommit();
         ++directCommitted;
         ref[k] = v;
         ++notifications;
      } else if (r < 90) {
         typename T::Value* place = w.directUpdate(k);
         // Null means the key is absent and nothing was opened, so neither a commit nor a
         // notification follows.
         ASSERT_EQ(place != nullptr, ref.count(k) != 0);
         if (place) {
            ++directOpened;
            typename T::Value v = T::value(k, rng);
            *place = v;
            w.directCommit();
            ++directCommitted;
            ref[k] = v;
            ++notifications;
         }
      } else if (r < 95) {
         bool found = false;
         typename T::Value const* p = w.lookup(k, found, nullptr);
         ASSERT_EQ(found, ref.count(k) != 0);
         if (found) {
            ASSERT_EQ(*p, ref[k]);
         } else {
            ASSERT_EQ(*p, typename T::Value());
         }
      } else {
         // The checks below expect a stored value, so absent keys are passed over.
         if (ref.count(k) == 0) continue;
         if constexpr (T::variable) {
            EXPECT_THROW(w.write(T::value(k, rng), false), Tolo::UnimplementedException);
         } else {
            // Slot 0 serves as a sample; the unchanged sequence shows that nothing was published.
            U32 version = w.slotTable().versionWord(0);
            U64 seq = w.sequence();
            typename T::Value const* p = w.write(T::value(k, rng), false);
            ASSERT_EQ(*p, ref[k]);
            ASSERT_EQ(w.sequence(), seq);
            ASSERT_EQ(w.slotTable().versionWord(0), version);
         }
      }
      if (op % 1000 == 999) Tolo::Platform::EventLoop::instance().runOnce(0);
      if (op % 20000 == 19999) {
         ASSERT_TRUE(w.validate()) << "after operation " << op;
         checkSame<T>(w, ref);
      }
   }
   checkSame<T>(w, ref);
   ASSERT_TRUE(w.validate());
   Glima::Writer::Counters c = w.writerCounters();
   EXPECT_EQ(c.directWrites, directOpened);
   EXPECT_EQ(c.directCommits, directCommitted);
   EXPECT_EQ(c.slotAllocs, inserts);
   EXPECT_EQ(c.slotFrees, removals);
   // A lower bound, as the writer may advance the sequence beyond the operations tallied here.
   EXPECT_GE(c.sequence, notifications);
   EXPECT_EQ(w.sequence(), c.sequence);
   // These counters prove that the run really reached compaction, bucket resizes and queue swaps;
   // a smaller pool or fewer operations could leave them at zero.
   EXPECT_GT(c.slotShrinks, 0u);
   EXPECT_GT(c.bucketGrows, 0u);
   EXPECT_GT(c.bucketShrinks, 0u);
   EXPECT_GT(c.slotGrows + c.slotAllocs, 0u);
   EXPECT_GT(c.conquerSwaps, 0u);
   w.detach();
}

} // namespace

TEST(WriterRandom, VariableSizeAgainstReferenceMap) { runRandom<ViaTraits>(1, 100000); }
TEST(WriterRandom, FixedSizeAgainstReferenceMap) { runRandom<LabelTraits>(2, 100000); }
