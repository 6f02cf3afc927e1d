// A versioned 32-bit word: a 32-bit version at offset 0, then a 32-bit reference (or count) at
// offset 4. Writers change it only by one 64-bit atomic store that also advances the version, so
// a reader that loads the pair atomically never sees half of a change and can tell by the version
// whether it changed since it last looked.
#pragma once
#include <ostream>
#include "Kiv/Types.h"
#include "Mem/Atomics.h"

namespace Mem {

template <typename T>
struct alignas(8) VersionedRef {
   static_assert(sizeof(T) == 4, "VersionedRef holds a 32-bit reference");

   U32 version = 0;
   T ref = T();

   constexpr VersionedRef() = default;
   constexpr VersionedRef(U32 v, T r) : version(v), ref(r) {}

   // The pair as one 64-bit word (version in the low half, reference in the high half).
   constexpr U64 word() const { return U64(version) | (U64(static_cast<U32>(ref)) << 32); }
   static constexpr VersionedRef fromWord(U64 w) {
      return VersionedRef(static_cast<U32>(w), static_cast<T>(static_cast<U32>(w >> 32)));
   }

   // One atomic 64-bit load of the pair (one instruction: built into the caller even where the
   // compiler's budget for a large function has run out).
   [[gnu::always_inline]] VersionedRef load() const { return fromWord(Atomics::load64(this)); }
   U32 loadVersion() const { return load().version; }

   // Stores `r` together with the version advanced by `increment`, in one 64-bit atomic store.
   void setRefAtomic(T r, U32 increment) { Atomics::store64(this, VersionedRef(version + increment, r).word()); }
   // Stores version and reference as given, in one 64-bit atomic store.
   void setAtomic(U32 v, T r) { Atomics::store64(this, VersionedRef(v, r).word()); }

   friend constexpr bool operator==(VersionedRef const& a, VersionedRef const& b) {
      return a.version == b.version && a.ref == b.ref;
   }
};

static_assert(sizeof(VersionedRef<U32>) == 8);

// A versioned 32-bit count: version first, value second.
using VerU32 = VersionedRef<U32>;

// Text form: the version in hexadecimal, ":", the value in decimal; the stream is left in decimal.
template <typename T>
std::ostream& operator<<(std::ostream& os, VersionedRef<T> const& v) {
   os << std::hex << v.version << std::dec << ":" << static_cast<U32>(v.ref);
   return os;
}

} // namespace Mem
