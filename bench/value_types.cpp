// The core value types on their hot paths as table keys: hash, equality and order (which must
// work on the fixed-width fields without allocating), against the text paths for scale.
#include "core/Mpls.h"
#include "core/MplsLdpTypes.h"
#include "core/MplsTypes.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<Mpls::RouteKey> routeKeys(std::size_t n) {
   std::vector<Mpls::RouteKey> keys;
   for (std::size_t i = 0; i < n; ++i) {
      Ulvix::BoundedMplsLabelStack s;
      for (std::size_t d = 0; d <= i % 3; ++d) s.push(Ulvix::MplsLabel(U32(16 + i + d)));
      keys.emplace_back(s);
   }
   return keys;
}

std::vector<Mpls::Via> vias(std::size_t n) {
   std::vector<Mpls::Via> out;
   for (std::size_t i = 0; i < n; ++i) {
      Mpls::Via v(Ulvix::IpGenAddr(Ulvix::IpAddr(U32(0x0a000000 + i))), Ulvix::MplsLabelAction::swap,
                  Ulvix::MplsLabel(U32(16 + i)), false);
      v.weightIs(U32(i % 4));
      out.push_back(v);
   }
   return out;
}

void BM_RouteKeyHash(benchmark::State& state) {
   auto keys = routeKeys(1024);
   std::size_t i = 0;
   for (auto _ : state) benchmark::DoNotOptimize(keys[i++ & 1023].hash());
}
BENCHMARK(BM_RouteKeyHash);

void BM_RouteKeyLess(benchmark::State& state) {
   auto keys = routeKeys(1024);
   std::size_t i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(keys[i & 1023] < keys[(i + 1) & 1023]);
      ++i;
   }
}
BENCHMARK(BM_RouteKeyLess);

void BM_ViaHash(benchmark::State& state) {
   auto v = vias(1024);
   std::size_t i = 0;
   for (auto _ : state) benchmark::DoNotOptimize(v[i++ & 1023].hash());
}
BENCHMARK(BM_ViaHash);

// Vias that differ only in their last attribute: the comparison walks every attribute.
void BM_ViaEqualLastAttribute(benchmark::State& state) {
   Mpls::Via a = vias(1)[0], b = a;
   b.weightIs(a.weight() + 1);
   for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_ViaEqualLastAttribute);

void BM_RouterIdHashAndLess(benchmark::State& state) {
   Mpls::RouterId a(Mpls::ldp_, 0x0a000001, 0), b(Mpls::ldp_, 0x0a000001, 1);
   for (auto _ : state) {
      benchmark::DoNotOptimize(a.hash());
      benchmark::DoNotOptimize(a < b);
   }
}
BENCHMARK(BM_RouterIdHashAndLess);

void BM_FecHash(benchmark::State& state) {
   Mpls::FwdEqvClass f(Ulvix::IpGenPrefix(Kiv::String("10.1.0.0/16")));
   for (auto _ : state) benchmark::DoNotOptimize(f.hash());
}
BENCHMARK(BM_FecHash);

void BM_ViaSetHash(benchmark::State& state) {
   Mpls::ViaSet s;
   for (auto const& v : vias(std::size_t(state.range(0)))) s.viaIs(v, 1);
   for (auto _ : state) benchmark::DoNotOptimize(s.hash());
}
BENCHMARK(BM_ViaSetHash)->Arg(4)->Arg(64);

// The text paths, for scale: they build strings and are meant for traces and configuration.
void BM_ViaTextRoundTrip(benchmark::State& state) {
   Mpls::Via v = vias(1)[0];
   for (auto _ : state) benchmark::DoNotOptimize(Kiv::strepToValue<Mpls::Via>(valueToStrep(v)));
}
BENCHMARK(BM_ViaTextRoundTrip);

void BM_FecParse(benchmark::State& state) {
   Kiv::String text("RSVP[Session=5, SP=7]");
   for (auto _ : state) benchmark::DoNotOptimize(Kiv::strepToValue<Mpls::FwdEqvClass>(text));
}
BENCHMARK(BM_FecParse);

} // namespace

BENCHMARK_MAIN();
