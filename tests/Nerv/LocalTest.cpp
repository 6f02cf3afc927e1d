/*
 * Checks how a process-local array grows, shrinks and reports misuse, and how its interface
 * refuses writable access when an implementation offers only reading. The array tests compare
 * whole contents after each change and look at capacity separately, because storage comes in whole
 * pages and stays when elements are dropped. The failure tests compare exact message texts, so
 * rewording a message in the array or the interface breaks them. Each test builds its own objects,
 * and none depends on another having run.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Nerv/Local.h"
#include "Tolo/Exception.h"

namespace {

// Copies the first members() elements and not the spare capacity, so one comparison covers both
// the count and the values.
std::vector<bool> contents(Nerv::Local<bool> const& a) {
   std::vector<bool> v;
   for (U32 i = 0; i < a.members(); ++i) v.push_back(a.get(i));
   return v;
}

TEST(NervLocal, ConstructionResizeAndCapacity) {
   // A default-constructed array already has room for an element, unlike the explicit size of 0 at
   // the end of this test, which gives capacity 0 and a null data().
   Nerv::Local<bool> empty;
   EXPECT_EQ(empty.members(), 0u);
   EXPECT_GE(empty.capacity(), 1u);
   EXPECT_NE(empty.data(), nullptr);
   EXPECT_EQ(empty.debugName(), "Nerv::Local<bool>");
   EXPECT_EQ(empty.rootPath(), "Local");
   EXPECT_EQ(empty.mode(), Mem::readWrite);
   EXPECT_EQ(empty.growth(), 2.0f);

   Nerv::Local<bool> a(5, true);
   EXPECT_EQ(contents(a), std::vector<bool>(5, true));
   EXPECT_GE(a.capacity(), 5u);
   // The capacity is what the region holds: whole pages of bools.
   EXPECT_EQ(a.capacity(), Mem::pageSize_);
   a.resize(8, false);
   EXPECT_EQ(contents(a), (std::vector<bool>{true, true, true, true, true, false, false, false}));
   // The address is kept to show that lowering members neither moves the storage nor gives up its
   // page.
   bool const* before = a.data();
   a.resize(2, true); // only lowers members
   EXPECT_EQ(contents(a), (std::vector<bool>{true, true}));
   EXPECT_EQ(a.data(), before);
   EXPECT_EQ(a.capacity(), Mem::pageSize_);

   Nerv::Local<bool> b(2, true);
   // capacityIs() changes members too: going from 2 to 4 adds elements that read false, not the
   // constructor's true, and 1 then cuts members to 1.
   b.capacityIs(4);
   EXPECT_EQ(contents(b), (std::vector<bool>{true, true, false, false}));
   b.capacityIs(1);
   EXPECT_EQ(b.members(), 1u);

   // Twice a capacity of 0 is still 0, so the growth factor alone could not make room for the push
   // below.
   Nerv::Local<bool> none(0, true);
   EXPECT_EQ(none.capacity(), 0u);
   EXPECT_EQ(none.data(), nullptr);
   // An array without room still takes a push.
   EXPECT_EQ(none.push(true), 0u);
   EXPECT_EQ(contents(none), std::vector<bool>{true});
}

// Runs the same expectations over both kinds of storage, so a difference between them shows up
// under the trace name.
TEST(NervLocal, AnArrayOnTheHeapKeepsTheContractOfAMappedOne) {
   for (bool onHeap : {false, true}) {
      SCOPED_TRACE(onHeap ? "heap" : "mapped");
      // A page of false: nothing is filled in, the new region must read as zero.
      Nerv::Local<bool> a(static_cast<U32>(Mem::pageSize_), false, onHeap);
      EXPECT_EQ(a.region().getFilename(), onHeap ? Mem::Local::HEAP : Mem::Local::ANONYMOUS);
      EXPECT_EQ(contents(a), std::vector<bool>(Mem::pageSize_, false));
      // This single true is the marker followed through the shrink and the growth below. The
      // shrink passes true as its fill, yet elements 0 and 2 stay false because nothing is filled
      // when members drop.
      a[1] = true;
      a.resize(3, true);
      EXPECT_EQ(contents(a), (std::vector<bool>{false, true, false}));
      // Growing past the page keeps the contents and reads as zero where it is new.
      U32 const n = static_cast<U32>(2 * Mem::pageSize_ + 1);
      // With 4096-byte pages n is 8193, one bool more than two pages hold, so the capacity becomes
      // three pages, 12288.
      a.resize(n, false);
      EXPECT_EQ(a.capacity(), 3 * Mem::pageSize_);
      EXPECT_TRUE(a[1]);
      // Counts over the whole capacity, beyond members, so the marker must be the only true even
      // in the spare room.
      EXPECT_EQ(std::count(a.data(), a.data() + a.capacity(), true), 1);
      EXPECT_EQ(a.push(true), n);
      EXPECT_TRUE(a[n]);
   }
}

TEST(NervLocal, PushDoublesAFullArray) {
   // Elements larger than a page make the doubling visible: three fill three pages exactly.
   struct Big {
      char bytes[4096];
   };
   static_assert(sizeof(Big) == 4096);
   if (Mem::pageSize_ != 4096) GTEST_SKIP() << "page size " << Mem::pageSize_;
   // The array is full at three elements, so the next push has to grow it. On larger pages the
   // capacity could be rounded above three, hence the skip.
   Nerv::Local<Big> a(3, Big{});
   EXPECT_EQ(a.capacity(), 3u);
   Big x{};
   x.bytes[0] = 7;
   EXPECT_EQ(a.push(x), 3u);
   EXPECT_EQ(a.capacity(), 6u); // ceilf(3 × 2.0)
   EXPECT_EQ(a.members(), 4u);
   EXPECT_EQ(a.get(3).bytes[0], 7);
   // Removing an element lowers members only; the doubled capacity is kept.
   a.pop();
   EXPECT_EQ(a.members(), 3u);
   EXPECT_EQ(a.capacity(), 6u);
}

TEST(NervLocal, WriteChecksTheIndexAndPopAnEmptyArray) {
   Nerv::Local<bool> a(3, false);
   a.write(2, true);
   EXPECT_TRUE(a.get(2));
   try {
      // The index equal to members is the first one refused: 3 elements allow 0 to 2.
      a.write(3, true);
      FAIL();
   } catch (Tolo::AssertException const& e) {
      EXPECT_EQ(e.message(), "Nerv::Local::write() out-of-range index:3 size_:3");
      EXPECT_EQ(e.source(), "Nerv/Local");
   }
   a.get(0) = true; // by reference, no bound test
   EXPECT_TRUE(a[0]);
   Nerv::Local<bool> e;
   // The refusal comes before the count changes; an unsigned 0 lowered by one would wrap to
   // 4294967295.
   EXPECT_THROW(e.pop(), Tolo::AssertException);
   EXPECT_EQ(e.members(), 0u);
}

TEST(NervLocal, ARegionThatCannotGrowRaisesWithTheSizeAsked) {
   // One element is larger than the address space: the region can never provide it.
   struct Huge {
      char bytes[std::size_t(1) << 47];
   };
   // The sink has to exist before the constructor runs, as the failure is expected both as a trace
   // and as an exception.
   Tolo::Platform::CaptureSink sink(Tolo::Platform::DebugHandler::defaultHandler(), 1);
   try {
      // Default construction already asks for one element, which is the n=1 in the message.
      Nerv::Local<Huge> a;
      FAIL() << "a region of " << sizeof(Huge) << " bytes was mapped";
   } catch (Tolo::MemoryResourceException const& e) {
      EXPECT_EQ(e.message(), "Nerv::Local::doResize( n=1 ) unable to resize");
   }
   EXPECT_TRUE(sink.contains("Nerv::Local::doResize( n=1 ) unable to resize"));
}

// Overrides only the reading side and what the interface requires, leaving the writable accessors
// to the base. The using declarations are needed because an override hides the base overloads of
// the same name.
class ReadOnly : public Nerv::Interface<bool> {
public:
   bool const* data() const override { return &value_; }
   using Nerv::Interface<bool>::data;
   std::string rootPath() const override { return "ro"; }
   Mem::Mode mode() const override { return Mem::readOnly; }
   U32 push(bool const&) override { return 0; }
   void pop() override {}
   bool get(U32) const override { return value_; }
   using Nerv::Interface<bool>::get;
   U32 members() const override { return 1; }
   void capacityIs(U32) override {}

private:
   bool value_ = true;
};

TEST(NervInterface, WritableAccessIsRefused) {
   ReadOnly ro;
   // Through a non-const reference, overload resolution picks the writable data() and get(), which
   // are the ones that must throw.
   Nerv::Interface<bool>& i = ro;
   struct Case {
      char const* what;
      std::function<void()> call;
      char const* text;
   } cases[] = {
      {"cleanup", [&] { i.cleanup(); }, "cleanup() invoked on read-only Nerv"},
      {"data", [&] { i.data(); }, "read-only Nerv"},
      {"get", [&] { i.get(0u) = false; }, "read-only Nerv"},
      {"write", [&] { i.write(0, false); }, "read-only Nerv"},
   };
   for (auto const& c : cases) {
      try {
         c.call();
         ADD_FAILURE() << c.what << " was allowed";
      } catch (Tolo::NoPermissionException const& e) {
         EXPECT_STREQ(e.what(), c.text) << c.what;
      }
   }
   // The const reference selects the reading get(). Its true also shows that the refused
   // assignments never reached value_.
   EXPECT_TRUE(static_cast<Nerv::Interface<bool> const&>(ro).get(0));
   // Nerv::Local does not provide cleanup either.
   Nerv::Local<bool> local;
   EXPECT_THROW(local.cleanup(), Tolo::NoPermissionException);
}

} // namespace
