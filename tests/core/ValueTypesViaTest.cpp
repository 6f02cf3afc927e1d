// Next hops: the static-route via (the representative value type), pseudowire vias, IP vias and
// via sets.
#include "core/Mpls.h"
#include "core/ValueTypeCheck.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using Mpls::Via;
using Ulvix::MplsLabel;
using Ulvix::MplsLabelAction;

namespace {

// Gives each of the nine attributes a value other than its default, so a hash or text form that
// lost one would differ. The group name holds quotes, a comma and braces, the characters the text
// form uses as delimiters.
Via sampleVia() {
   Via v(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")), MplsLabelAction::swap, MplsLabel(16), true);
   v.nexthopGroupIs("grp 'a', {b}");
   v.intfIs(Ulvix::IntfId(Kiv::String("Ethernet1/2")));
   v.payloadTypeIs(Mpls::ipv4_);
   v.ttlModeIs(Mpls::uniform_);
   v.weightIs(3);
   return v;
}

TEST(Via, DefaultAndConstructor) {
   Via d;
   // 0x100000 is 1048576, one past the largest 20-bit MPLS label, so the default can't be mistaken
   // for a real label.
   EXPECT_EQ(d.outLabel(), MplsLabel(0x100000));
   EXPECT_EQ(d.weight(), 1u);
   EXPECT_TRUE(!d);
   // Operator ! is true for a default via. A weight of 2 instead of 1 is enough to make it false,
   // though the via still has no next hop.
   Via w;
   w.weightIs(2);
   EXPECT_FALSE(!w);
   Via c(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")), MplsLabelAction::push, MplsLabel(20), true);
   EXPECT_TRUE(c.nexthopGroup().empty());
   EXPECT_TRUE(c.intf().isEmpty());
   EXPECT_EQ(c.payloadType(), Mpls::undefinedPayload_);
   EXPECT_EQ(c.ttlMode(), Mpls::undefinedTtlMode_);
   EXPECT_EQ(c.weight(), 1u);
   EXPECT_TRUE(c.skipEgressAcl());
}

TEST(Via, EqualityAndOrderFollowTheAttributes) {
   Via a, b;
   // The weight is the last attribute compared. With the rest equal, 1 < 2 decides.
   b.weightIs(2);
   EXPECT_FALSE(a == b);
   EXPECT_TRUE(a < b);
   EXPECT_FALSE(b < a);
   EXPECT_FALSE(a < a);
   // An earlier attribute decides whatever the later ones.
   Via c;
   c.nextHopIs(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")));
   EXPECT_TRUE(b < c);
   Via e = sampleVia(), f = sampleVia();
   EXPECT_TRUE(e == f);
   // The samples now differ in the TTL mode alone, and pipe sorts before uniform.
   f.ttlModeIs(Mpls::pipe_);
   EXPECT_TRUE(f < e);
}

TEST(Via, HashMixesTheAttributesInOrder) {
   Via v = sampleVia();
   // Rebuilds the hash by hand in the order of the text form: next hop, group, action, label,
   // interface, payload type, ACL flag, TTL mode, weight. Moving, adding or retyping an attribute
   // in the hash has to be matched here.
   Kiv::Hash h;
   h.mix(v.nextHop().v6Addr().hash());
   h.mix(v.nexthopGroup().hash());
   h.mix(U32(2));                        // swap
   h.mix(MplsLabel(16).hash());
   h.mix(v.intf().hash());
   h.mix(U32(Mpls::ipv4_));
   h.mix(true);
   h.mix(U32(Mpls::uniform_));
   h.mix(U32(3));
   EXPECT_EQ(v.hash(), h.result());
   // An empty group contributes the word 0.
   Via d;
   Kiv::Hash z;
   // The two zero words are the empty group and noAction. The comma operator evaluates left to
   // right, so the mixing order is fixed.
   z.mix(d.nextHop().hash()), z.mix(U32(0)), z.mix(U32(0)), z.mix(MplsLabel().hash());
   z.mix(d.intf().hash()), z.mix(U32(0)), z.mix(false), z.mix(U32(0)), z.mix(U32(1));
   EXPECT_EQ(d.hash(), z.result());
}

TEST(Via, TextFormAndParser) {
   EXPECT_EQ(strep(Via()),
             "Value('Mpls::Via', ** {'nextHop': none, 'nexthopGroup': '', 'labelAction': noAction, "
             "'outLabel': 1048576, 'intf': , 'payloadType': undefinedPayload, 'skipEgressAcl': False, "
             "'ttlMode': undefinedTtlMode, 'weight': 1})");
   // The default via exercises the blank forms: a next hop of none, a group of '' and an interface
   // with nothing between its colon and the comma.
   expectRoundTrip(Via());
   expectRoundTrip(sampleVia());
   // An IPv6 hop puts colons inside the value, which the parser must not take for the separator
   // after an attribute name.
   Via v6 = sampleVia();
   v6.nextHopIs(Ulvix::IpGenAddr(Kiv::String("2001:db8::1")));
   expectRoundTrip(v6);

   std::string good = strep(sampleVia());
   // Each case damages one place of a good text: the closing bracket, the space after a colon, the
   // type name, or one attribute's value. In the label case the sample holds 16, so the search for
   // 1048576 fails and the two digits 12 characters after the start of 'outLabel' are replaced by
   // 8388609, far above the 20-bit range.
   struct Case {
      std::string text;
      std::string errorStart;   // "" : any error
   } const cases[] = {
      {good.substr(0, good.size() - 1), ""},                                   // no closing ")"
      {"Value('Mpls::Via', ** {'nextHop':10.0.0.1" + good.substr(good.find(", 'nexthopGroup'")), ""},
      {"Value('Mpls::PwVia', ** {" + good.substr(good.find("{") + 1), ""},
      {std::string(good).replace(good.find("1048576") == std::string::npos ? good.find("'outLabel': 16") + 12
                                                                             : good.find("1048576"),
                                 2, "8388609"),
       "outLabel: "},
      {std::string(good).replace(good.find("'weight': 3") + 10, 1, "x"), "weight: "},
      {std::string(good).replace(good.find("ipv4"), 4, "ipv9"), "payloadType: "},
   };
   for (auto const& c : cases) {
      std::string e = errorOf([&] { parse<Via>(c.text); });
      // Needed beside the prefix check: an empty errorStart matches any string, even the empty one
      // left when the parser accepts the text.
      EXPECT_NE(e, "") << c.text;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // A bad value is reported under the name of its attribute.
      EXPECT_EQ(e.rfind(c.errorStart, 0), 0u) << c.text << " -> " << e;
   }
}

TEST(Via, StringValue) {
   std::string s = Via().stringValue().str();
   EXPECT_EQ(s.rfind("nextHop: " + Ulvix::IpGenAddr().stringValue().str(), 0), 0u) << s;
   // This form differs from the parseable one: flags print as 0 or 1 instead of False or True, and
   // ttlMode has no space after its colon.
   EXPECT_NE(s.find(", skipEgressAcl: 0, ttlMode:undefinedTtlMode"), std::string::npos) << s;
   // The 11 characters of ", weight: 1" must end the string, so nothing may follow the weight.
   EXPECT_EQ(s.substr(s.size() - 11), ", weight: 1");
   EXPECT_EQ(sampleVia().stringValue(),
             "nextHop: 10.0.0.1, nexthopGroup: grp 'a', {b}, labelAction: swap, outLabel: 16, "
             "intf: Ethernet1/2, payloadType: ipv4, skipEgressAcl: 1, ttlMode:uniform, weight: 3");
}

TEST(Via, Descriptor) {
   EXPECT_STREQ(Via::_kivType.name, "Mpls::Via");
   // The descriptor counts 11 attributes while the log fields below number nine, the ones in the
   // text form. Attributes such as hash are described but not logged.
   EXPECT_EQ(Via::_kivType.attrCount, 11u);
   EXPECT_EQ(Via::_kivType.attr("hash")->id, 12u);
   EXPECT_EQ(Via::_kivType.attr("weight")->id, 10u);
   EXPECT_EQ(Via::_kivType.kind, Kiv::KindWord::valueWithCodec);
   ASSERT_NE(Via::_kivType.ctorArgs, nullptr);
   EXPECT_STREQ(Via::_kivType.ctorArgs[3].name, "skipEgressAcl");
   // The constructor argument table has four entries and ends with one whose name is null.
   EXPECT_EQ(Via::_kivType.ctorArgs[4].name, nullptr);
   ASSERT_EQ(Via::kivAttrLogFields.size(), 9u);
   EXPECT_STREQ(Via::kivAttrLogFields[8].name, "weight");
   EXPECT_EQ(Via::kivAttrLogFields[3].encoding, Kiv::AttrLogEncoding::label);
}

} // namespace

namespace {

using Mpls::FibVia;
using Mpls::PwVia;
using Mpls::ViaSet;
using Ulvix::IntfId;
using Ulvix::IpGenAddr;

IntfId intf(char const* name) { return IntfId(Kiv::String(name)); }
IpGenAddr addr(char const* text) { return IpGenAddr(Kiv::String(text)); }

// Vias made here differ only in next hop and weight, so in the set tests the hop decides the
// order.
Via viaTo(char const* hop, U32 weight = 1) {
   Via v(addr(hop), MplsLabelAction::push, MplsLabel(100), false);
   v.weightIs(weight);
   return v;
}

TEST(PwVia, HashTextAndStringValue) {
   PwVia d;
   EXPECT_TRUE(!d);
   EXPECT_TRUE(d.pwIntfId().isEmpty());
   PwVia p(intf("Pseudowire3"));
   p.controlWordPresentIs(true);
   p.pwTypeIs(Pseudowire::PseudowireType::ethernetRaw);
   EXPECT_FALSE(p == d);
   // The pseudowire type enters as its number, 5 for ethernetRaw, after the interface and the
   // control word flag.
   Kiv::Hash h;
   h.mix(intf("Pseudowire3").hash());
   h.mix(true);
   h.mix(U32(5));
   EXPECT_EQ(p.hash(), h.result());
   EXPECT_EQ(strep(p),
             "Value('Mpls::PwVia', ** {'pwIntfId': Pseudowire3, 'controlWordPresent': True, 'pwType': ethernetRaw})");
   expectRoundTrip(p);
   expectRoundTrip(d);
   EXPECT_EQ(p.stringValue(), "pwIntfId: Pseudowire3, controlWordPresent: 1, pwType: ethernetRaw");
   std::string e = errorOf([] {
      parse<PwVia>("Value('Mpls::PwVia', ** {'pwIntfId': Pseudowire3, 'controlWordPresent': True, 'pwType': x})");
   });
   EXPECT_EQ(e.rfind("pwType: ", 0), 0u) << e;
}

TEST(FibVia, OrderHashAndText) {
   FibVia d;
   EXPECT_TRUE(!d);
   EXPECT_TRUE(d.intfId().isEmpty());
   FibVia a(addr("10.0.0.1"), intf("Ethernet2")), b(addr("10.0.0.1"), intf("Ethernet3"));
   // The hop is smaller than that of a but the interface is larger, so c < a shows that the hop is
   // compared first.
   FibVia c(addr("10.0.0.0"), intf("Ethernet9"));
   EXPECT_TRUE(a < b);
   EXPECT_FALSE(b < a);
   EXPECT_TRUE(c < a);   // the smaller hop whatever the interfaces
   // A plain XOR of the two hashes, unlike the ordered mixing in Via and PwVia.
   EXPECT_EQ(a.hash(), addr("10.0.0.1").v6Addr().hash() ^ intf("Ethernet2").hash());
   EXPECT_EQ(a.stringValue(), "10.0.0.1-Ethernet2");
   EXPECT_EQ(strep(a), "Value('Mpls::FibVia', ** {'hop': 10.0.0.1, 'intfId': Ethernet2})");
   expectRoundTrip(a);
   expectRoundTrip(FibVia(addr("2001:db8::1"), intf("Vlan10")));
   // 300 exceeds the 255 an octet can hold, so the error is reported under hop.
   std::string e = errorOf([] { parse<FibVia>("Value('Mpls::FibVia', ** {'hop': 10.0.0.300, 'intfId': Ethernet2})"); });
   EXPECT_EQ(e.rfind("hop: ", 0), 0u) << e;
}

TEST(ViaSet, MemberOperations) {
   ViaSet s;
   Via v = viaTo("10.0.0.1");
   EXPECT_TRUE(!s);
   // viaInc adds an absent via starting from 0 and answers the new count.
   EXPECT_EQ(s.viaInc(v, 2), 2);
   EXPECT_EQ(s.viaInc(v, -2), 0);
   // A count of 0 doesn't remove the via; membership is separate from the count.
   EXPECT_TRUE(s.viaContains(v));
   EXPECT_EQ(s.viaSize(), 1u);
   EXPECT_FALSE(!s);
   EXPECT_EQ(s.viaDel(v), 0);
   EXPECT_EQ(s.viaSize(), 0u);
   // An absent via answers 0, as did the stored count of 0 just before. Use viaContains to tell
   // the two apart.
   EXPECT_EQ(s.viaDel(v), 0);
   s.viaIs(v, 0);
   EXPECT_EQ(s.viaSize(), 1u);
   s.viaIs(v, 7);
   EXPECT_EQ(s.via(v), 7);
   EXPECT_EQ(s.via(viaTo("10.0.0.2")), 0);
   // Counts wrap instead of overflowing.
   s.viaIs(v, 0x7fffffff);
   // 0x7fffffff + 1 wraps to -2147483648, written as a subtraction to stay within signed range.
   EXPECT_EQ(s.viaInc(v, 1), S32(-0x7fffffff - 1));

   ViaSet t;
   for (char const* h : {"10.0.0.3", "10.0.0.1", "10.0.0.2"}) t.viaIs(viaTo(h), 1);
   std::vector<std::string> order;
   for (auto i = t.viaIteratorConst(); i; ++i) order.push_back(i->key().nextHop().stringValue().str());
   EXPECT_EQ(order, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
   auto i = t.viaIterator();
   // Deleting through an iterator answers the count of the via it stands on, here 1.
   EXPECT_EQ(t.viaDel(i), 1);
   EXPECT_EQ(t.viaSize(), 2u);
   ViaSet copy = t;
   t.viaDelAll();
   EXPECT_EQ(t.viaSize(), 0u);
   EXPECT_EQ(copy.viaSize(), 2u);
}

TEST(ViaSet, NodesAreCountedFrameworkObjects) {
   auto& tracker = ViaSet::KivVia::kivAllocTrackTypeInfo_;
   U64 const before = tracker.live();
   {
      ViaSet s;
      s.viaIs(viaTo("10.0.0.1"), 1);
      s.viaIs(viaTo("10.0.0.2"), 1);
      ViaSet copy = s;   // a copy holds nodes of its own
      // Two nodes in s and two in the copy make four; clearing s must release its own two and no
      // others.
      EXPECT_EQ(tracker.live(), before + 4);
      s.viaDelAll();
      EXPECT_EQ(tracker.live(), before + 2);
   }
   EXPECT_EQ(tracker.live(), before);
}

TEST(ViaSet, EqualityOrderAndHash) {
   ViaSet a, b, one;
   a.viaIs(viaTo("10.0.0.1"), 1);
   a.viaIs(viaTo("10.0.0.2"), 1);
   b.viaIs(viaTo("10.0.0.1"), 1);
   b.viaIs(viaTo("10.0.0.2"), 2);
   one.viaIs(viaTo("10.0.0.9"), 9);
   EXPECT_FALSE(a == b);
   EXPECT_EQ(a.hash(), b.hash());   // counts do not enter the hash
   // The vias match, so the first differing count decides: 1 < 2 at 10.0.0.2.
   EXPECT_TRUE(a < b);
   EXPECT_FALSE(b < a);
   EXPECT_FALSE(a < a);
   // Size is compared before content: one via sorts before two, although its hop and count are
   // larger.
   EXPECT_TRUE(one < a);
   ViaSet c = a;
   EXPECT_TRUE(c == a);
   EXPECT_EQ(ViaSet().hash(), 0u);
   // One-at-a-time over the vias' hashes, in via order.
   U32 h = 0;
   for (U32 w : {viaTo("10.0.0.1").hash(), viaTo("10.0.0.2").hash()}) {
      // Takes the four bytes of each hash, lowest first. The closing shifts run once, after the
      // last via.
      for (int k = 0; k < 4; ++k) h += (w >> (8 * k)) & 0xff, h += h << 10, h ^= h >> 6;
   }
   h += h << 3, h ^= h >> 11, h += h << 15;
   EXPECT_EQ(a.hash(), h);
}

TEST(ViaSet, DumpTextAndRefusedParser) {
   Kiv::Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   ViaSet s;
   s.dumpState(ctx, 0);
   EXPECT_EQ(ctx->text(), "Vias #0\n");
   ctx->clear();
   s.viaIs(viaTo("10.0.0.1"), 5);
   s.viaIs(viaTo("10.0.0.2"), 6);
   // The indent of 4 applies to the header, and each via gets two more spaces. The counts 5 and 6
   // are not printed.
   s.dumpState(ctx, 4);
   auto lines = ctx->lines();
   ASSERT_EQ(lines.size(), 3u);
   EXPECT_EQ(lines[0], "    Vias #2");
   EXPECT_EQ(lines[1], "      Via: " + viaTo("10.0.0.1").stringValue().str());
   EXPECT_EQ(lines[2], "      Via: " + viaTo("10.0.0.2").stringValue().str());
   // The text form carries no members, which is why the parser refuses it instead of answering an
   // empty set.
   EXPECT_EQ(strep(s), "None");
   EXPECT_EQ(errorOf([] { parse<ViaSet>("None"); }), "No String constructor for ViaSet - has collection");
   EXPECT_EQ(ViaSet::_kivType.attr("via")->keyType, &Via::_kivType);
   EXPECT_EQ(ViaSet::kivAttrLogFields[0].encoding, Kiv::AttrLogEncoding::collection);
}

} // namespace
