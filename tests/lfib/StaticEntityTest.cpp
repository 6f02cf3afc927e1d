// Mpls::LfibOrreryStatus: its collections file each value under the value's own label and notify
// only on a change; removals of absent labels yield the default; a clear notifies label by
// label; destruction calls no observer; reflection reaches the collections.
#include "lfib/MplsLfibStatic.h"

#include "Kiv/AllocTrack.h"
#include "Kiv/GenericIf.h"
#include "support/LfibStaticChurn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Mpls;
using LfibStaticChurn::Recorder;
using Ulvix::MplsLabel;

namespace {

class LfibStaticEntity : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), ""); }
};

LfibOrreryIpLookupVia ip(U32 label, char const* vrf, PayloadType p) {
   return LfibOrreryIpLookupVia(MplsLabel(label), L3::VrfName(vrf), p);
}

TEST_F(LfibStaticEntity, InsertOrUpdateNotifiesOnlyOnAChange) {
   Kiv::Ptr<LfibOrreryStatus> s = lfibOrreryStatusFactory("static");
   Recorder seen(s);
   s->ipLookupViaIs(ip(1000, "red", ipv4_));
   s->ipLookupViaIs(ip(1000, "red", ipv4_));   // equal: no call
   s->ipLookupViaIs(ip(1000, "red", ipv6_));   // differs in payloadType: overwritten, one call
   EXPECT_EQ(seen.events, (std::vector<std::string>{
                             "ipLookupVia 1000 " + valueToStrep(ip(1000, "red", ipv4_)).str(),
                             "ipLookupVia 1000 " + valueToStrep(ip(1000, "red", ipv6_)).str()}));
   EXPECT_EQ(s->ipLookupVia(MplsLabel(1000)), ip(1000, "red", ipv6_));
   EXPECT_EQ(s->ipLookupViaSize(), 1u);
   // The collections are independent: the same label in another one is another entry.
   s->vlanViaIs(LfibOrreryVlanVia(MplsLabel(1000), Bridging::VlanId(10), LfibFlag(0)));
   EXPECT_EQ(s->vlanViaSize(), 1u);
   EXPECT_EQ(s->ipLookupViaSize(), 1u);
}

TEST_F(LfibStaticEntity, RemoveOfAnAbsentLabelYieldsTheDefaultAndCallsNoObserver) {
   Kiv::Ptr<LfibOrreryStatus> s = lfibOrreryStatusFactory("static");
   s->vlanViaIs(LfibOrreryVlanVia(MplsLabel(5), Bridging::VlanId(300), LfibFlag(1)));
   Recorder seen(s);
   LfibOrreryVlanVia const none = s->vlanViaDel(MplsLabel(6));
   EXPECT_EQ(none.label().value(), MplsLabel::null);
   EXPECT_EQ(none.vlanId().value(), 1);
   EXPECT_EQ(none.flag(), LfibFlag(0));
   EXPECT_TRUE(seen.events.empty());
   // A present label: the observers are called and find it gone; the removed value is returned.
   LfibOrreryVlanVia const removed = s->vlanViaDel(MplsLabel(5));
   EXPECT_EQ(removed, LfibOrreryVlanVia(MplsLabel(5), Bridging::VlanId(300), LfibFlag(1)));
   EXPECT_EQ(seen.events, std::vector<std::string>{"vlanVia 5 absent"});
   // Lookups of absent labels give the default too (not the label asked for).
   EXPECT_EQ(s->extFecVia(MplsLabel(9)), LfibOrreryExtFecVia());
   EXPECT_EQ(s->extFecVia(MplsLabel(9)).payloadType(), autoDecide_);
}

