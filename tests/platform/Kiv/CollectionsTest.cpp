/*
 * Exercises the maps, the directory and the growable array through their public mutators. The maps
 * go through insertion, replacement and removal, also of the member a running iterator stands on,
 * and the outcome is read back from results, reference counts and the node tracker. The directory
 * case adds an observer that logs its callbacks, which shows both their order and the silence when
 * nothing changes.
 */
#include "TestEntity.h"

#include "Kiv/Dir.h"
#include "Kiv/DynArray.h"
#include "Kiv/HashMap.h"
#include "Kiv/RbTreeMap.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>

namespace {

class KivCollections : public Kiv::AllocCheckedTest {};

TEST_F(KivCollections, HashMapHoldsOneReferencePerMember) {
   Kiv::HashMap<U32, KivTest::Widget> m;
   auto a = Kiv::allocate<KivTest::Widget>("a");
   auto b = Kiv::allocate<KivTest::Widget>("b");
   EXPECT_EQ(m.set(1, a), Kiv::SetResult::inserted);
   EXPECT_EQ(m.set(1, a), Kiv::SetResult::unchanged);
   // One reference is the local a and one is the map's; the unchanged set before this added none.
   EXPECT_EQ(a->references(), 2u);
   EXPECT_EQ(m.set(1, b), Kiv::SetResult::changed);
   EXPECT_EQ(a->references(), 1u);
   EXPECT_EQ(m.find(1), b);
   EXPECT_FALSE(m.find(2));
   m.set(2, a);
   // A removed member lives on while its holder keeps it.
   Kiv::Ptr<KivTest::Widget> out = m.remove(1);
   EXPECT_EQ(out, b);
   EXPECT_FALSE(m.remove(1));
   // The map gave up its reference on removal, so from here out alone keeps the widget alive.
   b = nullptr;
   EXPECT_EQ(out->name(), Kiv::Name("b"));
   out = nullptr;
   // Removal of the current member during a walk.
   for (U32 k = 10; k < 40; ++k) m.set(k, Kiv::allocate<KivTest::Widget>("x"));
   std::size_t seen = 0;
   for (auto i = m.iterator(); i; ++i) {
      ++seen;
      m.remove(i->key());
   }
   // Key 2, still holding a, plus the 30 keys from 10 to 39.
   EXPECT_EQ(seen, 31u);
   EXPECT_TRUE(m.empty());
}

struct Key {
   int v;
   friend bool operator<(Key a, Key b) { return a.v < b.v; }
   friend bool operator==(Key a, Key b) { return a.v == b.v; }
};
// The tracking macro gives the node class its own live count, which the test below uses to count
// tree nodes.
class KivItem : public Kiv::RbTreeMapNode<Key, int> {
   KIV_ALLOC_TRACKED()
public:
   using RbTreeMapNode::RbTreeMapNode;
};
using Tree = Kiv::RbTreeMap<KivItem, Key, int>;

std::vector<int> treeKeys(Tree const& t) {
   std::vector<int> out;
   for (auto i = t.iterator(); i; ++i) out.push_back(i->key().v);
   return out;
}

TEST_F(KivCollections, RbTreeMapOrderCopyAndNodeAccounting) {
   Tree t;
   for (int k : {5, 1, 9, 3, 7}) t.set({k}, k * 10);
   EXPECT_EQ(treeKeys(t), (std::vector<int>{1, 3, 5, 7, 9}));
   EXPECT_EQ(KivItem::kivAllocTrackTypeInfo_.live(), 5u);
   EXPECT_EQ(t.set({3}, 30), Kiv::SetResult::unchanged);
   // Key 4 is absent, so a node with the default 0 is inserted first and the addition makes it 2.
   t.findOrInsert({4})->value() += 2;   // counting, as a via set does
   EXPECT_EQ(t.value({4}), 2);
   EXPECT_EQ(t.value({8}), 0);

   Tree copy = t;
   EXPECT_TRUE(copy == t);
   // Six nodes in each tree: the five set at first and key 4. Reading the absent key 8 added none.
   EXPECT_EQ(KivItem::kivAllocTrackTypeInfo_.live(), 12u);
   copy.set({4}, 3);
   EXPECT_FALSE(copy == t);
   EXPECT_EQ(t.value({4}), 2);   // the copy has its own nodes

   // Removing the current member and its follower during a walk.
   std::vector<int> seen;
   for (auto i = t.iterator(); i; ++i) {
      seen.push_back(i->key().v);
      // The key is copied out before the removal, so the comparison below does not depend on the
      // removed node.
      int k = i->key().v;
      t.remove({k});
      // At 3 the follower 4 goes too, so the iterator must move on to 5; 4 is therefore missing
      // from seen.
      if (k == 3) t.remove({4});
   }
   EXPECT_EQ(seen, (std::vector<int>{1, 3, 5, 7, 9}));
   EXPECT_TRUE(t.empty());
   // An absent key positions the iterator on the next larger one. The copy holds 1, 3, 4, 5, 7 and
   // 9, so 6 leads to 7.
   auto at = copy.iterator({6});
   EXPECT_EQ(at->key().v, 7);
}

class DirWatcher : public Kiv::Dir::NotifieeConst {
public:
   // The log is borrowed and must outlive the watcher.
   explicit DirWatcher(std::vector<std::string>* log) : log_(log) {}
   void onEntry(Kiv::Name n) override { log_->push_back("entry:" + n.str()); }
   void onEntityPtr(Kiv::Name n) override { log_->push_back("ptr:" + n.str()); }

private:
   std::vector<std::string>* log_;
};

TEST_F(KivCollections, DirEntriesObserversAndParents) {
   auto dir = Kiv::allocate<Kiv::Dir>("dynamic");
   std::vector<std::string> log;
   auto watcher = Kiv::allocate<DirWatcher>(&log);
   watcher->notifierIs(dir);
   // A strong watcher would keep the directory alive, and clearing dir at the end of the test
   // would then not destroy it.
   watcher->isWeakNotifierIs(true);
   watcher->isRegisteredNotifieeIs(true);

   auto a = Kiv::allocate<KivTest::Widget>("a");
   dir->entryIs(a);
   EXPECT_EQ(log, (std::vector<std::string>{"entry:a", "ptr:a"}));
   EXPECT_EQ(a->fullName(), Kiv::Name("dynamic/a"));
   dir->entryIs(a);   // unchanged
   EXPECT_EQ(log.size(), 2u);
   dir->entryIs("b", Kiv::allocate<KivTest::Widget>("b"));
   dir->entryIs("c", Kiv::allocate<KivTest::Widget>("c"));
   EXPECT_EQ(dir->entry("b")->name(), Kiv::Name("b"));
   EXPECT_FALSE(dir->entry("z"));
   log.clear();
   EXPECT_FALSE(dir->entryDel("z"));
   EXPECT_TRUE(log.empty());

   std::vector<std::string> walked;
   for (auto i = dir->entryIteratorConst(); i; ++i) {
      walked.push_back(i.name().str());
      if (i.name() == "a") dir->entryDel("a");   // removal of the current entry
   }
   EXPECT_EQ(walked, (std::vector<std::string>{"a", "b", "c"}));
   EXPECT_EQ(a->parent(), nullptr);   // orphaned on removal
   EXPECT_EQ(log, (std::vector<std::string>{"entry:a", "ptr:a"}));

   // This reference keeps the entity alive past its directory, so that its parent can still be
   // read.
   Kiv::Ptr<Kiv::Entity> b = dir->entry("b");
   dir = nullptr;   // the directory goes: its entries are orphaned, its watcher detached
   EXPECT_EQ(b->parent(), nullptr);
   EXPECT_EQ(watcher->notifier(), nullptr);
}

TEST(KivDynArray, GrowsWithDefaultsAndShiftsOnDelete) {
   Kiv::DynArray<int> d;
   // Setting index 2 of an empty array fills indexes 0 and 1 with zeros, hence the size of 3.
   d.elemIs(2, 7);
   EXPECT_EQ(d.size(), 3u);
   EXPECT_EQ(d.elem(0), 0);
   // Reading past the end gives the default and does not grow the array, as the final contents
   // show.
   EXPECT_EQ(d.elem(9), 0);
   d.push(8);
   // Deleting index 0 of {0, 0, 7, 8} moves the later elements down one place.
   EXPECT_EQ(d.elemDel(0), 0);
   EXPECT_EQ(std::vector<int>(d.begin(), d.end()), (std::vector<int>{0, 7, 8}));
}

} // namespace
