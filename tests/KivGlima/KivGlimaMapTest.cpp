// Table members of an owner entity: naming, the temporary writer until parenting, mounting as
// writer and reader in one process, the callbacks and their order, forwarding, iteration and
// corruption reports.
#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>
#include "Glima/GlimaMap.h"
#include "KivGlima/MountInfo.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/GlimaTestOwner.h"

namespace {

using namespace FrontTest;
using Table = TestOwner::Table;

// Turns the process's event loop until `done` holds (at most about two seconds).
bool runUntil(std::function<bool()> const& done) {
   // The condition is tested before each turn, so a state that already holds costs no turn. 400
   // turns of 0.005 s give the two-second bound.
   for (int i = 0; i < 400 && !done(); ++i) Tolo::Platform::EventLoop::instance().runOnce(0.005);
   // Asked again here, so that a condition fulfilled by the last turn still counts. The predicate
   // therefore runs more than once and must not change anything.
   return done();
}

// Answers the text of the assertion that `op` raises, or "" when it returns normally, so comparing
// with "" checks that nothing was asserted. An exception of another type passes through to the
// test.
std::string assertText(std::function<void()> const& op) {
   try {
      op();
   } catch (Tolo::AssertException const& e) {
      return e.what();
   }
   return "";
}

// The base directory is a member, so it outlives both the test body and TearDown. A fixture
// derived from this one destroys its own members, such as owners with mounted tables, before the
// directory goes.
struct Members : ::testing::Test {
   EngineTest::TableBaseDir dir;
   // Drains the watch events of this test.
   void TearDown() override {
      // The event loop belongs to the process, not to the test, so events left pending here would
      // reach the next test. A timeout of 0 handles what is there without waiting for more.
      for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
};

TEST_F(Members, AreNamedAfterTheOwnerAndBackedByATemporaryWriter) {
   auto lfib = Kiv::allocate<TestOwner>("lfib");
   EXPECT_EQ(lfib->route.name(), "lfib/route");
   EXPECT_EQ(lfib->via.name(), "lfib/via");
   // Before a mount the debug handler carries just the member's name with a prefix for the
   // temporary writer. After a mount its name is built from the full table name, as the mount test
   // below checks.
   EXPECT_EQ(lfib->route.debugHandler().name(), "GlimaTemp-route");
   EXPECT_EQ(lfib->route.classType(), "FrontTest::TestOwner");
   EXPECT_EQ(Kiv::allocate<DerivedOwner>("d")->route.classType(), "FrontTest::DerivedOwner");
   // The temporary writer takes writes and answers lookups, yet the member counts as neither
   // initialised nor mounted. Callers can't tell from type() alone whether a real table is behind
   // it.
   EXPECT_FALSE(lfib->route.initialized());
   EXPECT_EQ(lfib->route.mountStatus(), 0);
   EXPECT_EQ(lfib->route.type(), Glima::writer);
   lfib->routeIs(Entry(Key(1), 5));
   EXPECT_EQ(lfib->routeOf(Key(1)), Entry(Key(1), 5));
   EXPECT_EQ(lfib->route.members(), 1u);
   EXPECT_EQ(lfib->route.maxSize(), 100u);
   EXPECT_EQ(lfib->via.members(), 0u);
   // The number in the event is the key, not the value: Entry(Key(1), 5) is reported as "route:1".
   EXPECT_EQ(lfib->events, std::vector<std::string>{"route:1"});
}

TEST_F(Members, ParentingRenamesAndDropsTheTemporaryContents) {
   auto top = Kiv::allocate<TestOwner>("top");
   auto a = Kiv::allocate<TestOwner>("a");
   // The ancestors are joined first, so that the new name of lfib's members runs through the whole
   // chain, top/a/lfib, and not just through the direct parent.
   a->parentIs(top);
   auto lfib = Kiv::allocate<TestOwner>("lfib");
   lfib->routeIs(Entry(Key(1), 5));
   // Taken before the parenting, because the rename record is written during parentIs. The same
   // sink is still expected to hold the orphan record further down.
   Tolo::Platform::CaptureSink sink(lfib->route.debugHandler());
   lfib->parentIs(a);
   EXPECT_EQ(lfib->route.name(), "top/a/lfib/route");
   EXPECT_EQ(lfib->via.name(), "top/a/lfib/via");
   EXPECT_TRUE(sink.contains("KivGlimaMap::handleParent(): old: lfib/route new: top/a/lfib/route"));
   // The entry written before the parenting is gone and its lookup answers a default Entry. Values
   // set on an unmounted member do not survive parentIs.
   EXPECT_EQ(lfib->route.members(), 0u);
   EXPECT_EQ(lfib->routeOf(Key(1)), Entry());
   // Orphaned: detached and no longer initialised; a later parent is refused.
   lfib->parentIs(nullptr);
   EXPECT_EQ(lfib->route.name(), "lfib/route");
   EXPECT_TRUE(sink.contains("KivGlimaMap::handleParent(): lfib/route is now an orphan"));
   EXPECT_EQ(lfib->route.type(), Glima::reader); // the stand-by
   try {
      // ADD_FAILURE is reached when no exception is raised, so the test also fails if the second
      // parent is accepted.
      lfib->parentIs(a);
      ADD_FAILURE();
   } catch (Tolo::InvalidInitializeException const& e) {
      EXPECT_STREQ(e.what(), "Entity lfib already initialized");
   }
}

TEST_F(Members, AMountedMemberIsRenamedButKeepsItsTableWhenParented) {
   auto top = Kiv::allocate<TestOwner>("top");
   auto lfib = Kiv::allocate<TestOwner>("lfib");
   // Mounted before it has a parent. This is what sets it apart from `via`, which stays on its
   // temporary writer and is replaced by the parenting.
   lfib->route.init(writerDescriptor(1000), nullptr);
   lfib->routeIs(Entry(Key(1), 5));
   lfib->parentIs(top);
   EXPECT_EQ(lfib->route.name(), "top/lfib/route");
   EXPECT_EQ(lfib->route.mountStatus(), 1);
   EXPECT_EQ(lfib->routeOf(Key(1)), Entry(Key(1), 5));
   EXPECT_EQ(lfib->via.name(), "top/lfib/via"); // not mounted: a fresh temporary writer
   EXPECT_EQ(lfib->via.mountStatus(), 0);
}

TEST_F(Members, MountAsWriterSynchronouslyAndAsynchronously) {
   auto lfib = Kiv::allocate<TestOwner>("lfib");
   lfib->routeIs(Entry(Key(1), 5)); // dropped by the mount
   lfib->events.clear();
   // Without a callback the mount is synchronous: the member is advertised when init returns, and
   // a later advertiseCollectionReady is an error. The events show a mount status but no
   // collection callback.
   lfib->route.init(writerDescriptor(1000), nullptr);
   EXPECT_TRUE(lfib->route.initialized());
   EXPECT_TRUE(lfib->route.advertised());
   EXPECT_EQ(lfib->route.mountStatus(), 1);
   EXPECT_EQ(lfib->route.members(), 0u);
   EXPECT_EQ(lfib->route.debugHandler().name(), "Glima-lfib/route");
   EXPECT_EQ(lfib->events, std::vector<std::string>{"route:mountStatus"});
   EXPECT_EQ(assertText([&] { lfib->route.advertiseCollectionReady(); }),
             "GlimaMap::advertiseCollectionReady() in synchronous mode");
   // The same descriptor again changes nothing; another one is refused.
   lfib->route.init(writerDescriptor(1000), nullptr);
   try {
      lfib->route.init(writerDescriptor(2000), nullptr);
      ADD_FAILURE();
   } catch (Tolo::InvalidInitializeException const& e) {
      std::ostringstream os;
      // The refusal prints the descriptor already in force, size 1000, and not the one just
      // offered, size 2000.
      os << "GlimaMap::init() name:lfib/route already initialized with " << writerDescriptor(1000);
      EXPECT_EQ(e.what(), os.str());
   }

   // Asynchronous: the ready callback first, then the mount status; the rest once advertised.
   std::vector<std::string> order;
   // The lambda copies the owner's events as they stand when it runs. "route:mountStatus" is left
   // over from the first mount, and "via:mountStatus" is missing from the copy but present after
   // init, which proves that the ready callback comes before the mount status.
   lfib->via.init(writerDescriptor(1000), [&](Mem::ControlBase* c, bool ready) {
      EXPECT_EQ(c, &lfib->via);
      order.push_back(ready ? "ready" : "not ready");
      order.insert(order.end(), lfib->events.begin(), lfib->events.end());
   });
   EXPECT_EQ(order, std::vector<std::string>({"ready", "route:mountStatus"}));
   EXPECT_EQ(lfib->events, std::vector<std::string>({"route:mountStatus", "via:mountStatus"}));
   EXPECT_FALSE(lfib->via.advertised());
   // Between init and advertiseCollectionReady the notifications can't be switched. The flags in
   // the text, initialized:1 and advertised:0, name exactly this interval.
   EXPECT_EQ(assertText([&] { lfib->via.notifying(false); }),
             "GlimaMap::notifying() not allowed at this time, initialized:1 advertised:0");
   lfib->events.clear();
   lfib->via.advertiseCollectionReady();
   EXPECT_EQ(lfib->events, std::vector<std::string>({"via:collection", "via:mountStatus"}));
   EXPECT_EQ(assertText([&] { lfib->via.advertiseCollectionReady(); }),
             "GlimaMap::advertiseCollectionReady() collection already advertised");
   // Once the collection is advertised, the call refused above is accepted in both directions.
   lfib->via.notifying(false);
   lfib->via.notifying(true);
}

TEST_F(Members, InitRefusals) {
   auto lfib = Kiv::allocate<TestOwner>("lfib");
   struct Case {
      Glima::MapDescriptor md;
      std::string text;
   } cases[] = {
      {Glima::MapDescriptor(Glima::writer, 0), "GlimaMap::init() 0 is not a valid initialization size for collection "
                                               "lfib/route in writer mode"},
      {Glima::MapDescriptor(Glima::reader, 10, false, Glima::MapDescriptor::heap),
       "GlimaMap::init() cannot initialize collection lfib/route heap allocation in non-local mode not allowed"},
   };
   // All cases use the same member, so each refusal must leave it fit for another init. The
   // temporary writer has to stay in place, with no half-finished mount behind it.
   for (auto const& c : cases) {
      try {
         lfib->route.init(c.md, nullptr);
         ADD_FAILURE() << c.text;
      } catch (Tolo::InvalidInitializeException const& e) {
         EXPECT_EQ(e.what(), c.text);
      }
      EXPECT_FALSE(lfib->route.initialized());
      EXPECT_EQ(lfib->route.members(), 0u); // still the temporary writer
   }
   // A MountInfo with no mode and no collections gives nothing that can be mounted. The check
   // spans both building the descriptor and passing it to init.
   EXPECT_THROW(lfib->route.init(KivGlima::MountInfo().descriptor("route"), nullptr), Tolo::InvalidInitializeException);
   struct OtherDescriptor : Mem::CollectionDescriptor {
      void print(std::ostream&) const override {}
   };
   // A descriptor of a foreign type ends in std::bad_cast, the standard's exception for a failed
   // cast to a reference, and not in one of the table's own exceptions.
   EXPECT_THROW(lfib->route.init(OtherDescriptor(), nullptr), std::bad_cast);
   // Switching is accepted here because the member is not initialised yet, unlike the interval
   // between init and advertising. It is the later asynchronous init that refuses to start with
   // notifications off.
   lfib->route.notifying(false);
   EXPECT_EQ(assertText([&] { lfib->route.init(writerDescriptor(10), [](Mem::ControlBase*, bool) {}); }),
             "GlimaMap::init() notifications unexpectedly disabled prior  to initialization with asynchronous mode");
   // Switched on again, so that the disabled state does not carry over into the cases that follow.
   lfib->route.notifying(true);
   // A shared mount of a type outside the four prints no mode.
   EXPECT_EQ(assertText([&] { lfib->route.init(Glima::MapDescriptor(static_cast<Glima::GlimaType>(7), 10), nullptr); }),
             "GlimaMap::init() not a valid reader type:");
   EXPECT_FALSE(lfib->route.initialized());
   EXPECT_EQ(lfib->route.mounter(), nullptr);
   EXPECT_EQ(assertText([&] { lfib->route.cleanupAndDetach(); }),
             "GlimaMap::cleanupAndDetach() Local/lfib/route trying to cleanup uninitialized glima.");
   // A local descriptor mounts a process-local writer of any type, without a mounter.
   lfib->via.init(Glima::MapDescriptor(Glima::reader, 10, true), nullptr);
   // The descriptor asks for a reader, but its local flag decides: the result is a writer, and
   // with no mounter there is nothing that waits for another process.
   EXPECT_EQ(lfib->via.type(), Glima::writer);
   EXPECT_EQ(lfib->via.mounter(), nullptr);
}

TEST_F(Members, AWriterFrontForwardsAndRaisesCorruption) {
   auto lfib = Kiv::allocate<TestOwner>("lfib");
   Table& t = lfib->route;
   t.init(writerDescriptor(1000), nullptr);
   // The writer sentry, the front's mounter, has handled the first notify of init.
   EXPECT_EQ(t.writerCounters().mounterEvents, 1u);
   std::string const root = dir.path() + "/lfib/route";
   EXPECT_EQ(t.rootPath(), root);
   for (U32 i = 0; i < 50; ++i) t.safeWrite(Entry(Key(i), 1));
   EXPECT_EQ(t.members(), 50u);
   EXPECT_EQ(t.sequence(), t.writerCounters().sequence);
   EXPECT_GT(t.writerCounters().mounterEvents + 1, 0u);
   EXPECT_GE(t.capacity(), 50u);
   EXPECT_EQ(t.maxSize(), 1000u);
   EXPECT_TRUE(t.validate());
   EXPECT_TRUE(t.validateFiles("anything", 7));
   // The expected text reuses the owner's own part before the colon, so just the process id after
   // it is really checked. Without a colon the whole text would be taken as the prefix and the
   // comparison would fail.
   EXPECT_EQ(t.owner(), t.owner().substr(0, t.owner().find(':')) + ":" + std::to_string(::getpid()));
   EXPECT_EQ(t.owner().find(' '), std::string::npos);
   EXPECT_EQ(t.gorvaId(), t.impl()->gorvaId());
   EXPECT_TRUE(t.gorvaId().valid());
   bool found = false;
   EXPECT_EQ(*t.safeLookup(Key(7), found, nullptr), Entry(Key(7), 1));
   EXPECT_TRUE(found);
   Entry removed;
   // The first removal hands back the old entry. The second finds nothing and answers false, which
   // leaves 49 entries.
   EXPECT_TRUE(t.safeRemove(Key(7), removed));
   EXPECT_EQ(removed, Entry(Key(7), 1));
   EXPECT_FALSE(t.safeRemove(Key(7), removed));
   EXPECT_THROW(t.readerCounters(), Tolo::UnimplementedException);
   // Direct write and commit.
   Entry* place = t.directWrite(Key(900));
   *place = Entry(Key(900), 3);
   t.directCommit();
   EXPECT_EQ(lfib->routeOf(Key(900)), Entry(Key(900), 3));
   // Corruption on a writer front is raised and changes nothing.
   try {
      t.corruptionDetected("bad link");
      ADD_FAILURE();
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_EQ(e.what(), "GlimaMap::corruptionDetected() " + root + " bad link");
   }
   EXPECT_EQ(t.type(), Glima::writer);
   // 50 written, one removed, one added by the direct write: the reported corruption has cost no
   // entry.
   EXPECT_EQ(t.members(), 50u);
   // tryAttach on a writer front only traces.
   t.tryAttach();
   // Iteration over the member.
   U32 count = 0;
   for (auto it = t.iterator(); it.valid(); it.advance()) {
      EXPECT_TRUE(it->wellFormed());
      ++count;
   }
   EXPECT_EQ(count, 50u);
   auto at = t.iterator(Key(3));
   ASSERT_TRUE(at.valid());
   EXPECT_EQ(at->key(), Key(3));
   // Key 7 was removed above. A starting key that is absent does not end the iteration, so a
   // caller must compare key() if it needs exactly that entry.
   auto after = t.iterator(Key(7)); // removed: stands on the entry after where it stood
   EXPECT_TRUE(after.valid());
   t.cleanupAndDetach();
   EXPECT_FALSE(t.initialized());
   EXPECT_EQ(t.mounter(), nullptr);
   EXPECT_EQ(t.mountStatus(), 0);
}

// Both owners bear the name lfib, so their route members resolve to the same table path, and
// writer and reader meet there within one process. The references are bound to members of the
// owners, which is why the owners must be declared before them.
struct ReaderFront : Members {
   Kiv::Ptr<TestOwner> writerOwner = Kiv::allocate<TestOwner>("lfib");
   Kiv::Ptr<TestOwner> readerOwner = Kiv::allocate<TestOwner>("lfib");
   Table& w = writerOwner->route;
   Table& r = readerOwner->route;
   std::vector<bool> ready;

