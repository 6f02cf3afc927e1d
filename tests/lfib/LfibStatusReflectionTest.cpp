// The LFIB status's observers and reflection: binding moves an observer between statuses and
// refuses other types; the generic observer forwards keyed changes with their key; every
// attribute of the LFIB status, the hardware status and the dot1q map through reflection, with
// its refusals.
#include "lfib/LfibStatusTestSupport.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/Raised.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

using namespace LfibStatusTest;
using TestSupport::raised;

namespace {

// Each test gets a fresh status named "lfib" and a generic view of it. Both are released in
// TearDown before the live report is compared, so a test that leaves a reference behind fails
// there and not in its own body.
struct Reflection : ::testing::Test {
   void SetUp() override { TestSupport::mountTables(*s, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 200); }
   void TearDown() override {
      s = nullptr;
      g = nullptr;
      // The turns of the loop come after the release and before the report, so that work still
      // waiting for the loop is not mistaken for a live object.
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
      EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), "");
   }
   template <typename V>
   static Kiv::Ptr<Kiv::GenericIf> wrap(V const& v) {
      // The value goes in by address. A temporary such as wrap(routeEntry(i)) is still good for
      // the call, because it lives to the end of the full expression that contains the call.
      return Kiv::genericIfOf(&V::_kivType, &v);
   }
   // Members are constructed in declaration order and destroyed in reverse: the directory must
   // exist before the status, and g is built from s, so it has to follow it.
   EngineTest::TableBaseDir dir;
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   Kiv::Ptr<Kiv::GenericIf> g = Kiv::genericIfOf(s);
};

// A generic observer: "<id>" or "<id>:<key text>" for a keyed call.
template <typename K>
class Raw : public Kiv::GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   explicit Raw(U32 keyedId) : keyedId_(keyedId) {}
   // The key arrives untyped, and its real type depends on the attribute id. The log keeps the id
   // in decimal, so 0x104 shows up as 260.
   void onRawAttribute(U32 id, void const* key, bool keyed) override {
      std::string e = std::to_string(id);
      // The cast is valid only for the one attribute whose key type is K. A keyed change of
      // another attribute gets no key text, since reading its key as a K would read the wrong
      // type.
      if (keyed && id == keyedId_) e += ":" + text(*static_cast<K const*>(key));
      // The "k" suffix marks a keyed call even when the key was not read: "268k" is keyed but
      // undecoded, "260:<key>k" is decoded.
      events.push_back(e + (keyed ? "k" : ""));
   }
   std::vector<std::string> events;

private:
   // Must name an attribute whose key type is K; nothing here checks that the two agree. An id
   // that does not occur, such as 0, turns decoding off.
   U32 keyedId_;
};

TEST_F(Reflection, BindingMovesARegisteredObserverAndRefusesOtherTypes) {
   Kiv::Ptr<Mpls::LfibStatus> other = Mpls::lfibStatusFactory("other");
   auto r = observe<Recorder>(s);
   ASSERT_EQ((*s->notifieeList())->members(), 1u);
   r->notifierIs(s);   // the same status: nothing changes
   EXPECT_EQ((*s->notifieeList())->members(), 1u);
   r->notifierIs(other);
   EXPECT_EQ(r->notifier(), other.ptr());
   // After the last observer leaves, the list may be either null or empty. Both count as no
   // observers, and the null test has to come first because the second half dereferences the list.
   EXPECT_TRUE(!*s->notifieeList() || (*s->notifieeList())->members() == 0u);
   EXPECT_EQ((*other->notifieeList())->members(), 1u);
   // Both statuses notify, but only the second is heard. The notify functions are called directly,
   // so no table entry is needed for this.
   s->mplsViaNotify(keyOf(Mpls::viaTypeMplsIp_, 1));
   other->pwViaNotify(keyOf(Mpls::viaTypeMplsPseudowire_, 1));
   EXPECT_EQ(r->log, std::vector<std::string>{"pwVia(" + text(keyOf(Mpls::viaTypeMplsPseudowire_, 1)) + ")"});
   // An object of another type counts as none: the observer is unbound.
   Kiv::Ptr<Mpls::LfibHwStatus> hw = Mpls::lfibHwStatusFactory("hw");
   r->notifierIs(hw);
   EXPECT_EQ(r->notifier(), nullptr);
   EXPECT_TRUE(!*other->notifieeList() || (*other->notifieeList())->members() == 0u);
   // Unregistered, then bound again: it stays out of the list until registered.
   r->isRegisteredNotifieeIs(false);
   r->notifierIs(s);
   EXPECT_TRUE(!*s->notifieeList() || (*s->notifieeList())->members() == 0u);
   r->isRegisteredNotifieeIs(true);
   EXPECT_EQ((*s->notifieeList())->members(), 1u);
   r = nullptr;   // its destructor leaves the list
   EXPECT_EQ((*s->notifieeList())->members(), 0u);
}

