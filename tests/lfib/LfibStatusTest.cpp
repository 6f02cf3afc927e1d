// The LFIB status and the hardware status: the accessors of every table (count, write or remove,
// check, notify), heard by a recording observer, over process-local writers; the 36 counters in
// their registration order and the attach order around them; the dot1q maps and their
// collection; what destruction notifies.
#include "lfib/LfibStatusTestSupport.h"

#include "Glima/TableFullException.h"
#include "Kiv/Exception.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace LfibStatusTest;

namespace {

template <typename Owner>
Kiv::Ptr<Owner> makeOwner(char const* name);
template <>
Kiv::Ptr<Mpls::LfibStatus> makeOwner<Mpls::LfibStatus>(char const* name) {
   return Mpls::lfibStatusFactory(name);
}
template <>
Kiv::Ptr<Mpls::LfibHwStatus> makeOwner<Mpls::LfibHwStatus>(char const* name) {
   return Mpls::lfibHwStatusFactory(name);
}

template <typename T>
class LfibTable : public ::testing::Test {
protected:
   using Owner = typename T::Owner;
   using R = typename RecorderOf<Owner>::Type;

   void SetUp() override {
      TestSupport::mountTables(*owner, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 400);
   }
   void TearDown() override {
      recorder = nullptr;
      owner = nullptr;
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
      EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), "");
   }
   std::string heard(U32 i) const { return std::string(T::name) + "(" + text(T::key(i)) + ")"; }
   std::vector<U64> figures() const { return counters(T::name); }

   EngineTest::TableBaseDir dir;
   Kiv::Ptr<Owner> owner = makeOwner<Owner>("lfib");
   Kiv::Ptr<R> recorder = observe<R>(owner);
};

using Tables = ::testing::Types<LfibRouteT, ViaSetT, MplsViaT, PwViaT, IpLookupViaT, VlanViaT, EvpnVlanAwareViaT,
                                EsFilterViaT, VlanFloodViaT, VlanAwareFloodViaT, ExtFecViaT, CompositeT,
                                UnprogrammedRouteT>;
TYPED_TEST_SUITE(LfibTable, Tables);

// Is replaces an entry of the same key and notifies it each time; Del of an absent key counts
// and answers the default entry without a notification, of a present one answers it and
// notifies; a notify without observers moves only its counter; the collection and mount-status
// callbacks count nothing.
TYPED_TEST(LfibTable, WritesReplaceRemovesAnswerAndEveryChangeIsCountedAndHeard) {
   using T = TypeParam;
   auto& o = *this->owner;
   T::is(o, T::entry(1));
   T::is(o, T::entry(1, 1));
   EXPECT_EQ(T::lookup(o, T::key(1)), T::entry(1, 1));
   EXPECT_EQ(T::members(o), 1u);
   EXPECT_EQ(this->figures(), (std::vector<U64>{2, 0, 2}));

   EXPECT_EQ(T::del(o, T::key(2)), typename T::Value());
   EXPECT_EQ(this->figures(), (std::vector<U64>{2, 1, 2}));
   EXPECT_EQ(T::del(o, T::key(1)), T::entry(1, 1));
   EXPECT_EQ(T::lookup(o, T::key(1)), typename T::Value());
   EXPECT_EQ(this->figures(), (std::vector<U64>{2, 2, 3}));
   EXPECT_EQ(this->recorder->log, (std::vector<std::string>{this->heard(1), this->heard(1), this->heard(1)}));

   // The whole-collection callback reaches the kivImmediate handler only; mount status nothing.
   this->recorder->log.clear();
   T::notifyCollection(o);
   T::notifyMountStatus(o);
   EXPECT_EQ(this->recorder->log, std::vector<std::string>{std::string(T::name) + "*"});
   EXPECT_EQ(this->figures(), (std::vector<U64>{2, 2, 3}));

   // Without observers a notify only counts.
   this->recorder->isRegisteredNotifieeIs(false);
   this->recorder->log.clear();
   T::notify(o, T::key(5));
   EXPECT_TRUE(this->recorder->log.empty());
   EXPECT_EQ(this->figures(), (std::vector<U64>{2, 2, 4}));
}

// DelAll removes entry by entry through Del (each counted, checked and heard once); on an empty
// table it changes nothing.
TYPED_TEST(LfibTable, DelAllRemovesEveryEntryOnceAndNothingOfAnEmptyTable) {
   using T = TypeParam;
   auto& o = *this->owner;
   T::delAll(o);
   EXPECT_EQ(this->figures(), (std::vector<U64>{0, 0, 0}));
   constexpr U32 n = 150;
   for (U32 i = 0; i < n; ++i) T::is(o, T::entry(i));
   this->recorder->log.clear();
   T::delAll(o);
   EXPECT_EQ(T::members(o), 0u);
   EXPECT_EQ(this->figures(), (std::vector<U64>{n, n, 2 * n}));
   std::vector<std::string> expected;
   for (U32 i = 0; i < n; ++i) expected.push_back(this->heard(i));
   std::vector<std::string> got = this->recorder->log;
   std::sort(expected.begin(), expected.end());
   std::sort(got.begin(), got.end());
   EXPECT_EQ(got, expected);
}

