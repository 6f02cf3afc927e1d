// Mem::VersionAnchor: where a version word lies (its offset from a region's base, and the base)
// and the version seen there when an entry was read, so that a caller can later check that the
// entry is unchanged. Mem::CacheVersionAnchor is the same without the base: {version, offset}.
#pragma once
#include <ostream>
#include "Kiv/Types.h"
#include "Tolo/Exception.h"

namespace Mem {

// Raised by VersionAnchor::validate() when the word no longer holds the version (empty text).
class VersionMismatchException : public Tolo::Exception {
public:
   VersionMismatchException() : Tolo::Exception("") {}
   using Tolo::Exception::Exception;
   ~VersionMismatchException() override;
};

struct CacheVersionAnchor {
   U32 version = 0;
   U32 offset = 0xFFFFFFFEu;

   friend bool operator==(CacheVersionAnchor const& a, CacheVersionAnchor const& b) {
      return a.version == b.version && a.offset == b.offset;
   }
};
static_assert(sizeof(CacheVersionAnchor) == 8);

struct VersionAnchor {
   // Offset of an anchor that was never set.
   static constexpr U32 offsetUnset = 0xFFFFFFFEu;
   // Offset of an anchor that holds nothing to check against.
   static constexpr U32 offsetNone = 0xFFFFFFFFu;

   U32 version = 0;
   U32 offset = offsetUnset;
   void const* base = nullptr;

   constexpr VersionAnchor() = default;
   constexpr VersionAnchor(U32 v, U32 o, void const* b) : version(v), offset(o), base(b) {}

   // Records the word at `word` (inside the region starting at `regionBase`) and its version.
   void set(void const* regionBase, void const* word, U32 v) {
      base = regionBase;
      offset = static_cast<U32>(static_cast<char const*>(word) - static_cast<char const*>(regionBase));
      version = v;
   }
   // Back to the state of a default-constructed anchor.
   void reset() { *this = VersionAnchor(); }
   // Nothing to check against: validate() raises VersionMismatchException.
   void none() { *this = VersionAnchor(0, offsetNone, nullptr); }

   CacheVersionAnchor cache() const { return CacheVersionAnchor{version, offset}; }

   // Returns when the 32-bit word at base + offset still holds `version`; otherwise raises
   // VersionMismatchException. An anchor that was never set is a programming error (assertion).
   void validate() const;
};

std::ostream& operator<<(std::ostream& os, CacheVersionAnchor const& a);
std::ostream& operator<<(std::ostream& os, VersionAnchor const& a);

} // namespace Mem