TEST_F(Reflection, TheGenericObserverForwardsKeyedChangesWithTheirKey) {
   // 0x104 is 260, the id of mplsVia, whose key is an LfibViaKey.
   auto raw = Kiv::allocate<Raw<Mpls::LfibViaKey>>(0x104);
   // The returned bridge is held while events are wanted and released before the next object is
   // observed.
   Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> bridge = Kiv::genericObserve(*g, raw);
   Mpls::LfibViaKey const k = keyOf(Mpls::viaTypeMplsIp_, 4);
   s->mplsViaIs(mplsEntry(4));
   s->lfibRouteDel(routeKey(1));                       // absent: nothing heard
   // A new member is a keyed change too, but its key is an LfibDot1qTagToVlanKey, so it is logged
   // as "268k" (0x10c) without key text.
   s->dot1qTagToVlanCollIs(mapKey(1));
   s->dot1qTagToVlanCompositeNotifyCollection();       // kivImmediate: not forwarded
   EXPECT_EQ(raw->events, (std::vector<std::string>{"260:" + text(k) + "k", "268k"}));
   bridge = nullptr;

   // The hardware status and the dot1q map forward theirs too.
   Kiv::Ptr<Mpls::LfibHwStatus> hw = Mpls::lfibHwStatusFactory("hw");
   // Ids are counted per type: 0x102 is unprogrammedRoute here and lfibRoute in the LFIB status.
   // The key type given to the observer has to follow the type observed.
   auto rawHw = Kiv::allocate<Raw<Mpls::RouteKey>>(0x102);
   Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> b2 = Kiv::genericObserve(*Kiv::genericIfOf(hw), rawHw);
   hw->unprogrammedRouteIs(infoEntry(2));
   EXPECT_EQ(rawHw->events, std::vector<std::string>{"258:" + text(routeKey(2)) + "k"});
   b2 = nullptr;
   Kiv::Ptr<Mpls::LfibDot1qTagToVlan> m = Mpls::lfibDot1qTagToVlanFactory(mapKey(3));
   // With 0 as the decoded id the tag's key is not read, so the change of attribute 0x83 is logged
   // as plain "131k".
   auto rawMap = Kiv::allocate<Raw<Bridging::VlanId>>(0);
   Kiv::Ptr<Kiv::PtrInterface::NotifieeConst> b3 = Kiv::genericObserve(*Kiv::genericIfOf(m), rawMap);
   m->dot1qTagToVlanIdIs(Bridging::VlanId(9), Bridging::VlanIdOrNone(1));
   EXPECT_EQ(rawMap->events, std::vector<std::string>{"131k"});
   b3 = nullptr;
}

