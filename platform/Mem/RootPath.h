// Mem::RootPath: the directory that holds a table's files.
#pragma once
#include <ostream>
#include <string>
#include "Tolo/DebugHandler.h"

namespace Mem {

class RootPath : public Tolo::Debuggable {
public:
   RootPath(Tolo::Platform::DebugHandler& handler, std::string path)
      : Tolo::Debuggable(handler, "Mem::RootPath"), path_(std::move(path)) {}
   RootPath(RootPath const&) = default;
   RootPath& operator=(RootPath const&) = default;
   ~RootPath() override;

   std::string const& path() const { return path_; }
   // The path of `file` inside the directory.
   std::string file(std::string const& name) const { return path_ + "/" + name; }
   // Creates the directory (and its parents) when missing; false with errno set on failure.
   bool create() const;

protected:
   void pathIs(std::string path) { path_ = std::move(path); }

private:
   std::string path_;
};

inline std::ostream& operator<<(std::ostream& os, RootPath const& r) { return os << r.path(); }

// Creates `directory` and its parents with mode 0775 (as modified by the umask); true when it
// exists afterwards.
bool makeDirectories(std::string const& directory);

// Replaces the file at `path` with `contents`: written to a hidden temporary file in the same
// directory (name starting with '.'), then renamed over `path`, so that a reader sees the
// old or the new contents, never a part. False with the reason in `error` on failure.
bool writeFileAtomic(std::string const& path, std::string const& contents, std::string* error = nullptr);

// Reads the whole file; false when it cannot be read.
bool readFile(std::string const& path, std::string& contents);

} // namespace Mem
