// Mpls::LfibTrackingStatus, its key-set maps and Mpls::LfibTrackingMode: the notify-once rules of
// the collections of bool and of the set, the instantiating collection (own key passed, parent
// cleared, set intact, walk order), nested use from inside a notification, destruction, the
// mode's text, parser, range and reflection algebra, and the status' reflection.
#include "lfibsm/LfibTrackingSm.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kiv;
using Mpls::LfibTrackingMode;
using Mpls::LfibTrackingStatus;
using Mpls::LfibViaSetKey;
using Mpls::RouteKey;

namespace {

// Labels double as the numbers in the recorded events, so label 16 shows up as "route 16+".
RouteKey route(U32 label) { return RouteKey::fromLabel(Ulvix::MplsLabel(label)); }
// Source and via type are fixed, so two keys from this helper differ only by index, and the index
// alone identifies a key in an event.
LfibViaSetKey viaSet(U32 index) { return LfibViaSetKey(Mpls::LFib::Source(1), index, Mpls::viaTypeMplsIp_); }

// Records every keyed notification as "<attr> <key> <present>", seen after the change.
class Heard : public LfibTrackingStatus::NotifieeConst {
public:
   // The notifier is set before registration. The reference is then made weak, so dropping the
   // fixture's pointer is enough to destroy the status while this observer still exists.
   explicit Heard(Ptr<LfibTrackingStatus> const& s) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      isWeakNotifierIs(true);
   }
   // Unregisters while events and onRoute still exist; the members are destroyed after this body,
   // so no callback can reach them half destroyed.
   ~Heard() override { isRegisteredNotifieeIs(false); }
   void onRouteKeyBacklog(RouteKey const& k) override {
      // The sign tells whether the key is present, not which bool it holds: an entry stored as
      // false still gives "+".
      events.push_back("route " + std::to_string(k.topLabel().value()) +
                       (notifier()->routeKeyBacklogContains(k) ? "+" : "-"));
      // Runs after the event is recorded, so events from changes the hook makes come after the one
      // that triggered it.
      if (onRoute) onRoute(k);
   }
   void onViaSetKeyBacklog(LfibViaSetKey const& k) override {
      events.push_back("viaSet " + std::to_string(k.index()) + (notifier()->viaSetKeyBacklogHas(k) ? "+" : "-"));
   }
   void onViaSetKeyToRouteKeySet(LfibViaSetKey const& k) override {
      events.push_back("map " + std::to_string(k.index()) +
                       (notifier()->viaSetKeyToRouteKeySet(k) ? "+" : "-"));
   }
   std::vector<std::string> events;
   // Empty unless a test sets it. The key is taken by value, so the hook can delete the entry and
   // go on using its own copy.
   std::function<void(RouteKey)> onRoute;
};

class TrackingStatus : public ::testing::Test {
protected:
   // The fixture's references are dropped here rather than by its destructor, because the leak
   // report must be read after both objects are gone.
   void TearDown() override {
      heard = nullptr;
      status = nullptr;
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
   }
   // Hands over the recorded events and leaves the list empty, so each check sees only what
   // happened since the previous call.
   std::vector<std::string> take() { return std::exchange(heard->events, {}); }

   // Declared before the observer, whose initializer needs it; members are initialized in
   // declaration order.
   Ptr<LfibTrackingStatus> status = Mpls::lfibTrackingStatusFactory("tracking");
   Ptr<Heard> heard = allocate<Heard>(status);
};

