// The table writer against std::unordered_map and LMDB: write (new keys), update (existing keys),
// remove and lookup on tables of 10^4 and 10^6 entries of 64-byte keys and values. LMDB runs with
// one write transaction per operation and with one transaction for a whole batch. After the runs
// the ratios of the writer's time per operation to each of the others are printed.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "../tests/support/EngineTestTypes.h"
#include "Glima/ConquerWriter.h"
#include "Glima/GlimaWriter.h"
#include "Glima/RootPath.h"

namespace {

using EngineTest::LabelKey;
using EngineTest::LabelWrapper;
using Ops = Glima::FixedSizeOps<LabelKey, LabelWrapper, Glima::ConquerWriter>;
using Writer = Glima::GlimaWriter<LabelKey, LabelWrapper, Ops>;

struct KeyHash {
   std::size_t operator()(LabelKey const& k) const { return k.hash(); }
};

LabelKey keyOf(U32 i) { return LabelKey(i * 2654435761u, 16 + (i & 0xFFFF)); }

// Operations per measured run: enough keys to remove without emptying the table.
U32 opsFor(U32 n) { return n < 40000 ? n / 2 : 20000; }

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

// A shuffled order of the n prefilled keys.
std::vector<U32> shuffled(U32 n, U32 count) {
   std::vector<U32> v(n);
   for (U32 i = 0; i < n; ++i) v[i] = i;
   std::shuffle(v.begin(), v.end(), std::mt19937(7));
   v.resize(count);
   return v;
}

enum Op { opWrite, opUpdate, opRemove, opLookup };

// ---- the writer

void BM_Glima(benchmark::State& state) {
   Op op = static_cast<Op>(state.range(0));
   U32 n = static_cast<U32>(state.range(1));
   U32 count = opsFor(n);
   Tolo::Platform::DebugHandler h("bench", 0);
   static int instance = 0;
   std::string name = "bench" + std::to_string(instance++);
   Writer w(h, name.c_str(), Glima::MapDescriptor(Glima::writer, 4 * n, false), Ops(), "Bench::Labels");
   w.initialize();
   for (U32 i = 0; i < n; ++i) w.write(LabelWrapper(keyOf(i)), true);
   std::vector<U32> order = shuffled(n, count);
   for (auto _ : state) {
      switch (op) {
      case opWrite:
         for (U32 i = 0; i < count; ++i) w.write(LabelWrapper(keyOf(n + i)), true);
         break;
      case opUpdate:
         for (U32 i : order) w.write(LabelWrapper(keyOf(i)), true);
         break;
      case opRemove: {
         LabelWrapper gone;
         for (U32 i : order) w.remove(keyOf(i), gone);
         break;
      }
      case opLookup: {
         bool found = false;
         for (U32 i : order) benchmark::DoNotOptimize(w.lookup(keyOf(i), found, nullptr));
         break;
      }
      }
   }
   state.SetItemsProcessed(state.iterations() * count);
   w.detach();
   w.cleanup();
}

// ---- std::unordered_map

void BM_UnorderedMap(benchmark::State& state) {
   Op op = static_cast<Op>(state.range(0));
   U32 n = static_cast<U32>(state.range(1));
   U32 count = opsFor(n);
   std::unordered_map<LabelKey, LabelWrapper, KeyHash> m;
   for (U32 i = 0; i < n; ++i) m[keyOf(i)] = LabelWrapper(keyOf(i));
   std::vector<U32> order = shuffled(n, count);
   for (auto _ : state) {
      switch (op) {
      case opWrite:
         for (U32 i = 0; i < count; ++i) m[keyOf(n + i)] = LabelWrapper(keyOf(n + i));
         break;
      case opUpdate:
         for (U32 i : order) m[keyOf(i)] = LabelWrapper(keyOf(i));
         break;
      case opRemove:
         for (U32 i : order) m.erase(keyOf(i));
         break;
      case opLookup:
         for (U32 i : order) benchmark::DoNotOptimize(m.find(keyOf(i)));
         break;
      }
   }
   state.SetItemsProcessed(state.iterations() * count);
}

// ---- LMDB

struct Lmdb {
   MDB_env* env = nullptr;
   MDB_dbi dbi = 0;
   std::string dir;
   explicit Lmdb(U32 n) {
      static int instance = 0;
      dir = baseDir() + "/lmdb" + std::to_string(instance++);
      std::filesystem::create_directories(dir);
      mdb_env_create(&env);
      mdb_env_set_mapsize(env, std::size_t(n) * 4 * 400 + (64u << 20));
      mdb_env_open(env, dir.c_str(), MDB_NOSYNC | MDB_NOMETASYNC | MDB_WRITEMAP, 0664);
      MDB_txn* txn = nullptr;
      mdb_txn_begin(env, nullptr, 0, &txn);
      mdb_dbi_open(txn, nullptr, 0, &dbi);
      for (U32 i = 0; i < n; ++i) put(txn, i);
      mdb_txn_commit(txn);
   }
   ~Lmdb() {
      mdb_env_close(env);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
   }
   void put(MDB_txn* txn, U32 i) {
      LabelKey k = keyOf(i);
      LabelWrapper v(k);
      MDB_val key{sizeof(k), &k};
      MDB_val val{sizeof(v), &v};
      mdb_put(txn, dbi, &key, &val, 0);
   }
   void del(MDB_txn* txn, U32 i) {
      LabelKey k = keyOf(i);
      MDB_val key{sizeof(k), &k};
      mdb_del(txn, dbi, &key, nullptr);
   }
};

void runLmdb(benchmark::State& state, bool batched) {
   Op op = static_cast<Op>(state.range(0));
   U32 n = static_cast<U32>(state.range(1));
   U32 count = opsFor(n);
   Lmdb db(n);
   std::vector<U32> order = shuffled(n, count);
   for (auto _ : state) {
      if (op == opLookup) {
         MDB_txn* txn = nullptr;
         mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
         for (U32 i : order) {
            LabelKey k = keyOf(i);
            MDB_val key{sizeof(k), &k};
            MDB_val val;
            benchmark::DoNotOptimize(mdb_get(txn, db.dbi, &key, &val));
         }
         mdb_txn_abort(txn);
         continue;
      }
      MDB_txn* txn = nullptr;
      if (batched) mdb_txn_begin(db.env, nullptr, 0, &txn);
      for (U32 j = 0; j < count; ++j) {
         if (!batched) mdb_txn_begin(db.env, nullptr, 0, &txn);
         switch (op) {
         case opWrite: db.put(txn, n + j); break;
         case opUpdate: db.put(txn, order[j]); break;
         case opRemove: db.del(txn, order[j]); break;
         default: break;
         }
         if (!batched) mdb_txn_commit(txn);
      }
      if (batched) mdb_txn_commit(txn);
   }
   state.SetItemsProcessed(state.iterations() * count);
}

void BM_LmdbPerOp(benchmark::State& state) { runLmdb(state, false); }
void BM_LmdbBatched(benchmark::State& state) { runLmdb(state, true); }

void args(benchmark::internal::Benchmark* b) {
   for (int op = opWrite; op <= opLookup; ++op) {
      for (int n : {10000, 1000000}) b->Args({op, n});
   }
   b->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Glima)->Apply(args);
BENCHMARK(BM_UnorderedMap)->Apply(args);
BENCHMARK(BM_LmdbPerOp)->Apply(args);
BENCHMARK(BM_LmdbBatched)->Apply(args);

// Keeps every run's time per operation, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
   void ReportRuns(std::vector<Run> const& runs) override {
      for (auto const& r : runs) {
         auto it = r.counters.find("items_per_second");
         if (it != r.counters.end() && it->second.value > 0) nsPerOp[r.benchmark_name()] = 1e9 / it->second.value;
      }
      ConsoleReporter::ReportRuns(runs);
   }
   std::map<std::string, double> nsPerOp;
};

} // namespace

