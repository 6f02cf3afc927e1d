// The direct lock-free reader's lookups against std::unordered_map::find (with the key's own hash
// and with a fast hash) and LMDB's mdb_get: hits and misses on tables of 10^4 and 10^6 LFIB-sized
// entries, every key probed in one shuffled order, and hits while a writer process keeps
// rewriting, adding and removing entries. After the runs the ratios of the medians are printed.
//
// LMDB runs two ways. A direct-reader lookup answers from the table as the writer last left it, so
// LMDB's counterpart is a read transaction per lookup, taken the way its documentation advises for
// short reads that follow one another: one transaction handle, renewed before each mdb_get and
// reset after it. Beside it LMDB runs with one read transaction held for the whole run (one
// snapshot for every lookup, which never sees a later commit and which the documentation advises
// against keeping long).
#include <csignal>
#include <memory>
#include <sys/wait.h>
#include <unordered_map>
#include "Glima/GlimaReader.h"
#include "Glima/GlimaWriter.h"
#include "TableBench.h"

namespace {

using namespace TableBench;
using Writer = Glima::GlimaWriter<Key, Value, Ops>;
using Reader = Glima::GlimaReader<Key, Value, Ops>;

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("bench", 0);
   return h;
}

std::string tableName(U32 n) { return "reader" + std::to_string(n); }

// One writer table of n entries per size, kept for the whole run.
Writer& writerOf(U32 n) {
   static std::map<U32, std::unique_ptr<Writer>> writers;
   auto& w = writers[n];
   if (!w) {
      baseDir();
      w = std::make_unique<Writer>(handler(), tableName(n).c_str(), Glima::MapDescriptor(Glima::writer, 2 * n, false),
                                   Ops(), "Bench::Routes");
      w->initialize();
      for (U32 i = 0; i < n; ++i) w->write(Value(Route(keyOf(i))), true);
   }
   return *w;
}

template <typename Hash>
std::unordered_map<Key, Value, Hash> const& mapOf(U32 n) {
   static std::map<U32, std::unordered_map<Key, Value, Hash>> maps;
   auto& m = maps[n];
   if (m.empty()) {
      // Sized up front, as the writer's table is (its capacity is 2n), so the fill does not rehash.
      m.reserve(2 * n);
      for (U32 i = 0; i < n; ++i) m.emplace(keyOf(i), Value(Route(keyOf(i))));
   }
   return m;
}

Lmdb& lmdbOf(U32 n) {
   static std::map<U32, std::unique_ptr<Lmdb>> dbs;
   auto& db = dbs[n];
   if (!db) db = std::make_unique<Lmdb>(n);
   return *db;
}

std::vector<Key> const& keysOf(U32 n, bool hit) {
   static std::map<std::pair<U32, bool>, std::vector<Key>> keys;
   auto& k = keys[{n, hit}];
   if (k.empty()) k = shuffledKeys(n, hit);
   return k;
}

// ---- the direct reader

void readerLookups(benchmark::State& state, bool hit) {
   U32 n = static_cast<U32>(state.range(0));
   writerOf(n);
   Ops ops;
   Reader r(handler(), tableName(n).c_str(), ops);
   if (!r.initialize()) {
      state.SkipWithError("reader did not attach");
      return;
   }
   std::vector<Key> const& keys = keysOf(n, hit);
   std::size_t i = 0;
   U64 missed = 0;
   for (auto _ : state) {
      bool found = false;
      benchmark::DoNotOptimize(r.lookup(keys[i], found, nullptr));
      missed += found != hit;
      if (++i == keys.size()) i = 0;
   }
   if (missed) state.SkipWithError("wrong lookup result");
   r.detach();
}
void BM_ReaderHit(benchmark::State& state) { readerLookups(state, true); }
void BM_ReaderMiss(benchmark::State& state) { readerLookups(state, false); }

// ---- std::unordered_map

