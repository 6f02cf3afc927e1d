/*
 * Parses, prints and hashes IPv4 and IPv6 addresses, addresses of either family, and prefixes.
 * IpAddr holds one number, the other address types hold bytes in network order, and IpGenPrefix
 * builds on IpGenAddr. Whole strings go through parseExact, which calls the sequenceToValue of the
 * wanted type and refuses leftover text. Those readers also work inside longer text: they stop
 * after the value and move the cursor only on success.
 */
#include "Ulvix/IpAddr.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <arpa/inet.h>
#include <string>

namespace Ulvix {

namespace {

// An array and not a pointer, because the parsers use sizeof noneText - 1, which is 4, as the
// length to skip.
constexpr char noneText[] = "none";

// Reads four dotted decimal octets at the cursor. On failure the cursor does not move.
IpAddr readDotted(Kiv::Cursor& cursor, Kiv::Cursor end) {
   Kiv::Cursor p = cursor;
   U32 v = 0;
   for (int octet = 0; octet < 4; ++octet) {
      if (octet > 0) {
         if (p == end || *p != '.') TextUtil::invalid("IpAddr", cursor, end);
         ++p;
      }
      // Up to four digits are taken although three are the limit, so that "1000" is seen as too
      // long and not read as 100 with a 0 left over. The cap also keeps n from overflowing.
      Kiv::Cursor digits = p;
      unsigned n = 0;
      while (p != end && *p >= '0' && *p <= '9' && p - digits < 4) n = n * 10 + unsigned(*p++ - '0');
      std::ptrdiff_t len = p - digits;
      // A leading zero is refused, so "010" fails while a single "0" passes.
      if (len == 0 || len > 3 || n > 255 || (len > 1 && *digits == '0')) {
         TextUtil::invalid("IpAddr", cursor, end);
      }
      v = (v << 8) | n;
   }
   cursor = p;
   return IpAddr(v);
}

bool ip6Char(char c) { return TextUtil::hexDigit(c) >= 0 || c == ':' || c == '.'; }

// Reads an IPv6 address: the longest run of hexadecimal digits, colons and dots.
Ip6Addr readIp6(Kiv::Cursor& cursor, Kiv::Cursor end) {
   std::string_view run = TextUtil::takeWhile(cursor, end, ip6Char);
   U8 bytes[16];
   // 45 characters is the longest IPv6 text, as INET6_ADDRSTRLEN is 46 with the terminator. The
   // run is copied to a string because inet_pton needs a terminated one. The whole run must be an
   // address, so "::1." is refused and not read as "::1".
   if (run.empty() || run.size() > 45 || run.find(':') == std::string_view::npos ||
       inet_pton(AF_INET6, std::string(run).c_str(), bytes) != 1) {
      TextUtil::invalid("Ip6Addr", cursor, end);
   }
   cursor += run.size();
   return Ip6Addr(bytes);
}

std::string ip6Text(U8 const* bytes) {
   char buf[INET6_ADDRSTRLEN];
   inet_ntop(AF_INET6, bytes, buf, sizeof buf);
   return buf;
}

std::string dottedText(U32 v) {
   return std::to_string(v >> 24) + '.' + std::to_string((v >> 16) & 0xff) + '.' +
          std::to_string((v >> 8) & 0xff) + '.' + std::to_string(v & 0xff);
}

// Only the text itself may make up the value: no blanks around it.
template <typename T>
T parseExact(Kiv::String const& text, char const* what) {
   Kiv::Cursor cursor = text.begin();
   // The null pointer is never read; its type alone selects the sequenceToValue overload for T.
   T v = sequenceToValue(cursor, text.end(), static_cast<T*>(nullptr));
   if (cursor != text.end()) TextUtil::invalid(what, text.begin(), text.end());
   return v;
}

// Arithmetic wraps at 32 bits, and each step can be undone (the multiplications are by odd
// numbers), so different inputs always give different results.
U32 wangHash(U32 k) {
   k = ~k + (k << 15);
   k = k ^ (k >> 12);
   k = k + (k << 2);
   k = k ^ (k >> 4);
   k = k * 2057;
   k = k ^ (k >> 16);
   return k;
}

} // namespace

// --- IpAddr ---------------------------------------------------------------------------------

IpAddr::IpAddr(Kiv::String const& text) : value_(parseExact<IpAddr>(text, "IpAddr").value_) {}

Kiv::String IpAddr::stringValue() const { return dottedText(value_); }

void IpAddr::stringValueIs(Kiv::String const& text) { *this = parseExact<IpAddr>(text, "IpAddr"); }

U32 IpAddr::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

IpAddr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IpAddr*) { return readDotted(cursor, end); }

