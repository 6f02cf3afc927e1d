// A full copy of a status LFIB through the attribute log: 10^4 adjacencies and 10^5 routes sent
// over the in-process loopback and applied to a new replica (records per second), beside the
// same number of records of the same sizes written straight into an output log.
#include "lfibdb/Mpls.h"

#include "AttrLogBench.h"
#include "Kiv/AttrLogCodec.h"

#include <benchmark/benchmark.h>

namespace {

constexpr U64 adjacencies = 10000;
constexpr U32 routes = 100000;

Mpls::ViaSet vias(U64 i) {
   Mpls::ViaSet s;
   s.viaIs(Mpls::Via(Ulvix::IpGenAddr(Ulvix::IpAddr(U32(0x0a000000 + i % 250 + 1))),
                     Ulvix::MplsLabelAction::swap, Ulvix::MplsLabel(U32(1000 + i)), false),
           1);
   return s;
}

Mpls::LFib::Route route(U32 n) {
   return Mpls::LFib::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16 + n)), Mpls::RouteMetric(1),
                            Mpls::AdjacencyKey(n % adjacencies, Mpls::mplsIp_),
                            Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass());
}

Kiv::Ptr<Mpls::Status> const& table() {
   static Kiv::Ptr<Mpls::Status> const t = [] {
      Kiv::Ptr<Mpls::Status> s = Mpls::statusFactory("status");
      for (U64 i = 0; i < adjacencies; ++i) s->lfibAdjacencyIs(i, vias(i));
      for (U32 n = 0; n < routes; ++n) s->lfibRouteIs(route(n));
      return s;
   }();
   return t;
}

// The writer's full copy, delivered and applied to a new replica on the loopback's other side.
void fullCopyThroughTheLoopback(benchmark::State& state) {
   AttrLogBench::fullCopyThroughTheLoopback(state, table(), routes + adjacencies, [](Mpls::Status const& r) {
      return r.lfibRouteSize() == routes && r.lfibAdjacencySize() == adjacencies;
   });
}
BENCHMARK(fullCopyThroughTheLoopback)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same records written by hand into an output log: one child record per adjacency (index,
// via set, an entity id) and one record per route.
void sameRecordsStraightIntoAnOutput(benchmark::State& state) {
   Kiv::Ptr<Mpls::Status> const& s = table();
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
      records += routes + adjacencies;
   }
   state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
}
BENCHMARK(sameRecordsStraightIntoAnOutput)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