template <typename Hash>
void mapLookups(benchmark::State& state, bool hit) {
   U32 n = static_cast<U32>(state.range(0));
   auto const& m = mapOf<Hash>(n);
   std::vector<Key> const& keys = keysOf(n, hit);
   std::size_t i = 0;
   for (auto _ : state) {
      auto it = m.find(keys[i]);
      benchmark::DoNotOptimize(it);
      if (it != m.end()) benchmark::DoNotOptimize(it->second);
      if (++i == keys.size()) i = 0;
   }
}
void BM_MapSameHashHit(benchmark::State& state) { mapLookups<SameHash>(state, true); }
void BM_MapSameHashMiss(benchmark::State& state) { mapLookups<SameHash>(state, false); }
void BM_MapFastHashHit(benchmark::State& state) { mapLookups<FastHash>(state, true); }
void BM_MapFastHashMiss(benchmark::State& state) { mapLookups<FastHash>(state, false); }

// ---- LMDB, one read transaction per benchmark run

void lmdbLookups(benchmark::State& state, bool hit) {
   U32 n = static_cast<U32>(state.range(0));
   Lmdb& db = lmdbOf(n);
   std::vector<Key> const& keys = keysOf(n, hit);
   MDB_txn* txn = nullptr;
   mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn);
   std::size_t i = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(db.get(txn, keys[i]));
      if (++i == keys.size()) i = 0;
   }
   mdb_txn_abort(txn);
}
void BM_LmdbHit(benchmark::State& state) { lmdbLookups(state, true); }
void BM_LmdbMiss(benchmark::State& state) { lmdbLookups(state, false); }

// ---- LMDB, one read transaction per lookup: one handle, renewed and reset around each mdb_get.
// The value found is copied out before the reset (its memory is LMDB's only while the transaction
// lives), as the direct reader copies it.

void lmdbRenewedLookups(benchmark::State& state, bool hit) {
   U32 n = static_cast<U32>(state.range(0));
   Lmdb& db = lmdbOf(n);
   std::vector<Key> const& keys = keysOf(n, hit);
   MDB_txn* txn = nullptr;
   if (mdb_txn_begin(db.env, nullptr, MDB_RDONLY, &txn) != 0) {
      state.SkipWithError("mdb_txn_begin");
      return;
   }
   mdb_txn_reset(txn);
   std::size_t i = 0;
   U64 wrong = 0;
   Route copy;
   for (auto _ : state) {
      wrong += mdb_txn_renew(txn) != 0;
      Key k = keys[i];
      MDB_val key{sizeof(k), &k};
      MDB_val val;
      int const rc = mdb_get(txn, db.dbi, &key, &val);
      if (rc == 0 && val.mv_size == sizeof(copy)) std::memcpy(static_cast<void*>(&copy), val.mv_data, sizeof(copy));
      benchmark::DoNotOptimize(copy);
      wrong += (rc == 0) != hit;
      mdb_txn_reset(txn);
      if (++i == keys.size()) i = 0;
   }
   mdb_txn_abort(txn);
   if (wrong) state.SkipWithError("wrong lookup result");
}
void BM_LmdbRenewedHit(benchmark::State& state) { lmdbRenewedLookups(state, true); }
void BM_LmdbRenewedMiss(benchmark::State& state) { lmdbRenewedLookups(state, false); }

// ---- the direct reader while a writer process churns

