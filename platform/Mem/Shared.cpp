#include "Mem/Shared.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "Mem/RootPath.h"
#include "Tolo/Exception.h"

namespace Mem {

namespace {

std::string sysError(std::string const& what, std::string const& path, int err) {
   return what + " " + path + ": " + std::strerror(err);
}

// Readies the open file `fd` for a mapping of `bytes` bytes (`size` asked for, rounded up): the
// writer reserves the blocks from `from` to `bytes` (extending a short file, never cutting a
// longer one), so that no store into a new page of the mapping can fault on a full file system;
// a reader needs `size` bytes in the file. Answers the file's length as found, or false with the
// reason in `error` (`noSpace` set when the file system is full; the file keeps its length).
// `opened`: the file's status as it was opened a moment ago, or null to take it now.
bool fitFile(int fd, std::string const& path, Mode mode, std::size_t size, std::size_t from, std::size_t bytes,
             std::size_t& fileBytes, std::string& error, bool& noSpace, struct stat const* opened = nullptr) {
   noSpace = false;
   struct stat st;
   if (opened) {
      st = *opened;
   } else if (::fstat(fd, &st) != 0) {
      error = sysError("cannot stat", path, errno);
      return false;
   }
   fileBytes = static_cast<std::size_t>(st.st_size);
   if (mode == readWrite) {
      if (from < bytes) {
         int err = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(bytes - from));
         if (err != 0) {
            struct stat now;
            if (::fstat(fd, &now) == 0 && static_cast<std::size_t>(now.st_size) != fileBytes) {
               if (::ftruncate(fd, static_cast<off_t>(fileBytes)) != 0) {
                  // The file keeps the longer length; its tail is not mapped.
               }
            }
            noSpace = err == ENOSPC || err == EDQUOT;
            error = sysError("cannot reserve " + std::to_string(bytes - from) + " bytes at " + std::to_string(from) +
                                " of",
                             path, err);
            return false;
         }
      }
   } else if (fileBytes < size) {
      error = "file " + path + " holds " + std::to_string(fileBytes) + " bytes, fewer than the " +
              std::to_string(size) + " requested";
      return false;
   }
   return true;
}

} // namespace

Shared::Shared(Tolo::Platform::DebugHandler& handler, std::string directory, std::string name,
               bool unlinkOnRelease, U32 flags, bool populate)
   : Local(handler, false, flags), directory_(std::move(directory)), name_(std::move(name)),
     path_(directory_ + "/" + name_), unlinkOnRelease_(unlinkOnRelease), populate_(populate) {
   debugNameIs("Mem::Shared-" + name_);
}

Shared::~Shared() {
   if (unlinkOnRelease_ && kind_ == Kind::file) removeFileAt(directory_, name_);
}

void* Shared::attach(std::size_t size, Mode mode) {
   release(); // a re-attach keeps the file, whatever unlinkOnRelease says
   lastError_.clear();
   noSpace_ = false;
   mode_ = mode;
   if (size == 0) {
      failure("cannot attach " + path_ + " with 0 bytes");
      return nullptr;
   }
   std::size_t const bytes = roundedSize(size);
   if (bytes == 0) return nullptr;
   std::string error;
   DirAccess const access = mode == readWrite ? DirAccess::writer : DirAccess::reader;
   struct stat opened;
   int fd = -1;
   {
      OpenDirectory const dir(directory_, trustedBase_, access, mode == readWrite, error);
      if (dir.fd() < 0) {
         failure("cannot open directory " + error);
         return nullptr;
      }
      fd = openFileAt(dir.fd(), directory_, name_, mode == readWrite ? O_RDWR | O_CREAT : O_RDONLY, access, error,
                      &opened);
   }
   if (fd < 0) {
      failure("cannot open " + error);
      return nullptr;
   }
   std::size_t fileBytes;
   if (!fitFile(fd, path_, mode, size, 0, bytes, fileBytes, error, noSpace_, &opened)) {
      failure(std::move(error));
      ::close(fd);
      return nullptr;
   }
   int prot = mode == readWrite ? PROT_READ | PROT_WRITE : PROT_READ;
   int mflags = MAP_SHARED | ((populate_ || (flags_ & FLAG_POPULATE)) ? MAP_POPULATE : 0);
   void* p = ::mmap(nullptr, bytes, prot, mflags, fd, 0);
   if (p == MAP_FAILED) {
      failure(sysError("cannot map " + std::to_string(bytes) + " bytes of", path_, errno));
      ::close(fd);
      return nullptr;
   }
   base_ = p;
   size_ = bytes;
   fd_ = fd;
   kind_ = Kind::file;
   applyDumpAdvice();
   return base_;
}

void* Shared::resize(std::size_t size) {
   lastError_.clear();
   noSpace_ = false;
   if (kind_ == Kind::none) return attach(size, mode_);
   if (kind_ != Kind::file) return Local::resize(size);
   if (size == 0) {
      failure("cannot resize " + path_ + " to 0 bytes");
      return nullptr;
   }
   std::size_t const bytes = roundedSize(size);
   if (bytes == 0) return nullptr;
   if (bytes == size_) return base_;
   std::size_t fileBytes;
   std::string error;
   if (!fitFile(fd_, path_, mode_, size, size_, bytes, fileBytes, error, noSpace_)) {
      failure(std::move(error));
      return nullptr;
   }
   void* p = ::mremap(base_, size_, bytes, MREMAP_MAYMOVE);
   if (p == MAP_FAILED) {
      failure(sysError("cannot remap to " + std::to_string(bytes) + " bytes", path_, errno));
      return nullptr;
   }
   std::size_t old = size_;
   base_ = p;
   size_ = bytes;
   applyDumpAdvice();
   if (mode_ == readWrite && bytes < old && fileBytes > bytes) {
      // Release the tail's memory but keep the file's length: readers may still map the old
      // size, and a mapping past the end of a file faults on access.
      if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(bytes),
                      static_cast<off_t>(fileBytes - bytes)) != 0) {
         TOLO_DEBUG(debugHandler(), 2, "Mem::Shared::resize() " << path_ << " kept the tail from "
                                          << bytes << " to " << fileBytes << ": " << std::strerror(errno));
      }
   }
   return base_;
}

