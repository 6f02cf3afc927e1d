// Mpls::ConsolidatedLfibRoute: sets keyed by the whole via, the key check before a via enters and
// after one has left, equality over the unused sets, the text form, the refusal from text, and
// its reflection (set-false-value, verifyVia, the unhashable error).
#include "lfib/LfibTestValues.h"

#include "core/ValueTypeCheck.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfValue.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using namespace LfibTest;
using Kiv::GenericIf;
using Kiv::Ptr;
using Mpls::ConsolidatedLfibRoute;

namespace {

// The tests compare the whole exception text, so the leading location, the method signature and
// the message must all match character for character.
char const keyedText[] =
   "MplsLfibWriter:25 void Mpls::ConsolidatedLfibRoute::verifyVia(const Mpls::LfibViaKey&) const -- assertion "
   "failed(vk == LfibViaKey()): Vias in ConsolidatedLfibRoute should have an unset key only";

// Shared by route() and by the argument list of the Reflection test, so that a route built through
// reflection can compare equal to one built directly.
Mpls::RouteKey const routeKey = Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(5000));

// Each call builds a new route with the same fields and empty sets, so route() also serves as the
// expected value of a route that nothing has changed.
ConsolidatedLfibRoute route(Mpls::LfibViaType t = Mpls::viaTypeMplsIp_) {
   return ConsolidatedLfibRoute(routeKey, Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass(), Mpls::RouteMetric(3), t);
}

} // namespace

TEST(ConsolidatedLfibRoute, SetsHoldWholeVias) {
   ConsolidatedLfibRoute r = route();
   EXPECT_EQ(r.viaSetType(), Mpls::unicast_);
   r.mplsViaIs(mplsVia());
   r.mplsViaIs(mplsVia());
   EXPECT_EQ(r.mplsViaSize(), 1u) << "an equal via is one member";
   r.mplsViaIs(mplsVia(Mpls::LfibViaKey(), 2));
   EXPECT_EQ(r.mplsViaSize(), 2u) << "vias differing only in weight are two members";
   EXPECT_TRUE(r.mplsViaHas(mplsVia(Mpls::LfibViaKey(), 2)));
   EXPECT_FALSE(r.mplsViaHas(mplsVia(Mpls::LfibViaKey(), 3)));
   // The weights add up to 1 + 2 = 3, so the iteration reaches both members, each once. The key of
   // an entry is the via itself.
   U32 seen = 0;
   for (auto i = r.mplsViaIteratorConst(); i; ++i) seen += i->key().weight();
   EXPECT_EQ(seen, 3u);
   // Deleting reports whether a member was removed: weight 3 was never entered and gives false,
   // the weight 1 via gives true and leaves only weight 2.
   EXPECT_FALSE(r.mplsViaDel(mplsVia(Mpls::LfibViaKey(), 3)));
   EXPECT_TRUE(r.mplsViaDel(mplsVia()));
   EXPECT_EQ(r.mplsViaSize(), 1u);
   r.pwViaIs(Mpls::LfibPwVia(Mpls::LfibViaKey(), intf("Ethernet1")));
   // These two vias differ only in their FecId, 9 and 10, which is enough to make them separate
   // members.
   r.extFecViaIs(Mpls::LfibExtFecVia(Mpls::LfibViaKey(), Glima::Fib::FecId(9), Ulvix::MplsLabelAction::swap));
   r.extFecViaIs(Mpls::LfibExtFecVia(Mpls::LfibViaKey(), Glima::Fib::FecId(10), Ulvix::MplsLabelAction::swap));
   EXPECT_EQ(r.pwViaSize(), 1u);
   EXPECT_EQ(r.extFecViaSize(), 2u);
   r.extFecViaDelAll();
   EXPECT_EQ(r.extFecViaSize(), 0u);
   // Weights 11, 12 and 13 join the weight 2 via left from above, so deleting all has four members
   // to remove.
   for (U32 w = 1; w <= 3; ++w) r.mplsViaIs(mplsVia(Mpls::LfibViaKey(), 10 + w));
   r.mplsViaDelAll();
   EXPECT_EQ(r.mplsViaSize(), 0u);
}

