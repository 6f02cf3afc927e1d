// The LFIB writer in one process: publication in both modes (keys taken or kept, merged weights,
// the cut at 128 vias, kind and source changes), the tables that disagree, the undo of a
// publication that fails part-way, the three removals, the allocators per source and the toggle,
// also through reflection, and the set-up that makes the tables one whole. Each scenario checks
// the tables, the status counters, the observer log and the trace lines.
#include "lfib/LfibStatusTestSupport.h"

#include "Flipset/Toggle.h"
#include "Glima/TableFullException.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"
#include "KivGlima/MountInfo.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/Raised.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace LfibStatusTest;
using TestSupport::raised;

namespace {

using Source = Mpls::LFib::Source;

// An MPLS via towards 10.0.0.<n> with weight w (no key).
Mpls::LfibMplsVia mv(U32 n, U32 w = 1) {
   Mpls::LfibMplsVia v = mplsVia();
   Mpls::LfibMplsVia out(Mpls::LfibViaKey(), addr(("10.0.0." + std::to_string(n)).c_str()), v.labelAction(),
                         v.labelStack(), false);
   out.weightIs(w);
   return out;
}
Mpls::LfibPwVia pv(U32 n) { return Mpls::LfibPwVia(Mpls::LfibViaKey(), intf(("Ethernet" + std::to_string(n)).c_str())); }

Mpls::ConsolidatedLfibRoute route(U32 i, std::vector<Mpls::LfibMplsVia> const& vias, U32 source = 1) {
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Source(source), Mpls::FwdEqvClass(), Mpls::RouteMetric(0),
                                 Mpls::viaTypeMplsIp_);
   for (auto const& v : vias) r.mplsViaIs(v);
   return r;
}
Mpls::ConsolidatedLfibRoute pwRoute(U32 i, std::vector<Mpls::LfibPwVia> const& vias, U32 source = 1) {
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Source(source), Mpls::FwdEqvClass(), Mpls::RouteMetric(0),
                                 Mpls::viaTypeMplsPseudowire_);
   for (auto const& v : vias) r.pwViaIs(v);
   return r;
}
Mpls::ConsolidatedLfibRoute routeOfKind(U32 viaType) {
   return Mpls::ConsolidatedLfibRoute(routeKey(0), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0),
                                      static_cast<Mpls::LfibViaType>(viaType));
}

// The text of every entry of every table, in key order per table: equal dumps, equal tables.
template <typename Table>
std::vector<std::string> dumpOf(Table const& t) {
   std::vector<std::string> out;
   for (auto i = t.iterator(); i; ++i) {
      using V = typename std::decay_t<decltype(*i)>::ValueType;
      out.push_back(text(static_cast<V const&>(*i)));
   }
   std::sort(out.begin(), out.end());
   return out;
}
std::vector<std::vector<std::string>> dump(Mpls::LfibStatus const& s) {
   return {dumpOf(s.kivLfibRouteTable()), dumpOf(s.kivViaSetTable()), dumpOf(s.kivMplsViaTable()),
           dumpOf(s.kivPwViaTable()),     dumpOf(s.kivVlanViaTable()), dumpOf(s.kivExtFecViaTable())};
}

struct Writer : ::testing::Test {
   void SetUp() override {
      Flipset::toggleAnswerDelAll();
      mount(100);
      w = Mpls::lfibWriterFactory(s);
      rec = observe<Recorder>(s);
      Kiv::TraceHandle::levelMaskIs("MplsLfibWriter", 1);
   }
   void TearDown() override {
      Kiv::TraceHandle::levelMaskIs("MplsLfibWriter", 0);
      rec = nullptr;
      w = nullptr;
      s = nullptr;
      Flipset::toggleAnswerDelAll();
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
      EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), "");
   }
   void mount(U32 viaSetCapacity) {
      for (KivGlima::CollectionControl* c : TestSupport::tableControls(*s)) {
         bool const small = TestSupport::tableAttribute(*c) == "viaSet" && viaSetCapacity < 100;
         U32 const flags = Glima::MapDescriptor::defaultFlags | (small ? U32(Glima::MapDescriptor::fixedSize) : 0u);
         c->mount(Glima::MapDescriptor(Glima::writer, small ? viaSetCapacity : 1000, true, flags), nullptr);
      }
   }
   // The status counters Is/Del of the route, via-set and MPLS via tables, moved since `since`.
   std::map<std::string, U64> moved() {
      std::map<std::string, U64> out;
      for (char const* t : {"lfibRoute", "viaSet", "mplsVia", "pwVia"}) {
         auto const c = counters(t);
         out[std::string(t) + "Is"] = c[0] - base[std::string(t) + "Is"];
         out[std::string(t) + "Del"] = c[1] - base[std::string(t) + "Del"];
      }
      return out;
   }
   void mark() {
      base.clear();
      for (char const* t : {"lfibRoute", "viaSet", "mplsVia", "pwVia"}) {
         auto const c = counters(t);
         base[std::string(t) + "Is"] = c[0];
         base[std::string(t) + "Del"] = c[1];
      }
      if (rec) rec->log.clear();
      trace.clear();
   }
   std::map<std::string, U64> counts(U64 routeIs, U64 routeDel, U64 setIs, U64 setDel, U64 viaIs, U64 viaDel) {
      return {{"lfibRouteIs", routeIs}, {"lfibRouteDel", routeDel}, {"viaSetIs", setIs}, {"viaSetDel", setDel},
              {"mplsViaIs", viaIs},     {"mplsViaDel", viaDel},     {"pwViaIs", 0},       {"pwViaDel", 0}};
   }
   Mpls::LfibViaSet storedSet(U32 i) { return s->viaSet(s->lfibRoute(routeKey(i)).viaSetKey()); }
   // The MPLS vias route i names, in position order.
   std::vector<Mpls::LfibMplsVia> storedVias(U32 i) {
      std::vector<Mpls::LfibMplsVia> out;
      Mpls::LfibViaSet const vs = storedSet(i);
      for (U32 p = 0; p < vs.viaKeySize(); ++p) out.push_back(s->mplsVia(vs.viaKey(Mpls::LfibViaIndexRange(U8(p)))));
      return out;
   }
   std::vector<std::string> traceTexts() const { return trace.texts(); }

   EngineTest::TableBaseDir dir;
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   Kiv::Ptr<Mpls::LfibWriter> w;
   Kiv::Ptr<Recorder> rec;
   Kiv::TraceCapture trace;
   std::map<std::string, U64> base;
};

std::string k(U32 type, U32 index, U32 source = 1) { return text(viaKey(source, type, index)); }
std::string sk(U32 index, U32 type = 1, U32 source = 1) { return text(viaSetKey(source, index, type)); }
std::string rk(U32 i) { return text(routeKey(i)); }

