/*
 * Checks the two VLAN number types at the edges of their ranges: VlanId takes 1 to 4094,
 * VlanIdOrNone also takes 0, which it reports as none. The first test goes through the
 * constructors. The second goes through text, where the same limits and messages must hold, and on
 * to hashing and order.
 */
#include "Bridging/VlanId.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>

using Bridging::VlanId;
using Bridging::VlanIdOrNone;
using ValueTestUtil::oneAtATime;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

TEST(VlanId, DefaultsAndBounds) {
   EXPECT_EQ(VlanId().value(), 1);
   EXPECT_EQ(VlanIdOrNone().value(), 0);
   EXPECT_TRUE(VlanIdOrNone().isNone());
   EXPECT_EQ(VlanId(4094).value(), 4094);
   EXPECT_EQ(VlanIdOrNone(VlanId(7)).value(), 7);
   struct Case {
      U16 value;
      bool vlanOk;
      bool orNoneOk;
   } const cases[] = {{0, false, true}, {1, true, true}, {4094, true, true}, {4095, false, false}, {65535, false, false}};
   for (auto const& c : cases) {
      // Both outcomes are checked: a value that constructs must be marked as accepted, and one
      // that throws as refused, with the exact message.
      try {
         VlanId v(c.value);
         EXPECT_TRUE(c.vlanOk) << c.value;
      } catch (Kiv::RangeException const& e) {
         EXPECT_FALSE(c.vlanOk) << c.value;
         EXPECT_STREQ(e.what(), "VlanId::value < 1 or > 4094 not allowed");
      }
      try {
         VlanIdOrNone v(c.value);
         EXPECT_TRUE(c.orNoneOk) << c.value;
      } catch (Kiv::RangeException const& e) {
         EXPECT_FALSE(c.orNoneOk) << c.value;
         EXPECT_STREQ(e.what(), "VlanIdOrNone::value > 4094 not allowed");
      }
   }
   EXPECT_EQ(sizeof(VlanId), 2u);
   EXPECT_EQ(sizeof(VlanIdOrNone), 2u);
}

TEST(VlanId, TextHashAndOrder) {
   EXPECT_EQ(Bridging::valueToStrep(VlanId(100)), "100");
   EXPECT_EQ(streamed(VlanIdOrNone()), "0");
   EXPECT_EQ(Kiv::strepToValue<VlanId>("4094"), VlanId(4094));
   EXPECT_EQ(Kiv::strepToValue<VlanIdOrNone>("0"), VlanIdOrNone());
   EXPECT_EQ(parseError<VlanId>("0"), "VlanId::value < 1 or > 4094 not allowed");
   EXPECT_EQ(parseError<VlanId>("4095"), "VlanId::value < 1 or > 4094 not allowed");
   // 70000 does not fit in 16 bits, yet it gets the range message and not the one for unreadable
   // text.
   EXPECT_EQ(parseError<VlanId>("70000"), "VlanId::value < 1 or > 4094 not allowed");
   EXPECT_EQ(parseError<VlanIdOrNone>("4095"), "VlanIdOrNone::value > 4094 not allowed");
   EXPECT_EQ(parseError<VlanId>("x"), "Invalid VlanId 'x'");
   // 258 is 0x0102, and the hash takes the low byte 2 before the 1.
   EXPECT_EQ(VlanId(258).hash(), oneAtATime({2, 1}));
   EXPECT_EQ(VlanIdOrNone(258).hash(), VlanId(258).hash());
   EXPECT_LT(VlanId(2), VlanId(10));
   EXPECT_LT(VlanIdOrNone(), VlanIdOrNone(1));
}