// --- Ip6Addr --------------------------------------------------------------------------------

Ip6Addr::Ip6Addr(Kiv::String const& text) : Ip6Addr(parseExact<Ip6Addr>(text, "Ip6Addr")) {}

Kiv::String Ip6Addr::stringValue() const { return ip6Text(bytes_); }

U32 Ip6Addr::hash() const {
   Kiv::Hash h;
   h.mix(bytes_, 16);
   return h.result();
}

Ip6Addr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, Ip6Addr*) { return readIp6(cursor, end); }

// --- IpGenAddr ------------------------------------------------------------------------------

IpGenAddr::IpGenAddr(IpAddr v4) : af_(AddressFamily::ipv4) {
   U32 v = v4.value();
   bytes_[0] = U8(v >> 24);
   bytes_[1] = U8(v >> 16);
   bytes_[2] = U8(v >> 8);
   bytes_[3] = U8(v);
}

IpGenAddr::IpGenAddr(Ip6Addr const& v6) : af_(AddressFamily::ipv6) {
   std::memcpy(bytes_, v6.bytes(), 16);
}

IpGenAddr::IpGenAddr(Kiv::String const& text) : IpGenAddr(parseExact<IpGenAddr>(text, "IpGenAddr")) {}

IpAddr IpGenAddr::v4Addr() const {
   if (af_ != AddressFamily::ipv4) throw Kiv::TypeException("IpGenAddr::v4Addr on an address that is not IPv4");
   return IpAddr(U32(bytes_[0]) << 24 | U32(bytes_[1]) << 16 | U32(bytes_[2]) << 8 | bytes_[3]);
}

Kiv::String IpGenAddr::stringValue() const {
   switch (af_) {
   case AddressFamily::ipv4: return v4Addr().stringValue();
   case AddressFamily::ipv6: return ip6Text(bytes_);
   default: return noneText;
   }
}

void IpGenAddr::stringValueIs(Kiv::String const& text) { *this = parseExact<IpGenAddr>(text, "IpGenAddr"); }

IpGenAddr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IpGenAddr*) {
   // Only the start of the text is compared, so "nonesuch" yields the unknown address with "such"
   // left at the cursor; parseExact then refuses it.
   if (TextUtil::startsWith(cursor, end, noneText)) {
      cursor += sizeof noneText - 1;
      return IpGenAddr();
   }
   // IPv6 text holds a colon before any dot (a dot only appears in an embedded IPv4 tail);
   // a dot first means an IPv4 address, possibly followed by a colon ("10.0.0.1:0").
   std::string_view run = TextUtil::takeWhile(cursor, end, ip6Char);
   std::size_t colon = run.find(':');
   if (colon != std::string_view::npos && run.find('.') > colon) return IpGenAddr(readIp6(cursor, end));
   // The error is raised again so that it names IpGenAddr instead of IpAddr. readDotted has not
   // moved the cursor when it fails, so the same text is reported.
   try {
      return IpGenAddr(readDotted(cursor, end));
   } catch (Kiv::RangeException const&) {
      TextUtil::invalid("IpGenAddr", cursor, end);
   }
}

