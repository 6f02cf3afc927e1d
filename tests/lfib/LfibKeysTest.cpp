// The LFIB enumerations, keys, composite row and index ranges: defaults, equality, order, the
// fixed hash recipes (recomputed byte by byte), text forms and their parsers, range checks.
#include "lfib/LfibTestValues.h"

#include "core/ValueTypeCheck.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using namespace LfibTest;
using Mpls::LfibDot1qTagToVlanComposite;
using Mpls::LfibDot1qTagToVlanCompositeKey;
using Mpls::LfibDot1qTagToVlanKey;
using Mpls::LfibViaIndexRange;
using Mpls::LfibViaKey;
using Mpls::LfibViaSetKey;
using Mpls::LfibVrfNameIndexRange;

TEST(LfibEnumerations, NamesNumbersAndText) {
   // The same lookup takes a number or a name. Either kind of unknown input throws a
   // RangeException, as 12 and "broadcast" do below, so no value outside the enumeration comes
   // back.
   EXPECT_EQ(Mpls::LfibViaTypeInstance(10u), Mpls::viaTypeExternalFec_);
   EXPECT_EQ(Mpls::LfibViaTypeInstance(Kiv::String("viaTypeMax")), Mpls::viaTypeMax_);
   EXPECT_EQ(Mpls::LfibViaSetTypeInstance(1u), Mpls::multicast_);
   EXPECT_EQ(Mpls::LfibHwProgrammingReturnCodeInstance(Kiv::String("adjacencyNotProgrammed")),
             Mpls::adjacencyNotProgrammed_);
   EXPECT_EQ(strep(Mpls::viaTypeEvpnVlanAwareFlood_), "viaTypeEvpnVlanAwareFlood");
   EXPECT_EQ(parse<Mpls::LfibViaType>("viaTypeNexthopGroup"), Mpls::viaTypeNexthopGroup_);
   EXPECT_THROW(Mpls::LfibViaTypeInstance(12u), Kiv::RangeException);
   EXPECT_THROW(Mpls::LfibViaSetTypeInstance(Kiv::String("broadcast")), Kiv::RangeException);
   EXPECT_EQ(sizeof(Mpls::LfibViaType), 4u);
}

TEST(LfibKeys, DefaultsAndConstruction) {
   EXPECT_EQ(LfibViaKey(), viaKey(0, 0, 0));
   EXPECT_EQ(strep(LfibViaKey()),
             "Value('Mpls::LfibViaKey', ** {'source': lfibSourceUnknown, 'viaType': viaTypeMplsUnknown, 'index': 0})");
   // viaSetKey takes source, index, viaType, while viaKey takes source, viaType, index. Here 7, 9,
   // 1 means source LDP, index 9 and type MPLS IP, as the text below shows.
   LfibViaSetKey s = viaSetKey(7, 9, 1);
   EXPECT_EQ(s.viaSetType(), Mpls::unicast_);
   EXPECT_EQ(LfibViaSetKey(), viaSetKey(0, 0, 0));
   // The helper has no argument for the set type, which starts as unicast, so a multicast key
   // always needs this extra step.
   s.viaSetTypeIs(Mpls::multicast_);
   EXPECT_EQ(strep(s), "Value('Mpls::LfibViaSetKey', ** {'source': lfibSourceLdp, 'index': 9, "
                       "'viaType': viaTypeMplsIp, 'viaSetType': multicast})");
   // The composite key's tag defaults to VLAN 1, the row's local VLAN to none.
   EXPECT_EQ(LfibDot1qTagToVlanCompositeKey().dot1qTag(), Bridging::VlanId(1));
   EXPECT_EQ(LfibDot1qTagToVlanCompositeKey().dot1qTagToVlanKey(), LfibDot1qTagToVlanKey());
   EXPECT_EQ(LfibDot1qTagToVlanComposite().localVlan(), Bridging::VlanIdOrNone());
   EXPECT_EQ(LfibDot1qTagToVlanComposite().key(), LfibDot1qTagToVlanCompositeKey());
   // Null means equal to the default row, so a row whose tag is 1 still counts as null.
   EXPECT_TRUE(!LfibDot1qTagToVlanComposite());
}