TEST_F(LfibStaticEntity, ClearNotifiesOncePerLabelAndDestructionCallsNoObserver) {
   Kiv::Ptr<LfibOrreryStatus> s = lfibOrreryStatusFactory("static");
   for (U32 l : {7u, 8u, 9u}) {
      LfibOrreryStaticMldpViaSet v((MplsLabel(l)));
      v.mplsViaIs(LfibOrreryViaIndexRange(0), LfibStaticChurn::mplsVia(l, 1, 100));
      s->mldpStaticViaSetIs(v);
   }
   s->ethernetSegmentFilterViaIs(LfibOrreryEthernetSegmentFilterVia(MplsLabel(7), Ulvix::IntfId(Kiv::String("Ethernet1"))));
   {
      Recorder seen(s);
      s->mldpStaticViaSetDelAll();
      ASSERT_EQ(seen.events.size(), 3u);
      for (std::string const& e : seen.events) EXPECT_NE(e.find(" absent"), std::string::npos) << e;
      EXPECT_EQ(s->mldpStaticViaSetSize(), 0u);
      EXPECT_EQ(s->ethernetSegmentFilterViaSize(), 1u);
   }
   Kiv::Ptr<LfibOrreryStatus> t = lfibOrreryStatusFactory("other");
   t->extFecViaIs(LfibOrreryExtFecVia(MplsLabel(3), Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop));
   Recorder seen(t);
   seen.isWeakNotifierIs(true);   // the observer does not keep the entity
   t = nullptr;                   // the entity goes: its members are dropped without a call
   EXPECT_TRUE(seen.events.empty());
   EXPECT_EQ(seen.notifier(), nullptr);
}

TEST_F(LfibStaticEntity, TheRegistryBuildsItByTypeNameFromItsNameOrForADirectory) {
   Kiv::Ptr<Kiv::GenericIf> g = Kiv::genericIfNew("Mpls::LfibOrreryStatus", {Kiv::genericIfOf(Kiv::Name("a"))});
   ASSERT_TRUE(g);
   auto* a = dynamic_cast<LfibOrreryStatus*>(g->ptrInterface());
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(a->name(), Kiv::Name("a"));
   Kiv::Ptr<Kiv::Entity> d = Kiv::genericEntityNewForDir("Mpls::LfibOrreryStatus", Kiv::Name("b"));
   ASSERT_TRUE(d);
   EXPECT_EQ(d->name(), Kiv::Name("b"));
   EXPECT_NE(dynamic_cast<LfibOrreryStatus*>(d.ptr()), nullptr);
   EXPECT_TRUE(d->kivHasAttrLogInterface());
}