TEST_F(TrackingStatus, CollectionsOfBoolNotifyOnlyOnChange) {
   // Each step: the operation, its result, what observers heard.
   struct Step {
      // The steps share one status and depend on their order. An op that has no result worth
      // checking returns true. A Del that returns false has two meanings, told apart by the
      // events: route 17 held false gives "route 17-", an absent key gives none.
      std::function<bool()> op;
      bool result;
      std::vector<std::string> heard;
   } const steps[] = {
      {[&] { status->routeKeyBacklogIs(route(16), true); return true; }, true, {"route 16+"}},
      {[&] { status->routeKeyBacklogIs(route(16), true); return true; }, true, {}},
      {[&] { status->routeKeyBacklogIs(route(17), false); return status->routeKeyBacklog(route(17)); }, false, {"route 17+"}},
      {[&] { return status->routeKeyBacklogs() == 2; }, true, {}},
      {[&] { status->routeKeyBacklogIs(route(17), true); return status->routeKeyBacklog(route(17)); }, true, {"route 17+"}},
      {[&] { status->routeKeyBacklogIs(route(17), false); return true; }, true, {"route 17+"}},
      {[&] { return status->routeKeyBacklogDel(route(17)); }, false, {"route 17-"}},   // held false
      {[&] { return status->routeKeyBacklogDel(route(17)); }, false, {}},              // absent
      {[&] { return status->routeKeyBacklogDel(route(16)); }, true, {"route 16-"}},
      {[&] { status->viaSetKeyBacklogIs(viaSet(1)); return status->viaSetKeyBacklogHas(viaSet(1)); }, true, {"viaSet 1+"}},
      {[&] { status->viaSetKeyBacklogIs(viaSet(1)); return true; }, true, {}},
      {[&] { return status->viaSetKeyBacklogDel(viaSet(1)); }, true, {"viaSet 1-"}},
      {[&] { return status->viaSetKeyBacklogDel(viaSet(1)); }, false, {}},
      {[&] { return status->viaSetKeyBacklogHas(viaSet(1)); }, false, {}},
   };
   int n = 0;
   for (Step const& s : steps) {
      // The op must run before take() below, which collects its events and also clears the list
      // for the next step.
      EXPECT_EQ(s.op(), s.result) << "step " << n;
      EXPECT_EQ(take(), s.heard) << "step " << n;
      ++n;
   }
   // Key-set maps behave alike on their sets.
   Ptr<Mpls::LfibViaSetKeyToRouteKeySet> m = status->viaSetKeyToRouteKeySetIs(viaSet(3));
   // The observer watches the status, so the set is checked by its count and results: two inserts
   // of route 20 leave one entry, the first delete returns true and the second false.
   m->routeKeyIs(route(20), true);
   m->routeKeyIs(route(20), true);
   EXPECT_EQ(m->routeKeys(), 1u);
   EXPECT_TRUE(m->routeKeyDel(route(20)));
   EXPECT_FALSE(m->routeKeyDel(route(20)));
}

TEST_F(TrackingStatus, AnObserverMayRemoveTheKeyItIsToldAbout) {
   // The nested delete notifies again and so re-enters this hook. That inner call finds route 16
   // already absent, which raises no event, and the recursion ends.
   heard->onRoute = [&](RouteKey k) { status->routeKeyBacklogDel(k); };
   status->routeKeyBacklogIs(route(16), true);
   EXPECT_EQ(status->routeKeyBacklogs(), 0u);
   // The insertion's notification, then the nested removal's, both before the insert returned.
   EXPECT_EQ(take(), (std::vector<std::string>{"route 16+", "route 16-"}));
}

TEST_F(TrackingStatus, InstantiatingCollectionParentsAndReleasesItsMembers) {
   auto const m = status->viaSetKeyToRouteKeySetIs(viaSet(1));
   EXPECT_EQ(status->viaSetKeyToRouteKeySetIs(viaSet(1)), m);
   EXPECT_EQ(take(), std::vector<std::string>{"map 1+"});
   EXPECT_EQ(m->key(), viaSet(1));
   EXPECT_EQ(m->name(), Name());
   EXPECT_EQ(m->parent(), status.ptr());
   EXPECT_EQ(m->parentAttrId(), 260u);
   // Gives the set some content, so the checks after its removal can show that leaving the map
   // does not empty it.
   m->routeKeyIs(route(16), true);
   // Removed by its own key(), which lives inside the member.
   EXPECT_EQ(status->viaSetKeyToRouteKeySetDel(m->key()), m);
   EXPECT_EQ(take(), std::vector<std::string>{"map 1-"});
   // The local pointer keeps the removed member alive, so its cleared parent and its remaining
   // route can still be read.
   EXPECT_FALSE(m->parent());
   EXPECT_TRUE(m->routeKey(route(16)));
   EXPECT_FALSE(status->viaSetKeyToRouteKeySetDel(viaSet(1)));
   EXPECT_EQ(take(), std::vector<std::string>{});

   // DelAll removes member by member in walk order, one notification each.
   for (U32 i = 1; i <= 5; ++i) status->viaSetKeyToRouteKeySetIs(viaSet(i))->routeKeyIs(route(i), true);
   for (U32 i = 1; i <= 5; ++i) status->routeKeyBacklogIs(route(i), true);
   // Discards the insertion events, so the lists compared below hold removals only.
   take();
   // The expected order is read from the iterators before anything is deleted, so the test assumes
   // no particular key order.
   std::vector<std::string> order, rorder;
   for (auto i = status->viaSetKeyToRouteKeySetIteratorConst(); i; ++i) order.push_back("map " + std::to_string(i->key().index()) + "-");
   for (auto i = status->routeKeyBacklogIteratorConst(); i; ++i) rorder.push_back("route " + std::to_string(i->key().topLabel().value()) + "-");
   status->viaSetKeyToRouteKeySetDelAll();
   EXPECT_EQ(take(), order);
   status->routeKeyBacklogDelAll();
   EXPECT_EQ(take(), rorder);
}