TEST_F(Writer, FirstPublicationAndRepublicationInBothModes) {
   w->inPlaceAdjacencyUpdateSupportedIs(false);
   mark();
   w->lfibRouteIs(route(0, {mv(3), mv(1), mv(2)}));
   EXPECT_EQ(moved(), counts(1, 0, 1, 1, 3, 0));   // the null via set's removal only counts
   // Vias in the via type's order: 10.0.0.1, .2, .3 at indices 1, 2, 3.
   std::vector<Mpls::LfibMplsVia> const first = storedVias(0);
   ASSERT_EQ(first.size(), 3u);
   for (U32 i = 0; i < 3; ++i) {
      EXPECT_EQ(first[i].key(), viaKey(1, 1, i + 1));
      EXPECT_EQ(first[i].nextHop(), addr(("10.0.0." + std::to_string(i + 1)).c_str()));
   }
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), viaSetKey(1, 1, 1));
   EXPECT_EQ(rec->log, (std::vector<std::string>{"mplsVia(" + k(1, 1) + ")", "mplsVia(" + k(1, 2) + ")",
                                                 "mplsVia(" + k(1, 3) + ")", "viaSet(" + sk(1) + ")",
                                                 "lfibRoute(" + rk(0) + ")"}));

   // Replace mode: new keys for everything, the old ones removed after the route moved.
   mark();
   w->lfibRouteIs(route(0, {mv(1), mv(2), mv(3)}));
   EXPECT_EQ(moved(), counts(1, 0, 1, 1, 3, 3));
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), viaSetKey(1, 2, 1));
   EXPECT_EQ(storedSet(0).viaKey(Mpls::LfibViaIndexRange(0)), viaKey(1, 1, 4));
   EXPECT_EQ(rec->log, (std::vector<std::string>{
                          "mplsVia(" + k(1, 4) + ")", "mplsVia(" + k(1, 5) + ")", "mplsVia(" + k(1, 6) + ")",
                          "viaSet(" + sk(2) + ")", "lfibRoute(" + rk(0) + ")", "viaSet(" + sk(1) + ")",
                          "mplsVia(" + k(1, 1) + ")", "mplsVia(" + k(1, 2) + ")", "mplsVia(" + k(1, 3) + ")"}));
   EXPECT_EQ(s->mplsViaMembers(), 3u);
   EXPECT_EQ(s->viaSetMembers(), 1u);

   // In place, unchanged: nothing written, nothing removed, no key taken.
   w->inPlaceAdjacencyUpdateSupportedIs(true);
   auto const allocator = w->indexAllocator(Source(1));
   mark();
   w->lfibRouteIs(route(0, {mv(2), mv(3), mv(1)}));
   EXPECT_EQ(moved(), counts(0, 0, 0, 0, 0, 0));
   EXPECT_TRUE(rec->log.empty());
   EXPECT_EQ(allocator->viaKeyIndex(Mpls::viaTypeMplsIp_), 6u);
   EXPECT_EQ(allocator->viaSetKeyIndexSize(), 1u);
   EXPECT_EQ(allocator->viaSetKeyIndex(Mpls::LfibViaIndexAllocator::ViaSetKeyIndexDomain(Mpls::viaTypeMplsIp_, Mpls::unicast_)),
             2u);
}

TEST_F(Writer, InPlaceChangesRewriteOnlyWhatChanged) {
   w->inPlaceAdjacencyUpdateSupportedIs(true);
   w->lfibRouteIs(route(0, {mv(1), mv(2), mv(3)}));

   // A weight: only that via, under its old key.
   mark();
   w->lfibRouteIs(route(0, {mv(1), mv(2, 5), mv(3)}));
   EXPECT_EQ(moved(), counts(0, 0, 0, 0, 1, 0));
   EXPECT_EQ(rec->log, (std::vector<std::string>{"mplsVia(" + k(1, 2) + ")"}));
   EXPECT_EQ(s->mplsVia(viaKey(1, 1, 2)).weight(), 5u);

   // An added via: written under a new key, then the via set under its old key; the route stays.
   mark();
   w->lfibRouteIs(route(0, {mv(1), mv(2, 5), mv(3), mv(4)}));
   EXPECT_EQ(moved(), counts(0, 0, 1, 0, 1, 0));
   EXPECT_EQ(rec->log, (std::vector<std::string>{"mplsVia(" + k(1, 4) + ")", "viaSet(" + sk(1) + ")"}));
   EXPECT_EQ(storedSet(0).viaKeySize(), 4u);

   // A dropped via: the via set rewritten, then the via removed.
   mark();
   w->lfibRouteIs(route(0, {mv(1), mv(3), mv(4)}));
   EXPECT_EQ(moved(), counts(0, 0, 1, 0, 0, 1));
   EXPECT_EQ(rec->log, (std::vector<std::string>{"viaSet(" + sk(1) + ")", "mplsVia(" + k(1, 2) + ")"}));
   EXPECT_FALSE(s->mplsViaContains(viaKey(1, 1, 2)));

   // A switch to pseudowire vias: a new via set, the old one and every old MPLS via removed.
   mark();
   w->lfibRouteIs(pwRoute(0, {pv(1), pv(2)}));
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), viaSetKey(1, 1, 2));
   EXPECT_EQ(s->mplsViaMembers(), 0u);
   EXPECT_EQ(s->pwViaMembers(), 2u);
   EXPECT_EQ(s->viaSetMembers(), 1u);
   EXPECT_EQ(rec->log.back(), "mplsVia(" + k(1, 4) + ")");

   // Another source takes the route: its own allocator, the first source's entries removed.
   mark();
   w->lfibRouteIs(pwRoute(0, {pv(1), pv(2)}, 9));
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), viaSetKey(9, 1, 2));
   EXPECT_EQ(s->lfibRoute(routeKey(0)).source(), Source(9));
   EXPECT_TRUE(s->pwViaContains(viaKey(9, 2, 1)));
   EXPECT_TRUE(s->pwViaContains(viaKey(9, 2, 2)));
   EXPECT_EQ(s->pwViaMembers(), 2u);
   EXPECT_EQ(s->viaSetMembers(), 1u);
   EXPECT_EQ(w->indexAllocatorInternalSize(), 2u);
}

TEST_F(Writer, MergedWeightsTheCutAt128AndAnEmptyRoute) {
   w->inPlaceAdjacencyUpdateSupportedIs(false);
   // Weights 3 and 4 of one next hop: one via of weight 7; 2^31 + 2^31 saturates.
   w->lfibRouteIs(route(0, {mv(1, 3), mv(1, 4), mv(2, 0x80000000u), mv(2, 0x80000001u)}));
   std::vector<Mpls::LfibMplsVia> const vias = storedVias(0);
   ASSERT_EQ(vias.size(), 2u);
   EXPECT_EQ(vias[0].weight(), 7u);
   EXPECT_EQ(vias[1].weight(), 0xffffffffu);
   std::vector<std::string> merges;
   for (auto const& t : traceTexts())
      if (t.rfind("lfibRouteIsHelper add via with wt ", 0) == 0) merges.push_back(t.substr(34, t.find(' ', 34) - 34));
   std::sort(merges.begin(), merges.end());
   // 3 or 4 first, then 7; for the other hop 2^31 or 2^31+1 first, then the saturated total.
   ASSERT_EQ(merges.size(), 4u);
   EXPECT_TRUE(merges[0] == "2147483648" || merges[0] == "2147483649");
   EXPECT_TRUE(merges[1] == "3" || merges[1] == "4");
   EXPECT_EQ(merges[2], "4294967295");
   EXPECT_EQ(merges[3], "7");

   for (U32 n : {128u, 130u}) {
      std::vector<Mpls::LfibMplsVia> many;
      for (U32 i = 0; i < n; ++i) many.push_back(mv(i + 1));
      trace.clear();
      w->lfibRouteIs(route(1, many));
      EXPECT_EQ(storedSet(1).viaKeySize(), 128u) << n;
      auto const t = traceTexts();
      EXPECT_EQ(std::count(t.begin(), t.end(), "lfibRouteIsHelper Reached via index limit (127), ignoring extra vias"), 1)
         << n;
      EXPECT_EQ(s->mplsViaMembers(), 128u + 2u) << n;   // route 0's two stay
   }

   w->lfibRouteIs(route(2, {}));
   EXPECT_EQ(storedSet(2).viaKeySize(), 0u);
   EXPECT_EQ(storedSet(2).key(), s->lfibRoute(routeKey(2)).viaSetKey());
}

