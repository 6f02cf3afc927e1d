// The local entity manager: what a mount group completes with and when, what it records, the
// directories it keeps, and the mounter base.
#include "Orrery/EntityManager.h"
#include "Orrery/Mounter.h"

#include "core/Mpls.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Kiv::Ptr;
using Orrery::EntityManager;
using Orrery::MountRequest;
using Orrery::MountStatus;

namespace {

// The type request() asks for by default. It is the type of what configFactory makes, so a plain
// mount of a config succeeds and one of a RoutingInfo ends in a type mismatch.
char const* const configType = "Mpls::Config";

// Records each completion with what getEntity answered at that moment.
class TestMounter : public Orrery::Mounter {
   KIV_ALLOC_TRACKED()
public:
   struct Seen {
      MountStatus status;
      Ptr<Kiv::Entity> entity;
   };
   // The vector is borrowed and must outlive the mounter, which a waiting group may keep alive
   // well after the caller has dropped it. What is passed as held is released with the mounter, so
   // its reference count shows whether the mounter still exists.
   TestMounter(Kiv::Name const& name, std::vector<Seen>* seen, Kiv::String path,
               Ptr<Kiv::PtrInterface> held = nullptr)
      : Orrery::Mounter(name), seen(seen), path(std::move(path)), held(std::move(held)) {}
   // The lookup happens inside the callback, so status and entity are a pair from the same moment;
   // a later change to the manager can't alter what was recorded.
   void doMountsComplete(MountStatus s, Ptr<EntityManager> const& em) override {
      seen->push_back({s, em->getEntity(path)});
   }
   std::vector<Seen>* seen;
   Kiv::String path;
   Ptr<Kiv::PtrInterface> held;
};

MountRequest request(char const* path, char const* type = configType) {
   return {Kiv::String(path), Kiv::String(type), Kiv::String("r"), Orrery::MountFilter(false)};
}

// Opens a group for one path and starts it.
void mountOne(Ptr<EntityManager> const& em, std::vector<TestMounter::Seen>* seen, char const* path,
              char const* type = configType) {
   Ptr<TestMounter> m = Kiv::allocate<TestMounter>(Kiv::Name("m"), seen, Kiv::String(path));
   // Both pointers end with this function. With deferred completion the manager's waiting group is
   // then what keeps the mounter.
   Ptr<Orrery::MountGroup> g = em->getMountGroup(m);
   g->doMount(request(path, type));
   // Closing starts the group: no request may be added afterwards, and a synchronous manager calls
   // the mounter before this returns.
   g->doClose(false, "", 0.0);
}

class OrreryLocal : public Kiv::AllocCheckedTest {};

TEST_F(OrreryLocal, StatusAndEntityOfAMountFollowPublicationsAndOverrides) {
   Ptr<EntityManager> em = EntityManager::local();
   Ptr<Mpls::Config> a = Mpls::configFactory("a");
   Ptr<Mpls::RoutingInfo> other = Mpls::routingInfoFactory("other");
   em->publish("x/dynamic/a", a);
   em->publish("x/dynamic/other", other);
   em->publish("x/dynamic/twice", other);
   em->publish("x/dynamic/twice", a);   // replaces
   // The override comes first and the publication after it doesn't displace it: a is published at
   // this path, yet a mount finds nothing there.
   em->entityOverrideIs("x/dynamic/hidden", nullptr);
   em->publish("x/dynamic/hidden", a);
   // A forced status changes the answer alone. The entity published here is still returned by
   // getEntity.
   em->mountStatusIs("x/dynamic/failing", MountStatus(0));
   em->publish("x/dynamic/failing", a);
   // Nothing is published at this path, so the status and the entity both come from the two
   // overrides.
   em->mountStatusIs("x/dynamic/forced", Orrery::mountSuccess());
   em->entityOverrideIs("x/dynamic/forced", other);

   struct Case {
      char const* path;
      MountStatus status;
      Ptr<Kiv::Entity> entity;
   } const cases[] = {
      {"x/dynamic/a", Orrery::mountSuccess(), a},
      {"x/dynamic/missing", Orrery::mountPathNotPublished(), nullptr},
      {"x/dynamic/other", Orrery::mountTypeMismatch(), other},
      {"x/dynamic/twice", Orrery::mountSuccess(), a},
      {"x/dynamic/hidden", Orrery::mountPathNotPublished(), nullptr},
      {"x/dynamic/failing", MountStatus(0), a},
      {"x/dynamic/forced", Orrery::mountSuccess(), other},   // the mistyped entity is handed over
   };
   for (auto const& c : cases) {
      std::vector<TestMounter::Seen> seen;
      mountOne(em, &seen, c.path);   // synchronous: complete when doClose returns
      ASSERT_EQ(seen.size(), 1u) << c.path;
      EXPECT_EQ(seen[0].status, c.status) << c.path;
      EXPECT_EQ(seen[0].entity, c.entity) << c.path;
   }
   // This path mounted successfully above. The failure below shows that the status is worked out
   // anew, not remembered from the first mount.
   em->unpublish("x/dynamic/a");
   std::vector<TestMounter::Seen> seen;
   mountOne(em, &seen, "x/dynamic/a");
   EXPECT_EQ(seen.at(0).status, Orrery::mountPathNotPublished());
   EXPECT_EQ(em->published("x/dynamic/a"), nullptr);
}

TEST_F(OrreryLocal, DeferredGroupsHoldTheirMounterUntilCompletedOnceInOrder) {
   Ptr<EntityManager> em = EntityManager::local();
   // Set before the first group closes; from here on closing only queues, and completeNext or
   // completeAll calls the mounters.
   em->synchronousCompletionIs(false);
   Ptr<Mpls::Config> a = Mpls::configFactory("a");
   em->publish("in/a", a);
   std::vector<TestMounter::Seen> seen;
   // Held by the test and by the first mounter, so two references mean that the mounter lives and
   // one that it is gone.
   Ptr<Mpls::Config> held = Mpls::configFactory("held");
   {
      Ptr<TestMounter> m1 = Kiv::allocate<TestMounter>(Kiv::Name("first"), &seen, "in/a", held);
      Ptr<Orrery::MountGroup> g = em->getMountGroup(m1);
      g->doMount(request("in/a"));
      // Nothing is published at in/b yet. The status of the group is worked out at completion, so
      // the request doesn't fail here.
      g->doMount(request("in/b"));
      g->doClose(true, "text", 2.5);
      mountOne(em, &seen, "in/a");
   }
   EXPECT_TRUE(seen.empty());
   // Groups are counted, not requests: three requests in two groups wait as 2.
   EXPECT_EQ(em->groupsWaiting(), 2u);
   EXPECT_EQ(held->references(), 2u);   // the waiting group keeps the mounter and what it holds
   em->publish("in/b", a);              // published before completion: counts
   ASSERT_TRUE(em->completeNext());
   ASSERT_EQ(seen.size(), 1u);
   EXPECT_EQ(seen[0].status, Orrery::mountSuccess());
   EXPECT_EQ(held->references(), 1u);   // completed: the mounter is gone
   // Returns the number of groups it completed: the one opened by mountOne was left.
   EXPECT_EQ(em->completeAll(), 1u);
   EXPECT_EQ(seen.size(), 2u);
   EXPECT_FALSE(em->completeNext());

   // The record of requests outlives the groups and is in call order: in/a and in/b from "first",
   // then in/a from "m".
   ASSERT_EQ(em->mountRequests().size(), 3u);
   EXPECT_EQ(em->mountRequests()[0].mounter, Kiv::Name("first"));
   EXPECT_EQ(em->mountRequests()[1].request, request("in/b"));
   ASSERT_EQ(em->closeCalls().size(), 2u);
   EXPECT_TRUE(em->closeCalls()[0].flag);
   EXPECT_EQ(em->closeCalls()[0].text, Kiv::String("text"));
   EXPECT_EQ(em->closeCalls()[0].value, 2.5);
   EXPECT_EQ(em->closeCalls()[1].mounter, Kiv::Name("m"));
   EXPECT_FALSE(em->closeCalls()[1].flag);
}

// Mounts from inside its own constructor, as a merge state machine does: the mounter holds a
// counted reference to the machine, and a synchronous completion releases it again before the
// constructor has returned.
class SelfMounting : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()
public:
   SelfMounting(Ptr<EntityManager> const& em, std::vector<TestMounter::Seen>* seen) {
      // The mounter counts a reference on an object still under construction. If creation held no
      // reference of its own, the mounter's release would bring the count to zero and destroy the
      // object while this body runs.
      Ptr<TestMounter> m = Kiv::allocate<TestMounter>(Kiv::Name("self"), seen, "in/a",
                                                      Ptr<Kiv::PtrInterface>(this));
      Ptr<Orrery::MountGroup> g = em->getMountGroup(m);
      // Without this the local pointer would hold the mounter, and through it this object, to the
      // end of the constructor, and the early release would not be exercised.
      m = nullptr;
      g->doMount(request("in/a"));
      g->doClose(false, "", 0.0);
      // Read before returning: were the completion deferred, this would be false and the checks on
      // the reference count would prove nothing.
      completedInside = !seen->empty();
   }
   bool completedInside = false;
};