TEST_F(Reflection, TablesReadSetDeleteCountAndIterateThroughReflection) {
   Mpls::LfibRoute const absent;
   Mpls::RouteKey const k1 = routeKey(1), k9 = routeKey(9);
   // A table answers an absent key with the default entry, not with null, so only genericContains
   // tells the two cases apart.
   EXPECT_EQ(Kiv::genericGet(*g, "lfibRoute", wrap(k1).ptr())->strRep(), valueToStrep(absent));
   EXPECT_FALSE(Kiv::genericContains(*g, "lfibRoute", *wrap(k1)));
   // The key argument stays k1 while the entries carry the keys 0 to 4. Five entries result and k1
   // still reads routeEntry(1), not the last one written, so it is the entry's own key that
   // decides where it goes.
   for (U32 i = 0; i < 5; ++i) Kiv::genericSet(*g, "lfibRoute", *wrap(k1), *wrap(routeEntry(i)));
   EXPECT_EQ(s->lfibRoute(k1), routeEntry(1));
   // The figures are writes, removals and notifies. Five of the first and last show that a
   // reflected set goes through the counting accessor and does not write the table directly.
   EXPECT_EQ(counters("lfibRoute"), (std::vector<U64>{5, 0, 5}));
   EXPECT_TRUE(Kiv::genericContains(*g, "lfibRoute", *wrap(k1)));
   EXPECT_EQ(Kiv::genericCount(*g, "lfibRoute"), 5u);
   // The size figure is a different operation from the count: it reads 0 while the table holds
   // five entries.
   EXPECT_EQ(Kiv::genericAttributeOp(*g, "lfibRoute", Kiv::GenericIf::opSizeFigure)->strRep(), Kiv::String("0"));
   // Iteration from the first entry visits all five; from a key, that key and what follows it in
   // table order; from an absent key nothing.
   std::vector<std::string> all;
   for (Kiv::GenericIfIterator i(g, "lfibRoute"); i; ++i) all.push_back(i.key()->strRep().str());
   // Fatal on a mismatch, because begin() + 2 further down needs at least two elements.
   ASSERT_EQ(all.size(), 5u);
   std::vector<std::string> fromThird;
   Mpls::RouteKey third;
   {
      Kiv::GenericIfIterator i(g, "lfibRoute");
      ++i;
      ++i;
      // The key is copied out into a variable declared outside the block, so it remains usable
      // once this iterator is gone. Two steps from the start make it the entry at index 2.
      third = i.key()->value<Mpls::RouteKey>(&Mpls::RouteKey::_kivType);
      EXPECT_EQ(i.value()->strRep(), valueToStrep(s->lfibRoute(third)));
   }
   for (Kiv::GenericIfIterator i(g, "lfibRoute", wrap(third).ptr()); i; ++i) fromThird.push_back(i.key()->strRep().str());
   EXPECT_EQ(fromThird, std::vector<std::string>(all.begin() + 2, all.end()));
   // Only the keys 0 to 4 were written, so k9 is absent.
   EXPECT_FALSE(Kiv::GenericIfIterator(g, "lfibRoute", wrap(k9).ptr()));
   EXPECT_EQ(Kiv::genericDel(*g, "lfibRoute", *wrap(k1))->strRep(), valueToStrep(routeEntry(1)));
   EXPECT_EQ(Kiv::genericDel(*g, "lfibRoute", *wrap(k1))->strRep(), valueToStrep(absent));
   // A set runs the accessor: a via under a key of the wrong kind is written, then refused.
   Mpls::LfibMplsVia const wrong = mplsVia(keyOf(Mpls::viaTypeMplsPseudowire_, 1));
   // The exception does not undo the write: the entry can be read back afterwards, so a caller
   // that catches it must still expect the entry in the table.
   EXPECT_THROW(Kiv::genericSet(*g, "mplsVia", *wrap(wrong.key()), *wrap(wrong)), Kiv::InternalException);
   EXPECT_EQ(s->mplsVia(wrong.key()), wrong);
   // The variable-size tables read and write through reflection as well.
   Kiv::genericSet(*g, "viaSet", *wrap(viaSetEntry(3).key()), *wrap(viaSetEntry(3, 2)));
   EXPECT_EQ(Kiv::genericGet(*g, "viaSet", wrap(viaSetEntry(3).key()).ptr())->strRep(), valueToStrep(viaSetEntry(3, 2)));
   // What a table does not offer.
   EXPECT_THROW(Kiv::genericCall(*g, "lfibRoute", {}), Kiv::NotSupportedException);
   EXPECT_THROW(Kiv::genericSet(*g, "lfibRoute", *wrap(k1), *wrap(mplsEntry(1))), Kiv::TypeException);
}

