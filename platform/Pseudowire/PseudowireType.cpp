/*
 * Converts pseudowire types to and from text through one table that serves both directions, so a
 * name added there is at once printed and parsed. Printing falls back to the decimal number when
 * the table has no name, and parsing accepts either form.
 */
#include "Pseudowire/PseudowireType.h"

#include "Ulvix/TextUtil.h"

#include <string>

namespace Pseudowire {

namespace {

struct TypeName {
   PseudowireType type;
   char const* name;
};
constexpr TypeName typeNames[] = {
   {PseudowireType::unknown, "unknown"},
   {PseudowireType::ethernetTagged, "ethernetTagged"},
   {PseudowireType::ethernetRaw, "ethernetRaw"},
};

} // namespace

char const* pseudowireTypeName(PseudowireType t) {
   for (auto const& n : typeNames) {
      if (n.type == t) return n.name;
   }
   return nullptr;
}

Kiv::String valueToStrep(PseudowireType t) {
   if (char const* name = pseudowireTypeName(t)) return name;
   return std::to_string(static_cast<S32>(t));
}

PseudowireType sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, PseudowireType*) {
   std::string_view word = Ulvix::TextUtil::takeWhile(cursor, end, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
   });
   if (!word.empty()) {
      for (auto const& n : typeNames) {
         if (word == n.name) {
            cursor += word.size();
            return n.type;
         }
      }
      // A word that is not in the table is refused here and never tried as a number.
      Ulvix::TextUtil::invalid("PseudowireType", cursor, end);
   }
   try {
      // The number is read through a copy, so the cursor still marks its start if it is out of
      // range; "7" has no name but parses, and prints as "7" again.
      Kiv::Cursor p = cursor;
      S32 v = Kiv::sequenceToValue(p, end, static_cast<S32*>(nullptr));
      cursor = p;
      return static_cast<PseudowireType>(v);
   } catch (Kiv::RangeException const&) {
      Ulvix::TextUtil::invalid("PseudowireType", cursor, end);
   }
}

std::ostream& operator<<(std::ostream& os, PseudowireType t) { return os << valueToStrep(t); }

} // namespace Pseudowire