TEST(ConsolidatedLfibRoute, AKeyedViaIsRefusedBeforeItEnters) {
   ConsolidatedLfibRoute r = route();
   Mpls::LfibMplsVia keyed = mplsVia(viaKey(1, 1, 5));
   // The check throws before the insertion, so the route stays usable and the set stays empty
   // after the exception.
   EXPECT_EQ(errorOf<Kiv::InternalException>([&] { r.mplsViaIs(keyed); }), keyedText);
   EXPECT_FALSE(r.mplsViaHas(keyed)) << "a keyed via never enters the set";
   EXPECT_EQ(r.mplsViaSize(), 0u);
   EXPECT_EQ(errorOf<Kiv::InternalException>([&] { r.pwViaIs(Mpls::LfibPwVia(viaKey(1, 2, 1), intf("Ethernet1"))); }),
             keyedText);
   EXPECT_EQ(errorOf<Kiv::InternalException>([&] {
                r.extFecViaIs(Mpls::LfibExtFecVia(viaKey(1, 10, 1), Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop));
             }),
             keyedText);
   // Equality covers all three sets, so this one comparison shows that none of the three refused
   // vias left anything behind.
   EXPECT_EQ(r, route());
   EXPECT_NO_THROW(r.verifyVia(Mpls::LfibViaKey()));
   // Only the index differs from the unset key here. The check compares the whole key, so one
   // non-zero field is enough for a refusal.
   EXPECT_EQ(errorOf<Kiv::InternalException>([&] { r.verifyVia(viaKey(0, 0, 1)); }), keyedText);
}

TEST(ConsolidatedLfibRoute, EqualityDefaultAndText) {
   // A route counts as null while it equals the default one. Below, a changed viaSetType alone, or
   // a single via in a set, is enough to end that.
   EXPECT_TRUE(!ConsolidatedLfibRoute());
   EXPECT_EQ(ConsolidatedLfibRoute(), ConsolidatedLfibRoute(Mpls::RouteKey(), Mpls::LFib::lfibSourceUnknown_,
                                                            Mpls::FwdEqvClass(), Mpls::RouteMetric(),
                                                            Mpls::viaTypeMplsUnknown_));
   ConsolidatedLfibRoute multi;
   multi.viaSetTypeIs(Mpls::multicast_);
   EXPECT_FALSE(!multi);
   ConsolidatedLfibRoute withVia;
   withVia.mplsViaIs(mplsVia());
   EXPECT_FALSE(!withVia);
   // The sets compare whole, even the one viaType does not use; their order plays no part.
   ConsolidatedLfibRoute a = route(), b = route();
   b.pwViaIs(Mpls::LfibPwVia(Mpls::LfibViaKey(), intf("Ethernet1")));
   EXPECT_NE(a, b);
   a.mplsViaIs(mplsVia(Mpls::LfibViaKey(), 1));
   a.mplsViaIs(mplsVia(Mpls::LfibViaKey(), 2));
   // Assigning a new route drops the pseudowire via entered above. The two MPLS vias then go in as
   // 2, 1 where a took them as 1, 2.
   b = route();
   b.mplsViaIs(mplsVia(Mpls::LfibViaKey(), 2));
   b.mplsViaIs(mplsVia(Mpls::LfibViaKey(), 1));
   EXPECT_EQ(a, b);
   ConsolidatedLfibRoute copy = a;
   EXPECT_EQ(copy, a);
   EXPECT_EQ(copy.mplsViaSize(), 2u);
   // Each set prints as None, although a holds two MPLS vias. Routes with different vias can
   // therefore share one text, and the text cannot be used to compare or restore them.
   EXPECT_EQ(strep(a), "Value('Mpls::ConsolidatedLfibRoute', ** {'key': " + strep(routeKey) +
                          ", 'source': lfibSourceLdp, 'fec': " + strep(Mpls::FwdEqvClass()) +
                          ", 'metric': 3, 'viaType': viaTypeMplsIp, 'viaSetType': unicast, 'mplsVia': None, "
                          "'pwVia': None, 'extFecVia': None})");
   // The refusal does not depend on what the text says: an empty attribute list and a plain None
   // give the same error, through either parsing entry.
   EXPECT_EQ(errorOf([] { parse<ConsolidatedLfibRoute>("Value('Mpls::ConsolidatedLfibRoute', ** {})"); }),
             "No String constructor for ConsolidatedLfibRoute - has collection");
   EXPECT_EQ(errorOf([] { Kiv::genericIfFromText(&ConsolidatedLfibRoute::_kivType, Kiv::String("None")); }),
             "No String constructor for ConsolidatedLfibRoute - has collection");
}

