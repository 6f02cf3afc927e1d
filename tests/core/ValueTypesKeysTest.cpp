// Route keys, route keys with metrics and adjacency keys.
#include "core/Mpls.h"
#include "core/ValueTypeCheck.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ValueTypeCheck;
using Mpls::AdjacencyKey;
using Mpls::RouteKey;
using Mpls::RouteKeyAndMetric;
using Mpls::RouteMetric;
using Ulvix::BoundedMplsLabelStack;
using Ulvix::MplsLabel;

namespace {

// The key of the stack with these labels, top first.
RouteKey key(std::vector<U32> topFirst) {
   // The list reads top first, but a push puts a label on top of the earlier ones, so the loop
   // walks it backwards: {100, 200, 300} is pushed as 300, 200, 100 and 100 ends up on top.
   BoundedMplsLabelStack s;
   for (auto i = topFirst.rbegin(); i != topFirst.rend(); ++i) s.push(MplsLabel(*i));
   return RouteKey(s);
}

TEST(RouteKey, EmptyKey) {
   RouteKey k;
   // An empty stack has no top label, so the key answers with 0x100000, one past the largest
   // 20-bit label, which no real label can equal.
   EXPECT_EQ(k.topLabel(), MplsLabel(0x100000));
   EXPECT_EQ(k.stringValue(), "TOP ( ) BOTTOM");
   EXPECT_TRUE(!k);
   EXPECT_TRUE(k < key({3}));
   Kiv::Hash h;
   // The empty key does not hash as an untouched accumulator: one zero word is mixed in, and the
   // expected value here has to do the same.
   h.mix(U32(0));
   EXPECT_EQ(k.hash(), h.result());
}

TEST(RouteKey, OrderEqualityAndHash) {
   // Depth is compared before any label, so one label of the highest value still sorts below two
   // zero labels.
   EXPECT_TRUE(key({1048575}) < key({0, 0}));
   EXPECT_FALSE(key({0, 0}) < key({1048575}));
   // Equal depth: the bottom label decides when the rest are equal; the top label whatever the rest.
   EXPECT_TRUE(key({5, 1}) < key({5, 2}));
   // The top label outweighs those beneath it: 4 is less than 5, although 9 is greater than 1.
   EXPECT_TRUE(key({4, 9}) < key({5, 1}));
   EXPECT_FALSE(key({5, 1}) < key({5, 1}));
   // Filler entries above the depth are not part of the value.
   BoundedMplsLabelStack s{MplsLabel(7), MplsLabel(8)};
   // Cutting the depth to 1 leaves 7 as the whole stack, so the 8 may affect neither equality nor
   // the hash.
   s.depthIs(1);
   EXPECT_EQ(RouteKey(s), key({7}));
   EXPECT_EQ(RouteKey(s).hash(), key({7}).hash());
   for (auto const& labels : std::vector<std::vector<U32>>{{16}, {100, 200, 300}, {1, 2, 3, 4, 5, 6, 7}}) {
      // The words are hashed bottom first, the reverse of how these lists are written: {100, 200,
      // 300} goes in as 300, 200, 100. That word hash is then mixed once into a fresh accumulator.
      std::vector<U32> bottomFirst(labels.rbegin(), labels.rend());
      Kiv::Hash h;
      h.mix(ValueTestUtil::oneAtATimeWords(bottomFirst));
      EXPECT_EQ(key(labels).hash(), h.result());
   }
}

TEST(RouteKey, TextFormsAndFactories) {
   EXPECT_EQ(key({100, 200, 300}).stringValue(), "TOP ( 100 200 300 ) BOTTOM");
   EXPECT_EQ(RouteKey::fromLabel(MplsLabel(16)), key({16}));
   EXPECT_EQ(RouteKey::fromLabel(MplsLabel(16)).stringValue(), "TOP ( 16 ) BOTTOM");
   EXPECT_EQ(key({100, 200}).topLabel(), MplsLabel(100));
   // The text form is the label stack's own.
   EXPECT_EQ(strep(key({100, 200})), valueToStrep(key({100, 200}).labelStack()).str());
   for (auto const& k : {RouteKey(), key({16}), key({1, 2, 3, 4, 5, 6, 7})}) expectRoundTrip(k);
   // Seven labels still make the round trip above, and eight are refused. Searching backwards from
   // position 0 can match at the start alone, so the check demands that the message begin with the
   // attribute's name.
   std::string e = errorOf([] { parse<RouteKey>("TOP ( 1 2 3 4 5 6 7 8 ) BOTTOM"); });
   EXPECT_EQ(e.rfind("labelStack: ", 0), 0u) << e;
   e = errorOf([] { parse<RouteKey>("TOP ( x ) BOTTOM"); });
   EXPECT_EQ(e.rfind("labelStack: ", 0), 0u) << e;
}

TEST(RouteKeyAndMetric, OrderHashTextAndFactories) {
   auto km = [](std::vector<U32> labels, U8 metric) {
      return RouteKeyAndMetric::fromKey(key(labels), RouteMetric(metric));
   };
   RouteKeyAndMetric d;
   EXPECT_TRUE(!d);
   EXPECT_EQ(d.topLabel(), MplsLabel(0x100000));
   EXPECT_TRUE(km({16}, 1) < km({16}, 2));
   // The key decides before the metric: label 16 with metric 200 sorts below label 17 with metric
   // 1.
   EXPECT_TRUE(km({16}, 200) < km({17}, 1));
   EXPECT_FALSE(km({16}, 2) < km({16}, 2));
   EXPECT_EQ(RouteKeyAndMetric::fromLabel(MplsLabel(16), RouteMetric(5)), km({16}, 5));
   EXPECT_EQ(RouteKeyAndMetric::fromLabelStack(key({3, 4}).labelStack(), RouteMetric(5)), km({3, 4}, 5));
   EXPECT_EQ(km({16}, 5).stringValue(), "TOP ( 16 ) BOTTOM [5]");
   EXPECT_EQ(km({16, 17}, 5).topLabel(), MplsLabel(16));
   Kiv::Hash h;
   // The two parts are hashed on their own first and their results mixed, key before metric;
   // mixing the raw labels and the metric byte would not give this value.
   h.mix(key({16}).hash());
   h.mix(RouteMetric(5).hash());
   EXPECT_EQ(km({16}, 5).hash(), h.result());
   EXPECT_EQ(strep(km({16}, 5)),
             "Value('Mpls::RouteKeyAndMetric', ** {'routeKey': " + strep(key({16})) + ", 'metric': 5})");
   for (auto const& k : {d, km({16}, 5), km({1, 2, 3, 4, 5, 6, 7}, 255)}) expectRoundTrip(k);
   // The route key in this text is valid and 300 does not fit the 8-bit metric, so the error has
   // to name the metric, not the key before it.
   std::string e = errorOf([&] {
      parse<RouteKeyAndMetric>("Value('Mpls::RouteKeyAndMetric', ** {'routeKey': " + strep(key({16})) +
                               ", 'metric': 300})");
   });
   EXPECT_EQ(e.rfind("metric: ", 0), 0u) << e;
   // This must be an ASSERT, because the next line indexes element 1 and would read past the end
   // of a shorter list.
   ASSERT_EQ(RouteKeyAndMetric::kivAttrLogFields.size(), 2u);
   EXPECT_EQ(RouteKeyAndMetric::kivAttrLogFields[1].encoding, Kiv::AttrLogEncoding::value);
}

TEST(AdjacencyKey, OrderHashAndText) {
   AdjacencyKey d;
   EXPECT_EQ(d.index(), 0u);
   EXPECT_EQ(d.adjType(), Mpls::mplsUnknown_);
   EXPECT_TRUE(!d);
   // The index is compared first and in all 64 bits. Cut to 32 bits, 0x100000000 would become 0
   // and sort below 1.
   EXPECT_TRUE(AdjacencyKey(1, Mpls::mplsMulticast_) < AdjacencyKey(0x100000000ull, Mpls::mplsUnknown_));
   EXPECT_TRUE(AdjacencyKey(5, Mpls::mplsIp_) < AdjacencyKey(5, Mpls::mplsPseudowire_));
   Kiv::Hash h;
   // The widths matter: the index is mixed as a 64-bit word and the type as a 32-bit one, in that
   // order.
   h.mix(U64(0x100000000ull));
   h.mix(U32(Mpls::mplsIp_));
   EXPECT_EQ(AdjacencyKey(0x100000000ull, Mpls::mplsIp_).hash(), h.result());
   EXPECT_EQ(strep(AdjacencyKey(5, Mpls::mplsIp_)),
             "Value('Mpls::AdjacencyKey', ** {'index': 5, 'adjType': mplsIp})");
   // An index with all 64 bits set shows that neither printing nor parsing narrows it or treats it
   // as signed.
   expectRoundTrip(AdjacencyKey(~0ull, Mpls::mplsMulticast_));
   std::string e = errorOf([] { parse<AdjacencyKey>("Value('Mpls::AdjacencyKey', ** {'index': 5, 'adjType': mplsFoo})"); });
   EXPECT_EQ(e.rfind("adjType: ", 0), 0u) << e;
   ASSERT_EQ(AdjacencyKey::kivAttrLogFields.size(), 2u);
   EXPECT_EQ(AdjacencyKey::kivAttrLogFields[0].encoding, Kiv::AttrLogEncoding::u64);
   EXPECT_EQ(AdjacencyKey::kivAttrLogFields[1].encoding, Kiv::AttrLogEncoding::u32);
}

TEST(RouteStringCommon, SharedPartOfARouteText) {
   Mpls::FwdEqvClass fec(Ulvix::IpGenPrefix(Kiv::String("10.0.0.0/8")));
   // This text labels the adjacency's type "type", whereas the key's own text form calls it
   // "adjType".
   EXPECT_EQ(Mpls::routeStringCommon(AdjacencyKey(5, Mpls::mplsIp_), Mpls::LFib::lfibSourceLdp_, fec),
             "adjKey: (index: 5, type: mplsIp), source: lfibSourceLdp, fec: 10.0.0.0/8");
}

} // namespace
