// Label ranges, their default blocks, metrics, the LFIB flag word and the constants holders.
#include "core/Mpls.h"
#include "core/ValueTypeCheck.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using Mpls::LabelRange;
using Mpls::RouteMetric;
using Ulvix::MplsLabel;

namespace {

// The constructor, the setters and the parser all report a bad range with these same two texts, so
// the tests compare them whole.
constexpr char const baseError[] = "LabelRange::base > Ulvix::MplsLabel::max not allowed";
constexpr char const sizeError[] = "LabelRange::size > Expr @Mpls:135 not allowed";

LabelRange range(U32 base, U32 size) { return LabelRange(MplsLabel(base), size); }

// A range is valid when its base is at most 0xFFFFF and base plus size is at most 0x100000. So
// 0xFFFFF takes size 1 but not 2, and a base of 0x100000 is refused even with size 0.
TEST(LabelRange, ConstructorChecksBaseThenSize) {
   struct Case {
      U32 base, size;
      char const* error;
   } const cases[] = {
      {0xFFFFF, 1, ""},         {0xFFFFF, 2, sizeError}, {0x100000, 0, baseError},
      {16, 0, ""},              {0, 0x100000, ""},       {0, 0x100001, sizeError},
      {0x800000, 0, baseError}, {1, 0xFFFFFFFF, sizeError},
   };
   // An empty expected error means the range must be accepted. The last case guards against
   // wrapping: 1 + 0xFFFFFFFF is 0 in 32 bits, so a check on a plain 32-bit sum would let it pass.
   for (auto const& c : cases) {
      EXPECT_EQ(errorOf([&] { range(c.base, c.size); }), c.error) << c.base << " " << c.size;
   }
}

TEST(LabelRange, DefaultTextAndParser) {
   LabelRange d;
   EXPECT_EQ(d, range(0, 0));
   // A range counts as unset when base and size are both zero; either one being nonzero is enough
   // to make it set.
   EXPECT_TRUE(!d);
   EXPECT_FALSE(!range(0, 1));
   EXPECT_FALSE(!range(1, 0));
   EXPECT_EQ(strep(range(16, 99984)), "Value('Mpls::LabelRange', ** {'base': 16, 'size': 99984})");
   expectRoundTrip(range(16, 99984));
   expectRoundTrip(range(0, 0x100000));
   EXPECT_EQ(range(3, 4).baseValue(), 3u);

   // Parsed values meet the same bounds as constructed ones: 1048575 + 2 is 1048577, one more than
   // the 1048576 allowed.
   EXPECT_EQ(errorOf([] { parse<LabelRange>("Value('Mpls::LabelRange', ** {'base': 1048575, 'size': 2})"); }),
             sizeError);
   // 1048576 is accepted as a label and refused by the range, so the error is the range's own. The
   // 9999999 further down already fails as a label, and that error starts with the attribute's
   // name instead.
   EXPECT_EQ(errorOf([] { parse<LabelRange>("Value('Mpls::LabelRange', ** {'base': 1048576, 'size': 0})"); }),
             baseError);
   // A missing blank after a colon fails on the fixed text; an attribute error names it.
   EXPECT_NE(errorOf([] { parse<LabelRange>("Value('Mpls::LabelRange', ** {'base':16, 'size': 2})"); }), "");
   std::string e = errorOf([] { parse<LabelRange>("Value('Mpls::LabelRange', ** {'base': 16, 'size': x})"); });
   EXPECT_EQ(e.rfind("size: ", 0), 0u) << e;
   e = errorOf([] { parse<LabelRange>("Value('Mpls::LabelRange', ** {'base': 9999999, 'size': 0})"); });
   EXPECT_EQ(e.rfind("base: ", 0), 0u) << e;
}

TEST(LabelRange, SettersCheckBeforeTheyStore) {
   // This range ends exactly at the limit, 1036288 + 12288 = 1048576, so a size of 12289 is the
   // smallest that must fail. After each refused call the old value has to be still there.
   LabelRange r = range(1036288, 12288);
   EXPECT_EQ(errorOf([&] { r.sizeIs(12289); }), sizeError);
   EXPECT_EQ(r.size(), 12288u);
   r.sizeIs(12288);
   EXPECT_EQ(r, range(1036288, 12288));
   EXPECT_EQ(errorOf([&] { r.baseIs(MplsLabel(0x100000)); }), baseError);
   EXPECT_EQ(r.base(), MplsLabel(1036288));
   // The base has to come down before the size goes up, since each setter checks against the other
   // stored field: with the old base, 1036288 + 99984 = 1136272 would be refused.
   r.baseIs(MplsLabel(16));
   r.sizeIs(99984);
   EXPECT_EQ(r, range(16, 99984));
}

TEST(LabelRange, DescriptorAndCodecLayout) {
   EXPECT_STREQ(LabelRange::_kivType.name, "Mpls::LabelRange");
   EXPECT_EQ(LabelRange::_kivType.kind, Kiv::KindWord::valueWithCodec);
   // The derived baseValue counts as an attribute next to base and size, but the log fields below
   // hold just the two stored ones.
   EXPECT_EQ(LabelRange::_kivType.attrCount, 3u);
   EXPECT_EQ(LabelRange::_kivType.attr("baseValue")->id, 4u);
   ASSERT_EQ(LabelRange::kivAttrLogFields.size(), 2u);
   EXPECT_STREQ(LabelRange::kivAttrLogFields[0].name, "base");
   EXPECT_EQ(LabelRange::kivAttrLogFields[0].encoding, Kiv::AttrLogEncoding::label);
   EXPECT_EQ(LabelRange::kivAttrLogFields[1].encoding, Kiv::AttrLogEncoding::u32);
}

TEST(RouteMetric, OrderHashAndText) {
   EXPECT_TRUE(!RouteMetric());
   EXPECT_TRUE(RouteMetric(0) == RouteMetric());
   EXPECT_TRUE(RouteMetric(1) < RouteMetric(255));
   EXPECT_FALSE(RouteMetric(255) < RouteMetric(1));
   EXPECT_EQ(RouteMetric(0).hash(), 0u);
   // The one-at-a-time hash of the one byte, without the framework accumulator.
   for (unsigned v : {1u, 100u, 255u}) {
      // Starting from a zero state, adding the byte gives the byte itself, so h begins as v. The
      // commas then run the steps left to right. For v = 1 the values are 1025, 1041, 9369, 9373
      // and finally 307143837.
      U32 h = v;
      h += h << 10, h ^= h >> 6, h += h << 3, h ^= h >> 11, h += h << 15;
      EXPECT_EQ(RouteMetric(U8(v)).hash(), h);
   }
   EXPECT_EQ(strep(RouteMetric(200)), "200");
   for (unsigned v : {0u, 1u, 100u, 255u}) expectRoundTrip(RouteMetric(U8(v)));
   // 256 is one more than the 8-bit metric can hold, so it must be refused, not wrapped to 0,
   // which is the null metric.
   std::string e = errorOf([] { parse<RouteMetric>("256"); });
   EXPECT_EQ(e.rfind("value: ", 0), 0u) << e;
   EXPECT_EQ(RouteMetric::null(), 0);
   // The minimum is 1, yet a metric of 0 can be built: 0 is the null value and equals the default.
   EXPECT_EQ(RouteMetric::min(), 1);
   EXPECT_EQ(RouteMetric::max(), 255);
   EXPECT_EQ(RouteMetric::_kivType.kind, Kiv::KindWord::boundedWithCodec);
   EXPECT_EQ(RouteMetric::_kivType.attr("max")->id, 6u);
}

} // namespace

