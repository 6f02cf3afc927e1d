// The direct lock-free reader's lookups against std::unordered_map::find and LMDB's mdb_get in a
// read transaction: hits and misses on tables of 10^4 and 10^6 entries of 64-byte keys and
// values, and reader lookups while a writer process keeps rewriting, adding and removing entries.
// After the runs the ratios of the reader's time per lookup to each of the others are printed.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include "../tests/support/EngineTestTypes.h"
#include "Glima/ConquerWriter.h"
#include "Glima/GlimaReader.h"
#include "Glima/GlimaWriter.h"
#include "Glima/RootPath.h"

namespace {

using EngineTest::LabelKey;
using EngineTest::LabelWrapper;
using Ops = Glima::FixedSizeOps<LabelKey, LabelWrapper, Glima::ConquerWriter>;
using Writer = Glima::GlimaWriter<LabelKey, LabelWrapper, Ops>;
using Reader = Glima::GlimaReader<LabelKey, LabelWrapper, Ops>;

struct KeyHash {
   std::size_t operator()(LabelKey const& k) const { return k.hash(); }
};

LabelKey keyOf(U32 i) { return LabelKey(i * 2654435761u, 16 + (i & 0xFFFF)); }

constexpr U32 lookupsPerRun = 10000;

std::string const& baseDir() {
   static std::string dir = [] {
      char tmpl[] = "/dev/shm/mpls-bench-XXXXXX";
      char* p = ::mkdtemp(tmpl);
      std::string d = p ? p : "/tmp";
      Glima::RootPath::baseDirectoryIs(d);
      return d;
   }();
   return dir;
}

// The keys looked up: present ones (a shuffled sample of the n written) or absent ones.
std::vector<LabelKey> probes(U32 n, bool hit) {
   std::vector<LabelKey> keys;
   std::mt19937 rng(11);
   for (U32 j = 0; j < lookupsPerRun; ++j) keys.push_back(keyOf(hit ? rng() % n : n + rng() % (4 * n)));
   return keys;
}

std::string tableName() {
   static int instance = 0;
   baseDir();
   return "reader" + std::to_string(instance++);
}

// ---- the direct reader

void BM_Reader(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   bool hit = state.range(1) != 0;
   Tolo::Platform::DebugHandler h("bench", 0);
   std::string name = tableName();
   Writer w(h, name.c_str(), Glima::MapDescriptor(Glima::writer, 4 * n, false), Ops(), "Bench::Labels");
   w.initialize();
   for (U32 i = 0; i < n; ++i) w.write(LabelWrapper(keyOf(i)), true);
   Ops ops;
   Reader r(h, name.c_str(), ops);
   if (!r.initialize()) {
      state.SkipWithError("reader did not attach");
      return;
   }
   std::vector<LabelKey> keys = probes(n, hit);
   for (auto _ : state) {
      bool found = false;
      for (LabelKey const& k : keys) benchmark::DoNotOptimize(r.lookup(k, found, nullptr));
   }
   state.SetItemsProcessed(state.iterations() * keys.size());
   r.detach();
   w.detach();
   w.cleanup();
}

// ---- the direct reader while a writer process churns

void BM_ReaderChurn(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   bool hit = state.range(1) != 0;
   std::string name = tableName();
   int ready[2];
   if (::pipe(ready) != 0) {
      state.SkipWithError("pipe");
      return;
   }
   pid_t child = ::fork();
   if (child == 0) {
      Tolo::Platform::DebugHandler h("bench-writer", 0);
      Writer w(h, name.c_str(), Glima::MapDescriptor(Glima::writer, 4 * n, false), Ops(), "Bench::Labels");
      w.initialize();
      for (U32 i = 0; i < n; ++i) w.write(LabelWrapper(keyOf(i)), true);
      char c = 'r';
      [[maybe_unused]] auto wr = ::write(ready[1], &c, 1);
      // Rewrites present keys and adds and removes others until killed.
      LabelWrapper gone;
      for (U32 round = 0;; ++round) {
         for (U32 j = 0; j < 1000; ++j) {
            w.write(LabelWrapper(keyOf((round * 1000 + j) % n)), true);
            w.write(LabelWrapper(keyOf(5 * n + j)), true);
         }
         for (U32 j = 0; j < 1000; ++j) w.remove(keyOf(5 * n + j), gone);
      }
   }
   char c = 0;
   [[maybe_unused]] auto rd = ::read(ready[0], &c, 1);
   ::close(ready[0]);
   ::close(ready[1]);
   Tolo::Platform::DebugHandler h("bench", 0);
   Ops ops;
   Reader r(h, name.c_str(), ops);
   if (c != 'r' || !r.initialize()) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      state.SkipWithError("reader did not attach");
      return;
   }
   std::vector<LabelKey> keys = probes(n, hit);
   for (auto _ : state) {
      bool found = false;
      for (LabelKey const& k : keys) benchmark::DoNotOptimize(r.lookup(k, found, nullptr));
   }
   state.SetItemsProcessed(state.iterations() * keys.size());
   state.counters["restarts"] = static_cast<double>(r.readerCounters().chainRestarts);
   ::kill(child, SIGKILL);
   ::waitpid(child, nullptr, 0);
   r.detach();
   std::error_code ec;
   std::filesystem::remove_all(baseDir() + "/" + name, ec);
}

