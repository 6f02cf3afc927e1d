// Helpers shared by the value-type tests of the platform layer.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace ValueTestUtil {

// Jenkins' one-at-a-time hash, written out independently of Kiv::Hash.
inline U32 oneAtATime(U8 const* bytes, std::size_t n) {
   U32 h = 0;
   for (std::size_t i = 0; i < n; ++i) {
      h += bytes[i];
      h += h << 10;
      h ^= h >> 6;
   }
   h += h << 3;
   h ^= h >> 11;
   h += h << 15;
   return h;
}
inline U32 oneAtATime(std::initializer_list<U8> bytes) { return oneAtATime(bytes.begin(), bytes.size()); }
inline U32 oneAtATime(std::vector<U8> const& bytes) { return oneAtATime(bytes.data(), bytes.size()); }
// The same over 32-bit words, each word's four bytes low byte first.
inline U32 oneAtATimeWords(std::vector<U32> const& words) {
   std::vector<U8> bytes;
   for (U32 w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(U8(w >> (8 * i)));
   return oneAtATime(bytes);
}

template <typename T>
std::string streamed(T const& v) {
   std::ostringstream os;
   os << v;
   return os.str();
}

// The message of the Kiv::RangeException that parsing `text` as a whole T raises, or "" when
// it parses.
template <typename T>
std::string parseError(Kiv::String const& text) {
   try {
      Kiv::strepToValue<T>(text);
   } catch (Kiv::RangeException const& e) {
      return e.what();
   }
   return "";
}

} // namespace ValueTestUtil