// A commit publishes the entry opened for direct writing, counts as Is and notifies its key; a
// null entry raises the null-mutator error and counts nothing.
TYPED_TEST(LfibTable, ACommitCountsAsAWrite) {
   using T = TypeParam;
   auto& o = *this->owner;
   auto* place = T::table(o).directWrite(T::key(3));
   *place = T::entry(3, 1);
   T::commit(o, place);
   EXPECT_EQ(T::lookup(o, T::key(3)), T::entry(3, 1));
   EXPECT_EQ(this->figures(), (std::vector<U64>{1, 0, 1}));
   EXPECT_EQ(this->recorder->log, std::vector<std::string>{this->heard(3)});
   EXPECT_THROW(T::commit(o, nullptr), Kiv::RangeException);
   EXPECT_EQ(this->figures(), (std::vector<U64>{1, 0, 1}));
}

struct Status : ::testing::Test {
   void TearDown() override {
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
      EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), "");
   }
   EngineTest::TableBaseDir dir;
};

std::vector<std::string> registeredSince(std::size_t from) {
   std::vector<std::string> names;
   auto const regs = Thrum::writer().registrations();
   for (std::size_t i = from; i < regs.size(); ++i) names.push_back(regs[i].name);
   return names;
}

// The 36 counters in their registration order; a second entity registers its own under the same
// names. lfibRoute is attached after the counters, every other table before them (seen from the
// attach's trace line on each table's temporary-writer channel); the hardware status registers
// its counters before it attaches.
TEST_F(Status, CountersAreRegisteredInTheirOrderAroundTheAttaches) {
   std::vector<std::string> const tables = {
      "dot1qTagToVlanComposite", "extFecVia", "evpnVlanAwareFloodVia", "evpnVlanFloodVia",
      "evpnEthernetSegmentFilterVia", "evpnVlanAwareVia", "vlanVia", "ipLookupVia", "pwVia", "mplsVia", "viaSet",
      "lfibRoute"};
   std::vector<std::string> expected;
   for (auto const& t : tables)
      for (char const* s : {"Is", "Del", "Notify"}) expected.push_back(t + s);

   // The number of counters registered when each table is attached.
   std::map<std::string, std::size_t> atAttach;
   std::vector<std::string> attachOrder;
   std::size_t const before = Thrum::writer().counters();
   for (auto const& t : std::vector<std::string>(tables.begin(), tables.end())) {
      auto& h = Tolo::Platform::getDebugHandler("GlimaTemp-" + t);
      h.levelIs(5);
      h.sinkIs([&, t](Tolo::Platform::DebugRecord const& r) {
         if (r.message.find("creating local GlimaWriter") == std::string::npos) return;
         atAttach[t] = Thrum::writer().counters() - before;
         attachOrder.push_back(t);
      });
   }
   auto& hw = Tolo::Platform::getDebugHandler("GlimaTemp-unprogrammedRoute");
   hw.levelIs(5);
   std::size_t hwAtAttach = 0;
   hw.sinkIs([&](Tolo::Platform::DebugRecord const& r) {
      if (r.message.find("creating local GlimaWriter") != std::string::npos) hwAtAttach = Thrum::writer().counters();
   });

   {
      Kiv::Ptr<Mpls::LfibStatus> a = Mpls::lfibStatusFactory("a");
      EXPECT_EQ(registeredSince(before), expected);
      Kiv::Ptr<Mpls::LfibStatus> b = Mpls::lfibStatusFactory("b");
      std::vector<std::string> twice = expected;
      twice.insert(twice.end(), expected.begin(), expected.end());
      EXPECT_EQ(registeredSince(before), twice);
      a->mplsViaIs(mplsEntry(1));
      EXPECT_EQ(Thrum::writer().values("mplsViaIs"), (std::vector<U64>{1, 0}));

      std::size_t const hwBefore = Thrum::writer().counters();
      Kiv::Ptr<Mpls::LfibHwStatus> h = Mpls::lfibHwStatusFactory("hw");
      EXPECT_EQ(registeredSince(hwBefore),
                (std::vector<std::string>{"unprogrammedRouteIs", "unprogrammedRouteDel", "unprogrammedRouteNotify"}));
      EXPECT_EQ(hwAtAttach, hwBefore + 3);
   }
   EXPECT_EQ(Thrum::writer().counters(), before);
   std::vector<std::string> attachExpected(tables.begin(), tables.end() - 1);
   attachExpected.push_back("lfibRoute");
   std::vector<std::string> const once = attachExpected;
   attachExpected.insert(attachExpected.end(), once.begin(), once.end());
   EXPECT_EQ(attachOrder, attachExpected);
   for (auto const& t : tables) EXPECT_EQ(atAttach[t], t == "lfibRoute" ? 36u + 36u : 36u) << t;
   for (auto const& t : tables) {
      auto& h = Tolo::Platform::getDebugHandler("GlimaTemp-" + t);
      h.sinkIs(nullptr);
      h.levelMaskIs(1);
   }
   hw.sinkIs(nullptr);
   hw.levelMaskIs(1);
}