   void mountReader() {
      // Size 0 is accepted for a reader, whereas a writer is refused with it. The callback records
      // each change of readiness in `ready`, and stays silent while there is no writer to mount
      // on.
      r.init(Glima::MapDescriptor(Glima::reader, 0), [this](Mem::ControlBase*, bool b) { ready.push_back(b); });
      r.advertiseCollectionReady();
   }
};

TEST_F(ReaderFront, MountsOnARunningWriterAndReadsItsEntries) {
   w.init(writerDescriptor(1000), nullptr);
   for (U32 i = 0; i < 20; ++i) writerOwner->routeIs(Entry(Key(i), 2));
   readerOwner->events.clear();
   mountReader();
   EXPECT_EQ(r.mountStatus(), 1);
   EXPECT_EQ(r.type(), Glima::reader);
   EXPECT_EQ(ready, std::vector<bool>{true});
   // The first mount status comes from init, the collection and the second mount status from
   // advertiseCollectionReady.
   EXPECT_EQ(readerOwner->events, std::vector<std::string>({"route:mountStatus", "route:collection", "route:mountStatus"}));
   EXPECT_EQ(r.gorvaId(), w.gorvaId());
   EXPECT_EQ(readerOwner->routeOf(Key(4)), Entry(Key(4), 2));
   // Taken directly after the lookup of key 4. The altered copy below keeps the offset and changes
   // just the version, which is enough to make the comparison fail.
   Mem::CacheVersionAnchor anchor = r.getCacheVersionAnchor();
   EXPECT_TRUE(r.compareVersionAnchor(anchor));
   EXPECT_FALSE(r.compareVersionAnchor(Mem::CacheVersionAnchor{anchor.version + 4, anchor.offset}));
   EXPECT_EQ(r.members(), 20u);
   EXPECT_EQ(r.readerCounters().remountTimeouts, 0u);
   EXPECT_GE(r.readerCounters().mounterEvents, 1u);
   // Writes and removes are refused by a reading front.
   EXPECT_THROW(readerOwner->routeIs(Entry(Key(1), 1)), Tolo::NoPermissionException);
   Entry removed;
   EXPECT_THROW(r.safeRemove(Key(1), removed), Tolo::NoPermissionException);
   EXPECT_EQ(assertText([&] { r.attach(); }), "");
   EXPECT_EQ(assertText([&] { w.attach(); }), "GlimaMap::attach() invoked for a writer");
   // tryAttach on a mounted reader only traces.
   Tolo::Platform::CaptureSink sink(r.debugHandler());
   r.tryAttach();
   EXPECT_TRUE(sink.contains("is already mounted, mountStatus:1"));
}

TEST_F(ReaderFront, CorruptionDetachesWritesTheMarkerAndTheWriterReformats) {
   w.init(writerDescriptor(1000), nullptr);
   for (U32 i = 0; i < 20; ++i) writerOwner->routeIs(Entry(Key(i), 2));
   mountReader();
   readerOwner->events.clear();
   ready.clear();
   SharedMem::GorvaId before = r.gorvaId();
   // A linked slot no longer marked as occupied.
   FileMap map(dir.path() + "/lfib/route/slots");
   SlotView view{map};
   U32 s = view.find(Key(5), r.capacity());
   ASSERT_NE(s, ~0u);
   // Clears the occupied bit but leaves the slot linked in its chain, so a lookup of key 5 still
   // arrives at it and finds the contradiction.
   view.version(s) &= ~Glima::slotOccupied;
   std::string const reason = "GlimaReader::doLookup() slot:" + std::to_string(s) + " not marked as occupied key:Key(5,7)";
   Tolo::Platform::CaptureSink sink(r.debugHandler());
   // Starts as true, so that the check below proves the failed lookup sets it to false.
   bool found = true;
   EXPECT_EQ(*r.safeLookup(Key(5), found, nullptr), Entry());
   EXPECT_FALSE(found);
   EXPECT_TRUE(sink.contains("GlimaMap::corruptionDetected() " + dir.path() + "/lfib/route " + reason));
   // No turn of the event loop has happened since the lookup. The detach, the mount status event
   // and the ready callback with false all take place inside safeLookup itself.
   EXPECT_EQ(r.mountStatus(), 0);
   EXPECT_EQ(r.type(), Glima::reader);
   EXPECT_EQ(r.members(), 0u);
   EXPECT_EQ(readerOwner->events, std::vector<std::string>{"route:mountStatus"});
   EXPECT_EQ(ready, std::vector<bool>{false});
   // The writer finds the marker, fails validation and re-formats under a new identity; the
   // reader remounts on it.
   ASSERT_TRUE(runUntil([&] { return r.mountStatus() == 1; }));
   EXPECT_NE(w.gorvaId(), before);
   EXPECT_EQ(r.gorvaId(), w.gorvaId());
   EXPECT_EQ(ready, std::vector<bool>({false, true}));
   EXPECT_EQ(r.members(), 0u); // the entries were lost with the re-format
   writerOwner->routeIs(Entry(Key(5), 3));
   EXPECT_EQ(readerOwner->routeOf(Key(5)), Entry(Key(5), 3));
}

TEST_F(ReaderFront, IterationThatMeetsCorruptionEnds) {
   w.init(writerDescriptor(1000), nullptr);
   for (U32 i = 0; i < 20; ++i) writerOwner->routeIs(Entry(Key(i), 2));
   mountReader();
   FileMap map(dir.path() + "/lfib/route/slots");
   SlotView view{map};
   // Every linked slot loses its occupied bit: the first step meets it.
   for (U32 s = 0; s < r.capacity(); ++s) view.version(s) &= ~Glima::slotOccupied;
   // The damage is met while the iterator is being set up. No exception reaches the caller: the
   // iterator is simply not valid, so a loop over it would end like one over an empty table.
   auto it = r.iterator();
   EXPECT_FALSE(it.valid());
   EXPECT_EQ(r.mountStatus(), 0);
   auto again = r.iterator(Key(3)); // the stand-by: nothing
   EXPECT_FALSE(again.valid());
}

TEST_F(ReaderFront, BeforeItsWriterWaitsAndMountsWhenTheIdentityAppears) {
   readerOwner->events.clear();
   mountReader();
   // Initialised and mounted are separate states: without a writer init succeeds, the mount status
   // stays 0 and the ready callback is not called, although advertising still raises its two
   // events.
   EXPECT_TRUE(r.initialized());
   EXPECT_EQ(r.mountStatus(), 0);
   EXPECT_TRUE(ready.empty());
   EXPECT_EQ(readerOwner->events, std::vector<std::string>({"route:collection", "route:mountStatus"}));
   ASSERT_NE(r.readerMounter(), nullptr);
   ASSERT_NE(r.readerMounter()->timer(), nullptr);
   EXPECT_TRUE(r.readerMounter()->timer()->armed());
   EXPECT_EQ(readerOwner->routeOf(Key(1)), Entry());
   w.init(writerDescriptor(1000), nullptr);
   // Written before the loop is turned, so the entry is already in the table when the reader gets
   // to mount it.
   writerOwner->routeIs(Entry(Key(1), 4));
   ASSERT_TRUE(runUntil([&] { return r.mountStatus() == 1; }));
   EXPECT_EQ(ready, std::vector<bool>{true});
   EXPECT_FALSE(r.readerMounter()->timer()->armed());
   EXPECT_EQ(readerOwner->routeOf(Key(1)), Entry(Key(1), 4));

   // The writer goes away with its files: the reader detaches and waits.
   w.cleanupAndDetach();
   ASSERT_TRUE(runUntil([&] { return r.mountStatus() == 0; }));
   EXPECT_EQ(ready, std::vector<bool>({true, false}));
   EXPECT_TRUE(r.readerMounter()->timer()->armed());
   // A new writer generation: the reader mounts again.
   w.init(writerDescriptor(1000), nullptr);
   ASSERT_TRUE(runUntil([&] { return r.mountStatus() == 1; }));
   EXPECT_EQ(r.gorvaId(), w.gorvaId());
}

TEST_F(ReaderFront, EventsAreIgnoredWhileNotificationsAreOff) {
   mountReader();
   r.notifying(false);
   // Remembered before the writer starts, so that the wait below can tell a new event from those
   // already counted.
   U32 events = r.readerMounter()->events();
   Tolo::Platform::CaptureSink sink(r.debugHandler());
   w.init(writerDescriptor(1000), nullptr);
   runUntil([&] { return r.readerMounter()->events() > events; });
   EXPECT_EQ(r.mountStatus(), 0);
   EXPECT_TRUE(sink.contains("ReaderMounter::notify() ignoring notify, advertised:1 notifying:0"));
   // Switched on again, the mounter looks at once.
   r.notifying(true);
   // No loop turn lies between the switch and this check: notifying(true) mounts the table itself
   // and does not wait for a further event, since the one that announced the writer was ignored.
   EXPECT_EQ(r.mountStatus(), 1);
   // The corruption marker is only counted.
   events = r.readerMounter()->events();
   r.readerMounter()->notify("corruption-detected", 0);
   EXPECT_EQ(r.readerMounter()->events(), events + 1);
}

// Collects canary records for as long as it lives. The sink is shared by the whole process and
// holds `this`, so the object must not be moved, and the destructor removes the sink before
// `records` is gone. Use one at a time, as the end of one would also silence another.
struct CanaryCapture {
   std::vector<std::string> records;
   CanaryCapture() {
      Glima::CanaryLog::sinkIs([this](std::string const& text) { records.push_back(text); });
   }
   ~CanaryCapture() { Glima::CanaryLog::sinkIs(nullptr); }
};

TEST_F(ReaderFront, RetriesEverySixtySecondsAndLogsTheRemount) {
   CanaryCapture canary;
   auto& loop = Tolo::Platform::EventLoop::instance();
   double clock = 1000.0;
   // Installed before the reader mounts, so that the retry timer takes its start from this clock:
   // 1000 + 60 = 1060. The function refers to the local `clock`, which makes the reset at the end
   // of the test necessary, because TearDown turns the loop after the local is gone.
   loop.clockSourceIs([&] { return clock; });
   mountReader();
   Tolo::Platform::CaptureSink sink(r.debugHandler());
   auto* mounter = r.readerMounter();
   EXPECT_EQ(mounter->timer()->expiry(), 1060.0);
   // The clock lands exactly on each expiry, 1060, 1120 and 1180, and each turn fires the timer
   // once and leaves it armed for the next 60 seconds.
   for (int i = 0; i < 3; ++i) {
      clock += 60.0;
      loop.runOnce(0);
   }
   EXPECT_EQ(mounter->remountTimeouts(), 3u);
   EXPECT_EQ(r.readerCounters().remountTimeouts, 3u);
   auto records = sink.records();
   // Three timeouts, one record: the message marks the start of the retrying and is not repeated.
   EXPECT_EQ(std::count_if(records.begin(), records.end(), [](auto const& rec) {
                return rec.message == "ReaderMounter::timeout() start retrying to mount lfib/route. This message can be "
                                      "safely ignored if the writer is not running.";
             }),
             1);
   EXPECT_TRUE(canary.records.empty());
   // The writer starts; the next expiry mounts the table and logs the remount.
   w.init(writerDescriptor(1000), nullptr);
   // Called directly and without a loop turn, so the mount is the work of the timeout and not of a
   // file event from the writer's start. It counts as the fourth, after the three above, hence
   // "after 4 timeouts" in the record.
   mounter->timeout();
   EXPECT_EQ(r.mountStatus(), 1);
   EXPECT_EQ(canary.records,
             std::vector<std::string>{"CANARY: Glima-lfib/route ReaderMounter::timeout() remounted after 4 timeouts"});
   // A successful remount clears the count, so a later loss of the writer starts counting from
   // zero.
   EXPECT_EQ(mounter->remountTimeouts(), 0u);
   EXPECT_FALSE(mounter->timer()->armed());
   loop.clockSourceReset();
}

TEST_F(ReaderFront, TryAttachMountsAndLogs) {
   CanaryCapture canary;
   mountReader();
   r.tryAttach(); // no writer: nothing
   EXPECT_TRUE(canary.records.empty());
   w.init(writerDescriptor(1000), nullptr);
   // The loop has not been turned since the writer started, so it is this call that mounts the
   // table and writes the record.
   r.tryAttach();
   EXPECT_EQ(r.mountStatus(), 1);
   EXPECT_EQ(canary.records, std::vector<std::string>{"CANARY: mounted " + dir.path() + "/lfib/route mountStatus:1"});
}

TEST_F(ReaderFront, ControlDetachAndRemount) {
   w.init(writerDescriptor(1000), nullptr);
   mountReader();
   r.controlDetach();
   EXPECT_FALSE(r.initialized());
   EXPECT_EQ(r.mounter(), nullptr);
   EXPECT_EQ(r.mountStatus(), 0);
   ready.clear();
   // controlDetach has left the member uninitialised, so init is accepted again. With the writer
   // still running, the synchronous mount is complete on return.
   r.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   EXPECT_EQ(r.mountStatus(), 1);
   // A shadow mount synchronises a local copy and tells its owner of every value.
   w.safeWrite(Entry(Key(3), 3));
   auto other = Kiv::allocate<TestOwner>("lfib");
   other->events.clear();
   other->route.init(Glima::MapDescriptor(Glima::shadow, 0), nullptr);
   EXPECT_EQ(other->route.type(), Glima::shadow);
   // A synchronised shadow stands at 2, where a mounted reader stands at 1, so code that tests for
   // a mount must not compare with 1 alone.
   EXPECT_EQ(other->route.mountStatus(), 2);
   EXPECT_EQ(other->events, std::vector<std::string>({"route:3", "route:mountStatus", "route:mountStatus"}));
   EXPECT_EQ(other->routeOf(Key(3)), Entry(Key(3), 3));
   EXPECT_EQ(assertText([&] { r.handleDisconnect(); }), "ReaderMounter::handleDisconnect() wrong type:reader");
}

TEST(MountInfo, DescribesCollections) {
   KivGlima::MountInfo info(KivGlima::kivGlimaReader);
   info.collectionInfoIs({"route", 1000});
   info.collectionInfoIs({"via", 10});
   // A second entry under a known name replaces the first: two collections remain and route has
   // capacity 2000.
   info.collectionInfoIs({"route", 2000});
   ASSERT_EQ(info.collections().size(), 2u);
   EXPECT_EQ(info.collection("route")->capacity, 2000u);
   EXPECT_EQ(info.collection("none"), nullptr);
   // The descriptor joins the mode given to the constructor with the capacity recorded for the
   // name, here reader and 10.
   EXPECT_EQ(info.descriptor("via"), Glima::MapDescriptor(Glima::reader, 10));
}

} // namespace
