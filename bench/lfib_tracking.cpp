// Route changes per second through the LFIB tracking and IP-lookup state machines, for LFIBs of
// 10^4 and 10^5 routes that end in IP lookups, beside the same LFIB writes with nobody following.
// Each change points one route at another via set (another VRF), so every change backlogs the
// route and replaces its label's published triple.
#include "lfibsm/LfibIpLookupSm.h"
#include "lfibsm/LfibTrackingSm.h"

#include "Glima/RootPath.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr U32 viaSets = 1000;

// Via set i and via i share their index, which lets the constructor pair them one to one. The two
// key constructors take the index and the via type in opposite order.
Mpls::LfibViaSetKey ipSet(U32 i) { return Mpls::LfibViaSetKey(Mpls::LFib::Source(1), i, Mpls::viaTypeIpLookup_); }
Mpls::LfibViaKey ipKey(U32 i) { return Mpls::LfibViaKey(Mpls::LFib::Source(1), Mpls::viaTypeIpLookup_, i); }
// For a given i everything but the via set is constant, so writing route i again with another set
// changes that one field.
Mpls::LfibRoute route(U32 i, U32 set) {
   return Mpls::LfibRoute(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16 + i)), ipSet(set), Mpls::LFib::Source(1),
                          Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
}

// An LFIB with process-local tables holding `routes` routes over 1000 IP-lookup via sets.
struct Lfib {
   // The order matters: the base directory is set before the tables are mounted, the tables are
   // mounted before they are written, and vias go in before the sets that name them and sets
   // before the routes that use them.
   explicit Lfib(U32 routes) {
      char dir[] = "/tmp/mpls-bench-XXXXXX";
      base = ::mkdtemp(dir) ? dir : "/tmp";
      Glima::RootPath::baseDirectoryIs(base);
      status = Mpls::lfibStatusFactory("lfib");
      U32 const capacity = routes + routes / 2;
      // All twelve collections are mounted with the same capacity, although only the route, via
      // set and IP-lookup via tables are filled below.
      for (KivGlima::CollectionControl* c :
           {&status->lfibRouteControl(), &status->viaSetControl(), &status->mplsViaControl(), &status->pwViaControl(),
            &status->ipLookupViaControl(), &status->vlanViaControl(), &status->evpnVlanAwareViaControl(),
            &status->evpnEthernetSegmentFilterViaControl(), &status->evpnVlanFloodViaControl(),
            &status->evpnVlanAwareFloodViaControl(), &status->dot1qTagToVlanCompositeControl(),
            &status->extFecViaControl()}) {
         c->mount(Glima::MapDescriptor(Glima::writer, capacity, true), nullptr);
      }
      char const* const vrfs[] = {"red", "green", "blue"};
      for (U32 i = 0; i < viaSets; ++i) {
         // The VRFs rotate with the index, so sets 0, 1 and 2 lead to red, green and blue, and set
         // 3 to red again.
         status->ipLookupViaIs(Mpls::LfibIpLookupVia(ipKey(i), L3::VrfName(vrfs[i % 3]), Mpls::ipv4_));
         Mpls::LfibViaSet s(ipSet(i));
         s.viaKeyIs(Mpls::LfibViaIndexRange(0), ipKey(i));
         status->viaSetIs(s);
      }
      for (U32 i = 0; i < routes; ++i) status->lfibRouteIs(route(i, i % viaSets));
   }
   ~Lfib() {
      // Members are destroyed only after this body, so the status is released by hand to go before
      // its directory does.
      status = nullptr;
      std::error_code ec;
      std::filesystem::remove_all(base, ec);
   }
   std::string base;
   Kiv::Ptr<Mpls::LfibStatus> status;
};

void changeRoutes(benchmark::State& state, Lfib& lfib) {
   U32 const routes = static_cast<U32>(state.range(0));
   U32 i = 0, turn = 1;
   // Route i starts on set i % 1000, and turn starts at 1, so the very first write already moves
   // it. Route 5 goes from set 5 to 6 on the first pass and to 7 on the second; without the step
   // in turn, later passes would rewrite equal routes.
   for (auto _ : state) {
      lfib.status->lfibRouteIs(route(i, (i + turn) % viaSets));
      if (++i == routes) {
         i = 0;
         ++turn;
      }
   }
   state.SetItemsProcessed(state.iterations());
}

// The baseline: no state machine exists, so the loop times the table write alone.
void RouteChangesAlone(benchmark::State& state) {
   Lfib lfib(static_cast<U32>(state.range(0)));
   changeRoutes(state, lfib);
}
BENCHMARK(RouteChangesAlone)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void RouteChangesThroughBothStateMachines(benchmark::State& state) {
   // Declared first and so destroyed last, after the state machines that were given its status.
   Lfib lfib(static_cast<U32>(state.range(0)));
   Kiv::Ptr<Mpls::LfibTrackingStatus> tracking = Mpls::lfibTrackingStatusFactory("tracking");
   Kiv::Ptr<Mpls::LfibIpLookupStatus> published = Mpls::lfibIpLookupStatusFactory();
   Kiv::Ptr<Mpls::LfibTrackingSm> tracker =
      Mpls::lfibTrackingSmFactory(lfib.status, tracking, Mpls::LfibTrackingMode(1), "bench");
   // Takes the tracking status that the tracker was given, so the two are chained through it. The
   // timed loop runs no event loop, so the figure covers what the route write itself sets off.
   Kiv::Ptr<Mpls::LfibIpLookupSm> ip = Mpls::lfibIpLookupSmFactory(lfib.status, tracking, published);
   changeRoutes(state, lfib);
   // Read after the loop, so it adds nothing to the timing.
   state.counters["published"] = published->labelVrfAfs();
}
BENCHMARK(RouteChangesThroughBothStateMachines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

// The stock main is enough here because each Lfib cleans up after itself.
BENCHMARK_MAIN();
