/*
 * Opens directories and files by path while refusing symbolic links, and builds atomic
 * replacement, listing, reading and removal on that. openDirectory() yields an O_PATH descriptor,
 * and the file functions then reach a name relative to it, so the directory's path is not resolved
 * a second time. Each thread keeps a chain of DirectoryHold objects headed by heldDirectories; an
 * open of a directory held there may borrow or duplicate its descriptor instead of walking again.
 * Failures come back as -1 or false.
 */
#include "Mem/RootPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace Mem {

RootPath::~RootPath() = default;

bool RootPath::create() const { return makeDirectories(path_); }

namespace {

// The components of a path ("" and "." dropped).
std::vector<std::string> components(std::string const& path) {
   // "/a//./b/" gives {"a", "b"}. A ".." is kept and opened like any other name.
   std::vector<std::string> out;
   std::size_t start = 0;
   while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      if (!part.empty() && part != ".") out.push_back(std::move(part));
      start = end + 1;
   }
   return out;
}

// How many leading components of `directory` lie above `base`: the count of `base`'s components
// minus one when `base` is `directory` or above it, else the count of `directory`'s minus one
// (only the directory itself counts as at or below the base).
std::size_t aboveBase(std::vector<std::string> const& dir, std::string const& directory, std::string const& base) {
   // For directory "/a/b/c" and base "/a/b" the result is 1: "a" lies above the base, "b" and "c"
   // at or below it. For the unrelated base "/x" it is 2, which leaves only "c".
   std::size_t const own = dir.empty() ? 0 : dir.size() - 1;
   if (base.empty() || (base.front() == '/') != (directory.front() == '/')) return own;
   std::vector<std::string> b = components(base);
   // A base without components, such as "/", must take this way out, because b.size() - 1 would
   // wrap around below.
   if (b.empty() || b.size() > dir.size()) return own;
   for (std::size_t i = 0; i < b.size(); ++i) {
      if (b[i] != dir[i]) return own;
   }
   return b.size() - 1;
}

int fail(std::string& error, std::string const& path, std::string const& why, int err) {
   error = path + ": " + why;
   // Set last, since building the text may change errno.
   errno = err;
   return -1;
}

// The writer's rules for one directory on the walk.
bool checkDirectory(struct stat const& st, bool belowBase, std::string const& path, std::string& error) {
   // At or below the base the sticky bit does not help: any directory writable by others is
   // refused. Above it a sticky one such as /tmp (mode 1777) passes, and the owner is not looked
   // at.
   if (belowBase) {
      uid_t const me = ::geteuid();
      if (st.st_uid != me && st.st_uid != 0) {
         fail(error, path, "owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(me) +
                              " or root", EPERM);
         return false;
      }
      if (st.st_mode & S_IWOTH) {
         fail(error, path, "writable by others", EPERM);
         return false;
      }
   } else if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
      fail(error, path, "world-writable and not sticky", EPERM);
      return false;
   }
   return true;
}

// The reason an open with O_NOFOLLOW refused `name` in `dirFd`.
std::string refusal(int dirFd, std::string const& name, int err, bool wantDirectory) {
   struct stat st;
   // The errno alone does not tell a link from a plain file, so the name is looked up again
   // without following it. It may have changed since the open; then the plain errno text is the
   // answer.
   if ((err == ELOOP || err == ENOTDIR || err == EMLINK) &&
       ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return "is a symbolic link";
      if (wantDirectory && !S_ISDIR(st.st_mode)) return "is not a directory";
   }
   return std::strerror(err);
}

// A reader's walk in one system call: the kernel resolves the whole path refusing every symbolic
// link on the way (RESOLVE_NO_SYMLINKS), as the walk one component at a time does. -1 when it
// fails for any reason (a kernel without openat2() included): the walk then runs and names the
// component and the reason.
int openDirectoryNoLinks(std::string const& directory) {
   // Zeroed in full, because the kernel rejects the call when a field it reads holds bits it does
   // not know.
   struct open_how how {};
   how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
   how.resolve = RESOLVE_NO_SYMLINKS;
   return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof(how)));
}

} // namespace

namespace {
thread_local DirectoryHold* heldDirectories = nullptr;
} // namespace

DirectoryHold::DirectoryHold(std::string directory, std::string base, DirAccess access, bool create)
   : directory_(std::move(directory)), base_(std::move(base)), access_(access), fd_(-1), previous_(heldDirectories) {
   std::string error;
   // Opened before this hold joins the chain, so an outer hold of the same directory can supply
   // the descriptor. A failed open still joins with fd_ at -1, and lent() passes over it.
   fd_ = openDirectory(directory_, base_, access_, create, error);
   heldDirectories = this;
}

DirectoryHold::~DirectoryHold() {
   // Holds must end in the reverse order of their creation and on the thread that made them, or
   // the chain would point at a destroyed one.
   heldDirectories = previous_;
   if (fd_ >= 0) ::close(fd_);
}

