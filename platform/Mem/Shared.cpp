#include "Mem/Shared.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Mem/RootPath.h"
#include "Tolo/Exception.h"

namespace Mem {

namespace {

std::string sysError(std::string const& what, std::string const& path, int err) {
   return what + " " + path + ": " + std::strerror(err);
}

// Readies the open file `fd` for a mapping of `bytes` bytes (`size` asked for, rounded up): the
// writer extends a short file and never cuts a longer one; a reader needs `size` bytes in it.
// Answers the file's length as found, or false with the reason in `error`.
bool fitFile(int fd, std::string const& path, Mode mode, std::size_t size, std::size_t bytes,
             std::size_t& fileBytes, std::string& error) {
   struct stat st;
   if (::fstat(fd, &st) != 0) {
      error = sysError("cannot stat", path, errno);
      return false;
   }
   fileBytes = static_cast<std::size_t>(st.st_size);
   if (mode == readWrite) {
      if (fileBytes < bytes && ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
         error = sysError("cannot extend", path, errno);
         return false;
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
   if (unlinkOnRelease_ && kind_ == Kind::file) ::unlink(path_.c_str());
}

void* Shared::attach(std::size_t size, Mode mode) {
   release(); // a re-attach keeps the file, whatever unlinkOnRelease says
   lastError_.clear();
   mode_ = mode;
   if (size == 0) {
      failure("cannot attach " + path_ + " with 0 bytes");
      return nullptr;
   }
   std::size_t const bytes = roundedSize(size);
   if (bytes == 0) return nullptr;
   int fd;
   if (mode == readWrite) {
      if (!makeDirectories(directory_)) {
         failure(sysError("cannot create directory", directory_, errno));
         return nullptr;
      }
      fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
   } else {
      fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
   }
   if (fd < 0) {
      failure(sysError("cannot open", path_, errno));
      return nullptr;
   }
   std::size_t fileBytes;
   std::string error;
   if (!fitFile(fd, path_, mode, size, bytes, fileBytes, error)) {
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
   if (!fitFile(fd_, path_, mode_, size, bytes, fileBytes, error)) {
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
   if (held && unlinkOnRelease_) ::unlink(path_.c_str());
}

std::string Shared::getFilename() const { return path_; }

std::size_t Shared::fileSize() const {
   struct stat st;
   if (::stat(path_.c_str(), &st) != 0) return 0;
   return static_cast<std::size_t>(st.st_size);
}

bool Shared::fileExists() const {
   struct stat st;
   return ::stat(path_.c_str(), &st) == 0;
}

bool Shared::removeFile() { return ::unlink(path_.c_str()) == 0; }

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
