// Copying an adjacency segment (6172 bytes: key, flags, neighbour count, 512 neighbour slots)
// with 2, 64 and 512 neighbours, against memcpy of all its bytes: the value's own copy writes the
// first 28 bytes and the neighbours below the count only.
#include "sr/SegmentRouting.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

using Glima::SegmentRouting::AdjacencySegment;
using Glima::SegmentRouting::AdjacencySegmentKey;
using Glima::SegmentRouting::AdjSegmentNbrIdx;

AdjacencySegment segment(U32 neighbours) {
   AdjacencySegment a(AdjacencySegmentKey(Mpls::SegmentRouting::SegmentIdentifier(16, false),
                                          Mpls::RouterId(Mpls::isis_, 0x0a000001, 0)));
   for (U32 i = 0; i < neighbours; ++i) a.ngbIdIs(AdjSegmentNbrIdx(U16(i)), Mpls::RouterId(Mpls::isis_, 0x0b000000 + i, 0));
   return a;
}

void CopyConstruct(benchmark::State& state) {
   AdjacencySegment const source = segment(U32(state.range(0)));
   auto buffer = std::make_unique<unsigned char[]>(sizeof(AdjacencySegment));
   for (auto _ : state) {
      auto* copy = new (buffer.get()) AdjacencySegment(source);
      benchmark::DoNotOptimize(copy);
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(state.iterations() * (28 + 12 * state.range(0)));
}
BENCHMARK(CopyConstruct)->Arg(2)->Arg(64)->Arg(512);

void MemcpyWhole(benchmark::State& state) {
   AdjacencySegment const source = segment(U32(state.range(0)));
   auto buffer = std::make_unique<unsigned char[]>(sizeof(AdjacencySegment));
   for (auto _ : state) {
      std::memcpy(buffer.get(), static_cast<void const*>(&source), sizeof(AdjacencySegment));
      benchmark::DoNotOptimize(buffer.get());
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed(state.iterations() * sizeof(AdjacencySegment));
}
BENCHMARK(MemcpyWhole)->Arg(2)->Arg(64)->Arg(512);

} // namespace

BENCHMARK_MAIN();
