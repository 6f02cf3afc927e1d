/*
 * Carries corruption reports from a table's readers to its writer through a marker file, and also
 * holds a file size check and process-wide switches. The writer prepares the report directory
 * first; a reader then leaves the marker there, or in the table directory when the report
 * directory cannot be opened. Reading and removing therefore look in both places.
 */
#include "Glima/Util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Mem/Local.h"
#include "Tolo/Exception.h"

namespace Glima {
namespace Util {

namespace {
constexpr mode_t reportDirectoryMode = 01733;
// Atomics let one thread set a switch while others read it, without a lock.
std::atomic<bool> physicalDut{false};
std::atomic<bool> strict{false};
} // namespace

void prepareReportDirectory(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root) {
   std::string error;
   int dirFd = Mem::openDirectory(root.path(), root.base(), Mem::DirAccess::writer, true, error);
   std::string const path = root.file(reportDirectoryName);
   int fd = -1;
   if (dirFd >= 0) {
      // EEXIST is accepted because the directory may remain from an earlier run. The mode starts
      // at 0700, closed to other users, and is widened only after the owner check below.
      if (::mkdirat(dirFd, reportDirectoryName, 0700) != 0 && errno != EEXIST) {
         error = path + ": cannot create: " + std::strerror(errno);
      } else {
         // With these flags a link or a plain file fails to open, and the later checks apply to
         // the very directory opened here, whatever happens to the name afterwards.
         fd = ::openat(dirFd, reportDirectoryName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
         if (fd < 0) error = path + ": " + (errno == ELOOP || errno == ENOTDIR ? "is a symbolic link or not a directory"
                                                                               : std::strerror(errno));
      }
      ::close(dirFd);
   }
   struct stat st;
   if (fd >= 0) {
      if (::fstat(fd, &st) != 0) {
         error = path + ": " + std::strerror(errno);
      } else if (st.st_uid != ::geteuid()) {
         error = path + ": owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(::geteuid());
      } else if ((st.st_mode & 07777) != reportDirectoryMode && ::fchmod(fd, reportDirectoryMode) != 0) {
         // The final mode needs fchmod, since the mode given to mkdirat is reduced by the umask
         // and an existing directory keeps its old one.
         error = path + ": cannot set its mode: " + std::strerror(errno);
      } else {
         // An empty text is what counts as success below, so nothing left from earlier steps may
         // remain.
         error.clear();
      }
      ::close(fd);
   }
   if (error.empty()) return;
   std::string text = "Glima::Util::prepareReportDirectory() refused " + error;
   TOLO_DEBUG(handler, 0, text);
   throw Tolo::InvalidInitializeException(text);
}

bool writeCorruptionFile(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                         std::string const& reason) {
   std::string error;
   std::string const contents = reason + "\n";
   int dirFd = Mem::openDirectory(root.path(), "", Mem::DirAccess::reader, false, error);
   if (dirFd < 0) {
      TOLO_DEBUG(handler, 0, "Glima::Util::writeCorruptionFile() cannot open " << error);
      return false;
   }
   bool written = false;
   std::string where = root.path();
   // O_PATH needs no read permission on the directory, which mode 01733 denies to other users; the
   // descriptor still serves as the base for the calls below.
   int reports = ::openat(dirFd, reportDirectoryName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   if (reports >= 0) {
      where = root.file(reportDirectoryName);
      written = Mem::writeFileAtomicAt(reports, where, corruptionFileName, contents, &error);
      // In the sticky directory a marker of another user cannot be replaced: it is pending.
      struct stat st;
      // errno is tested before fstatat, which may overwrite it. Other failures, such as a full
      // disk, still count as not written even if an old marker exists.
      if (!written && (errno == EPERM || errno == EACCES) &&
          ::fstatat(reports, corruptionFileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
         TOLO_DEBUG(handler, 1, "Glima::Util::writeCorruptionFile() " << where << " holds a pending report");
         written = true;
      }
      ::close(reports);
   } else {
      written = Mem::writeFileAtomicAt(dirFd, where, corruptionFileName, contents, &error);
   }
   ::close(dirFd);
   if (!written) {
      TOLO_DEBUG(handler, 0, "Glima::Util::writeCorruptionFile() " << error);
      return false;
   }
   TOLO_DEBUG(handler, 1, "Glima::Util::writeCorruptionFile() " << where << "/" << corruptionFileName
                             << " reason: " << reason);
   return true;
}

bool readCorruptionFile(Mem::RootPath const& root, std::string& reason) {
   std::string const inReports = root.file(reportDirectoryName) + "/" + corruptionFileName;
   // The first marker that can be read wins, so one in the report directory hides one in the table
   // directory.
   return Mem::readFile(inReports, reason, 4096) || Mem::readFile(root.file(corruptionFileName), reason, 4096);
}

void removeCorruptionFile(Mem::RootPath const& root) {
   // The table's directory is reached once; the report directory below it without a link.
   std::string error;
   Mem::OpenDirectory const dir(root.path(), "", Mem::DirAccess::reader, false, error);
   if (dir.fd() < 0) return;
   int reports = ::openat(dir.fd(), reportDirectoryName, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   // Without a report directory the table directory is still cleared. The unlink results are
   // ignored, so an absent marker is no error.
   if (reports >= 0) {
      ::unlinkat(reports, corruptionFileName, 0);
      ::close(reports);
   }
   ::unlinkat(dir.fd(), corruptionFileName, 0);
}

void validateFile(Tolo::Platform::DebugHandler& handler, std::string const& path, std::size_t size) {
   if (path == Mem::Local::HEAP || path == Mem::Local::ANONYMOUS) return;
   std::string why;
   struct stat st;
   if (::stat(path.c_str(), &st) != 0) {
      why = "Glima::Util::validateFile() cannot stat " + path + ": " + std::strerror(errno);
   } else if (static_cast<std::size_t>(st.st_size) < size) {
      // Only a shorter file is refused: with size 4096, a file of 4095 bytes raises, while one of
      // 4096 or more passes.
      why = "Glima::Util::validateFile() " + path + " size:" + std::to_string(st.st_size) +
            " is below the expected size:" + std::to_string(size);
   } else {
      return;
   }
   TOLO_DEBUG(handler, 0, why);
   throw Tolo::CorruptionDetectedException(why);
}

std::string traceHandleName(std::string const& tableName) { return "Glima-" + tableName; }

bool runningOnPhysicalDut() { return physicalDut.load(); }
void runningOnPhysicalDutIs(bool on) { physicalDut.store(on); }
bool strictValidation() { return strict.load(); }
void strictValidationIs(bool on) { strict.store(on); }

} // namespace Util
} // namespace Glima