// A failed check leaves the change in the table and is raised after the notify: the writer's
// own observers hear what every other process sees.
TEST_F(Status, AFailedCheckKeepsTheChangeAndIsRaisedAfterTheNotify) {
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   TestSupport::mountTables(*s, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 200);
   auto r = observe<Recorder>(s);
   Mpls::LfibPwVia const wrong(keyOf(Mpls::viaTypeVlan_, 1), intf("Ethernet1"));
   EXPECT_THROW(s->pwViaIs(wrong), Kiv::InternalException);
   EXPECT_EQ(s->pwVia(wrong.key()), wrong);
   EXPECT_EQ(counters("pwVia"), (std::vector<U64>{1, 0, 1}));
   // Removing it removes it, then the same check refuses the key.
   EXPECT_THROW(s->pwViaDel(wrong.key()), Kiv::InternalException);
   EXPECT_FALSE(s->pwViaContains(wrong.key()));
   EXPECT_EQ(counters("pwVia"), (std::vector<U64>{1, 1, 2}));
   // An EVPN route with a metric is written and reported.
   Mpls::LfibRoute const evpn(routeKey(1), viaSetKey(1, 1, Mpls::viaTypeVlan_), Mpls::LFib::Source(1),
                              Mpls::FwdEqvClass(), Mpls::RouteMetric(5));
   EXPECT_THROW(s->lfibRouteIs(evpn), Kiv::InternalException);
   EXPECT_TRUE(s->lfibRouteContains(routeKey(1)));
   // Its removal passes: the route check reads the default route after the removal.
   EXPECT_EQ(s->lfibRouteDel(routeKey(1)), evpn);
   // A mixed via set committed in place is committed and reported.
   auto* place = s->kivViaSetTable().directWrite(viaSetKey(1, 9, 1));
   Mpls::LfibViaSet mixed(viaSetKey(1, 9, 1));
   mixed.viaKeyIs(Mpls::LfibViaIndexRange(0), keyOf(Mpls::viaTypeMplsIp_, 0));
   mixed.viaKeyIs(Mpls::LfibViaIndexRange(1), keyOf(Mpls::viaTypeMplsPseudowire_, 0));
   *place = mixed;
   EXPECT_THROW(s->viaSetCommit(place), Kiv::InternalException);
   EXPECT_EQ(s->viaSet(mixed.key()), mixed);
   std::string const pwKey = text(wrong.key());
   EXPECT_EQ(r->log, (std::vector<std::string>{"pwVia(" + pwKey + ")", "pwVia(" + pwKey + ")",
                                               "lfibRoute(" + text(routeKey(1)) + ")",
                                               "lfibRoute(" + text(routeKey(1)) + ")",
                                               "viaSet(" + text(mixed.key()) + ")"}));
}

// A write to a table mounted read-only, or beyond a full table, leaves the accessor after the
// count: no check, no notify.
TEST_F(Status, EngineFailuresPassAfterTheCountWithoutANotify) {
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   s->kivMplsViaTable().mount(Glima::MapDescriptor(Glima::writer, 4, true,
                                                   Glima::MapDescriptor::defaultFlags | Glima::MapDescriptor::fixedSize));
   auto r = observe<Recorder>(s);
   for (U32 i = 0; i < 4; ++i) s->mplsViaIs(mplsEntry(i));
   r->log.clear();
   EXPECT_THROW(s->mplsViaIs(mplsEntry(4)), Glima::TableFullException);
   EXPECT_TRUE(r->log.empty());
   EXPECT_EQ(counters("mplsVia"), (std::vector<U64>{5, 0, 4}));
}

