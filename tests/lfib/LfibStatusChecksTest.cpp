// The LFIB status's consistency checks: every failure text, the EVPN kinds, the homogeneity rule
// tested before the EVPN one, a full 128-key via set passing; the checks read the entity's own
// tables (an absent route or via set passes).
#include "lfib/LfibStatusTestSupport.h"

#include "Kiv/Exception.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/Raised.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <functional>

using namespace LfibStatusTest;
using TestSupport::raised;

namespace {

// Feeds an LfibStatus matching and mismatching entries and compares the exact text it raises, with
// an empty string standing for no exception. The accessors store an entry first and check it
// afterwards, so a refused entry remains in its table; the later handler calls, lookups and
// removals depend on that. The tests run from the bare kind checks to the rules for routes and via
// sets, and end with the accessors of each via table. The fixture mounts a fresh status as writer
// before each test and releases it afterwards.
struct Checks : ::testing::Test {
   void SetUp() override { TestSupport::mountTables(*s, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 200); }
   void TearDown() override {
      // The status is released before the loop is turned, so that anything its release leaves
      // queued runs now, while the base directory still exists.
      s = nullptr;
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
   // Members are created in this order and destroyed in reverse, so the directory exists before
   // the status and outlives it.
   EngineTest::TableBaseDir dir;
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
};

// The message quotes the asserted expression, which is why an underscore is added to the kind. For
// verifyViaTypeVlan and 90 the text begins "MplsLfib:90 void
// Mpls::LfibStatus::verifyViaTypeVlan(".
std::string viaText(char const* fn, char const* kind, int line) {
   return "MplsLfib:" + std::to_string(line) + " void Mpls::LfibStatus::" + fn +
          "(const Mpls::LfibViaKey&) const -- assertion failed(key.viaType() == " + kind +
          "_): via key and via coll type mismatch";
}

std::string const homogeneous =
   "MplsLfib:44 void Mpls::LfibStatus::handleViaSet(const Mpls::LfibViaSetKey&) const -- assertion "
   "failed(viaKeyType == viaType): Vias in a viaSet must always be homogeneous";
std::string const evpnSet =
   "MplsLfib:50 void Mpls::LfibStatus::handleViaSet(const Mpls::LfibViaSetKey&) const -- assertion "
   "failed(vs.viaKeys() <= 1): EVPN via sets must contain at most 1 via key";
std::string const evpnRoute =
   "MplsLfib:65 void Mpls::LfibStatus::handleRoute(const Mpls::RouteKey&) const -- assertion "
   "failed(route.metric() == 0): EVPN lfib routes must have metric set to 0";

TEST_F(Checks, IpLookupVlanAndTheEvpnKindsAreEvpnKinds) {
   std::vector<bool> got;
   // Kinds 0 to 12 are asked in turn, so the position in the vector is the kind: 3 to 8 are true,
   // while external FEC, kind 10, is not.
   for (U32 t = 0; t <= 12; ++t) got.push_back(s->isEvpnViaType(static_cast<Mpls::LfibViaType>(t)));
   EXPECT_EQ(got, (std::vector<bool>{false, false, false, true, true, true, true, true, true, false, false, false,
                                     false}));
}

// Each via-kind check accepts its kind only, whatever the table holds.
TEST_F(Checks, EachViaKindCheckRefusesEveryOtherKindWithItsText) {
   struct Case {
      void (Mpls::LfibStatus::*check)(Mpls::LfibViaKey const&) const;
      char const* fn;
      char const* kind;
      // The kind this check accepts. The rows go from 8 to 10, so kind 9 is accepted by none of
      // them.
      U32 wanted;
      int line;
   } const cases[] = {
      {&Mpls::LfibStatus::verifyViaTypeMplsIp, "verifyViaTypeMplsIp", "viaTypeMplsIp", 1, 72},
      {&Mpls::LfibStatus::verifyViaTypeMplsPseudowire, "verifyViaTypeMplsPseudowire", "viaTypeMplsPseudowire", 2, 78},
      {&Mpls::LfibStatus::verifyViaTypeIpLookup, "verifyViaTypeIpLookup", "viaTypeIpLookup", 3, 84},
      {&Mpls::LfibStatus::verifyViaTypeVlan, "verifyViaTypeVlan", "viaTypeVlan", 4, 90},
      {&Mpls::LfibStatus::verifyViaTypeEvpnVlanAware, "verifyViaTypeEvpnVlanAware", "viaTypeEvpnVlanAware", 5, 96},
      {&Mpls::LfibStatus::verifyViaTypeEvpnEthernetSegment, "verifyViaTypeEvpnEthernetSegment",
       "viaTypeEvpnEthernetSegment", 6, 102},
      {&Mpls::LfibStatus::verifyViaTypeEvpnVlanFlood, "verifyViaTypeEvpnVlanFlood", "viaTypeEvpnVlanFlood", 7, 108},
      {&Mpls::LfibStatus::verifyViaTypeEvpnVlanAwareFlood, "verifyViaTypeEvpnVlanAwareFlood",
       "viaTypeEvpnVlanAwareFlood", 8, 114},
      {&Mpls::LfibStatus::verifyViaTypeExternalFec, "verifyViaTypeExternalFec", "viaTypeExternalFec", 10, 120},
   };
   for (auto const& c : cases) {
      // Each of the nine checks meets twelve kinds, 0 to 11, and passes exactly one, which makes 9
      // silent calls and 99 refusals.
      for (U32 t = 0; t <= 11; ++t) {
         // No via is stored in this test, so the outcome can come only from the key passed in.
         std::string const got = raised([&] { (s.ptr()->*c.check)(viaKey(1, t, 5)); });
         EXPECT_EQ(got, t == c.wanted ? "" : viaText(c.fn, c.kind, c.line)) << c.fn << " kind " << t;
      }
   }
   // The exception is the framework's internal one.
   EXPECT_THROW(s->verifyViaTypeExternalFec(viaKey(1, 9, 1)), Kiv::InternalException);
}

// The route check: an EVPN kind (IP lookup and VLAN included) needs the null metric; other kinds
// pass with any metric; an absent route passes.
TEST_F(Checks, EvpnRoutesNeedTheNullMetric) {
   struct Case {
      U32 viaType;
      U8 metric;
      bool refused;
   } const cases[] = {{4, 5, true}, {4, 0, false}, {3, 5, true}, {3, 0, false}, {8, 1, true},
                      {1, 5, false}, {2, 200, false}, {10, 5, false}, {9, 5, false}};
   // Gives each case its own route key, so no case overwrites the route of an earlier one.
   U32 i = 0;
   for (auto const& c : cases) {
      Mpls::LfibRoute const r(routeKey(i), viaSetKey(1, 1, c.viaType), Mpls::LFib::Source(1), Mpls::FwdEqvClass(),
                              Mpls::RouteMetric(c.metric));
      EXPECT_EQ(raised([&] { s->lfibRouteIs(r); }), c.refused ? evpnRoute : "") << c.viaType << "/" << int(c.metric);
      // The handler looks the route up by key. An absent route would pass, so getting the refusal
      // again shows that the refused route was stored.
      EXPECT_EQ(raised([&] { s->handleRoute(r.key()); }), c.refused ? evpnRoute : "");
      // The accessor given the key's hash() checks alike.
      EXPECT_EQ(raised([&] { s->lfibRouteIs(r, r.key().hash()); }), c.refused ? evpnRoute : "");
      ++i;
   }
   // The nine cases used route keys 0 to 8, so key 99 has no route.
   EXPECT_EQ(raised([&] { s->handleRoute(routeKey(99)); }), "");
}

// The via-set check: the homogeneity rule over every key, first to last, then the EVPN rule.
TEST_F(Checks, ViaSetsAreHomogeneousAndEvpnSetsHoldAtMostOneKey) {
   // Builds a via set of one kind whose keys may have others. Positions count from 0 and key
   // indexes from 1, so {7, 1} puts a kind 7 key with index 1 at position 0 and a kind 1 key with
   // index 2 at position 1.
   auto set = [](U32 index, U32 kind, std::vector<U32> const& keyKinds) {
      Mpls::LfibViaSet v(viaSetKey(1, index, kind));
      for (U32 p = 0; p < keyKinds.size(); ++p)
         v.viaKeyIs(Mpls::LfibViaIndexRange(static_cast<U8>(p)), viaKey(1, keyKinds[p], p + 1));
      return v;
   };
   // 128 keys fill positions 0 to 127, the whole range of the via index.
   std::vector<U32> const full(128, 1);
   std::vector<U32> mixedLast = full;
   // The odd key sits at position 127, so a scan that stopped one short would let this set pass.
   mixedLast.back() = 2;
   std::vector<U32> mixedMiddle = full;
   mixedMiddle[64] = 2;
   // The row with kinds 7 and 1 breaks both rules and expects the homogeneity text, which fixes
   // the order of the two checks. Each row has its own set index, so all nine sets stay in the
   // table side by side.
   struct Case {
      char const* what;
      Mpls::LfibViaSet v;
      std::string text;
   } const cases[] = {
      {"empty EVPN set", set(1, 7, {}), ""},
      {"one EVPN key", set(2, 7, {7}), ""},
      {"two EVPN keys", set(3, 7, {7, 7}), evpnSet},
      {"IP lookup counts as EVPN", set(4, 3, {3, 3}), evpnSet},
      {"EVPN set with a key of another kind", set(5, 7, {7, 1}), homogeneous},
      {"128 MPLS-IP keys", set(6, 1, full), ""},
      {"one pseudowire key last", set(7, 1, mixedLast), homogeneous},
      {"one pseudowire key in the middle", set(8, 1, mixedMiddle), homogeneous},
      {"set kind differs from its keys", set(9, 2, {1}), homogeneous},
   };
   for (auto const& c : cases) {
      EXPECT_EQ(raised([&] { s->viaSetIs(c.v); }), c.text) << c.what;
      EXPECT_EQ(s->viaSet(c.v.key()), c.v) << c.what;   // written either way
      // Calling the handler by key makes it read the set back from the table, so it must reach the
      // same verdict as the write did.
      EXPECT_EQ(raised([&] { s->handleViaSet(c.v.key()); }), c.text) << c.what;
      EXPECT_EQ(raised([&] { s->viaSetIs(c.v, c.v.key().hash()); }), c.text) << c.what;
   }
   // An absent set passes even under an EVPN kind, because there are no keys to count.
   EXPECT_EQ(raised([&] { s->handleViaSet(viaSetKey(1, 99, 7)); }), "");
   // After the removal the check reads the default via set and passes.
   EXPECT_EQ(raised([&] { s->viaSetDel(viaSetKey(1, 3, 7)); }), "");
   EXPECT_EQ(raised([&] { s->viaSetDel(viaSetKey(1, 4, 3), viaSetKey(1, 4, 3).hash()); }), "");
   EXPECT_FALSE(s->viaSetContains(viaSetKey(1, 4, 3)));
}

// Every via table runs its kind's check on Is and on a Del that removed something (not on an
// absent key).
TEST_F(Checks, EveryViaTableChecksItsKindOnWriteAndRemoval) {
   // Kind 9 is accepted by none of the nine checks, so this one key is wrong for every table
   // below.
   Mpls::LfibViaKey const wrong = viaKey(1, 9, 1);
   struct Case {
      // The write and the removal are kept as callables because each table has its own value type
      // and accessors, while the loop treats all rows alike.
      std::function<void()> is;
      std::function<void()> del;
      char const* fn;
      char const* kind;
      int line;
   };
   // The callables capture this reference and not a copy of the status, so they may run only while
   // the fixture holds it.
   Mpls::LfibStatus& st = *s;
   Case const cases[] = {
      {[&] { st.mplsViaIs(mplsVia(wrong)); }, [&] { st.mplsViaDel(wrong); }, "verifyViaTypeMplsIp", "viaTypeMplsIp", 72},
      {[&] { st.pwViaIs(Mpls::LfibPwVia(wrong, intf("Ethernet1"))); }, [&] { st.pwViaDel(wrong); },
       "verifyViaTypeMplsPseudowire", "viaTypeMplsPseudowire", 78},
      {[&] { st.ipLookupViaIs(Mpls::LfibIpLookupVia(wrong, L3::VrfName("red"), Mpls::PayloadType())); },
       [&] { st.ipLookupViaDel(wrong); }, "verifyViaTypeIpLookup", "viaTypeIpLookup", 84},
      {[&] { st.vlanViaIs(Mpls::LfibVlanVia(wrong, Bridging::VlanId(3), Mpls::LfibFlag(0))); },
       [&] { st.vlanViaDel(wrong); }, "verifyViaTypeVlan", "viaTypeVlan", 90},
      {[&] { st.evpnVlanAwareViaIs(Mpls::LfibEvpnVlanAwareVia(wrong, mapKey(1), Mpls::LfibFlag(0))); },
       [&] { st.evpnVlanAwareViaDel(wrong); }, "verifyViaTypeEvpnVlanAware", "viaTypeEvpnVlanAware", 96},
      {[&] { st.evpnEthernetSegmentFilterViaIs(Mpls::LfibEvpnEthernetSegmentFilterVia(wrong, intf("Ethernet1"))); },
       [&] { st.evpnEthernetSegmentFilterViaDel(wrong); }, "verifyViaTypeEvpnEthernetSegment",
       "viaTypeEvpnEthernetSegment", 102},
      {[&] { st.evpnVlanFloodViaIs(Mpls::LfibEvpnVlanFloodVia(wrong, Bridging::VlanId(3), Mpls::LfibFlag(0))); },
       [&] { st.evpnVlanFloodViaDel(wrong); }, "verifyViaTypeEvpnVlanFlood", "viaTypeEvpnVlanFlood", 108},
      {[&] { st.evpnVlanAwareFloodViaIs(Mpls::LfibEvpnVlanAwareFloodVia(wrong, mapKey(1), Mpls::LfibFlag(0))); },
       [&] { st.evpnVlanAwareFloodViaDel(wrong); }, "verifyViaTypeEvpnVlanAwareFlood", "viaTypeEvpnVlanAwareFlood",
       114},
      {[&] { st.extFecViaIs(Mpls::LfibExtFecVia(wrong, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop)); },
       [&] { st.extFecViaDel(wrong); }, "verifyViaTypeExternalFec", "viaTypeExternalFec", 120},
   };
   for (auto const& c : cases) {
      std::string const text = viaText(c.fn, c.kind, c.line);
      // The write must come first: it stores the via before it raises, and that gives the first
      // removal something to remove.
      EXPECT_EQ(raised(c.is), text);
      EXPECT_EQ(raised(c.del), text);   // present: removed, then refused
      // The first removal took the via out even though it raised, so the second finds nothing and
      // stays silent.
      EXPECT_EQ(raised(c.del), "");     // absent: no check
   }
   // The dot1q rows have no check.
   Mpls::LfibDot1qTagToVlanComposite const row(
      Mpls::LfibDot1qTagToVlanCompositeKey(Mpls::LfibDot1qTagToVlanKey(), Bridging::VlanId(1)), Bridging::VlanIdOrNone());
   // An empty text here means that the write went through without an exception, even with a
   // default map key in the row.
   EXPECT_EQ(raised([&] { st.dot1qTagToVlanCompositeIs(row); }), "");
}

} // namespace
