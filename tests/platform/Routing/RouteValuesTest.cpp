// The routing values a segment-routing route embeds: their images and defaults, text round trips,
// parse refusals, order and hash.
#include "Routing/Fib/RouteType.h"
#include "Routing/MetricPref.h"
#include "Routing/Rib/ViaSetKey.h"
#include "Vrf/VrfIdMap/VrfId.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

namespace {

// Copies the object's bytes as they lie in memory, so a comparison pins size and layout as well as
// values.
template <typename T>
std::vector<U8> image(T const& v) {
   std::vector<U8> out(sizeof(T));
   std::memcpy(out.data(), &v, sizeof(T));
   return out;
}

TEST(RouteValues, DefaultsHaveTheirImages) {
   EXPECT_EQ(image(Routing::Rib::ViaSetKey()), std::vector<U8>(12, 0));
   EXPECT_EQ(image(Routing::Fib::RouteType()), std::vector<U8>(4, 0));
   // Little-endian: metric 0 in the first four bytes, preference 1 at byte 4. VrfId below holds
   // 0xffffff, the 16777215 of its text form.
   EXPECT_EQ(image(Routing::MetricPref()), (std::vector<U8>{0, 0, 0, 0, 1, 0, 0, 0}));
   EXPECT_EQ(image(Vrf::VrfIdMap::VrfId()), (std::vector<U8>{0xff, 0xff, 0xff, 0}));
}

TEST(RouteValues, TextRoundTripsAndRefusals) {
   using Routing::MetricPref;
   using Routing::Fib::RouteType;
   using Routing::Rib::ViaSetKey;
   using Vrf::VrfIdMap::VrfId;
   EXPECT_EQ(streamed(ViaSetKey(1, 2, 4294967295u)), "1:2:4294967295");
   EXPECT_EQ(Kiv::strepToValue<ViaSetKey>("1:2:4294967295"), ViaSetKey(1, 2, 4294967295u));
   EXPECT_EQ(streamed(MetricPref()), "0/1");
   EXPECT_EQ(Kiv::strepToValue<MetricPref>("70/200"), MetricPref(70, 200));
   EXPECT_EQ(streamed(RouteType(7)), "7");
   EXPECT_EQ(Kiv::strepToValue<RouteType>("7"), RouteType(7));
   EXPECT_EQ(streamed(VrfId()), "16777215");
   EXPECT_EQ(Kiv::strepToValue<VrfId>("3"), VrfId(3));
   // Empty, too few parts, too many, a non-digit, and one past the largest 32-bit number.
   for (char const* bad : {"", "1:2", "1:2:3:4", "1:x:3", "1:2:4294967296"}) {
      EXPECT_NE(parseError<ViaSetKey>(bad), "") << bad;
   }
   // A preference of 256 or -1 is refused, where the 200 above is accepted.
   for (char const* bad : {"", "1", "1/256", "/1", "1/-1"}) EXPECT_NE(parseError<MetricPref>(bad), "") << bad;
   for (char const* bad : {"", "x", "-1", "4294967296"}) {
      EXPECT_NE(parseError<RouteType>(bad), "") << bad;
      EXPECT_NE(parseError<VrfId>(bad), "") << bad;
   }
}

TEST(RouteValues, OrderEqualityAndHash) {
   using Routing::MetricPref;
   using Routing::Rib::ViaSetKey;
   // The first word that differs decides, so the nines in the later places don't matter.
   EXPECT_LT(ViaSetKey(1, 9, 9), ViaSetKey(2, 0, 0));
   EXPECT_LT(ViaSetKey(1, 2, 3), ViaSetKey(1, 2, 4));
   // The lower preference sorts first although its metric is 100 against 1.
   EXPECT_LT(MetricPref(100, 1), MetricPref(1, 2));   // preference first
   EXPECT_LT(MetricPref(1, 2), MetricPref(2, 2));
   EXPECT_FALSE(MetricPref(1, 2) == MetricPref(1, 3));
   EXPECT_EQ(ViaSetKey(1, 2, 3).hash(), ViaSetKey(1, 2, 3).hash());
   // Same words in another order: the hash has to depend on position.
   EXPECT_NE(ViaSetKey(1, 2, 3).hash(), ViaSetKey(3, 2, 1).hash());
   // The words are numbered 0 to 2.
   EXPECT_THROW(ViaSetKey().word(3), Kiv::RangeException);
}

} // namespace
