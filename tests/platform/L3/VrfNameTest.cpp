/*
 * Checks a name type limited to 100 bytes. The limit holds whether a value is constructed or
 * parsed from its quoted text form, and the hash matches that of a plain string with the same
 * bytes.
 */
#include "L3/VrfName.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>
#include <string>

using L3::VrfName;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

namespace {
constexpr char tooLong[] = "VrfName::bytes > VrfName::maxLength not allowed";
}

TEST(VrfName, LengthLimit) {
   EXPECT_EQ(VrfName::maxLength(), 100u);
   EXPECT_TRUE(VrfName().empty());
   EXPECT_EQ(VrfName(std::string(100, 'v')).size(), 100u);
   try {
      VrfName n(std::string(101, 'v'));
      FAIL();
   } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), tooLong);
   }
}

TEST(VrfName, TextHashAndOrder) {
   VrfName red("red");
   EXPECT_EQ(L3::valueToStrep(red), "'red'");
   EXPECT_EQ(streamed(red), "'red'");
   EXPECT_EQ(L3::valueToStrep(VrfName()), "''");
   // The round trip covers the edges: the empty name, a quote that needs an escape, and a name at
   // the full limit.
   for (VrfName const& n : {VrfName(), red, VrfName("it's"), VrfName(std::string(100, 'x'))}) {
      EXPECT_EQ(Kiv::strepToValue<VrfName>(L3::valueToStrep(n)), n);
   }
   // The limit counts the bytes between the quotes: 100 passed above with 102 characters of text,
   // 101 is refused.
   EXPECT_EQ(parseError<VrfName>("'" + std::string(101, 'x') + "'"), tooLong);
   EXPECT_NE(parseError<VrfName>("red"), "");
   EXPECT_EQ(red.hash(), Kiv::String("red").hash());
   EXPECT_EQ(VrfName().hash(), 0u);
   EXPECT_LT(VrfName("blue"), red);
   EXPECT_EQ(Kiv::String(red), "red");

   // Read as an attribute of a wrapped text form, an error names the attribute.
   Kiv::String text("'" + std::string(101, 'x') + "', 'dynamic': False");
   Kiv::Cursor cursor = text.begin();
   try {
      Kiv::deserializeAttr<VrfName>(cursor, text.end(), "vrfName");
      FAIL();
   } catch (Kiv::RangeException const& e) {
      // Looks only for the attribute's name, so the rest of the wording may change.
      EXPECT_NE(std::string(e.what()).find("vrfName"), std::string::npos) << e.what();
   }
}