TEST(LfibKeys, EqualityAndOrder) {
   using S = Mpls::LFib::Source;
   // Both keys have source 3 and differ only in index, 1 against 2, so the index alone puts m3
   // before m4.
   LfibDot1qTagToVlanKey m3(static_cast<S>(3), 1), m4(static_cast<S>(3), 2);
   // Each pair (a, b): whether a == b and whether a < b.
   auto viaKeys = [](LfibViaKey a, LfibViaKey b) { return std::pair{a == b, a < b}; };
   auto setKeys = [](LfibViaSetKey a, LfibViaSetKey b) { return std::pair{a == b, a < b}; };
   LfibViaSetKey multi = viaSetKey(7, 9, 1);
   multi.viaSetTypeIs(Mpls::multicast_);
   // The rows set later fields against earlier ones. In "source first", 8 beats 7 although type
   // and index are smaller, so neither equal nor less holds. In the unsigned rows, a signed
   // comparison would read 0xFFFFFFFF as -1 and reverse the result.
   struct Row {
      char const* what;
      std::pair<bool, bool> got;
      bool equal, less;
   } const rows[] = {
      {"via keys equal", viaKeys(viaKey(7, 1, 9), viaKey(7, 1, 9)), true, false},
      {"via key: viaType before index", viaKeys(viaKey(7, 1, 9), viaKey(7, 2, 0)), false, true},
      {"via key: source first", viaKeys(viaKey(8, 0, 0), viaKey(7, 9, 9)), false, false},
      {"via key: index unsigned", viaKeys(viaKey(7, 1, 1), viaKey(7, 1, 0xFFFFFFFFu)), false, true},
      {"via-set key: index before viaType", setKeys(viaSetKey(7, 9, 1), viaSetKey(7, 0, 2)), false, false},
      {"via-set key: index decides", setKeys(viaSetKey(7, 0, 2), viaSetKey(7, 9, 1)), false, true},
      {"via-set key: unicast first", setKeys(viaSetKey(7, 9, 1), multi), false, true},
      {"via-set key: index unsigned", setKeys(viaSetKey(7, 1, 1), viaSetKey(7, 0x80000000u, 1)), false, true},
   };
   for (Row const& r : rows) {
      EXPECT_EQ(r.got.first, r.equal) << r.what;
      EXPECT_EQ(r.got.second, r.less) << r.what;
   }
   EXPECT_TRUE(viaKey(1, 2, 3) != viaKey(1, 2, 4));
   EXPECT_LT(m3, m4);
   // The map key decides before the tag: m3 with tag 4000 still sorts ahead of m4 with tag 1. With
   // equal map keys, as in the next check, the tag decides, 2 before 300.
   EXPECT_LT(LfibDot1qTagToVlanCompositeKey(m3, Bridging::VlanId(4000)),
             LfibDot1qTagToVlanCompositeKey(m4, Bridging::VlanId(1)));
   EXPECT_LT(LfibDot1qTagToVlanCompositeKey(m3, Bridging::VlanId(2)),
             LfibDot1qTagToVlanCompositeKey(m3, Bridging::VlanId(300)));
   // The two rows share a key and differ only in localVlan, so equality of rows looks beyond the
   // key.
   EXPECT_NE(LfibDot1qTagToVlanComposite(LfibDot1qTagToVlanCompositeKey(m3, Bridging::VlanId(2)), Bridging::VlanIdOrNone()),
             LfibDot1qTagToVlanComposite(LfibDot1qTagToVlanCompositeKey(m3, Bridging::VlanId(2)), Bridging::VlanIdOrNone(5)));
}

