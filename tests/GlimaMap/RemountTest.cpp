// A reading table member in this process and its writer in another: the reader mounts when the
// writer's identity appears, and a writer that re-formats its table makes the reader detach and
// attach again, with the owner's callbacks and the ready callback at each step.
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <unistd.h>
#include "Tolo/EventLoop.h"
#include "support/GlimaTestOwner.h"

namespace {

using namespace FrontTest;

bool runUntil(std::function<bool()> const& done, int turns = 2000) {
   for (int i = 0; i < turns && !done(); ++i) Tolo::Platform::EventLoop::instance().runOnce(0.005);
   return done();
}

struct Remount : ::testing::Test {
   EngineTest::TableBaseDir dir;
};

// The forked writer that serves its route table (ten entries, then 'w' to the parent): the event
// loop runs until the next command (at most a minute, else 8); 'n' adds one entry and answers 'w';
// 'q' ends with quit(owner); a closed channel (the parent is gone) with 9.
template <typename Quit>
int servingWriter(Channel& toChild, Channel& toParent, Quit quit) {
   auto owner = Kiv::allocate<TestOwner>("lfib");
   owner->route.init(writerDescriptor(1000), nullptr);
   for (U32 i = 0; i < 10; ++i) owner->routeIs(Entry(Key(i), 1));
   toParent.send('w');
   for (;;) {
      if (!runUntil([&] { return toChild.pending(); }, 12000)) return 8;
      char c = toChild.receive();
      if (c == 'q') return quit(*owner);
      if (c == 0) return 9;
      if (c == 'n') {
         owner->routeIs(Entry(Key(20 + owner->route.members()), 1));
         toParent.send('w');
      }
   }
}

TEST_F(Remount, AReaderStartedFirstFollowsItsWriterThroughARestartAndAReformat) {
   Channel toChild, toParent;
   pid_t child = forkChild([&] {
      if (toChild.receive() != 's') return 3;
      auto owner = Kiv::allocate<TestOwner>("lfib");
      owner->route.init(writerDescriptor(1000), nullptr);
      for (U32 i = 0; i < 10; ++i) owner->routeIs(Entry(Key(i), 1));
      toParent.send('w');
      // A restart on an intact table keeps the identity and the entries.
      if (toChild.receive() != 'r') return 4;
      owner->route.controlDetach();
      owner->route.init(writerDescriptor(1000), nullptr);
      owner->routeIs(Entry(Key(10), 1));
      toParent.send('w');
      // A damaged table: the restart re-formats it under a new identity.
      if (toChild.receive() != 'f') return 5;
      owner->route.controlDetach();
      {
         FileMap map(dir.path() + "/lfib/route/slots");
         SlotView view{map};
         U32 s = view.find(Key(3), 1000);
         if (s == ~0u) return 6;
         view.version(s) &= ~Glima::slotOccupied;
      }
      owner->route.init(writerDescriptor(1000), nullptr);
      owner->routeIs(Entry(Key(42), 2));
      toParent.send('w');
      return toChild.receive() == 'q' ? 0 : 7;
   });
   ASSERT_GT(child, 0);

   auto owner = Kiv::allocate<TestOwner>("lfib");
   std::vector<bool> ready;
   owner->route.init(Glima::MapDescriptor(Glima::reader, 0), [&](Mem::ControlBase*, bool b) { ready.push_back(b); });
   owner->route.advertiseCollectionReady();
   EXPECT_EQ(owner->route.mountStatus(), 0);
   owner->events.clear();

   toChild.send('s');
   ASSERT_EQ(toParent.receive(), 'w');
   ASSERT_TRUE(runUntil([&] { return owner->route.mountStatus() == 1; }));
   EXPECT_EQ(owner->routeOf(Key(7)), Entry(Key(7), 1));
   EXPECT_EQ(ready, std::vector<bool>{true});
   EXPECT_EQ(owner->events, std::vector<std::string>{"route:mountStatus"});
   SharedMem::GorvaId first = owner->route.gorvaId();

   toChild.send('r');
   ASSERT_EQ(toParent.receive(), 'w');
   ASSERT_TRUE(runUntil([&] { return owner->routeOf(Key(10)) == Entry(Key(10), 1); }));
   runUntil([] { return false; }, 20);
   EXPECT_EQ(owner->route.gorvaId(), first);
   EXPECT_EQ(owner->route.mountStatus(), 1);
   EXPECT_EQ(ready, std::vector<bool>{true}); // same identity: no remount

   owner->events.clear();
   toChild.send('f');
   ASSERT_EQ(toParent.receive(), 'w');
   ASSERT_TRUE(runUntil([&] { return owner->route.gorvaId() != first && owner->route.mountStatus() == 1; }));
   EXPECT_EQ(ready, std::vector<bool>({true, false, true}));
   EXPECT_EQ(owner->events, std::vector<std::string>({"route:mountStatus", "route:mountStatus"}));
   EXPECT_EQ(owner->routeOf(Key(42)), Entry(Key(42), 2));
   EXPECT_EQ(owner->routeOf(Key(7)), Entry()); // lost with the re-format
   toChild.send('q');
   EXPECT_EQ(waitChild(child), 0);
}

} // namespace

