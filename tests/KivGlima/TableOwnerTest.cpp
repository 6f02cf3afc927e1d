// The table owner's accessors, written once in KivGlima::TableOps and used the way the generated
// owners use them: counting, writing, checking, notifying, removing and clearing, on a member
// mounted as a process-local writer; the control handle; the counters' registration and release.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>
#include "Glima/TableFullException.h"
#include "Kiv/Exception.h"
#include "KivGlima/TableOwner.h"
#include "Thrum/Writer.h"
#include "Tolo/EventLoop.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;

// An owner of one table "route" whose accessors are the generated ones, written out; its check
// refuses generation 99 and its observer is the event list.
class RouteOwner : public Kiv::Entity {
public:
   using Table = KivGlima::KivGlimaMap<RouteOwner, KivGlima::TableValue<Entry, Key>, Key,
                                       Glima::FixedSizeOps<Key, KivGlima::TableValue<Entry, Key>, Glima::ConquerWriter>>;
   using Ops = KivGlima::TableOps<Table>;

   explicit RouteOwner(Kiv::Name const& name) : Kiv::Entity(name) {
      route.entity("route", this, &RouteOwner::routeNotify, &RouteOwner::routeNotifyCollection,
                   &RouteOwner::routeNotifyMountStatus);
      counters.registerFor("route");
   }
   ~RouteOwner() override { counters.release(); }

   static auto check() {
      return [](Entry const& v) {
         if (v.gen() == 99) throw std::runtime_error("generation 99 refused");
      };
   }
   auto notify() {
      return [this](Key const& k) { routeNotify(k); };
   }

   void routeIs(Entry const& v) {
      Ops::is(route, counters.is, v, [&](Entry const& x) { route.safeWrite(x); }, check(), notify());
   }
   void routeCommit(Entry const* v) { Ops::commit(route, counters.is, v, "route", "Test::RouteOwner", check(), notify()); }
   Entry routeDel(Key const& k) { return Ops::del(route, counters.del, k, notify()); }
   void routeDelAll() {
      Ops::delAll(route, [&](Key const& k) { routeDel(k); });
   }
   void routeNotify(Key const& k) {
      ++*counters.notify;
      events.push_back("route:" + std::to_string(k.id));
   }
   void routeNotifyCollection() { events.push_back("collection"); }
   void routeNotifyMountStatus() {}

   std::vector<U64> figures() const { return {*counters.is, *counters.del, *counters.notify}; }

   KivGlima::TableCounters counters;
   Table route;
   std::vector<std::string> events;
};

struct TableOwner : ::testing::Test {
   EngineTest::TableBaseDir dir;
   Kiv::Ptr<RouteOwner> owner = Kiv::allocate<RouteOwner>("owner");
   void TearDown() override {
      for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
};

TEST_F(TableOwner, AccessorsCountWriteNotifyAndRemoveInTheirOrder) {
   KivGlima::CollectionControl& control = owner->route;
   control.mount(Glima::MapDescriptor(Glima::writer, 1000, true), nullptr);
   EXPECT_TRUE(control.collectionMounted());
   EXPECT_EQ(control.collectionName(), "owner/route");
   EXPECT_EQ(control.collectionMountStatus(), 1);

   owner->routeIs(Entry(Key(1), 5));
   owner->routeIs(Entry(Key(1), 5));   // the same value again: counted and notified again
   EXPECT_EQ(owner->figures(), (std::vector<U64>{2, 0, 2}));
   EXPECT_EQ(RouteOwner::Ops::lookup(owner->route, Key(1)), Entry(Key(1), 5));
   // A failed check leaves the value written and is raised after the notify.
   owner->events.clear();
   EXPECT_THROW(owner->routeIs(Entry(Key(2), 99)), std::runtime_error);
   EXPECT_EQ(owner->events, std::vector<std::string>{"route:2"});
   EXPECT_EQ(RouteOwner::Ops::lookup(owner->route, Key(2)), Entry(Key(2), 99));
   // A commit counts as Is and notifies the committed key.
   Entry* place = owner->route.directWrite(Key(3));
   *place = Entry(Key(3), 7);
   owner->routeCommit(place);
   EXPECT_EQ(RouteOwner::Ops::lookup(owner->route, Key(3)), Entry(Key(3), 7));
   EXPECT_EQ(owner->figures(), (std::vector<U64>{4, 0, 4}));
   EXPECT_EQ(control.collectionMembers(), 3u);

   // Removal: an absent key is counted and answers the default value without a notification.
   owner->events.clear();
   EXPECT_EQ(owner->routeDel(Key(9)), Entry());
   EXPECT_EQ(owner->routeDel(Key(1)), Entry(Key(1), 5));
   EXPECT_EQ(owner->events, std::vector<std::string>{"route:1"});
   EXPECT_EQ(owner->figures(), (std::vector<U64>{4, 2, 5}));

   // DelAll removes each remaining entry through Del; on an empty table it does nothing.
   for (U32 i = 10; i < 40; ++i) owner->routeIs(Entry(Key(i), 1));
   owner->events.clear();
   owner->routeDelAll();
   EXPECT_EQ(owner->events.size(), 32u);
   EXPECT_EQ(control.collectionMembers(), 0u);
   std::vector<U64> const after = owner->figures();
   EXPECT_EQ(after[1], 2u + 32u);
   owner->routeDelAll();
   EXPECT_EQ(owner->figures(), after);

   control.controlDetach();
   EXPECT_FALSE(control.collectionMounted());
   EXPECT_EQ(control.collectionMountStatus(), 0);
}

TEST_F(TableOwner, ACommitWithoutValueAndAFullTableFailBeforeAnyNotification) {
   try {
      owner->routeCommit(nullptr);
      ADD_FAILURE();
   } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _route parameter to mutator for Test::RouteOwner::route not allowed\"");
   }
   EXPECT_EQ(owner->figures(), (std::vector<U64>{0, 0, 0}));
   owner->route.mount(Glima::MapDescriptor(Glima::writer, 4, true,
                                           Glima::MapDescriptor::defaultFlags | Glima::MapDescriptor::fixedSize),
                      nullptr);
   for (U32 i = 0; i < 4; ++i) owner->routeIs(Entry(Key(i), 1));
   owner->events.clear();
   EXPECT_THROW(owner->routeIs(Entry(Key(4), 1)), Glima::TableFullException);
   EXPECT_TRUE(owner->events.empty());
   EXPECT_EQ(owner->figures(), (std::vector<U64>{5, 0, 4}));
}

TEST_F(TableOwner, CountersAreRegisteredPerOwnerAndReleasedWithIt) {
   std::size_t const before = Thrum::writer().counters();
   auto second = Kiv::allocate<RouteOwner>("second");
   auto const regs = Thrum::writer().registrations();
   ASSERT_EQ(regs.size(), before + 3);
   EXPECT_EQ(regs[before].name, "routeIs");
   EXPECT_EQ(regs[before + 1].name, "routeDel");
   EXPECT_EQ(regs[before + 2].name, "routeNotify");
   second->routeIs(Entry(Key(1), 1));
   EXPECT_EQ(Thrum::writer().values("routeIs"), (std::vector<U64>{0, 1}));   // two owners, two counters
   second = nullptr;
   EXPECT_EQ(Thrum::writer().counters(), before);
}

} // namespace
