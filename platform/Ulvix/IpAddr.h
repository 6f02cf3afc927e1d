// IP address value types: Ulvix::IpAddr (IPv4), Ulvix::Ip6Addr (IPv6), and the family-tagged
// Ulvix::IpGenAddr and Ulvix::IpGenPrefix used as fields and keys throughout the library.
//
// Images (stored as-is in shared-memory entries):
//   IpGenAddr    20 bytes: the address family as a 32-bit number (AddressFamily), then 16 address
//                bytes in network order; an IPv4 address fills the first 4 of them and the other
//                12 are zero. The default is all zero bytes (family ipUnknown).
//   IpGenPrefix  24 bytes: an IpGenAddr, the prefix length in one byte, three zero bytes. Host
//                bits below the length are always clear. The default is all zero bytes.
//
// Text forms: IPv4 dotted decimal ("10.0.0.1", "10.0.0.0/8"); IPv6 in the compressed form of
// RFC 5952 ("2001:db8::1", "2001:db8::/32"); a value of unknown family prints "none", which parses
// back to the default value.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <cstring>
#include <ostream>
#include <type_traits>

namespace Ulvix {

enum class AddressFamily : U32 {
   ipUnknown = 0,
   ipv4 = 1,
   ipv6 = 2,
};

// An IPv4 address, held as a host-order number (10.0.0.1 is 0x0a000001).
class IpAddr {
public:
   constexpr IpAddr() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   IpAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   constexpr explicit IpAddr(U32 hostValue) : value_(hostValue) {}
   // Parses the whole text as a dotted address; raises Kiv::RangeException otherwise.
   explicit IpAddr(Kiv::String const& text);

   constexpr U32 value() const { return value_; }
   Kiv::String stringValue() const;
   // Replaces the value by the dotted address that makes up the whole text; raises
   // Kiv::RangeException and keeps the old value on any other text.
   void stringValueIs(Kiv::String const& text);

   U32 hash() const;

   friend constexpr bool operator==(IpAddr, IpAddr) = default;
   friend constexpr auto operator<=>(IpAddr, IpAddr) = default;

private:
   U32 value_ = 0;
};

static_assert(sizeof(IpAddr) == 4 && std::is_trivially_copyable_v<IpAddr>);

// An IPv6 address: 16 bytes in network order.
class Ip6Addr {
public:
   Ip6Addr() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   Ip6Addr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   explicit Ip6Addr(U8 const (&bytes)[16]) { std::memcpy(bytes_, bytes, 16); }
   static Ip6Addr fromBytes(void const* sixteenBytes) {
      Ip6Addr a;
      std::memcpy(a.bytes_, sixteenBytes, 16);
      return a;
   }
   // Parses the whole text; raises Kiv::RangeException otherwise.
   explicit Ip6Addr(Kiv::String const& text);

   U8 const* bytes() const { return bytes_; }
   U8 byte(unsigned i) const { return bytes_[i]; }
   Kiv::String stringValue() const;

   // One-at-a-time hash of the 16 bytes in memory order. This is the address hash of every
   // IpGenAddr key (of any family).
   U32 hash() const;

   friend bool operator==(Ip6Addr const& a, Ip6Addr const& b) {
      return std::memcmp(a.bytes_, b.bytes_, 16) == 0;
   }
   friend std::strong_ordering operator<=>(Ip6Addr const& a, Ip6Addr const& b) {
      return std::memcmp(a.bytes_, b.bytes_, 16) <=> 0;
   }

private:
   U8 bytes_[16] = {};
};

static_assert(sizeof(Ip6Addr) == 16 && std::is_trivially_copyable_v<Ip6Addr>);

class IpGenAddr {
public:
   IpGenAddr() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   IpGenAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   IpGenAddr(IpAddr v4);
   IpGenAddr(Ip6Addr const& v6);
   // Parses the whole text ("10.0.0.1", "2001:db8::1" or "none"); raises Kiv::RangeException.
   explicit IpGenAddr(Kiv::String const& text);

   AddressFamily af() const { return af_; }
   bool isV4() const { return af_ == AddressFamily::ipv4; }
   bool isV6() const { return af_ == AddressFamily::ipv6; }
   // The IPv4 address; raises Kiv::TypeException when the family is not IPv4.
   IpAddr v4Addr() const;
   // The 16-byte address part, whatever the family.
   Ip6Addr v6Addr() const { return Ip6Addr::fromBytes(bytes_); }
   U8 const* bytes() const { return bytes_; }

