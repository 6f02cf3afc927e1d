// The framework's text helpers: builtin text forms and parsers, the cursor helpers, the extent of
// one attribute inside a wrapped text form, and the error texts that name the attribute.
#include "Kiv/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace {

// Parses one T at the start of `text`; answers what is left behind the cursor.
template <typename T>
std::string restAfter(std::string const& text, T expected) {
   Kiv::String s(text);
   Kiv::Cursor cursor = s.begin();
   EXPECT_EQ(Kiv::sequenceToValue(cursor, s.end(), static_cast<T*>(nullptr)), expected) << text;
   return std::string(cursor, s.end());
}

// A refused parse raises Kiv::RangeException and leaves the cursor where it was.
template <typename T>
void expectRefused(std::string const& text) {
   Kiv::String s(text);
   Kiv::Cursor cursor = s.begin();
   EXPECT_THROW(Kiv::sequenceToValue(cursor, s.end(), static_cast<T*>(nullptr)), Kiv::RangeException) << text;
   EXPECT_EQ(cursor, s.begin()) << text;
}

TEST(KivText, IntegersAreDecimalAndBoundedByTheirType) {
   EXPECT_EQ(Kiv::valueToStrep(U8{255}).str(), "255");
   EXPECT_EQ(Kiv::valueToStrep(U64{18446744073709551615ull}).str(), "18446744073709551615");
   EXPECT_EQ(Kiv::valueToStrep(S32{-2147483647 - 1}).str(), "-2147483648");
   EXPECT_EQ(restAfter<U8>("255, x", 255), ", x");
   EXPECT_EQ(restAfter<U16>("65535}", 65535), "}");
   EXPECT_EQ(restAfter<U32>("0042", 42), "");
   EXPECT_EQ(restAfter<S32>("-2147483648 ", -2147483647 - 1), " ");
   EXPECT_EQ(restAfter<S64>("9223372036854775807", 9223372036854775807ll), "");
   EXPECT_EQ(restAfter<U64>("18446744073709551615", 18446744073709551615ull), "");
   expectRefused<U8>("256");
   expectRefused<U16>("65536");
   expectRefused<U32>("4294967296");
   expectRefused<U64>("18446744073709551616");
   expectRefused<S32>("2147483648");
   expectRefused<S32>("-2147483649");
   expectRefused<S32>("-");
   expectRefused<U32>("-1");
   expectRefused<U32>(" 1");
   expectRefused<U32>("");
}

TEST(KivText, StringsAreQuotedWithEscapes) {
   Kiv::String raw("it's a \\ back, slash}");
   Kiv::String text = Kiv::valueToStrep(raw);
   EXPECT_EQ(text.str(), "'it\\'s a \\\\ back, slash}'");
   EXPECT_EQ(Kiv::strepToValue<Kiv::String>(text), raw);
   EXPECT_EQ(Kiv::valueToStrep(Kiv::Name("x")).str(), "'x'");
   EXPECT_EQ(restAfter<Kiv::String>("'', 'b'", Kiv::String("")), ", 'b'");
   expectRefused<Kiv::String>("abc");
   expectRefused<Kiv::String>("'unterminated");
   expectRefused<Kiv::String>("'ends in a backslash\\");
}

TEST(KivText, CursorHelpers) {
   Kiv::String s("TOP ( 12 )");
   Kiv::Cursor cursor = s.begin();
   Kiv::needString(cursor, s.end(), "TOP ( ");
   EXPECT_EQ(Kiv::dectol(cursor, s.end()), 12u);
   EXPECT_EQ(std::string(cursor, s.end()), " )");
   Kiv::Cursor at = cursor;
   try {
      Kiv::needString(cursor, s.end(), ") BOTTOM");
      ADD_FAILURE() << "no exception";
   } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "expected \") BOTTOM\" at \" )\"");
   }
   EXPECT_EQ(cursor, at);

   // A bound below the type's own range; nothing is consumed when it is passed.
   Kiv::String big("1048576 ");
   cursor = big.begin();
   EXPECT_THROW(Kiv::dectol(cursor, big.end(), 1048575), Kiv::RangeException);
   EXPECT_EQ(cursor, big.begin());
   EXPECT_EQ(Kiv::dectol(cursor, big.end(), 1048576), 1048576u);
   // The end cursor bounds the digits.
   cursor = big.begin();
   EXPECT_EQ(Kiv::dectol(cursor, big.begin() + 3, 1048575), 104u);
   cursor = big.begin() + 7;
   EXPECT_THROW(Kiv::dectol(cursor, big.end()), Kiv::RangeException);

   Kiv::String tail("x  \t\n");
   Kiv::strepToValueEnd(tail.begin() + 1, tail.end());
   EXPECT_THROW(Kiv::strepToValueEnd(tail.begin(), tail.end()), Kiv::RangeException);
   EXPECT_EQ(Kiv::strepToValue<U32>("7 "), 7u);
   EXPECT_THROW(Kiv::strepToValue<U32>("7 x"), Kiv::RangeException);
}

