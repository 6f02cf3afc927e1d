/*
 * Holds the text and byte access of a six-byte id: printing and parsing share the layout of three
 * groups of two bytes, and the string constructor is the parser plus a check that nothing follows.
 * Byte access refuses an index above 5 before it touches the array.
 */
#include "Routing/Isis/SystemId.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <string>

namespace Routing::Isis {

using Ulvix::TextUtil::hexChar;
using Ulvix::TextUtil::hexDigit;

SystemId::SystemId(Kiv::String const& text) {
   Kiv::Cursor cursor = text.begin();
   *this = sequenceToValue(cursor, text.end(), static_cast<SystemId*>(nullptr));
   // The parser stops after the third group, so "0102.0304.abcdef" gets this far and is refused
   // for its "ef".
   if (cursor != text.end()) Ulvix::TextUtil::invalid("SystemId", text.begin(), text.end());
}

U8 SystemId::byte(unsigned i) const {
   if (i > 5) throw Kiv::RangeException("SystemId::byte index > 5 not allowed");
   return bytes_[i];
}

void SystemId::byteIs(unsigned i, U8 value) {
   if (i > 5) throw Kiv::RangeException("SystemId::byte index > 5 not allowed");
   bytes_[i] = value;
}

Kiv::String SystemId::stringValue() const {
   std::string out;
   for (int i = 0; i < 6; ++i) {
      if (i == 2 || i == 4) out += '.';
      out += hexChar(bytes_[i] >> 4);
      out += hexChar(bytes_[i]);
   }
   return out;
}

U32 SystemId::hash() const {
   Kiv::Hash h;
   h.mix(bytes_, 6);
   return h.result();
}

Kiv::String valueToStrep(SystemId const& id) { return id.stringValue(); }

SystemId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, SystemId*) {
   Kiv::Cursor p = cursor;
   U8 bytes[6];
   for (int group = 0; group < 3; ++group) {
      if (group) {
         if (p == end || *p != '.') Ulvix::TextUtil::invalid("SystemId", cursor, end);
         ++p;
      }
      // Four characters must remain, because the loop below reads two pairs without testing for
      // the end.
      if (end - p < 4) Ulvix::TextUtil::invalid("SystemId", cursor, end);
      for (int k = 0; k < 2; ++k) {
         int hi = hexDigit(p[0]), lo = hexDigit(p[1]);
         if (hi < 0 || lo < 0) Ulvix::TextUtil::invalid("SystemId", cursor, end);
         // In "0102.0304.abcd", group 1 with k 1 gives index 3, which takes the digits 0 and 4 as
         // 0x04.
         bytes[group * 2 + k] = U8(hi << 4 | lo);
         p += 2;
      }
   }
   cursor = p;
   return SystemId(bytes);
}

std::ostream& operator<<(std::ostream& os, SystemId const& id) { return os << id.stringValue(); }

} // namespace Routing::Isis
