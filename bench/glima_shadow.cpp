// The shadow reader: the initial synchronisation of 10^6 entries against a memcpy of the same
// bytes, the latency from a write in a writer process to the change callback in a shadow process
// (median and 99th percentile), and a shadow lookup against std::unordered_map::find.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include "Glima/ConquerWriter.h"
#include "Glima/MapDescriptor.h"
#include "Kiv/Hash.h"
#include "Glima/GlimaReader.h"
#include "Glima/GlimaShadow.h"
#include "Glima/GlimaWriter.h"
#include "Glima/RootPath.h"
#include "Tolo/EventLoop.h"

namespace {

// A 16-byte key and a 64-byte value that carries a 32-bit stamp.
struct Key {
   U32 id = 0;
   U32 group = 0;
   Key() = default;
   explicit Key(U32 i, U32 g = 7) : id(i), group(g) {}
   U32 hash() const {
      Kiv::Hash h;
      h.mix(id);
      h.mix(group);
      return h.result();
   }
   bool operator==(Key const& o) const { return id == o.id && group == o.group; }
   bool operator<(Key const& o) const { return group != o.group ? group < o.group : id < o.id; }
};
std::ostream& operator<<(std::ostream& os, Key const& k) { return os << "Key(" << k.id << "," << k.group << ")"; }

struct Entry {
   Key k;
   U32 stamp = 0;
   U32 payload[13] = {};
   Entry() = default;
   explicit Entry(Key const& key, U32 s = 0) : k(key), stamp(s) {}
   Key fwkKey() const { return k; }
   bool operator==(Entry const& o) const {
      return k == o.k && stamp == o.stamp && std::memcmp(payload, o.payload, sizeof(payload)) == 0;
   }
};
static_assert(sizeof(Entry) == 64);
std::ostream& operator<<(std::ostream& os, Entry const& e) { return os << "Entry(" << e.k << "," << e.stamp << ")"; }

using Ops = Glima::FixedSizeOps<Key, Entry, Glima::ConquerWriter>;
using Writer = Glima::GlimaWriter<Key, Entry, Ops>;

Glima::MapDescriptor writerDescriptor(U32 size, U32 buckets = 8) {
   return Glima::MapDescriptor(Glima::writer, size, false, Glima::MapDescriptor::defaultFlags, buckets);
}

// The front a shadow reports to, reduced to counting (and an optional per-value hook).
struct Front {
   struct Callbacks {
      std::function<void()> notifyCollection = [] {};
      std::function<void(Entry const&)> notifyValue = [](Entry const&) {};
      std::function<void(Key const&)> notifyKey = [](Key const&) {};
      std::function<void(Key const&)> notifyKeyDel = [](Key const&) {};
      std::function<void()> notifyMountStatus = [] {};
   };
   Callbacks callbacks;
   Callbacks const& activeNotify() const { return callbacks; }
   void corruptionDetected(std::string const& reason) { std::fprintf(stderr, "corruption: %s\n", reason.c_str()); }
   void handleDisconnect() {}
   void collectionReadyIs(bool) {}
};

using Shadow = Glima::GlimaShadow<Key, Entry, Front, Ops>;

std::string const& baseDir() {
   static std::string dir = [] {
      char tmpl[] = "/dev/shm/mpls-bench-shadow-XXXXXX";
      char* p = ::mkdtemp(tmpl);
      std::string d = p ? p : "/tmp";
      Glima::RootPath::baseDirectoryIs(d);
      return d;
   }();
   return dir;
}

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("Glima-bench-shadow");
   return h;
}

Key keyOf(U32 i) { return Key(i * 2654435761u, 3); }

// One writer table of n entries per size, kept for the whole run.
Writer& writerOf(U32 n) {
   static std::map<U32, std::unique_ptr<Writer>> writers;
   auto& w = writers[n];
   if (!w) {
      baseDir();
      std::string name = "bench/sync" + std::to_string(n);
      w = std::make_unique<Writer>(handler(), name.c_str(), writerDescriptor(n + n / 4, 1024),
                                   Ops(), "Entry");
      w->initialize();
      for (U32 i = 0; i < n; ++i) w->write(Entry(keyOf(i), 1), true);
   }
   return *w;
}

void BM_ShadowInitialSync(benchmark::State& state) {
   U32 const n = static_cast<U32>(state.range(0));
   Writer& w = writerOf(n);
   std::string name = "bench/sync" + std::to_string(n);
   Front front;
   for (auto _ : state) {
      Shadow shadow(handler(), name.c_str(), Ops(), front, 0);
      if (!shadow.initialize() || shadow.members() != n) state.SkipWithError("sync failed");
      benchmark::DoNotOptimize(shadow.members());
   }
   state.SetItemsProcessed(state.iterations() * n);
   state.SetBytesProcessed(state.iterations() * n * sizeof(Entry));
   state.counters["entries"] = n;
   (void)w;
}
BENCHMARK(BM_ShadowInitialSync)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The floor: copying the values' bytes once.
void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
   std::size_t const n = static_cast<std::size_t>(state.range(0));
   std::vector<Entry> from(n), to(n);
   for (std::size_t i = 0; i < n; ++i) from[i] = Entry(keyOf(static_cast<U32>(i)), 1);
   for (auto _ : state) {
      std::memcpy(static_cast<void*>(to.data()), from.data(), n * sizeof(Entry));
      benchmark::ClobberMemory();
   }
   state.SetItemsProcessed(state.iterations() * n);
   state.SetBytesProcessed(state.iterations() * n * sizeof(Entry));
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Arg(1000000)->Unit(benchmark::kMillisecond);

