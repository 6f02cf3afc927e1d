// The LFIB writer against one raw engine write: publication of a route with 4 MPLS vias as a
// replace-mode republication, an in-place update of one weight and an unchanged in-place
// republication; the same over 1,000 routes republished round-robin; the removal of a route; one safe write of an Mpls::LfibRoute under the same
// route key through the lfibRoute table's front; and, side by side, the same route assigned into
// a std::unordered_map. The tables are mounted as shared writers under a base directory of this
// process's own; tracing is off. The ratios printed at the end set each writer figure against
// the raw write (goals: a replace-mode publication at most 20 raw writes, an in-place one with
// one weight changed at most 6, an unchanged in-place one at most 4).
#include "TableBench.h"

#include "KivGlima/MountInfo.h"
#include "lfib/MplsLfib.h"
#include "lfib/MplsLfibWriter.h"
#include "../tests/support/TableMount.h"

#include <unordered_map>

namespace {

using Source = Mpls::LFib::Source;

Mpls::RouteKey routeKey(U32 i) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16 + i)); }

Mpls::LfibMplsVia via(U32 n, U32 weight) {
   Ulvix::MplsLabelOperation op(Ulvix::MplsLabelAction::push, Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(100 + n)});
   Mpls::LfibMplsVia v(Mpls::LfibViaKey(), Ulvix::IpGenAddr(Kiv::String(("10.0.0." + std::to_string(n)).c_str())),
                       Ulvix::MplsLabelAction::push, op, false);
   v.weightIs(weight);
   return v;
}

Mpls::ConsolidatedLfibRoute route(U32 i, U32 firstWeight = 1) {
   Mpls::ConsolidatedLfibRoute r(routeKey(i), Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0), Mpls::viaTypeMplsIp_);
   for (U32 v = 0; v < 4; ++v) r.mplsViaIs(via(v + 1, v == 0 ? firstWeight : 1));
   return r;
}

// One LFIB status with its tables mounted as shared writers, and a writer over it.
struct Lfib {
   Kiv::Ptr<Mpls::LfibStatus> status;
   Kiv::Ptr<Mpls::LfibWriter> writer;
   explicit Lfib(bool inPlace) {
      static int instance = 0;
      TableBench::baseDir();
      status = Mpls::lfibStatusFactory(("bench" + std::to_string(instance++)).c_str());
      TestSupport::mountTables(*status, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false, 20000);
      writer = Mpls::lfibWriterFactory(status);
      writer->inPlaceAdjacencyUpdateSupportedIs(inPlace);
   }
};

void replaceRepublish(benchmark::State& state) {
   Lfib l(false);
   Mpls::ConsolidatedLfibRoute const r = route(0);
   l.writer->lfibRouteIs(r);
   for (auto _ : state) l.writer->lfibRouteIs(r);
}
BENCHMARK(replaceRepublish)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

void inPlaceWeight(benchmark::State& state) {
   Lfib l(true);
   Mpls::ConsolidatedLfibRoute const a = route(0, 1), b = route(0, 2);
   l.writer->lfibRouteIs(a);
   bool flip = false;
   for (auto _ : state) {
      l.writer->lfibRouteIs(flip ? a : b);
      flip = !flip;
   }
}
BENCHMARK(inPlaceWeight)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

void inPlaceUnchanged(benchmark::State& state) {
   Lfib l(true);
   Mpls::ConsolidatedLfibRoute const r = route(0);
   l.writer->lfibRouteIs(r);
   for (auto _ : state) l.writer->lfibRouteIs(r);
}
BENCHMARK(inPlaceUnchanged)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

// The first publication of each route, out of line (instruction counts per publication of a
// benchmark's loop leave it out).
[[gnu::noinline]] void publishAll(Lfib& l, std::vector<Mpls::ConsolidatedLfibRoute> const& routes) {
   for (auto const& r : routes) l.writer->lfibRouteIs(r);
}

// 1,000 routes of 4 vias, the first via of each with weight `firstWeight`.
std::vector<Mpls::ConsolidatedLfibRoute> manyRoutes(U32 firstWeight = 1) {
   std::vector<Mpls::ConsolidatedLfibRoute> out;
   for (U32 i = 0; i < 1000; ++i) out.push_back(route(i, firstWeight));
   return out;
}

