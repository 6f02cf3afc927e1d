// Ulvix::EthAddr: a 48-bit Ethernet (MAC) address; six bytes in wire order, byte-aligned.
// Text form: six pairs of lower-case hexadecimal digits separated by colons
// ("00:1c:73:00:00:01"); the parser also takes upper-case digits. The default is all zero.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <cstring>
#include <ostream>
#include <type_traits>

namespace Ulvix {

class EthAddr {
public:
   EthAddr() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   EthAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   explicit EthAddr(U8 const (&bytes)[6]) { std::memcpy(bytes_, bytes, 6); }
   EthAddr(U8 b0, U8 b1, U8 b2, U8 b3, U8 b4, U8 b5) : bytes_{b0, b1, b2, b3, b4, b5} {}
   // Parses the whole text; raises Kiv::RangeException otherwise.
   explicit EthAddr(Kiv::String const& text);

   U8 const* bytes() const { return bytes_; }
   // Byte `i` (0 the first on the wire); raises Kiv::RangeException for i above 5.
   U8 byte(unsigned i) const;
   void byteIs(unsigned i, U8 value);
   bool isZero() const { return *this == EthAddr(); }
   Kiv::String stringValue() const;

   // One-at-a-time hash of the six bytes.
   U32 hash() const;

   friend bool operator==(EthAddr const& a, EthAddr const& b) { return std::memcmp(a.bytes_, b.bytes_, 6) == 0; }
   friend std::strong_ordering operator<=>(EthAddr const& a, EthAddr const& b) {
      return std::memcmp(a.bytes_, b.bytes_, 6) <=> 0;
   }

private:
   U8 bytes_[6] = {};
};

static_assert(sizeof(EthAddr) == 6 && alignof(EthAddr) == 1 && std::is_trivially_copyable_v<EthAddr>);

Kiv::String valueToStrep(EthAddr const& a);
EthAddr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, EthAddr*);
std::ostream& operator<<(std::ostream& os, EthAddr const& a);

} // namespace Ulvix

template <> struct std::hash<Ulvix::EthAddr> {
   std::size_t operator()(Ulvix::EthAddr const& a) const noexcept { return a.hash(); }
};
