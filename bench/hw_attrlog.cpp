// The hardware status through the attribute log over the in-process loopback: a full copy of a
// status of 10^4 adjacencies and 10^5 routes into a new replica, and change records per second
// on an established replica (route metrics and adjacency vias), side by side with as many
// changes of an Mpls::Config (its lookup label count and the label ranges).
#include "core/Mpls.h"
#include "hw/Mpls.h"

#include "AttrLogBench.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace Hw = Mpls::Hardware;

constexpr U64 adjacencies = 10000;
constexpr U32 routes = 100000;
constexpr U32 changes = 100000;

Hw::Via via(U64 i) {
   Hw::Via v;
   v.recursiveNextHopIs(Ulvix::IpGenAddr(Ulvix::IpAddr(U32(0x0a000000 + i % 250 + 1))));
   Hw::L2Via l2;
   l2.outLabelIs(Ulvix::MplsLabel(U32(1000 + i % 100000)));
   v.l2ViaIs(l2);
   return v;
}

Hw::Route route(U32 n, U8 metric) {
   Hw::Route r(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16 + n)),
               Hw::AdjacencyBaseKey(n % adjacencies, Mpls::mplsIp_), false);
   r.metricIs(Mpls::RouteMetric(metric));
   return r;
}

Kiv::Ptr<Hw::Status> const& status() {
   static Kiv::Ptr<Hw::Status> const t = [] {
      Kiv::Ptr<Hw::Status> s = Hw::statusFactory("hw");
      for (U64 i = 0; i < adjacencies; ++i) s->adjacencyIs(i)->viaIs(via(i), true);
      for (U32 n = 0; n < routes; ++n) s->routeIs(route(n, 1));
      return s;
   }();
   return t;
}

// The writer's full copy, delivered and applied to a new replica on the loopback's other side.
void fullCopyThroughTheLoopback(benchmark::State& state) {
   // A child record and a via per adjacency, a record per route.
   AttrLogBench::fullCopyThroughTheLoopback(state, status(), routes + 2 * adjacencies, [](Hw::Status const& r) {
      return r.routeSize() == routes && r.adjacencySize() == adjacencies;
   });
}
BENCHMARK(fullCopyThroughTheLoopback)->Unit(benchmark::kMillisecond)->Iterations(2);

// Change records on an established replica: route metrics and adjacency vias, delivered in
// batches of 1000.
void statusChangesThroughTheLoopback(benchmark::State& state) {
   Kiv::Ptr<Hw::Status> s = Hw::statusFactory("changes");
   for (U64 i = 0; i < 1000; ++i) s->adjacencyIs(i);
   for (U32 n = 0; n < 1000; ++n) s->routeIs(route(n, 1));
   AttrLogBench::changesThroughTheLoopback(state, s, changes, [&](U32 c, U32 round) {
      if (c % 2) s->routeIs(route(c % 1000, U8(round + c / 1000)));
      else s->adjacency(c % 1000)->viaIs(via(c / 1000), round % 2);
   });
}
BENCHMARK(statusChangesThroughTheLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

// As many changes of an Mpls::Config: the lookup label count and label ranges.
void configChangesThroughTheLoopback(benchmark::State& state) {
   Kiv::Ptr<Mpls::Config> cfg = Mpls::configFactory("config");
   AttrLogBench::changesThroughTheLoopback(state, cfg, changes, [&](U32 c, U32 round) {
      if (c % 2) cfg->mplsLookupLabelCountIs(round * changes + c);
      else cfg->labelRangeIs(Kiv::Name(std::to_string(c % 1000)), Mpls::LabelRange(Ulvix::MplsLabel(16 + c % 1000), round + c / 1000));
   });
}
BENCHMARK(configChangesThroughTheLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