TEST(ConsolidatedLfibRoute, Reflection) {
   Mpls::LFib::Source const ldp = Mpls::LFib::lfibSourceLdp_;
   Mpls::LfibViaType const mplsIp = Mpls::viaTypeMplsIp_;
   // The arguments follow the constructor's order (key, source, fec, metric, viaType) and repeat
   // the values used in route(), which the equality check below relies on.
   Kiv::GenericIfArgs args{wrap(routeKey), Kiv::genericIfOf(&Mpls::LFib::_kivType_Source, &ldp),
                           wrap(Mpls::FwdEqvClass()), wrap(Mpls::RouteMetric(3)),
                           Kiv::genericIfOf(&Mpls::_kivType_LfibViaType, &mplsIp)};
   Ptr<GenericIf> g = Kiv::genericIfNew("Mpls::ConsolidatedLfibRoute", args);
   // Reads the value out of g again on each call and returns a copy, so every check sees the state
   // after the latest reflective change.
   auto held = [&] { return g->value<ConsolidatedLfibRoute>(&ConsolidatedLfibRoute::_kivType); };
   EXPECT_EQ(held(), route());
   Ptr<GenericIf> via = wrap(mplsVia());
   Ptr<GenericIf> yes = Kiv::genericIfOf(true), no = Kiv::genericIfOf(false);
   // For a set attribute, reflection passes the member as the key and True as its value. False is
   // refused below instead of being taken as a removal; genericDel does that.
   Kiv::genericSet(*g, "mplsVia", *via, *yes);
   EXPECT_TRUE(held().mplsViaHas(mplsVia()));
   EXPECT_TRUE(Kiv::genericContains(*g, "mplsVia", *via));
   EXPECT_EQ(Kiv::genericCount(*g, "mplsVia"), 1u);
   std::string falseText = errorOf([&] { Kiv::genericSet(*g, "mplsVia", *wrap(mplsVia(Mpls::LfibViaKey(), 2)), *no); });
   EXPECT_EQ(falseText, "set Mpls::ConsolidatedLfibRoute::mplsVia: a member's value must be True");
   EXPECT_EQ(held().mplsViaSize(), 1u);
   {
      // The inner scope ends the iterator before genericDel changes the set it walks.
      Kiv::GenericIfIterator i(g, "mplsVia");
      ASSERT_TRUE(i);
      EXPECT_EQ(i.key()->value<Mpls::LfibMplsVia>(&Mpls::LfibMplsVia::_kivType), mplsVia());
      ++i;
      EXPECT_FALSE(i);
   }
   EXPECT_TRUE(Kiv::genericDel(*g, "mplsVia", *via)->value<bool>(&Kiv::Builtin<bool>::_kivType));
   EXPECT_EQ(held().mplsViaSize(), 0u);
   // A keyed via through reflection: the check's error, the set unchanged.
   EXPECT_EQ(errorOf<Kiv::InternalException>([&] { Kiv::genericSet(*g, "pwVia", *wrap(Mpls::LfibPwVia(viaKey(1, 2, 3), intf("Ethernet2"))), *yes); }),
             keyedText);
   EXPECT_EQ(held().pwViaSize(), 0u);
   EXPECT_EQ(errorOf<Kiv::InternalException>([&] { Kiv::genericCall(*g, "verifyVia", {wrap(viaKey(1, 1, 1))}); }),
             keyedText);
   // verifyVia returns nothing, so a reflective call that passes the check yields a null pointer.
   EXPECT_EQ(Kiv::genericCall(*g, "verifyVia", {wrap(Mpls::LfibViaKey())}), Ptr<GenericIf>());
   // Settable viaSetType, read-only constructor attributes, no hash.
   Mpls::LfibViaSetType const multicast = Mpls::multicast_;
   Kiv::genericSet(*g, "viaSetType", *Kiv::genericIfOf(&Mpls::_kivType_LfibViaSetType, &multicast));
   EXPECT_EQ(held().viaSetType(), Mpls::multicast_);
   // The metric is given at construction and has no setter, so setting it by name throws, unlike
   // viaSetType just above.
   EXPECT_THROW(Kiv::genericSet(*g, "metric", *wrap(Mpls::RouteMetric(1))), Kiv::NotSupportedException);
   EXPECT_EQ(errorOf<Kiv::TypeException>([&] { g->hash(); }), "unhashable type: 'Mpls::ConsolidatedLfibRoute'");
   // The descriptor's flag words.
   Kiv::KivType const& t = ConsolidatedLfibRoute::_kivType;
   U32 const flags[] = {0x580002ff, 0x580002ff, 0x580002ff, 0x580002ff, 0x580002ff, 0x380002ff,
                        0x380112ff, 0x380112ff, 0x380112ff, 0x101000ff};
   // This has to be an ASSERT: the loop indexes flags up to attrCount, and a larger count would
   // read past the ten entries.
   ASSERT_EQ(t.attrCount, 10u);
   for (U32 i = 0; i < t.attrCount; ++i) {
      // Attribute ids start at 2, so the ten attributes carry the ids 2 to 11 in descriptor order.
      EXPECT_EQ(t.attrs[i].id, 2 + i);
      EXPECT_EQ(t.attrs[i].flags, flags[i]) << t.attrs[i].name;
   }
   // The set is keyed by the whole via type, not by LfibViaKey.
   EXPECT_EQ(t.attr("mplsVia")->keyType, &Mpls::LfibMplsVia::_kivType);
}