U32 nowMicros() {
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<U32>(U64(ts.tv_sec) * 1000000u + U64(ts.tv_nsec) / 1000u);
}

// A writer process writes one entry at a time, stamped with the time of the write; the shadow in
// this process measures the time until its change callback runs.
void BM_NotificationLatencyAcrossProcesses(benchmark::State& state) {
   constexpr U32 samples = 2000;
   constexpr U32 doneMark = 100000;
   baseDir();
   char const* name = "bench/latency";
   int ready[2], go[2];
   if (::pipe(ready) != 0 || ::pipe(go) != 0) {
      state.SkipWithError("pipe");
      return;
   }
   for (auto _ : state) {
      std::fflush(nullptr);
      pid_t pid = ::fork();
      if (pid == 0) {
         Tolo::Platform::DebugHandler h("Glima-bench-latency-writer");
         Writer w(h, name, writerDescriptor(4096), Ops(), "Entry");
         w.initialize();
         w.write(Entry(Key(0), 1), true);
         auto& loop = Tolo::Platform::EventLoop::instance();
         char c = 1;
         if (::write(ready[1], &c, 1) != 1) ::_exit(2);
         if (::read(go[0], &c, 1) != 1) ::_exit(2);
         for (U32 i = 0; i < samples; ++i) {
            w.write(Entry(Key(1 + i), nowMicros()), true);
            for (int t = 0; t < 4; ++t) loop.runOnce(0);
            ::usleep(200);
         }
         w.write(Entry(Key(doneMark)), true);
         // Serve acknowledgements until the shadow is done (then this process is killed).
         for (;;) loop.runOnce(0.01);
      }
      char c;
      if (::read(ready[0], &c, 1) != 1) break;
      std::vector<U32> latencies;
      latencies.reserve(samples);
      Front front;
      bool done = false;
      front.callbacks.notifyValue = [&](Entry const& e) {
         if (e.k.id == doneMark) {
            done = true;
         } else if (e.k.id != 0) {
            latencies.push_back(nowMicros() - e.stamp);
         }
      };
      {
         Shadow shadow(handler(), name, Ops(), front, 0);
         shadow.initialize();
         auto& loop = Tolo::Platform::EventLoop::instance();
         for (int t = 0; t < 1000 && !shadow.conquer().enabled(); ++t) loop.runOnce(0.001);
         latencies.clear();
         c = 1;
         if (::write(go[1], &c, 1) != 1) break;
         U32 const deadline = nowMicros() + 20000000u;
         while (!done && static_cast<int>(deadline - nowMicros()) > 0) loop.runOnce(0.01);
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      std::sort(latencies.begin(), latencies.end());
      if (latencies.empty()) {
         state.SkipWithError("no notifications");
         break;
      }
      state.counters["median_us"] = latencies[latencies.size() / 2];
      state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
      state.counters["samples"] = static_cast<double>(latencies.size());
   }
   ::close(ready[0]);
   ::close(ready[1]);
   ::close(go[0]);
   ::close(go[1]);
}
BENCHMARK(BM_NotificationLatencyAcrossProcesses)->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr U32 lookupEntries = 100000;

std::vector<Key> lookupKeys() {
   std::vector<Key> keys;
   std::mt19937 rng(3);
   for (U32 i = 0; i < 4096; ++i) keys.push_back(keyOf(rng() % lookupEntries));
   return keys;
}

void BM_ShadowLookup(benchmark::State& state) {
   writerOf(lookupEntries);
   std::string name = "bench/sync" + std::to_string(lookupEntries);
   Front front;
   Shadow shadow(handler(), name.c_str(), Ops(), front, 0);
   shadow.initialize();
   std::vector<Key> keys = lookupKeys();
   std::size_t i = 0;
   for (auto _ : state) {
      bool found;
      benchmark::DoNotOptimize(shadow.lookup(keys[i++ & 4095], found, nullptr));
   }
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShadowLookup);

struct KeyHash {
   std::size_t operator()(Key const& k) const { return k.hash(); }
};

void BM_UnorderedMapFind(benchmark::State& state) {
   std::unordered_map<Key, Entry, KeyHash> map;
   for (U32 i = 0; i < lookupEntries; ++i) map.emplace(keyOf(i), Entry(keyOf(i), 1));
   std::vector<Key> keys = lookupKeys();
   std::size_t i = 0;
   for (auto _ : state) benchmark::DoNotOptimize(map.find(keys[i++ & 4095]));
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFind);

} // namespace

int main(int argc, char** argv) {
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
   benchmark::RunSpecifiedBenchmarks();
   benchmark::Shutdown();
   std::error_code ec;
   std::filesystem::remove_all(baseDir(), ec);
   return 0;
}