TEST_F(OrreryLocal, ASynchronousCompletionInsideAConstructorLeavesTheObjectAlive) {
   Ptr<EntityManager> em = EntityManager::local();
   em->publish("in/a", Mpls::configFactory("a"));
   std::vector<TestMounter::Seen> seen;
   Ptr<SelfMounting> sm = Kiv::allocate<SelfMounting>(em, &seen);
   EXPECT_TRUE(sm->completedInside);
   EXPECT_EQ(sm->references(), 1u);
   EXPECT_EQ(SelfMounting::kivAllocTrackTypeInfo_.live(), 1u);
}

class DirRecorder : public Kiv::Dir::NotifieeConst {
   KIV_ALLOC_TRACKED()
public:
   explicit DirRecorder(Ptr<Kiv::Dir> const& d) {
      notifierIs(d);
      isRegisteredNotifieeIs(true);
   }
   // The notification carries just a name. Looking it up in the directory tells an entry that came
   // from one that went, which works only while the callback runs before the next change.
   void onEntry(Kiv::Name name) override {
      events.push_back(name.str() + (notifier()->entry(name) ? "+" : "-"));
   }
   std::vector<std::string> events;
};

TEST_F(OrreryLocal, ADirectoryListsTheNamesOneLevelBelowAndFollowsChanges) {
   Ptr<EntityManager> em = EntityManager::local();
   Ptr<Mpls::Config> c = Mpls::configFactory("c");
   em->publish("r/in/dynamic/a", c);
   // Of the three paths a alone becomes an entry of r/in/dynamic: this one lies two levels below
   // it, and the next one outside it.
   em->publish("r/in/dynamic/a/deeper", c);
   em->publish("r/in/other", c);
   Ptr<Kiv::Dir> dir = em->directory("r/in/dynamic");
   EXPECT_EQ(dir, em->directory("r/in/dynamic"));   // one directory per path
   EXPECT_EQ(dir->name(), Kiv::Name("dynamic"));
   ASSERT_EQ(dir->entries(), 1u);
   EXPECT_EQ(dir->entry(Kiv::Name("a"))->name(), Kiv::Name("a"));
   EXPECT_NE(dir->entry(Kiv::Name("a")), c);   // a placeholder, not the entity
   // Registered after a was entered; entries already present aren't reported, so the first event
   // is b+.
   Ptr<DirRecorder> seen = Kiv::allocate<DirRecorder>(dir);
   em->publish("r/in/dynamic/b", c);
   em->publish("r/in/dynamic/b", c);   // again: out and back in
   em->unpublish("r/in/dynamic/a");
   em->unpublish("r/in/dynamic/a");    // nothing published any more: nothing happens
   em->publish("r/in/dynamic/a/deeper", c);
   // Five changes give four events: the first publish of b gives b+, the second b- and b+, the
   // first unpublish of a gives a-, the repeated one and the deeper path none.
   EXPECT_EQ(seen->events, (std::vector<std::string>{"b+", "b-", "b+", "a-"}));
   seen->isRegisteredNotifieeIs(false);
}