TEST_F(Reflection, TheDot1qCollectionAndTheMapThroughReflection) {
   Mpls::LfibDot1qTagToVlanKey const k = mapKey(1), absent = mapKey(2);
   // Unlike the tables, the collection holds objects, and an absent key gives null here.
   EXPECT_FALSE(Kiv::genericGet(*g, "dot1qTagToVlanColl", wrap(k).ptr()));
   Kiv::Ptr<Kiv::GenericIf> made = Kiv::genericCreate(*g, "dot1qTagToVlanColl", {wrap(k)});
   ASSERT_TRUE(made);
   Kiv::Ptr<Mpls::LfibDot1qTagToVlan> const m = s->dot1qTagToVlanColl(k);
   // Identity is compared, not content: reflection and the typed accessor must hand out the same
   // map object.
   EXPECT_EQ(made->ptrInterface(), m.ptr());
   EXPECT_EQ(Kiv::genericGet(*g, "dot1qTagToVlanColl", wrap(k).ptr())->ptrInterface(), m.ptr());
   EXPECT_EQ(Kiv::genericCount(*g, "dot1qTagToVlanColl"), 1u);
   EXPECT_TRUE(Kiv::genericContains(*g, "dot1qTagToVlanColl", *wrap(k)));
   EXPECT_FALSE(Kiv::genericContains(*g, "dot1qTagToVlanColl", *wrap(absent)));
   EXPECT_TRUE(Kiv::GenericIfIterator(g, "dot1qTagToVlanColl"));
   EXPECT_FALSE(Kiv::GenericIfIterator(g, "dot1qTagToVlanColl", wrap(absent).ptr()));

   // The map: its key, tags read as 0 when absent, set, delete, sizes, iteration.
   Kiv::Ptr<Kiv::GenericIf> gm = Kiv::genericIfOf(m);
   EXPECT_EQ(Kiv::genericGet(*gm, "key")->strRep(), valueToStrep(k));
   Bridging::VlanId const t5(5), t6(6);
   // VlanId takes its descriptor from PlatformType, so wrap, which uses V::_kivType, does not fit.
   // The parameter is a reference because its address is passed on; the address of a by-value copy
   // would dangle after the return.
   auto tag = [](Bridging::VlanId const& t) { return Kiv::genericIfOf(&Kiv::PlatformType<Bridging::VlanId>::_kivType, &t); };
   Bridging::VlanIdOrNone const v40(40);
   EXPECT_EQ(Kiv::genericGet(*gm, "dot1qTagToVlanId", tag(t5).ptr())->strRep(), Kiv::String("0"));
   // A VLAN id does not contain its tag, so here the key argument decides the place, unlike in the
   // route table.
   Kiv::genericSet(*gm, "dot1qTagToVlanId", *tag(t5), *Kiv::genericIfOf(&Kiv::PlatformType<Bridging::VlanIdOrNone>::_kivType, &v40));
   EXPECT_EQ(m->dot1qTagToVlanId(t5), v40);
   EXPECT_EQ(Kiv::genericCount(*gm, "dot1qTagToVlanId"), 1u);
   EXPECT_TRUE(Kiv::genericContains(*gm, "dot1qTagToVlanId", *tag(t5)));
   EXPECT_FALSE(Kiv::GenericIfIterator(gm, "dot1qTagToVlanId", tag(t6).ptr()));
   EXPECT_EQ(Kiv::genericDel(*gm, "dot1qTagToVlanId", *tag(t5))->strRep(), Kiv::String("40"));
   EXPECT_THROW(Kiv::genericSet(*gm, "key", *wrap(absent)), Kiv::NotSupportedException);

   // The removal answers the removed object itself; the second one finds nothing and answers null.
   EXPECT_EQ(Kiv::genericDel(*g, "dot1qTagToVlanColl", *wrap(k))->ptrInterface(), m.ptr());
   EXPECT_FALSE(Kiv::genericDel(*g, "dot1qTagToVlanColl", *wrap(k)));
}

