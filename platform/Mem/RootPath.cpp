#include "Mem/RootPath.h"

#include <cerrno>
#include <sys/stat.h>

namespace Mem {

RootPath::~RootPath() = default;

bool RootPath::create() const { return makeDirectories(path_); }

bool makeDirectories(std::string const& directory) {
   if (directory.empty()) {
      errno = ENOENT;
      return false;
   }
   struct stat st;
   if (::stat(directory.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      errno = ENOTDIR;
      return false;
   }
   for (std::size_t pos = 1; pos <= directory.size(); ++pos) {
      if (pos != directory.size() && directory[pos] != '/') continue;
      std::string part = directory.substr(0, pos);
      if (::mkdir(part.c_str(), 0775) != 0 && errno != EEXIST) return false;
   }
   return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace Mem

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Mem {

bool writeFileAtomic(std::string const& path, std::string const& contents, std::string* error) {
   auto slash = path.rfind('/');
   std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
   std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
   auto fail = [&](std::string const& what) {
      if (error) *error = what + " " + path + ": " + std::strerror(errno);
      return false;
   };
   if (!makeDirectories(dir)) return fail("cannot create the directory of");
   std::string tmp = dir + "/." + base + ".XXXXXX";
   int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
   if (fd < 0) return fail("cannot create a temporary file for");
   ::fchmod(fd, 0644);
   std::size_t done = 0;
   while (done < contents.size()) {
      ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
      if (n < 0) {
         if (errno == EINTR) continue;
         int e = errno;
         ::close(fd);
         ::unlink(tmp.c_str());
         errno = e;
         return fail("cannot write");
      }
      done += static_cast<std::size_t>(n);
   }
   if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      errno = e;
      return fail("cannot replace");
   }
   return true;
}

bool readFile(std::string const& path, std::string& contents) {
   int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
   if (fd < 0) return false;
   contents.clear();
   char buf[4096];
   for (;;) {
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
         ::close(fd);
         return false;
      }
      if (n == 0) break;
      contents.append(buf, static_cast<std::size_t>(n));
   }
   ::close(fd);
   return true;
}

} // namespace Mem