int main(int argc, char** argv) {
   baseDir();
   benchmark::Initialize(&argc, argv);
   RatioReporter reporter;
   benchmark::RunSpecifiedBenchmarks(&reporter);
   char const* opNames[] = {"write", "update", "remove", "lookup"};
   std::printf("\n%-8s %9s %12s %14s %14s %14s %14s %14s\n", "op", "entries", "glima ns/op", "unordered ns",
               "glima/unord", "glima/lmdb-op", "glima/lmdb-bt", "lmdb-op ns");
   for (int op = opWrite; op <= opLookup; ++op) {
      for (int n : {10000, 1000000}) {
         std::string suffix = "/" + std::to_string(op) + "/" + std::to_string(n) + "/iterations:1";
         double g = reporter.nsPerOp["BM_Glima" + suffix];
         double u = reporter.nsPerOp["BM_UnorderedMap" + suffix];
         double lo = reporter.nsPerOp["BM_LmdbPerOp" + suffix];
         double lb = reporter.nsPerOp["BM_LmdbBatched" + suffix];
         if (g == 0) continue;
         std::printf("%-8s %9d %12.1f %14.1f %14.2f %14.2f %14.2f %14.1f\n", opNames[op], n, g, u,
                     u > 0 ? g / u : 0.0, lo > 0 ? g / lo : 0.0, lb > 0 ? g / lb : 0.0, lo);
      }
   }
   std::error_code ec;
   std::filesystem::remove_all(baseDir(), ec);
   return 0;
}
