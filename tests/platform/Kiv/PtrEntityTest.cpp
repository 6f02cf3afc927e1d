/*
 * Checks counted objects, their smart pointer and the entity tree built on them. The pointer cases
 * follow the reference count through self-references during construction, copies, casts, failed
 * constructors and several threads, with the allocation trackers showing that nothing stays alive.
 * The entity cases build a chain of named parents and children, in which parent links are not
 * counted, and take it apart from both ends. The last cases read type descriptors and the text of
 * an error.
 */
#include "TestEntity.h"

#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/Ptr.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

class Plain : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()
public:
   explicit Plain(int v) : v(v) {}
   int v;
};
// Repeats the tracking macro so that its objects are counted under Derived and not under Plain.
class Derived : public Plain {
   KIV_ALLOC_TRACKED()
public:
   using Plain::Plain;
};
// Can throw from its constructor, before any Ptr has taken the object, so allocate itself has to
// give the memory back.
class Failing : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()
public:
   explicit Failing(bool fail) { if (fail) throw std::runtime_error("constructor failed"); }
};

// Holds a counted reference to another object while it lives (as a mount request holds the state
// machine that made it).
class Holder : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()
public:
   explicit Holder(Kiv::Ptr<Kiv::PtrInterface> const& held) : held(held) {}
   Kiv::Ptr<Kiv::PtrInterface> held;
};
// Takes and drops counted references to itself while it is being built: directly, and through a
// holder that is released before the constructor returns; optionally it then fails.
class SelfReferencing : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()
public:
   // Each Ptr made here raises the count and lowers it again. Unless a reference is held for the
   // time of construction, dropping the first one would bring the count to zero and destroy the
   // half-built object.
   explicit SelfReferencing(bool fail) {
      { Kiv::Ptr<SelfReferencing> self(this); }
      Kiv::Ptr<Holder> h = Kiv::allocate<Holder>(Kiv::Ptr<Kiv::PtrInterface>(this));
      // Read while h is the sole owner of the holder, so 1 shows that the nested allocate is not
      // disturbed by the construction around it.
      inner = h->references();
      // Releasing the holder also releases its counted reference to this object, still inside the
      // constructor.
      h = nullptr;
      if (fail) throw std::runtime_error("constructor failed");
   }
   U32 inner = 0;
};

class KivPtr : public Kiv::AllocCheckedTest {};

TEST_F(KivPtr, AConstructorThatTakesAndDropsReferencesToItsObjectSurvivesIt) {
   Kiv::Ptr<SelfReferencing> s = Kiv::allocate<SelfReferencing>(false);
   EXPECT_EQ(s->references(), 1u);   // the construction reference is gone, the result holds it
   EXPECT_EQ(s->inner, 1u);          // the nested object got a count of its own
   EXPECT_EQ(SelfReferencing::kivAllocTrackTypeInfo_.live(), 1u);
   EXPECT_EQ(Holder::kivAllocTrackTypeInfo_.live(), 0u);
   s = nullptr;
   EXPECT_EQ(SelfReferencing::kivAllocTrackTypeInfo_.live(), 0u);
   EXPECT_THROW(Kiv::allocate<SelfReferencing>(true), std::runtime_error);
   EXPECT_EQ(SelfReferencing::kivAllocTrackTypeInfo_.live(), 0u);
   // An object built outside allocate after a failed construction starts at zero as before.
   Kiv::Ptr<Plain> p = Kiv::allocate<Plain>(3);
   EXPECT_EQ(p->references(), 1u);
}

