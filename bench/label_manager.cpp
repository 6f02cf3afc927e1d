// The label block manager with 10^2 and 10^4 mirrored clients of one request id each (16 blocks
// granted, the others waiting): one give-back (the number goes back and the backlog sweep grants
// it to a waiting client) and the request put back (it waits now), per iteration; beside it the
// bare allocator's getNumber and releaseNumber over the same 16 numbers. Traces are off and no
// ring-buffer file is installed.
#include "labelmgr/LabelManagerSm.h"

#include "Omb/NumAllocator.h"
#include "Omb/TimerWheel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using Kiv::Name;
using Kiv::Ptr;

struct Fixture {
   Ptr<Omb::TimerWheel> wheel = Omb::timerWheelFactory();
   Ptr<Kiv::Dir> dir = Kiv::allocate<Kiv::Dir>(Name("labelRequest"));
   Ptr<Mpls::Config> config = Mpls::configFactory(Name("config"));
   Ptr<Mpls::Api::Status> status = Mpls::Api::statusFactory(Name("status"));
   std::vector<Ptr<Mpls::ClientLabelRequest>> clients;
   Ptr<Mpls::LabelManagerSm> sm;

   explicit Fixture(int n) {
      config->mplsRoutingIs(true);
      sm = Mpls::labelManagerSmFactory(wheel, nullptr, dir, config, status);
      for (int i = 0; i < n; ++i) {
         Ptr<Mpls::ClientLabelRequest> c = Mpls::clientLabelRequestFactory(Name("c" + std::to_string(i)));
         c->labelRequestIs(Mpls::LabelRequest(Kiv::String("id")));
         clients.push_back(c);
         dir->entryIs(c);
      }
   }
   ~Fixture() {
      sm = nullptr;
      dir->entryDelAll();
   }
   bool granted(std::size_t i) const {
      return status->labelBlockAllocation(clients[i]->name())->blockContains(Name("id"));
   }
};

void GiveBackAndRegrant(benchmark::State& state) {
   Fixture f(int(state.range(0)));
   std::deque<std::size_t> holders;
   for (std::size_t i = 0; i < f.clients.size(); ++i) {
      if (f.granted(i)) holders.push_back(i);
   }
   Kiv::String const id("id");
   for (auto _ : state) {
      std::size_t const g = holders.front();
      holders.pop_front();
      f.clients[g]->labelRequestDel(id);   // gives the number back; a waiting client gets it
      f.clients[g]->labelRequestIs(Mpls::LabelRequest(id));   // waits now
      state.PauseTiming();
      for (std::size_t i = 0; i < f.clients.size(); ++i) {
         if (i != g && f.granted(i) && std::find(holders.begin(), holders.end(), i) == holders.end()) {
            holders.push_back(i);
         }
      }
      state.ResumeTiming();
   }
   if (holders.size() != 16) state.SkipWithError("the manager lost a block");
}
BENCHMARK(GiveBackAndRegrant)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void AllocatorGetAndRelease(benchmark::State& state) {
   Ptr<Omb::NumAllocatorConfig> config = Kiv::allocate<Omb::NumAllocatorConfig>(Omb::Range{0, 15});
   Ptr<Omb::NumAllocatorStatus> status = Kiv::allocate<Omb::NumAllocatorStatus>();
   Ptr<Omb::NumAllocator> a = Omb::NumAllocator::NumAllocatorIs(config, status, Kiv::clockFactory());
   for (int i = 0; i < 15; ++i) a->getNumber();
   for (auto _ : state) {
      S64 const n = a->getNumber();
      benchmark::DoNotOptimize(n);
      a->releaseNumber(U32(n));
   }
}
BENCHMARK(AllocatorGetAndRelease);

} // namespace

BENCHMARK_MAIN();
