/*
 * Pins down who is told when a notifier changes, using a Widget and Recorders that write their
 * name and the event to a shared log. A setter that changes the stored value starts a visit of the
 * registered observers. Hooks then add, remove or destroy observers, throw, or drop the notifier
 * in the middle of that visit, and the log shows who was still reached. Reference counts show
 * which observers keep their notifier alive.
 */
#include "TestEntity.h"

#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>
#include <stdexcept>

using KivTest::Recorder;
using KivTest::Widget;
using Log = std::vector<std::string>;

namespace {

// The fixture holds one counted reference to w, the base for the counts checked below. The
// recorders are locals of the tests, so they are gone before the log they write to.
class NotifieeListTest : public Kiv::AllocCheckedTest {
protected:
   Kiv::Ptr<Widget> w = Kiv::allocate<Widget>("w");
   Log log;
};

TEST_F(NotifieeListTest, VisitsInRegistrationOrderWhicheverStepComesFirst) {
   auto a = KivTest::recorderOn(w, "a", &log);
   // b registers before it has a notifier: it joins when the notifier is set.
   auto b = Kiv::allocate<Recorder>("b", &log);
   b->isRegisteredNotifieeIs(true);
   auto c = KivTest::recorderOn(w, "c", &log);
   // The place in the list comes from the moment of joining, not of creation, so b ends up behind
   // c.
   b->notifierIs(w);
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag", "c:flag", "b:flag"}));
   log.clear();
   w->flagIs(true);   // the stored value: nobody is told
   EXPECT_TRUE(log.empty());
}

TEST_F(NotifieeListTest, ObserverRemovedDuringVisitIsNotVisitedAfterwards) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   auto c = KivTest::recorderOn(w, "c", &log);
   a->hook = [&](Recorder&) {
      c->isRegisteredNotifieeIs(false);
      b = nullptr;   // b's last reference: destroyed in the middle of the visit
   };
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag"}));
   // Both c, which was unregistered, and b, which was destroyed, have left the list; a remains.
   EXPECT_EQ((*w->notifieeList())->members(), 1u);
}

TEST_F(NotifieeListTest, ObserverAddedDuringVisitWaitsForTheNextPass) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   Kiv::Ptr<Recorder> d;
   a->hook = [&](Recorder& self) {
      if (!d) d = KivTest::recorderOn(w, "d", &log);
      self.hook = nullptr;
   };
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag", "b:flag"}));
   log.clear();
   // The flag has to change again to start a pass, and this one begins with d already in the list.
   w->flagIs(false);
   EXPECT_EQ(log, (Log{"a:flag", "b:flag", "d:flag"}));
}

TEST_F(NotifieeListTest, SkipsObserversSwitchedOffOrMarkedForDeletion) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   auto c = KivTest::recorderOn(w, "c", &log);
   // Switching notification off keeps b registered in its place, and it is told again once
   // switched on below. The deletion mark goes further and takes c out of the list.
   b->hasNotificationActiveIs(false);
   c->kivMarkedForDeletionIs(true);
   EXPECT_FALSE(c->kivIsListed());   // a zombie is in no list at all
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag"}));

   // A zombie that goes away while still registered leaves nothing dangling behind.
   c = nullptr;
   log.clear();
   b->hasNotificationActiveIs(true);
   w->flagIs(false);
   EXPECT_EQ(log, (Log{"a:flag", "b:flag"}));
}

TEST_F(NotifieeListTest, ZombieMarkClearedRejoinsAtTheEnd) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   a->kivMarkedForDeletionIs(true);
   // Clearing the mark makes a join anew behind b, so its former first place is lost.
   a->kivMarkedForDeletionIs(false);
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"b:flag", "a:flag"}));
}

TEST_F(NotifieeListTest, HandlerExceptionStopsTheVisitAndReachesTheSetter) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   auto c = KivTest::recorderOn(w, "c", &log);
   b->hook = [](Recorder&) { throw std::runtime_error("handler failed"); };
   EXPECT_THROW(w->flagIs(true), std::runtime_error);
   // The hook of b threw after the flag was logged, and b was then told of the exception. The
   // visit ended there, so c was not reached.
   EXPECT_EQ(log, (Log{"a:flag", "b:flag", "b:exception"}));
   EXPECT_TRUE(w->flag());   // the attribute changed before the visit
   // The list is intact afterwards.
   b->hook = nullptr;
   log.clear();
   w->flagIs(false);
   EXPECT_EQ(log, (Log{"a:flag", "b:flag", "c:flag"}));
}

