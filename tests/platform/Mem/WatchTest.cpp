// File watches (Mem::WatchDescriptor::Reader on Mem::InotifyMgr): the events a watch hands on,
// following a path until its directory exists, and directories made while the watch is being
// placed (inotify_add_watch is wrapped here so that a test can act at that very moment).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <sys/inotify.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>
#include "Mem/RootPath.h"
#include "Mem/WatchDescriptor.h"
#include "Tolo/EventLoop.h"
#include "support/TempDir.h"

namespace {

// Called for every watch this process adds, around the system's own call (`wd` < 0: it failed).
std::function<void(std::string const& path)> beforeWatch;
std::function<void(std::string const& path, int wd)> afterWatch;

} // namespace

extern "C" int inotify_add_watch(int fd, char const* name, uint32_t mask) noexcept {
   using AddWatch = int (*)(int, char const*, uint32_t);
   static auto const real = reinterpret_cast<AddWatch>(::dlsym(RTLD_NEXT, "inotify_add_watch"));
   if (beforeWatch) beforeWatch(name);
   int const wd = real(fd, name, mask);
   int const err = errno;
   if (afterWatch) afterWatch(name, wd);
   errno = err;
   return wd;
}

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

// The table's writer makes its directory again while a reader is placing its watch: a directory
// made just after the watch of it failed, or just before the watch of its parent is in place
// (which then never hears of it), is found and watched, not left unwatched.
TEST(FileWatch, ADirectoryMadeWhileTheWatchIsPlacedIsWatched) {
   struct Case {
      char const* what;
      std::string made;   // the directory made meanwhile, under the temporary directory
      std::string missed; // the watch whose placing it races
      bool afterIt;       // made just after that watch was tried, else just before
      std::string later;  // made afterwards, the table's directory when `made` is not
   } const cases[] = {
      {"the table directory after its failed watch", "/lfib/route", "/lfib/route", true, ""},
      {"a directory of the path before its parent's watch", "/lfib", "", false, "/lfib/route"},
   };
   for (auto const& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      Tolo::Platform::DebugHandler h("watch", 0);
      Recorder rec;
      std::string const table = dir.path + "/lfib/route";
      Mem::WatchDescriptor::Reader watch(h, table + "/gorva", &rec);
      ASSERT_FALSE(watch.initialized());
      bool made = false;
      auto make = [&](std::string const& path, bool after) {
         if (made || after != c.afterIt || path != dir.path + c.missed) return;
         made = true;
         std::filesystem::create_directories(dir.path + c.made);
      };
      beforeWatch = [&](std::string const& path) { make(path, false); };
      afterWatch = [&](std::string const& path, int) { make(path, true); };
      watch.recomputePath();
      beforeWatch = nullptr;
      afterWatch = nullptr;
      ASSERT_TRUE(made);
      if (!c.later.empty()) std::filesystem::create_directories(dir.path + c.later);
      turnUntil([&] { return watch.initialized(); });
      EXPECT_TRUE(watch.initialized());
      EXPECT_TRUE(has(rec.events, "gorva")); // told once the directory is watched
      rec.events.clear();
      ASSERT_TRUE(Mem::writeFileAtomic(table + "/gorva", "GORVA1 1 2\n"));
      turnUntil([&] { return has(rec.events, "gorva"); });
      EXPECT_TRUE(has(rec.events, "gorva"));
   }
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
