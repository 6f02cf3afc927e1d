// Mem::WatchDescriptor::Reader: a watch on one file path. It watches the file's directory and
// hands the watcher every completed change of a file in it: a file written and closed, renamed
// into place, renamed away or removed, named after the file (hidden files, whose names start with
// '.', are the temporaries of atomic replacement and are not reported).
//
// When the directory does not exist yet, initialized() is false; recomputePath() then watches the
// nearest existing ancestor and follows the path down as directories appear. Whether the
// directory is there is told by the failed watch itself, and every watch of an ancestor is
// followed by a look for directories made before it was in place (it never hears of those).
// Once the directory is watched, the watcher receives one event named after the watched file, so
// that a file created meanwhile is not missed; if the directory is removed later, the watch goes
// back to following the path. A directory that exists but cannot be watched (no read permission,
// no watches left) is written to the debug handler at level 0 and left unwatched.
#pragma once
#include <string>
#include "Mem/InotifyMgr.h"

namespace Mem {
namespace WatchDescriptor {

class Reader : public Tolo::Debuggable {
public:
   Reader(Tolo::Platform::DebugHandler& handler, std::string path, InotifyMgr::Watcher* watcher);
   Reader(Reader const&) = delete;
   Reader& operator=(Reader const&) = delete;
   ~Reader() override;

   bool initialized() const { return watchingTarget_; }
   // Watches the nearest existing ancestor of the file's directory until the directory exists.
   void recomputePath();

   std::string const& path() const { return path_; }
   std::string const& directory() const { return directory_; }
   std::string const& fileName() const { return fileName_; }

   // Called by the manager for every event of the watched directory.
   void handleEvent(int wd, U32 mask, std::string const& name);

private:
   bool watchTarget();
   void unwatch();

   std::string path_;
   std::string directory_;
   std::string fileName_;
   InotifyMgr::Watcher* watcher_;
   int wd_ = -1;
   bool watchingTarget_ = false;
   std::string watchedDirectory_;
};

} // namespace WatchDescriptor
} // namespace Mem
