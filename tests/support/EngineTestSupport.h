// Policy bundles over the engine test types, a per-test shared-memory base directory, and a pump
// of the process's event loop.
#pragma once
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include "EngineTestTypes.h"
#include "Glima/Operations.h"
#include "Glima/RootPath.h"
#include "TempDir.h"
#include "Tolo/EventLoop.h"

namespace EngineTest {

// Turns the event loop until `done` holds or `seconds` passed.
inline bool pumpUntil(std::function<bool()> done, double seconds = 10.0) {
   auto& loop = Tolo::Platform::EventLoop::instance();
   timespec start;
   ::clock_gettime(CLOCK_MONOTONIC, &start);
   for (;;) {
      if (done()) return true;
      loop.runOnce(0.005);
      timespec now;
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9 > seconds) return done();
   }
}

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