   Kiv::String stringValue() const;
   void stringValueIs(Kiv::String const& text);

   // Ip6Addr::hash() of the 16-byte address part; the family is not mixed.
   U32 hash() const { return v6Addr().hash(); }

   friend bool operator==(IpGenAddr const& a, IpGenAddr const& b) {
      return a.af_ == b.af_ && std::memcmp(a.bytes_, b.bytes_, 16) == 0;
   }
   // Family first, then the address bytes.
   friend std::strong_ordering operator<=>(IpGenAddr const& a, IpGenAddr const& b) {
      if (a.af_ != b.af_) return static_cast<U32>(a.af_) <=> static_cast<U32>(b.af_);
      return std::memcmp(a.bytes_, b.bytes_, 16) <=> 0;
   }

private:
   AddressFamily af_ = AddressFamily::ipUnknown;
   U8 bytes_[16] = {};
};

static_assert(sizeof(IpGenAddr) == 20 && alignof(IpGenAddr) == 4);
static_assert(std::is_trivially_copyable_v<IpGenAddr> && std::is_standard_layout_v<IpGenAddr>);

class IpGenPrefix {
public:
   IpGenPrefix() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   IpGenPrefix(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // The prefix of `addr` with `len` leading bits; host bits are cleared. Raises
   // Kiv::RangeException for a length above the family's width (32, 128; 0 for ipUnknown).
   IpGenPrefix(IpGenAddr const& addr, U8 len);
   // handleInitialized of the text.
   explicit IpGenPrefix(Kiv::String const& text);

   // Sets the prefix from its whole text form ("10.0.0.0/8", "2001:db8::/32", "none"); raises
   // Kiv::RangeException and keeps the old value on any other text.
   void handleInitialized(Kiv::String const& text);

   AddressFamily af() const { return addr_.af(); }
   bool isV4() const { return addr_.isV4(); }
   bool isV6() const { return addr_.isV6(); }
   IpGenAddr const& addr() const { return addr_; }
   U8 len() const { return len_; }
   Kiv::String stringValue() const;

   // k = (IPv4: the host-order address; IPv6: the address's Ip6Addr hash) XOR the length, then
   // Thomas Wang's 32-bit integer hash of k; 0 for a prefix of unknown family.
   U32 hash() const;

   friend bool operator==(IpGenPrefix const& a, IpGenPrefix const& b) {
      return a.addr_ == b.addr_ && a.len_ == b.len_;
   }
   // Address (family, then bytes) first, then the length.
   friend std::strong_ordering operator<=>(IpGenPrefix const& a, IpGenPrefix const& b) {
      if (auto c = a.addr_ <=> b.addr_; c != 0) return c;
      return a.len_ <=> b.len_;
   }

private:
   IpGenAddr addr_;
   U8 len_ = 0;
   U8 pad_[3] = {0, 0, 0};
};

static_assert(sizeof(IpGenPrefix) == 24 && alignof(IpGenPrefix) == 4);
static_assert(std::is_trivially_copyable_v<IpGenPrefix> && std::is_standard_layout_v<IpGenPrefix>);

Kiv::String valueToStrep(IpAddr a);
Kiv::String valueToStrep(Ip6Addr const& a);
Kiv::String valueToStrep(IpGenAddr const& a);
Kiv::String valueToStrep(IpGenPrefix const& p);

// Parsers: each reads one value at the cursor and leaves the cursor behind it; raise
// Kiv::RangeException on bad text. An IpAddr is four decimal octets (0 to 255, no leading
// zeros); an IpGenAddr is an IPv4 address, an IPv6 address or "none"; an IpGenPrefix is an
// IpGenAddr, "/" and the decimal length (or "none" alone).
IpAddr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IpAddr*);
Ip6Addr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, Ip6Addr*);
IpGenAddr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IpGenAddr*);
IpGenPrefix sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IpGenPrefix*);

std::ostream& operator<<(std::ostream& os, IpAddr a);
std::ostream& operator<<(std::ostream& os, Ip6Addr const& a);
std::ostream& operator<<(std::ostream& os, IpGenAddr const& a);
std::ostream& operator<<(std::ostream& os, IpGenPrefix const& p);

} // namespace Ulvix

template <> struct std::hash<Ulvix::IpGenAddr> {
   std::size_t operator()(Ulvix::IpGenAddr const& a) const noexcept { return a.hash(); }
};
template <> struct std::hash<Ulvix::IpGenPrefix> {
   std::size_t operator()(Ulvix::IpGenPrefix const& p) const noexcept { return p.hash(); }
};
