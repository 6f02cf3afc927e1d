// A reading front whose implementation reports corruption: it detaches to its stand-by, leaves the
// marker with the reason and tells the owner once; writes that meet corruption end in the
// "no man's land" assertions.
#include <gtest/gtest.h>
#include "Glima/GlimaMap.h"
#include "Tolo/EventLoop.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;
using Front = Glima::GlimaMap<Key, Entry, Ops>;

using ProbeFront = FrontTest::ProbeFront<Front>;

// Answers as a mounted reader and finds its table corrupt on every read and write.
class Faulty : public Glima::GlimaBaseDummy<Key, Entry, Ops> {
public:
   // The counters belong to the fixture, so they can still be read once the front has put this
   // object away inside its stand-by.
   Faulty(Tolo::Platform::DebugHandler& h, std::string const& name, int* detaches, int* cleanups)
      : GlimaBaseDummy(h, name, Ops(), nullptr, false), detaches_(detaches), cleanups_(cleanups) {}
   Entry const* lookup(Key const&, bool& found, void*) const override {
      found = false;
      throw Tolo::CorruptionDetectedException("Faulty::lookup() broken chain");
   }
   Entry const* write(Entry const&, bool) override { throw Tolo::CorruptionDetectedException("Faulty::write() broken"); }
   bool remove(Key const&, Entry&) override { throw Tolo::CorruptionDetectedException("Faulty::remove() broken"); }
   void directCommit() override { throw Tolo::CorruptionDetectedException("Faulty::directCommit() broken"); }
   // Answering 1 makes the front count as mounted, so a later 0 shows that the stand-by has taken
   // over.
   int mountStatus() const override { return 1; }
   void detach() override { ++*detaches_; }
   void cleanup() override { ++*cleanups_; }

private:
   int* detaches_;
   int* cleanups_;
};

struct FaultyReader : ::testing::Test {
   // Declared before front, so the base directory is set up first and destroyed last.
   EngineTest::TableBaseDir dir;
   ProbeFront front{"t/faulty"};
   int detaches = 0, cleanups = 0;

   void SetUp() override {
      // The table directory its writer made: a reader never creates it.
      ASSERT_TRUE(Mem::makeDirectories(dir.path() + "/t/faulty"));
      front.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
      // Zeroed after init, so that the calls counted in the tests come from the corruption alone.
      // install comes last because it replaces the implementation that init put in place.
      front.mountStatusCalls = 0;
      install();
   }
   void TearDown() override {
      // Runs the shared event loop while front still exists, since gtest calls TearDown before the
      // fixture's members are destroyed.
      for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
   // Hands the front a new Faulty, which it then owns. After a corruption the front has its
   // stand-by instead, so a test that needs the fault again has to call this again.
   void install() { front.implIs(std::make_unique<Faulty>(front.debugHandler(), "t/faulty", &detaches, &cleanups)); }
   std::string marker() const {
      std::string text;
      Mem::readFile(dir.path() + "/t/faulty/corruption-detected", text);
      return text;
   }
};

TEST_F(FaultyReader, ALookupDetachesLeavesTheMarkerAndTellsTheOwnerOnce) {
   EXPECT_EQ(front.mountStatus(), 1);
   Tolo::Platform::CaptureSink sink(front.debugHandler());
   bool found = true;
   Entry const* v = front.safeLookup(Key(3), found, nullptr);
   // The exception does not reach the caller: a failed read looks like a missing key, and the
   // pointer is the address of the front's own default value.
   EXPECT_EQ(v, &front.defaultValue());
   EXPECT_FALSE(found);
   EXPECT_TRUE(sink.contains("GlimaMap::corruptionDetected() " + dir.path() + "/t/faulty Faulty::lookup() broken chain"));
   EXPECT_EQ(detaches, 1);
   EXPECT_EQ(front.mountStatusCalls, 1);
   EXPECT_EQ(front.mountStatus(), 0);
   EXPECT_EQ(front.type(), Glima::reader);
   EXPECT_EQ(front.members(), 0u);
   EXPECT_EQ(marker(), "Faulty::lookup() broken chain\n");
   // The detached implementation lives on inside the stand-by: cleanup reaches it.
   front.cleanup();
   EXPECT_EQ(cleanups, 1);
   // The mounter ignores the marker's own event.
   U32 events = front.readerMounter()->events();
   front.readerMounter()->notify("corruption-detected", 0);
   EXPECT_EQ(front.readerMounter()->events(), events + 1);
   EXPECT_EQ(front.mountStatusCalls, 1);
}

TEST_F(FaultyReader, WritesThatMeetCorruptionAreInNoMansLand) {
   struct Case {
      std::function<void()> op;
      char const* text;
      char const* function;
   } cases[] = {
      {[&] { front.safeWrite(Entry(Key(1), 1)); }, "GlimaMap::safeWrite() in no man's land", "safeWrite"},
      {[&] {
          Entry e;
          front.safeRemove(Key(1), e);
       },
       "GlimaMap::safeRemove() in no man's land", "safeRemove"},
      {[&] { front.directCommit(); }, "GlimaMap::directCommit() in no man's land", "directCommit"},
      // The forms that take the key's hash report as the plain ones do.
      {[&] { front.safeWriteHashed(Entry(Key(1), 1), Key(1).hash()); }, "GlimaMap::safeWrite() in no man's land",
       "safeWrite"},
      {[&] {
          Entry e;
          front.safeRemoveHashed(Key(1), Key(1).hash(), e);
       },
       "GlimaMap::safeRemove() in no man's land", "safeRemove"},
   };
   for (auto const& c : cases) {
      // The previous case left the front on its stand-by, which does not report corruption, so a
      // fresh faulty implementation is needed for the next operation.
      install();
      try {
         c.op();
         ADD_FAILURE() << c.text;
      } catch (Tolo::AssertException const& e) {
         EXPECT_STREQ(e.what(), c.text);
         EXPECT_EQ(e.function(), c.function);
         EXPECT_EQ(e.source(), "Glima/GlimaMap");
      }
      EXPECT_EQ(front.mountStatus(), 0);
   }
   EXPECT_EQ(detaches, 5);
   // The marker holds one reason, not a log: five reports were made and the last, from the hashed
   // remove, is the one left.
   EXPECT_EQ(marker(), "Faulty::remove() broken\n");
}

TEST(Notify, DefaultsDoNothing) {
   // There is nothing to compare: the test passes when the default callbacks return without
   // raising.
   Glima::Notify<Key, Entry> n;
   n.notifyCollection();
   n.notifyValue(Entry());
   n.notifyKey(Key());
   n.notifyKeyDel(Key());
   n.notifyMountStatus();
}

TEST(Front, BeforeAnyImplementationKnowsItsName) {
   // The name is there from construction, whereas the root path and class type are still empty
   // without an implementation.
   ProbeFront front("t/none");
   EXPECT_EQ(front.name(), "t/none");
   EXPECT_EQ(front.rootPath(), "");
   EXPECT_FALSE(front.initialized());
   EXPECT_EQ(front.yieldTime(), 0.05);
   EXPECT_EQ(front.sample(), 8u);
   EXPECT_TRUE(front.notifying());
   EXPECT_FALSE(front.advertised());
   EXPECT_EQ(front.classType(), "");
}

} // namespace