int DirectoryHold::lent(std::string const& directory, std::string const& base, DirAccess access) {
   for (DirectoryHold const* h = heldDirectories; h; h = h->previous_) {
      // The names are compared as text: "/a/b" and "/a/b/" do not match.
      if (h->fd_ < 0 || h->directory_ != directory) continue;
      // A reader can use any hold. A writer needs one opened as writer with the same base, since
      // the base decides which rules each directory was checked against.
      if (access == DirAccess::reader || (h->access_ == DirAccess::writer && h->base_ == base)) return h->fd_;
   }
   return -1;
}

int DirectoryHold::held(std::string const& directory, std::string const& base, DirAccess access) {
   int const fd = lent(directory, base, access);
   // A duplicate, because callers of openDirectory() close what they get, while the hold keeps its
   // own descriptor.
   return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// A lent descriptor stays the hold's and is not closed here, so this object must not outlive that
// hold. An empty name goes on to openDirectory(), which reports it.
OpenDirectory::OpenDirectory(std::string const& directory, std::string const& base, DirAccess access, bool create,
                             std::string& error)
   : fd_(directory.empty() || !heldDirectories ? -1 : DirectoryHold::lent(directory, base, access)), own_(fd_ < 0) {
   if (own_) fd_ = openDirectory(directory, base, access, create, error);
}

OpenDirectory::~OpenDirectory() {
   if (own_ && fd_ >= 0) ::close(fd_);
}

int openDirectory(std::string const& directory, std::string const& base, DirAccess access, bool create,
                  std::string& error) {
   if (directory.empty()) return fail(error, directory, "empty directory name", ENOENT);
   if (heldDirectories) {
      int fd = DirectoryHold::held(directory, base, access);
      if (fd >= 0) return fd;
   }
   // The single call can neither create missing components nor check each directory on the way, so
   // creating opens and writers take the walk.
   if (access == DirAccess::reader && !create) {
      int fd = openDirectoryNoLinks(directory);
      if (fd >= 0) return fd;
   }
   bool const absolute = directory.front() == '/';
   std::vector<std::string> const parts = components(directory);
   std::size_t const above = aboveBase(parts, directory, base);
   bool const writer = access == DirAccess::writer;
   std::string path = absolute ? "/" : ".";
   int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
   if (fd < 0) return fail(error, path, std::strerror(errno), errno);
   struct stat st;
   // The starting directory is checked too. With no components left ("/" or ".") it is itself the
   // target and gets the strict rules.
   if (writer && (::fstat(fd, &st) != 0 || !checkDirectory(st, parts.empty(), path, error))) {
      int e = errno;
      ::close(fd);
      errno = e;
      return -1;
   }
   // Each round opens one component relative to its parent, then closes the parent, so one
   // descriptor is held between rounds. With "/a/b/c" and base "/a/b", round 0 checks "/a" by the
   // loose rules, rounds 1 and 2 by the strict ones.
   for (std::size_t i = 0; i < parts.size(); ++i) {
      std::string const& part = parts[i];
      path = i == 0 ? (absolute ? "/" + part : part) : path + "/" + part;
      int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT && create) {
         // EEXIST means that another process made the name in between. It is then opened like an
         // existing one, still refusing a link.
         if (::mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            int e = errno;
            ::close(fd);
            return fail(error, path, std::string("cannot create: ") + std::strerror(e), e);
         }
         next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) {
         int e = errno;
         // Asked before the close, because the lookup needs the parent's descriptor.
         std::string why = refusal(fd, part, e, true);
         ::close(fd);
         return fail(error, path, why, e);
      }
      ::close(fd);
      fd = next;
      if (writer && (::fstat(fd, &st) != 0 || !checkDirectory(st, i >= above, path, error))) {
         int e = errno;
         ::close(fd);
         errno = e;
         return -1;
      }
   }
   return fd;
}

int openFileAt(int dirFd, std::string const& directory, std::string const& name, int flags, DirAccess access,
               std::string& error, struct stat* status) {
   std::string const path = directory + "/" + name;
   // O_TRUNC is dropped so that a file failing the checks below keeps its contents; an existing
   // file is therefore opened unshortened. Creation has its own open with O_EXCL, so it makes a
   // new file or fails.
   int const base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC;
   int fd = -1;
   // A file that disappears between the two opens is looked for again, a bounded number of times.
   for (int attempt = 0; fd < 0 && attempt < 4; ++attempt) {
      fd = ::openat(dirFd, name.c_str(), base);
      if (fd >= 0 || errno != ENOENT || !(flags & O_CREAT)) break;
      fd = ::openat(dirFd, name.c_str(), base | O_CREAT | O_EXCL, 0644);
      // EEXIST: the file appeared after the first open, so the next round opens it.
      if (fd < 0 && errno != EEXIST) break;
   }
   if (fd < 0) {
      int e = errno;
      return fail(error, path, refusal(dirFd, name, e, false), e);
   }
   struct stat st;
   // Taken from the descriptor, not the name, so the file checked is the one returned.
   if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      return fail(error, path, std::strerror(e), e);
   }
   std::string why;
   if (!S_ISREG(st.st_mode)) {
      why = "is not a regular file";
   } else if (access == DirAccess::writer && st.st_uid != ::geteuid()) {
      why = "owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(::geteuid());
   } else if (access == DirAccess::writer && st.st_nlink != 1) {
      why = "has " + std::to_string(st.st_nlink) + " links";
   }
   if (!why.empty()) {
      ::close(fd);
      return fail(error, path, why, EPERM);
   }
   if (status) *status = st;
   return fd;
}

