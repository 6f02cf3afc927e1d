#include "TestEntity.h"

#include "Kiv/HashMap2018.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

struct Node : Kiv::HashMap2018NodeExternKey<U32, U32> {
   using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
};
using Map = Kiv::HashMap2018<Node, U32, U32>;

std::vector<U32> keys(Map const& m) {
   std::vector<U32> out;
   for (auto i = m.iterator(); i; ++i) out.push_back(i->key());
   return out;
}

TEST(KivHashMap2018, InsertUpdateRemoveFollowTheMutatorRules) {
   Map m;
   EXPECT_EQ(m.set(1, 10), Kiv::SetResult::inserted);
   EXPECT_EQ(m.set(1, 10), Kiv::SetResult::unchanged);
   EXPECT_EQ(m.set(1, 11), Kiv::SetResult::changed);
   EXPECT_EQ(m.value(1), 11u);
   EXPECT_EQ(m.value(2), 0u);   // absent: the default, nothing added
   EXPECT_EQ(m.size(), 1u);
   U32 old = 99;
   EXPECT_FALSE(m.remove(2, old));
   EXPECT_EQ(old, 99u);
   EXPECT_TRUE(m.remove(1, old));
   EXPECT_EQ(old, 11u);
   EXPECT_TRUE(m.empty());
   EXPECT_TRUE(m.iterator().isNull());
}

TEST(KivHashMap2018, OrderIsTheKeysHashOrderWhateverTheGrowthHistory) {
   // A map that grew to 4096 buckets and shrank back, and a fresh map with the same survivors
   // inserted in the same relative order, iterate identically; the order is the bit-reversed hash
   // order of the keys.
   Map grown, fresh;
   for (U32 k = 0; k < 3000; ++k) grown.set(k, k);
   for (U32 k = 0; k < 3000; ++k) {
      if (k % 300 != 7) grown.remove(k);
   }
   for (U32 k = 7; k < 3000; k += 300) fresh.set(k, k);
   EXPECT_EQ(keys(grown), keys(fresh));

   std::vector<U32> expected = keys(fresh);
   std::sort(expected.begin(), expected.end(), [](U32 a, U32 b) {
      return Kiv::bitReverse(Kiv::kivKeyHash(a)) < Kiv::bitReverse(Kiv::kivKeyHash(b));
   });
   EXPECT_EQ(keys(fresh), expected);
   EXPECT_EQ(keys(fresh).size(), 10u);

   // A copy iterates in the same order.
   Map copy = grown;
   EXPECT_EQ(keys(copy), keys(grown));
}

TEST(KivHashMap2018, TheHashTakingSetAndFindAreThePlainOnes) {
   // A map filled through the hash-taking set (growing from 8 to 8192 buckets) answers and
   // iterates as one filled through the plain set, and each finds the other's members.
   Map plain, hashed;
   for (U32 k = 0; k < 5000; ++k) {
      U32 const key = k * 2654435761u;
      ASSERT_EQ(hashed.set(key, k, Kiv::kivKeyHash(key)), plain.set(key, k));
   }
   EXPECT_EQ(keys(hashed), keys(plain));
   for (U32 k = 0; k < 5000; k += 7) {
      U32 const key = k * 2654435761u;
      ASSERT_NE(hashed.find(key), nullptr);
      ASSERT_EQ(std::as_const(plain).find(key, Kiv::kivKeyHash(key)), plain.find(key));
      EXPECT_EQ(hashed.set(key, k, Kiv::kivKeyHash(key)), Kiv::SetResult::unchanged);
      EXPECT_EQ(hashed.set(key, k + 1, Kiv::kivKeyHash(key)), Kiv::SetResult::changed);
      EXPECT_EQ(hashed.value(key), k + 1);
   }
   EXPECT_EQ(std::as_const(plain).find(1, Kiv::kivKeyHash(U32(1))), nullptr);
   EXPECT_EQ(hashed.size(), 5000u);
}

// Keys whose hashes collide keep their insertion order.
struct CollidingKey {
   U32 v;
   U32 hash() const { return 42; }
   friend bool operator==(CollidingKey a, CollidingKey b) { return a.v == b.v; }
};
struct CNode : Kiv::HashMap2018NodeExternKey<CollidingKey, int> {
   using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
};

