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
   EXPECT_EQ(d.outLabel(), MplsLabel(0x100000));
   EXPECT_EQ(d.weight(), 1u);
   EXPECT_TRUE(!d);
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
   f.ttlModeIs(Mpls::pipe_);
   EXPECT_TRUE(f < e);
}

TEST(Via, HashMixesTheAttributesInOrder) {
   Via v = sampleVia();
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
   z.mix(d.nextHop().hash()), z.mix(U32(0)), z.mix(U32(0)), z.mix(MplsLabel().hash());
   z.mix(d.intf().hash()), z.mix(U32(0)), z.mix(false), z.mix(U32(0)), z.mix(U32(1));
   EXPECT_EQ(d.hash(), z.result());
}

TEST(Via, TextFormAndParser) {
   EXPECT_EQ(strep(Via()),
             "Value('Mpls::Via', ** {'nextHop': none, 'nexthopGroup': '', 'labelAction': noAction, "
             "'outLabel': 1048576, 'intf': , 'payloadType': undefinedPayload, 'skipEgressAcl': False, "
             "'ttlMode': undefinedTtlMode, 'weight': 1})");
   expectRoundTrip(Via());
   expectRoundTrip(sampleVia());
   Via v6 = sampleVia();
   v6.nextHopIs(Ulvix::IpGenAddr(Kiv::String("2001:db8::1")));
   expectRoundTrip(v6);

   std::string good = strep(sampleVia());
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
      EXPECT_NE(e, "") << c.text;
      EXPECT_EQ(e.rfind(c.errorStart, 0), 0u) << c.text << " -> " << e;
   }
}

TEST(Via, StringValue) {
   std::string s = Via().stringValue().str();
   EXPECT_EQ(s.rfind("nextHop: " + Ulvix::IpGenAddr().stringValue().str(), 0), 0u) << s;
   EXPECT_NE(s.find(", skipEgressAcl: 0, ttlMode:undefinedTtlMode"), std::string::npos) << s;
   EXPECT_EQ(s.substr(s.size() - 11), ", weight: 1");
   EXPECT_EQ(sampleVia().stringValue(),
             "nextHop: 10.0.0.1, nexthopGroup: grp 'a', {b}, labelAction: swap, outLabel: 16, "
             "intf: Ethernet1/2, payloadType: ipv4, skipEgressAcl: 1, ttlMode:uniform, weight: 3");
}

TEST(Via, Descriptor) {
   EXPECT_STREQ(Via::_kivType.name, "Mpls::Via");
   EXPECT_EQ(Via::_kivType.attrCount, 11u);
   EXPECT_EQ(Via::_kivType.attr("hash")->id, 12u);
   EXPECT_EQ(Via::_kivType.attr("weight")->id, 10u);
   EXPECT_EQ(Via::_kivType.kind, Kiv::KindWord::valueWithCodec);
   ASSERT_NE(Via::_kivType.ctorArgs, nullptr);
   EXPECT_STREQ(Via::_kivType.ctorArgs[3].name, "skipEgressAcl");
   EXPECT_EQ(Via::_kivType.ctorArgs[4].name, nullptr);
   ASSERT_EQ(Via::kivAttrLogFields.size(), 9u);
   EXPECT_STREQ(Via::kivAttrLogFields[8].name, "weight");
   EXPECT_EQ(Via::kivAttrLogFields[3].encoding, Kiv::AttrLogEncoding::label);
}

} // namespace