namespace {

using ViaFront = Glima::GlimaMap<EngineTest::ViaKey, EngineTest::ViaWrapper, ViaOps>;

class ViaProbe : public ViaFront {
public:
   // The name is set on construction, so a test can go straight to init.
   explicit ViaProbe(std::string const& name) { nameIs(name); }
};

TEST(VariableSizeFront, MountsWriterAndReaderButNoValueShadow) {
   EngineTest::TableBaseDir dir;
   ViaProbe writerFront("t/vias");
   writerFront.init(writerDescriptor(1000), nullptr);
   for (U32 i = 0; i < 40; ++i) writerFront.safeWrite(viaOf(i, i % 5));
   ViaProbe readerFront("t/vias");
   readerFront.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   // The writer front is still alive and has filled the table, so the reader mounts within init
   // and no event loop round is needed first.
   ASSERT_EQ(readerFront.mountStatus(), 1);
   for (U32 i = 0; i < 40; ++i) {
      bool found = false;
      EngineTest::ViaWrapper const* v = readerFront.safeLookup(EngineTest::ViaKey(1, 3, i), found, nullptr);
      ASSERT_TRUE(found);
      EXPECT_EQ(*v, viaOf(i, i % 5));
   }
   ViaProbe shadowFront("t/vias");
   try {
      shadowFront.init(Glima::MapDescriptor(Glima::shadow, 0), nullptr);
      ADD_FAILURE();
   } catch (Tolo::InvalidInitializeException const& e) {
      EXPECT_STREQ(e.what(), "GlimaMap::init() cannot initialize collection t/vias with EngineTest::ViaValue mounted in "
                             "'shadow' mode not supported: only 'keyshadow' and 'reader' are currently supported for "
                             "dynamic values");
   }
   EXPECT_FALSE(shadowFront.initialized());
   // The refused init leaves the front uninitialised but usable, so the same object can be mounted
   // as keyshadow.
   shadowFront.init(Glima::MapDescriptor(Glima::keyshadow, 0), nullptr);
   EXPECT_TRUE(shadowFront.initialized());
   bool found = false;
   // Key 9 was written with 9 % 5, which is 4. A keyshadow front still gives back the full value,
   // not just the key.
   EXPECT_EQ(*shadowFront.safeLookup(EngineTest::ViaKey(1, 3, 9), found, nullptr), viaOf(9, 4));
   EXPECT_TRUE(found);
   for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
}

} // namespace