TEST_F(KivPtr, CountsConstFormsAndCheckedDowncast) {
   Kiv::Ptr<Derived> d = Kiv::allocate<Derived>(7);
   EXPECT_EQ(Derived::kivAllocTrackTypeInfo_.live(), 1u);
   EXPECT_EQ(Plain::kivAllocTrackTypeInfo_.live(), 0u);   // each class its own tracker
   EXPECT_TRUE(d->hasNotificationActive());               // allocate switched notification on
   EXPECT_EQ(d->references(), 1u);
   {
      Kiv::Ptr<Plain> p = d;
      Kiv::Ptr<Plain const> pc = p;
      Kiv::Ptr<Kiv::PtrInterface const> any = pc;
      // The handles d, p, pc and any hold one reference each to the same object, whatever their
      // type or constness.
      EXPECT_EQ(d->references(), 4u);
      EXPECT_EQ(Kiv::ptrCast<Derived const>(any), d);
      // A cast to an unrelated class yields a null pointer and does not throw.
      EXPECT_FALSE(Kiv::ptrCast<Failing const>(any));
      EXPECT_EQ(pc->v, 7);
   }
   EXPECT_EQ(d->references(), 1u);
   // The flag bits sit in the same word and survive count changes.
   d->kivMarkedForDeletionIs(true);
   Kiv::Ptr<Derived> d2 = d;
   // Two flag bits at the top and a count of 2 for d and d2, together 0xA0000002.
   EXPECT_EQ(d->refWord(), 0x80000000u | 0x20000000u | 2u);
   d2 = nullptr;
   EXPECT_TRUE(d->kivMarkedForDeletion());
   EXPECT_EQ(d->references(), 1u);
   d = nullptr;
   EXPECT_EQ(Derived::kivAllocTrackTypeInfo_.live(), 0u);
   EXPECT_EQ(Derived::kivAllocTrackTypeInfo_.allocations(), Derived::kivAllocTrackTypeInfo_.deallocations());
}

TEST_F(KivPtr, FailedConstructorLeavesNothingBehind) {
   // The allocation total only grows and may include earlier tests, so the check is made against a
   // starting figure.
   U64 before = Failing::kivAllocTrackTypeInfo_.allocations();
   EXPECT_THROW(Kiv::allocate<Failing>(true), std::runtime_error);
   // A failed construction still counts as an allocation; the matching release brings the live
   // count back to zero.
   EXPECT_EQ(Failing::kivAllocTrackTypeInfo_.allocations(), before + 1);
   EXPECT_EQ(Failing::kivAllocTrackTypeInfo_.live(), 0u);
   EXPECT_EQ(Failing::kivAllocTrackTypeInfo_.liveBytes(), 0u);
}

TEST_F(KivPtr, AtomicCountsWhileThreadSafePointersIsSet) {
   // The switch is static and shared by all pointers, so it is set before the threads start and
   // cleared once they have joined and the object is gone.
   Kiv::VFPtrInterface::threadSafePointers_ = true;
   {
      auto p = Kiv::allocate<Plain>(1);
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t) {
         threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
               Kiv::Ptr<Plain> copy = p;
               // Sets a flag in the word that also holds the count while other threads change that
               // count. A plain read and write back could lose one of their updates.
               if (i % 1000 == 0) copy->hasNotificationActiveIs(true);
            }
         });
      }
      for (auto& t : threads) t.join();
      // The 4 * 20000 copies have all been dropped again, which leaves the reference held by p.
      EXPECT_EQ(p->references(), 1u);
      EXPECT_TRUE(p->hasNotificationActive());
   }
   Kiv::VFPtrInterface::threadSafePointers_ = false;
}

class KivEntity : public Kiv::AllocCheckedTest {};

class Tracking : public Kiv::Entity {
public:
   using Kiv::Entity::Entity;
   // Records the new parent by address alone, with nullptr for being orphaned; the pointers are
   // compared and not followed.
   void handleParent(Kiv::Ptr<Kiv::Entity> const& p) override { seen.push_back(p.ptr()); }
   std::vector<Kiv::Entity*> seen;
};

