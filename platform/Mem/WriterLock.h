// Mem::WriterLock: the lock that makes one process the writer of a table. It is an exclusive
// flock(2) on the file "<prefix>.lock" under the table's root path, so it is exclusive across
// processes and released by the kernel when the holder dies. Inside the holding process it is
// re-entrant: every lock() is matched by an unlock(), and the lock is released by the last one.
// While held, the file names the holder: "<pid> <process name>\n".
#pragma once
#include <string>
#include <sys/types.h>
#include "Mem/RootPath.h"

namespace Mem {

class WriterLock : public Tolo::Debuggable {
public:
   // The descriptor value that stands for "no lock held".
   static constexpr int unlocked = -1;

   WriterLock(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, std::string const& prefix);
   WriterLock(WriterLock const&) = delete;
   WriterLock& operator=(WriterLock const&) = delete;
   // Releases what this object still holds.
   ~WriterLock() override;

   // Takes the lock, waiting for another process to release it when `wait` is set. False when
   // it is held elsewhere (no wait) or the lock file cannot be opened. Raises
   // Tolo::InvalidInitializeException, naming the path and the reason, when the table's
   // directory or the lock file fails the writer's checks (a link, a foreign owner, a directory
   // writable by others: Mem/RootPath.h).
   bool lock(bool wait = true);
   bool tryLock() { return lock(false); }
   void unlock();
   // True while this object holds the lock.
   bool locked() const { return holds_ > 0; }
   // The descriptor of the lock file while the process holds it, else `unlocked`.
   int fd() const;
   // The lock file held was removed (its directory too, perhaps) or replaced: takes the lock on a
   // new lock file at the path, so that no second writer can start on the table. True when the
   // lock is held on the file at the path afterwards (at once when it still is); false when
   // another process took the new file first or it cannot be made. Needs the lock held.
   bool restore();
   // Whether the lock is held on the file at the path (false when it was removed or replaced, or
   // the lock is not held).
   bool intact() const;
   std::string const& path() const { return path_; }

   // The process holding the lock of `root` with `prefix` and its name; 0 (name empty) when
   // nobody holds it.
   static pid_t readOwnerPid(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                             std::string const& prefix, std::string& ownerName);

   class AutoLock;

private:
   std::string path_;
   std::string directory_;
   std::string base_;
   std::string fileName_;
   int holds_ = 0; // lock() calls of this object not yet matched by unlock()
};

// Holds the lock for a scope. Given a descriptor other than `unlocked`, the caller already
// holds the lock through it and the guard takes nothing.
class WriterLock::AutoLock {
public:
   AutoLock(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, std::string const& prefix,
            int heldFd = unlocked);
   AutoLock(AutoLock const&) = delete;
   AutoLock& operator=(AutoLock const&) = delete;
   ~AutoLock();
   bool locked() const { return alreadyHeld_ || lock_.locked(); }

private:
   WriterLock lock_;
   bool alreadyHeld_;
};

} // namespace Mem
