#include "Mem/WatchDescriptor.h"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace Mem {
namespace WatchDescriptor {

namespace {

constexpr U32 fileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                           IN_MOVE_SELF;
constexpr U32 pathEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool isDirectory(std::string const& path) {
   struct stat st;
   return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(std::string const& path) {
   auto slash = path.rfind('/');
   if (slash == std::string::npos) return ".";
   return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` when it is a directory, else its nearest ancestor that is.
std::string deepestDirectory(std::string path) {
   while (!isDirectory(path) && path != "/" && path != ".") path = parentOf(path);
   return path;
}

} // namespace

Reader::Reader(Tolo::Platform::DebugHandler& handler, std::string path, InotifyMgr::Watcher* watcher)
   : Tolo::Debuggable(handler, "Mem::WatchDescriptor::Reader"), path_(std::move(path)), watcher_(watcher) {
   auto slash = path_.rfind('/');
   directory_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
   fileName_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
   watchTarget();
}

Reader::~Reader() { unwatch(); }

void Reader::unwatch() {
   if (wd_ >= 0) InotifyMgr::instance().remove(wd_, this);
   wd_ = -1;
   watchingTarget_ = false;
   watchedDirectory_.clear();
}

bool Reader::watchTarget() {
   unwatch();
   int wd = InotifyMgr::instance().add(directory_, fileEvents, this);
   if (wd < 0) return false;
   wd_ = wd;
   watchingTarget_ = true;
   watchedDirectory_ = directory_;
   TOLO_DEBUG(debugHandler(), 5, "WatchDescriptor::Reader::watchTarget() watching " << directory_);
   return true;
}

void Reader::recomputePath() {
   for (;;) {
      if (watchTarget()) {
         if (watcher_) watcher_->notify(fileName_, IN_CREATE);
         return;
      }
      int const err = errno;
      // Only the failure itself tells whether the directory was there: a look taken after it may
      // find a directory made since, which the watch of its ancestor below finds in its turn.
      if (err != ENOENT && isDirectory(directory_)) {
         // The directory is there but cannot be watched (no read permission, no watches left):
         // following its ancestors would never get further. Nothing is watched.
         TOLO_DEBUG(debugHandler(), 0, "WatchDescriptor::Reader::recomputePath() cannot watch " << directory_ << ": "
                                          << std::strerror(err));
         return;
      }
      // Follow the path from its nearest existing ancestor.
      std::string const dir = deepestDirectory(parentOf(directory_));
      int const wd = InotifyMgr::instance().add(dir, pathEvents, this);
      if (wd < 0) {
         int const addErr = errno;
         // The ancestor went away (or was replaced by a file) meanwhile: from further up.
         if (addErr == ENOENT || addErr == ENOTDIR) continue;
         TOLO_DEBUG(debugHandler(), 0, "WatchDescriptor::Reader::recomputePath() cannot watch " << dir << ": "
                                          << std::strerror(addErr));
         return;
      }
      wd_ = wd;
      watchedDirectory_ = dir;
      TOLO_DEBUG(debugHandler(), 5, "WatchDescriptor::Reader::recomputePath() " << path_ << " following from " << dir);
      // A directory of the path made before this watch was in place sends it no event: it is
      // found by this look, and the path followed from it.
      if (deepestDirectory(directory_) == dir) return;
   }
}

void Reader::handleEvent(int wd, U32 mask, std::string const& name) {
   if (wd != wd_) return;
   if (!watchingTarget_) {
      // Following the path: a directory appeared (or the ancestor went away).
      recomputePath();
      return;
   }
   if (mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
      // The directory itself went away.
      if (mask & IN_IGNORED) wd_ = -1;
      unwatch();
      recomputePath();
      // The file went with its directory: the watcher hears of it as of any other change.
      if (watcher_) watcher_->notify("", mask);
      return;
   }
   if (name.empty() || name.front() == '.') return;
   if (watcher_) watcher_->notify(name, mask);
}

} // namespace WatchDescriptor
} // namespace Mem
