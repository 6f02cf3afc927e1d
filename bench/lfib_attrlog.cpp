// A full copy of a status LFIB through the attribute log: 2,500, 10^4 and 4x10^4 adjacencies, with
// ten routes per adjacency, sent over the in-process loopback and applied to a new replica
// (records per second at each size: the cost stays linear in the members), beside the same
// number of records of the same sizes written straight into an output log.
#include "lfibdb/Mpls.h"

#include "AttrLogBench.h"
#include "Kiv/AttrLogCodec.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

constexpr U32 routesPerAdjacency = 10;

Mpls::ViaSet vias(U64 i) {
   Mpls::ViaSet s;
   s.viaIs(Mpls::Via(Ulvix::IpGenAddr(Ulvix::IpAddr(U32(0x0a000000 + i % 250 + 1))),
                     Ulvix::MplsLabelAction::swap, Ulvix::MplsLabel(U32(1000 + i)), false),
           1);
   return s;
}

Mpls::LFib::Route route(U32 n, U64 adjacencies) {
   return Mpls::LFib::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16 + n)), Mpls::RouteMetric(1),
                            Mpls::AdjacencyKey(n % adjacencies, Mpls::mplsIp_),
                            Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass());
}

// The table of `adjacencies` adjacencies and ten times as many routes, built once per size.
Kiv::Ptr<Mpls::Status> const& table(U64 adjacencies) {
   static std::map<U64, Kiv::Ptr<Mpls::Status>> tables;
   Kiv::Ptr<Mpls::Status>& t = tables[adjacencies];
   if (!t) {
      t = Mpls::statusFactory("status");
      for (U64 i = 0; i < adjacencies; ++i) t->lfibAdjacencyIs(i, vias(i));
      for (U32 n = 0; n < adjacencies * routesPerAdjacency; ++n) t->lfibRouteIs(route(n, adjacencies));
   }
   return t;
}

// The writer's full copy, delivered and applied to a new replica on the loopback's other side.
void fullCopyThroughTheLoopback(benchmark::State& state) {
   U64 const adjacencies = U64(state.range(0));
   U64 const routes = adjacencies * routesPerAdjacency;
   AttrLogBench::fullCopyThroughTheLoopback(state, table(adjacencies), routes + adjacencies,
                                            [&](Mpls::Status const& r) {
      return r.lfibRouteSize() == routes && r.lfibAdjacencySize() == adjacencies;
   });
}
BENCHMARK(fullCopyThroughTheLoopback)->Arg(2500)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same records written by hand into an output log: one child record per adjacency (index,
// via set, an entity id) and one record per route.
void sameRecordsStraightIntoAnOutput(benchmark::State& state) {
   U64 const adjacencies = 10000;
   Kiv::Ptr<Mpls::Status> const& s = table(adjacencies);
   U64 records = 0;
   for (auto _ : state) {
      Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::allocate<Kiv::NboAttrLog::Out>();
      for (auto i = s->lfibAdjacencyIteratorConst(); i; ++i) {
         out->recordHeaderIs(2, 0x104, 0, Kiv::Connection::Out::recordKindChild);
         out->writeToken(Kiv::Connection::Out::transactBegin);
         Kiv::NboAttrLog::write(*out, i->key());
         Kiv::NboAttrLog::write(*out, i->value()->viaSet());
         out->writeEntityId(i->key() + 3);
         out->writeToken(Kiv::Connection::Out::transactEnd);
      }
      for (auto i = s->lfibRouteIteratorConst(); i; ++i) {
         out->recordHeaderIs(2, 0x182);
         out->writeToken(Kiv::Connection::Out::transactBegin);
         Kiv::NboAttrLog::write(*out, i->value());
         out->writeToken(Kiv::Connection::Out::transactEnd);
      }
      benchmark::DoNotOptimize(out->queued());
      records += adjacencies * (routesPerAdjacency + 1);
   }
   state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(sameRecordsStraightIntoAnOutput)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