namespace {

using Mpls::LfibFlag;

TEST(LabelRangeInfo, DefaultRangesAndNames) {
   using I = Mpls::LabelRangeInfo;
   struct Case {
      LabelRange range;
      U32 base, size;
   } const cases[] = {
      {I::staticDefaultRange(), 16, 99984},     {I::dynamicDefaultRange(), 100000, 262144},
      {I::srgbDefaultRange(), 900000, 65536},   {I::srlbDefaultRange(), 965536, 65536},
      {I::l2evpnDefaultRange(), 1036288, 12288},
   };
   // The blocks do not overlap. Static ends at 16 + 99984 = 100000, where dynamic starts; dynamic
   // ends at 362144; SRGB ends at 965536, where SRLB starts; SRLB ends at 1031072, below the L2
   // EVPN base of 1036288.
   for (auto const& c : cases) {
      EXPECT_EQ(c.range, range(c.base, c.size));
      // Widening the base first makes the sum 64-bit, so an oversized block cannot wrap round and
      // pass.
      EXPECT_LE(U64{c.base} + c.size, 0x100000u);   // within the label space
   }
   EXPECT_EQ(I::l2evpnDefaultRange().baseValue() + I::l2evpnDefaultRange().size(), 0x100000u);
   EXPECT_GT(I::dynamicDefaultRange().size(), I::dynamicMinSize());
   EXPECT_EQ(I::dynamicMinSize(), 131072u);
   EXPECT_EQ(I::rangeTypeStatic(), "static");
   EXPECT_EQ(I::rangeTypeDynamic(), "dynamic");
   EXPECT_EQ(I::rangeTypeSrgb(), "isis-sr");
   EXPECT_EQ(I::rangeTypeBgpSrgb(), "bgp-sr");
   EXPECT_EQ(I::rangeTypeSrlb(), "srlb");
   EXPECT_EQ(I::rangeTypeL2evpn(), "l2evpn");
   EXPECT_EQ(I::_kivType.attr("rangeTypeL2evpn")->id, 13u);
   // Types are compared by the address of their descriptor, not by name.
   EXPECT_EQ(I::_kivType.attr("rangeTypeL2evpn")->type, &Kiv::Builtin<Kiv::Name>::_kivType);
}

TEST(ConstantsHolders, CarryNothing) {
   EXPECT_EQ(Mpls::Constants::maxEcmpSize(), 511u);
   EXPECT_EQ(Mpls::Constants::metricDefault(), 100);
   // The holders have no state of their own, so two of them are equal, each tests as unset and the
   // text is empty.
   EXPECT_TRUE(Mpls::Constants() == Mpls::Constants());
   EXPECT_TRUE(!Mpls::Constants());
   EXPECT_TRUE(!Mpls::LabelRangeInfo());
   EXPECT_EQ(strep(Mpls::Constants()), "");
   EXPECT_EQ(strep(Mpls::LabelRangeInfo()), "");
   Kiv::String empty;
   Kiv::Cursor c = empty.begin();
   // The target pointer is null, so this parser must not write through it, and it must leave the
   // cursor where it was.
   Mpls::sequenceToValue(c, empty.end(), static_cast<Mpls::Constants*>(nullptr));
   EXPECT_EQ(c, empty.begin());
   EXPECT_EQ(Mpls::Constants::_kivType.attrCount, 2u);
   EXPECT_EQ(Mpls::Constants::kivAttrLogFields.size(), 0u);
}

TEST(LfibFlag, BitsTextAndOperations) {
   constexpr char const error[] = "LfibFlag::value > 0x1 not allowed";
   LfibFlag f;
   EXPECT_TRUE(!f);
   f.controlWordPresentIs(true);
   EXPECT_EQ(f.value(), 1u);
   EXPECT_TRUE(LfibFlag() < f);
   EXPECT_EQ(LfibFlag::controlWordPresent_(), f);
   EXPECT_EQ(LfibFlag::kivUniversal(), f);
   EXPECT_EQ(LfibFlag::kivEmpty(), LfibFlag());
   // Bit 0 is the one flag defined, so 2 is the smallest value outside the mask.
   EXPECT_EQ(errorOf([] { LfibFlag(2); }), error);

   EXPECT_EQ(strep(f), "True");
   EXPECT_EQ(strep(LfibFlag()), "False");
   EXPECT_EQ(parse<LfibFlag>("True").value(), 1u);
   EXPECT_EQ(parse<LfibFlag>("False").value(), 0u);
   // The text form is the flag's boolean, True or False; the numeric form is refused even though
   // the value is stored as a number.
   std::string e = errorOf([] { parse<LfibFlag>("1"); });
   EXPECT_EQ(e.rfind("controlWordPresent: ", 0), 0u) << e;

   LfibFlag one(1), zero(0);
   // The complement stays inside the mask: ~1 gives 0, not 0xFFFFFFFE, which the constructor would
   // refuse.
   EXPECT_EQ(~one, zero);
   EXPECT_EQ(~zero, one);
   EXPECT_EQ(one | zero, one);
   EXPECT_EQ(one & zero, zero);
   EXPECT_EQ(one ^ one, zero);
   // Minus is set difference, not arithmetic: it keeps the bits of the left operand that the right
   // one lacks.
   EXPECT_EQ(one - one, zero);
   EXPECT_EQ(one - zero, one);
   EXPECT_EQ(LfibFlag::_kivType.kind, Kiv::KindWord::flagSetWithCodec(1));
   // Comparing with the literal as well catches a change in the helper that builds the kind word,
   // which the line above would miss because both sides would move together.
   EXPECT_EQ(LfibFlag::_kivType.kind, 0xa1ff01u);
   EXPECT_EQ(LfibFlag::_kivType.attr("kivEmpty")->id, 6u);
}

} // namespace
