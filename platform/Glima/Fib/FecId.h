// Glima::Fib::FecId: the id of a forwarding equivalence class of the platform's FIB, an unsigned
// 64-bit number (default 0).
//
// The image is 8 bytes with 4-byte alignment (the number's native bytes held as two 32-bit
// words), so the id sits at any 4-byte boundary of a shared-memory entry. Ids compare as one
// 64-bit number. The hash is the one-at-a-time hash over the 8 bytes in memory order. Text form:
// the number in decimal; the parser reads it back and refuses anything that does not fit 64 bits.
// Attribute-log form: the 64-bit number.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <cstring>
#include <ostream>
#include <type_traits>

namespace Glima::Fib {

class FecId {
public:
   FecId() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   FecId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   explicit FecId(U64 value) { valueIs(value); }

   U64 value() const {
      U64 v;
      std::memcpy(&v, words_, sizeof v);
      return v;
   }
   void valueIs(U64 value) { std::memcpy(words_, &value, sizeof value); }

   U32 hash() const;
   Kiv::String toStrep() const;

   friend bool operator==(FecId a, FecId b) { return a.value() == b.value(); }
   friend std::strong_ordering operator<=>(FecId a, FecId b) { return a.value() <=> b.value(); }

private:
   U32 words_[2] = {0, 0};
};

static_assert(sizeof(FecId) == 8 && alignof(FecId) == 4);
static_assert(std::is_trivially_copyable_v<FecId> && std::is_standard_layout_v<FecId>);

Kiv::String valueToStrep(FecId v);
FecId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, FecId*);
std::ostream& operator<<(std::ostream& os, FecId v);

} // namespace Glima::Fib

template <> struct std::hash<Glima::Fib::FecId> {
   std::size_t operator()(Glima::Fib::FecId v) const noexcept { return v.hash(); }
};
