/*
 * Checks that PseudowireType occupies four bytes, defaults to unknown and survives a round trip
 * through text, and that text near a valid name is refused.
 */
#include "Pseudowire/PseudowireType.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>

using Pseudowire::PseudowireType;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

TEST(PseudowireType, NamesNumbersAndRoundTrip) {
   EXPECT_EQ(sizeof(PseudowireType), 4u);
   EXPECT_EQ(PseudowireType{}, PseudowireType::unknown);
   EXPECT_EQ(Pseudowire::valueToStrep(PseudowireType::ethernetRaw), "ethernetRaw");
   EXPECT_EQ(streamed(PseudowireType::ethernetTagged), "ethernetTagged");
   // A value without a name is written as its number and read back from it, negative ones
   // included.
   EXPECT_EQ(Pseudowire::valueToStrep(static_cast<PseudowireType>(11)), "11");
   for (int v : {0, 4, 5, 11, -3}) {
      auto t = static_cast<PseudowireType>(v);
      EXPECT_EQ(Kiv::strepToValue<PseudowireType>(Pseudowire::valueToStrep(t)), t) << v;
   }
   EXPECT_NE(parseError<PseudowireType>("ethernet"), "");
   EXPECT_NE(parseError<PseudowireType>(""), "");
   EXPECT_NE(parseError<PseudowireType>("ethernetRawX"), "");
}
