/*
 * Converts six-byte Ethernet addresses to and from text, and guards access to single bytes. Text
 * comes in through sequenceToValue, which reads one address at a cursor and leaves what follows to
 * its caller; the string constructor builds on it and refuses leftover text. Printing and
 * streaming both go through stringValue.
 */
#include "Ulvix/EthAddr.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <string>

namespace Ulvix {

EthAddr::EthAddr(Kiv::String const& text) {
   Kiv::Cursor cursor = text.begin();
   *this = sequenceToValue(cursor, text.end(), static_cast<EthAddr*>(nullptr));
   if (cursor != text.end()) TextUtil::invalid("EthAddr", text.begin(), text.end());
}

U8 EthAddr::byte(unsigned i) const {
   if (i > 5) throw Kiv::RangeException("EthAddr::byte index > 5 not allowed");
   return bytes_[i];
}

void EthAddr::byteIs(unsigned i, U8 value) {
   if (i > 5) throw Kiv::RangeException("EthAddr::byte index > 5 not allowed");
   bytes_[i] = value;
}

Kiv::String EthAddr::stringValue() const {
   std::string out;
   for (int i = 0; i < 6; ++i) {
      if (i) out += ':';
      out += TextUtil::hexChar(bytes_[i] >> 4);
      // hexChar gets the whole byte here, so this relies on it using only the low four bits.
      out += TextUtil::hexChar(bytes_[i]);
   }
   return out;
}

U32 EthAddr::hash() const {
   Kiv::Hash h;
   h.mix(bytes_, 6);
   return h.result();
}

Kiv::String valueToStrep(EthAddr const& a) { return a.stringValue(); }

EthAddr sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, EthAddr*) {
   Kiv::Cursor p = cursor;
   U8 bytes[6];
   for (int i = 0; i < 6; ++i) {
      if (i) {
         if (p == end || *p != ':') TextUtil::invalid("EthAddr", cursor, end);
         ++p;
      }
      // Two characters must remain before p[0] and p[1] are read. The caller's cursor has not
      // moved yet, so a refusal leaves it at the start.
      if (end - p < 2) TextUtil::invalid("EthAddr", cursor, end);
      int hi = TextUtil::hexDigit(p[0]), lo = TextUtil::hexDigit(p[1]);
      if (hi < 0 || lo < 0) TextUtil::invalid("EthAddr", cursor, end);
      bytes[i] = U8(hi << 4 | lo);
      p += 2;
   }
   cursor = p;
   return EthAddr(bytes);
}

std::ostream& operator<<(std::ostream& os, EthAddr const& a) { return os << a.stringValue(); }

} // namespace Ulvix
