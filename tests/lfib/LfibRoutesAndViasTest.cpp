// The LFIB route, route info and the eight fixed-size vias: values after construction, equality,
// order, the hash recipes, text forms that parse back, and the compact dump texts.
#include "lfib/LfibTestValues.h"

#include "core/ValueTypeCheck.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace ValueTypeCheck;
using namespace LfibTest;

namespace {

// Builds LFIB routes and vias mostly around one via key and examines them through their fields,
// comparisons, hashes, printed texts and raw memory images. Expected texts are largely joined from
// the printed forms of the nested values, so these tests pin how a via puts its parts together
// rather than how a key prints. Raw images serve to pick out the address bytes that enter a hash
// and to plant a label count for the dump to reject. Apart from a constant map key the values are
// local to each test, so the tests don't depend on their order.
template <typename T>
std::string streamed(T const& v) {
   std::ostringstream os;
   os << v;
   return os.str();
}

// Shared by the VLAN-aware vias of the text and dump tests, and const so that no test can change
// it for another.
Mpls::LfibDot1qTagToVlanKey const mapKey(Mpls::LFib::lfibSourceBgpL2Evpn_, 5);

} // namespace

TEST(LfibVias, ValuesAfterConstruction) {
   Mpls::LfibViaKey const k = viaKey(7, 1, 9);
   Mpls::LfibMplsVia m = mplsVia(k);
   // An unset weight is 1, not 0, both here and in the default via below.
   EXPECT_EQ(m.weight(), 1u);
   EXPECT_EQ(m.intf(), Ulvix::IntfId());
   EXPECT_EQ(m.payloadType(), Mpls::undefinedPayload_);
   EXPECT_EQ(m.ttlMode(), Mpls::undefinedTtlMode_);
   EXPECT_EQ(Mpls::LfibMplsVia().weight(), 1u);
   // The default via counts as null although its weight is 1, so the null test can't simply ask
   // whether every field is zero.
   EXPECT_TRUE(!Mpls::LfibMplsVia());
   EXPECT_FALSE(!m);
   Mpls::LfibExtFecVia e(k, Glima::Fib::FecId(42), Ulvix::MplsLabelAction::swap);
   EXPECT_EQ(e.payloadType(), Mpls::autoDecide_);
   EXPECT_EQ(Mpls::LfibExtFecVia().payloadType(), Mpls::autoDecide_);
   EXPECT_EQ(Mpls::RouteInfo(Mpls::RouteKey()).status(), Mpls::programmed_);
   Mpls::LfibPwVia pw(k, intf("Ethernet1"));
   EXPECT_FALSE(pw.controlWordPresent());
   EXPECT_EQ(pw.pwType(), Pseudowire::PseudowireType(0));
   // The constant via kind, whatever the key says.
   EXPECT_EQ(Mpls::LfibMplsVia::viaType(), Mpls::viaTypeMplsIp_);
   // These are static calls without an object, so no stored key can influence the answer.
   EXPECT_EQ(Mpls::LfibPwVia::viaType(), Mpls::viaTypeMplsPseudowire_);
   EXPECT_EQ(Mpls::LfibExtFecVia::viaType(), Mpls::viaTypeExternalFec_);
   EXPECT_EQ(Mpls::LfibVlanVia::viaType(), Mpls::viaTypeVlan_);
   EXPECT_EQ(Mpls::LfibEvpnVlanAwareVia::viaType(), Mpls::viaTypeEvpnVlanAware_);
   EXPECT_EQ(Mpls::LfibEvpnEthernetSegmentFilterVia::viaType(), Mpls::viaTypeEvpnEthernetSegment_);
   EXPECT_EQ(Mpls::LfibEvpnVlanFloodVia::viaType(), Mpls::viaTypeEvpnVlanFlood_);
   EXPECT_EQ(Mpls::LfibEvpnVlanAwareFloodVia::viaType(), Mpls::viaTypeEvpnVlanAwareFlood_);
   // keyIs replaces the key and nothing else.
   m.keyIs(viaKey(1, 1, 1));
   EXPECT_EQ(m.key(), viaKey(1, 1, 1));
   EXPECT_EQ(m.weight(), 1u);
   // A default key is accepted like any other; keyIs doesn't insist on a filled one.
   e.keyIs(Mpls::LfibViaKey());
   EXPECT_EQ(e.key(), Mpls::LfibViaKey());
   // The route: a default route is null; any label makes it not.
   EXPECT_TRUE(!Mpls::LfibRoute());
   EXPECT_FALSE(!Mpls::LfibRoute(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16)), Mpls::LfibViaSetKey(),
                                 Mpls::LFib::lfibSourceUnknown_, Mpls::FwdEqvClass(), Mpls::RouteMetric()));
}