TEST_F(OrreryLocal, BadRequestsAndMisuseAreRefusedWithTheirTexts) {
   Ptr<EntityManager> em = EntityManager::local();
   std::vector<TestMounter::Seen> seen;
   Ptr<TestMounter> m = Kiv::allocate<TestMounter>(Kiv::Name("m"), &seen, "p");
   Ptr<Orrery::MountGroup> g = em->getMountGroup(m);
   struct Case {
      MountRequest r;
      char const* text;
   } const cases[] = {
      {{"", configType, "r", Orrery::MountFilter(false)}, "Orrery: invalid path ''"},
      {{"a//b", configType, "r", Orrery::MountFilter(false)}, "Orrery: invalid path 'a//b'"},
      {{"/a", configType, "r", Orrery::MountFilter(false)}, "Orrery: invalid path '/a'"},
      {{"a/", configType, "r", Orrery::MountFilter(false)}, "Orrery: invalid path 'a/'"},
      {{"a", "", "r", Orrery::MountFilter(false)}, "Orrery::MountGroup::doMount: empty type name for 'a'"},
      {{"a", configType, "w", Orrery::MountFilter(false)},
       "Orrery::MountGroup::doMount: mode 'w' for 'a' not supported"},
      {{"a", configType, "r", Orrery::MountFilter(true)},
       "Orrery::MountGroup::doMount: filtered mount of 'a' not supported"},
   };
   // All cases use one group. A refused request leaves it open, so the next case meets a usable
   // group and the close below still works.
   for (auto const& c : cases) {
      try {
         g->doMount(c.r);
         ADD_FAILURE() << c.text;
      } catch (Kiv::RangeException const& e) {
         EXPECT_EQ(std::string(e.what()), c.text);
      }
   }
   EXPECT_TRUE(em->mountRequests().empty());
   g->doClose(false, "", 0.0);   // no request: completes with success at once
   ASSERT_EQ(seen.size(), 1u);
   EXPECT_EQ(seen[0].status, Orrery::mountSuccess());
   // A closed group refuses both calls, and the mounter isn't called a second time.
   EXPECT_THROW(g->doClose(false, "", 0.0), Kiv::InternalException);
   EXPECT_THROW(g->doMount(request("a")), Kiv::InternalException);
   EXPECT_EQ(seen.size(), 1u);
   try {
      em->getMountGroup(nullptr);
      ADD_FAILURE();
   } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()),
                "null _mounter parameter to getMountGroup for Orrery::EntityManager not allowed\"");
   }
   EXPECT_THROW(em->publish("a", nullptr), Kiv::RangeException);
   EXPECT_THROW(em->publish("a/", Mpls::configFactory("c")), Kiv::RangeException);
}

