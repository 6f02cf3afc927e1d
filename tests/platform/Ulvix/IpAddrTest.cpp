/*
 * Checks the address and prefix types through their public calls: text to value, value to text,
 * raw bytes, order and hash. Expected hashes come from oneAtATime and the local wang function,
 * computed apart from the types under test, and layout checks copy an object into a byte array and
 * look at fixed offsets. Parsers are driven in two ways: on a whole text, where anything left over
 * is an error, and through a cursor, which must stop right behind the value.
 */
#include "Ulvix/IpAddr.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

using Ulvix::AddressFamily;
using Ulvix::Ip6Addr;
using Ulvix::IpAddr;
using Ulvix::IpGenAddr;
using Ulvix::IpGenPrefix;
using ValueTestUtil::oneAtATime;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

namespace {

// Looks at the raw bytes of an object, so padding counts as well as fields. The caller must pass
// an n that stays within the object.
bool allZero(void const* p, std::size_t n) {
   auto const* b = static_cast<unsigned char const*>(p);
   for (std::size_t i = 0; i < n; ++i) {
      if (b[i]) return false;
   }
   return true;
}

// Unsigned 32-bit arithmetic, so overflow wraps by definition. The steps must keep this order, as
// each works on the result of the one before. Multiplying by 2057 equals k + (k << 3) + (k << 11),
// since 2057 = 1 + 8 + 2048.
U32 wang(U32 k) {
   k = ~k + (k << 15);
   k ^= k >> 12;
   k += k << 2;
   k ^= k >> 4;
   k *= 2057;
   k ^= k >> 16;
   return k;
}

} // namespace

TEST(IpAddr, DottedTextAndParser) {
   IpAddr a(0x0a000001);
   EXPECT_EQ(a.stringValue(), "10.0.0.1");
   EXPECT_EQ(streamed(a), "10.0.0.1");
   EXPECT_EQ(IpAddr("255.255.255.255").value(), 0xFFFFFFFFu);
   EXPECT_EQ(IpAddr().stringValue(), "0.0.0.0");
   EXPECT_LT(IpAddr(0x01000000), IpAddr(0x02000000));

   // Covers a missing octet, an octet above 255, a leading zero, an empty octet, a trailing dot,
   // letters, a blank on either side and a four-digit octet.
   for (char const* bad : {"", "1.2.3", "1.2.3.256", "01.2.3.4", "1..2.3", "1.2.3.4.", "a.b.c.d", " 1.2.3.4",
                           "1.2.3.4 ", "1234.1.1.1"}) {
      EXPECT_THROW(IpAddr{Kiv::String(bad)}, Kiv::RangeException) << bad;
   }
   // stringValueIs keeps the old value on failure.
   IpAddr b(7);
   EXPECT_THROW(b.stringValueIs("10.0.0"), Kiv::RangeException);
   EXPECT_EQ(b.value(), 7u);
   b.stringValueIs("192.168.1.2");
   EXPECT_EQ(b.value(), 0xc0a80102u);

   // The parser reads four octets and stops.
   Kiv::String text("10.0.0.1:0");
   Kiv::Cursor cursor = text.begin();
   // The null pointer carries only the type, which picks the parser overload.
   EXPECT_EQ(Ulvix::sequenceToValue(cursor, text.end(), static_cast<IpAddr*>(nullptr)), IpAddr(0x0a000001));
   EXPECT_EQ(std::string(cursor, text.end()), ":0");
}

