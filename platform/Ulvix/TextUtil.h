// Small text helpers shared by the network value types' printers and parsers. Internal to the
// platform layer: callers use the types' own valueToStrep / sequenceToValue.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/Text.h"

#include <string>
#include <string_view>

namespace Ulvix::TextUtil {

// The text at the cursor, cut short for an error message.
inline std::string preview(Kiv::Cursor cursor, Kiv::Cursor end) {
   std::size_t n = static_cast<std::size_t>(end - cursor);
   if (n > 24) return std::string(cursor, 24) + "...";
   return std::string(cursor, n);
}

// Raises Kiv::RangeException "Invalid <what> '<text at cursor>'".
[[noreturn]] inline void invalid(char const* what, Kiv::Cursor cursor, Kiv::Cursor end) {
   throw Kiv::RangeException(std::string("Invalid ") + what + " '" + preview(cursor, end) + "'");
}

inline int hexDigit(char c) {
   if (c >= '0' && c <= '9') return c - '0';
   if (c >= 'a' && c <= 'f') return c - 'a' + 10;
   if (c >= 'A' && c <= 'F') return c - 'A' + 10;
   return -1;
}

inline char hexChar(unsigned v) { return "0123456789abcdef"[v & 0xf]; }

// The longest run of characters at the cursor for which pred holds.
template <typename Pred>
std::string_view takeWhile(Kiv::Cursor cursor, Kiv::Cursor end, Pred pred) {
   Kiv::Cursor p = cursor;
   while (p != end && pred(*p)) ++p;
   return std::string_view(cursor, static_cast<std::size_t>(p - cursor));
}

inline bool startsWith(Kiv::Cursor cursor, Kiv::Cursor end, std::string_view text) {
   return std::string_view(cursor, static_cast<std::size_t>(end - cursor)).starts_with(text);
}

} // namespace Ulvix::TextUtil
