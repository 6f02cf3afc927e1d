/*
 * Checks the network-order integers and the Ethernet address as values: their bytes in memory,
 * order, hash and text form. Expected hashes come from separate implementations, wangMul() here
 * and oneAtATime() from the test helpers, so the types are not measured against themselves.
 */
#include "Ulvix/EthAddr.h"
#include "Ulvix/NetInt.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>
#include <cstring>

using Ulvix::EthAddr;
using Ulvix::NetU16;
using Ulvix::NetU32;
using ValueTestUtil::oneAtATime;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

namespace {

// Wang's 32-bit multiplicative integer hash, written out.
U32 wangMul(U32 x) {
   U32 h = (x ^ 61) ^ (x >> 16);
   // Unsigned arithmetic wraps modulo 2^32, here and in the multiplication below; the hash depends
   // on it.
   h *= 9;
   h ^= h >> 4;
   h *= 0x27D4EB2Du;
   h ^= h >> 15;
   return h;
}

} // namespace

TEST(NetInt, NetworkOrderImageOrderAndHash) {
   NetU32 n(0x0a000001);
   unsigned char image[4];
   std::memcpy(image, &n, 4);
   EXPECT_EQ(image[0], 0x0a);
   EXPECT_EQ(image[3], 0x01);
   EXPECT_EQ(n.value(), 0x0a000001u);
   EXPECT_EQ(NetU32::fromNbo(n.nboValue()), n);
   NetU16 s(0xabcd);
   std::memcpy(image, &s, 2);
   EXPECT_EQ(image[0], 0xab);
   EXPECT_EQ(image[1], 0xcd);
   EXPECT_EQ(NetU16::fromNbo(s.nboValue()).value(), 0xabcd);

   // Order is that of the numbers, not of the stored words.
   EXPECT_LT(NetU32(0x000000ff), NetU32(0x00000100));
   // On a little-endian host the stored words would read as 0xff00 and 0x0001, the wrong way
   // round.
   EXPECT_LT(NetU16(0x00ff), NetU16(0x0100));
   EXPECT_EQ(NetU32(0x0a000001).hash(), wangMul(0x0a000001));
   // The 16-bit value is widened to 32 bits before hashing.
   EXPECT_EQ(NetU16(7).hash(), wangMul(7));
   EXPECT_EQ(NetU32(), NetU32(0));

   EXPECT_EQ(Ulvix::valueToStrep(NetU32(4000000000u)), "4000000000");
   EXPECT_EQ(streamed(NetU16(65535)), "65535");
   EXPECT_EQ(Kiv::strepToValue<NetU32>("4294967295"), NetU32(0xFFFFFFFFu));
   EXPECT_EQ(Kiv::strepToValue<NetU16>("65535"), NetU16(0xFFFF));
   // One past the largest value must be an error, not wrap to 0.
   EXPECT_NE(parseError<NetU16>("65536"), "");
   EXPECT_NE(parseError<NetU32>("4294967296"), "");
   EXPECT_NE(parseError<NetU32>("x"), "");
}

TEST(EthAddr, TextBytesHashAndOrder) {
   EthAddr d;
   EXPECT_TRUE(d.isZero());
   EXPECT_EQ(d.stringValue(), "00:00:00:00:00:00");
   // Capital hex digits are accepted, but the text always comes back in lower case.
   EthAddr a("00:1C:73:0a:ff:01");
   EXPECT_EQ(a.stringValue(), "00:1c:73:0a:ff:01");
   EXPECT_EQ(streamed(a), "00:1c:73:0a:ff:01");
   EXPECT_EQ(a.byte(1), 0x1c);
   EXPECT_EQ(EthAddr(0, 0x1c, 0x73, 0x0a, 0xff, 0x01), a);
   EXPECT_EQ(Kiv::strepToValue<EthAddr>(a.stringValue()), a);
   EXPECT_EQ(a.hash(), oneAtATime({0, 0x1c, 0x73, 0x0a, 0xff, 0x01}));
   EXPECT_LT(d, a);
   // The first byte weighs most, so 01 in the fifth place outranks ff in the sixth.
   EXPECT_LT(EthAddr("00:00:00:00:00:ff"), EthAddr("00:00:00:00:01:00"));
   a.byteIs(5, 2);
   EXPECT_EQ(a.stringValue(), "00:1c:73:0a:ff:02");
   // Valid indexes are 0 to 5, for reading and writing alike.
   EXPECT_THROW(a.byteIs(6, 0), Kiv::RangeException);
   EXPECT_THROW(a.byte(6), Kiv::RangeException);
   for (char const* bad : {"", "00:11:22:33:44", "00:11:22:33:44:5", "00-11-22-33-44-55", "00:11:22:33:44:55:66",
                           "0g:11:22:33:44:55"}) {
      EXPECT_NE(parseError<EthAddr>(bad), "") << bad;
   }
}
