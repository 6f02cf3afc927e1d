// One writer, many readers in other processes: the writer's update rate with 0, 1, 4, 16 and 64
// shadow or direct-reader processes attached, one turn of its event loop (its kicks) per write,
// as a share of the same writer before any reader attached; and the latency from a paced write to
// the change callback in each shadow (median and 99th percentile over every shadow's samples).
// Each reader checks at the end that it holds exactly the writer's contents; a run in which one
// does not is an error.
//
// The writer runs on the first CPU this process may use, the readers on the others (run it under
// taskset with a few CPUs: the writer's CPU is then its own but for other load).
//
// Rows: BM_FanOut/<kind>/<readers>, kind 0 shadows, kind 1 direct readers. Counters: rate (writes
// a second with the readers), alone (writes a second of the same writer before they attached),
// share (rate / alone), median_us, p99_us (shadows only).
#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <poll.h>
#include <random>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include "Glima/GlimaReader.h"
#include "Glima/GlimaShadow.h"
#include "Glima/GlimaWriter.h"
#include "TableBench.h"
#include "Tolo/EventLoop.h"

namespace {

using namespace TableBench;
using Writer = Glima::GlimaWriter<Key, Value, Ops>;
using Reader = Glima::GlimaReader<Key, Value, Ops>;

using Front = ShadowFront;
using Shadow = Glima::GlimaShadow<Key, Value, Front, Ops>;

constexpr U32 entries = 10000;
constexpr U32 rateWrites = 20000;
constexpr U32 pacedWrites = 1000;
constexpr U32 paceMicros = 300;
// Stamps of the rate phase: no latency is taken from them.
constexpr U32 unstamped = 0;
Key const doneKey = keyOf(entries + 1);

U32 nowNanos() {
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   U32 const t = static_cast<U32>(U64(ts.tv_sec) * 1000000000u + U64(ts.tv_nsec));
   return t == unstamped ? 1 : t;
}

double seconds() {
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("Glima-bench-fanout");
   return h;
}

template <typename Impl>
std::map<Key, Value> contents(Impl const& impl) {
   std::map<Key, Value> out;
   Value v;
   Glima::IterHint hint;
   for (bool more = impl.first(v, hint); more; more = impl.next(v.fwkKey(), v, hint)) out[v.fwkKey()] = v;
   return out;
}

bool readByte(int fd, double timeout) {
   pollfd p{fd, POLLIN, 0};
   char c;
   return ::poll(&p, 1, static_cast<int>(timeout * 1000)) == 1 && ::read(fd, &c, 1) == 1;
}

// A reader process: attaches when told, says so, follows until the done entry, then reports its
// latency samples and whether it holds the writer's contents.
int follow(std::string const& name, bool shadow, int go, int up) {
   if (!readByte(go, 60)) return 2;
   auto& loop = Tolo::Platform::EventLoop::instance();
   std::vector<U32> latencies;
   latencies.reserve(pacedWrites);
   bool done = false;
   bool same = false;
   char const r = 'r';
   if (shadow) {
      Front front;
      front.callbacks.notifyValue = [&](Value const& v) {
         if (v.key() == doneKey) {
            done = true;
         } else if (v.stamp() != unstamped) {
            latencies.push_back(nowNanos() - v.stamp());
         }
      };
      Shadow s(handler(), name.c_str(), Ops(), front, 0);
      if (!s.initialize()) return 3;
      double const until = seconds() + 60;
      while (!s.conquer().enabled() && seconds() < until) loop.runOnce(0.001);
      if (::write(up, &r, 1) != 1) return 4;
      while (!done && seconds() < until + 120) loop.runOnce(0.01);
      Reader direct(handler(), name.c_str(), Ops());
      same = done && direct.initialize() && contents(s) == contents(direct);
   } else {
      Reader direct(handler(), name.c_str(), Ops());
      if (!direct.initialize()) return 3;
      if (::write(up, &r, 1) != 1) return 4;
      std::vector<Key> keys = shuffledKeys(entries, true);
      std::size_t i = 0;
      double const until = seconds() + 180;
      while (seconds() < until) {
         bool found = false;
         for (int k = 0; k < 256; ++k) {
            direct.lookup(keys[i], found, nullptr);
            if (++i == keys.size()) i = 0;
         }
         direct.lookup(doneKey, found, nullptr);
         if (found) break;
      }
      Reader fresh(handler(), name.c_str(), Ops());
      same = fresh.initialize() && contents(direct) == contents(fresh) && contents(direct).size() == entries + 1;
   }
   U32 n = static_cast<U32>(latencies.size());
   U8 ok = same ? 1 : 0;
   if (::write(up, &ok, 1) != 1 || ::write(up, &n, sizeof(n)) != sizeof(n)) return 5;
   if (n != 0 && ::write(up, latencies.data(), n * sizeof(U32)) != static_cast<ssize_t>(n * sizeof(U32))) return 5;
   return 0;
}

// The writer's CPU (the first allowed) and the readers' (the other allowed ones; all of them when
// there is only one); restores the process's affinity when done.
struct Placement {
   cpu_set_t saved;
   cpu_set_t writer;
   cpu_set_t readers;
   Placement() {
      ::sched_getaffinity(0, sizeof(saved), &saved);
      readers = saved;
      CPU_ZERO(&writer);
      for (int c = 0; c < CPU_SETSIZE; ++c) {
         if (!CPU_ISSET(c, &saved)) continue;
         CPU_SET(c, &writer);
         if (CPU_COUNT(&saved) > 1) CPU_CLR(c, &readers);
         break;
      }
   }
   void writerSide() const { ::sched_setaffinity(0, sizeof(writer), &writer); }
   void readerSide() const { ::sched_setaffinity(0, sizeof(readers), &readers); }
   ~Placement() { ::sched_setaffinity(0, sizeof(saved), &saved); }
};

struct Child {
   pid_t pid = -1;
   int go = -1;
   int up = -1;
};

// Writes `n` updates, one event-loop turn after each; writes a second.
double writeRate(Writer& w, U32 n, std::mt19937& rng) {
   auto& loop = Tolo::Platform::EventLoop::instance();
   double const start = seconds();
   for (U32 i = 0; i < n; ++i) {
      w.write(Value(Route(keyOf(rng() % entries), unstamped)), true);
      loop.runOnce(0);
   }
   return n / (seconds() - start);
}

bool readAll(int fd, void* into, std::size_t size, double timeout) {
   auto& loop = Tolo::Platform::EventLoop::instance();
   char* p = static_cast<char*>(into);
   double const until = seconds() + timeout;
   while (size > 0) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 0) == 1) {
         ssize_t got = ::read(fd, p, size);
         if (got <= 0) return false;
         p += got;
         size -= static_cast<std::size_t>(got);
         continue;
      }
      if (seconds() > until) return false;
      loop.runOnce(0.001);
   }
   return true;
}

