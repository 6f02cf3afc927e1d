// Kiv::Hash: the framework's value-hash accumulator.
//
// Hashes are stored in shared memory and compared across processes, so the function is fixed:
// Jenkins' one-at-a-time mix over the fed bytes, finished by its avalanche step, which spreads
// the low bits well (table buckets are the hash modulo a power of two). Multi-byte numbers are fed
// in little-endian byte order on every host.
#pragma once
#include "Kiv/Types.h"

namespace Kiv {

class Hash {
public:
   Hash() = default;

   void mix(void const* bytes, std::size_t length) {
      auto const* p = static_cast<unsigned char const*>(bytes);
      for (std::size_t i = 0; i < length; ++i) {
         state_ += p[i];
         state_ += state_ << 10;
         state_ ^= state_ >> 6;
      }
   }
   void mix(U8 v) { mixLe(v, 1); }
   void mix(bool v) { mixLe(v ? 1u : 0u, 1); }
   void mix(U16 v) { mixLe(v, 2); }
   void mix(U32 v) { mixLe(v, 4); }
   void mix(S32 v) { mixLe(static_cast<U32>(v), 4); }
   void mix(U64 v) { mixLe(v, 8); }

   U32 result() const {
      U32 h = state_;
      h += h << 3;
      h ^= h >> 11;
      h += h << 15;
      return h;
   }

   U32 state() const { return state_; }

private:
   void mixLe(U64 v, unsigned bytes) {
      for (unsigned i = 0; i < bytes; ++i) {
         state_ += static_cast<U32>((v >> (8 * i)) & 0xff);
         state_ += state_ << 10;
         state_ ^= state_ >> 6;
      }
   }

   U32 state_ = 0;
};

// Hash of a byte string: 0 for the empty string, otherwise the one-at-a-time hash of its bytes.
inline U32 stringHash(char const* data, std::size_t length) {
   if (length == 0) return 0;
   Hash h;
   h.mix(data, length);
   U32 r = h.result();
   return r ? r : 1;
}

// Reverses the bits of a 32-bit word (bit 0 becomes bit 31).
inline U32 bitReverse(U32 v) {
   v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
   v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
   v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
   v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
   return (v >> 16) | (v << 16);
}

} // namespace Kiv