TEST(LfibVias, EqualityOrderAndHash) {
   Mpls::LfibViaKey const k = viaKey(7, 1, 9);
   // The two vias differ in weight alone, so the order and the hash difference below can only come
   // from that field.
   Mpls::LfibMplsVia w1 = mplsVia(k, 1), w2 = mplsVia(k, 2);
   EXPECT_NE(w1, w2);
   EXPECT_LT(w1, w2);
   EXPECT_NE(w1.hash(), w2.hash());
   Mpls::LfibMplsVia skip = w1;
   // skip has weight 1 against 2 in w2, so it would sort first if weight were compared before
   // payloadType.
   skip.payloadTypeIs(Mpls::ipv4_);
   EXPECT_LT(w2, skip) << "payloadType decides before weight";
   Mpls::LfibMplsVia keyed = w1;
   // keyed still has the undefined payload type, which sorts before ipv4; it comes last only
   // because its key index is 10 and not 9.
   keyed.keyIs(viaKey(7, 1, 10));
   EXPECT_LT(skip, keyed) << "the key decides first";
   // The 64-bit FEC id compares as one number.
   Mpls::LfibExtFecVia low(k, Glima::Fib::FecId(0xFFFFFFFFull), Ulvix::MplsLabelAction::swap);
   // The low half of this id is 0 while the other's is all ones, so comparing the low 32 bits
   // first would reverse the order.
   Mpls::LfibExtFecVia high(k, Glima::Fib::FecId(0x100000000ull), Ulvix::MplsLabelAction::swap);
   EXPECT_LT(low, high);
   EXPECT_FALSE(high < low);
   // Booleans: false first.
   Mpls::LfibPwVia pw(k, intf("Ethernet1")), pwCw = pw;
   pwCw.controlWordPresentIs(true);
   EXPECT_LT(pw, pwCw);

   // The recipes, byte by byte: nested values give their hash, enumerations and numbers their four
   // bytes, booleans one byte; the MPLS via's next hop gives the hash of address bytes 4 to 19.
   Mpls::LfibMplsVia m = w2;
   m.intfIs(intf("Ethernet3"));
   m.ttlModeIs(Mpls::pipe_);
   std::vector<U8> img = image(m);
   // The address starts at byte 12 of the via's image. Skipping its first 4 bytes and hashing 16
   // covers image bytes 16 to 31.
   U32 const addressHash = ValueTestUtil::oneAtATime(img.data() + 12 + 4, 16);
   // The order of the calls is part of the recipe. Fields holding 0 are fed in as well, and the
   // closing word 2 is the weight taken over from w2.
   EXPECT_EQ(m.hash(), Mix()
                          .word(k.hash())
                          .word(addressHash)
                          .word(1)
                          .word(m.labelStack().hash())
                          .word(m.intf().hash())
                          .word(0)
                          .byte(0)
                          .word(1)
                          .word(2)
                          .hash());
   // The byte 1 is the control word flag set above, and the last word 0 is the pseudowire type,
   // which keeps its initial value.
   EXPECT_EQ(pwCw.hash(), Mix().word(k.hash()).word(pwCw.pwIntfId().hash()).byte(1).word(0).hash());
   // The FEC id enters as the hash of the id, not as its eight bytes; the two enumerations follow
   // as one word each.
   EXPECT_EQ(high.hash(), Mix().word(k.hash()).word(Glima::Fib::FecId(0x100000000ull).hash()).word(2).word(5).hash());
}