TEST_F(Writer, TraceLinesOfAPublication) {
   w->inPlaceAdjacencyUpdateSupportedIs(true);
   w->lfibRouteIs(route(0, {mv(1, 2)}));
   std::string const via = text(mv(1));
   std::string const lfibVia =
      "ViaT lfibVia(Mpls::LfibStatus::Ptr&, const Mpls::LfibViaKey&) [with ViaT = Mpls::LfibMplsVia; "
      "Mpls::LfibStatus::Ptr = Kiv::Ptr<Mpls::LfibStatus>]";
   EXPECT_EQ(traceTexts(),
             (std::vector<std::string>{
                "lfibRouteIs routeKey: " + rk(0) + " viaType: viaTypeMplsIp",
                "void lfibRouteIsHelper(Mpls::LfibWriter*, const Mpls::ConsolidatedLfibRoute&) [with ViaT = "
                "Mpls::LfibMplsVia]",
                "viaWeight mplsvia", "viaWeightIs mplsvia. wt 1", "lfibRouteIsHelper add via with wt 2 - " + via,
                "viaWeightIs mplsvia. wt 2", lfibVia}));
   for (auto const& r : trace.records()) EXPECT_EQ(r.level, 0u);
   trace.clear();
   w->lfibRouteIs(route(0, {mv(1, 2)}));
   auto const t = traceTexts();
   ASSERT_GE(t.size(), 3u);
   EXPECT_EQ(t[2], "lfibRouteIsHelper: found old lfib route");
   EXPECT_EQ(t[3], lfibVia);   // the old via read
   EXPECT_EQ(t[4], "viaWeightIs mplsvia. wt 1");

   trace.clear();
   w->lfibRouteIs(pwRoute(1, {pv(1)}));
   EXPECT_EQ(traceTexts()[2], "viaWeight default");
   EXPECT_EQ(traceTexts()[3], "viaWeightIs default");
}

TEST_F(Writer, RefusedKindsAndTablesThatDisagree) {
   std::string const is = "void Mpls::LfibWriter::lfibRouteIs(const Mpls::ConsolidatedLfibRoute&) -- assertion failed(";
   for (U32 t : {0u, 11u, 12u}) {
      trace.clear();
      EXPECT_EQ(raised([&] { w->lfibRouteIs(routeOfKind(t)); }),
                "MplsLfibWriter:324 " + is +
                   "route.viaType() != viaTypeMplsUnknown_ && route.viaType() != viaTypeMax_): invalid viaType")
         << t;
      EXPECT_TRUE(traceTexts().empty());
   }
   for (U32 t : {3u, 4u, 9u}) {
      trace.clear();
      EXPECT_EQ(raised([&] { w->lfibRouteIs(routeOfKind(t)); }),
                "MplsLfibWriter:342 " + is + "false): viaType not yet supported")
         << t;
      EXPECT_EQ(traceTexts().size(), 1u);
   }
   EXPECT_EQ(s->lfibRouteMembers() + s->viaSetMembers(), 0u);
   EXPECT_EQ(w->indexAllocatorInternalSize(), 0u);

   // A route without its via set, left by a client after the writer was set up (at set-up such a
   // route is removed).
   w->lfibRouteDel(routeKey(0));
   s->lfibRouteIs(routeEntry(0));
   auto before = dump(*s);
   EXPECT_EQ(raised([&] { w->lfibRouteIs(route(0, {mv(1)})); }),
             "lfibRouteIs: route " + rk(0) + " names via set " + sk(1) + ", which is absent");
   EXPECT_EQ(dump(*s), before);
   // A via set naming an absent via, then one naming a via of a kind without a table.
   Mpls::LfibViaSet vs(viaSetKey(1, 1, 1));
   vs.viaKeyIs(Mpls::LfibViaIndexRange(0), viaKey(1, 1, 40));
   s->viaSetIs(vs);
   before = dump(*s);
   EXPECT_EQ(raised([&] { w->lfibRouteIs(route(0, {mv(1)})); }),
             "lfibRouteIs: via set " + sk(1) + " names via " + k(1, 40) + ", which is absent");
   EXPECT_EQ(dump(*s), before);
   s->viaSetDel(vs.key());
   Mpls::LfibViaSet odd(viaSetKey(1, 1, 9));
   odd.viaKeyIs(Mpls::LfibViaIndexRange(0), viaKey(1, 9, 1));
   s->viaSetIs(odd);
   s->lfibRouteIs(Mpls::LfibRoute(routeKey(0), odd.key(), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0)));
   before = dump(*s);
   EXPECT_EQ(raised([&] { w->lfibRouteIs(route(0, {mv(1)})); }),
             "lfibRouteIs: via set " + text(odd.key()) + " names via " + k(9, 1) + " of a kind without a table");
   EXPECT_EQ(dump(*s), before);
   EXPECT_EQ(w->indexAllocator(Source(1))->viaKeyIndexSize(), 0u);   // no key taken
}

