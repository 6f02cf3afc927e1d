// File watches on the event loop. Mem::InotifyMgr owns the process's inotify descriptor and
// dispatches its events, on the loop, to the watches (Mem::WatchDescriptor::Reader) that asked
// for them; each watch passes the events it wants to its Mem::InotifyMgr::Watcher.
#pragma once
#include <map>
#include <string>
#include <vector>
#include <sys/types.h>
#include "Kiv/Types.h"
#include "Tolo/DebugHandler.h"

namespace Tolo::Platform {
class EventLoop;
}

namespace Mem {

namespace WatchDescriptor {
class Reader;
}

class InotifyMgr {
public:
   // Receiver of file events: `eventName` is the name of the file concerned, `mask` the inotify
   // event mask.
   class Watcher : public Tolo::Debuggable {
   public:
      Watcher() : Tolo::Debuggable("Mem::InotifyMgr::Watcher") {}
      explicit Watcher(Tolo::Platform::DebugHandler& handler, std::string name = "Mem::InotifyMgr::Watcher")
         : Tolo::Debuggable(handler, std::move(name)) {}
      ~Watcher() override;
      virtual void notify(std::string const& eventName, unsigned mask) = 0;
      virtual U32 remountTimeouts() const { return 0; }
   };

   explicit InotifyMgr(Tolo::Platform::EventLoop& loop);
   InotifyMgr(InotifyMgr const&) = delete;
   InotifyMgr& operator=(InotifyMgr const&) = delete;
   ~InotifyMgr();

   // The manager of this process, on the process's event loop (a new one after fork()).
   static InotifyMgr& instance();

   // Watches `directory` for `mask` on behalf of `reader`; the watch descriptor, or -1 with errno.
   int add(std::string const& directory, U32 mask, WatchDescriptor::Reader* reader);
   void remove(int wd, WatchDescriptor::Reader* reader);
   // Reads and dispatches every pending event (normally called by the loop). An exception of a
   // watcher is raised once the events already read have been dispatched to the other watches.
   void process();
   int fd() const { return fd_; }

private:
   Tolo::Platform::EventLoop& loop_;
   int fd_ = -1;
   pid_t pid_;
   std::map<int, std::vector<WatchDescriptor::Reader*>> readers_;
};

} // namespace Mem
