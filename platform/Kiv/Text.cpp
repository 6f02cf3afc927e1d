/*
 * Converts values to text and back. Each sequenceToValue reads one value at the cursor and moves
 * the cursor past it; the unnamed pointer argument only selects the overload. Integers go through
 * dectol, which checks the range, while attrExtentEnd finds where one value stops in a longer
 * text. Bad text raises RangeException and leaves the cursor where it was. Text after a value is
 * left for the caller, who can reject it with strepToValueEnd.
 */
#include "Kiv/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <limits>
#include <memory>

namespace Kiv {

String valueToStrep(bool v) { return v ? "True" : "False"; }
// Small integers print as numbers, so a U8 of 65 gives "65" and not "A".
String valueToStrep(U8 v) { return std::to_string(unsigned{v}); }
String valueToStrep(U16 v) { return std::to_string(unsigned{v}); }
String valueToStrep(U32 v) { return std::to_string(U64{v}); }
String valueToStrep(U64 v) { return std::to_string(v); }
String valueToStrep(S32 v) { return std::to_string(v); }
String valueToStrep(S64 v) { return std::to_string(v); }

// Seventeen significant digits are enough for any finite double to read back as the same value, at
// the price of longer text: 0.1 prints as 0.10000000000000001.
String valueToStrep(double v) { return format("%.17g", v); }

// Quotes and backslashes get a backslash in front, so it's becomes 'it\'s'. The String reader
// below undoes exactly this, so the two must change together.
String valueToStrep(String const& v) {
   std::string out;
   out.reserve(v.size() + 2);
   out += '\'';
   for (char c : v.str()) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
   }
   out += '\'';
   return out;
}
String valueToStrep(Name const& v) { return valueToStrep(static_cast<String const&>(v)); }

namespace {

// Quotes at most 24 characters of the input, to keep error messages short.
std::string preview(Cursor cursor, Cursor end) {
   std::size_t n = static_cast<std::size_t>(end - cursor);
   if (n > 24) return std::string(cursor, 24) + "...";
   return std::string(cursor, n);
}

template <typename T>
T readUnsigned(Cursor& cursor, Cursor end, char const* what) {
   try {
      // T's maximum is the limit, so the cast cannot lose bits.
      return static_cast<T>(dectol(cursor, end, static_cast<U64>(std::numeric_limits<T>::max())));
   } catch (RangeException const&) {
      throw RangeException(std::string("Invalid ") + what);
   }
}

template <typename T>
T readSigned(Cursor& cursor, Cursor end, char const* what) {
   bool negative = cursor != end && *cursor == '-';
   Cursor start = cursor;
   if (negative) ++cursor;
   // The negative side reaches one further: for S32 the limit is 2147483648 after a minus sign and
   // 2147483647 without.
   U64 limit = negative ? U64(std::numeric_limits<T>::max()) + 1 : U64(std::numeric_limits<T>::max());
   try {
      U64 magnitude = dectol(cursor, end, limit);
      // Subtracting 1 before the negation and again after it avoids signed overflow at the
      // minimum. For S64, magnitude 2^63 becomes 2^63-1, then -(2^63-1), then -2^63; "-0" still
      // gives 0.
      return negative ? static_cast<T>(-static_cast<S64>(magnitude - 1) - 1) : static_cast<T>(magnitude);
   } catch (RangeException const&) {
      // dectol leaves the cursor alone on failure, but the minus sign was already stepped over.
      cursor = start;
      throw RangeException(std::string("Invalid ") + what);
   }
}

} // namespace

bool sequenceToValue(Cursor& cursor, Cursor end, bool*) {
   std::string_view rest(cursor, static_cast<std::size_t>(end - cursor));
   if (rest.starts_with("True")) {
      cursor += 4;
      return true;
   }
   if (rest.starts_with("False")) {
      cursor += 5;
      return false;
   }
   throw RangeException("Invalid bool '" + preview(cursor, end) + "'");
}
U8 sequenceToValue(Cursor& c, Cursor e, U8*) { return readUnsigned<U8>(c, e, "U8"); }
U16 sequenceToValue(Cursor& c, Cursor e, U16*) { return readUnsigned<U16>(c, e, "U16"); }
U32 sequenceToValue(Cursor& c, Cursor e, U32*) { return readUnsigned<U32>(c, e, "U32"); }
U64 sequenceToValue(Cursor& c, Cursor e, U64*) { return readUnsigned<U64>(c, e, "U64"); }
S32 sequenceToValue(Cursor& c, Cursor e, S32*) { return readSigned<S32>(c, e, "S32"); }
S64 sequenceToValue(Cursor& c, Cursor e, S64*) { return readSigned<S64>(c, e, "S64"); }

