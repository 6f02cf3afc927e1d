// Helpers of the shared-memory table engine.
#pragma once
#include <string>
#include "Mem/RootPath.h"
#include "Tolo/DebugHandler.h"

namespace Glima {
namespace Util {

// Name of the table's "corruption-detected" marker file.
constexpr char const* corruptionFileName = "corruption-detected";

// The directory under a table's root path where readers of any user leave the marker. The
// writer makes it with mode 01733 (like /tmp but not listable): every user may create a file in
// it, nobody but its creator and the writer may remove or replace one, and only the writer reads
// it. The table directory itself stays writable by the writer's user alone.
constexpr char const* reportDirectoryName = "reports";

// Makes (or checks) the report directory of the writer's table: a real directory of the writer's
// user with mode 01733. Raises Tolo::InvalidInitializeException naming the path and the reason
// when that cannot be had.
void prepareReportDirectory(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root);

// Writes the table's "corruption-detected" marker (replacing any older one atomically) with
// `reason` as its contents, for the writer to find: in the report directory when there is one,
// else in the table directory. A marker another user left already in the report directory
// counts as written (the report is pending). Returns false (written at level 0) when the file
// cannot be written. No link is followed.
bool writeCorruptionFile(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                         std::string const& reason);

// Reads a pending marker (report directory first, then the table directory) into `reason`, at
// most 4096 bytes of it; false when there is none.
bool readCorruptionFile(Mem::RootPath const& root, std::string& reason);

// Removes the marker from both places.
void removeCorruptionFile(Mem::RootPath const& root);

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
