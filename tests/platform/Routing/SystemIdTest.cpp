/*
 * Checks that a SystemId is six bytes written as three groups of four hexadecimal digits, that
 * bytes and text convert both ways, and that order and hash follow the bytes.
 */
#include "Routing/Isis/SystemId.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>

using Routing::Isis::SystemId;
using ValueTestUtil::oneAtATime;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

TEST(SystemId, TextBytesAndRoundTrip) {
   SystemId zero("0000.0000.0000");
   EXPECT_EQ(zero, SystemId());
   EXPECT_EQ(SystemId().stringValue(), "0000.0000.0000");
   EXPECT_EQ(sizeof(SystemId), 6u);

   SystemId id = zero;
   U8 const bytes[6] = {0x01, 0x02, 0x03, 0x04, 0xab, 0xcd};
   for (unsigned i = 0; i < 6; ++i) id.byteIs(i, bytes[i]);
   EXPECT_EQ(id.stringValue(), "0102.0304.abcd");
   EXPECT_EQ(streamed(id), "0102.0304.abcd");
   // Upper-case digits are accepted, lower-case ones are written.
   EXPECT_EQ(SystemId("0102.0304.ABCD"), id);
   EXPECT_EQ(Kiv::strepToValue<SystemId>(id.stringValue()), id);
   EXPECT_EQ(id.byte(4), 0xab);
   EXPECT_THROW(id.byteIs(6, 0), Kiv::RangeException);
   EXPECT_EQ(id.hash(), oneAtATime({0x01, 0x02, 0x03, 0x04, 0xab, 0xcd}));
   EXPECT_LT(SystemId(), id);
   // Bytes compare from the first on: 00 against 01 in the fifth decides before ff against 00.
   EXPECT_LT(SystemId("0000.0000.00ff"), SystemId("0000.0000.0100"));

   for (char const* bad : {"", "0000.0000", "0000.0000.000", "0000.0000.000g", "00000.000.0000", "0000:0000:0000",
                           "0000.0000.0000.0000"}) {
      EXPECT_NE(parseError<SystemId>(bad), "") << bad;
   }
   // The parser stops behind the third group.
   Kiv::String text("0102.0304.abcdef");
   Kiv::Cursor cursor = text.begin();
   // The null pointer only names the type to parse; the cursor is advanced in place.
   EXPECT_EQ(Routing::Isis::sequenceToValue(cursor, text.end(), static_cast<SystemId*>(nullptr)), id);
   EXPECT_EQ(std::string(cursor, text.end()), "ef");
}