namespace {

TEST_F(Remount, ASecondWriterProcessIsRefusedBeforeItTouchesTheTable) {
   Channel toChild, toParent;
   pid_t child = forkChild([&] {
      auto owner = Kiv::allocate<TestOwner>("lfib");
      owner->route.init(writerDescriptor(1000), nullptr);
      for (U32 i = 0; i < 10; ++i) owner->routeIs(Entry(Key(i), 1));
      toParent.send('w');
      if (toChild.receive() != 'q') return 3;
      // The table is still the one this writer formatted, with its entries.
      return owner->route.members() == 10 && owner->route.validate() ? 0 : 4;
   });
   ASSERT_GT(child, 0);
   ASSERT_EQ(toParent.receive(), 'w');
   SharedMem::GorvaId before = SharedMem::GorvaFile(Tolo::Platform::DebugHandler::defaultHandler(),
                                                     dir.path() + "/lfib/route").read();
   auto owner = Kiv::allocate<TestOwner>("lfib");
   try {
      owner->route.init(writerDescriptor(1000), nullptr);
      ADD_FAILURE();
   } catch (Tolo::InvalidInitializeException const& e) {
      EXPECT_NE(std::string(e.what()).find("already has a writer"), std::string::npos) << e.what();
   }
   EXPECT_FALSE(owner->route.initialized());
   EXPECT_EQ(owner->route.mounter(), nullptr);
   EXPECT_EQ(owner->route.members(), 0u); // a stand-by
   EXPECT_EQ(SharedMem::GorvaFile(Tolo::Platform::DebugHandler::defaultHandler(), dir.path() + "/lfib/route").read(),
             before);
   toChild.send('q');
   EXPECT_EQ(waitChild(child), 0);
}

} // namespace

namespace {

// The writer process keeps serving while its "gorva" file is garbled or removed under a running
// reader: its sentry writes the identity back and the reader is mounted on it again, without a
// restart of the writer.
TEST_F(Remount, AGarbledOrRemovedIdentityFileIsRestoredWhileTheWriterServes) {
   Channel toChild, toParent;
   pid_t child = forkChild([&] { return servingWriter(toChild, toParent, [](TestOwner&) { return 0; }); });
   ASSERT_GT(child, 0);
   ASSERT_EQ(toParent.receive(), 'w');
   auto owner = Kiv::allocate<TestOwner>("lfib");
   owner->route.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   ASSERT_TRUE(runUntil([&] { return owner->route.mountStatus() == 1; }));
   SharedMem::GorvaId const id = owner->route.gorvaId();
   std::string const path = dir.path() + "/lfib/route/gorva";
   std::function<void()> const damages[] = {
      [&] { std::ofstream(path) << "garbage"; },
      [&] { ASSERT_EQ(::unlink(path.c_str()), 0); },
   };
   for (auto const& damage : damages) {
      damage();
      SharedMem::GorvaFile file(Tolo::Platform::DebugHandler::defaultHandler(), dir.path() + "/lfib/route");
      ASSERT_TRUE(runUntil([&] { return file.read() == id && owner->route.mountStatus() == 1; }));
      // Mounted on the writer that goes on serving: a new entry reaches the reader.
      U32 const members = owner->route.members();
      toChild.send('n');
      ASSERT_EQ(toParent.receive(), 'w');
      ASSERT_TRUE(runUntil([&] { return owner->route.members() == members + 1; }));
      EXPECT_EQ(owner->route.gorvaId(), id);
      EXPECT_EQ(owner->routeOf(Key(7)), Entry(Key(7), 1));
   }
   toChild.send('q');
   EXPECT_EQ(waitChild(child), 0);
}

} // namespace