TEST_F(KivEntity, NameParentAndFullName) {
   auto root = Kiv::allocate<Tracking>("routing");
   auto mid = Kiv::allocate<Tracking>("mpls");
   auto leaf = Kiv::allocate<Tracking>("config");
   EXPECT_EQ(leaf->kivEntityFlags(), 0x88u);
   EXPECT_EQ(leaf->parent(), nullptr);
   EXPECT_EQ(leaf->fullName(), Kiv::Name("config"));
   mid->parentIs(root);
   leaf->parentIs(mid);
   leaf->parentAttrIdIs(0x102);
   // The full name joins the names from the topmost parent down with slashes; the attribute id set
   // above plays no part in it.
   EXPECT_EQ(leaf->fullName(), Kiv::Name("routing/mpls/config"));
   EXPECT_EQ(leaf->parentAttrId(), 0x102u);
   EXPECT_EQ(leaf->seen, (std::vector<Kiv::Entity*>{mid.ptr()}));
   leaf->parentIs(mid);   // unchanged: no second call
   EXPECT_EQ(leaf->seen.size(), 1u);
   EXPECT_EQ(root->references(), 1u);   // the parent is not counted

   // As root is the grandparent of leaf, this would close a loop. The refusal leaves root without
   // a parent.
   EXPECT_THROW(root->parentIs(leaf), Kiv::RangeException);
   EXPECT_EQ(root->parent(), nullptr);

   leaf->nameIsFromBackup("cfg");
   EXPECT_EQ(leaf->name(), Kiv::Name("cfg"));
   // The new name shows in the full name at once, without setting the parent again.
   EXPECT_EQ(leaf->fullName(), Kiv::Name("routing/mpls/cfg"));
   leaf->parentIs(nullptr);
   EXPECT_EQ(leaf->seen, (std::vector<Kiv::Entity*>{mid.ptr(), nullptr}));
   EXPECT_TRUE(mid->children().empty());

   // A parent that goes away first orphans the children that outlive it.
   leaf->parentIs(mid);
   auto other = Kiv::allocate<Tracking>("other");
   other->parentIs(mid);
   // Children are listed latest first: leaf joined before other.
   EXPECT_EQ(mid->children(), (std::vector<Kiv::Entity*>{other.ptr(), leaf.ptr()}));
   other = nullptr;   // a child that goes away leaves its parent
   EXPECT_EQ(mid->children(), (std::vector<Kiv::Entity*>{leaf.ptr()}));
   // This is the last counted reference to mid, since neither its parent nor its child holds one,
   // so mid is destroyed while leaf lives on.
   mid = nullptr;
   EXPECT_EQ(leaf->parent(), nullptr);
   EXPECT_EQ(leaf->fullName(), Kiv::Name("cfg"));
   EXPECT_EQ(leaf->seen.back(), nullptr);
   EXPECT_TRUE(root->children().empty());
}

} // namespace

namespace {

TEST(KivFrameworkTypes, DescriptorsOfObjectsEntitiesAndDirectories) {
   auto w = Kiv::allocate<Tracking>("w");
   ASSERT_NE(w->fwkType(), nullptr);
   // Tracking has no descriptor of its own, so the one inherited from Kiv::Entity answers. Plain
   // below falls back to that of PtrInterface in the same way.
   EXPECT_STREQ(w->fwkType()->name, "Kiv::Entity");
   EXPECT_EQ(w->fwkType()->base, &Kiv::PtrInterface::_kivType);
   ASSERT_EQ(w->fwkType()->attrCount, 5u);
   // Attributes can be looked up by name, as here, or by id, as with 0x8f below.
   Kiv::KivAttr const* parent = w->fwkType()->attr("parent");
   ASSERT_NE(parent, nullptr);
   EXPECT_EQ(parent->id, 0x8au);
   EXPECT_EQ(parent->flags, 0x382002ffu);
   EXPECT_EQ(w->fwkType()->attr(0x8f)->keyType, &Kiv::Builtin<Kiv::String>::_kivType);
   auto p = Kiv::allocate<Plain>(1);
   EXPECT_STREQ(p->fwkType()->name, "Kiv::PtrInterface");
   EXPECT_EQ(p->fwkType()->kind, 0x200ffffu);
}

} // namespace

namespace {

TEST(KivEntityMutators, NullReferenceArgumentText) {
   try {
      Kiv::Entity::throwNullMutatorArgument("config", "Mpls::RouteConfigMergeSm");
      // Reached only if the call returned without throwing.
      FAIL();
   } catch (Kiv::RangeException const& e) {
      // The first argument is used twice in the text, with an underscore as the parameter and
      // after the class name as the attribute.
      EXPECT_STREQ(e.what(),
                   "null _config parameter to mutator for Mpls::RouteConfigMergeSm::config not allowed\"");
   }
}

} // namespace