// A writer restart may re-format one table and keep the others: here mplsVia emptied under the
// kept routes A and B, beside a via set and a via that a publication killed before its route
// left. The new writer makes the tables whole before its first publication: C gets six vias that
// no kept via set names, and the withdrawal of B takes none of them.
TEST_F(Writer, ANewWriterMakesTheTablesWholeBeforeItPublishes) {
   w->inPlaceAdjacencyUpdateSupportedIs(false);
   w->lfibRouteIs(route(0, {mv(1), mv(2), mv(3)}));   // A
   w->lfibRouteIs(route(1, {mv(4), mv(5), mv(6)}));   // B
   w->lfibRouteIs(pwRoute(3, {pv(1), pv(2)}));         // kept whole
   s->mplsViaDelAll();
   s->viaSetIs(Mpls::LfibViaSet(viaSetKey(1, 9, 1)));
   Mpls::LfibMplsVia stray = mv(9);
   stray.keyIs(viaKey(1, 1, 40));
   s->mplsViaIs(stray);
   ASSERT_NE(wholeDefect(*s), "");

   w = Mpls::lfibWriterFactory(s);
   w->inPlaceAdjacencyUpdateSupportedIs(false);
   mark();
   w->lfibRouteIs(route(2, {mv(1), mv(2), mv(3), mv(4), mv(5), mv(6)}));   // C
   w->lfibRouteDel(routeKey(1));                                            // B
   std::vector<Mpls::LfibMplsVia> const c = storedVias(2);
   ASSERT_EQ(c.size(), 6u);
   for (U32 i = 0; i < 6; ++i) EXPECT_EQ(c[i].nextHop(), addr(("10.0.0." + std::to_string(i + 1)).c_str())) << i;
   EXPECT_EQ(wholeDefect(*s), "");
   EXPECT_FALSE(s->lfibRouteContains(routeKey(0)));
   EXPECT_FALSE(s->lfibRouteContains(routeKey(1)));
   EXPECT_EQ(s->viaSetMembers(), 2u);
   EXPECT_EQ(s->mplsViaMembers(), 6u);
   EXPECT_EQ(s->pwViaMembers(), 2u);
   auto const t = traceTexts();
   for (std::string const& line :
        {"lfibSetUp removed route " + rk(0) + ": via set " + sk(1) + " names via " + k(1, 1) + ", which is absent",
         "lfibSetUp removed route " + rk(1) + ": via set " + sk(2) + " names via " + k(1, 4) + ", which is absent",
         std::string("lfibSetUp removed 2 routes naming what is absent or shared, 3 via sets and 1 vias that no "
                     "route names")})
      EXPECT_EQ(std::count(t.begin(), t.end(), line), 1) << line;
   // Removed in a withdrawal's order (the routes, the via sets, the via), then C published.
   EXPECT_EQ(moved(), counts(1, 2, 1, 4, 6, 1));
   ASSERT_GE(rec->log.size(), 6u);
   for (U32 i = 0; i < 5; ++i) EXPECT_EQ(rec->log[i].rfind(i < 2 ? "lfibRoute(" : "viaSet(", 0), 0u) << rec->log[i];
   EXPECT_EQ(rec->log[5], "mplsVia(" + k(1, 40) + ")");

   // Set up once: later removals by a client are the client's (the publication refuses them).
   trace.clear();
   s->lfibRouteIs(routeEntry(4));
   w->lfibRouteDel(routeKey(7));
   EXPECT_EQ(traceTexts(), (std::vector<std::string>{"lfibRouteDel routeKey:" + rk(7)}));
   EXPECT_TRUE(s->lfibRouteContains(routeKey(4)));
}

// A writer made before its tables are mounted sets up again once they are: the shared tables a
// writer of this process left, with mplsVia emptied under its two routes.
TEST_F(Writer, AWriterSetsUpAgainWhenItsTablesChangeIdentity) {
   {
      auto const before = Mpls::lfibStatusFactory("shared");
      TestSupport::mountTables(*before, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false, 100);
      auto const first = Mpls::lfibWriterFactory(before);
      first->lfibRouteIs(route(0, {mv(1), mv(2)}));
      first->lfibRouteIs(route(1, {mv(3)}));
      before->mplsViaDelAll();
   }
   s = Mpls::lfibStatusFactory("shared");
   rec = observe<Recorder>(s);
   w = Mpls::lfibWriterFactory(s);
   w->lfibRouteDel(routeKey(9));   // set up on the tables before the mount: empty
   TestSupport::mountTables(*s, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false, 100);
   ASSERT_EQ(s->lfibRouteMembers(), 2u);
   trace.clear();
   w->lfibRouteIs(route(2, {mv(1), mv(2), mv(3)}));
   EXPECT_EQ(wholeDefect(*s), "");
   EXPECT_EQ(s->lfibRouteMembers(), 1u);
   EXPECT_EQ(storedVias(2).size(), 3u);
   auto const t = traceTexts();
   EXPECT_EQ(std::count_if(t.begin(), t.end(), [](std::string const& l) { return l.rfind("lfibSetUp removed route ", 0) == 0; }), 2);
   rec = nullptr;
   w = nullptr;
   s = nullptr;
}

// What each kind of damage costs at set-up: the route that cannot stay, with the reason traced;
// what is whole stays, entries of the other via tables that no via set names too.
TEST_F(Writer, SetUpRemovesWhatCannotStayAndKeepsTheRest) {
   Source const one = Source(1);
   auto const routeTo = [&](U32 i, Mpls::LfibViaSetKey const& set, U8 metric = 0) {
      s->lfibRouteIs(Mpls::LfibRoute(routeKey(i), set, one, Mpls::FwdEqvClass(), Mpls::RouteMetric(metric)));
   };
   auto const setOf = [&](Mpls::LfibViaSetKey const& key, std::vector<Mpls::LfibViaKey> const& vias) {
      Mpls::LfibViaSet vs(key);
      for (U32 p = 0; p < vias.size(); ++p) vs.viaKeyIs(Mpls::LfibViaIndexRange(U8(p)), vias[p]);
      s->viaSetIs(vs);
   };
   auto const via = [&](U32 index) {
      Mpls::LfibMplsVia v = mv(index);
      v.keyIs(viaKey(1, 1, index));
      s->mplsViaIs(v);
      return v.key();
   };
   struct Case {
      char const* what;
      std::function<void()> damage;
      std::vector<std::string> reasons;   // one of them is traced for the removed route
      U32 routesLeft;
   };
   std::vector<Case> const cases = {
      {"whole", [&] { setOf(viaSetKey(1, 1, 1), {via(1), via(2)}); routeTo(0, viaSetKey(1, 1, 1)); }, {}, 1},
      {"absent via set", [&] { routeTo(0, viaSetKey(1, 1, 1)); }, {"its via set " + sk(1) + " is absent"}, 0},
      {"shared via set",
       [&] {
          setOf(viaSetKey(1, 1, 1), {via(1)});
          routeTo(0, viaSetKey(1, 1, 1));
          routeTo(1, viaSetKey(1, 1, 1));
       },
       {"its via set " + sk(1) + " is named by route " + rk(0) + " too",
        "its via set " + sk(1) + " is named by route " + rk(1) + " too"},
       1},
      {"shared via",
       [&] {
          Mpls::LfibViaKey const v = via(1);
          setOf(viaSetKey(1, 1, 1), {v});
          setOf(viaSetKey(1, 2, 1), {v});
          routeTo(0, viaSetKey(1, 1, 1));
          routeTo(1, viaSetKey(1, 2, 1));
       },
       {"via set " + sk(1) + " names via " + k(1, 1) + ", which via set " + sk(2) + " names too",
        "via set " + sk(2) + " names via " + k(1, 1) + ", which via set " + sk(1) + " names too"},
       1},
      {"via of a kind without a table",
       [&] {
          setOf(viaSetKey(1, 1, 9), {viaKey(1, 9, 1)});
          routeTo(0, viaSetKey(1, 1, 9));
       },
       {"via set " + sk(1, 9) + " names via " + k(9, 1) + " of a kind without a table"},
       0},
      {"refused by the checks",
       [&] {
          s->vlanViaIs(vlanEntry(0));
          setOf(viaSetKey(1, 1, 4), {vlanEntry(0).key()});
          EXPECT_ANY_THROW(routeTo(0, viaSetKey(1, 1, 4), 5));   // written, then refused
       },
       {"MplsLfib:65 void Mpls::LfibStatus::handleRoute(const Mpls::RouteKey&) const -- assertion "
        "failed(route.metric() == 0): EVPN lfib routes must have metric set to 0"},
       0},
      {"a via under a key of another kind",
       [&] {
          Mpls::LfibPwVia misplaced = pv(1);
          misplaced.keyIs(viaKey(1, 1, 7));
          EXPECT_ANY_THROW(s->pwViaIs(misplaced));   // written, then refused
       },
       {},
       0},
   };
   for (U32 n = 0; n < cases.size(); ++n) {
      Case const& c = cases[n];
      SCOPED_TRACE(c.what);
      s = Mpls::lfibStatusFactory(("case" + std::to_string(n)).c_str());
      mount(100);
      s->vlanViaIs(vlanEntry(1));   // named by no via set; not a table the writer publishes to
      c.damage();
      w = Mpls::lfibWriterFactory(s);
      trace.clear();
      w->lfibRouteDel(routeKey(9));
      EXPECT_EQ(wholeDefect(*s), "");
      EXPECT_EQ(s->lfibRouteMembers(), c.routesLeft);
      EXPECT_TRUE(s->vlanViaContains(vlanEntry(1).key()));
      U32 matched = 0;
      for (std::string const& line : traceTexts())
         for (std::string const& reason : c.reasons) matched += line.find(": " + reason) != std::string::npos;
      EXPECT_EQ(matched, c.reasons.empty() ? 0u : 1u);
      w = nullptr;
   }
}

