/*
 * Checks that bools print as True and False, read back from those spellings, and raise
 * RangeException for lower-case, numeric, empty or overlong text.
 */
#include "Kiv/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(KivBoolText, PrintsAndParsesTrueAndFalse) {
   EXPECT_EQ(Kiv::valueToStrep(true), Kiv::String("True"));
   EXPECT_EQ(Kiv::valueToStrep(false), Kiv::String("False"));
   EXPECT_TRUE(Kiv::strepToValue<bool>("True"));
   EXPECT_FALSE(Kiv::strepToValue<bool>("False"));
   for (char const* bad : {"true", "1", "", "Truee"}) {
      EXPECT_THROW(Kiv::strepToValue<bool>(bad), Kiv::RangeException) << bad;
   }
}

} // namespace