TEST_F(OrreryLocal, StatusTextsAndTheMounterBase) {
   struct Case {
      U32 n;
      char const* text;
   } const cases[] = {{0, "mountUnknown"}, {1, "mountPathNotPublished"}, {2, "mountLinkLost"},
                      {3, "mountTypeMismatch"}, {4, "mountSuccess"}, {9, "MountStatus(9)"}};
   for (auto const& c : cases) EXPECT_EQ(MountStatus(c.n).stringValue(), Kiv::String(c.text));
   EXPECT_EQ(Orrery::mountSuccess().value(), 4u);

   Kiv::KivType const& t = Orrery::Mounter::_kivType;
   EXPECT_STREQ(t.name, "Orrery::Mounter");
   EXPECT_EQ(t.base, &Kiv::Entity::_kivType);
   ASSERT_NE(t.attr(0x102), nullptr);
   EXPECT_STREQ(t.attr(0x102)->name, "doMountsComplete");
   EXPECT_STREQ(t.attr(0x103)->name, "handleMountStatus");
   EXPECT_STREQ(t.attr(0x82)->name, "name");

   // The base hands the status to handleMountStatus.
   struct Base : Orrery::Mounter {
      using Orrery::Mounter::Mounter;
      void handleMountStatus(MountStatus s) override { got.push_back(s); }
      std::vector<MountStatus> got;
   };
   Ptr<Base> b = Kiv::allocate<Base>(Kiv::Name("b"));
   b->doMountsComplete(Orrery::mountLinkLost(), EntityManager::local());
   EXPECT_EQ(b->got, std::vector<MountStatus>{Orrery::mountLinkLost()});
   // Base declares no type of its own, so it reports that of Orrery::Mounter.
   EXPECT_EQ(b->fwkType(), &Orrery::Mounter::_kivType);
}

} // namespace
