#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include "Mem/RootPath.h"
#include "Mem/WatchDescriptor.h"
#include "Tolo/EventLoop.h"
#include "support/TempDir.h"

namespace {

struct TempDir : TestSupport::TempDir {
   TempDir() : TestSupport::TempDir("mpls-watch") {}
};

struct Recorder : Mem::InotifyMgr::Watcher {
   void notify(std::string const& eventName, unsigned) override { events.push_back(eventName); }
   std::vector<std::string> events;
};

// Turns the process's loop until `done` or about two seconds passed.
template <typename F>
void turnUntil(F done) {
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (int i = 0; i < 40 && !done(); ++i) loop.runOnce(0.05);
}

bool has(std::vector<std::string> const& v, std::string const& s) {
   return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(FileWatch, AChangedFileArrivesAsAnEventNamedAfterIt) {
   TempDir dir;
   Tolo::Platform::DebugHandler h("watch", 0);
   Recorder rec;
   Mem::WatchDescriptor::Reader watch(h, dir.path + "/gorva", &rec);
   ASSERT_TRUE(watch.initialized());
   ASSERT_TRUE(Mem::writeFileAtomic(dir.path + "/gorva", "GORVA1 1 2\n"));
   turnUntil([&] { return !rec.events.empty(); });
   // The atomic replacement's hidden temporary is not reported.
   EXPECT_EQ(rec.events, std::vector<std::string>{"gorva"});
   std::filesystem::remove(dir.path + "/gorva");
   turnUntil([&] { return rec.events.size() > 1; });
   EXPECT_EQ(rec.events.size(), 2u);
}

TEST(FileWatch, FollowsThePathUntilTheDirectoryExists) {
   TempDir dir;
   Tolo::Platform::DebugHandler h("watch", 0);
   Recorder rec;
   std::string tableDir = dir.path + "/Mpls/lfibRoute";
   Mem::WatchDescriptor::Reader watch(h, tableDir + "/gorva", &rec);
   EXPECT_FALSE(watch.initialized());
   watch.recomputePath();
   EXPECT_FALSE(watch.initialized());
   std::filesystem::create_directories(tableDir);
   turnUntil([&] { return watch.initialized(); });
   EXPECT_TRUE(watch.initialized());
   EXPECT_TRUE(has(rec.events, "gorva")); // told once the directory is watched
   rec.events.clear();
   ASSERT_TRUE(Mem::writeFileAtomic(tableDir + "/corruption-detected", "why\n"));
   turnUntil([&] { return !rec.events.empty(); });
   EXPECT_TRUE(has(rec.events, "corruption-detected"));
   // The directory removed and made again: the watch follows it.
   std::filesystem::remove_all(dir.path + "/Mpls");
   turnUntil([&] { return !watch.initialized(); });
   EXPECT_FALSE(watch.initialized());
   std::filesystem::create_directories(tableDir);
   turnUntil([&] { return watch.initialized(); });
   EXPECT_TRUE(watch.initialized());
   rec.events.clear();
   ASSERT_TRUE(Mem::writeFileAtomic(tableDir + "/gorva", "x\n"));
   turnUntil([&] { return has(rec.events, "gorva"); });
   EXPECT_TRUE(has(rec.events, "gorva"));
}

TEST(FileWatch, TwoWatchesOfOneDirectoryBothHearAndOneCanLeave) {
   TempDir dir;
   Tolo::Platform::DebugHandler h("watch", 0);
   Recorder a, b;
   auto wa = std::make_unique<Mem::WatchDescriptor::Reader>(h, dir.path + "/gorva", &a);
   Mem::WatchDescriptor::Reader wb(h, dir.path + "/gorva", &b);
   ASSERT_TRUE(Mem::writeFileAtomic(dir.path + "/gorva", "1\n"));
   turnUntil([&] { return !a.events.empty() && !b.events.empty(); });
   EXPECT_FALSE(a.events.empty());
   EXPECT_FALSE(b.events.empty());
   wa.reset();
   b.events.clear();
   ASSERT_TRUE(Mem::writeFileAtomic(dir.path + "/gorva", "2\n"));
   turnUntil([&] { return !b.events.empty(); });
   EXPECT_EQ(b.events, std::vector<std::string>{"gorva"});
}

TEST(FileWatch, ADirectoryThatCannotBeWatchedIsLeftUnwatched) {
   TempDir dir;
   // The table directory can be searched but not read, which inotify needs; its parent can be
   // read, so following the path from there would find the directory again and again.
   std::string tableDir = dir.path + "/table";
   ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
   ASSERT_EQ(::mkdir(tableDir.c_str(), 0111), 0);
   pid_t child = ::fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      // Permissions do not hold for root: watch as an ordinary user.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      Tolo::Platform::DebugHandler h("watch", 1);
      Tolo::Platform::CaptureSink sink(h);
      Recorder rec;
      Mem::WatchDescriptor::Reader watch(h, tableDir + "/gorva", &rec);
      if (watch.initialized()) ::_exit(3);
      watch.recomputePath();
      bool ok = !watch.initialized() && rec.events.empty() &&
                sink.contains("WatchDescriptor::Reader::recomputePath() cannot watch " + tableDir);
      ::_exit(ok ? 0 : 4);
   }
   int status = 0;
   ASSERT_EQ(::waitpid(child, &status, 0), child);
   ::chmod(tableDir.c_str(), 0755);
   ASSERT_TRUE(WIFEXITED(status)) << "the watching process died of signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FileWatch, AWatcherThatFailsDoesNotCostTheOtherWatchesTheirEvents) {
   TempDir a, b;
   Tolo::Platform::DebugHandler h("watch", 0);
   struct Failing : Recorder {
      void notify(std::string const& eventName, unsigned mask) override {
         Recorder::notify(eventName, mask);
         throw std::runtime_error("watcher failed");
      }
   } failing;
   Recorder other;
   Mem::WatchDescriptor::Reader wa(h, a.path + "/gorva", &failing);
   Mem::WatchDescriptor::Reader wb(h, b.path + "/gorva", &other);
   ASSERT_TRUE(wa.initialized() && wb.initialized());
   // Both changes are pending when the loop turns; the failing watch's comes first.
   ASSERT_TRUE(Mem::writeFileAtomic(a.path + "/gorva", "1\n"));
   ASSERT_TRUE(Mem::writeFileAtomic(b.path + "/gorva", "2\n"));
   int raised = 0;
   for (int i = 0; i < 40 && other.events.empty(); ++i) {
      try {
         Tolo::Platform::EventLoop::instance().runOnce(0.05);
      } catch (std::runtime_error const& e) {
         EXPECT_STREQ(e.what(), "watcher failed");
         ++raised;
      }
   }
   EXPECT_EQ(raised, 1); // the failure still reaches the loop's caller
   EXPECT_EQ(failing.events, std::vector<std::string>{"gorva"});
   EXPECT_EQ(other.events, std::vector<std::string>{"gorva"});
}

} // namespace