TEST(LfibVias, TextFormsParseBack) {
   Mpls::LfibViaKey const k = viaKey(7, 1, 9);
   Mpls::LfibMplsVia m = mplsVia(k, 3);
   m.intfIs(intf("Ethernet3"));
   m.ttlModeIs(Mpls::uniform_);
   expectRoundTrip(m);
   expectRoundTrip(mplsVia(k));
   // A default via has to survive the trip too, with its unset address, interface and label stack.
   expectRoundTrip(Mpls::LfibMplsVia());
   Mpls::LfibPwVia pw(k, intf("Ethernet1"));
   pw.controlWordPresentIs(true);
   expectRoundTrip(pw);
   // All 64 bits are set, 18446744073709551615, so a parser that went through a signed 64-bit
   // number couldn't read the id back.
   Mpls::LfibExtFecVia e(k, Glima::Fib::FecId(~U64{0}), Ulvix::MplsLabelAction::pop);
   expectRoundTrip(e);
   expectRoundTrip(Mpls::LfibVlanVia(k, Bridging::VlanId(10), Mpls::LfibFlag(1)));
   expectRoundTrip(Mpls::LfibEvpnVlanFloodVia(k, Bridging::VlanId(4094), Mpls::LfibFlag(0)));
   expectRoundTrip(Mpls::LfibEvpnVlanAwareVia(k, mapKey, Mpls::LfibFlag(1)));
   expectRoundTrip(Mpls::LfibEvpnVlanAwareFloodVia(k, mapKey, Mpls::LfibFlag(0)));
   expectRoundTrip(Mpls::LfibEvpnEthernetSegmentFilterVia(k, intf("Port-Channel4")));
   Mpls::RouteInfo info(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(1000)));
   info.statusIs(Mpls::conflict_);
   expectRoundTrip(info);
   Mpls::LfibRoute route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16)), viaSetKey(7, 3, 1), Mpls::LFib::lfibSourceLdp_,
                         Mpls::FwdEqvClass(), Mpls::RouteMetric(5));
   expectRoundTrip(route);
   // payloadType appears in the text although the constructor call above didn't pass it.
   EXPECT_EQ(strep(e), "Value('Mpls::LfibExtFecVia', ** {'key': " + strep(k) +
                          ", 'fecId': 18446744073709551615, 'labelAction': pop, 'payloadType': autoDecide})");
   EXPECT_EQ(streamed(pw), strep(pw));
   // The flag is given as 1 but printed as True, unlike the VLAN id, which stays a number.
   EXPECT_EQ(strep(Mpls::LfibVlanVia(k, Bridging::VlanId(10), Mpls::LfibFlag(1))),
             "Value('Mpls::LfibVlanVia', ** {'key': " + strep(k) + ", 'vlanId': 10, 'flag': True})");
   // A nested failure names its attribute.
   std::string bad = strep(info);
   // The replacement has the same eight letters' length, so the text keeps its form and only the
   // enumeration name is unknown.
   bad.replace(bad.find("conflict"), 8, "confused");
   // Searching backwards from position 0 can match only at the start, so this tests that the
   // message begins with the attribute's name.
   EXPECT_EQ(errorOf([&] { parse<Mpls::RouteInfo>(bad); }).rfind("status", 0), 0u);
   bad = strep(m);
   // The bad name begins with a valid one, so a parser that matched only a prefix would wrongly
   // accept it.
   bad.replace(bad.find("uniform"), 7, "uniformly");
   EXPECT_EQ(errorOf([&] { parse<Mpls::LfibMplsVia>(bad); }).rfind("ttlMode", 0), 0u);
}