void BM_ReaderHitChurn(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   std::string name = "churn" + std::to_string(n);
   static int instance = 0;
   name += "-" + std::to_string(instance++);
   int ready[2];
   if (::pipe(ready) != 0) {
      state.SkipWithError("pipe");
      return;
   }
   std::fflush(nullptr);
   pid_t child = ::fork();
   if (child == 0) {
      Tolo::Platform::DebugHandler h("bench-writer", 0);
      Writer w(h, name.c_str(), Glima::MapDescriptor(Glima::writer, 2 * n, false), Ops(), "Bench::Routes");
      w.initialize();
      for (U32 i = 0; i < n; ++i) w.write(Value(Route(keyOf(i))), true);
      char c = 'r';
      [[maybe_unused]] auto wr = ::write(ready[1], &c, 1);
      // Rewrites present keys and adds and removes absent ones until killed.
      Value gone;
      for (U32 round = 0;; ++round) {
         for (U32 j = 0; j < 1000; ++j) {
            w.write(Value(Route(keyOf((round * 1000 + j) % n), round)), true);
            w.write(Value(Route(missOf(j))), true);
         }
         for (U32 j = 0; j < 1000; ++j) w.remove(missOf(j), gone);
      }
   }
   char c = 0;
   [[maybe_unused]] auto rd = ::read(ready[0], &c, 1);
   ::close(ready[0]);
   ::close(ready[1]);
   Ops ops;
   Reader r(handler(), name.c_str(), ops);
   if (c != 'r' || !r.initialize()) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      state.SkipWithError("reader did not attach");
      return;
   }
   std::vector<Key> const& keys = keysOf(n, true);
   std::size_t i = 0;
   U64 missed = 0;
   for (auto _ : state) {
      bool found = false;
      benchmark::DoNotOptimize(r.lookup(keys[i], found, nullptr));
      missed += !found;
      if (++i == keys.size()) i = 0;
   }
   state.counters["restarts"] = static_cast<double>(r.readerCounters().chainRestarts);
   ::kill(child, SIGKILL);
   ::waitpid(child, nullptr, 0);
   r.detach();
   std::error_code ec;
   std::filesystem::remove_all(baseDir() + "/" + name, ec);
   if (missed) state.SkipWithError("a present key was not found");
}

BENCHMARK(BM_ReaderHit)->Apply(sizes);
BENCHMARK(BM_MapSameHashHit)->Apply(sizes);
BENCHMARK(BM_MapFastHashHit)->Apply(sizes);
BENCHMARK(BM_LmdbRenewedHit)->Apply(sizes);
BENCHMARK(BM_LmdbHit)->Apply(sizes);
BENCHMARK(BM_ReaderMiss)->Apply(sizes);
BENCHMARK(BM_MapSameHashMiss)->Apply(sizes);
BENCHMARK(BM_MapFastHashMiss)->Apply(sizes);
BENCHMARK(BM_LmdbRenewedMiss)->Apply(sizes);
BENCHMARK(BM_LmdbMiss)->Apply(sizes);
BENCHMARK(BM_ReaderHitChurn)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
   RatioReporter reporter;
   for (std::string n : {"10000", "1000000"}) {
      for (std::string hit : {"Hit", "Miss"}) {
         std::string what = (hit == "Hit" ? "lookup hit, " : "lookup miss, ") + n;
         std::string goal = hit == "Hit" ? "goal <= 1.15" : "";
         reporter.ratio("reader / map same hash, " + what, "BM_Reader" + hit + "/" + n, "BM_MapSameHash" + hit + "/" + n, goal);
         reporter.ratio("reader / map fast hash, " + what, "BM_Reader" + hit + "/" + n, "BM_MapFastHash" + hit + "/" + n);
         reporter.ratio("lmdb, a read txn a lookup / reader, " + what, "BM_LmdbRenewed" + hit + "/" + n,
                        "BM_Reader" + hit + "/" + n, hit == "Hit" && n == "1000000" ? "goal >= 2.5" : "");
         reporter.ratio("lmdb, one read txn a run / reader, " + what, "BM_Lmdb" + hit + "/" + n, "BM_Reader" + hit + "/" + n);
      }
      reporter.ratio("churning reader / reader, lookup hit, " + n, "BM_ReaderHitChurn/" + n, "BM_ReaderHit/" + n);
   }
   return runWith(argc, argv, reporter);
}
