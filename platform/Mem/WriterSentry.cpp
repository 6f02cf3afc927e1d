#include "Mem/WriterSentry.h"

#include <sys/stat.h>
#include "Glima/Util.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/Exception.h"

namespace Mem {

WriterSentry::Notifiee::~Notifiee() = default;

WriterSentry::WriterSentry(Tolo::Platform::DebugHandler& handler, Notifiee* notifiee, Mem::RootPath const& root)
   : InotifyMgr::Watcher(handler, "Mem::WriterSentry"), notifiee_(notifiee), root_(root),
     lock_(handler, root, lockPrefix) {
   if (!lock_.tryLock()) {
      std::string owner;
      pid_t pid = WriterLock::readOwnerPid(handler, root, lockPrefix, owner);
      std::string text = "WriterSentry::WriterSentry() " + root.path() + " already has a writer: " + owner + ":" +
                         std::to_string(pid);
      TOLO_DEBUG(handler, 0, text);
      throw Tolo::InvalidInitializeException(text);
   }
   Glima::Util::prepareReportDirectory(handler, root);
   watch_ = std::make_unique<WatchDescriptor::Reader>(handler, root.file(Glima::Util::corruptionFileName), this);
   if (!watch_->initialized()) watch_->recomputePath();
   reportWatch_ = std::make_unique<WatchDescriptor::Reader>(
      handler, root.file(Glima::Util::reportDirectoryName) + "/" + Glima::Util::corruptionFileName, this);
   if (!reportWatch_->initialized()) reportWatch_->recomputePath();
}

WriterSentry::~WriterSentry() = default;

void WriterSentry::notify(std::string const& eventName, unsigned mask) {
   TOLO_DEBUG(debugHandler(), 5, "WriterSentry::notify() " << root_.path() << " eventName: " << eventName);
   ++events_;
   if (checkFiles()) checkIdentity();
   // Any event may come with a report (the marker's own, or the first call when the marker was
   // left while no writer ran); looking costs one failed open when there is none.
   checkCorruption();
}

bool WriterSentry::checkFiles() {
   if (!notifiee_ || !notifiee_->mounted()) return true;
   if (lock_.intact() && notifiee_->filesInPlace()) return true;
   struct stat st;
   bool const directoryThere = ::lstat(root_.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
   // No identity while the table is incomplete: a reader mounts only once every file is back
   // (and one that mapped a removed file hears of the change and detaches).
   if (directoryThere) Mem::removeFileAt(root_.path(), SharedMem::GorvaFile::fileName);
   // The lock first: it makes the directory, and no second writer can start on it meanwhile.
   if (!lock_.restore()) {
      TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkFiles() " << root_.path() << " cannot take the lock again");
      return false;
   }
   std::string error;
   bool restored = false;
   try {
      struct stat reports;
      if (::lstat(root_.file(Glima::Util::reportDirectoryName).c_str(), &reports) != 0) {
         Glima::Util::prepareReportDirectory(debugHandler(), root_);
      }
      restored = notifiee_->restoreFiles(error);
   } catch (Tolo::Exception const& e) {
      error = e.what();
   }
   if (!restored) {
      TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkFiles() " << root_.path() << " cannot restore: " << error);
      return false;
   }
   if (!directoryThere) {
      ++fileRestores_;
      TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkFiles() " << root_.path() << " restored");
   }
   return true;
}

void WriterSentry::checkIdentity() {
   if (!notifiee_ || !notifiee_->mounted()) return;
   SharedMem::GorvaId const id = notifiee_->gorvaId();
   if (!id.valid()) return;
   SharedMem::GorvaFile file(debugHandler(), root_);
   SharedMem::GorvaId const found = file.read();
   if (found == id) return;
   TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkIdentity() " << file.path() << " holds gorvaId: " << found
                                    << ", restoring gorvaId: " << id);
   try {
      file.write(id);
      ++identityRestores_;
   } catch (Tolo::Exception const& e) {
      TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkIdentity() " << root_.path() << " caught: " << e.what());
   }
}

void WriterSentry::checkCorruption() {
   std::string reason;
   if (!Glima::Util::readCorruptionFile(root_, reason)) return; // no report (or it was removed already)
   while (!reason.empty() && reason.back() == '\n') reason.pop_back();
   ++corruptionReports_;
   TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkCorruption() " << root_.path() << " reported corrupt: "
                                    << reason);
   if (!notifiee_) return;
   // Runs on the event loop: a failure is reported here, not raised into the loop.
   try {
      bool valid = notifiee_->validate();
      TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkCorruption() " << root_.path() << " gorvaId: "
                                       << notifiee_->gorvaId() << " validation " << (valid ? "passed" : "failed"));
      if (valid) notifiee_->validateFiles(root_.path(), 0);
   } catch (Tolo::Exception const& e) {
      TOLO_DEBUG(debugHandler(), 0, "WriterSentry::checkCorruption() " << root_.path() << " caught: " << e.what());
   }
}

} // namespace Mem