TEST_F(Writer, ViasThatNormaliseEqualLeakNothing) {
   // Two stored vias of one set that differ only in weight: both keys go but the one reused in
   // place.
   w->inPlaceAdjacencyUpdateSupportedIs(true);
   Mpls::LfibMplsVia a = mv(1, 2), b = mv(1, 3);
   a.keyIs(viaKey(1, 1, 1));
   b.keyIs(viaKey(1, 1, 2));
   s->mplsViaIs(a);
   s->mplsViaIs(b);
   Mpls::LfibViaSet vs(viaSetKey(1, 1, 1));
   vs.viaKeyIs(Mpls::LfibViaIndexRange(0), a.key());
   vs.viaKeyIs(Mpls::LfibViaIndexRange(1), b.key());
   s->viaSetIs(vs);
   s->lfibRouteIs(Mpls::LfibRoute(routeKey(0), vs.key(), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0)));
   w->lfibRouteIs(route(0, {mv(1, 5)}));
   EXPECT_EQ(s->mplsViaMembers(), 1u);
   EXPECT_EQ(storedSet(0).viaKeySize(), 1u);
   EXPECT_EQ(storedVias(0)[0].key(), b.key());   // the last position's key is the one kept
   EXPECT_EQ(storedVias(0)[0].weight(), 5u);
}

TEST_F(Writer, InPlaceOverAStoredSetOutOfOrderWithARepeatedKey) {
   // A stored via set out of the via type's order, naming one key twice, two vias that normalise
   // equal; republished in place with a weight changed, an unchanged via, a
   // via matching the normalised pair, a new via, and two vias dropped. Every write, removal,
   // notification, counter and trace line (text and function), in order.
   w->inPlaceAdjacencyUpdateSupportedIs(true);
   std::vector<Mpls::LfibMplsVia> stored = {mv(3, 1), mv(1, 2), mv(1, 3), mv(2), mv(5)};
   for (U32 i = 0; i < stored.size(); ++i) {
      stored[i].keyIs(viaKey(1, 1, i + 1));
      s->mplsViaIs(stored[i]);
   }
   Mpls::LfibViaSet vs(viaSetKey(1, 1, 1));
   U32 const positions[] = {1, 2, 4, 3, 2, 5};   // the keys' indices
   for (U32 p = 0; p < 6; ++p) vs.viaKeyIs(Mpls::LfibViaIndexRange(U8(p)), viaKey(1, 1, positions[p]));
   s->viaSetIs(vs);
   s->lfibRouteIs(Mpls::LfibRoute(routeKey(0), vs.key(), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0)));
   auto const allocator = w->indexAllocator(Source(1));
   allocator->viaKeyIndexIs(Mpls::viaTypeMplsIp_, 5);
   mark();
   w->lfibRouteIs(route(0, {mv(4), mv(3, 7), mv(1, 4), mv(2)}));
   // The pair's last position (key 2) is reused; key 3, its other member, and key 5 go.
   std::vector<std::string> lines;
   for (auto const& r : trace.records()) lines.push_back(r.function.str() + ": " + r.text.str());
   std::string const read =
      "traceLfibVia: ViaT lfibVia(Mpls::LfibStatus::Ptr&, const Mpls::LfibViaKey&) [with ViaT = Mpls::LfibMplsVia; "
      "Mpls::LfibStatus::Ptr = Kiv::Ptr<Mpls::LfibStatus>]";
   std::string const weight = "viaWeightIs<Mpls::LfibMplsVia>: viaWeightIs mplsvia. wt ";
   std::vector<std::string> expected = {
      "lfibRouteIs: lfibRouteIs routeKey: " + rk(0) + " viaType: viaTypeMplsIp",
      "lfibRouteIsHelper: void lfibRouteIsHelper(Mpls::LfibWriter*, const Mpls::ConsolidatedLfibRoute&) [with ViaT = "
      "Mpls::LfibMplsVia]",
      "lfibRouteIsHelper: lfibRouteIsHelper: found old lfib route"};
   for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {read, weight + "1"});
   // The route's set iterates its vias in its own order; the merge sorts them.
   for (auto const& [n, total] : std::vector<std::pair<U32, U32>>{{3, 7}, {1, 4}, {2, 1}, {4, 1}}) {
      expected.insert(expected.end(), {"viaWeight<Mpls::LfibMplsVia>: viaWeight mplsvia", weight + "1",
                                       "lfibRouteIsHelper: lfibRouteIsHelper add via with wt " + std::to_string(total) +
                                          " - " + text(mv(n))});
   }
   for (U32 total : {4, 1, 7, 1}) expected.insert(expected.end(), {weight + std::to_string(total), read});
   EXPECT_EQ(lines, expected);
   EXPECT_EQ(rec->log, (std::vector<std::string>{"mplsVia(" + k(1, 2) + ")", "mplsVia(" + k(1, 1) + ")",
                                                 "mplsVia(" + k(1, 6) + ")", "viaSet(" + sk(1) + ")",
                                                 "mplsVia(" + k(1, 3) + ")", "mplsVia(" + k(1, 5) + ")"}));
   EXPECT_EQ(moved(), counts(0, 0, 1, 0, 3, 2));
   std::vector<Mpls::LfibMplsVia> const now = storedVias(0);
   ASSERT_EQ(now.size(), 4u);
   std::vector<std::pair<U32, U32>> keysAndWeights;
   for (auto const& v : now) keysAndWeights.emplace_back(v.key().index(), v.weight());
   EXPECT_EQ(keysAndWeights, (std::vector<std::pair<U32, U32>>{{2, 4}, {4, 1}, {1, 7}, {6, 1}}));
   EXPECT_EQ(now[0].nextHop(), addr("10.0.0.1"));
   EXPECT_EQ(now[3].nextHop(), addr("10.0.0.4"));
   EXPECT_EQ(s->mplsViaMembers(), 4u);
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), vs.key());
}

// An observer that, once armed, rewrites one via with another weight while a publication runs
// (from the notification of another via).
class Meddler : public Mpls::LfibStatus::NotifieeConst {
public:
   Mpls::LfibStatus* status = nullptr;
   Mpls::LfibViaKey when;
   Mpls::LfibMplsVia write;
   void onMplsVia(Mpls::LfibViaKey const& k) override {
      if (!status || !(k == when)) return;
      Mpls::LfibStatus* const s = status;
      status = nullptr;
      s->mplsViaIs(write);
   }
};

