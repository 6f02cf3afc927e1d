// The source tree the tests were built from (the generator and the schemas live there). Taken from
// the build, not from __FILE__, which a compiler cache may rewrite to a relative path.
#pragma once

#include <filesystem>

namespace TestSupport {

inline std::filesystem::path sourceRoot() { return MPLS_SOURCE_ROOT; }

}  // namespace TestSupport
