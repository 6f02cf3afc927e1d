// Glima::RootPath: the directory of one table, named after the table under the platform's base
// directory (default "/dev/shm/glima"; settable so that tests use their own).
//
// A table name may hold '/' to form subdirectories; empty names and the components "." and ".."
// are refused, so that a table's files always stay below the base directory. A table in local
// mode has no directory: its path is "Local/" followed by the table name.
#pragma once
#include <string>
#include "Mem/RootPath.h"

namespace Glima {

class RootPath : public Mem::RootPath {
public:
   // Raises Tolo::InvalidInitializeException for a table name that is not a relative path of
   // plain components.
   RootPath(Tolo::Platform::DebugHandler& handler, std::string const& tableName, bool shared = true);
   RootPath(RootPath const&) = default;
   RootPath& operator=(RootPath const&) = default;
   ~RootPath() override;

   // The table's name.
   std::string const& glimaName() const { return glimaName_; }
   bool shared() const { return shared_; }

   static std::string baseDirectory();
   static void baseDirectoryIs(std::string directory);
   static constexpr char const* defaultBaseDirectory = "/dev/shm/glima";

private:
   std::string glimaName_;
   bool shared_;
};

} // namespace Glima
