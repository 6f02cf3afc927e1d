// Kiv::Hash: the framework's value-hash accumulator.
//
// Hashes are stored in shared memory and compared across processes, so the function is fixed:
// Jenkins' one-at-a-time mix over the fed bytes, finished by its avalanche step, which spreads
// the low bits well (table buckets are the hash modulo a power of two). Multi-byte numbers are fed
// in little-endian byte order on every host.
//
// The mix is one dependent step a byte, so the code only takes the loop around it away: a number
// is fed in its byte count of straight steps (a key of fixed-size members hashes without a loop or
// a variable shift), a byte string eight straight steps at a time. The figures are those of the
// plain byte loop for every input (tests/platform/Kiv/HashStringTest.cpp pins them).
//
// For numbers the step's `s += s << 10` is written as the multiply `s *= 1025` (the same modulo
// 2^32) by a factor the compiler cannot see through; left alone, the compiler turns it back into
// a copy, a shift and an add. One instruction instead of three keeps a key of fixed-size members
// short to hash, so that a table lookup's hash fits in the processor's window beside the previous
// lookup's cache misses. A byte string keeps the shift and add: its loop is one long dependent
// chain, where the multiply's longer latency would cost more than its fewer instructions save.
#pragma once
#include <cstddef>
#include <utility>
#include "Kiv/Types.h"

namespace Kiv {

class Hash {
public:
   Hash() = default;

   void mix(void const* bytes, std::size_t length) {
      auto const* p = static_cast<unsigned char const*>(bytes);
      U32 s = state_;
      std::size_t i = 0;
      for (; i + 8 <= length; i += 8) {
         s = step(s, p[i]);
         s = step(s, p[i + 1]);
         s = step(s, p[i + 2]);
         s = step(s, p[i + 3]);
         s = step(s, p[i + 4]);
         s = step(s, p[i + 5]);
         s = step(s, p[i + 6]);
         s = step(s, p[i + 7]);
      }
      for (; i < length; ++i) s = step(s, p[i]);
      state_ = s;
   }
   void mix(U8 v) { mixLe<1>(v); }
   void mix(bool v) { mixLe<1>(v ? 1u : 0u); }
   void mix(U16 v) { mixLe<2>(v); }
   void mix(U32 v) { mixLe<4>(v); }
   void mix(S32 v) { mixLe<4>(static_cast<U32>(v)); }
   void mix(U64 v) { mixLe<8>(v); }

   U32 result() const {
      U32 h = state_;
      h += h << 3;
      h ^= h >> 11;
      h *= opaque(finishFactor); // h += h << 15
      return h;
   }

   U32 state() const { return state_; }

private:
   // s + (s << 10) and h + (h << 15), modulo 2^32.
   static constexpr U32 stepFactor = 1025u;
   static constexpr U32 finishFactor = 32769u;
   // `v` as a value the compiler must take as unknown, so that a multiply by it stays one.
   static U32 opaque(U32 v) {
#if defined(__GNUC__)
      __asm__("" : "+r"(v));
#endif
      return v;
   }
   // One byte into the state.
   static U32 step(U32 s, U32 byte) {
      s += byte;
      s += s << 10;
      s ^= s >> 6;
      return s;
   }
   // The same step with `m` = stepFactor.
   static U32 step(U32 s, U32 byte, U32 m) {
      s += byte;
      s *= m;
      s ^= s >> 6;
      return s;
   }
   // The low `bytes` bytes of v, least significant first, in straight steps.
   template <unsigned bytes>
   void mixLe(U64 v) {
      U32 const m = opaque(stepFactor);
      state_ = [&]<std::size_t... i>(std::index_sequence<i...>) {
         U32 s = state_;
         ((s = step(s, static_cast<U32>(v >> (8 * i)) & 0xffu, m)), ...);
         return s;
      }(std::make_index_sequence<bytes>{});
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
