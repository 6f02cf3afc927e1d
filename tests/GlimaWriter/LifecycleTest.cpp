// Writer lifecycle across processes: first start, restart with intact files, re-format after
// damage, strict validation, local mode and clean-up.
#include <gtest/gtest.h>
#include "Glima/Util.h"
#include "SharedMem/GorvaFile.h"
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

constexpr U32 entries = 500;

// Writes `entries` values and detaches, leaving the files; answers the identity through `out`.
int writeTable(char const* name, U32 count) {
   Tolo::Platform::DebugHandler h("w");
   ViaWriter w(h, name, writerDescriptor(), ViaOps(), "Test::Lifecycle");
   w.initialize();
   // Keys run from via(0) to via(count - 1), so a later test can look each one up or add
   // via(count) as a new one.
   for (U32 i = 0; i < count; ++i) w.write(via(i), true);
   w.detach();
   // The zero becomes the child's result when a test runs this through inChild.
   return 0;
}

// Reads the stored identity straight from the file without starting a writer, so looking at it
// cannot attach to or re-format the table.
SharedMem::GorvaId storedIdentity(char const* name) {
   Tolo::Platform::DebugHandler h("g");
   Glima::RootPath root(h, name);
   return SharedMem::GorvaFile(h, root).read();
}

// The files of a table lie in a directory named after it, below the test's base directory.
std::string tableDir(EngineTest::TableBaseDir const& dir, char const* name) { return dir.path() + "/" + name; }

} // namespace

// An instantiation of its own: its instance counter has not been used by any other test.
struct FirstStartTag {};
using FirstOps = Glima::FixedSizeOps<LabelKey, LabelWrapper, FirstStartTag>;
using FirstWriter = Glima::GlimaWriter<LabelKey, LabelWrapper, FirstOps>;

TEST(WriterLifecycle, FirstStartTakesProcessIdAndInstanceCounter) {
   EngineTest::TableBaseDir dir;
   // A child gives this test a process id of its own and keeps the counter's changes out of the
   // parent.
   int rc = inChild([] {
      Tolo::Platform::DebugHandler h("first");
      Tolo::Platform::CaptureSink sink(h);
      FirstWriter a(h, "first-a", writerDescriptor(), FirstOps(), "Test::Lifecycle");
      FirstWriter b(h, "first-b", writerDescriptor(), FirstOps(), "Test::Lifecycle");
      // The && fixes the order: a is initialized first and takes instance 0, then b takes 1.
      CHILD_CHECK(a.initialize() && b.initialize(), 1);
      // The identity keeps only the low 16 bits of the process id: 70000 would be stored as 4464.
      CHILD_CHECK(a.gorvaId().pid() == (::getpid() & 0xFFFF), 2);
      CHILD_CHECK(a.gorvaId().iid() == 0 && b.gorvaId().iid() == 1, 3);
      CHILD_CHECK(sink.contains("GlimaWriter::attach() success "), 4);
      CHILD_CHECK(!sink.contains("will be lost") && !sink.contains("validation failed"), 5);
      CHILD_CHECK(a.mountStatus() == 1, 6);
      CHILD_CHECK(a.initialize() && a.gorvaId().iid() == 0, 7); // a second initialize does nothing
      a.detach();
      CHILD_CHECK(a.mountStatus() == 0, 8);
      b.detach();
      return 0;
   });
   EXPECT_EQ(rc, 0);
}

TEST(WriterLifecycle, RestartKeepsContentsAndIdentity) {
   EngineTest::TableBaseDir dir;
   // The first writer lives and ends in another process, so the second can learn about the table
   // only from the files.
   ASSERT_EQ(inChild([] { return writeTable("restart", entries); }), 0);
   SharedMem::GorvaId before = storedIdentity("restart");
   // Without this check, two unreadable identities could compare equal further down and hide a
   // failure.
   ASSERT_TRUE(before.valid());
   int rc = inChild([before] {
      Tolo::Platform::DebugHandler h("restart");
      Tolo::Platform::CaptureSink sink(h);
      ViaWriter w(h, "restart", writerDescriptor(), ViaOps(), "Test::Lifecycle");
      w.initialize();
      CHILD_CHECK(w.gorvaId() == before, 1);
      CHILD_CHECK(w.members() == entries, 2);
      // The member count alone could come from an intact header; looking up every key also proves
      // the buckets, slots and values.
      for (U32 i = 0; i < entries; ++i) {
         bool found = false;
         ViaWrapper const* v = w.lookup(via(i).fwkKey(), found, nullptr);
         CHILD_CHECK(found && *v == via(i), 3);
      }
      CHILD_CHECK(!sink.contains("will be lost"), 4);
      w.write(via(entries), true); // and it goes on serving
      CHILD_CHECK(w.members() == entries + 1, 5);
      w.detach();
      return 0;
   });
   EXPECT_EQ(rc, 0);
   // Read again after the second writer has written and detached: neither step may change the
   // identity on file.
   EXPECT_EQ(storedIdentity("restart"), before);
}

