/*
 * Checks the 32-bit identity made from a pid and an instance number, and the file that stores it.
 * The first test is plain arithmetic on the word. The second takes one file through write, read,
 * validate and remove, with damaged contents in between. The last forks a writer and watches the
 * same file from the parent in two ways, by change events and by polling, so that a half-written
 * state would show up in either.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include "Mem/RootPath.h"
#include "Mem/WatchDescriptor.h"
#include "SharedMem/GorvaFile.h"
#include "SharedMem/GorvaId.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/TempDir.h"

namespace {

using SharedMem::GorvaFile;
using SharedMem::GorvaId;

struct TempDir : TestSupport::TempDir {
   TempDir() : TestSupport::TempDir("mpls-gorva") {}
};

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("gorva-test", 0);
   return h;
}

// The pid fills the low 16 bits and the instance the high 16: pid 0x51234 with instance 3 keeps
// 0x1234 and gives 0x00031234.
TEST(GorvaId, FieldsAndIdentityZeroIsNeverIssued) {
   struct Case {
      U32 pid;
      U16 iid;
      U32 word;
   } cases[] = {
      {0x1234, 0, 0x00001234u},      {0x51234, 3, 0x00031234u}, // pid truncated to 16 bits
      {0x10000, 0, 0x00010000u},     // pid multiple of 65536: instance 1, not identity 0
      {0, 0, 0x00010000u},           {0xFFFF, 0xFFFF, 0xFFFFFFFFu},
   };
   for (auto const& c : cases) {
      GorvaId g = GorvaId::make(c.pid, c.iid);
      EXPECT_EQ(g.value(), c.word) << c.pid << "/" << c.iid;
      EXPECT_TRUE(g.valid());
      // Compared with the expected word, not with the inputs: pid 0x10000 with instance 0 reads
      // back as pid 0, instance 1.
      EXPECT_EQ(g.pid(), static_cast<U16>(c.word & 0xFFFF));
      EXPECT_EQ(g.iid(), static_cast<U16>(c.word >> 16));
   }
   // The instance number wraps: the next identity after 0xFFFF skips the word 0.
   GorvaId last = GorvaId::make(0, 0xFFFF);
   EXPECT_EQ(last.nextInstance().value(), 0x00010000u);
   GorvaId g = GorvaId::make(0x4321, 0xFFFF);
   EXPECT_EQ(g.nextInstance().value(), 0x00004321u); // pid non-zero: instance 0 is a fine identity
   // Walking every instance of a pid that truncates to 0 never yields 0.
   GorvaId walk = GorvaId::make(0x20000, 0);
   // More steps than the 65536 instance numbers, so the walk passes the wrap at least once.
   for (int i = 0; i < 70000; ++i) {
      ASSERT_NE(walk.value(), 0u);
      walk = walk.nextInstance();
   }
   EXPECT_FALSE(GorvaId().valid());
   std::ostringstream os;
   os << GorvaId(0x10005);
   EXPECT_EQ(os.str(), "65541");
}

TEST(GorvaFile, WriteReadValidateRemove) {
   TempDir dir;
   Mem::RootPath root(handler(), dir.path + "/Mpls/route");
   GorvaFile file(handler(), root);
   EXPECT_EQ(file.read(), GorvaId()); // no file: no identity
   EXPECT_FALSE(file.validate(GorvaId(7)));
   file.write(GorvaId::make(77, 2));
   EXPECT_EQ(file.read(), GorvaId::make(77, 2));
   EXPECT_TRUE(file.validate(GorvaId::make(77, 2)));
   std::string reason;
   EXPECT_FALSE(file.validate(GorvaId::make(77, 3), &reason));
   EXPECT_NE(reason.find("expected:"), std::string::npos);
   // Damaged contents read as no identity.
   for (char const* bad : {"", "GORVA1 5", "GORVA1 5 1", "junk 5 7", "GORVA1 99999999999 1"}) {
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before the read below.
      std::ofstream(file.path()) << bad;
      EXPECT_EQ(file.read(), GorvaId()) << bad;
   }
   EXPECT_TRUE(file.remove());
   EXPECT_FALSE(file.remove());
   // procfs lets nobody create entries, not even root. The constructor stands outside the
   // EXPECT_THROW, so only write() may fail.
   GorvaFile unwritable(handler(), std::string("/proc/none"));
   EXPECT_THROW(unwritable.write(GorvaId(1)), Tolo::InvalidInitializeException);
}

struct Counter : Mem::InotifyMgr::Watcher {
   explicit Counter(GorvaFile const& f) : file(f) {}
   void notify(std::string const& eventName, unsigned) override {
      if (eventName != "gorva") return;
      ++events;
      GorvaId id = file.read();
      // An equal value is fine, since two events may both be handled after the later write; a
      // lower one would mean that old contents came back.
      if (!id.valid() || id.value() < last) ++bad;
      last = id.value();
   }
   GorvaFile const& file;
   int events = 0;
   int bad = 0;
   U32 last = 0;
};

TEST(GorvaFile, AWatcherNeverReadsAPartialFileDuringRapidRewrites) {
   TempDir dir;
   GorvaFile file(handler(), dir.path);
   // Written before the watch and the fork, so the very first poll already has an identity to
   // find.
   file.write(GorvaId(1));
   Counter counter(file);
   Mem::WatchDescriptor::Reader watch(handler(), file.path(), &counter);
   ASSERT_TRUE(watch.initialized());
   constexpr U32 rewrites = 3000;
   pid_t pid = ::fork();
   if (pid == 0) {
      GorvaFile w(handler(), dir.path);
      for (U32 i = 2; i <= rewrites; ++i) w.write(GorvaId(i));
      // Leaves without running destructors or exit handlers, which belong to the parent's copy of
      // the test.
      _exit(0);
   }
   auto& loop = Tolo::Platform::EventLoop::instance();
   int polls = 0, pollBad = 0;
   U32 lastPolled = 0;
   for (;;) {
      loop.runOnce(0);
      GorvaId id = file.read(); // reads between the events too
      ++polls;
      if (!id.valid() || id.value() < lastPolled) ++pollBad;
      lastPolled = id.value();
      int status;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
   }
   // Gives events still queued when the child ended some turns to arrive before the counts are
   // checked.
   for (int i = 0; i < 20; ++i) loop.runOnce(0.01);
   EXPECT_EQ(counter.bad, 0);
   EXPECT_EQ(pollBad, 0);
   EXPECT_GT(counter.events, 0);
   EXPECT_EQ(file.read(), GorvaId(rewrites));
   // No temporary is left behind.
   int entries = 0;
   for (auto const& e : std::filesystem::directory_iterator(dir.path)) {
      ++entries;
      EXPECT_EQ(e.path().filename(), "gorva");
   }
   EXPECT_EQ(entries, 1);
}

} // namespace
