// What the table-engine benchmarks share: an LFIB-sized entry (the 12-byte via key, a 64-byte
// value stored in its slot), the same-hash and fast-hash functors for std::unordered_map, the
// keys in a shuffled order, an LMDB environment filled with the same entries, a per-process base
// directory under /dev/shm, and a reporter that keeps the median time of every benchmark over its
// repetitions and prints the ratios a benchmark binary asks for.
//
// Fairness rules the benchmarks keep: every contestant holds the same n entries and probes all n
// keys in one shuffled order (the probe index walks round that order, so no small sample stays in
// the cache); std::unordered_map runs both with the key's own hash() (the table's hash, fixed by
// the stored format) and with a fast hash; every figure is the median over the repetitions.
#pragma once
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "../tests/support/EngineTestTypes.h"
#include "Glima/ConquerWriter.h"
#include "Glima/Operations.h"
#include "Glima/RootPath.h"

namespace TableBench {

using Key = EngineTest::ViaKey;

// A 64-byte value: its key, a stamp and a payload.
class Route {
public:
   Route() = default;
   explicit Route(Key const& k, U32 stamp = 0) : key_(k), stamp_(stamp) {
      for (U32 i = 0; i < 12; ++i) payload_[i] = stamp + i;
   }
   Key key() const { return key_; }
   U32 stamp() const { return stamp_; }
   bool operator==(Route const& o) const {
      return key_ == o.key_ && stamp_ == o.stamp_ && std::memcmp(payload_, o.payload_, sizeof(payload_)) == 0;
   }

private:
   Key key_;
   U32 stamp_ = 0;
   U32 payload_[12] = {};
};
static_assert(sizeof(Route) == 64);

inline std::ostream& operator<<(std::ostream& os, Route const& r) {
   return os << "Route(" << r.key() << "," << r.stamp() << ")";
}

// The stored value: a Route with the table's key accessor.
class Value : public Route {
public:
   using Route::Route;
   Value() = default;
   Value(Route const& r) : Route(r) {}
   Key fwkKey() const { return key(); }
};
using Ops = Glima::FixedSizeOps<Key, Value, Glima::ConquerWriter>;

// std::unordered_map with the table's own hash.
struct SameHash {
   std::size_t operator()(Key const& k) const { return k.hash(); }
};

// A fast multiplicative hash over the key's 12 bytes.
struct FastHash {
   std::size_t operator()(Key const& k) const {
      U64 a;
      U32 b;
      std::memcpy(&a, &k, 8);
      std::memcpy(&b, reinterpret_cast<unsigned char const*>(&k) + 8, 4);
      U64 h = (a ^ (U64(b) << 29)) * 0x9E3779B97F4A7C15ull;
      return h ^ (h >> 32);
   }
};

// The front a shadow reports to, reduced to callbacks a benchmark sets (and a corruption line).
struct ShadowFront {
   struct Callbacks {
      std::function<void()> notifyCollection = [] {};
      std::function<void(Value const&)> notifyValue = [](Value const&) {};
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

// Present keys are keyOf(0 .. n - 1); missOf(i) is never present.
inline Key keyOf(U32 i) { return Key(static_cast<S32>(i & 0xFF), 1, i * 2654435761u); }
inline Key missOf(U32 i) { return Key(static_cast<S32>(i & 0xFF), 2, i * 2654435761u); }

// The n keys (present or absent ones) in one shuffled order.
inline std::vector<Key> shuffledKeys(U32 n, bool present) {
   std::vector<U32> order(n);
   for (U32 i = 0; i < n; ++i) order[i] = i;
   std::shuffle(order.begin(), order.end(), std::mt19937(7));
   std::vector<Key> keys;
   keys.reserve(n);
   for (U32 i : order) keys.push_back(present ? keyOf(i) : missOf(i));
   return keys;
}

// A directory under /dev/shm for this process's tables, also the engine's base directory.
inline std::string const& baseDir() {
   static std::string dir = [] {
      char tmpl[] = "/dev/shm/mpls-bench-XXXXXX";
      char* p = ::mkdtemp(tmpl);
      std::string d = p ? p : "/tmp";
      Glima::RootPath::baseDirectoryIs(d);
      return d;
   }();
   return dir;
}

inline void removeBaseDir() {
   std::error_code ec;
   std::filesystem::remove_all(baseDir(), ec);
}

// An LMDB environment holding keyOf(0 .. n - 1) with their values, written in one transaction.
struct Lmdb {
   MDB_env* env = nullptr;
   MDB_dbi dbi = 0;
   std::string dir;

