// The shadow reader: the initial synchronisation of 10^6 LFIB-sized entries against a memcpy of
// the same bytes (into memory already written, and into memory mapped afresh as the shadow's
// is); the latency from a write in a writer process to the change callback in a shadow
// process (median and 99th percentile) with both processes pinned to one CPU and to two, beside a
// one-way Unix-socket hop between two processes measured the same way; and a shadow lookup against
// std::unordered_map::find. After the runs the ratios of the medians are printed.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unordered_map>
#include "Glima/GlimaReader.h"
#include "Glima/GlimaShadow.h"
#include "Glima/GlimaWriter.h"
#include "Mem/Local.h"
#include "TableBench.h"
#include "Tolo/EventLoop.h"

namespace {

using namespace TableBench;
using Writer = Glima::GlimaWriter<Key, Value, Ops>;

Glima::MapDescriptor writerDescriptor(U32 size, U32 buckets = 8) {
   return Glima::MapDescriptor(Glima::writer, size, false, Glima::MapDescriptor::defaultFlags, buckets);
}

using Front = ShadowFront;

using Shadow = Glima::GlimaShadow<Key, Value, Front, Ops>;

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("Glima-bench-shadow");
   return h;
}

std::string syncName(U32 n) { return "bench/sync" + std::to_string(n); }

// One writer table of n entries per size, kept for the whole run.
Writer& writerOf(U32 n) {
   static std::map<U32, std::unique_ptr<Writer>> writers;
   auto& w = writers[n];
   if (!w) {
      baseDir();
      w = std::make_unique<Writer>(handler(), syncName(n).c_str(), writerDescriptor(n + n / 4, 1024), Ops(), "Route");
      w->initialize();
      for (U32 i = 0; i < n; ++i) w->write(Value(Route(keyOf(i), 1)), true);
   }
   return *w;
}

// The entries and value bytes an iteration handles, n of each.
void countEntries(benchmark::State& state, std::size_t n) {
   state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
   state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * sizeof(Value)));
}

// Destroys what an iteration made outside the timing.
template <typename T>
void releaseUntimed(benchmark::State& state, std::unique_ptr<T>& made) {
   state.PauseTiming();
   made.reset();
   state.ResumeTiming();
}

void BM_ShadowInitialSync(benchmark::State& state) {
   U32 const n = static_cast<U32>(state.range(0));
   writerOf(n);
   Front front;
   for (auto _ : state) {
      auto shadow = std::make_unique<Shadow>(handler(), syncName(n).c_str(), Ops(), front, 0);
      if (!shadow->initialize() || shadow->members() != n) state.SkipWithError("sync failed");
      benchmark::DoNotOptimize(shadow->members());
      // Only the synchronisation counts, not the shadow's destruction.
      releaseUntimed(state, shadow);
   }
   countEntries(state, n);
}
BENCHMARK(BM_ShadowInitialSync)->Arg(1000000)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

// The floor: copying the values' bytes once.
void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
   std::size_t const n = static_cast<std::size_t>(state.range(0));
   std::vector<Value> from(n), to(n);
   for (std::size_t i = 0; i < n; ++i) from[i] = Value(Route(keyOf(static_cast<U32>(i)), 1));
   for (auto _ : state) {
      std::memcpy(static_cast<void*>(to.data()), from.data(), n * sizeof(Value));
      benchmark::ClobberMemory();
   }
   countEntries(state, n);
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Arg(1000000)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

// The same copy into memory mapped afresh for each copy, as the shadow's local slots are
// (anonymous, huge-page advised, every page faulted in and zeroed on its first write); the
// unmapping is not counted.
void BM_MemcpyIntoFreshMemory(benchmark::State& state) {
   std::size_t const n = static_cast<std::size_t>(state.range(0));
   std::vector<Value> from(n);
   for (std::size_t i = 0; i < n; ++i) from[i] = Value(Route(keyOf(static_cast<U32>(i)), 1));
   for (auto _ : state) {
      auto to = std::make_unique<Mem::Local>(false);
      void* base = to->attach(n * sizeof(Value));
      if (base == nullptr) {
         state.SkipWithError("mapping failed");
         break;
      }
      std::memcpy(base, from.data(), n * sizeof(Value));
      benchmark::ClobberMemory();
      releaseUntimed(state, to);
   }
   countEntries(state, n);
}
BENCHMARK(BM_MemcpyIntoFreshMemory)->Arg(1000000)->Unit(benchmark::kMillisecond)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); });

// ---- notification latency