TEST_F(TrackingStatus, DestructionAnnouncesEachMapMemberAndNoBacklogEntry) {
   for (U32 i = 1; i <= 3; ++i) status->viaSetKeyToRouteKeySetIs(viaSet(i));
   status->routeKeyBacklogIs(route(16), true);
   status->viaSetKeyBacklogIs(viaSet(9));
   // This extra reference lets member 2 outlive the status, to show that destruction clears the
   // parent of a member still held elsewhere.
   Ptr<Mpls::LfibViaSetKeyToRouteKeySet> kept = status->viaSetKeyToRouteKeySet(viaSet(2));
   take();
   Heard* const raw = heard.ptr();
   status = nullptr;   // the observer holds its notifier weakly
   std::vector<std::string> events = raw->events;
   // Sorted because only the set of announcements is checked here, not their order. Route 16 and
   // via set 9 were in the backlogs and must not appear.
   std::sort(events.begin(), events.end());
   EXPECT_EQ(events, (std::vector<std::string>{"map 1-", "map 2-", "map 3-"}));
   EXPECT_FALSE(kept->parent());
}

TEST_F(TrackingStatus, Reflection) {
   Ptr<GenericIf> g = GenericIfImpl::wrap(&LfibTrackingStatus::_kivType, static_cast<PtrInterface const*>(status.ptr()));
   LfibViaSetKey const k1 = viaSet(1);
   RouteKey const r16 = route(16);
   Ptr<GenericIf> key1 = genericIfOf(&LfibViaSetKey::_kivType, &k1);
   Ptr<GenericIf> key16 = genericIfOf(&RouteKey::_kivType, &r16);
   // The set: true inserts, false is refused and changes nothing.
   genericSet(*g, "viaSetKeyBacklog", *key1, *genericIfOf(true));
   EXPECT_TRUE(status->viaSetKeyBacklogHas(k1));
   // Takes the key out again, so the refused call below starts from an empty set and a wrongly
   // inserted key would show in the count.
   status->viaSetKeyBacklogDel(k1);
   take();
   EXPECT_THROW(genericSet(*g, "viaSetKeyBacklog", *key1, *genericIfOf(false)), Exception);
   EXPECT_EQ(status->viaSetKeyBacklogs(), 0u);
   EXPECT_EQ(take(), std::vector<std::string>{});
   genericSet(*g, "viaSetKeyBacklog", *key1, *genericIfOf(true));
   EXPECT_TRUE(genericGet(*g, "viaSetKeyBacklog", key1.ptr())->value<bool>(&Builtin<bool>::_kivType));
   for (GenericIfIterator i(g, "viaSetKeyBacklog"); i; ++i) EXPECT_TRUE(i.value()->value<bool>(&Builtin<bool>::_kivType));
   // Reflection returns what the direct call does: true when the key was removed, false when it
   // was already absent.
   EXPECT_TRUE(genericDel(*g, "viaSetKeyBacklog", *key1)->value<bool>(&Builtin<bool>::_kivType));
   EXPECT_FALSE(genericDel(*g, "viaSetKeyBacklog", *key1)->value<bool>(&Builtin<bool>::_kivType));
   // The route backlog: the stored bool.
   genericSet(*g, "routeKeyBacklog", *key16, *genericIfOf(false));
   // An entry holding false still counts. Deleting it therefore returns false, the value it held,
   // although an entry was removed.
   EXPECT_EQ(genericCount(*g, "routeKeyBacklog"), 1u);
   EXPECT_FALSE(genericDel(*g, "routeKeyBacklog", *key16)->value<bool>(&Builtin<bool>::_kivType));
   // The instantiating collection: insert (from the member's key as its constructor argument)
   // yields the member; iteration from an absent key is empty.
   Ptr<GenericIf> m = genericCreate(*g, "viaSetKeyToRouteKeySet", {key1});
   // Reflection must yield the very object that the direct lookup finds, not a copy.
   EXPECT_EQ(m->object<Mpls::LfibViaSetKeyToRouteKeySet>(), status->viaSetKeyToRouteKeySet(k1));
   LfibViaSetKey const k2 = viaSet(2);
   EXPECT_FALSE(GenericIfIterator(g, "viaSetKeyToRouteKeySet", genericIfOf(&LfibViaSetKey::_kivType, &k2).ptr()));
   EXPECT_TRUE(GenericIfIterator(g, "viaSetKeyToRouteKeySet", key1.ptr()));
   // Creation by reflection goes through the factory.
   Ptr<GenericIf> made = genericIfNew("Mpls::LfibTrackingStatus", {genericIfOf(Name("other"))});
   EXPECT_EQ(made->object<LfibTrackingStatus>()->name(), Name("other"));
}