TEST(KivHashMap2018, EqualHashesIterateInInsertionOrder) {
   Kiv::HashMap2018<CNode, CollidingKey, int> m;
   for (U32 v : {5u, 3u, 9u, 1u}) m.set({v}, 0);
   m.remove({3});
   m.set({3}, 0);
   std::vector<U32> seen;
   for (auto i = m.iterator(); i; ++i) seen.push_back(i->key().v);
   EXPECT_EQ(seen, (std::vector<U32>{5, 9, 1, 3}));
   ASSERT_NE(m.find({9}), nullptr);
   EXPECT_EQ(m.find({4}), nullptr);
}

TEST(KivHashMap2018, IteratorSurvivesRemovalOfItsMemberAndOthers) {
   // Remove the current member, and sometimes the next two, while walking; shrinking happens on
   // the way. Every member is seen at most once, and every member not removed early is seen.
   Map m;
   for (U32 k = 0; k < 500; ++k) m.set(k, k);
   std::vector<U32> order = keys(m);
   std::set<U32> seen, removedEarly;
   for (auto i = m.iterator(); i; ++i) {
      U32 k = i->key();
      EXPECT_TRUE(seen.insert(k).second) << k;
      m.remove(k);
      if (k % 7 == 0) {
         auto pos = std::find(order.begin(), order.end(), k) - order.begin();
         for (auto j = pos + 1; j < pos + 3 && j < static_cast<long>(order.size()); ++j) {
            if (m.remove(order[j])) removedEarly.insert(order[j]);
         }
      }
   }
   EXPECT_TRUE(m.empty());
   EXPECT_EQ(seen.size() + removedEarly.size(), 500u);
}

TEST(KivHashMap2018, IteratorSeesEveryOldMemberOnceWhileTheMapGrows) {
   Map m;
   for (U32 k = 0; k < 20; ++k) m.set(k, k);
   std::map<U32, int> seen;
   U32 next = 1000;
   for (auto i = m.iterator(); i; ++i) {
      ++seen[i->key()];
      if (next < 1400) m.set(next++, 0);   // grows the table several times
   }
   for (U32 k = 0; k < 20; ++k) EXPECT_EQ(seen[k], 1) << k;
   for (auto const& [k, n] : seen) EXPECT_EQ(n, 1) << k;
}

TEST(KivHashMap2018, PositionedIteratorAndStaleDereference) {
   Map m;
   for (U32 k = 0; k < 10; ++k) m.set(k, k * 2);
   std::vector<U32> order = keys(m);
   auto at = m.iterator(order[4]);
   ASSERT_TRUE(at);
   EXPECT_EQ(at->key(), order[4]);
   EXPECT_EQ(at->value(), order[4] * 2);
   // Absent key: the iterator stands where the key would be, never on an equal key.
   auto absent = m.iterator(77);
   EXPECT_TRUE(absent.isNull() || absent->key() != 77);

   m.remove(order[4]);
   ASSERT_TRUE(at);                 // stands on the follower now
   EXPECT_EQ(at->key(), order[5]);
   ++at;                            // the follower has not been visited: ++ stays on it
   EXPECT_EQ(at->key(), order[5]);
   ++at;
   EXPECT_EQ(at->key(), order[6]);
}

// The collection mutators of a generated entity on top of the map: clearing with observers
// that themselves remove members.
class Clearing : public Kiv::AllocCheckedTest {};

TEST_F(Clearing, DelAllNotifiesEachRemovalOnceEvenWhenObserversRemoveMembers) {
   auto w = Kiv::allocate<KivTest::Widget>("w");
   for (U32 k = 0; k < 50; ++k) w->itemIs(Kiv::Name("k" + std::to_string(k)), k);
   std::vector<std::string> log;
   auto r = KivTest::recorderOn(w, "r", &log);
   std::vector<Kiv::Name> order;
   for (auto i = w->items().iterator(); i; ++i) order.push_back(i->key());
   // On every removal, the observer removes the member after next as well.
   r->hook = [&](KivTest::Recorder&) {
      if (w->itemCount() >= 3) {
         auto i = w->items().iterator();
         ++i;
         ++i;
         w->itemDel(i->key());
      }
   };
   w->itemDelAll();
   EXPECT_EQ(w->itemCount(), 0u);
   EXPECT_EQ(log.size(), 50u);   // one notification per member, each for its own key
   std::set<std::string> unique(log.begin(), log.end());
   EXPECT_EQ(unique.size(), 50u);
   log.clear();
   w->itemDelAll();   // empty: nobody is told
   EXPECT_TRUE(log.empty());
}

} // namespace
