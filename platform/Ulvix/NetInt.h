// Ulvix::NetU32 and Ulvix::NetU16: unsigned integers held in network byte order.
//
// The image is the bytes in network order (most significant first) with byte alignment, so the
// types embed without padding in packed layouts (a 6-byte LDP identifier is a NetU32 and a
// NetU16). Equality and order are those of the numbers; the hash is Wang's 32-bit multiplicative
// integer hash of the host-order number (a NetU16 zero-extended). Text form: the number in decimal.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <cstring>
#include <ostream>
#include <type_traits>

namespace Ulvix {

// Wang's 32-bit multiplicative integer hash: the network integers' own hash.
constexpr U32 netIntHash(U32 x) {
   U32 h = (x ^ 61) ^ (x >> 16);
   h = h * 9;
   h = h ^ (h >> 4);
   h = h * 0x27D4EB2Du;
   h = h ^ (h >> 15);
   return h;
}

class NetU32 {
public:
   constexpr NetU32() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   NetU32(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // From a host-order number.
   constexpr explicit NetU32(U32 value)
      : bytes_{U8(value >> 24), U8(value >> 16), U8(value >> 8), U8(value)} {}
   // From a word that already holds the network-order bytes in memory order.
   static NetU32 fromNbo(U32 nboWord) {
      NetU32 n;
      std::memcpy(n.bytes_, &nboWord, 4);
      return n;
   }

   // The host-order number.
   constexpr U32 value() const {
      return U32(bytes_[0]) << 24 | U32(bytes_[1]) << 16 | U32(bytes_[2]) << 8 | bytes_[3];
   }
   // The network-order bytes as a word in memory order.
   U32 nboValue() const {
      U32 w;
      std::memcpy(&w, bytes_, 4);
      return w;
   }
   U8 const* bytes() const { return bytes_; }

   constexpr U32 hash() const { return netIntHash(value()); }

   friend constexpr bool operator==(NetU32 const& a, NetU32 const& b) { return a.value() == b.value(); }
   friend constexpr std::strong_ordering operator<=>(NetU32 const& a, NetU32 const& b) {
      return a.value() <=> b.value();
   }

private:
   U8 bytes_[4] = {0, 0, 0, 0};
};

class NetU16 {
public:
   constexpr NetU16() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   NetU16(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   constexpr explicit NetU16(U16 value) : bytes_{U8(value >> 8), U8(value)} {}
   static NetU16 fromNbo(U16 nboWord) {
      NetU16 n;
      std::memcpy(n.bytes_, &nboWord, 2);
      return n;
   }

   constexpr U16 value() const { return U16(U16(bytes_[0]) << 8 | bytes_[1]); }
   U16 nboValue() const {
      U16 w;
      std::memcpy(&w, bytes_, 2);
      return w;
   }
   U8 const* bytes() const { return bytes_; }

   constexpr U32 hash() const { return netIntHash(value()); }

   friend constexpr bool operator==(NetU16 const& a, NetU16 const& b) { return a.value() == b.value(); }
   friend constexpr std::strong_ordering operator<=>(NetU16 const& a, NetU16 const& b) {
      return a.value() <=> b.value();
   }

private:
   U8 bytes_[2] = {0, 0};
};

static_assert(sizeof(NetU32) == 4 && alignof(NetU32) == 1 && std::is_trivially_copyable_v<NetU32>);
static_assert(sizeof(NetU16) == 2 && alignof(NetU16) == 1 && std::is_trivially_copyable_v<NetU16>);

Kiv::String valueToStrep(NetU32 const& v);
Kiv::String valueToStrep(NetU16 const& v);
NetU32 sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, NetU32*);
NetU16 sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, NetU16*);
std::ostream& operator<<(std::ostream& os, NetU32 const& v);
std::ostream& operator<<(std::ostream& os, NetU16 const& v);

} // namespace Ulvix
