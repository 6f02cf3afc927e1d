#include "Mem/InotifyMgr.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <sys/inotify.h>
#include <unistd.h>
#include "Mem/WatchDescriptor.h"
#include "Tolo/EventLoop.h"

namespace Mem {

InotifyMgr::Watcher::~Watcher() = default;

InotifyMgr::InotifyMgr(Tolo::Platform::EventLoop& loop) : loop_(loop), pid_(::getpid()) {
   fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
   if (fd_ >= 0) {
      loop_.fdIs(fd_, Tolo::Platform::EventLoop::readable, [this](int, unsigned) { process(); });
   }
}

InotifyMgr::~InotifyMgr() {
   if (fd_ >= 0) {
      loop_.fdDel(fd_);
      ::close(fd_);
   }
}

InotifyMgr& InotifyMgr::instance() {
   static InotifyMgr* mgr = nullptr;
   if (mgr && mgr->pid_ != ::getpid()) {
      // A child of fork() shares the parent's inotify descriptor: start afresh. The parent's
      // watches are not carried over.
      mgr->loop_.fdDel(mgr->fd_);
      ::close(mgr->fd_);
      mgr->fd_ = -1;
      mgr = nullptr; // leaked on purpose: readers of the parent may still point at it
   }
   if (!mgr) mgr = new InotifyMgr(Tolo::Platform::EventLoop::instance());
   return *mgr;
}

int InotifyMgr::add(std::string const& directory, U32 mask, WatchDescriptor::Reader* reader) {
   if (fd_ < 0) {
      errno = EBADF;
      return -1;
   }
   int wd = ::inotify_add_watch(fd_, directory.c_str(), mask | IN_MASK_ADD);
   if (wd < 0) return -1;
   auto& list = readers_[wd];
   if (std::find(list.begin(), list.end(), reader) == list.end()) list.push_back(reader);
   return wd;
}

void InotifyMgr::remove(int wd, WatchDescriptor::Reader* reader) {
   auto it = readers_.find(wd);
   if (it == readers_.end()) return;
   auto& list = it->second;
   list.erase(std::remove(list.begin(), list.end(), reader), list.end());
   if (list.empty()) {
      readers_.erase(it);
      if (fd_ >= 0) ::inotify_rm_watch(fd_, wd);
   }
}

void InotifyMgr::process() {
   alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
   // A watcher's failure passes on to the loop, but only once every event already read has been
   // handed out: the events of the other watches are not lost with it.
   std::exception_ptr failure;
   for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
         auto* ev = reinterpret_cast<inotify_event*>(p);
         p += sizeof(inotify_event) + ev->len;
         std::string name = ev->len ? std::string(ev->name) : std::string();
         auto it = readers_.find(ev->wd);
         if (it == readers_.end()) continue;
         // A reader may remove itself (or others) while handling the event.
         std::vector<WatchDescriptor::Reader*> targets = it->second;
         if (ev->mask & IN_IGNORED) readers_.erase(it);
         for (auto* r : targets) {
            auto cur = readers_.find(ev->wd);
            bool present = (ev->mask & IN_IGNORED) ||
                           (cur != readers_.end() &&
                            std::find(cur->second.begin(), cur->second.end(), r) != cur->second.end());
            if (!present) continue;
            try {
               r->handleEvent(ev->wd, ev->mask, name);
            } catch (...) {
               if (!failure) failure = std::current_exception();
            }
         }
      }
      if (failure) break; // the events still unread stay for the next turn
   }
   if (failure) std::rethrow_exception(failure);
}

} // namespace Mem
