// Policy bundles over the engine test types, and a per-test shared-memory base directory.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include "EngineTestTypes.h"
#include "Glima/Operations.h"
#include "Glima/RootPath.h"
#include "TempDir.h"

namespace EngineTest {

// Tables driven without the notification queue.
struct NullNotifier {};

// Variable-size values of at most 124 serialised bytes, in slab entries.
using ViaOps = Glima::VariableSizeOps<ViaKey, ViaValue, ViaWrapper, 124, NullNotifier>;
// Fixed-size 64-byte values inside their slots.
using LabelOps = Glima::FixedSizeOps<LabelKey, LabelWrapper, NullNotifier>;

// A fresh base directory for table files (under /dev/shm when it can, else /tmp), made the
// platform's table base directory for the test's lifetime, and removed afterwards.
class TableBaseDir {
public:
   TableBaseDir() : dir_("mpls-engine"), saved_(Glima::RootPath::baseDirectory()) {
      Glima::RootPath::baseDirectoryIs(dir_.path);
   }
   ~TableBaseDir() { Glima::RootPath::baseDirectoryIs(saved_); }
   TableBaseDir(TableBaseDir const&) = delete;
   TableBaseDir& operator=(TableBaseDir const&) = delete;

   std::string const& path() const { return dir_.path; }

private:
   TestSupport::TempDir dir_;
   std::string saved_;
};

} // namespace EngineTest