TEST_F(Reflection, ChecksAndControlHandlesAreCalledThroughReflection) {
   Mpls::LfibViaType const vlan = Mpls::viaTypeVlan_, mpls = Mpls::viaTypeMplsIp_;
   auto kind = [](Mpls::LfibViaType const& t) { return Kiv::genericIfOf(&Mpls::_kivType_LfibViaType, &t); };
   EXPECT_EQ(Kiv::genericCall(*g, "isEvpnViaType", {kind(vlan)})->strRep(), Kiv::String("True"));
   EXPECT_EQ(Kiv::genericCall(*g, "isEvpnViaType", {kind(mpls)})->strRep(), Kiv::String("False"));
   // A check that passes returns no value, which reflection shows as a null result. Only a failing
   // check is visible, as an exception.
   EXPECT_FALSE(Kiv::genericCall(*g, "verifyViaTypeVlan", {wrap(keyOf(Mpls::viaTypeVlan_, 1))}));
   // The complete text is compared, including the number in its prefix and the function signature,
   // so changing any of these in the assertion means changing this string.
   EXPECT_EQ(raised([&] { Kiv::genericCall(*g, "verifyViaTypeVlan", {wrap(keyOf(Mpls::viaTypeMplsIp_, 1))}); }),
             "MplsLfib:90 void Mpls::LfibStatus::verifyViaTypeVlan(const Mpls::LfibViaKey&) const -- assertion "
             "failed(key.viaType() == viaTypeVlan_): via key and via coll type mismatch");
   EXPECT_FALSE(Kiv::genericCall(*g, "handleRoute", {wrap(routeKey(1))}));
   EXPECT_FALSE(Kiv::genericCall(*g, "handleViaSet", {wrap(viaSetEntry(1).key())}));

   // Twelve control handles, named after their tables, in their declaration order.
   std::vector<std::string> const names = {
      "lfibRoute", "viaSet", "mplsVia", "pwVia", "ipLookupVia", "vlanVia", "evpnVlanAwareVia",
      "evpnEthernetSegmentFilterVia", "evpnVlanFloodVia", "evpnVlanAwareFloodVia", "dot1qTagToVlanComposite",
      "extFecVia"};
   std::vector<std::string> got;
   // The handles have consecutive ids, so the order of names matters: twelve of them from 0x126
   // end at 0x131, which is extFecViaControl.
   U32 id = 0x126;
   for (auto const& n : names) {
      Kiv::KivAttr const* a = Mpls::LfibStatus::_kivType.attr(id++);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(std::string(a->name), n + "Control");
      EXPECT_EQ(a->flags, 0x101000ffu);
      Kiv::Ptr<Kiv::GenericIf> h = Kiv::genericCall(*g, a->name, {});
      got.push_back(h->strRep().str());
      // voidPtrIs returns an untyped pointer, so the descriptor passed in and the type of the cast
      // must name the same class. h stays in scope while c is used.
      auto* c = static_cast<KivGlima::CollectionControl*>(h->voidPtrIs(&KivGlima::CollectionControl::_kivType));
      EXPECT_TRUE(c->collectionMounted());
   }
   std::vector<std::string> expected;
   for (auto const& n : names) expected.push_back("lfib/" + n);
   EXPECT_EQ(got, expected);
   s->mplsViaIs(mplsEntry(1));
   // Index 2 is mplsVia, counted in the same order as names: lfibRoute 0, viaSet 1, mplsVia 2.
   EXPECT_EQ(TestSupport::tableControls(*s)[2]->collectionMembers(), 1u);

   // Refusals: an argument too many, a read of a function, a call of a table.
   EXPECT_THROW(Kiv::genericCall(*g, "lfibRouteControl", {wrap(routeKey(1))}), Kiv::TypeException);
   EXPECT_THROW(Kiv::genericGet(*g, "handleRoute"), Kiv::NotSupportedException);
   EXPECT_THROW(Kiv::genericCall(*g, "mplsVia", {}), Kiv::NotSupportedException);
   EXPECT_THROW(Kiv::genericGet(*g, "lfibRouteControl"), Kiv::NotSupportedException);
}

