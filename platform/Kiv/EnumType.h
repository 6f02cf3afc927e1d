// Kiv::EnumType: the framework's enumeration support.
//
// An enumeration is an unsigned 32-bit number. Its descriptor (Kiv::KivType, kind
// KindWord::enumeration) lists the enumerators in its attribute table: name = the enumerator's
// name, id = its number. Every conversion between numbers and names goes through this class,
// driven by that descriptor; the generated free functions of each enumeration only forward here.
//
// Text form: the enumerator's name. In text a name is the longest run of identifier characters
// (letters, digits, '_') at the cursor; nothing is skipped before it.
//
// A number that is not an enumerator of the type, a name that is not one, or text without a name
// at the cursor raises Kiv::RangeException naming the type and what was given, e.g.
//   "7 is not an enumerator of Mpls::TtlMode"
//   "'pipes' is not an enumerator of Mpls::TtlMode"
// (sequenceToValue leaves the cursor where it was when it raises).
#pragma once
#include "Kiv/KivType.h"
#include "Kiv/String.h"
#include "Kiv/Text.h"

#include <ostream>

namespace Kiv {

template <typename U>
class EnumType;

template <>
class EnumType<unsigned> {
public:
   // The enumerator with the given number.
   static unsigned instance(unsigned number, KivType const* type);
   // The enumerator with the given name.
   static unsigned instance(String const& name, KivType const* type);
   // Writes the enumerator's name.
   static std::ostream& operatorLessLess(std::ostream& os, unsigned value, KivType const* type);
   // The text form: the enumerator's name.
   static String valueToStrep(unsigned value, KivType const* type);
   // Reads an enumerator's name at the cursor and moves the cursor behind it.
   static unsigned sequenceToValue(Cursor& cursor, Cursor end, KivType const* type);
   // The enumerator's name.
   static String stringValue(unsigned value, KivType const* type);

   // The enumerator's name, or null when the number is not an enumerator (no exception).
   static char const* nameOrNull(unsigned value, KivType const* type);
};

} // namespace Kiv