TEST(WriterLifecycle, DamagedRegionReformatsWithNextIdentity) {
   struct Case {
      char const* file;
      std::size_t offset;
   };
   // A damaged magic in each region; a slab header; the bucket count (not a power of two).
   for (Case c : {Case{"slots", 0}, Case{"buckets", 0}, Case{"buckets", 20}, Case{"conquer0", 0},
                  Case{"conquer1", 8}}) {
      SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.offset));
      EngineTest::TableBaseDir dir;
      ASSERT_EQ(inChild([] { return writeTable("damaged", entries); }), 0);
      SharedMem::GorvaId before = storedIdentity("damaged");
      // An odd number above 1 is never a power of two, so the same four bytes also spoil the
      // bucket count.
      U32 junk = 0x12345677;
      pokeFile(tableDir(dir, "damaged") + "/" + c.file, c.offset, &junk, 4);
      int rc = inChild([before] {
         Tolo::Platform::DebugHandler h("damaged");
         Tolo::Platform::CaptureSink sink(h);
         ViaWriter w(h, "damaged", writerDescriptor(), ViaOps(), "Test::Lifecycle");
         w.initialize();
         // The process id part comes from the stored identity, not from the process now running;
         // only the instance part moves on.
         CHILD_CHECK(w.gorvaId().pid() == before.pid(), 1);
         // The cast matters at the top of the range: after 65535 the instance number wraps to 0,
         // whereas the plain int sum would be 65536.
         CHILD_CHECK(w.gorvaId().iid() == U16(before.iid() + 1), 2);
         // Re-formatting gives up all 500 entries, even when only one region was damaged.
         CHILD_CHECK(w.members() == 0, 3);
         CHILD_CHECK(sink.contains("GlimaWriter::attach() failed, all entries from "), 4);
         CHILD_CHECK(sink.contains("GlimaWriter::attach(): re-formatted successfully"), 5);
         CHILD_CHECK(w.validate(), 6);
         w.detach();
         return 0;
      });
      EXPECT_EQ(rc, 0);
      // The new identity must also have reached the file, where the next start will look for it.
      EXPECT_EQ(storedIdentity("damaged").iid(), U16(before.iid() + 1));
   }
}

TEST(WriterLifecycle, FailedValidationReformatsOrStopsOnStrictDevice) {
   for (bool strict : {false, true}) {
      SCOPED_TRACE(strict ? "strict" : "lenient");
      EngineTest::TableBaseDir dir;
      ASSERT_EQ(inChild([] { return writeTable("count", 40); }), 0);
      SharedMem::GorvaId before = storedIdentity("count");
      // One occupied slot more than the chains hold: the header still validates, the walk does not.
      U32 occupied = 41;
      pokeFile(tableDir(dir, "count") + "/slots", 168, &occupied, 4);
      int rc = inChild([strict, before] {
         // Both switches are set before the writer exists, and inside the child, so they do not
         // carry over to the lenient case or other tests.
         Glima::Util::runningOnPhysicalDutIs(strict);
         Glima::Util::strictValidationIs(strict);
         Tolo::Platform::DebugHandler h("count");
         Tolo::Platform::CaptureSink sink(h);
         ViaWriter w(h, "count", writerDescriptor(), ViaOps(), "Test::Lifecycle");
         // The strict run has to end in the exception; an initialize that returns makes the child
         // answer 1 and the test fail.
         if (strict) {
            try {
               w.initialize();
               return 1;
            } catch (Tolo::InvalidInitializeException const& e) {
               // Comparing with 0 demands that the message begins with this text, not merely
               // contains it.
               CHILD_CHECK(std::string(e.what()).find("GlimaWriter::attach() failed initial validation of ") == 0, 2);
               CHILD_CHECK(std::string(e.what()).find(" after re-attaching") != std::string::npos, 3);
            }
            CHILD_CHECK(sink.contains("Validator::walkOccupiedSlots() mismatch header->occupiedSlots:41 count:40"), 4);
            return 0;
         }
         w.initialize();
         CHILD_CHECK(sink.contains("validation failed: Validator::walkOccupiedSlots() mismatch"), 5);
         // The lenient run recovers as it does from a damaged region: the log names the failure
         // and the table goes on under the next instance number.
         CHILD_CHECK(w.gorvaId().iid() == U16(before.iid() + 1), 6);
         w.detach();
         return 0;
      });
      EXPECT_EQ(rc, 0);
      std::set<std::string> files = filesIn(tableDir(dir, "count"));
      // The strict failure leaves no identity file behind, while the lenient run has one for its
      // re-formatted table.
      EXPECT_EQ(files.count("gorva"), strict ? 0u : 1u);
   }
}

