// The set-up the attribute-log benchmarks share, over the in-process loopback: a writer's full
// copy into a new replica on the other side, and change records on an established replica.
#pragma once
#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace AttrLogBench {

// The adapter of `writer` on side a of `link`, its full copy sent.
template <typename E>
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> publish(Kiv::Ptr<E> const& writer, Kiv::NboAttrLog::Loopback& link) {
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa =
      writer->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.a()->out());
   sa->kivInstantiateSerialize();
   return sa;
}

// Each iteration: the writer's full copy, delivered and applied to a new replica; `complete`
// (E const&) tells whether the replica holds everything. Counts `records` records per copy.
template <typename E, typename Complete>
void fullCopyThroughTheLoopback(benchmark::State& state, Kiv::Ptr<E> const& writer, U64 records,
                                Complete complete) {
   U64 sent = 0;
   for (auto _ : state) {
      auto link = std::make_unique<Kiv::NboAttrLog::Loopback>();
      Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = publish(writer, *link);
      link->pump();
      auto replica = link->b()->replicas().size() == 1 ? Kiv::ptrCast<E>(link->b()->replicas()[0]) : Kiv::Ptr<E>();
      if (!replica || !complete(*replica)) state.SkipWithError("incomplete replica");
      sent += records;
      state.PauseTiming();
      sa = nullptr;
      replica = nullptr;
      link.reset();
      state.ResumeTiming();
   }
   state.counters["records/s"] = benchmark::Counter(double(sent), benchmark::Counter::kIsRate);
}

// Each iteration (round 1, 2, ...): `changes` changes of an established replica's writer, one
// record each (`change(c, round)` makes change c), delivered in batches of 1000.
template <typename E, typename Change>
void changesThroughTheLoopback(benchmark::State& state, Kiv::Ptr<E> const& writer, U32 changes, Change change) {
   auto link = std::make_unique<Kiv::NboAttrLog::Loopback>();
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> sa = publish(writer, *link);
   link->pump();
   U64 records = 0;
   U32 round = 0;
   for (auto _ : state) {
      ++round;
      for (U32 c = 0; c < changes; ++c) {
         change(c, round);
         if (c % 1000 == 999) link->pump();
      }
      link->pump();
      records += changes;
   }
   state.counters["records/s"] = benchmark::Counter(double(records), benchmark::Counter::kIsRate);
   sa = nullptr;
}

} // namespace AttrLogBench
