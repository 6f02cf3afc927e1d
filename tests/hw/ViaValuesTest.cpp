// The hardware next-hop values: defaults, hash recipes, orders, text forms, the layer-2 via set's
// collection operations, and the attribute-log forms against hand-built records.
#include "hw/Mpls.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/Hash.h"
#include "core/ValueTypeCheck.h"
#include "platform/Ulvix/ValueTestUtil.h"
#include "support/AttrLogRoundTrip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace ValueTypeCheck;
using namespace Mpls::Hardware;
using ValueTestUtil::oneAtATimeWords;

namespace {

// Everything except the label and the bool is fixed, so two results differ only in what a test
// passes. The hand-built records further down repeat these fixed values and must change along with
// them.
L2Via l2Via(U32 label, bool skip = false) {
   L2Via v;
   v.labelActionIs(Ulvix::MplsLabelAction::swap);
   v.outLabelIs(Ulvix::MplsLabel(label));
   v.payloadTypeIs(Mpls::ipv4_);
   v.ttlModeIs(Mpls::uniform_);
   v.vlanIdIs(300);
   v.l2IntfIs(Ulvix::IntfId(Kiv::String("Ethernet1")));
   v.macAddrIs(Kiv::strepToValue<Ulvix::EthAddr>("00:1c:73:00:00:01"));
   v.skipEgressAclIs(skip);
   return v;
}

Via via(char const* route, U32 label) {
   Via v;
   v.recursiveNextHopIs(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")));
   v.resolvedNextHopIs(Ulvix::IpGenAddr(Kiv::String("10.0.0.2")));
   // An empty route text selects the default prefix, which has no address family, instead of being
   // parsed. The order test relies on this case.
   v.routeIs(*route ? Ulvix::IpGenPrefix(Kiv::String(route)) : Ulvix::IpGenPrefix());
   v.l3IntfIs(Ulvix::IntfId(Kiv::String("Ethernet2")));
   v.l2ViaIs(l2Via(label));
   return v;
}

TEST(HwVias, DefaultsAndHashRecipes) {
   L2Via const d;
   // The unset label 0x100000 is one above 0xFFFFF, the largest 20-bit MPLS label, so it cannot be
   // mistaken for a label from a packet.
   EXPECT_EQ(d.outLabel().value(), 0x100000u);
   EXPECT_EQ(static_cast<S32>(d.labelAction()), 0);
   EXPECT_EQ(d.payloadType(), Mpls::undefinedPayload_);
   EXPECT_EQ(d.vlanId(), 0u);
   EXPECT_EQ(d.l2Intf(), Ulvix::IntfId(Kiv::String("")));
   EXPECT_EQ(d.macAddr(), Ulvix::EthAddr());
   EXPECT_FALSE(d.skipEgressAcl());
   EXPECT_EQ(Via().l2Via(), L2Via());
   EXPECT_EQ(Via().route(), Ulvix::IpGenPrefix());

   L2Via const v = l2Via(500, true);
   // The recipe is rebuilt step by step: the order of the mixes is part of the result,
   // enumerations go in as 32-bit words, and the bool goes in last as a bool.
   Kiv::Hash h;
   h.mix(U32(Ulvix::MplsLabelAction::swap));
   h.mix(v.outLabel().hash());
   h.mix(U32(Mpls::ipv4_));
   h.mix(U32(Mpls::uniform_));
   h.mix(U32(300));
   h.mix(v.l2Intf().hash());
   h.mix(v.macAddr().hash());
   h.mix(true);
   EXPECT_EQ(v.hash(), h.result());
   Via const w = via("10.1.0.0/16", 500);
   // Both next hops contribute the hash of their IPv6 form, even though they were given as IPv4
   // addresses.
   EXPECT_EQ(w.hash(), oneAtATimeWords({w.recursiveNextHop().v6Addr().hash(), w.resolvedNextHop().v6Addr().hash(),
                                        w.route().hash(), w.l3Intf().hash(), w.l2Via().hash()}));
   L2ViaSet set;
   EXPECT_EQ(set.hash(), 0u);
   EXPECT_TRUE(!set);
   // The larger member goes in first, yet the expected hash lists label 1 before label 2: members
   // are hashed in key order, not insertion order. Their bools are left out of the hash.
   set.l2ViaIs(l2Via(2), false);
   set.l2ViaIs(l2Via(1), true);
   EXPECT_EQ(set.hash(), oneAtATimeWords({l2Via(1).hash(), l2Via(2).hash()}));
}

TEST(HwVias, Orders) {
   EXPECT_LT(l2Via(5, false), l2Via(5, true));
   EXPECT_FALSE(l2Via(5, true) < l2Via(5, false));
   // The label outranks the bool: 4 with true still comes before 5 with false.
   EXPECT_LT(l2Via(4, true), l2Via(5, false));
   L2Via neg = l2Via(5);
   neg.labelActionIs(static_cast<Ulvix::MplsLabelAction>(-1));   // signed: before every named action
   // Compared as unsigned, -1 would be 0xFFFFFFFF and sort last.
   EXPECT_LT(neg, l2Via(5));
   // A route without an address family takes no part in the order.
   Via const a = via("", 7), b = via("10.1.0.0/16", 7), c = via("10.2.0.0/16", 7);
   EXPECT_FALSE(a < b);
   EXPECT_FALSE(b < a);   // b's route is not less than a's zero route in the prefix order
   // Equality does compare the routes, so two vias of which neither is less are not necessarily
   // equal.
   EXPECT_FALSE(a == b);
   EXPECT_LT(b, c);
   EXPECT_LT(via("", 6), via("", 7));   // then the layer-2 via decides
   // Sets: fewer members first; then member by member, false before true.
   L2ViaSet one, two, f, t;
   one.l2ViaIs(l2Via(9), true);
   two.l2ViaIs(l2Via(1), false);
   two.l2ViaIs(l2Via(2), false);
   // The count is compared before the contents: {9} comes before {1, 2} although 9 is the larger
   // label.
   EXPECT_LT(one, two);
   f.l2ViaIs(l2Via(1), false);
   t.l2ViaIs(l2Via(1), true);
   EXPECT_LT(f, t);
   EXPECT_FALSE(f == t);
   // Unequal sets may share a hash, because only the members enter it and not their bools.
   EXPECT_EQ(f.hash(), t.hash());
}

TEST(HwVias, TextFormsAndCollectionOperations) {
   L2Via const v = l2Via(500, true);
   EXPECT_EQ(strep(v), "Value('Mpls::Hardware::L2Via', ** {'labelAction': " + strep(v.labelAction()) +
                          ", 'outLabel': 500, 'payloadType': ipv4, 'ttlMode': uniform, 'vlanId': 300, 'l2Intf': " +
                          strep(v.l2Intf()) + ", 'macAddr': " + strep(v.macAddr()) + ", 'skipEgressAcl': True})");
   expectRoundTrip(v);
   Via const w = via("10.1.0.0/16", 17);
   EXPECT_EQ(strep(w), "Value('Mpls::Hardware::Via', ** {'recursiveNextHop': " + strep(w.recursiveNextHop()) +
                          ", 'resolvedNextHop': " + strep(w.resolvedNextHop()) + ", 'route': " + strep(w.route()) +
                          ", 'l3Intf': " + strep(w.l3Intf()) + ", 'l2Via': " + strep(w.l2Via()) + "})");
   expectRoundTrip(w);
   std::string bad = strep(v);
   // The search text is 11 characters long, so the replacement hits the first two characters of
   // the address itself. The error then has to begin with the attribute's name.
   bad.replace(bad.find("'macAddr': ") + 11, 2, "zz");
   EXPECT_EQ(errorOf([&] { parse<L2Via>(bad); }).rfind("macAddr: ", 0), 0u);
   std::string badNested = strep(w);
   badNested.replace(badNested.find("'outLabel': ") + 12, 2, "x9");
   // The error starts with the outermost attribute, so a bad label inside the nested via is
   // reported under l2Via.
   EXPECT_EQ(errorOf([&] { parse<Via>(badNested); }).rfind("l2Via: ", 0), 0u);

   L2ViaSet set;
   set.l2ViaIs(l2Via(1), false);
   set.l2ViaIs(l2Via(1), true);   // an existing member: only its value changes
   EXPECT_EQ(set.l2ViaSize(), 1u);
   EXPECT_TRUE(set.l2Via(l2Via(1)));
   // Deleting an absent member returns false and leaves the set as it was.
   EXPECT_FALSE(set.l2ViaDel(l2Via(2)));
   EXPECT_EQ(set.l2ViaSize(), 1u);
   EXPECT_EQ(strep(set), "None");
   EXPECT_EQ(errorOf([] { parse<L2ViaSet>("None"); }), "No String constructor for L2ViaSet - has collection");
}

// The payload of one record built by `fill`.
template <typename Fill>
std::vector<U8> record(Fill&& fill) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   // The header and the transaction tokens are the same for each record built here, so two byte
   // vectors can differ only in what fill wrote.
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(2, 258);
   out->writeToken(Connection::Out::transactBegin);
   fill(*out);
   out->writeToken(Connection::Out::transactEnd);
   return out->takeAll();
}
template <typename T>
std::string readFrom(std::vector<U8> const& bytes, T* result) {
   using namespace Kiv::NboAttrLog;
   // The record has to be fed, selected and opened before a value can be read. The returned text
   // is empty on success; on a refusal the assignment never happens, so *result keeps its old
   // value.
   Kiv::Ptr<In> in = Kiv::allocate<In>();
   in->feed(bytes.data(), bytes.size());
   in->nextRecord();
   in->openPayload();
   return errorOf([&] { *result = read<T>(*in); });
}

TEST(HwVias, AttributeLogFormsMatchHandBuiltRecords) {
   using Kiv::NboAttrLog::Out;
   // An L2Via: five 32-bit words, the interface id, six address bytes and the bool.
   auto l2 = [](U32 label) {
      // The words are spelled out instead of calling the L2Via writer, so a changed field order or
      // width shows up as differing bytes.
      return record([&](Out& o) {
         o.writeS32(2);
         o.writeU32(label);
         o.writeS32(2);
         o.writeS32(2);
         o.writeU32(300);
         o.writeU64(Ulvix::IntfId(Kiv::String("Ethernet1")).intfId());
         Kiv::NboAttrLog::write(o, Kiv::strepToValue<Ulvix::EthAddr>("00:1c:73:00:00:01"));
         o.writeBool(true);
      });
   };
   L2Via v = l2Via(0x800000, true);
   EXPECT_EQ(record([&](Out& o) { Kiv::NboAttrLog::write(o, v); }), l2(0x800000));
   L2Via back;
   // 0x800000 is the highest label value accepted, and the next one up is refused below.
   EXPECT_EQ(readFrom(l2(0x800000), &back), "");
   EXPECT_EQ(back, v);
   EXPECT_EQ(readFrom(l2(0x800001), &back), "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
   EXPECT_EQ(AttrLogTestSupport::roundTrip(via("10.1.0.0/16", 3)), via("10.1.0.0/16", 3));

   // A set: members in order with their bools, then a default L2Via; empty is the end mark alone.
   auto defaultMark = [](Out& o) { Kiv::NboAttrLog::write(o, L2Via()); };
   L2ViaSet empty;
   EXPECT_EQ(record([&](Out& o) { Kiv::NboAttrLog::write(o, empty); }), record(defaultMark));
   L2ViaSet got;
   // The target starts with a member, so an empty set afterwards shows that the value read took
   // its place.
   got.l2ViaIs(l2Via(1), true);
   EXPECT_EQ(readFrom(record(defaultMark), &got), "");
   EXPECT_TRUE(!got);
   L2ViaSet set;
   set.l2ViaIs(l2Via(2), false);
   set.l2ViaIs(l2Via(1), true);
   // Inserted as 2 then 1, the members travel as 1 then 2. The end mark has no bool after it.
   EXPECT_EQ(record([&](Out& o) { Kiv::NboAttrLog::write(o, set); }), record([&](Out& o) {
                Kiv::NboAttrLog::write(o, l2Via(1));
                o.writeBool(true);
                Kiv::NboAttrLog::write(o, l2Via(2));
                o.writeBool(false);
                defaultMark(o);
             }));
   EXPECT_EQ(AttrLogTestSupport::roundTrip(set), set);
   // A default member cannot travel: the whole set is refused with the standard-error line.
   set.l2ViaIs(L2Via(), true);
   // Flushing first keeps earlier output out of the capture, which is compared exactly.
   std::fflush(stderr);
   testing::internal::CaptureStderr();
   std::string const error = errorOf([&] { record([&](Out& o) { Kiv::NboAttrLog::write(o, set); }); });
   std::string const printed = testing::internal::GetCapturedStderr();
   EXPECT_EQ(error, "Default key not supported in collection inside nominal");
   EXPECT_EQ(printed, "Default key not supported in collection inside nominal\n");
}

} // namespace
