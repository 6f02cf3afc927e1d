/*
 * Names a platform code; an unrecognised one keeps its number, so 7 gives unknown(7).
 */
#include "Glima/Compatibility.h"

namespace Glima {
namespace Compatibility {

std::string platformType(U32 code) {
   if (code == platformCode) return "linux-64le";
   return "unknown(" + std::to_string(code) + ")";
}

} // namespace Compatibility
} // namespace Glima