TEST_F(Reflection, TheDescriptorsGiveTheIdsAndFlagWords) {
   struct Row {
      U32 id;
      char const* name;
      U32 flags;
   } const rows[] = {{0x102, "lfibRoute", 0xb80102ff},     {0x103, "viaSet", 0xb80102ff},
                     {0x10b, "evpnVlanAwareFloodVia", 0xb80102ff}, {0x10c, "dot1qTagToVlanColl", 0xb82103ff},
                     {0x10d, "extFecVia", 0xb80102ff},     {0x10e, "dot1qTagToVlanComposite", 0xb80102ff},
                     {0x10f, "isEvpnViaType", 0x101000ff}, {0x111, "handleRoute", 0x101000ff},
                     {0x114, "verifyViaTypeMplsIp", 0x101000ff}, {0x11c, "verifyViaTypeExternalFec", 0x101000ff},
                     {0x131, "extFecViaControl", 0x101000ff}};
   for (auto const& r : rows) {
      Kiv::KivAttr const* a = Mpls::LfibStatus::_kivType.attr(r.id);
      ASSERT_NE(a, nullptr) << r.name;
      EXPECT_STREQ(a->name, r.name);
      EXPECT_EQ(a->flags, r.flags) << r.name;
   }
   // Ids have gaps, and a lookup in a gap gives null: 0x112 follows handleRoute, and 0x125 comes
   // just before the first control handle. Code that walks the ids has to test for this.
   EXPECT_EQ(Mpls::LfibStatus::_kivType.attr(0x112), nullptr);
   EXPECT_EQ(Mpls::LfibStatus::_kivType.attr(0x125), nullptr);
   EXPECT_EQ(Mpls::LfibHwStatus::_kivType.attr(0x102)->flags, 0xb80102ffu);
   EXPECT_EQ(Mpls::LfibHwStatus::_kivType.attr(0x103)->flags, 0x101000ffu);
   EXPECT_EQ(Mpls::LfibDot1qTagToVlan::_kivType.attr(0x82)->flags, 0x580002ffu);
   EXPECT_EQ(Mpls::LfibDot1qTagToVlan::_kivType.attr(0x83)->flags, 0xb80102ffu);

   // Built by type name from a name, or for a directory.
   Kiv::Ptr<Kiv::GenericIf> made = Kiv::genericIfNew("Mpls::LfibStatus", {Kiv::genericIfOf(Kiv::Name("x"))});
   // genericIfNew answers a generic wrapper, so the object is taken out before the cast;
   // genericEntityNewForDir below answers the entity directly.
   ASSERT_NE(dynamic_cast<Mpls::LfibStatus*>(made->ptrInterface()), nullptr);
   Kiv::Ptr<Kiv::Entity> d = Kiv::genericEntityNewForDir("Mpls::LfibHwStatus", Kiv::Name("y"));
   ASSERT_NE(dynamic_cast<Mpls::LfibHwStatus*>(d.ptr()), nullptr);
   EXPECT_EQ(d->name(), Kiv::Name("y"));
}

TEST_F(Reflection, TheHardwareStatusTableThroughReflection) {
   Kiv::Ptr<Mpls::LfibHwStatus> hw = Mpls::lfibHwStatusFactory("hw");
   // The fixture mounts only the tables of s, so this status needs its own mount.
   TestSupport::mountTables(*hw, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 100);
   Kiv::Ptr<Kiv::GenericIf> gh = Kiv::genericIfOf(hw);
   Mpls::RouteKey const k = routeKey(3);
   EXPECT_EQ(Kiv::genericGet(*gh, "unprogrammedRoute", wrap(k).ptr())->strRep(), valueToStrep(Mpls::RouteInfo()));
   // The default info has the status programmed, so a route without an entry in this table reads
   // as programmed.
   EXPECT_EQ(Mpls::RouteInfo().status(), Mpls::programmed_);
   Kiv::genericSet(*gh, "unprogrammedRoute", *wrap(k), *wrap(infoEntry(3, 2)));
   EXPECT_EQ(hw->unprogrammedRoute(k), infoEntry(3, 2));
   EXPECT_EQ(Kiv::genericCount(*gh, "unprogrammedRoute"), 1u);
   EXPECT_TRUE(Kiv::GenericIfIterator(gh, "unprogrammedRoute", wrap(k).ptr()));
   EXPECT_FALSE(Kiv::GenericIfIterator(gh, "unprogrammedRoute", wrap(routeKey(4)).ptr()));
   // The handle's text starts with the name of the owning status, "hw" here and "lfib" for the
   // fixture's.
   EXPECT_EQ(Kiv::genericCall(*gh, "unprogrammedRouteControl", {})->strRep(), Kiv::String("hw/unprogrammedRoute"));
   EXPECT_EQ(Kiv::genericDel(*gh, "unprogrammedRoute", *wrap(k))->strRep(), valueToStrep(infoEntry(3, 2)));
   EXPECT_THROW(Kiv::genericCall(*gh, "unprogrammedRoute", {}), Kiv::NotSupportedException);
}

} // namespace