double sequenceToValue(Cursor& cursor, Cursor end, double*) {
   // strtod needs a terminated text: parse a copy of what lies before `end`. A leading blank is
   // not a number here.
   std::string const text(cursor, end);
   char* stop = nullptr;
   double const v = text.empty() || text[0] == ' ' ? 0.0 : std::strtod(text.c_str(), &stop);
   // stop is still null when strtod was not called, and equals the start of the text when no
   // number was found.
   if (!stop || stop == text.c_str()) throw RangeException("Invalid double '" + preview(cursor, end) + "'");
   // stop points into the copy, so the cursor moves by the offset rather than to the pointer.
   cursor += stop - text.c_str();
   return v;
}

String sequenceToValue(Cursor& cursor, Cursor end, String*) {
   if (cursor == end || *cursor != '\'') {
      throw RangeException("Invalid string '" + preview(cursor, end) + "'");
   }
   std::string out;
   Cursor p = cursor + 1;
   while (p != end && *p != '\'') {
      if (*p == '\\') {
         ++p;
         // A backslash as the last character has nothing to escape; the loop ends and the missing
         // quote is reported.
         if (p == end) break;
      }
      out += *p++;
   }
   if (p == end) throw RangeException("Invalid string: missing closing quote");
   cursor = p + 1;
   return out;
}
Name sequenceToValue(Cursor& cursor, Cursor end, Name*) {
   return Name(sequenceToValue(cursor, end, static_cast<String*>(nullptr)));
}

void needString(Cursor& cursor, Cursor end, char const* text) {
   std::string_view want(text);
   std::string_view rest(cursor, static_cast<std::size_t>(end - cursor));
   if (!rest.starts_with(want)) {
      throw RangeException("expected \"" + std::string(want) + "\" at \"" + preview(cursor, end) +
                           "\"");
   }
   cursor += want.size();
}

// Reads as many digits as follow and stores the cursor only on success. `max` must be at least 9,
// because max - d is unsigned and would wrap.
U64 dectol(Cursor& cursor, Cursor end, U64 max) {
   Cursor p = cursor;
   U64 v = 0;
   if (p == end || *p < '0' || *p > '9') {
      throw RangeException("expected a decimal number at \"" + preview(cursor, end) + "\"");
   }
   while (p != end && *p >= '0' && *p <= '9') {
      unsigned d = static_cast<unsigned>(*p - '0');
      // Checks before multiplying, so v cannot overflow. With max 255 and v 25, digit 5 passes
      // since (255-5)/10 is 25, but digit 6 fails since (255-6)/10 is 24.
      if (v > (max - d) / 10) throw RangeException("number out of range at \"" + preview(cursor, end) + "\"");
      v = v * 10 + d;
      ++p;
   }
   cursor = p;
   return v;
}

// Returns the first comma outside brackets and quotes, or an unmatched closing brace, else `end`.
// In f(a,b),c that is the second comma. One counter serves all three bracket kinds, so their
// pairing is not checked.
Cursor attrExtentEnd(Cursor cursor, Cursor end) {
   int depth = 0;
   for (Cursor p = cursor; p != end; ++p) {
      char c = *p;
      if (c == '\'') {
         for (++p; p != end && *p != '\''; ++p) {
            // Steps over the escaped character, so \' does not close the string; the bound keeps p
            // from passing `end`.
            if (*p == '\\' && p + 1 != end) ++p;
         }
         if (p == end) return end;
         continue;
      }
      if (c == '(' || c == '[' || c == '{') {
         ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
         if (depth == 0) return c == '}' ? p : end;
         --depth;
      } else if (c == ',' && depth == 0) {
         return p;
      }
   }
   return end;
}

// Puts the attribute's name in front, so "Invalid U8" for an attribute x reads "x: Invalid U8".
void rethrowFromDeserializeAttr(RangeException const& e, char const* attrName) {
   throw RangeException(std::string(attrName) + ": " + e.message());
}

void strepToValueEnd(Cursor cursor, Cursor end) {
   while (cursor != end && (*cursor == ' ' || *cursor == '\t' || *cursor == '\n')) ++cursor;
   if (cursor != end) throw RangeException("unexpected text after value: \"" + preview(cursor, end) + "\"");
}

String vformat(char const* fmt, va_list args) {
   va_list copy;
   // The measuring pass consumes its argument list, so it works on a copy and leaves args for the
   // real write.
   va_copy(copy, args);
   int n = std::vsnprintf(nullptr, 0, fmt, copy);
   va_end(copy);
   if (n < 0) return String();
   std::string out(static_cast<std::size_t>(n), '\0');
   // The extra 1 is for the terminating null, which falls on the string's own terminator.
   std::vsnprintf(out.data(), out.size() + 1, fmt, args);
   return out;
}

String format(char const* fmt, ...) {
   va_list args;
   va_start(args, fmt);
   String s = vformat(fmt, args);
   va_end(args);
   return s;
}

String demangle(char const* mangled) {
   int status = 0;
   // __cxa_demangle allocates its result with malloc, so it must be released with free and not
   // delete.
   std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                              std::free);
   // A name that cannot be demangled is returned unchanged.
   return status == 0 && out ? String(out.get()) : String(mangled);
}

} // namespace Kiv