TEST(LfibKeys, HashRecipes) {
   LfibViaSetKey multi = viaSetKey(7, 9, 1);
   multi.viaSetTypeIs(Mpls::multicast_);
   LfibDot1qTagToVlanKey map(Mpls::LFib::lfibSourceBgpL2Evpn_, 77);
   // Tag 300 is 1 * 256 + 44 and is hashed as two bytes, low byte first, which gives the
   // byte(44).byte(1) in the table below.
   LfibDot1qTagToVlanCompositeKey composite(map, Bridging::VlanId(300));
   // Each expected value feeds the fields to Mix in the key's own order. The via-set key therefore
   // goes in as source 7, index 9, type 1, set type 1, with the index ahead of the type.
   struct Row {
      char const* what;
      U32 got, expected;
   } const rows[] = {
      {"via key", viaKey(7, 1, 0xFFFFFFFFu).hash(), Mix().word(7).word(1).word(0xFFFFFFFFu).hash()},
      {"null via key", LfibViaKey().hash(), Mix().word(0).word(0).word(0).hash()},
      {"via-set key", multi.hash(), Mix().word(7).word(9).word(1).word(1).hash()},
      {"map key", map.hash(), Mix().word(3).word(77).hash()},
      // The composite key mixes two hash results, not its raw fields.
      {"composite key", composite.hash(), Mix().word(map.hash()).word(Mix().byte(44).byte(1).hash()).hash()},
   };
   for (Row const& r : rows) EXPECT_EQ(r.got, r.expected) << r.what;
   // Mixing the raw fields 3, 77 and 300 in one run gives a different value, so the nested recipe
   // cannot be flattened without changing the hash.
   EXPECT_NE(composite.hash(), Mix().word(3).word(77).word(300).hash());
   // These keys differ only in viaSetType, which shows that this field takes part in the hash.
   EXPECT_NE(viaSetKey(7, 9, 1).hash(), multi.hash());
}

TEST(LfibKeys, TextFormsParseBack) {
   // The index is the largest U32, so the round trip also covers the upper end of what the parser
   // must accept.
   LfibViaSetKey multi = viaSetKey(18, 0xFFFFFFFFu, 10);
   multi.viaSetTypeIs(Mpls::multicast_);
   LfibDot1qTagToVlanKey map(Mpls::LFib::lfibSourceBgpL2Evpn_, 77);
   expectRoundTrip(viaKey(7, 1, 9));
   expectRoundTrip(LfibViaKey());
   expectRoundTrip(multi);
   expectRoundTrip(map);
   expectRoundTrip(LfibDot1qTagToVlanCompositeKey(map, Bridging::VlanId(4094)));
   expectRoundTrip(LfibDot1qTagToVlanComposite(LfibDot1qTagToVlanCompositeKey(map, Bridging::VlanId(2)),
                                               Bridging::VlanIdOrNone(100)));
   EXPECT_EQ(strep(LfibDot1qTagToVlanCompositeKey(map, Bridging::VlanId(300))),
             "Value('Mpls::LfibDot1qTagToVlanCompositeKey', ** {'dot1qTagToVlanKey': "
             "Value('Mpls::LfibDot1qTagToVlanKey', ** {'source': lfibSourceBgpL2Evpn, 'index': 77}), 'dot1qTag': 300})");
   EXPECT_EQ(strep(LfibDot1qTagToVlanComposite()),
             "Value('Mpls::LfibDot1qTagToVlanComposite', ** {'key': Value('Mpls::LfibDot1qTagToVlanCompositeKey', ** "
             "{'dot1qTagToVlanKey': Value('Mpls::LfibDot1qTagToVlanKey', ** {'source': lfibSourceUnknown, 'index': 0}), "
             "'dot1qTag': 1}), 'localVlan': 0})");
   // Refusals: attributes out of order, a bad nested value named after its attribute.
   EXPECT_NE(errorOf([] {
                // The parser expects the attributes in printed order, and here index comes before
                // viaType. errorOf gives an empty string when nothing is thrown, so any non-empty
                // text means a refusal; the wording is left open.
                parse<LfibViaKey>("Value('Mpls::LfibViaKey', ** {'source': lfibSourceLdp, 'index': 1, 'viaType': viaTypeMplsIp})");
             }),
             "");
   // 4095 is one above the highest VLAN id allowed. The rest of the text is valid, so the error
   // can only come from localVlan.
   std::string nested = errorOf([] {
      parse<LfibDot1qTagToVlanComposite>(
         "Value('Mpls::LfibDot1qTagToVlanComposite', ** {'key': Value('Mpls::LfibDot1qTagToVlanCompositeKey', ** "
         "{'dot1qTagToVlanKey': Value('Mpls::LfibDot1qTagToVlanKey', ** {'source': lfibSourceLdp, 'index': 0}), "
         "'dot1qTag': 1}), 'localVlan': 4095})");
   });
   // rfind with position 0 can match only at the start of the string, so a result of 0 means that
   // the error begins with the attribute's name.
   EXPECT_EQ(nested.rfind("localVlan", 0), 0u) << nested;
   EXPECT_NE(nested.find("VlanIdOrNone::value > 4094 not allowed"), std::string::npos) << nested;
   // Tag 0 is refused because the tag is a VlanId, which has no value for "none". The localVlan
   // attribute is a VlanIdOrNone and prints 0 for exactly that.
   std::string tag = errorOf([] {
      parse<LfibDot1qTagToVlanCompositeKey>(
         "Value('Mpls::LfibDot1qTagToVlanCompositeKey', ** {'dot1qTagToVlanKey': Value('Mpls::LfibDot1qTagToVlanKey', "
         "** {'source': lfibSourceLdp, 'index': 0}), 'dot1qTag': 0})");
   });
   EXPECT_EQ(tag.rfind("dot1qTag", 0), 0u) << tag;
   // With position 0, rfind returns either 0 or npos, so this is the same prefix test as above,
   // for a name the source enumeration does not know.
   EXPECT_NE(errorOf([] { parse<LfibViaKey>("Value('Mpls::LfibViaKey', ** {'source': lfibSourceNone, 'viaType': viaTypeMplsIp, 'index': 1})"); }).rfind("source", 0),
             std::string::npos);
}

