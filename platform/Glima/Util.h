// Helpers of the shared-memory table engine.
#pragma once
#include <string>
#include "Mem/RootPath.h"
#include "Tolo/DebugHandler.h"

namespace Glima {
namespace Util {

// Name of the table's "corruption-detected" marker file.
constexpr char const* corruptionFileName = "corruption-detected";

// Writes the table's "corruption-detected" marker (replacing any older one atomically) with
// `reason` as its contents, for the writer to find. Returns false (written at level 0) when the
// file cannot be written.
bool writeCorruptionFile(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                         std::string const& reason);

// Checks that the file at `path` exists and holds at least `size` bytes; raises
// Tolo::CorruptionDetectedException naming the file, the expected and the real size when not.
// The names of process-local memory (Mem::Local::HEAP, Mem::Local::ANONYMOUS) always pass.
void validateFile(Tolo::Platform::DebugHandler& handler, std::string const& path, std::size_t size);

// The name of a table's trace channel: "Glima-" followed by the table name.
std::string traceHandleName(std::string const& tableName);

// Process-wide switches, both off by default.
bool runningOnPhysicalDut();
void runningOnPhysicalDutIs(bool on);
bool strictValidation();
void strictValidationIs(bool on);

} // namespace Util
} // namespace Glima