TEST(IpGenAddr, DefaultIsAllZeroAndLayout) {
   IpGenAddr d;
   EXPECT_TRUE(allZero(&d, sizeof d));
   EXPECT_EQ(d.af(), AddressFamily::ipUnknown);
   EXPECT_EQ(d.stringValue(), "none");
   EXPECT_EQ(IpGenAddr("none"), d);

   // The image is a four-byte family, then sixteen address bytes. An IPv4 address fills the first
   // four of these in network order, 10 0 0 1, and the other twelve stay zero.
   IpGenAddr v4(IpAddr(0x0a000001));
   unsigned char image[20];
   std::memcpy(image, &v4, 20);
   U32 af;
   std::memcpy(&af, image, 4);
   EXPECT_EQ(af, 1u);
   EXPECT_EQ(image[4], 10);
   EXPECT_EQ(image[7], 1);
   EXPECT_TRUE(allZero(image + 8, 12));
   EXPECT_EQ(v4.v4Addr(), IpAddr(0x0a000001));
   // An address without a family refuses the question rather than answering 0.0.0.0.
   EXPECT_THROW(IpGenAddr().v4Addr(), Kiv::TypeException);

   IpGenAddr v6("2001:db8::1");
   EXPECT_TRUE(v6.isV6());
   EXPECT_EQ(v6.bytes()[0], 0x20);
   EXPECT_EQ(v6.bytes()[15], 0x01);
}

