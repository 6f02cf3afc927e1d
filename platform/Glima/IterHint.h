// Glima::IterHint: where an iteration stands, kept by the caller between first() and next().
// The version word and index of the slot last returned and the bucket it was found in. A
// default hint names no slot (index and bucket 0xFFFFFFFF), so next() never takes its fast path
// with it.
#pragma once
#include <ostream>
#include "Kiv/Types.h"

namespace Glima {

struct IterHint {
   static constexpr U32 none = 0xFFFFFFFFu;

   U32 version = 0;
   U32 slot = none;
   U32 bucket = none;

   constexpr IterHint() = default;
   constexpr IterHint(U32 v, U32 s, U32 b) : version(v), slot(s), bucket(b) {}

   friend constexpr bool operator==(IterHint const& a, IterHint const& b) {
      return a.version == b.version && a.slot == b.slot && a.bucket == b.bucket;
   }
};

// "IterHint{ version: 0x5 slot: 3 bucket: 1 }"
std::ostream& operator<<(std::ostream& os, IterHint const& h);

} // namespace Glima
