// Kiv::Unaligned<T>: a 64-bit number stored at a 4-byte boundary of a shared-memory layout (a
// last-update time at offset 60 of a table entry). Its bytes are copied in and out, so no
// misaligned load or store ever happens; it converts to and from the number and compares, prints
// and parses exactly as the number does. The generator uses it for such fields of layout= types.
#pragma once
#include "Kiv/String.h"
#include "Kiv/Text.h"

#include <cstring>
#include <type_traits>

namespace Kiv {

template <typename T>
class Unaligned {
public:
   static_assert(std::is_trivially_copyable_v<T> && sizeof(T) == 8);
   Unaligned() = default;
   Unaligned(T v) { std::memcpy(bytes_, &v, sizeof v); }
   operator T() const {
      T v;
      std::memcpy(&v, bytes_, sizeof v);
      return v;
   }
   friend bool operator==(Unaligned a, Unaligned b) { return T(a) == T(b); }
   friend bool operator<(Unaligned a, Unaligned b) { return T(a) < T(b); }

private:
   unsigned char bytes_[sizeof(T)] = {};
};

template <typename T>
String valueToStrep(Unaligned<T> v) {
   return valueToStrep(T(v));
}

template <typename T>
Unaligned<T> sequenceToValue(Cursor& cursor, Cursor end, Unaligned<T>*) {
   return Unaligned<T>(sequenceToValue(cursor, end, static_cast<T*>(nullptr)));
}

} // namespace Kiv