// The low 32 bits of a monotonic clock in nanoseconds (differences below 4 s are exact).
U32 nowNanos() {
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<U32>(U64(ts.tv_sec) * 1000000000u + U64(ts.tv_nsec));
}

// The first two CPUs this process may run on.
std::vector<int> allowedCpus() {
   cpu_set_t set;
   CPU_ZERO(&set);
   std::vector<int> cpus;
   if (::sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
   for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c) {
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
   }
   return cpus;
}

void pinTo(int cpu) {
   cpu_set_t set;
   CPU_ZERO(&set);
   CPU_SET(cpu, &set);
   ::sched_setaffinity(0, sizeof(set), &set);
}

// Pins this process for the life of the object: the sender's CPU is the first allowed one, the
// receiver's the same (range(0) == 1) or the second (range(0) == 2); restores the old affinity.
struct Placement {
   cpu_set_t saved;
   int sender = 0;
   int receiver = 0;
   bool ok = false;
   explicit Placement(benchmark::State& state) {
      ::sched_getaffinity(0, sizeof(saved), &saved);
      std::vector<int> cpus = allowedCpus();
      if (cpus.empty() || (state.range(0) == 2 && cpus.size() < 2)) return;
      sender = cpus[0];
      receiver = state.range(0) == 2 ? cpus[1] : cpus[0];
      ok = true;
   }
   ~Placement() { ::sched_setaffinity(0, sizeof(saved), &saved); }
};

constexpr U32 samples = 2000;

void reportLatencies(benchmark::State& state, std::vector<U32>& latencies) {
   std::sort(latencies.begin(), latencies.end());
   if (latencies.empty()) {
      state.SkipWithError("no samples");
      return;
   }
   state.counters["median_us"] = latencies[latencies.size() / 2] / 1000.0;
   state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
   state.counters["samples"] = static_cast<double>(latencies.size());
}

// A writer process writes one entry at a time, stamped with the time of the write; the shadow in
// this process measures the time until its change callback runs.
void BM_NotificationLatencyAcrossProcesses(benchmark::State& state) {
   constexpr U32 doneMark = 100000;
   Placement placement(state);
   if (!placement.ok) {
      state.SkipWithError("not enough CPUs");
      return;
   }
   baseDir();
   static int instance = 0;
   std::string name = "bench/latency" + std::to_string(instance++);
   int ready[2], go[2];
   if (::pipe(ready) != 0 || ::pipe(go) != 0) {
      state.SkipWithError("pipe");
      return;
   }
   std::vector<U32> latencies;
   for (auto _ : state) {
      std::fflush(nullptr);
      pid_t pid = ::fork();
      if (pid == 0) {
         pinTo(placement.sender);
         Tolo::Platform::DebugHandler h("Glima-bench-latency-writer");
         Writer w(h, name.c_str(), writerDescriptor(4096), Ops(), "Route");
         w.initialize();
         w.write(Value(Route(Key(0, 0, 0), 1)), true);
         auto& loop = Tolo::Platform::EventLoop::instance();
         char c = 1;
         if (::write(ready[1], &c, 1) != 1) ::_exit(2);
         if (::read(go[0], &c, 1) != 1) ::_exit(2);
         for (U32 i = 0; i < samples; ++i) {
            w.write(Value(Route(Key(0, 0, 1 + i), nowNanos())), true);
            for (int t = 0; t < 4; ++t) loop.runOnce(0);
            ::usleep(200);
         }
         w.write(Value(Route(Key(0, 0, doneMark))), true);
         // Serve acknowledgements until the shadow is done (then this process is killed).
         for (;;) loop.runOnce(0.01);
      }
      pinTo(placement.receiver);
      char c;
      if (::read(ready[0], &c, 1) != 1) break;
      latencies.reserve(samples);
      Front front;
      bool done = false;
      front.callbacks.notifyValue = [&](Value const& e) {
         if (e.key().index == doneMark) {
            done = true;
         } else if (e.key().index != 0) {
            latencies.push_back(nowNanos() - e.stamp());
         }
      };
      {
         Shadow shadow(handler(), name.c_str(), Ops(), front, 0);
         shadow.initialize();
         auto& loop = Tolo::Platform::EventLoop::instance();
         for (int t = 0; t < 1000 && !shadow.conquer().enabled(); ++t) loop.runOnce(0.001);
         latencies.clear();
         c = 1;
         if (::write(go[1], &c, 1) != 1) break;
         timespec start;
         ::clock_gettime(CLOCK_MONOTONIC, &start);
         for (;;) {
            timespec now;
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            if (done || now.tv_sec - start.tv_sec > 20) break;
            loop.runOnce(0.01);
         }
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
   }
   ::close(ready[0]);
   ::close(ready[1]);
   ::close(go[0]);
   ::close(go[1]);
   reportLatencies(state, latencies);
}
BENCHMARK(BM_NotificationLatencyAcrossProcesses)->DenseRange(1, 2)->Iterations(1)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); })->Unit(benchmark::kMillisecond);

