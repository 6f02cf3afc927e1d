/*
 * Formats an iteration hint as text, restoring decimal output after the hexadecimal version word.
 */
#include "Glima/IterHint.h"

namespace Glima {

std::ostream& operator<<(std::ostream& os, IterHint const& h) {
   os << "IterHint{ version: 0x" << std::hex << h.version << std::dec << " slot: " << h.slot
      << " bucket: " << h.bucket << " }";
   return os;
}

} // namespace Glima