// A republication reads the tables as they are: a change beside the writer (through the status,
// through a table's front, by an observer while a publication runs, a removal) is found and put
// right, with the writes, notifications, counters and refusals of a first reading, traced or not.
TEST_F(Writer, ARepublicationReadsAgainWhatChangedBesideTheWriter) {
   for (U32 mask : {1u, 0u}) {
      SCOPED_TRACE(mask);
      Kiv::TraceHandle::levelMaskIs("MplsLfibWriter", mask);
      s = Mpls::lfibStatusFactory("lfib");
      rec = observe<Recorder>(s);
      mount(100);
      w = Mpls::lfibWriterFactory(s);
      w->inPlaceAdjacencyUpdateSupportedIs(true);
      Mpls::ConsolidatedLfibRoute const r = route(0, {mv(1), mv(2), mv(3)});
      w->lfibRouteIs(r);
      std::vector<Mpls::LfibMplsVia> const published = storedVias(0);
      ASSERT_EQ(published.size(), 3u);
      Mpls::LfibMplsVia changed = published[1];
      changed.weightIs(9);
      std::vector<std::string> const putBack = {"mplsVia(" + k(1, 2) + ")"};

      for (int how = 0; how < 2; ++how) {
         SCOPED_TRACE(how);
         if (how == 0) {
            s->mplsViaIs(changed);
         } else {
            s->kivMplsViaTable().safeWrite(changed);
         }
         mark();
         w->lfibRouteIs(r);
         EXPECT_EQ(moved(), counts(0, 0, 0, 0, 1, 0));
         EXPECT_EQ(rec->log, putBack);
         EXPECT_EQ(storedVias(0), published);
         // And unchanged again: nothing.
         mark();
         w->lfibRouteIs(r);
         EXPECT_EQ(moved(), counts(0, 0, 0, 0, 0, 0));
         EXPECT_TRUE(rec->log.empty());
      }

      // A via removed beside the writer: the tables disagree, and nothing is written.
      s->mplsViaDel(published[2].key());
      auto const before = dump(*s);
      EXPECT_EQ(raised([&] { w->lfibRouteIs(r); }),
                "lfibRouteIs: via set " + sk(1) + " names via " + k(1, 3) + ", which is absent");
      EXPECT_EQ(dump(*s), before);
      s->mplsViaIs(published[2]);
      w->lfibRouteIs(r);
      EXPECT_EQ(storedVias(0), published);

      // An observer rewrites via 2 while a publication changes via 1: the next republication finds
      // the observer's weight and puts it back.
      Kiv::Ptr<Meddler> const meddler = observe<Meddler>(s);
      meddler->status = s.ptr();
      meddler->when = published[0].key();
      meddler->write = changed;
      Mpls::ConsolidatedLfibRoute const r4 = route(0, {mv(1, 4), mv(2), mv(3)});
      w->lfibRouteIs(r4);
      EXPECT_EQ(s->mplsVia(published[1].key()).weight(), 9u);
      mark();
      w->lfibRouteIs(r4);
      EXPECT_EQ(moved(), counts(0, 0, 0, 0, 1, 0));
      EXPECT_EQ(rec->log, putBack);
      EXPECT_EQ(s->mplsVia(published[1].key()).weight(), 1u);
      EXPECT_EQ(s->mplsVia(published[0].key()).weight(), 4u);
   }
}

// The record of the last publication of each route: a script of publications over many routes,
// in place and in replace mode (the same route again, weights changed, merged vias, forms
// changed, changes beside the writer, a re-mount, entries moved by a compaction, removals, a mode
// switch, an observer joining) leaves after every step the same tables, status counters, engine
// notifications and observer log with the record as with the record dropped before every
// publication (every publication then reads the tables).
TEST_F(Writer, ARecordedRepublicationLeavesWhatAFullOneLeaves) {
   Kiv::TraceHandle::levelMaskIs("MplsLfibWriter", 0);   // the record is taken with tracing off
   struct Step {
      std::vector<std::vector<std::string>> tables;
      std::map<std::string, U64> counters;
      std::vector<U64> sequences;
      std::vector<std::string> log;
      bool operator==(Step const&) const = default;
   };
   auto script = [&](bool inPlace, bool keepRecord) {
      s = Mpls::lfibStatusFactory(keepRecord ? "recorded" : "read");
      rec = nullptr;   // nothing observes the status until the last steps
      mount(100);
      w = Mpls::lfibWriterFactory(s);
      w->inPlaceAdjacencyUpdateSupportedIs(inPlace);
      Kiv::Ptr<Recorder> late;
      std::vector<Step> steps;
      auto publish = [&](Mpls::ConsolidatedLfibRoute const& r) {
         if (!keepRecord) w->publications().routes.clear();
         w->lfibRouteIs(r);
      };
      auto step = [&](auto&& what) {
         mark();
         if (late) late->log.clear();
         what();
         steps.push_back(Step{dump(*s), moved(),
                              {s->kivLfibRouteTable().impl()->writerCounters().sequence,
                               s->kivViaSetTable().impl()->writerCounters().sequence,
                               s->kivMplsViaTable().impl()->writerCounters().sequence},
                              late ? late->log : std::vector<std::string>()});
      };
      std::vector<Mpls::ConsolidatedLfibRoute> first;
      for (U32 i = 0; i < 20; ++i) first.push_back(route(i, {mv(1), mv(2 + i % 3), mv(7)}));
      step([&] {
         for (auto const& r : first) publish(r);
      });
      EXPECT_EQ(w->publications().routes.size(), keepRecord ? 20u : 1u);
      step([&] {   // the same, round-robin twice
         for (int pass = 0; pass < 2; ++pass) {
            for (auto const& r : first) publish(r);
         }
      });
      step([&] {   // one weight of every other route
         for (U32 i = 0; i < 20; i += 2) publish(route(i, {mv(1), mv(2 + i % 3, 5), mv(7)}));
      });
      step([&] {   // two vias of one form, then their weights, then back
         publish(route(3, {mv(1), mv(1, 2), mv(7)}));
         publish(route(3, {mv(1, 4), mv(1, 2), mv(7)}));
         publish(route(3, {mv(1, 4), mv(1, 2), mv(7)}));
         publish(first[3]);
      });
      step([&] {   // the forms changed: a via more, one less, another
         publish(route(1, {mv(1), mv(3), mv(7), mv(8)}));
         publish(route(2, {mv(1)}));
         publish(route(4, {mv(1), mv(9), mv(7)}));
      });
      step([&] {   // a via changed beside the writer, through the status and through the front
         Mpls::LfibMplsVia v = storedVias(5)[0];
         v.weightIs(9);
         s->mplsViaIs(v);
         publish(first[5]);
         Mpls::LfibMplsVia x = storedVias(6)[1];
         x.weightIs(9);
         s->kivMplsViaTable().safeWrite(x);
         publish(first[6]);
      });
      step([&] {   // a via set and a route written again as they are, a via removed and put back
         s->viaSetIs(storedSet(7));
         publish(route(7, {mv(1), mv(2 + 7 % 3, 3), mv(7)}));
         s->lfibRouteIs(s->lfibRoute(routeKey(8)));
         publish(route(8, {mv(1), mv(2 + 8 % 3, 3), mv(7)}));
         Mpls::LfibMplsVia const v = storedVias(9)[2];
         s->mplsViaDel(v.key());
         s->mplsViaIs(v);
         publish(route(9, {mv(1), mv(2 + 9 % 3, 3), mv(7)}));
      });
      step([&] {   // mounted again (the tables attached again), then republished
         mount(100);
         for (auto const& r : first) publish(r);
      });
      step([&] {   // most routes removed: the compaction moves entries of those left, whose marks
                   // go stale (the slot a mark names no longer holds the entry), then republished
         for (U32 i = 0; i < 16; ++i) w->lfibRouteDel(routeKey(i));
         if (keepRecord) {
            U32 stale = 0;
            for (auto const& [key, r] : w->publications().routes) {
               for (auto const& v : r.vias) {
                  EXPECT_TRUE(s->mplsViaContains(v.key));
                  if (!s->kivMplsViaTable().unchanged(v.key, v.mark)) ++stale;
               }
            }
            EXPECT_NE(stale, 0u);
         }
         for (U32 i = 16; i < 20; ++i) publish(first[i]);
         for (U32 i = 0; i < 16; ++i) publish(first[i]);
      });
      step([&] {   // removed by the writer and published again, beside the writer and again
         w->lfibRouteDel(routeKey(10));
         publish(first[10]);
         s->lfibRouteDel(routeKey(11));
         publish(first[11]);
         w->lfibRouteDelAll();
         for (auto const& r : first) publish(r);
      });
      step([&] {   // the other mode and back
         w->inPlaceAdjacencyUpdateSupportedIs(!inPlace);
         publish(first[12]);
         publish(route(12, {mv(1), mv(2), mv(7, 6)}));
         w->inPlaceAdjacencyUpdateSupportedIs(inPlace);
         publish(first[12]);
         publish(route(12, {mv(1), mv(2), mv(7, 6)}));
      });
      step([&] {   // an observer joins: it hears what a full publication writes
         late = observe<Recorder>(s);
         publish(first[13]);
         publish(route(13, {mv(1, 2), mv(2 + 13 % 3), mv(7)}));
         publish(route(13, {mv(1, 2), mv(2 + 13 % 3), mv(7)}));
      });
      EXPECT_EQ(w->publications().routes.count(routeKey(13)), 0u);   // none taken while observed
      late = nullptr;
      w = nullptr;
      return steps;
   };
   for (bool inPlace : {true, false}) {
      SCOPED_TRACE(inPlace);
      std::vector<Step> const recorded = script(inPlace, true);
      std::vector<Step> const read = script(inPlace, false);
      ASSERT_EQ(recorded.size(), read.size());
      for (std::size_t i = 0; i < recorded.size(); ++i) {
         SCOPED_TRACE(i);
         EXPECT_EQ(recorded[i].tables, read[i].tables);
         EXPECT_EQ(recorded[i].counters, read[i].counters);
         EXPECT_EQ(recorded[i].sequences, read[i].sequences);
         EXPECT_EQ(recorded[i].log, read[i].log);
      }
      // The steps changed what they should: a weight put back beside the writer, the observer's log.
      EXPECT_NE(recorded[5].counters.at("mplsViaIs"), 0u);
      EXPECT_FALSE(recorded.back().log.empty());
   }
}