bool makeDirectories(std::string const& directory) {
   std::string error;
   // Reader access applies no owner or mode rules, so the base is left empty.
   int fd = openDirectory(directory, "", DirAccess::reader, true, error);
   if (fd < 0) return false;
   ::close(fd);
   return true;
}

bool writeFileAtomicAt(int dirFd, std::string const& directory, std::string const& name, std::string const& contents,
                       std::string* error) {
   std::string const path = directory + "/" + name;
   auto failed = [&](std::string const& what, int err) {
      if (error) *error = what + " " + path + ": " + std::strerror(err);
      errno = err;
      return false;
   };
   static thread_local std::mt19937_64 random{std::random_device{}()};
   std::string tmp;
   int fd = -1;
   for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
      char suffix[17];
      std::snprintf(suffix, sizeof(suffix), "%016llx", static_cast<unsigned long long>(random()));
      // In the target's own directory, so that the rename stays within one file system and
      // replaces the name in one step.
      tmp = "." + name + "." + suffix;
      // The umask may take bits from this mode; the fchmod() after the loop sets exactly 0644.
      fd = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) break;
   }
   if (fd < 0) return failed("cannot create a temporary file for", errno);
   ::fchmod(fd, 0644);
   std::size_t done = 0;
   // write() may take only part of the data, so each round goes on from `done`.
   while (done < contents.size()) {
      ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
      if (n < 0) {
         if (errno == EINTR) continue;
         int e = errno;
         ::close(fd);
         ::unlinkat(dirFd, tmp.c_str(), 0);
         return failed("cannot write", e);
      }
      done += static_cast<std::size_t>(n);
   }
   // rename() replaces a link planted under the name itself, never what it points to.
   if (::close(fd) != 0 || ::renameat(dirFd, tmp.c_str(), dirFd, name.c_str()) != 0) {
      // A failed close() skips the rename, so the old file stays in place and only the temporary
      // one is removed.
      int e = errno;
      ::unlinkat(dirFd, tmp.c_str(), 0);
      return failed("cannot replace", e);
   }
   return true;
}

bool writeFileAtomic(std::string const& path, std::string const& contents, std::string* error) {
   auto slash = path.rfind('/');
   // "f" splits into "." and "f", "/f" into "/" and "f", "a/b/f" into "a/b" and "f".
   std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
   std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
   std::string why;
   int dirFd = openDirectory(dir, "", DirAccess::reader, true, why);
   if (dirFd < 0) {
      if (error) *error = "cannot open the directory of " + path + ": " + why;
      return false;
   }
   bool ok = writeFileAtomicAt(dirFd, dir, name, contents, error);
   int e = errno;
   ::close(dirFd);
   errno = e;
   return ok;
}

bool removeFileAt(std::string const& directory, std::string const& name, bool isDirectory) {
   std::string why;
   OpenDirectory const dir(directory, "", DirAccess::reader, false, why);
   return dir.fd() >= 0 && ::unlinkat(dir.fd(), name.c_str(), isDirectory ? AT_REMOVEDIR : 0) == 0;
}

bool listDirectory(std::string const& directory, std::vector<std::string>& names) {
   names.clear();
   std::string why;
   int fd = -1;
   {
      OpenDirectory const path(directory, "", DirAccess::reader, false, why);
      if (path.fd() < 0) return false;
      // The descriptor of a walk only finds; listing needs the directory opened for reading.
      fd = ::openat(path.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   }
   if (fd < 0) return false;
   // On success the stream owns fd and closedir() closes it; only the failure path closes it
   // directly.
   DIR* dir = ::fdopendir(fd);
   if (!dir) {
      ::close(fd);
      return false;
   }
   // readdir() returns null both at the end and on an error; only errno tells them apart. After an
   // error `names` holds what was read so far.
   errno = 0;
   while (struct dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
   }
   bool const ok = errno == 0;
   ::closedir(dir);
   return ok;
}

bool readFile(std::string const& path, std::string& contents, std::size_t limit) {
   auto slash = path.rfind('/');
   std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
   std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
   std::string why;
   int fd = -1;
   {
      OpenDirectory const at(dir, "", DirAccess::reader, false, why);
      if (at.fd() < 0) return false;
      // O_NONBLOCK keeps the open from waiting on a pipe without a writer, which the regular-file
      // check then refuses.
      fd = openFileAt(at.fd(), dir, name, O_RDONLY | O_NONBLOCK, DirAccess::reader, why);
   }
   if (fd < 0) return false;
   contents.clear();
   char buf[4096];
   while (contents.size() < limit) {
      // With a limit of 5000 the reads ask for at most 4096 and then 904 bytes. A longer file is
      // cut at the limit and still returns true.
      ssize_t n = ::read(fd, buf, std::min(sizeof(buf), limit - contents.size()));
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