TEST(IpGenAddr, HashIsTheAddressPartOnly) {
   IpGenAddr v4("10.0.0.1");
   // The initializer sets four bytes and the language zeroes the other twelve, which matches the
   // zero tail of an IPv4 address.
   U8 bytes[16] = {10, 0, 0, 1};
   EXPECT_EQ(v4.hash(), oneAtATime(bytes, 16));
   EXPECT_EQ(v4.hash(), v4.v6Addr().hash());
   // The family is not mixed: an IPv6 address with the same sixteen bytes hashes alike.
   EXPECT_EQ(IpGenAddr(Ip6Addr(bytes)).hash(), v4.hash());
   EXPECT_NE(IpGenAddr(Ip6Addr(bytes)), v4);
   EXPECT_EQ(IpGenAddr().hash(), oneAtATime(std::initializer_list<U8>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(IpGenAddr, OrderIsFamilyThenBytes) {
   IpGenAddr const ordered[] = {IpGenAddr(), IpGenAddr("0.0.0.0"), IpGenAddr("9.0.0.0"), IpGenAddr("10.0.0.1"),
                                IpGenAddr("255.255.255.255"), IpGenAddr("::"), IpGenAddr("::1"),
                                IpGenAddr("ff02::1")};
   for (std::size_t i = 0; i < std::size(ordered); ++i) {
      for (std::size_t j = 0; j < std::size(ordered); ++j) {
         EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
         EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
      }
   }
}

TEST(IpGenAddr, TextRoundTripAndErrors) {
   struct Case {
      char const* text;
      char const* printed;
   } const cases[] = {
      {"10.0.0.1", "10.0.0.1"},        {"0.0.0.0", "0.0.0.0"},   {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"}, {"::ffff:1.2.3.4", "::ffff:1.2.3.4"}, {"none", "none"},
      {"fe80::1:2", "fe80::1:2"},
   };
   for (auto const& c : cases) {
      IpGenAddr a(c.text);
      EXPECT_EQ(a.stringValue(), c.printed) << c.text;
      EXPECT_EQ(Ulvix::valueToStrep(a), c.printed);
      // Parses the printed form, not c.text, so the normalised spelling itself must be readable.
      EXPECT_EQ(Kiv::strepToValue<IpGenAddr>(a.stringValue()), a) << c.text;
   }
   for (char const* bad : {"", "10.0.0", "1:2:3", "10.0.0.1x", "2001:db8::1::2", "nothing", "::g"}) {
      // parseError gives "" when the text parses, so a non-empty message means a RangeException
      // was raised.
      EXPECT_NE(parseError<IpGenAddr>(bad), "") << bad;
   }
   // Inside a wrapped text the address stops at the delimiter.
   Kiv::String text("::1, ID=9]");
   Kiv::Cursor cursor = text.begin();
   EXPECT_EQ(Ulvix::sequenceToValue(cursor, text.end(), static_cast<IpGenAddr*>(nullptr)), IpGenAddr("::1"));
   EXPECT_EQ(std::string(cursor, text.end()), ", ID=9]");
   // A colon can also belong to IPv6 text, so this checks that it ends an IPv4 address.
   Kiv::String withColon("10.0.0.1:0");
   cursor = withColon.begin();
   EXPECT_EQ(Ulvix::sequenceToValue(cursor, withColon.end(), static_cast<IpGenAddr*>(nullptr)), IpGenAddr("10.0.0.1"));
   EXPECT_EQ(std::string(cursor, withColon.end()), ":0");
}

TEST(IpGenPrefix, DefaultLayoutAndMasking) {
   IpGenPrefix d;
   EXPECT_EQ(sizeof d, 24u);
   EXPECT_TRUE(allZero(&d, sizeof d));
   EXPECT_EQ(d.stringValue(), "none");

   // Bits behind the length are cleared on construction, so prefixes written with different host
   // bits compare equal.
   IpGenPrefix p("10.1.2.3/8");
   EXPECT_EQ(p.stringValue(), "10.0.0.0/8");
   EXPECT_EQ(p, IpGenPrefix("10.0.0.0/8"));
   EXPECT_EQ(p.len(), 8);
   unsigned char image[24];
   std::memcpy(image, &p, 24);
   EXPECT_EQ(image[20], 8);
   // The three bytes behind the length are padding and must be zero too.
   EXPECT_TRUE(allZero(image + 21, 3));

   // 33 bits are two whole groups and one bit of the third, so ffff becomes 8000 and the final 1
   // is dropped.
   EXPECT_EQ(IpGenPrefix("2001:db8:ffff::1/33").stringValue(), "2001:db8:8000::/33");
   EXPECT_EQ(IpGenPrefix("::1/128").stringValue(), "::1/128");
   EXPECT_EQ(IpGenPrefix("1.2.3.4/0").stringValue(), "0.0.0.0/0");
   EXPECT_THROW(IpGenPrefix(IpGenAddr("1.2.3.4"), 33), Kiv::RangeException);
   // Without a family there are no address bits, so a length of 1 is already too long.
   EXPECT_THROW(IpGenPrefix(IpGenAddr(), 1), Kiv::RangeException);
}

TEST(IpGenPrefix, OrderHashAndText) {
   // Equal addresses are ordered by length, but the address outranks the length and the family
   // outranks both.
   EXPECT_LT(IpGenPrefix("10.0.0.0/8"), IpGenPrefix("10.0.0.0/16"));
   EXPECT_LT(IpGenPrefix("10.0.0.0/16"), IpGenPrefix("11.0.0.0/8"));
   EXPECT_LT(IpGenPrefix(), IpGenPrefix("0.0.0.0/0"));
   EXPECT_LT(IpGenPrefix("255.0.0.0/8"), IpGenPrefix("::/0"));

   // The prefix hash: the address (IPv4 as a host number, IPv6 by its address hash) XOR the
   // length, through Wang's integer hash; 0 for no family.
   EXPECT_EQ(IpGenPrefix("10.0.0.0/8").hash(), wang(0x0a000000u ^ 8));
   IpGenPrefix v6("2001:db8::/32");
   EXPECT_EQ(v6.hash(), wang(v6.addr().hash() ^ 32));
   EXPECT_EQ(IpGenPrefix().hash(), 0u);

   for (char const* text : {"10.0.0.0/8", "0.0.0.0/0", "1.2.3.4/32", "2001:db8::/32", "::/0", "none"}) {
      IpGenPrefix p(text);
      EXPECT_EQ(Ulvix::valueToStrep(p), text);
      EXPECT_EQ(streamed(p), text);
      EXPECT_EQ(Kiv::strepToValue<IpGenPrefix>(text), p);
   }
   // 256 does not fit the one-byte length, so it must be refused before it is narrowed to 0.
   for (char const* bad : {"", "10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/8x", "/8",
                           "10.0.0.0 /8", "10.0.0.0/256"}) {
      EXPECT_NE(parseError<IpGenPrefix>(bad), "") << bad;
   }
   // handleInitialized keeps the old value on failure.
   IpGenPrefix kept("10.0.0.0/8");
   EXPECT_THROW(kept.handleInitialized("10.0.0.0/8 "), Kiv::RangeException);
   EXPECT_EQ(kept, IpGenPrefix("10.0.0.0/8"));
}
