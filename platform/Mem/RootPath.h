// Mem::RootPath: the directory that holds a table's files, and the safe ways to reach it.
//
// Table files live in directories that other local users may be able to touch. Nothing here
// follows a symbolic link: a directory is opened by walking from "/" (or the working directory for
// a relative path) one component at a time with O_NOFOLLOW | O_DIRECTORY (a reader's by one
// openat2() that refuses every link on the way), files relative to it with O_NOFOLLOW. A writer
// checks its directories too: from the trusted base directory down each must be owned by the
// writer's user or root and not writable by others; above it a world-writable one must be sticky.
#pragma once
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>
#include "Tolo/DebugHandler.h"

namespace Mem {

class RootPath : public Tolo::Debuggable {
public:
   // `base`: the trusted base directory above `path` ("" when the path itself is the base).
   RootPath(Tolo::Platform::DebugHandler& handler, std::string path, std::string base = "")
      : Tolo::Debuggable(handler, "Mem::RootPath"), path_(std::move(path)), base_(std::move(base)) {}
   RootPath(RootPath const&) = default;
   RootPath& operator=(RootPath const&) = default;
   ~RootPath() override;

   std::string const& path() const { return path_; }
   // The trusted base directory: the checks of a writer's directories apply from here down.
   std::string const& base() const { return base_.empty() ? path_ : base_; }
   // The path of `file` inside the directory.
   std::string file(std::string const& name) const { return path_ + "/" + name; }
   // Creates the directory (and its parents) when missing; false with errno set on failure.
   bool create() const;

protected:
   void pathIs(std::string path) { path_ = std::move(path); }
   void baseIs(std::string base) { base_ = std::move(base); }

private:
   std::string path_;
   std::string base_;
};

inline std::ostream& operator<<(std::ostream& os, RootPath const& r) { return os << r.path(); }

// Who opens a directory: a reader only needs a walk without links; a writer's directories are
// checked as well.
enum class DirAccess { reader, writer };

// Opens `directory` (O_PATH | O_DIRECTORY | O_CLOEXEC: search permission is enough) without
// following a link on the way. For DirAccess::writer every existing directory from `base` down
// ("" or a `base` that is not above `directory`: the directory itself) must be a real directory
// owned by the effective user or root and not writable by others, and a world-writable directory
// above `base` must be sticky. With `create`, missing directories are made with mode 0755.
// Answers the descriptor, or -1 with `error` naming the path and the reason (errno set).
int openDirectory(std::string const& directory, std::string const& base, DirAccess access, bool create,
                  std::string& error);

// Keeps one directory open for a sequence of openings on this thread: while it lives (holds nest),
// openDirectory() of the same directory answers a duplicate of its descriptor instead of walking
// and checking the path again, for a reader and for a writer with the same base. The directory is
// opened (and, for a writer, checked, made when missing with `create`) once, when the hold is
// made; when that fails, nothing is held and every opening walks as it would without a hold. A
// writer attaching a table's files holds the table's directory, so every file is opened in the
// one directory it checked.
class DirectoryHold {
public:
   DirectoryHold(std::string directory, std::string base, DirAccess access, bool create);
   DirectoryHold(DirectoryHold const&) = delete;
   DirectoryHold& operator=(DirectoryHold const&) = delete;
   ~DirectoryHold();

   // A duplicate of the held descriptor when a hold on this thread serves the opening, else -1.
   static int held(std::string const& directory, std::string const& base, DirAccess access);
   // The held descriptor itself (the hold's own: never closed by the caller), else -1.
   static int lent(std::string const& directory, std::string const& base, DirAccess access);

private:
   std::string directory_;
   std::string base_;
   DirAccess access_;
   int fd_;
   DirectoryHold* previous_;
};

// A directory opened for the openings of one operation, as openDirectory() opens it: while a hold
// on this thread serves it, its descriptor is lent (no duplicate is made); otherwise the directory
// is opened and closed again with this object. fd() is -1 with `error` set when that failed.
class OpenDirectory {
public:
   OpenDirectory(std::string const& directory, std::string const& base, DirAccess access, bool create,
                 std::string& error);
   OpenDirectory(OpenDirectory const&) = delete;
   OpenDirectory& operator=(OpenDirectory const&) = delete;
   ~OpenDirectory();

   int fd() const { return fd_; }

private:
   int fd_;
   bool own_;
};

// Opens the file `name` in the open directory `dirFd` without following a link; with O_CREAT in
// `flags` a missing file is created with O_EXCL (mode 0644), an existing one opened. The writer's
// checks (`access` writer): the file is a regular file of the effective user with one link.
// Answers the descriptor, or -1 with `error` naming the path (`directory` + "/" + name). With
// `status`, the file's status as checked is written there.
int openFileAt(int dirFd, std::string const& directory, std::string const& name, int flags, DirAccess access,
               std::string& error, struct stat* status = nullptr);

// Creates `directory` and its parents (mode 0755, no link followed); true when it exists afterwards.
bool makeDirectories(std::string const& directory);

// Replaces the file `name` in the open directory `dirFd` as writeFileAtomic() does.
bool writeFileAtomicAt(int dirFd, std::string const& directory, std::string const& name, std::string const& contents,
                       std::string* error = nullptr);

// Removes `name` from `directory` (reached without following a link); false when it was not there.
// With `isDirectory`, removes the empty directory `name`.
bool removeFileAt(std::string const& directory, std::string const& name, bool isDirectory = false);

// Replaces the file at `path` with `contents`: written to a hidden temporary file in the same
// directory (name starting with '.'), then renamed over `path`, so that a reader sees the
// old or the new contents, never a part. False with the reason in `error` on failure.
bool writeFileAtomic(std::string const& path, std::string const& contents, std::string* error = nullptr);

// The names of the entries of `directory` (reached without following a link; "." and ".."
// left out) into `names`; false when it cannot be opened or read.
bool listDirectory(std::string const& directory, std::vector<std::string>& names);

// Reads the whole file (a regular file reached without following a link, at most `limit` bytes
// taken); false when it cannot be read.
bool readFile(std::string const& path, std::string& contents, std::size_t limit = 1u << 20);

} // namespace Mem