TEST(TrackingMode, TextParserRangeAndAlgebra) {
   // Value 1 sets only backlogRoutes; further down, setting only backlogViaSets on a default mode
   // gives 2.
   LfibTrackingMode const one(1);
   EXPECT_TRUE(one.backlogRoutes());
   EXPECT_FALSE(one.backlogViaSets());
   String const text = valueToStrep(one);
   EXPECT_EQ(text.str(), "Value('Mpls::LfibTrackingMode', ** {'backlogRoutes': True, 'backlogViaSets': False})");
   String::IteratorConst pos = text.begin();
   EXPECT_EQ(LfibTrackingMode(pos, text.end()), one);
   // Differs from the generated text only by the missing space after the first colon, which is
   // enough for the parser to reject it.
   String const spaced("Value('Mpls::LfibTrackingMode', ** {'backlogRoutes':True, 'backlogViaSets': False})");
   String::IteratorConst at = spaced.begin();
   EXPECT_ANY_THROW(LfibTrackingMode(at, spaced.end()));
   try {
      // 4 is the first value beyond the two flag bits. The next line is reached only if the
      // constructor failed to throw.
      LfibTrackingMode(4);
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "LfibTrackingMode::value > 0x3 not allowed");
   }
   LfibTrackingMode m;
   m.backlogViaSetsIs(true);
   EXPECT_EQ(m.value(), 2u);
   auto wrap = [](U32 w) {
      LfibTrackingMode f(w);
      return genericIfOf(&LfibTrackingMode::_kivType, &f);
   };
   // Operands and results are raw mode values. The complement stays within the two bits, so 1
   // becomes 2; 3 without 1 leaves 2.
   struct Case {
      U32 code, a, b, result;
   } const cases[] = {{GenericIf::opComplement, 1, 0, 2}, {GenericIf::opOr, 1, 2, 3},
                      {GenericIf::opAnd, 1, 2, 0},        {GenericIf::opWithout, 3, 1, 2},
                      {GenericIf::opXor, 3, 1, 2}};
   for (Case const& c : cases) {
      Ptr<GenericIf> a = wrap(c.a), b = wrap(c.b);
      Ptr<GenericIf> r = genericAttributeOp(*a, nullptr, c.code, b.ptr(), nullptr, nullptr);
      EXPECT_EQ(r->value<LfibTrackingMode>(&LfibTrackingMode::_kivType).value(), c.result) << c.code;
   }
   // 1 and 2 have no bit in common, so a true answer shows that less-than orders modes by value
   // and not by inclusion.
   Ptr<GenericIf> less = genericAttributeOp(*wrap(1), nullptr, GenericIf::opLess, wrap(2).ptr(), nullptr, nullptr);
   EXPECT_TRUE(less->value<bool>(&Builtin<bool>::_kivType));
   // Construction by reflection applies the same range check, and the exception keeps its type on
   // the way out.
   EXPECT_THROW(genericIfNew("Mpls::LfibTrackingMode", {genericIfOf(U32(4))}), RangeException);
}

} // namespace