TEST_F(NotifieeListTest, ObserverDestroyingItselfInsideItsHandler) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   a->hook = [&](Recorder&) { a = nullptr; };   // the last reference: a is gone on return
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag", "b:flag"}));
   b->hook = [&](Recorder&) {
      b = nullptr;
      throw std::runtime_error("after self-destruction");
   };
   log.clear();
   // With a gone, b is the sole observer left. It logs the flag, destroys itself and throws, and
   // the exception still has to reach the setter.
   EXPECT_THROW(w->flagIs(false), std::runtime_error);
   EXPECT_EQ(log, (Log{"b:flag"}));   // not told of the exception: it no longer exists
}

TEST_F(NotifieeListTest, NestedVisitsFollowTheSameRules) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   a->hook = [&](Recorder& self) {
      // Cleared before the nested visit, which reaches a again and would otherwise run this hook
      // from inside itself.
      self.hook = nullptr;
      w->itemIs("x", 1);           // a nested visit of the same list
      b->isRegisteredNotifieeIs(false);
   };
   w->flagIs(true);
   // The nested item visit finishes first and finds b still registered. The outer visit resumes
   // after b has left, so there is no b:flag.
   EXPECT_EQ(log, (Log{"a:flag", "a:item:x", "b:item:x"}));
}

TEST_F(NotifieeListTest, NotifierDestroyedDetachesItsObservers) {
   auto a = KivTest::recorderOn(w, "a", &log);
   a->isWeakNotifierIs(true);   // a does not keep w alive
   EXPECT_EQ(w->references(), 1u);
   w = nullptr;
   EXPECT_EQ(a->notifier(), nullptr);
   // Losing the notifier does not undo the registration, which is what lets a join the next one
   // without a further call.
   EXPECT_TRUE(a->isRegisteredNotifiee());

   // A registered observer joins its next notifier's list at once.
   w = Kiv::allocate<Widget>("w2");
   a->notifierIs(w);
   w->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag"}));
}

TEST_F(NotifieeListTest, NotifierDestroyedInsideItsOwnVisit) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto b = KivTest::recorderOn(w, "b", &log);
   // Both observers must be weak, since a single strong one would keep the widget alive through
   // the hook.
   a->isWeakNotifierIs(true);
   b->isWeakNotifierIs(true);
   // The raw pointer adds no reference, so the hook drops the last one while flagIs is still
   // running.
   Widget* raw = w.ptr();
   a->hook = [&](Recorder&) { w = nullptr; };
   raw->flagIs(true);
   EXPECT_EQ(log, (Log{"a:flag"}));
   EXPECT_EQ(b->notifier(), nullptr);
}

TEST_F(NotifieeListTest, StrongObserverKeepsItsNotifier) {
   auto a = KivTest::recorderOn(w, "a", &log);
   // One reference is the fixture's and the other belongs to a; switching a between weak and
   // strong releases and retakes it.
   EXPECT_EQ(w->references(), 2u);
   a->isWeakNotifierIs(true);
   EXPECT_EQ(w->references(), 1u);
   a->isWeakNotifierIs(false);
   EXPECT_EQ(w->references(), 2u);
   a = nullptr;
   EXPECT_EQ(w->references(), 1u);
   EXPECT_TRUE((*w->notifieeList())->empty());
}

// An entity that can be observed but is not a Widget, so a Recorder cannot use it as its notifier.
// It owns its list and must destroy it.
class Other : public Kiv::Entity {
public:
   using Kiv::Entity::Entity;
   // Mutable because the const notifieeList hands out the address of this pointer for others to
   // write through.
   mutable Kiv::NotifieeList* list_ = nullptr;
   Kiv::NotifieeList** notifieeList() const override { return &list_; }
   ~Other() override { Kiv::NotifieeList::destroy(list_); }
};

TEST_F(NotifieeListTest, NotifierOfAnotherTypeCountsAsNone) {
   auto a = KivTest::recorderOn(w, "a", &log);
   auto other = Kiv::allocate<Other>("o");
   a->notifierIs(other);
   // The old notifier was given up and the new one not taken, so both objects are back to the one
   // reference the test holds.
   EXPECT_EQ(a->notifier(), nullptr);
   EXPECT_FALSE(a->kivIsListed());
   w->flagIs(true);
   EXPECT_TRUE(log.empty());
   EXPECT_EQ(w->references(), 1u);
   EXPECT_EQ(other->references(), 1u);
}

} // namespace