TEST(LfibIndexRanges, BoundsTextsAndSums) {
   char const viaText[] = "LfibViaIndexRange::value < LfibViaIndexRange::min or > LfibViaIndexRange::max not allowed";
   char const vrfText[] =
      "LfibVrfNameIndexRange::value < LfibVrfNameIndexRange::min or > LfibVrfNameIndexRange::max not allowed";
   EXPECT_EQ(LfibViaIndexRange().value(), 0);
   EXPECT_EQ(LfibViaIndexRange::max(), 127);
   // The range counts the values 0 to 127, so it is one more than max.
   EXPECT_EQ(LfibViaIndexRange::range(), 128);
   EXPECT_EQ(LfibVrfNameIndexRange::max(), 100);
   // An empty error means that the text is accepted. The rows sit on both sides of each limit: 101
   // and 127 pass as a via index but not as a VRF name index, and 128 fails for both.
   struct Row {
      char const* text;
      std::string viaError, vrfError;
   } const rows[] = {
      {"0", "", ""}, {"100", "", ""}, {"101", "", vrfText}, {"127", "", vrfText}, {"128", viaText, vrfText},
      {"255", viaText, vrfText},
   };
   for (Row const& r : rows) {
      EXPECT_EQ(errorOf([&] { parse<LfibViaIndexRange>(r.text); }), r.viaError) << r.text;
      EXPECT_EQ(errorOf([&] { parse<LfibVrfNameIndexRange>(r.text); }), r.vrfError) << r.text;
      // Only accepted texts are printed back. For a refused one, parse would throw here outside
      // errorOf and end the test.
      if (r.viaError.empty()) {
         EXPECT_EQ(strep(parse<LfibViaIndexRange>(r.text)), r.text);
      }
   }
   // Construction from a number applies the same bounds, with the same text, as parsing does.
   EXPECT_EQ(errorOf([] { LfibViaIndexRange(128); }), viaText);
   EXPECT_EQ(errorOf([] { LfibVrfNameIndexRange(101); }), vrfText);
   // Sums stay within the bounds: one above max is refused, the value kept.
   EXPECT_EQ((LfibViaIndexRange(100) + LfibViaIndexRange(27)).value(), 127);
   LfibViaIndexRange i(120);
   // 120 + 8 = 128 is one too many. The sum is checked before it is stored, so i still holds 120
   // afterwards, and adding 7 then reaches exactly 127.
   EXPECT_EQ(errorOf([&] { i += LfibViaIndexRange(8); }), viaText);
   EXPECT_EQ(i.value(), 120);
   i += LfibViaIndexRange(7);
   EXPECT_EQ(i.value(), 127);
   // The binary sum is checked too: 100 + 1 = 101 exceeds the VRF limit. The result is cast to
   // void because only the exception matters.
   EXPECT_EQ(errorOf([] { (void)(LfibVrfNameIndexRange(100) + LfibVrfNameIndexRange(1)); }), vrfText);
}