   explicit Lmdb(U32 n) {
      static int instance = 0;
      dir = baseDir() + "/lmdb" + std::to_string(instance++);
      std::filesystem::create_directories(dir);
      mdb_env_create(&env);
      mdb_env_set_mapsize(env, std::size_t(n) * 512 + (64u << 20));
      // No readahead: the lookups read pages in random order (the documentation's advice for random reads).
      mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP | MDB_NORDAHEAD, 0664);
      MDB_txn* txn = nullptr;
      mdb_txn_begin(env, nullptr, 0, &txn);
      mdb_dbi_open(txn, nullptr, 0, &dbi);
      for (U32 i = 0; i < n; ++i) put(txn, keyOf(i), Route(keyOf(i)));
      mdb_txn_commit(txn);
   }
   ~Lmdb() {
      mdb_env_close(env);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
   }
   Lmdb(Lmdb const&) = delete;
   Lmdb& operator=(Lmdb const&) = delete;

   void put(MDB_txn* txn, Key k, Route v) {
      MDB_val key{sizeof(k), &k};
      MDB_val val{sizeof(v), &v};
      mdb_put(txn, dbi, &key, &val, 0);
   }
   void del(MDB_txn* txn, Key k) {
      MDB_val key{sizeof(k), &k};
      mdb_del(txn, dbi, &key, nullptr);
   }
   int get(MDB_txn* txn, Key k) {
      MDB_val key{sizeof(k), &k};
      MDB_val val;
      int rc = mdb_get(txn, dbi, &key, &val);
      benchmark::DoNotOptimize(val.mv_data);
      return rc;
   }
};

// The table sizes every benchmark runs at, and the repetitions that give each figure a spread.
constexpr int repetitions = 8;
// Repetitions shown as their aggregates, the minimum among them.
inline benchmark::internal::Benchmark* repeated(benchmark::internal::Benchmark* b) {
   return b->Repetitions(repetitions)->DisplayAggregatesOnly(true)->ComputeStatistics(
       "min", [](std::vector<double> const& v) { return *std::min_element(v.begin(), v.end()); });
}
inline void sizes(benchmark::internal::Benchmark* b) {
   for (long n : {10000L, 1000000L}) b->Arg(n);
   repeated(b);
}

// Keeps the median and the minimum time of each benchmark (name and arguments, without the
// repetition suffix) and the median of each of its counters, and prints, after the runs, each
// requested ratio of two medians and of two minima.
class RatioReporter : public benchmark::ConsoleReporter {
public:
   struct Ratio {
      std::string label;
      std::string numerator;
      std::string denominator;
      std::string goal;
   };

   void ratio(std::string label, std::string numerator, std::string denominator, std::string goal = "") {
      ratios_.push_back(Ratio{std::move(label), std::move(numerator), std::move(denominator), std::move(goal)});
   }

   void ReportRuns(std::vector<Run> const& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (auto const& run : runs) {
         if (run.error_occurred) continue;
         std::string name = run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
         double t = run.GetAdjustedRealTime() * unitToNs(run.time_unit);
         if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "min") min_[name] = t;
            if (run.aggregate_name != "median") continue;
            median_[name] = t;
            for (auto const& [counter, value] : run.counters) median_[name + ":" + counter] = value.value;
         } else {
            auto m = min_.find(name);
            if (m == min_.end() || t < m->second) min_[name] = t;
            samples_[name].push_back(t);
            for (auto const& [counter, value] : run.counters) samples_[name + ":" + counter].push_back(value.value);
         }
      }
   }

   // The median time in nanoseconds (per iteration) of a benchmark, or with ":counter" after the
   // name the median of that counter; 0 when it did not run.
   double median(std::string const& name) const {
      auto m = median_.find(name);
      if (m != median_.end()) return m->second;
      auto s = samples_.find(name);
      if (s == samples_.end() || s->second.empty()) return 0;
      std::vector<double> v = s->second;
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
   }

   // The minimum time in nanoseconds over the repetitions of a benchmark; 0 when it did not run.
   double minimum(std::string const& name) const {
      auto m = min_.find(name);
      return m == min_.end() ? 0 : m->second;
   }

   void Finalize() override {
      ConsoleReporter::Finalize();
      std::printf("\nmedians over the repetitions (ns per operation), their ratios, and the ratio of the minima\n");
      for (Ratio const& r : ratios_) {
         double a = median(r.numerator), b = median(r.denominator);
         if (a == 0 || b == 0) continue;
         double am = minimum(r.numerator), bm = minimum(r.denominator);
         std::printf("%-56s %12.1f / %12.1f = %7.3f  (min %7.3f)   %s\n", r.label.c_str(), a, b, a / b,
                     am > 0 && bm > 0 ? am / bm : 0.0, r.goal.c_str());
      }
   }

private:
   static double unitToNs(benchmark::TimeUnit u) {
      switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
      }
   }
   std::vector<Ratio> ratios_;
   std::map<std::string, double> median_;
   std::map<std::string, double> min_;
   std::map<std::string, std::vector<double>> samples_;
};

// Runs the benchmarks with the reporter and removes this process's tables.
inline int runWith(int argc, char** argv, RatioReporter& reporter) {
   benchmark::Initialize(&argc, argv);
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
   baseDir();
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   removeBaseDir();
   return 0;
}

} // namespace TableBench
