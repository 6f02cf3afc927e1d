// A reading front whose first mount attempt raises Tolo::InvalidInitializeException: init raises
// it, unless the process runs in a chroot ("Q7_CHROOT" set), where init completes with the
// mounter in place and the table read as empty.
#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include "Glima/GlimaMap.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/EventLoop.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;

// Fixed-size storage whose copy refuses while `refuseNow` answers true: the test makes it answer
// true once the front's mounter exists, so that the direct reader the mounter's first attach
// builds (with a copy of the front's bundle) raises out of its constructor.
struct RefusingStorage : Glima::SlotAllocator<Key, Entry> {
   static inline std::function<bool()> refuseNow;
   RefusingStorage() = default;
   RefusingStorage(RefusingStorage const& o) : Glima::SlotAllocator<Key, Entry>(o) {
      if (refuseNow && refuseNow()) throw Tolo::InvalidInitializeException("RefusingStorage refused");
   }
   RefusingStorage& operator=(RefusingStorage const&) = default;
};

using RefusingOps = Glima::Ops<Key, Entry, Glima::DefaultKeyOps<Key, Entry>, Ops::ValuePolicy, RefusingStorage,
                               Glima::ConquerWriter>;
using Front = Glima::GlimaMap<Key, Entry, RefusingOps>;

using ProbeFront = FrontTest::ProbeFront<Front>;

struct Chroot : ::testing::Test {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler handler{"Glima-chroot-test"};

   void SetUp() override {
      // A writer identity, so that the mounter attempts an attach at once.
      std::string const root = dir.path() + "/t/chroot";
      ::mkdir((dir.path() + "/t").c_str(), 0755);
      ::mkdir(root.c_str(), 0755);
      SharedMem::GorvaFile(handler, root).write(SharedMem::GorvaId(5));
   }
   void refuseOnceMounted(ProbeFront& front) {
      RefusingStorage::refuseNow = [&front] { return front.readerMounter() != nullptr; };
   }
   void TearDown() override {
      RefusingStorage::refuseNow = nullptr;
      ::unsetenv("Q7_CHROOT");
      for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
};

TEST_F(Chroot, AFailedFirstMountIsRaisedOutOfInitAndTheFrontCanBeInitialisedAgain) {
   ::unsetenv("Q7_CHROOT");
   ProbeFront front("t/chroot");
   refuseOnceMounted(front);
   try {
      front.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
      ADD_FAILURE() << "init completed";
   } catch (Tolo::InvalidInitializeException const& e) {
      EXPECT_STREQ(e.what(), "RefusingStorage refused");
   }
   EXPECT_FALSE(front.initialized());
   EXPECT_EQ(front.readerMounter(), nullptr);
   EXPECT_EQ(front.mountStatus(), 0);
   EXPECT_EQ(front.mountStatusCalls, 0);
   // The refusal gone, a second init mounts nothing (no writer runs) but completes.
   RefusingStorage::refuseNow = nullptr;
   front.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   EXPECT_TRUE(front.initialized());
   EXPECT_NE(front.readerMounter(), nullptr);
}

TEST_F(Chroot, InAChrootTheFailureIsDroppedAndTheMounterStays) {
   ::setenv("Q7_CHROOT", "", 1); // any value, the empty one included
   ProbeFront front("t/chroot");
   refuseOnceMounted(front);
   Tolo::Platform::CaptureSink sink(Tolo::Platform::getDebugHandler(Glima::Util::traceHandleName("t/chroot")));
   front.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   EXPECT_TRUE(sink.contains("RefusingStorage refused")); // met, and dropped
   EXPECT_TRUE(front.initialized());
   ASSERT_NE(front.readerMounter(), nullptr);
   EXPECT_EQ(front.readerMounter()->events(), 1u);
   EXPECT_EQ(front.mountStatus(), 0);
   EXPECT_EQ(front.type(), Glima::reader); // the stand-by
   bool found = true;
   EXPECT_EQ(*front.safeLookup(Key(1), found, nullptr), Entry());
   EXPECT_FALSE(found);
   EXPECT_EQ(front.mountStatusCalls, 0);
}

} // namespace
