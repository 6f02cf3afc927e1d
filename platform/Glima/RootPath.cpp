/*
 * Turns a table name into its directory, below a process-wide base when shared and under "Local/"
 * otherwise. The constructor checks the name, then reads the base under a mutex.
 */
#include "Glima/RootPath.h"

#include <mutex>
#include "Tolo/Exception.h"

namespace Glima {

namespace {

std::mutex& baseMutex() {
   static std::mutex m;
   return m;
}

std::string& baseRef() {
   static std::string base = RootPath::defaultBaseDirectory;
   return base;
}

void checkTableName(std::string const& name) {
   bool ok = !name.empty() && name.front() != '/';
   std::size_t start = 0;
   // The bound includes name.size() so that a trailing slash is refused: "a/" yields "a", then an
   // empty part at start 2.
   while (ok && start <= name.size()) {
      std::size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      std::string part = name.substr(start, end - start);
      if (part.empty() || part == "." || part == "..") ok = false;
      start = end + 1;
   }
   if (!ok) {
      throw Tolo::InvalidInitializeException("Glima::RootPath() invalid table name '" + name + "'");
   }
}

} // namespace

RootPath::RootPath(Tolo::Platform::DebugHandler& handler, std::string const& tableName, bool shared)
   : Mem::RootPath(handler, ""), glimaName_(tableName), shared_(shared) {
   checkTableName(tableName);
   // One copy serves both the path and the base, so they agree even if another thread changes the
   // directory meanwhile.
   std::string const base = baseDirectory();
   pathIs(shared ? base + "/" + tableName : "Local/" + tableName);
   if (shared) baseIs(base);
}

RootPath::~RootPath() = default;

std::string RootPath::baseDirectory() {
   std::lock_guard<std::mutex> lock(baseMutex());
   return baseRef();
}

// Trailing slashes go because the constructor adds its own; a lone "/" is kept.
void RootPath::baseDirectoryIs(std::string directory) {
   while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
   std::lock_guard<std::mutex> lock(baseMutex());
   baseRef() = std::move(directory);
}

} // namespace Glima
