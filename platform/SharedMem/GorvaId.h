// SharedMem::GorvaId: a writer's restart identity, one 32-bit word. Bits 0-15 hold the writer's
// process id truncated to 16 bits (`pid`), bits 16-31 an instance number (`iid`). The value 0
// means "no identity" and is never issued: an identity whose word would be 0 (a process id that
// is a multiple of 65536 with instance 0, or an instance number that wrapped to 0) moves on to
// the next instance.
#pragma once
#include <ostream>
#include "Kiv/Types.h"

namespace SharedMem {

class GorvaId {
public:
   constexpr GorvaId() = default;
   constexpr explicit GorvaId(U32 word) : word_(word) {}
   // The identity of process `processId` with instance `instance`; never 0 (see above).
   static constexpr GorvaId make(U32 processId, U16 instance) {
      GorvaId g((processId & 0xFFFFu) | (U32(instance) << 16));
      if (g.word_ == 0) g.word_ = 1u << 16;
      return g;
   }

   constexpr U32 value() const { return word_; }
   constexpr U16 pid() const { return static_cast<U16>(word_ & 0xFFFFu); }
   constexpr U16 iid() const { return static_cast<U16>(word_ >> 16); }
   constexpr bool valid() const { return word_ != 0; }
   constexpr explicit operator bool() const { return word_ != 0; }

   // The same process id with the next instance number; skips the word 0.
   constexpr GorvaId nextInstance() const {
      return make(pid(), static_cast<U16>(iid() + 1));
   }

   friend constexpr bool operator==(GorvaId a, GorvaId b) { return a.word_ == b.word_; }
   friend constexpr bool operator!=(GorvaId a, GorvaId b) { return a.word_ != b.word_; }

private:
   U32 word_ = 0;
};

static_assert(sizeof(GorvaId) == 4);

// Printed as an unsigned decimal number.
inline std::ostream& operator<<(std::ostream& os, GorvaId g) { return os << g.value(); }

} // namespace SharedMem