void Shared::detach() {
   bool held = kind_ == Kind::file;
   release();
   if (held && unlinkOnRelease_) removeFileAt(directory_, name_);
}

std::string Shared::getFilename() const { return path_; }

std::size_t Shared::fileSize() const {
   struct stat st;
   if (::lstat(path_.c_str(), &st) != 0) return 0;
   return static_cast<std::size_t>(st.st_size);
}

bool Shared::fileExists() const {
   struct stat st;
   return ::lstat(path_.c_str(), &st) == 0;
}

bool Shared::removeFile() { return removeFileAt(directory_, name_); }

bool Shared::fileIsMapped() const {
   if (kind_ != Kind::file) return true;
   struct stat mapped, there;
   if (::fstat(fd_, &mapped) != 0 || ::lstat(path_.c_str(), &there) != 0) return false;
   return mapped.st_dev == there.st_dev && mapped.st_ino == there.st_ino;
}

bool Shared::rehome() {
   lastError_.clear();
   noSpace_ = false;
   if (kind_ != Kind::file || mode_ != readWrite) return true;
   if (fileIsMapped()) return true;
   std::string error;
   int fd = -1;
   {
      OpenDirectory const dir(directory_, trustedBase_, DirAccess::writer, true, error);
      if (dir.fd() < 0) {
         failure("cannot open directory " + error);
         return false;
      }
      // A file another process of the writer's user made at the path meanwhile is taken over: the
      // table's contents are this mapping's.
      fd = openFileAt(dir.fd(), directory_, name_, O_RDWR | O_CREAT, DirAccess::writer, error);
   }
   if (fd < 0) {
      failure("cannot open " + error);
      return false;
   }
   struct stat old;
   bool ok = ::fstat(fd_, &old) == 0;
   if (!ok) error = sysError("cannot stat the mapped file of", path_, errno);
   std::size_t const length = ok ? static_cast<std::size_t>(old.st_size) : 0;
   if (ok && ::ftruncate(fd, 0) != 0) {
      ok = false;
      error = sysError("cannot empty", path_, errno);
   }
   if (ok && length > 0) {
      int err = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
      if (err != 0) {
         ok = false;
         noSpace_ = err == ENOSPC || err == EDQUOT;
         error = sysError("cannot reserve " + std::to_string(length) + " bytes of", path_, err);
      }
   }
   // The old file's bytes, as the mapping left them (the page cache holds the mapping's stores).
   std::vector<char> chunk(1 << 16);
   for (std::size_t at = 0; ok && at < length;) {
      std::size_t const n = std::min(chunk.size(), length - at);
      ssize_t got = ::pread(fd_, chunk.data(), n, static_cast<off_t>(at));
      if (got <= 0) {
         ok = false;
         error = sysError("cannot read the mapped file of", path_, got < 0 ? errno : EIO);
         break;
      }
      ssize_t put = ::pwrite(fd, chunk.data(), static_cast<std::size_t>(got), static_cast<off_t>(at));
      if (put != got) {
         ok = false;
         error = sysError("cannot write", path_, put < 0 ? errno : EIO);
         break;
      }
      at += static_cast<std::size_t>(got);
   }
   if (ok && ::mmap(base_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
      ok = false;
      error = sysError("cannot map " + std::to_string(size_) + " bytes of", path_, errno);
   }
   if (!ok) {
      failure(std::move(error));
      ::close(fd);
      return false;
   }
   ::close(fd_);
   fd_ = fd;
   applyDumpAdvice();
   TOLO_DEBUG(debugHandler(), 1, "Mem::Shared::rehome() " << path_ << " made again with " << length << " bytes");
   return true;
}

void Shared::dumpToCoreIs(bool dump) {
   dumpToCore_ = dump;
   applyDumpAdvice();
}

void Shared::applyDumpAdvice() {
   if (kind_ != Kind::file) return;
   ::madvise(base_, size_, dumpToCore_ ? MADV_DODUMP : MADV_DONTDUMP);
}

bool validateFile(Tolo::Platform::DebugHandler& handler, std::string const& path, std::size_t size,
                  std::string* reason) {
   if (path == Local::HEAP || path == Local::ANONYMOUS) return true;
   std::string why;
   struct stat st;
   if (::stat(path.c_str(), &st) != 0) {
      why = "Mem::validateFile() cannot stat " + path + ": " + std::strerror(errno);
   } else if (static_cast<std::size_t>(st.st_size) < size) {
      why = "Mem::validateFile() " + path + " size:" + std::to_string(st.st_size) +
            " is below the expected size:" + std::to_string(size);
   } else {
      return true;
   }
   TOLO_DEBUG(handler, 0, why);
   if (reason) *reason = why;
   return false;
}

} // namespace Mem
