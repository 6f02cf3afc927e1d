// Slot and slab tables driven without the hash index: a writer table with its own policy bundle
// and a reader table with its own, plus the test values both sides agree on. Every value carries
// a pattern derived from its key and a generation, so that a reader can tell a whole value from
// a torn one.
#pragma once
#include <string>
#include "Glima/SlotReader.h"
#include "Glima/SlotWriter.h"
#include "support/EngineTestSupport.h"

namespace EngineTest {

// The name of via `index` in generation `gen`: "<index>:<gen>:" and a filler whose length varies
// with both, so that successive generations land in different size classes.
inline std::string viaName(U32 index, U32 gen) {
   std::string s = std::to_string(index) + ":" + std::to_string(gen) + ":";
   std::size_t room = ViaValue::maxName - s.size();
   std::size_t fill = (std::size_t(index) * 7 + std::size_t(gen) * 13) % (room + 1);
   s.append(fill, static_cast<char>('a' + (index + gen) % 26));
   return s;
}

inline ViaWrapper via(U32 index, U32 gen) {
   return ViaWrapper(ViaValue(ViaKey(1, 3, index), viaName(index, gen), gen));
}

inline bool wellFormed(ViaValue const& v) {
   ViaKey k = v.key();
   return k.source == 1 && k.viaType == 3 && v.name() == viaName(k.index, v.payloadType());
}

inline LabelWrapper label(U32 index, U32 gen) {
   LabelKey k(index, gen);
   for (U32 j = 4; j < sizeof(k.fec); ++j) k.fec[j] = static_cast<unsigned char>(index * 31 + gen * 17 + j);
   return LabelWrapper(LabelEntry(k));
}

inline bool wellFormed(LabelEntry const& e) {
   LabelKey k = e.key();
   for (U32 j = 4; j < sizeof(k.fec); ++j) {
      if (k.fec[j] != static_cast<unsigned char>(k.fecId() * 31 + k.label * 17 + j)) return false;
   }
   return true;
}

template <typename OpsT>
struct Kinds;
template <>
struct Kinds<ViaOps> {
   // Every generation of a key's value keeps the key; the slot's rhash names it.
   static constexpr bool stableKey = true;
   using Key = ViaKey;
   using Wrapper = ViaWrapper;
   static Wrapper make(U32 index, U32 gen) { return via(index, gen); }
   static U32 indexOf(Wrapper const& w) { return w.key().index; }
   static U32 genOf(Wrapper const& w) { return w.payloadType(); }
};
template <>
struct Kinds<LabelOps> {
   // The value is its key, so the generation is part of the key.
   static constexpr bool stableKey = false;
   using Key = LabelKey;
   using Wrapper = LabelWrapper;
   static Wrapper make(U32 index, U32 gen) { return label(index, gen); }
   static U32 indexOf(Wrapper const& w) { return w.key().fecId(); }
   static U32 genOf(Wrapper const& w) { return w.key().label; }
};

template <typename OpsT>
struct WriterSide {
   using K = typename Kinds<OpsT>::Key;
   using VW = typename Kinds<OpsT>::Wrapper;
   using Table = Glima::SlotWriterTable<K, VW, OpsT>;

   WriterSide(Tolo::Platform::DebugHandler& handler, std::string const& name,
              Glima::SlotWriterTableBase::Config const& config,
              std::string const& classType = "Glima::GlimaWriter")
      : root(handler, name, !config.local), table(handler, root, ops, config, counters, classType) {
      table.initStorage();
   }

   // Takes a slot for `value` and stores it.
   U32 insert(VW const& value) {
      U32 s = table.alloc(ops.keyOps.hash(value.fwkKey()));
      table.store(s, value);
      return s;
   }

   Glima::RootPath root;
   OpsT ops;
   Glima::Writer::Counters counters;
   Table table;
};

template <typename OpsT>
struct ReaderSide {
   using K = typename Kinds<OpsT>::Key;
   using VW = typename Kinds<OpsT>::Wrapper;
   using Table = Glima::SlotReaderTable<K, VW, OpsT>;

   ReaderSide(Tolo::Platform::DebugHandler& handler, std::string const& name,
              SharedMem::GorvaId gorvaId)
      : root(handler, name), table(handler, root, ops), gorva(gorvaId) {
      table.initStorage();
      if (auto* slabs = table.slabs()) slabs->gorvaIs(gorva);
   }

   // Maps and validates the header, then maps the slots.
   bool attach(std::string* why = nullptr) {
      std::string reason;
      bool ok = table.attach() && table.validate(gorva, reason);
      if (ok) table.doResize();
      if (why) *why = reason;
      return ok;
   }

   Glima::RootPath root;
   OpsT ops;
   Table table;
   SharedMem::GorvaId gorva;
};

} // namespace EngineTest