// The floor: a process writes a stamped message into a Unix stream socket every 200 us; this
// process waits in poll() and measures the time until it has read the message.
void BM_SocketHopAcrossProcesses(benchmark::State& state) {
   Placement placement(state);
   if (!placement.ok) {
      state.SkipWithError("not enough CPUs");
      return;
   }
   std::vector<U32> latencies;
   for (auto _ : state) {
      int sv[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
         state.SkipWithError("socketpair");
         break;
      }
      std::fflush(nullptr);
      pid_t pid = ::fork();
      if (pid == 0) {
         pinTo(placement.sender);
         ::close(sv[0]);
         char c;
         if (::read(sv[1], &c, 1) != 1) ::_exit(2);
         for (U32 i = 0; i < samples; ++i) {
            U32 stamp = nowNanos();
            if (::write(sv[1], &stamp, sizeof(stamp)) != sizeof(stamp)) ::_exit(2);
            ::usleep(200);
         }
         ::_exit(0);
      }
      pinTo(placement.receiver);
      ::close(sv[1]);
      latencies.clear();
      latencies.reserve(samples);
      char c = 1;
      if (::write(sv[0], &c, 1) != 1) break;
      while (latencies.size() < samples) {
         pollfd p{sv[0], POLLIN, 0};
         if (::poll(&p, 1, 10000) <= 0) break;
         U32 stamp;
         if (::read(sv[0], &stamp, sizeof(stamp)) != sizeof(stamp)) break;
         latencies.push_back(nowNanos() - stamp);
      }
      ::close(sv[0]);
      ::waitpid(pid, nullptr, 0);
   }
   reportLatencies(state, latencies);
}
BENCHMARK(BM_SocketHopAcrossProcesses)->DenseRange(1, 2)->Iterations(1)->Apply([](benchmark::internal::Benchmark* b) { repeated(b); })->Unit(benchmark::kMillisecond);

// ---- shadow lookups

std::vector<Key> const& keysOf(U32 n) {
   static std::map<U32, std::vector<Key>> keys;
   auto& k = keys[n];
   if (k.empty()) k = shuffledKeys(n, true);
   return k;
}

void BM_ShadowLookupHit(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   writerOf(n);
   Front front;
   Shadow shadow(handler(), syncName(n).c_str(), Ops(), front, 0);
   if (!shadow.initialize()) {
      state.SkipWithError("sync failed");
      return;
   }
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   for (auto _ : state) {
      bool found;
      benchmark::DoNotOptimize(shadow.lookup(keys[i], found, nullptr));
      if (++i == keys.size()) i = 0;
   }
}
BENCHMARK(BM_ShadowLookupHit)->Apply(sizes);

void BM_MapSameHashHit(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   std::unordered_map<Key, Value, SameHash> map;
   for (U32 i = 0; i < n; ++i) map.emplace(keyOf(i), Value(Route(keyOf(i), 1)));
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(map.find(keys[i]));
      if (++i == keys.size()) i = 0;
   }
}
BENCHMARK(BM_MapSameHashHit)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
   RatioReporter reporter;
   reporter.ratio("memcpy / initial sync (share of memcpy bandwidth), 10^6", "BM_MemcpyOfTheSameBytes/1000000",
                  "BM_ShadowInitialSync/1000000", "goal >= 0.18");
   reporter.ratio("memcpy into fresh memory / initial sync, 10^6", "BM_MemcpyIntoFreshMemory/1000000",
                  "BM_ShadowInitialSync/1000000");
   reporter.ratio("notification / socket hop, median, one CPU", "BM_NotificationLatencyAcrossProcesses/1:median_us",
                  "BM_SocketHopAcrossProcesses/1:median_us", "goal <= 1.5");
   reporter.ratio("notification / socket hop, median, two CPUs", "BM_NotificationLatencyAcrossProcesses/2:median_us",
                  "BM_SocketHopAcrossProcesses/2:median_us", "goal <= 2");
   for (std::string n : {"10000", "1000000"}) {
      reporter.ratio("shadow / map same hash, lookup hit, " + n, "BM_ShadowLookupHit/" + n, "BM_MapSameHashHit/" + n);
   }
   return runWith(argc, argv, reporter);
}