TEST(WriterLifecycle, LocalModeHasNoFiles) {
   // Zero adds no flag and leaves the table in anonymous memory; the other value selects the heap
   // together with its checking.
   for (U32 heap : {0u, U32(Glima::MapDescriptor::heap | Glima::MapDescriptor::heapCheck)}) {
      SCOPED_TRACE(heap ? "heap" : "anonymous memory");
      EngineTest::TableBaseDir dir;
      int rc = inChild([&dir, heap] {
         Tolo::Platform::DebugHandler h("local");
         Tolo::Platform::CaptureSink sink(h);
         LabelWriter w(h, "local", writerDescriptor(1000, true, Glima::MapDescriptor::defaultFlags | heap), LabelOps(),
                       "Test::Local");
         w.initialize();
         CHILD_CHECK(w.gorvaId().iid() == 0, 1);
         for (U32 i = 0; i < 300; ++i) w.write(label(i), true);
         CHILD_CHECK(w.members() == 300 && w.validate(), 2);
         CHILD_CHECK(!sink.contains("GlimaWriter::attach() success"), 3);
         // Looked at while the writer is still attached, since files that detach removed would
         // otherwise go unnoticed.
         CHILD_CHECK(filesIn(dir.path()).empty(), 4);
         w.detach();
         // Cleaning up a table without files must neither fail nor create the directories it looks
         // for.
         w.cleanup();
         CHILD_CHECK(filesIn(dir.path()).empty(), 5);
         CHILD_CHECK(!std::filesystem::exists("Local"), 6); // nothing made relative to the working directory
         return 0;
      });
      EXPECT_EQ(rc, 0);
   }
}

TEST(WriterLifecycle, CleanupRemovesEveryFile) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("cleanup");
   ViaWriter w(h, "cleanup", writerDescriptor(), ViaOps(), "Test::Cleanup");
   w.initialize();
   // Text lengths cycle from 1 to 100 (i = 0 gives 1, i = 99 gives 100, i = 100 gives 1 again), so
   // the values need slabs of several sizes.
   for (U32 i = 0; i < 300; ++i) w.write(via(i, std::string(i % 100 + 1, 'x')), true);
   std::set<std::string> files = filesIn(tableDir(dir, "cleanup"));
   for (char const* f : {"slots", "buckets", "conquer0", "conquer1", "gorva", "kick", "slab5", "slab30"}) {
      EXPECT_EQ(files.count(f), 1u) << f;
   }
   // Plain writing and detaching do not produce this file and the next here, so the test makes
   // them by hand to see that cleanup removes them too.
   std::ofstream(tableDir(dir, "cleanup") + "/corruption-detected") << "reason\n";
   std::ofstream(tableDir(dir, "cleanup") + "/last-owner") << "owner\n";
   w.detach();
   // Detach takes away the socket alone; the data files stay until cleanup.
   EXPECT_EQ(filesIn(tableDir(dir, "cleanup")).count("kick"), 0u);
   w.cleanup();
   // Only the writer lock's file stays: removing it could let two processes hold the lock at once.
   EXPECT_EQ(filesIn(tableDir(dir, "cleanup")), std::set<std::string>{"glima.lock"});
}

TEST(WriterLifecycle, DetachWithOpenDirectWrite) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("direct");
   LabelWriter w(h, "direct", writerDescriptor(), LabelOps(), "Test::Direct");
   w.initialize();
   w.write(label(1), true);
   // Opens a slot for a new key and leaves it uncommitted, which is the state detach has to
   // refuse.
   w.directWrite(label(2).fwkKey());
   try {
      w.detach();
      FAIL() << "detach with an open direct write of a new key";
   } catch (Tolo::AssertException const& e) {
      EXPECT_NE(std::string(e.what()).find("GlimaWriter::detach() unbalanced directSlot:"), std::string::npos);
      EXPECT_NE(std::string(e.what()).find(" - Make sure the DirectIs/Commit are properly paired!"), std::string::npos);
   }
   // The refusal comes before anything is taken down: the writer is still mounted, so the open
   // write can be committed and detach tried again.
   EXPECT_EQ(w.mountStatus(), 1);
   w.directCommit();
   // The key exists already, and the update is left open on purpose for the detach that follows.
   ASSERT_NE(w.directUpdate(label(1).fwkKey()), nullptr);
   w.detach(); // an open update of an existing key does not stop it
   EXPECT_EQ(w.mountStatus(), 0);
   w.initialize();
   // Both keys are back after re-attaching: label(1), whose update was never committed, and
   // label(2), committed after the refused detach.
   EXPECT_EQ(w.members(), 2u);
   w.detach();
}

TEST(WriterLifecycle, TemporaryWriterIsLocalAndUnmounted) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("GlimaTemp-attr");
   {
      Glima::GlimaTemporary<LabelKey, LabelWrapper, LabelOps> t(h, "temp", LabelOps(), "Test::Temp");
      t.initialize();
      t.write(label(5), true);
      // Unlike the other writers, this one stays at 0 after initialize, yet it takes writes.
      EXPECT_EQ(t.mountStatus(), 0);
      // No descriptor was passed, so 100 is the size the temporary writer picks by itself.
      EXPECT_EQ(t.maxSize(), 100u);
      EXPECT_EQ(t.members(), 1u);
   }
   // Checked after the block has destroyed the writer, so files left by its destructor would show
   // as well.
   EXPECT_TRUE(filesIn(dir.path()).empty());
}