void BM_FanOut(benchmark::State& state) {
   bool const shadows = state.range(0) == 0;
   U32 const readers = static_cast<U32>(state.range(1));
   baseDir();
   static int instance = 0;
   std::string const name = "bench/fanout" + std::to_string(instance++);
   auto& loop = Tolo::Platform::EventLoop::instance();
   std::vector<U32> latencies;
   double rate = 0, alone = 0;
   bool converged = true;
   Placement placement;
   for (auto _ : state) {
      // The readers are forked before the writer exists: they inherit nothing of it.
      std::vector<Child> children(readers);
      for (Child& c : children) {
         int go[2], up[2];
         if (::pipe(go) != 0 || ::pipe(up) != 0) {
            state.SkipWithError("pipe");
            return;
         }
         std::fflush(nullptr);
         c.pid = ::fork();
         if (c.pid == 0) {
            placement.readerSide();
            ::close(go[1]);
            ::close(up[0]);
            ::_exit(follow(name, shadows, go[0], up[1]));
         }
         ::close(go[0]);
         ::close(up[1]);
         c.go = go[1];
         c.up = up[0];
      }
      placement.writerSide();
      {
         Writer w(handler(), name.c_str(),
                  Glima::MapDescriptor(Glima::writer, entries * 2, false, Glima::MapDescriptor::defaultFlags, 1024),
                  Ops(), "Route");
         w.initialize();
         for (U32 i = 0; i < entries; ++i) w.write(Value(Route(keyOf(i), unstamped)), true);
         std::mt19937 rng(11);
         alone = writeRate(w, rateWrites, rng);
         for (Child& c : children) {
            char g = 'g';
            if (::write(c.go, &g, 1) != 1) converged = false;
         }
         for (Child& c : children) {
            char b;
            if (!readAll(c.up, &b, 1, 120)) converged = false;
         }
         // Let the readers settle (acknowledgements, first passes).
         for (int i = 0; i < 100; ++i) loop.runOnce(0.001);
         rate = writeRate(w, rateWrites, rng);
         // Paced writes, stamped.
         for (U32 i = 0; i < pacedWrites; ++i) {
            w.write(Value(Route(keyOf(rng() % entries), nowNanos())), true);
            double const next = seconds() + paceMicros * 1e-6;
            do {
               loop.runOnce(0);
            } while (seconds() < next);
         }
         w.write(Value(Route(doneKey, unstamped)), true);
         for (Child& c : children) {
            U8 ok = 0;
            U32 n = 0;
            if (!readAll(c.up, &ok, 1, 180) || !readAll(c.up, &n, sizeof(n), 10)) {
               converged = false;
               continue;
            }
            std::vector<U32> got(n);
            if (n != 0 && !readAll(c.up, got.data(), n * sizeof(U32), 10)) converged = false;
            if (!ok) converged = false;
            latencies.insert(latencies.end(), got.begin(), got.end());
         }
         for (Child& c : children) {
            int status = 0;
            ::waitpid(c.pid, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) converged = false;
            ::close(c.go);
            ::close(c.up);
         }
      }
   }
   if (!converged) {
      state.SkipWithError("a reader did not hold the writer's contents");
      return;
   }
   state.counters["rate"] = rate;
   state.counters["alone"] = alone;
   state.counters["share"] = rate / alone;
   if (!latencies.empty()) {
      std::sort(latencies.begin(), latencies.end());
      state.counters["median_us"] = latencies[latencies.size() / 2] / 1000.0;
      state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
   }
}
BENCHMARK(BM_FanOut)
   ->ArgsProduct({{0, 1}, {1, 4, 16, 64}})
   ->Iterations(1)
   ->Repetitions(3)
   ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
   RatioReporter reporter;
   return runWith(argc, argv, reporter);
}