TEST_F(Writer, AFailedPublicationIsUndoneInBothModes) {
   for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace);
      s = Mpls::lfibStatusFactory("small");
      rec = observe<Recorder>(s);
      mount(4);
      w = Mpls::lfibWriterFactory(s);
      w->inPlaceAdjacencyUpdateSupportedIs(inPlace);
      w->lfibRouteIs(route(0, {mv(1), mv(2)}));
      // Fill the via-set table with sets of another source.
      U32 filler = 0;
      EXPECT_THROW(
         for (;; ++filler) s->viaSetIs(Mpls::LfibViaSet(viaSetKey(5, filler + 1, 1))), Glima::TableFullException);
      auto const before = dump(*s);
      mark();
      // Replace mode needs a new via set; in place, a via kind switch does.
      Mpls::ConsolidatedLfibRoute const next = inPlace ? pwRoute(0, {pv(1)}) : route(0, {mv(1), mv(3)});
      EXPECT_THROW(w->lfibRouteIs(next), Glima::TableFullException);
      EXPECT_EQ(dump(*s), before);
      // Observers heard each change and its undo.
      ASSERT_EQ(rec->log.size(), inPlace ? 2u : 4u);
      EXPECT_EQ(rec->log.front(), rec->log.back());
      // With room, the same publication succeeds.
      s->viaSetDel(viaSetKey(5, 1, 1));
      w->lfibRouteIs(next);
      EXPECT_EQ(s->viaSetMembers(), filler);
      EXPECT_EQ(s->mplsViaMembers() + s->pwViaMembers(), inPlace ? 1u : 2u);
      rec = nullptr;
      w = nullptr;
   }
}

TEST_F(Writer, Removals) {
   w->inPlaceAdjacencyUpdateSupportedIs(false);
   w->lfibRouteIs(route(0, {mv(1), mv(2), mv(3)}));
   s->vlanViaIs(vlanEntry(0));

   mark();
   w->lfibRouteDel(routeKey(7));   // absent: the trace line alone
   EXPECT_EQ(moved(), counts(0, 0, 0, 0, 0, 0));
   EXPECT_EQ(traceTexts(), (std::vector<std::string>{"lfibRouteDel routeKey:" + rk(7)}));

   mark();
   w->lfibRouteDel(routeKey(0));
   EXPECT_EQ(moved(), counts(0, 1, 0, 1, 0, 3));
   EXPECT_EQ(rec->log, (std::vector<std::string>{"lfibRoute(" + rk(0) + ")", "viaSet(" + sk(1) + ")",
                                                 "mplsVia(" + k(1, 1) + ")", "mplsVia(" + k(1, 2) + ")",
                                                 "mplsVia(" + k(1, 3) + ")"}));

   // A route whose via set is absent: the removal of the set only counts.
   s->lfibRouteIs(routeEntry(1));
   mark();
   w->lfibRouteDel(routeKey(1));
   EXPECT_EQ(moved(), counts(0, 1, 0, 1, 0, 0));

   // A via set naming a via of a kind lfibViaDel refuses: nothing goes.
   Mpls::LfibViaSet vs(viaSetKey(1, 3, 9));
   vs.viaKeyIs(Mpls::LfibViaIndexRange(0), viaKey(1, 9, 2));
   vs.viaKeyIs(Mpls::LfibViaIndexRange(1), viaKey(1, 9, 1));
   s->viaSetIs(vs);
   s->lfibRouteIs(Mpls::LfibRoute(routeKey(2), vs.key(), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0)));
   auto const before = dump(*s);
   std::string const del = "MplsLfibWriter:179 void Mpls::LfibWriter::lfibViaDel(const Mpls::LfibViaKey&) -- "
                           "assertion failed(false): viaType not yet supported";
   EXPECT_EQ(raised([&] { w->lfibRouteDel(routeKey(2)); }), del);
   EXPECT_EQ(dump(*s), before);

   // lfibViaDel by kind.
   EXPECT_EQ(raised([&] { w->lfibViaDel(viaKey(1, 9, 1)); }), del);
   for (U32 t : {0u, 11u, 20u}) {
      EXPECT_EQ(raised([&] { w->lfibViaDel(viaKey(1, t, 1)); }),
                "MplsLfibWriter:186 void Mpls::LfibWriter::lfibViaDel(const Mpls::LfibViaKey&) -- assertion "
                "failed(false): invalid viaType")
         << t;
   }
   w->lfibViaDel(vlanEntry(0).key());
   EXPECT_EQ(s->vlanViaMembers(), 0u);
   mark();
   w->lfibViaDel(viaKey(1, 1, 99));
   EXPECT_EQ(moved(), counts(0, 0, 0, 0, 0, 1));
}

