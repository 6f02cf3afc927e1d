// Glima::Compatibility: the platform code that a table's writer records in its region headers, and
// the names of the codes. Readers accept only regions written by a build of their own platform.
#pragma once
#include <string>
#include "Kiv/Types.h"

namespace Glima {
namespace Compatibility {

// The code of this build's platform: 64-bit little-endian Linux.
constexpr U32 platformCode = 1;

// "linux-64le" for code 1; other codes are named "unknown(<code>)".
std::string platformType(U32 code);

} // namespace Compatibility
} // namespace Glima