// ---- std::unordered_map

void BM_UnorderedMap(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   bool hit = state.range(1) != 0;
   std::unordered_map<LabelKey, LabelWrapper, KeyHash> m;
   for (U32 i = 0; i < n; ++i) m[keyOf(i)] = LabelWrapper(keyOf(i));
   std::vector<LabelKey> keys = probes(n, hit);
   for (auto _ : state) {
      for (LabelKey const& k : keys) benchmark::DoNotOptimize(m.find(k));
   }
   state.SetItemsProcessed(state.iterations() * keys.size());
}

// ---- LMDB, one read transaction per run

void BM_Lmdb(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   bool hit = state.range(1) != 0;
   static int instance = 0;
   std::string dir = baseDir() + "/lmdb" + std::to_string(instance++);
   std::filesystem::create_directories(dir);
   MDB_env* env = nullptr;
   MDB_dbi dbi = 0;
   mdb_env_create(&env);
   mdb_env_set_mapsize(env, std::size_t(n) * 400 + (64u << 20));
   mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0664);
   MDB_txn* txn = nullptr;
   mdb_txn_begin(env, nullptr, 0, &txn);
   mdb_dbi_open(txn, nullptr, 0, &dbi);
   for (U32 i = 0; i < n; ++i) {
      LabelKey k = keyOf(i);
      LabelWrapper v(k);
      MDB_val key{sizeof(k), &k};
      MDB_val val{sizeof(v), &v};
      mdb_put(txn, dbi, &key, &val, 0);
   }
   mdb_txn_commit(txn);
   std::vector<LabelKey> keys = probes(n, hit);
   for (auto _ : state) {
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
      for (LabelKey& k : keys) {
         MDB_val key{sizeof(k), &k};
         MDB_val val;
         benchmark::DoNotOptimize(mdb_get(txn, dbi, &key, &val));
      }
      mdb_txn_abort(txn);
   }
   state.SetItemsProcessed(state.iterations() * keys.size());
   mdb_env_close(env);
   std::error_code ec;
   std::filesystem::remove_all(dir, ec);
}

void args(benchmark::internal::Benchmark* b) {
   for (long n : {10000L, 1000000L}) {
      for (long hit : {1L, 0L}) b->Args({n, hit});
   }
}

BENCHMARK(BM_Reader)->Apply(args);
BENCHMARK(BM_ReaderChurn)->Apply(args);
BENCHMARK(BM_UnorderedMap)->Apply(args);
BENCHMARK(BM_Lmdb)->Apply(args);

// Collects nanoseconds per lookup by benchmark and arguments, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(std::vector<Run> const& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (auto const& run : runs) {
         if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
         double items = run.counters.count("items_per_second") ? double(run.counters.at("items_per_second")) : 0;
         if (items > 0) perLookup_[run.benchmark_name()] = 1e9 / items;
      }
   }
   void Finalize() override {
      ConsoleReporter::Finalize();
      std::printf("\nnanoseconds per lookup, and the direct reader's time relative to the others\n");
      for (char const* size : {"10000", "1000000"}) {
         for (char const* hit : {"1", "0"}) {
            std::string suffix = std::string("/") + size + "/" + hit;
            double reader = value("BM_Reader" + suffix);
            double churn = value("BM_ReaderChurn" + suffix);
            double map = value("BM_UnorderedMap" + suffix);
            double lmdb = value("BM_Lmdb" + suffix);
            std::printf("%8s entries %-4s reader %7.1f  churning %7.1f  unordered_map %7.1f  lmdb %7.1f   "
                        "reader/map %5.2f  reader/lmdb %5.2f  churning/reader %5.2f\n",
                        size, hit[0] == '1' ? "hit" : "miss", reader, churn, map, lmdb, ratio(reader, map),
                        ratio(reader, lmdb), ratio(churn, reader));
         }
      }
   }

private:
   double value(std::string const& name) const {
      auto it = perLookup_.find(name);
      return it == perLookup_.end() ? 0 : it->second;
   }
   static double ratio(double a, double b) { return b > 0 ? a / b : 0; }
   std::map<std::string, double> perLookup_;
};

} // namespace

int main(int argc, char** argv) {
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   benchmark::Shutdown();
   std::error_code ec;
   std::filesystem::remove_all(baseDir(), ec);
   return 0;
}
