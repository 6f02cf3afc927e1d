#include "Glima/Util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include "Mem/Local.h"
#include "Tolo/Exception.h"

namespace Glima {
namespace Util {

namespace {
std::atomic<bool> physicalDut{false};
std::atomic<bool> strict{false};
} // namespace

bool writeCorruptionFile(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                         std::string const& reason) {
   std::string error;
   std::string path = root.file(corruptionFileName);
   if (!Mem::writeFileAtomic(path, reason + "\n", &error)) {
      TOLO_DEBUG(handler, 0, "Glima::Util::writeCorruptionFile() " << error);
      return false;
   }
   TOLO_DEBUG(handler, 1, "Glima::Util::writeCorruptionFile() " << path << " reason: " << reason);
   return true;
}

void validateFile(Tolo::Platform::DebugHandler& handler, std::string const& path, std::size_t size) {
   if (path == Mem::Local::HEAP || path == Mem::Local::ANONYMOUS) return;
   std::string why;
   struct stat st;
   if (::stat(path.c_str(), &st) != 0) {
      why = "Glima::Util::validateFile() cannot stat " + path + ": " + std::strerror(errno);
   } else if (static_cast<std::size_t>(st.st_size) < size) {
      why = "Glima::Util::validateFile() " + path + " size:" + std::to_string(st.st_size) +
            " is below the expected size:" + std::to_string(size);
   } else {
      return;
   }
   TOLO_DEBUG(handler, 0, why);
   throw Tolo::CorruptionDetectedException(why);
}

std::string traceHandleName(std::string const& tableName) { return "Glima-" + tableName; }

bool runningOnPhysicalDut() { return physicalDut.load(); }
void runningOnPhysicalDutIs(bool on) { physicalDut.store(on); }
bool strictValidation() { return strict.load(); }
void strictValidationIs(bool on) { strict.store(on); }

} // namespace Util
} // namespace Glima