TEST_F(Writer, RemovingEverythingKeepsTheOtherTablesAndTheCounters) {
   w->inPlaceAdjacencyUpdateSupportedIs(false);
   w->lfibRouteIs(route(0, {mv(1), mv(2)}));
   w->lfibRouteIs(pwRoute(1, {pv(1)}));
   s->vlanViaIs(vlanEntry(0));
   s->extFecViaIs(extFecEntry(0));
   trace.clear();
   w->lfibRouteDelAll();
   EXPECT_EQ(traceTexts(), (std::vector<std::string>{"lfibRouteDelAll"}));
   EXPECT_EQ(s->lfibRouteMembers() + s->viaSetMembers() + s->mplsViaMembers() + s->pwViaMembers() +
                s->extFecViaMembers(),
             0u);
   EXPECT_EQ(s->vlanViaMembers(), 1u);
   EXPECT_EQ(w->indexAllocator(Source(1))->getViaKey(Mpls::viaTypeMplsIp_), viaKey(1, 1, 3));
}

TEST_F(Writer, AllocatorsPerSource) {
   auto const a = w->indexAllocator(Source(1));
   EXPECT_EQ(w->indexAllocator(Source(1)), a);
   EXPECT_NE(w->indexAllocator(Source(2)), a);
   EXPECT_EQ(a->source(), Source(1));
   EXPECT_EQ(w->indexAllocatorInternalSize(), 2u);
   // A null allocator removes the member; a removed one is made afresh.
   w->indexAllocatorInternalIs(Source(1), nullptr);
   EXPECT_FALSE(w->indexAllocatorInternalContains(Source(1)));
   w->indexAllocatorInternalIs(Source(3), nullptr);
   EXPECT_EQ(w->indexAllocatorInternalSize(), 1u);
   EXPECT_NE(w->indexAllocator(Source(1)), a);
   w->indexAllocatorInternalIs(Source(1), a);
   EXPECT_EQ(w->indexAllocatorInternal(Source(1)), a);
   EXPECT_EQ(w->indexAllocatorInternalDel(Source(1)), a);
   EXPECT_EQ(w->indexAllocatorInternalDel(Source(1)), nullptr);

   // Through reflection: the allocator answered by indexAllocator, the collection read and removed.
   Kiv::Ptr<Kiv::GenericIf> const g = Kiv::genericIfOf(w);
   Source const four = Source(4);
   Kiv::Ptr<Kiv::GenericIf> const key = Kiv::genericIfOf(&Mpls::LFib::_kivType_Source, &four);
   Kiv::Ptr<Kiv::GenericIf> const made = Kiv::genericCall(*g, "indexAllocator", {key});
   ASSERT_TRUE(made);
   EXPECT_EQ(made->ptrInterface(), w->indexAllocator(four).ptr());
   EXPECT_EQ(Kiv::genericGet(*g, "indexAllocatorInternal", key.ptr())->ptrInterface(), made->ptrInterface());
   EXPECT_EQ(Kiv::genericCount(*g, "indexAllocatorInternal"), 2u);
   EXPECT_EQ(Kiv::genericDel(*g, "indexAllocatorInternal", *key)->ptrInterface(), made->ptrInterface());
   EXPECT_FALSE(w->indexAllocatorInternalContains(four));
   Kiv::genericSet(*g, "indexAllocatorInternal", *key, *made);
   EXPECT_EQ(w->indexAllocatorInternal(four).ptr(), made->ptrInterface());
}

TEST_F(Writer, ToggleAndFlagThroughReflection) {
   // Bit 1 of the process-wide word set: the writer does not ask again.
   Flipset::toggleAnswerIs(Mpls::LfibWriterToggle::toggleName, true, 0x3);
   Flipset::toggleCallsDelAll();
   Mpls::LfibWriterToggle::loadTimeRead();   // the word 0x2 (settled, off)
   Flipset::toggleCallsDelAll();
   EXPECT_FALSE(Mpls::lfibWriterFactory(s)->inPlaceAdjacencyUpdateSupported());
   EXPECT_TRUE(Flipset::toggleCalls().empty());
   // Bit 1 clear: the first writer asks with true and keeps the answer; the next uses it.
   Flipset::toggleAnswerIs(Mpls::LfibWriterToggle::toggleName, false, 0x1);
   Mpls::LfibWriterToggle::loadTimeRead();
   Flipset::toggleCallsDelAll();
   EXPECT_TRUE(Mpls::lfibWriterFactory(s)->inPlaceAdjacencyUpdateSupported());
   EXPECT_EQ(Flipset::toggleCalls(), (std::vector<Flipset::ToggleCall>{{Mpls::LfibWriterToggle::toggleName, true}}));
   EXPECT_EQ(Mpls::LfibWriterToggle::word(), 0x3u);
   Flipset::toggleCallsDelAll();
   Kiv::Ptr<Mpls::LfibWriter> const second = Mpls::lfibWriterFactory(s);
   EXPECT_TRUE(second->inPlaceAdjacencyUpdateSupported());
   EXPECT_TRUE(Flipset::toggleCalls().empty());

   // The flag written, and handleInitialized called, through reflection; the mode follows.
   Kiv::Ptr<Kiv::GenericIf> const g = Kiv::genericIfOf(second);
   Kiv::genericSet(*g, "inPlaceAdjacencyUpdateSupported", *Kiv::genericIfOf(false));
   EXPECT_FALSE(second->inPlaceAdjacencyUpdateSupported());
   second->lfibRouteIs(route(0, {mv(1)}));
   second->lfibRouteIs(route(0, {mv(1)}));
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), viaSetKey(1, 2, 1));   // replaced
   Kiv::genericCall(*g, "handleInitialized", Kiv::GenericIfArgs());
   EXPECT_TRUE(second->inPlaceAdjacencyUpdateSupported());
   second->lfibRouteIs(route(0, {mv(1)}));
   EXPECT_EQ(s->lfibRoute(routeKey(0)).viaSetKey(), viaSetKey(1, 2, 1));   // kept

   // The reflection constructor and the lfib attribute; a null status is refused.
   EXPECT_EQ(raised([] { Mpls::lfibWriterFactory(nullptr); }),
             "null _lfib parameter to constructor for Mpls::LfibWriter not allowed");
   EXPECT_EQ(Kiv::genericGet(*g, "lfib")->ptrInterface(), s.ptr());
   Kiv::Ptr<Kiv::GenericIf> const built = Kiv::genericIfNew("Mpls::LfibWriter", {Kiv::genericIfOf(s)});
   ASSERT_TRUE(built);
   EXPECT_TRUE(dynamic_cast<Mpls::LfibWriter const*>(built->ptrInterface()));
   EXPECT_THROW(Kiv::genericSet(*g, "lfib", *Kiv::genericIfOf(s)), Kiv::Exception);
}

} // namespace
