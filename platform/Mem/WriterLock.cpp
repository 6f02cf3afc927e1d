/*
 * Makes one process the writer of a table by holding an exclusive flock() on a lock file. A
 * registry shared by the whole process maps each lock-file path to one descriptor and a count, so
 * several WriterLock objects on the same path share a single lock, and the last unlock() releases
 * it. intact() and restore() deal with a lock file that was removed or replaced while held, and
 * readOwnerPid() finds the holder from outside. The registry is used only under registryMutex().
 */
#include "Mem/WriterLock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Tolo/Exception.h"

namespace Mem {

namespace {

// The locks this process holds, by lock-file path.
struct Held {
   int fd = -1;
   // Successful lock() calls not yet undone, summed over every WriterLock object on this path;
   // holds_ is one object's share.
   int count = 0;
   // The process that took the lock, by which registry() recognises entries inherited through
   // fork().
   pid_t pid = 0;
};

std::mutex& registryMutex() {
   static std::mutex m;
   return m;
}

std::map<std::string, Held>& registry() {
   // Never deleted, so that a WriterLock destroyed during process exit still finds it.
   static auto* r = new std::map<std::string, Held>();
   // A child of fork() inherits the descriptors but does not hold the locks of its parent: forget
   // them (closing the child's copies leaves the parent's locks in place).
   pid_t self = ::getpid();
   // Runs on each access, so the caller must hold registryMutex(), and iterators from an earlier
   // call are not kept.
   for (auto it = r->begin(); it != r->end();) {
      if (it->second.pid != self) {
         ::close(it->second.fd);
         it = r->erase(it);
      } else {
         ++it;
      }
   }
   return *r;
}

std::string processName() {
   char buf[256] = {};
   int fd = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
   if (fd < 0) return "unknown";
   ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
   ::close(fd);
   // A failed read gives an empty string, which ends up as "unknown" below.
   std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
   while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
   return s.empty() ? "unknown" : s;
}

std::string lockPath(Mem::RootPath const& root, std::string const& prefix) {
   return root.file(prefix + ".lock");
}

} // namespace

WriterLock::WriterLock(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, std::string const& prefix)
   : Tolo::Debuggable(handler, "Mem::WriterLock"), path_(lockPath(root, prefix)), directory_(root.path()),
     base_(root.base()), fileName_(prefix + ".lock") {}

WriterLock::~WriterLock() {
   while (holds_ > 0) unlock();
}

bool WriterLock::lock(bool wait) {
   std::unique_lock<std::mutex> guard(registryMutex());
   auto& reg = registry();
   auto it = reg.find(path_);
   // flock() belongs to the open file, so a second open in this process would conflict with the
   // first. A path already held is therefore only counted.
   if (it != reg.end()) {
      ++it->second.count;
      ++holds_;
      return true;
   }
   std::string error;
   int dirFd = openDirectory(directory_, base_, DirAccess::writer, true, error);
   // Opened without O_TRUNC: the file may be locked by another process, whose owner line must
   // survive this attempt.
   int fd = dirFd < 0 ? -1 : openFileAt(dirFd, directory_, fileName_, O_RDWR | O_CREAT, DirAccess::writer, error);
   if (dirFd >= 0) ::close(dirFd);
   if (fd < 0) {
      int const err = errno;
      std::string text = "WriterLock::lock() refused " + error;
      TOLO_DEBUG(debugHandler(), 0, text);
      // These four errors raise; any other failure to open answers false, the same as a lock held
      // elsewhere.
      if (err == EPERM || err == ELOOP || err == ENOTDIR || err == EMLINK) {
         throw Tolo::InvalidInitializeException(text);
      }
      return false;
   }
   // Waiting happens without the registry mutex, so that other locks of this process go on.
   guard.unlock();
   int rc;
   do {
      // Without wait, a lock held by another process fails at once and the call answers false. A
      // signal during the wait starts it again.
      rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
   } while (rc != 0 && errno == EINTR);
   if (rc != 0) {
      ::close(fd);
      return false;
   }
   guard.lock();
   // The mutex was released during the wait, so the earlier lookup no longer counts and the
   // registry is searched again.
   auto& reg2 = registry();
   auto again = reg2.find(path_);
   if (again != reg2.end()) {
      // Another thread of this process took it meanwhile (impossible with flock on one file
      // unless it was released in between); keep the registered descriptor.
      ::close(fd);
      ++again->second.count;
      ++holds_;
      return true;
   }
   std::ostringstream os;
   os << ::getpid() << ' ' << processName() << '\n';
   std::string owner = os.str();
   // Emptied first, so that a shorter line leaves no tail of a longer one before it. If the write
   // fails the lock is still held; only the owner's identity is lost to readOwnerPid().
   if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, owner.data(), owner.size(), 0) != static_cast<ssize_t>(owner.size())) {
      TOLO_DEBUG(debugHandler(), 0, "WriterLock::lock() cannot record the owner in " << path_);
   }
   reg2[path_] = Held{fd, 1, ::getpid()};
   ++holds_;
   TOLO_DEBUG(debugHandler(), 3, "WriterLock::lock() " << path_ << " locked");
   return true;
}