// --- IpGenPrefix ----------------------------------------------------------------------------

IpGenPrefix::IpGenPrefix(IpGenAddr const& addr, U8 len) : len_(len) {
   // An address of unknown family has width 0, so the only length it accepts is 0.
   unsigned width = addr.isV4() ? 32 : addr.isV6() ? 128 : 0;
   if (len > width) {
      throw Kiv::RangeException("IpGenPrefix::len > " + std::to_string(width) + " not allowed");
   }
   U8 bytes[16];
   std::memcpy(bytes, addr.bytes(), 16);
   for (unsigned bit = len; bit < 128; ++bit) bytes[bit / 8] &= U8(~(0x80u >> (bit % 8)));
   if (addr.isV4()) {
      addr_ = IpGenAddr(IpAddr(U32(bytes[0]) << 24 | U32(bytes[1]) << 16 | U32(bytes[2]) << 8 | bytes[3]));
   } else if (addr.isV6()) {
      addr_ = IpGenAddr(Ip6Addr(bytes));
   }
}

IpGenPrefix::IpGenPrefix(Kiv::String const& text) { handleInitialized(text); }

void IpGenPrefix::handleInitialized(Kiv::String const& text) {
   *this = parseExact<IpGenPrefix>(text, "IpGenPrefix");
}

Kiv::String IpGenPrefix::stringValue() const {
   if (af() == AddressFamily::ipUnknown) return noneText;
   return addr_.stringValue().str() + "/" + std::to_string(unsigned{len_});
}

U32 IpGenPrefix::hash() const {
   U32 k;
   if (isV4()) {
      k = addr_.v4Addr().value() ^ len_;
   } else if (isV6()) {
      k = addr_.v6Addr().hash() ^ len_;
   } else {
      return 0;
   }
   return wangHash(k);
}

IpGenPrefix sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IpGenPrefix*) {
   if (TextUtil::startsWith(cursor, end, noneText)) {
      cursor += sizeof noneText - 1;
      return IpGenPrefix();
   }
   // Reading works on a copy, so a missing slash or a bad length leaves the caller's cursor in
   // front of the address.
   Kiv::Cursor p = cursor;
   IpGenAddr addr;
   U64 len;
   try {
      addr = sequenceToValue(p, end, static_cast<IpGenAddr*>(nullptr));
      Kiv::needString(p, end, "/");
      // The limit of 255 is the largest U8, which the cast below relies on; the limit of the
      // address family is left to the constructor.
      len = Kiv::dectol(p, end, 255);
   } catch (Kiv::RangeException const&) {
      TextUtil::invalid("IpGenPrefix", cursor, end);
   }
   if (addr.af() == AddressFamily::ipUnknown) TextUtil::invalid("IpGenPrefix", cursor, end);
   IpGenPrefix prefix(addr, static_cast<U8>(len)); // refuses a length beyond the family's width
   cursor = p;
   return prefix;
}

// --- text forms -----------------------------------------------------------------------------

Kiv::String valueToStrep(IpAddr a) { return a.stringValue(); }
Kiv::String valueToStrep(Ip6Addr const& a) { return a.stringValue(); }
Kiv::String valueToStrep(IpGenAddr const& a) { return a.stringValue(); }
// The text reads back as the same prefix, because the host bits were cleared on construction and
// "none" is accepted by the parser.
Kiv::String valueToStrep(IpGenPrefix const& p) { return p.stringValue(); }

std::ostream& operator<<(std::ostream& os, IpAddr a) { return os << a.stringValue(); }
std::ostream& operator<<(std::ostream& os, Ip6Addr const& a) { return os << a.stringValue(); }
std::ostream& operator<<(std::ostream& os, IpGenAddr const& a) { return os << a.stringValue(); }
std::ostream& operator<<(std::ostream& os, IpGenPrefix const& p) { return os << p.stringValue(); }

} // namespace Ulvix
