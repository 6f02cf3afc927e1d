// The writer's comparison of a table file's header with the copy it keeps of what it wrote there:
// Glima::sameHeaderBytes, the check that runs before every change (a few wide compares into one
// accumulator and a single branch, no call), and Glima::firstHeaderDifference, the first byte that
// differs as text for the damage report, built only once the check has failed.
#pragma once
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include "Kiv/Types.h"

namespace Glima {

// Whether the `Size` bytes at `live` and at `written` agree, the `IgnoreSize` bytes from
// `IgnoreAt` (a field nobody reads) aside. `Size` is a multiple of 8; `written` (the writer's
// own copy) is 16-byte aligned, so each compare takes it straight from memory.
template <std::size_t Size, std::size_t IgnoreAt = Size, std::size_t IgnoreSize = 0>
inline bool sameHeaderBytes(void const* live, void const* written) {
   static_assert(Size % 8 == 0, "headers are compared in words of 8 bytes");
   static_assert(IgnoreAt + IgnoreSize <= Size || IgnoreSize == 0);
   using Block = U64 __attribute__((vector_size(16)));
   // The bits of the word at byte `at` that are compared (host byte order is little-endian).
   constexpr auto wordMask = [](std::size_t at) {
      U64 m = ~U64(0);
      for (std::size_t k = 0; k < 8; ++k) {
         if (at + k >= IgnoreAt && at + k < IgnoreAt + IgnoreSize) m &= ~(U64(0xFF) << (8 * k));
      }
      return m;
   };
   auto const* a = static_cast<unsigned char const*>(live);
   auto const* b = static_cast<unsigned char const*>(__builtin_assume_aligned(written, 16));
   Block acc = {0, 0};
#pragma GCC unroll 16
   for (std::size_t i = 0; i + 16 <= Size; i += 16) {
      Block x;
      Block y;
      std::memcpy(&x, a + i, 16);
      std::memcpy(&y, b + i, 16);
      Block d = x ^ y;
      if (IgnoreSize != 0 && i + 16 > IgnoreAt && i < IgnoreAt + IgnoreSize) {
         Block const m = {wordMask(i), wordMask(i + 8)};
         d &= m;
      }
      acc |= d;
   }
   U64 rest = acc[0] | acc[1];
   if constexpr (Size % 16 != 0) {
      constexpr std::size_t at = Size - 8;
      U64 x;
      U64 y;
      std::memcpy(&x, a + at, 8);
      std::memcpy(&y, b + at, 8);
      rest |= (x ^ y) & wordMask(at);
   }
   return rest == 0;
}

// " header byte:<offset> 0x<found> wrote:0x<written>" for the first of `size` bytes in which
// `live` and `written` differ (empty when none does).
inline std::string firstHeaderDifference(void const* live, void const* written, std::size_t size) {
   auto const* a = static_cast<unsigned char const*>(live);
   auto const* b = static_cast<unsigned char const*>(written);
   for (std::size_t i = 0; i < size; ++i) {
      if (a[i] == b[i]) continue;
      std::ostringstream os;
      os << " header byte:" << i << " 0x" << std::hex << unsigned(a[i]) << " wrote:0x" << unsigned(b[i]);
      return os.str();
   }
   return std::string();
}

} // namespace Glima