void WriterLock::unlock() {
   // An unlock() beyond this object's own locks does nothing, so it cannot take away a hold of
   // another object.
   if (holds_ == 0) return;
   std::lock_guard<std::mutex> guard(registryMutex());
   --holds_;
   auto& reg = registry();
   auto it = reg.find(path_);
   // This happens in a child of fork(): the object copied holds_ from the parent, but registry()
   // has removed the entry.
   if (it == reg.end()) return;
   // With two objects locked once each, the count is 2: the first unlock() leaves the descriptor
   // locked, the second goes on to release it.
   if (--it->second.count > 0) return;
   int fd = it->second.fd;
   reg.erase(it);
   // The line is cleared while the lock is still held; after LOCK_UN another process may already
   // have written its own.
   if (::ftruncate(fd, 0) != 0) {
      // The owner line stays; readOwnerPid() checks the lock itself, not only the line.
   }
   ::flock(fd, LOCK_UN);
   ::close(fd);
   TOLO_DEBUG(debugHandler(), 3, "WriterLock::unlock() " << path_ << " released");
}

namespace {

// Compares device and inode, so a file removed and made again under the same name counts as
// different. A symbolic link at the path is not followed.
bool sameFile(int fd, std::string const& path) {
   struct stat held, there;
   return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
          held.st_ino == there.st_ino;
}

} // namespace

bool WriterLock::intact() const {
   std::lock_guard<std::mutex> guard(registryMutex());
   auto& reg = registry();
   auto it = reg.find(path_);
   // Asks about the process, not this object: true as well when another WriterLock holds the path,
   // and false when nobody here does.
   return it != reg.end() && sameFile(it->second.fd, path_);
}

bool WriterLock::restore() {
   std::lock_guard<std::mutex> guard(registryMutex());
   auto& reg = registry();
   auto it = reg.find(path_);
   if (it == reg.end()) return false;
   if (sameFile(it->second.fd, path_)) return true;
   std::string error;
   int dirFd = openDirectory(directory_, base_, DirAccess::writer, true, error);
   int fd = dirFd < 0 ? -1 : openFileAt(dirFd, directory_, fileName_, O_RDWR | O_CREAT, DirAccess::writer, error);
   if (dirFd >= 0) ::close(dirFd);
   if (fd < 0) {
      TOLO_DEBUG(debugHandler(), 0, "WriterLock::restore() refused " << error);
      return false;
   }
   // Does not wait, because the registry mutex is held here and waiting would stop every other
   // lock in the process.
   if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      TOLO_DEBUG(debugHandler(), 0, "WriterLock::restore() " << path_ << " is held by another process");
      ::close(fd);
      return false;
   }
   std::ostringstream os;
   os << ::getpid() << ' ' << processName() << '\n';
   std::string const owner = os.str();
   if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, owner.data(), owner.size(), 0) != static_cast<ssize_t>(owner.size())) {
      TOLO_DEBUG(debugHandler(), 0, "WriterLock::restore() cannot record the owner in " << path_);
   }
   ::close(it->second.fd);
   // The old descriptor is given up only once the new file is locked, so a failure above leaves
   // the entry as it was. count and pid stay, and every object on this path moves to the new file
   // together.
   it->second.fd = fd;
   TOLO_DEBUG(debugHandler(), 1, "WriterLock::restore() " << path_ << " locked again");
   return true;
}

// The descriptor stays owned by the registry. restore() can replace it, so a number kept from
// before then may be stale.
int WriterLock::fd() const {
   std::lock_guard<std::mutex> guard(registryMutex());
   auto& reg = registry();
   auto it = reg.find(path_);
   return it == reg.end() ? unlocked : it->second.fd;
}

pid_t WriterLock::readOwnerPid(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                               std::string const& prefix, std::string& ownerName) {
   ownerName.clear();
   std::string path = lockPath(root, prefix);
   {
      std::lock_guard<std::mutex> guard(registryMutex());
      // A lock of this process is answered from the registry, without touching the file.
      if (registry().count(path)) {
         ownerName = processName();
         return ::getpid();
      }
   }
   // O_NONBLOCK keeps the open from hanging should the path be a FIFO, and O_NOFOLLOW refuses a
   // symbolic link.
   int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0) return 0;
   // Free when a shared lock can be had at once.
   if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
      return 0;
   }
   char buf[512] = {};
   ssize_t n = ::pread(fd, buf, sizeof(buf) - 1, 0);
   ::close(fd);
   // A locked file without an owner line also gives 0, with ownerName left empty.
   if (n <= 0) return 0;
   std::istringstream is(std::string(buf, static_cast<std::size_t>(n)));
   long pid = 0;
   is >> pid;
   // Takes the rest of the line, so a process name with spaces stays whole: "4711 my writer" gives
   // pid 4711 and the name "my writer".
   std::getline(is >> std::ws, ownerName);
   TOLO_DEBUG(handler, 5, "WriterLock::readOwnerPid() " << path << " owner:" << ownerName << ":" << pid);
   return static_cast<pid_t>(pid);
}

WriterLock::AutoLock::AutoLock(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                               std::string const& prefix, int heldFd)
   : lock_(handler, root, prefix), alreadyHeld_(heldFd != unlocked) {
   // A heldFd other than unlocked means the caller has the lock already, and lock_ stays unused.
   // Otherwise this blocks until the lock is free.
   if (!alreadyHeld_) lock_.lock(true);
}

// lock_ releases in its own destructor whatever it took; with a lock held by the caller that is
// nothing.
WriterLock::AutoLock::~AutoLock() = default;

} // namespace Mem