TEST(LfibVias, DumpTexts) {
   Mpls::LfibViaKey const k = viaKey(7, 1, 9);
   // The bracketed key opens each via's dump below, so it is built once here.
   std::string const key = "[" + strep(k) + "] ";
   Mpls::LfibMplsVia m = mplsVia(k, 2);
   m.intfIs(intf("Ethernet3"));
   m.skipEgressAclIs(true);
   // Labels run from the top of the stack down, 200 before 100. The skip flag prints as 1, and the
   // weight comes last, after the via kind.
   EXPECT_EQ(m.glimaString().str(), key + "10.0.0.1 push Operation: push Stack Size: 2 MPLS Label Stack: TOP ( 200 100 ) "
                                          "BOTTOM Ethernet3 undefinedPayload 1 undefinedTtlMode viaTypeMplsIp 2");
   Mpls::LfibMplsVia empty = m;
   // With a default operation there are no labels, yet the dump keeps the frame with an empty pair
   // of parentheses.
   Mpls::LfibMplsVia bare(k, addr("10.0.0.1"), Ulvix::MplsLabelAction::pop, Ulvix::MplsLabelOperation(), false);
   EXPECT_NE(bare.glimaString().str().find("Stack Size: 0 MPLS Label Stack: TOP ( ) BOTTOM"), std::string::npos);
   // A stack image that claims eight labels is refused before any label is printed.
   std::vector<U8> img = image(empty);
   // Byte 40 of the image (36 + 4) holds the label count. The edit is made in a copy of the bytes,
   // so it takes effect only once imageIs writes them back.
   img[36 + 4] = 8;
   imageIs(empty, img);
   // The bad count raises when the dump reads the stack, not when the image is put in place.
   EXPECT_EQ(errorOf([&] { empty.glimaString(); }),
             "MplsStackEntryIndex::value < MplsStackEntryIndex::min or > MplsStackEntryIndex::max not allowed");

   Mpls::LfibPwVia pw(k, intf("Ethernet1"));
   pw.controlWordPresentIs(true);
   EXPECT_EQ(pw.glimaString().str(), key + "Ethernet1 1 " + strep(pw.pwType()) + " viaTypeMplsPseudowire");
   // The VLAN vias do not print their flag.
   Mpls::LfibVlanVia v0(k, Bridging::VlanId(10), Mpls::LfibFlag(0)), v1(k, Bridging::VlanId(10), Mpls::LfibFlag(1));
   EXPECT_NE(v0, v1);
   EXPECT_EQ(v0.glimaString(), v1.glimaString());
   EXPECT_EQ(v0.glimaString().str(), key + "10 viaTypeVlan");
   EXPECT_EQ(Mpls::LfibEvpnVlanFloodVia(k, Bridging::VlanId(20), Mpls::LfibFlag(1)).glimaString().str(),
             key + "20 viaTypeEvpnVlanFlood");
   EXPECT_EQ(Mpls::LfibEvpnVlanAwareVia(k, mapKey, Mpls::LfibFlag(1)).glimaString().str(),
             key + strep(mapKey) + " viaTypeEvpnVlanAware");
   EXPECT_EQ(Mpls::LfibEvpnVlanAwareFloodVia(k, mapKey, Mpls::LfibFlag(0)).glimaString().str(),
             key + strep(mapKey) + " viaTypeEvpnVlanAwareFlood");
   EXPECT_EQ(Mpls::LfibEvpnEthernetSegmentFilterVia(k, intf("Ethernet7")).glimaString().str(),
             key + "Ethernet7 viaTypeEvpnEthernetSegment");
   Mpls::RouteKey rk = Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16));
   Mpls::LfibRoute route(rk, viaSetKey(7, 3, 1), Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass(), Mpls::RouteMetric(5));
   // The route prints its key, via set key, source and forwarding class; the metric of 5 has no
   // place in the dump.
   EXPECT_EQ(route.glimaString().str(),
             "[" + streamed(rk) + "] " + strep(viaSetKey(7, 3, 1)) + " lfibSourceLdp " + streamed(Mpls::FwdEqvClass()));
}