// The dot1q maps: a member created once and heard once; an absent Del answers null; a map's own
// changes, each heard once; DelAll of a map.
TEST_F(Status, Dot1qMapsAreCreatedOnceAndChangedWithOneNotificationEach) {
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   auto r = observe<Recorder>(s);
   Kiv::Ptr<Mpls::LfibDot1qTagToVlan> m = s->dot1qTagToVlanCollIs(mapKey(1));
   EXPECT_EQ(s->dot1qTagToVlanCollIs(mapKey(1)), m);
   EXPECT_EQ(r->log, std::vector<std::string>{"dot1qTagToVlanColl(" + text(mapKey(1)) + ")"});
   EXPECT_EQ(m->key(), mapKey(1));
   EXPECT_FALSE(s->dot1qTagToVlanCollDel(mapKey(2)));
   EXPECT_EQ(r->log.size(), 1u);

   struct Tags : Mpls::LfibDot1qTagToVlan::NotifieeConst {
      std::vector<std::string> log;
      void onDot1qTagToVlanId(Bridging::VlanId tag) override {
         auto const* n = notifier();
         log.push_back(std::to_string(tag.value()) + "=" + std::to_string(n->dot1qTagToVlanId(tag).value()) +
                       (n->dot1qTagToVlanIdContains(tag) ? "" : " gone"));
      }
   };
   Kiv::Ptr<Tags> t = observe<Tags>(m);
   Bridging::VlanId const tag(7);
   m->dot1qTagToVlanIdIs(tag, Bridging::VlanIdOrNone(0));    // a new tag, even with value 0
   m->dot1qTagToVlanIdIs(tag, Bridging::VlanIdOrNone(0));    // the same value: nothing
   m->dot1qTagToVlanIdIs(tag, Bridging::VlanIdOrNone(100));  // another VLAN
   EXPECT_EQ(m->dot1qTagToVlanIdDel(Bridging::VlanId(8)), Bridging::VlanIdOrNone());
   EXPECT_EQ(m->dot1qTagToVlanIdDel(tag), Bridging::VlanIdOrNone(100));
   EXPECT_EQ(t->log, (std::vector<std::string>{"7=0", "7=100", "7=0 gone"}));
   t->log.clear();
   for (U16 i = 1; i <= 20; ++i) m->dot1qTagToVlanIdIs(Bridging::VlanId(i), Bridging::VlanIdOrNone(i));
   t->log.clear();
   m->dot1qTagToVlanIdDelAll();
   EXPECT_EQ(t->log.size(), 20u);
   EXPECT_EQ(m->dot1qTagToVlanIdSize(), 0u);

   // A removed member lives on while held and is heard once.
   r->log.clear();
   EXPECT_EQ(s->dot1qTagToVlanCollDel(mapKey(1)), m);
   EXPECT_EQ(r->log, std::vector<std::string>{"dot1qTagToVlanColl(" + text(mapKey(1)) + ")"});
   EXPECT_EQ(s->dot1qTagToVlanCollSize(), 0u);
   t->log.clear();
   m->dot1qTagToVlanIdIs(tag, Bridging::VlanIdOrNone(5));
   EXPECT_EQ(t->log.size(), 1u);
}

// Destroying the status removes its maps one by one, each heard by the observers still
// registered, then drops the observers; destroying a map calls none of its observers.
TEST_F(Status, DestructionNotifiesEachRemovedMapAndAMapDropsItsObserversSilently) {
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   auto r = observeWeakly<Recorder>(s);
   Kiv::Ptr<Mpls::LfibDot1qTagToVlan> held;
   for (U32 i = 0; i < 10; ++i) {
      auto m = s->dot1qTagToVlanCollIs(mapKey(i));
      m->dot1qTagToVlanIdIs(Bridging::VlanId(static_cast<U16>(i + 1)), Bridging::VlanIdOrNone(3));
      if (i == 4) held = m;
   }
   struct Tags : Mpls::LfibDot1qTagToVlan::NotifieeConst {
      int calls = 0;
      void onDot1qTagToVlanId(Bridging::VlanId) override { ++calls; }
      void onDot1qTagToVlanIdkivImmediate() override { ++calls; }
      void onDot1qTagToVlanId() override { ++calls; }
   };
   auto t = observeWeakly<Tags>(held);
   r->log.clear();
   s = nullptr;
   std::vector<std::string> got = r->log;
   std::vector<std::string> expected;
   for (U32 i = 0; i < 10; ++i) expected.push_back("dot1qTagToVlanColl(" + text(mapKey(i)) + ")");
   std::sort(got.begin(), got.end());
   std::sort(expected.begin(), expected.end());
   EXPECT_EQ(got, expected);
   EXPECT_EQ(r->notifier(), nullptr);
   EXPECT_EQ(held->dot1qTagToVlanIdSize(), 1u);
   held = nullptr;
   EXPECT_EQ(t->calls, 0);
   EXPECT_EQ(t->notifier(), nullptr);
}

} // namespace