// One attribute's text ends at the first "," or "}" at bracket depth 0; quoted strings (with
// their escapes) and bracketed parts are skipped whole.
TEST(KivText, AttributeExtent) {
   struct Case {
      char const* text;
      char const* rest;   // the text from the extent's end
   };
   Case const cases[] = {
      {"12, 'b': 3}", ", 'b': 3}"},
      {"12}", "}"},
      {"12", ""},
      {"TOP ( 1 2 ) BOTTOM, x", ", x"},
      {"[1, 2], x", ", x"},
      {"Value('T', ** {'a': 1, 'b': 2}), x", ", x"},
      {"'a, b}', x", ", x"},
      {"'it\\'s, }', x", ", x"},
      {"'unterminated, x", ""},
      {"(1, 2", ""},
   };
   for (Case const& c : cases) {
      Kiv::String s(c.text);
      EXPECT_EQ(std::string(Kiv::attrExtentEnd(s.begin(), s.end()), s.end()), c.rest) << c.text;
   }
}

// deserializeAttr hands the parser only the attribute's own text: a greedy parser stops at the
// attribute's end, and text left inside the extent is refused. Every refusal names the attribute.
TEST(KivText, DeserializeAttrIsBoundedAndNamesTheAttribute) {
   Kiv::String s("'a,b', 7}");
   Kiv::Cursor cursor = s.begin();
   EXPECT_EQ(Kiv::deserializeAttr<Kiv::String>(cursor, s.end(), "name").str(), "a,b");
   EXPECT_EQ(std::string(cursor, s.end()), ", 7}");
   Kiv::needString(cursor, s.end(), ", ");
   EXPECT_EQ(Kiv::deserializeAttr<U32>(cursor, s.end(), "count"), 7u);
   EXPECT_EQ(std::string(cursor, s.end()), "}");

   struct Case {
      char const* text;
      char const* what;
   };
   Case const cases[] = {
      {"12x, 'b': 1}", "count: unexpected text 'x'"},
      {"True}", "count: Invalid U32"},
      {"4294967296}", "count: Invalid U32"},
   };
   for (Case const& c : cases) {
      Kiv::String t(c.text);
      Kiv::Cursor at = t.begin();
      try {
         Kiv::deserializeAttr<U32>(at, t.end(), "count");
         ADD_FAILURE() << "no exception for " << c.text;
      } catch (Kiv::RangeException const& e) {
         EXPECT_EQ(std::string(e.what()), c.what) << c.text;
      }
   }
   try {
      Kiv::rethrowFromDeserializeAttr(Kiv::RangeException("Invalid Mpls::RouterId"), "routerId");
   } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "routerId: Invalid Mpls::RouterId");
   }
}

TEST(KivText, FormatAndDemangle) {
   EXPECT_EQ(Kiv::format("%u-%s-%04x", 7u, "x", 0xbeefu).str(), "7-x-beef");
   std::string longText(5000, 'a');
   EXPECT_EQ(Kiv::format("<%s>", longText.c_str()).str(), "<" + longText + ">");
   EXPECT_EQ(Kiv::format("%s", "").str(), "");
   EXPECT_EQ(Kiv::demangle(typeid(Kiv::String).name()).str(), "Kiv::String");
   EXPECT_EQ(Kiv::demangle("not a mangled name").str(), "not a mangled name");
}

} // namespace
