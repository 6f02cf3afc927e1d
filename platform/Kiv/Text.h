// Text forms and parsers of the framework.
//
// Protocol, for every type T that has a text form:
//   Kiv::String valueToStrep(T const&)                         the text form (found by ADL)
//   T sequenceToValue(String::IteratorConst& cursor,
//                     String::IteratorConst end, T*)           reads one T at the cursor, moves the
//                                                               cursor behind it; the pointer only
//                                                               selects the overload. Raises
//                                                               Kiv::RangeException on bad text.
// Builtins: booleans print "True"/"False"; integers in decimal; doubles with 17 significant digits
// (as reflection prints them: every double reads back exactly, "nan" and "inf" included); strings
// in single quotes with backslash escapes for the quote and the backslash.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <cstdarg>
#include <string>
#include <type_traits>

namespace Kiv {

using Cursor = String::IteratorConst;

String valueToStrep(bool v);
String valueToStrep(U8 v);
String valueToStrep(U16 v);
String valueToStrep(U32 v);
String valueToStrep(U64 v);
String valueToStrep(S32 v);
String valueToStrep(S64 v);
String valueToStrep(double v);
String valueToStrep(String const& v);
String valueToStrep(Name const& v);

bool sequenceToValue(Cursor& cursor, Cursor end, bool*);
U8 sequenceToValue(Cursor& cursor, Cursor end, U8*);
U16 sequenceToValue(Cursor& cursor, Cursor end, U16*);
U32 sequenceToValue(Cursor& cursor, Cursor end, U32*);
U64 sequenceToValue(Cursor& cursor, Cursor end, U64*);
S32 sequenceToValue(Cursor& cursor, Cursor end, S32*);
S64 sequenceToValue(Cursor& cursor, Cursor end, S64*);
double sequenceToValue(Cursor& cursor, Cursor end, double*);
String sequenceToValue(Cursor& cursor, Cursor end, String*);
Name sequenceToValue(Cursor& cursor, Cursor end, Name*);

// Requires exactly `text` at the cursor and moves the cursor behind it; raises
// Kiv::RangeException naming the expected text and what stood there otherwise.
void needString(Cursor& cursor, Cursor end, char const* text);

// Reads an unsigned decimal number (at least one digit) no larger than `max`; raises
// Kiv::RangeException on no digits or overflow.
U64 dectol(Cursor& cursor, Cursor end, U64 max = ~U64{0});

// The end of the text of one attribute inside a wrapped text form: the first "," or "}" at
// bracket depth 0 at or after the cursor, skipping single-quoted strings; `end` if none.
Cursor attrExtentEnd(Cursor cursor, Cursor end);

// Raises a Kiv::RangeException that names the attribute in front of the original text.
[[noreturn]] void rethrowFromDeserializeAttr(RangeException const& e, char const* attrName);

// Checks that nothing but trailing blanks follows the cursor.
void strepToValueEnd(Cursor cursor, Cursor end);

// Parses one attribute of type T bounded to its own extent (so greedy parsers stop at the
// attribute's end); the whole extent must be consumed. Errors name the attribute.
template <typename T>
T deserializeAttr(Cursor& cursor, Cursor end, char const* attrName) {
   Cursor extent = attrExtentEnd(cursor, end);
   try {
      T v = sequenceToValue(cursor, extent, static_cast<T*>(nullptr));
      if (cursor != extent) {
         throw RangeException(std::string("unexpected text '") + std::string(cursor, extent) +
                              "'");
      }
      return v;
   } catch (RangeException const& e) {
      rethrowFromDeserializeAttr(e, attrName);
   }
}

// Builds a value from its whole text form.
template <typename T>
T strepToValue(String const& text) {
   Cursor cursor = text.begin();
   T v = sequenceToValue(cursor, text.end(), static_cast<T*>(nullptr));
   strepToValueEnd(cursor, text.end());
   return v;
}

// printf-style formatting into a String.
String format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));
String vformat(char const* fmt, va_list args);

// The readable name of a mangled C++ type name.
String demangle(char const* mangled);

} // namespace Kiv