TEST_F(LfibStaticEntity, ReflectionReachesTheCollectionsByLabelAndTheViaSlots) {
   Kiv::Ptr<LfibOrreryStatus> s = lfibOrreryStatusFactory("static");
   s->extFecViaIs(LfibOrreryExtFecVia(MplsLabel(12), Glima::Fib::FecId(77), Ulvix::MplsLabelAction::swap));
   Kiv::Ptr<Kiv::GenericIf> g = Kiv::genericIfOf(s);
   MplsLabel const twelve(12), thirteen(13);
   Kiv::Ptr<Kiv::GenericIf> k12 = Kiv::genericIfOf(&Kiv::PlatformType<MplsLabel>::_kivType, &twelve);
   Kiv::Ptr<Kiv::GenericIf> k13 = Kiv::genericIfOf(&Kiv::PlatformType<MplsLabel>::_kivType, &thirteen);
   EXPECT_EQ(Kiv::genericCount(*g, "extFecVia"), 1u);
   EXPECT_TRUE(Kiv::genericContains(*g, "extFecVia", *k12));
   EXPECT_EQ(Kiv::genericGet(*g, "extFecVia", k12.ptr())->strRep(), valueToStrep(s->extFecVia(twelve)));
   // A set files the value under its own label; a key passed beside it must be that label.
   LfibOrreryExtFecVia const v13(thirteen, Glima::Fib::FecId(5), Ulvix::MplsLabelAction::pop);
   Kiv::Ptr<Kiv::GenericIf> const w13 = Kiv::genericIfOf(&LfibOrreryExtFecVia::_kivType, &v13);
   EXPECT_THROW(Kiv::genericSet(*g, "extFecVia", *k12, *w13), Kiv::TypeException);
   EXPECT_FALSE(s->extFecViaContains(thirteen));
   Kiv::genericSet(*g, "extFecVia", *w13);
   EXPECT_EQ(s->extFecVia(thirteen), v13);
   EXPECT_EQ(Kiv::genericDel(*g, "extFecVia", *k13)->strRep(), valueToStrep(v13));
   {
      Kiv::GenericIfIterator it(g, "extFecVia", k13.ptr());   // absent: exhausted at once
      EXPECT_FALSE(it);
   }

   // The via set's slots: read, store, delete, capacity, change counter, index validity.
   LfibOrreryStaticMldpViaSet set(twelve);
   Kiv::Ptr<Kiv::GenericIf> gs = Kiv::genericIfOf(&LfibOrreryStaticMldpViaSet::_kivType, &set);
   LfibOrreryViaIndexRange const zero(0), eight = LfibOrreryViaIndexRange(7) + LfibOrreryViaIndexRange(1);
   Kiv::Ptr<Kiv::GenericIf> i0 = Kiv::genericIfOf(&LfibOrreryViaIndexRange::_kivType, &zero);
   Kiv::Ptr<Kiv::GenericIf> i8 = Kiv::genericIfOf(&LfibOrreryViaIndexRange::_kivType, &eight);
   LfibOrreryMplsVia const a = LfibStaticChurn::mplsVia(12, 1, 100);
   Kiv::genericSet(*gs, "mplsVia", *i0, *Kiv::genericIfOf(&LfibOrreryMplsVia::_kivType, &a));
   EXPECT_EQ(Kiv::genericGet(*gs, "mplsVia", i0.ptr())->strRep(), valueToStrep(a));
   EXPECT_EQ(Kiv::genericCount(*gs, "mplsVia"), 8u);
   EXPECT_EQ(Kiv::genericAttributeOp(*gs, "mplsVia", Kiv::GenericIf::opSizeFigure)->strRep(), Kiv::String("1"));
   EXPECT_TRUE(Kiv::genericContains(*gs, "mplsVia", *i0));
   EXPECT_FALSE(Kiv::genericContains(*gs, "mplsVia", *i8));
   EXPECT_EQ(Kiv::genericCall(*gs, "getViaCount", {})->strRep(), Kiv::String("1"));
   EXPECT_EQ(Kiv::genericDel(*gs, "mplsVia", *i0)->strRep(), valueToStrep(a));
   EXPECT_EQ(Kiv::genericGet(*gs, "viaCount_")->strRep(), Kiv::String("1"));

   // The slots iterate as (index, via), all eight, empty ones included; a slot is removed at the
   // iterator's index, and an iterator from an index walks from there.
   LfibOrreryMplsVia const b = LfibStaticChurn::mplsVia(12, 2, 200);
   LfibOrreryViaIndexRange const one(1), six(6);
   Kiv::genericSet(*gs, "mplsVia", *i0, *Kiv::genericIfOf(&LfibOrreryMplsVia::_kivType, &a));
   Kiv::genericSet(*gs, "mplsVia", *Kiv::genericIfOf(&LfibOrreryViaIndexRange::_kivType, &one),
                   *Kiv::genericIfOf(&LfibOrreryMplsVia::_kivType, &b));
   std::vector<std::string> slots;
   Kiv::Ptr<Kiv::GenericIf> atB;
   for (Kiv::GenericIfIterator it(gs, "mplsVia"); it; ++it) {
      slots.push_back(it.key()->strRep().str());
      if (it.value()->strRep() == valueToStrep(b)) atB = it.key();
   }
   EXPECT_EQ(slots, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
   ASSERT_TRUE(atB);
   EXPECT_EQ(Kiv::genericDel(*gs, "mplsVia", *atB)->strRep(), valueToStrep(b));
   EXPECT_EQ(Kiv::genericGet(*gs, "mplsVia", atB.ptr())->strRep(), valueToStrep(LfibOrreryMplsVia()));
   EXPECT_EQ(Kiv::genericGet(*gs, "mplsVia", i0.ptr())->strRep(), valueToStrep(a));
   std::vector<std::string> fromSix;
   for (Kiv::GenericIfIterator it(gs, "mplsVia", Kiv::genericIfOf(&LfibOrreryViaIndexRange::_kivType, &six).ptr()); it;
        ++it) {
      fromSix.push_back(it.key()->strRep().str());
   }
   EXPECT_EQ(fromSix, (std::vector<std::string>{"6", "7"}));
   EXPECT_FALSE(Kiv::GenericIfIterator(gs, "mplsVia", i8.ptr()));   // no such slot: exhausted at once
}

} // namespace