namespace {

// The writer process keeps serving while its whole table directory is removed under a running
// reader and shadow: its sentry makes the directory and every file again from the writer's
// mappings (same identity, same contents, the writer's lock), and both readers, which see that the
// files they map are gone from the table's path, mount again on the new files without a restart
// of the writer.
TEST_F(Remount, ARemovedTableDirectoryIsRestoredWhileTheWriterServes) {
   Channel toChild, toParent;
   pid_t child = forkChild([&] {
      return servingWriter(toChild, toParent, [](TestOwner& owner) {
         return owner.route.members() == 12 && owner.route.validate() ? 0 : 4;
      });
   });
   ASSERT_GT(child, 0);
   ASSERT_EQ(toParent.receive(), 'w');
   auto reader = Kiv::allocate<TestOwner>("lfib");
   reader->route.init(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   auto shadow = Kiv::allocate<TestOwner>("lfib");
   shadow->route.init(Glima::MapDescriptor(Glima::shadow, 0), nullptr);
   auto mounted = [&] {
      return reader->route.mountStatus() == 1 && shadow->route.mountStatus() == 2 && shadow->route.connected();
   };
   ASSERT_TRUE(runUntil(mounted));
   SharedMem::GorvaId const id = reader->route.gorvaId();
   std::string const table = dir.path() + "/lfib/route";
   auto filesOf = [](std::string const& d) {
      std::set<std::string> names;
      std::error_code ec;
      for (auto const& e : std::filesystem::directory_iterator(d, ec)) names.insert(e.path().filename().string());
      return names;
   };
   std::set<std::string> const files = filesOf(table);
   for (int round = 0; round < 2; ++round) {
      std::error_code ec;
      if (round == 0) {
         // Moved away, then removed.
         ASSERT_EQ(::rename(table.c_str(), (table + ".gone").c_str()), 0);
         std::filesystem::remove_all(table + ".gone");
      } else {
         // Removed file by file while the writer runs: it may make files again meanwhile.
         std::filesystem::remove_all(table, ec);
      }
      SharedMem::GorvaFile gorva(Tolo::Platform::DebugHandler::defaultHandler(), table);
      // Every removal the writer hears of makes it restore what is missing, the identity last.
      ASSERT_TRUE(runUntil([&] { return filesOf(table) == files && gorva.read() == id; })) << round;
      // Mounted on the writer's new files: a new entry reaches both.
      U32 const members = 10 + round; // the writer's, before this round's new entry
      toChild.send('n');
      ASSERT_EQ(toParent.receive(), 'w');
      ASSERT_TRUE(runUntil([&] {
         return mounted() && reader->route.members() == members + 1 && shadow->route.members() == members + 1;
      })) << round << " reader: " << int(reader->route.mountStatus()) << " " << reader->route.members() << " shadow: "
          << int(shadow->route.mountStatus()) << " " << shadow->route.connected() << " " << shadow->route.members();
      EXPECT_EQ(reader->route.gorvaId(), id);
      EXPECT_EQ(reader->routeOf(Key(7)), Entry(Key(7), 1));
      EXPECT_EQ(shadow->routeOf(Key(7)), Entry(Key(7), 1));
   }
   // The restored lock keeps a second writer out.
   auto second = Kiv::allocate<TestOwner>("lfib");
   EXPECT_THROW(second->route.init(writerDescriptor(1000), nullptr), Tolo::InvalidInitializeException);
   toChild.send('q');
   EXPECT_EQ(waitChild(child), 0);
}

} // namespace
