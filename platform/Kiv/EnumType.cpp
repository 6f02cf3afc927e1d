/*
 * Converts between the numbers and names of an enumeration by looking them up in the attribute
 * table of its descriptor. Lookups by number go through nameOrNull, on which stringValue,
 * valueToStrep and the stream output build; lookups by name go through byName. Nothing is cached
 * or shared between calls. checkType has to run before byName, which reads the table without
 * testing the descriptor.
 */
#include "Kiv/EnumType.h"

#include "Kiv/Exception.h"

#include <string>

namespace Kiv {

namespace {

char const* typeName(KivType const* type) { return type && type->name ? type->name : "?"; }

void checkType(KivType const* type) {
   if (!type || type->kind != KindWord::enumeration) {
      throw TypeException(std::string("Kiv::EnumType: ") + typeName(type) +
                          " is not an enumeration");
   }
}

[[noreturn]] void notAnEnumerator(std::string const& what, KivType const* type) {
   throw RangeException(what + " is not an enumerator of " + typeName(type));
}

bool isIdentifierChar(char c) {
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Compares whole names, case included, in table order, so the first of two equal names would win.
// The type must be non-null.
KivAttr const* byName(std::string_view name, KivType const* type) {
   for (U32 i = 0; i < type->attrCount; ++i) {
      if (name == type->attrs[i].name) return &type->attrs[i];
   }
   return nullptr;
}

} // namespace

char const* EnumType<unsigned>::nameOrNull(unsigned value, KivType const* type) {
   checkType(type);
   KivAttr const* a = type->attr(U32{value});
   return a ? a->name : nullptr;
}

// A number is valid exactly when the table yields a name for it; it is then returned unchanged.
unsigned EnumType<unsigned>::instance(unsigned number, KivType const* type) {
   if (!nameOrNull(number, type)) notAnEnumerator(std::to_string(number), type);
   return number;
}

unsigned EnumType<unsigned>::instance(String const& name, KivType const* type) {
   checkType(type);
   KivAttr const* a = byName(name, type);
   if (!a) notAnEnumerator("'" + name.str() + "'", type);
   return a->id;
}

String EnumType<unsigned>::stringValue(unsigned value, KivType const* type) {
   char const* name = nameOrNull(value, type);
   if (!name) notAnEnumerator(std::to_string(value), type);
   return name;
}

String EnumType<unsigned>::valueToStrep(unsigned value, KivType const* type) {
   return stringValue(value, type);
}

std::ostream& EnumType<unsigned>::operatorLessLess(std::ostream& os, unsigned value,
                                                   KivType const* type) {
   return os << stringValue(value, type);
}

unsigned EnumType<unsigned>::sequenceToValue(Cursor& cursor, Cursor end, KivType const* type) {
   checkType(type);
   // The scan moves a copy and the cursor is set only after the lookup succeeded. For "pipe,7" the
   // name is "pipe" and the scan stops at the comma.
   Cursor stop = cursor;
   while (stop != end && isIdentifierChar(*stop)) ++stop;
   std::string_view name(cursor, static_cast<std::size_t>(stop - cursor));
   if (name.empty()) {
      std::string_view rest(cursor, static_cast<std::size_t>(end - cursor));
      // Keeps the message short when much text follows the cursor.
      if (rest.size() > 24) rest = rest.substr(0, 24);
      throw RangeException("expected an enumerator of " + std::string(typeName(type)) +
                           ", found '" + std::string(rest) + "'");
   }
   KivAttr const* a = byName(name, type);
   if (!a) notAnEnumerator("'" + std::string(name) + "'", type);
   cursor = stop;
   return a->id;
}

} // namespace Kiv