// An agent republishing many routes: the routes of `passes[0]` published, then those of each
// pass in turn republished round-robin, one a iteration.
void roundRobin(benchmark::State& state, bool inPlace, std::vector<std::vector<Mpls::ConsolidatedLfibRoute>> const& passes) {
   Lfib l(inPlace);
   publishAll(l, passes[0]);
   std::size_t pass = passes.size() > 1 ? 1 : 0;
   std::size_t next = 0;
   for (auto _ : state) {
      l.writer->lfibRouteIs(passes[pass][next]);
      if (++next == passes[pass].size()) {
         next = 0;
         pass = (pass + 1) % passes.size();
      }
   }
}

// In place, each publication changing one weight (the first via's, 1 to 2 on one pass and back
// on the next).
void inPlaceManyRoutes(benchmark::State& state) { roundRobin(state, true, {manyRoutes(1), manyRoutes(2)}); }
BENCHMARK(inPlaceManyRoutes)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

// In place, unchanged.
void inPlaceManyRoutesUnchanged(benchmark::State& state) { roundRobin(state, true, {manyRoutes()}); }
BENCHMARK(inPlaceManyRoutesUnchanged)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

// In replace mode.
void replaceManyRoutes(benchmark::State& state) { roundRobin(state, false, {manyRoutes()}); }
BENCHMARK(replaceManyRoutes)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

// Routes are published 1000 at a time with the clock stopped, then removed one per iteration.
void routeDel(benchmark::State& state) {
   Lfib l(false);
   constexpr U32 batch = 1000;
   std::vector<Mpls::ConsolidatedLfibRoute> routes;
   for (U32 i = 0; i < batch; ++i) routes.push_back(route(i));
   U32 next = batch;
   for (auto _ : state) {
      if (next == batch) {
         state.PauseTiming();
         for (auto const& r : routes) l.writer->lfibRouteIs(r);
         next = 0;
         state.ResumeTiming();
      }
      l.writer->lfibRouteDel(routes[next++].key());
   }
}
BENCHMARK(routeDel)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

// One safe write through the lfibRoute front (two routes in turn, so each write changes the entry).
void rawEngineWrite(benchmark::State& state) {
   Lfib l(false);
   Mpls::LfibRoute const a(routeKey(0), Mpls::LfibViaSetKey(Source(1), 1, Mpls::viaTypeMplsIp_), Source(1),
                           Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
   Mpls::LfibRoute const b(routeKey(0), Mpls::LfibViaSetKey(Source(1), 2, Mpls::viaTypeMplsIp_), Source(1),
                           Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
   auto& table = l.status->kivLfibRouteTable();
   bool flip = false;
   for (auto _ : state) {
      table.safeWrite(flip ? a : b);
      flip = !flip;
   }
}
BENCHMARK(rawEngineWrite)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

struct RouteKeyHash {
   std::size_t operator()(Mpls::RouteKey const& k) const { return k.hash(); }
};

void unorderedMapWrite(benchmark::State& state) {
   std::unordered_map<Mpls::RouteKey, Mpls::LfibRoute, RouteKeyHash> map;
   Mpls::LfibRoute const a(routeKey(0), Mpls::LfibViaSetKey(Source(1), 1, Mpls::viaTypeMplsIp_), Source(1),
                           Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
   Mpls::LfibRoute const b(routeKey(0), Mpls::LfibViaSetKey(Source(1), 2, Mpls::viaTypeMplsIp_), Source(1),
                           Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
   bool flip = false;
   for (auto _ : state) {
      map.insert_or_assign(a.key(), flip ? a : b);
      benchmark::DoNotOptimize(map);
      flip = !flip;
   }
}
BENCHMARK(unorderedMapWrite)->Apply([](benchmark::internal::Benchmark* b) { TableBench::repeated(b); });

} // namespace

int main(int argc, char** argv) {
   TableBench::RatioReporter reporter;
   for (auto const& [name, goal] : {std::pair{"replaceRepublish", "goal <= 20"}, std::pair{"inPlaceWeight", "goal <= 6"},
                                    std::pair{"inPlaceUnchanged", "goal <= 4"},
                                    std::pair{"inPlaceManyRoutes", "1,000 routes, one weight changed"},
                                    std::pair{"inPlaceManyRoutesUnchanged", "1,000 routes"},
                                    std::pair{"replaceManyRoutes", "1,000 routes"}, std::pair{"routeDel", ""}})
      reporter.ratio(std::string("LfibWriter ") + name + " / raw engine write", name, "rawEngineWrite", goal);
   reporter.ratio("raw engine write / std::unordered_map write", "rawEngineWrite", "unorderedMapWrite");
   return TableBench::runWith(argc, argv, reporter);
}
