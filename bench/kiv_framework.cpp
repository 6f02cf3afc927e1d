// Costs of the framework's hot paths: a setter with and without observers, keyed collection
// lookups and updates, and counted-pointer copies.
#include "Kiv/Entity.h"
#include "Kiv/HashMap2018.h"
#include "Kiv/NotifieeList.h"

#include <benchmark/benchmark.h>

namespace {

// The observed entity for the setter benchmarks; it owns the head of its observer list and
// releases it in its destructor.
class Counter : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   explicit Counter(Kiv::Name const& name) : Kiv::Entity(name) {}
   ~Counter() override { Kiv::NotifieeList::destroy(kivNotifieeList_); }
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   void valueIs(U32 v);

private:
   U32 value_ = 0;
   // Mutable because the const notifieeList() hands out this pointer's address as non-const, so
   // the list can change through a const Counter.
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class Counter::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<Counter>(n); }
   virtual void onValue() { ++seen; }
   U64 seen = 0;
};

void Counter::valueIs(U32 v) {
   // An equal value returns before notify, so observers run only on a real change; setterUnchanged
   // times this early return.
   if (value_ == v) return;
   value_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onValue);
}

void setterWithObservers(benchmark::State& state) {
   auto c = Kiv::allocate<Counter>("c");
   std::vector<Kiv::Ptr<Counter::NotifieeConst>> observers;
   for (int i = 0; i < state.range(0); ++i) {
      observers.push_back(Kiv::allocate<Counter::NotifieeConst>());
      observers.back()->notifierIs(c);
      observers.back()->isRegisteredNotifieeIs(true);
   }
   U32 v = 0;
   // Pre-increment makes the first value 1, not the initial 0, so each call differs from the
   // stored value and notifies, even when v wraps.
   for (auto _ : state) c->valueIs(++v);
   state.SetItemsProcessed(state.iterations());
}
BENCHMARK(setterWithObservers)->Arg(0)->Arg(1)->Arg(8);

void setterUnchanged(benchmark::State& state) {
   auto c = Kiv::allocate<Counter>("c");
   // Stores 7 before timing, so no timed call changes the value.
   c->valueIs(7);
   for (auto _ : state) c->valueIs(7);
}
BENCHMARK(setterUnchanged);

struct Node : Kiv::HashMap2018NodeExternKey<U32, U32> {
   using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
};

void hashMapFind(benchmark::State& state) {
   Kiv::HashMap2018<Node, U32, U32> m;
   U32 const n = static_cast<U32>(state.range(0));
   for (U32 k = 0; k < n; ++k) m.set(k, k);
   U32 k = 0;
   for (auto _ : state) {
      benchmark::DoNotOptimize(m.find(k));
      // 7919 is odd and n a power of two, so the walk visits all n keys before repeating; with n =
      // 16 the step is 15, giving 0, 15, 14.
      k = (k + 7919) % n;
   }
}
BENCHMARK(hashMapFind)->Arg(1 << 4)->Arg(1 << 16);

void hashMapInsertRemove(benchmark::State& state) {
   Kiv::HashMap2018<Node, U32, U32> m;
   for (U32 k = 0; k < 1024; ++k) m.set(k, k);
   U32 k = 1024;
   for (auto _ : state) {
      m.set(k, k);
      // Removing the oldest key holds the map at 1024 entries between iterations: the first pass
      // adds 1024 and removes 0.
      m.remove(k - 1024);
      ++k;
   }
}
BENCHMARK(hashMapInsertRemove);

void ptrCopy(benchmark::State& state) {
   auto c = Kiv::allocate<Counter>("c");
   for (auto _ : state) {
      // The copy dies at the end of each iteration, so one pass times both taking and dropping a
      // reference; c keeps the object alive throughout.
      Kiv::Ptr<Counter> copy = c;
      benchmark::DoNotOptimize(copy.ptr());
   }
}
BENCHMARK(ptrCopy);

} // namespace

BENCHMARK_MAIN();
