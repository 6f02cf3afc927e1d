/*
 * Checks an anchor by reading the word at base plus offset again and comparing it with the
 * recorded version; the stream operators print an anchor's fields without reading that word.
 */
#include "SharedMem/VersionAnchor.h"

#include <cstring>
#include "Tolo/DebugHandler.h"

namespace Mem {

VersionMismatchException::~VersionMismatchException() = default;

void VersionAnchor::validate() const {
   if (offset == offsetUnset) {
      TOLO_ASSERT_FAIL(nullptr, "VersionAnchor::validate() should not be called on a "
                                "default-constructed VersionAnchor");
   }
   // none() and reset() leave base null, so the sentinel offsets are tested before the load.
   if (offset == offsetNone) throw VersionMismatchException();
   // A plain 32-bit load: the anchor only answers whether the word changed.
   U32 word;
   std::memcpy(&word, static_cast<char const*>(base) + offset, sizeof(word));
   // Any difference counts, not just a larger value: with 6 recorded, finding 5 or 7 raises.
   if (word != version) throw VersionMismatchException();
}

std::ostream& operator<<(std::ostream& os, CacheVersionAnchor const& a) {
   return os << "CacheVersionAnchor{ version: " << a.version << " offset: " << a.offset << " }";
}

std::ostream& operator<<(std::ostream& os, VersionAnchor const& a) {
   return os << "VersionAnchor{ version: " << a.version << " offset: " << a.offset
             << " base: " << a.base << " }";
}

} // namespace Mem
