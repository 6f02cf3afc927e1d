// The table writer against std::unordered_map (with the key's own hash and with a fast hash) and
// LMDB on tables of 10^4 and 10^6 LFIB-sized entries: an update of a present key (every key in
// one shuffled order), a lookup of a present key, and the insertion of an absent key followed by
// its removal. LMDB runs with one write transaction per update. After the runs the ratios of the
// medians are printed.
#include <memory>
#include <unordered_map>
#include "Glima/GlimaWriter.h"
#include "TableBench.h"

namespace {

using namespace TableBench;
using Writer = Glima::GlimaWriter<Key, Value, Ops>;

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("bench", 0);
   return h;
}

Writer& writerOf(U32 n) {
   static std::map<U32, std::unique_ptr<Writer>> writers;
   auto& w = writers[n];
   if (!w) {
      baseDir();
      std::string name = "writer" + std::to_string(n);
      w = std::make_unique<Writer>(handler(), name.c_str(), Glima::MapDescriptor(Glima::writer, 2 * n, false), Ops(),
                                   "Bench::Routes");
      w->initialize();
      for (U32 i = 0; i < n; ++i) w->write(Value(Route(keyOf(i))), true);
   }
   return *w;
}

template <typename Hash>
std::unordered_map<Key, Value, Hash>& mapOf(U32 n) {
   static std::map<U32, std::unordered_map<Key, Value, Hash>> maps;
   auto& m = maps[n];
   if (m.empty()) {
      // Sized up front, as the writer's table is (its capacity is 2n), so no update rehashes.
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

std::vector<Key> const& keysOf(U32 n) {
   static std::map<U32, std::vector<Key>> keys;
   auto& k = keys[n];
   if (k.empty()) k = shuffledKeys(n, true);
   return k;
}

// ---- the writer

void BM_WriterUpdate(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   Writer& w = writerOf(n);
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   U32 stamp = 1;
   for (auto _ : state) {
      benchmark::DoNotOptimize(w.write(Value(Route(keys[i], stamp)), true));
      if (++i == keys.size()) i = 0, ++stamp;
   }
}

void BM_WriterLookup(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   Writer& w = writerOf(n);
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   for (auto _ : state) {
      bool found = false;
      benchmark::DoNotOptimize(w.lookup(keys[i], found, nullptr));
      if (++i == keys.size()) i = 0;
   }
}

void BM_WriterInsertRemove(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   Writer& w = writerOf(n);
   U32 i = 0;
   Value gone;
   for (auto _ : state) {
      Key k = missOf(i);
      benchmark::DoNotOptimize(w.write(Value(Route(k)), true));
      benchmark::DoNotOptimize(w.remove(k, gone));
      if (++i == n) i = 0;
   }
}

// ---- std::unordered_map

template <typename Hash>
void mapUpdate(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   auto& m = mapOf<Hash>(n);
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   U32 stamp = 1;
   // The same work as the writer's update: find the present key, store a value built from the key
   // and the stamp; no memory clobber, which would make the compiler reload what the writer keeps
   // in registers.
   for (auto _ : state) {
      auto it = m.find(keys[i]);
      it->second = Value(Route(keys[i], stamp));
      benchmark::DoNotOptimize(it->second.stamp());
      if (++i == keys.size()) i = 0, ++stamp;
   }
}

template <typename Hash>
void mapLookup(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   auto const& m = mapOf<Hash>(n);
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   for (auto _ : state) {
      auto it = m.find(keys[i]);
      benchmark::DoNotOptimize(it);
      if (++i == keys.size()) i = 0;
   }
}

template <typename Hash>
void mapInsertRemove(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   auto& m = mapOf<Hash>(n);
   U32 i = 0;
   for (auto _ : state) {
      Key k = missOf(i);
      benchmark::DoNotOptimize(m.emplace(k, Value(Route(k))));
      benchmark::DoNotOptimize(m.erase(k));
      if (++i == n) i = 0;
   }
}

void BM_MapSameHashUpdate(benchmark::State& state) { mapUpdate<SameHash>(state); }
void BM_MapFastHashUpdate(benchmark::State& state) { mapUpdate<FastHash>(state); }
void BM_MapSameHashLookup(benchmark::State& state) { mapLookup<SameHash>(state); }
void BM_MapFastHashLookup(benchmark::State& state) { mapLookup<FastHash>(state); }
void BM_MapSameHashInsertRemove(benchmark::State& state) { mapInsertRemove<SameHash>(state); }
void BM_MapFastHashInsertRemove(benchmark::State& state) { mapInsertRemove<FastHash>(state); }

// ---- LMDB, one write transaction per update

void BM_LmdbUpdate(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   Lmdb& db = lmdbOf(n);
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   U32 stamp = 1;
   for (auto _ : state) {
      MDB_txn* txn = nullptr;
      mdb_txn_begin(db.env, nullptr, 0, &txn);
      db.put(txn, keys[i], Route(keys[i], stamp));
      mdb_txn_commit(txn);
      if (++i == keys.size()) i = 0, ++stamp;
   }
}

// The same with one transaction for the whole benchmark run (what a batch costs per update).
void BM_LmdbUpdateBatched(benchmark::State& state) {
   U32 n = static_cast<U32>(state.range(0));
   Lmdb& db = lmdbOf(n);
   std::vector<Key> const& keys = keysOf(n);
   std::size_t i = 0;
   U32 stamp = 1;
   MDB_txn* txn = nullptr;
   mdb_txn_begin(db.env, nullptr, 0, &txn);
   for (auto _ : state) {
      db.put(txn, keys[i], Route(keys[i], stamp));
      if (++i == keys.size()) i = 0, ++stamp;
   }
   mdb_txn_commit(txn);
}

BENCHMARK(BM_WriterUpdate)->Apply(sizes);
BENCHMARK(BM_MapSameHashUpdate)->Apply(sizes);
BENCHMARK(BM_MapFastHashUpdate)->Apply(sizes);
BENCHMARK(BM_LmdbUpdate)->Apply(sizes);
BENCHMARK(BM_LmdbUpdateBatched)->Apply(sizes);
BENCHMARK(BM_WriterLookup)->Apply(sizes);
BENCHMARK(BM_MapSameHashLookup)->Apply(sizes);
BENCHMARK(BM_MapFastHashLookup)->Apply(sizes);
BENCHMARK(BM_WriterInsertRemove)->Apply(sizes);
BENCHMARK(BM_MapSameHashInsertRemove)->Apply(sizes);
BENCHMARK(BM_MapFastHashInsertRemove)->Apply(sizes);

} // namespace

int main(int argc, char** argv) {
   RatioReporter reporter;
   for (std::string n : {"10000", "1000000"}) {
      reporter.ratio("writer / map same hash, update, " + n, "BM_WriterUpdate/" + n, "BM_MapSameHashUpdate/" + n,
                     n == "1000000" ? "goal <= 1.2" : "");
      reporter.ratio("writer / map fast hash, update, " + n, "BM_WriterUpdate/" + n, "BM_MapFastHashUpdate/" + n);
      reporter.ratio("lmdb one txn per update / writer (times faster), " + n, "BM_LmdbUpdate/" + n,
                     "BM_WriterUpdate/" + n, n == "1000000" ? "goal >= 4" : "");
      reporter.ratio("lmdb batched / writer (times faster), update, " + n, "BM_LmdbUpdateBatched/" + n,
                     "BM_WriterUpdate/" + n);
      reporter.ratio("writer / map same hash, lookup, " + n, "BM_WriterLookup/" + n, "BM_MapSameHashLookup/" + n);
      reporter.ratio("writer / map same hash, insert+remove, " + n, "BM_WriterInsertRemove/" + n,
                     "BM_MapSameHashInsertRemove/" + n);
   }
   return runWith(argc, argv, reporter);
}
