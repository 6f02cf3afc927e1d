#include "lfib/MplsLfibWriter.h"

#include "Flipset/Toggle.h"
#include "Glima/GlimaWriter.h"
#include "Kiv/Exception.h"
#include "Kiv/TraceHandle.h"
#include "lfib/MplsLfib.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Mpls {

// ---- Mpls::ConsolidatedLfibRoute --------------------------------------------------------------

void ConsolidatedLfibRoute::verifyVia(LfibViaKey const& vk) const {
   if (vk == LfibViaKey()) return;
   throw Kiv::InternalException(
      "MplsLfibWriter:25 void Mpls::ConsolidatedLfibRoute::verifyVia(const Mpls::LfibViaKey&) const "
      "-- assertion failed(vk == LfibViaKey()): Vias in ConsolidatedLfibRoute should have an unset "
      "key only");
}

void ConsolidatedLfibRoute::kiv_handleMplsVia(LfibMplsVia const& via) const { verifyVia(via.key()); }
void ConsolidatedLfibRoute::kiv_handlePwVia(LfibPwVia const& via) const { verifyVia(via.key()); }
void ConsolidatedLfibRoute::kiv_handleExtFecVia(LfibExtFecVia const& via) const { verifyVia(via.key()); }

namespace LfibWriterToggle {

namespace {

constexpr U32 stateBit = 0x1;
constexpr U32 settledBit = 0x2;

// Constant-initialised, so the load-time read may run before this unit's other statics exist.
U32 toggleWord = 0;

} // namespace

U32 word() { return toggleWord; }

void loadTimeRead() { toggleWord = Flipset::getToggleState(toggleName, false); }

bool settledState() {
   if (!(toggleWord & settledBit)) toggleWord = Flipset::getToggleState(toggleName, true);
   return (toggleWord & stateBit) != 0;
}

} // namespace LfibWriterToggle

// ---- Mpls::LfibWriter -------------------------------------------------------------------------

namespace {

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle h("MplsLfibWriter");
   return h;
}

[[noreturn]] void writerAssert(int line, char const* signature, char const* expression, char const* message) {
   throw Kiv::InternalException("MplsLfibWriter:" + std::to_string(line) + " " + signature +
                                " -- assertion failed(" + expression + "): " + message);
}

[[noreturn]] void disagree(std::string const& text) { throw Kiv::InternalException("lfibRouteIs: " + text); }

template <typename K>
std::string textOf(K const& k) {
   return valueToStrep(k).str();
}

constexpr char const* viaDelSignature = "void Mpls::LfibWriter::lfibViaDel(const Mpls::LfibViaKey&)";

// Whether lfibViaDel takes a key of this kind (the others raise).
bool removableKind(LfibViaType t) {
   return t != viaTypeMplsUnknown_ && t != viaTypeNexthopGroup_ && t < viaTypeMax_;
}

// Raises lfibViaDel's text for a kind it does not take.
void checkRemovableKind(LfibViaType t) {
   if (t == viaTypeNexthopGroup_) writerAssert(179, viaDelSignature, "false", "viaType not yet supported");
   if (!removableKind(t)) writerAssert(186, viaDelSignature, "false", "invalid viaType");
}

// One table of the status, by its accessors.
#define LFIB_WRITER_TABLE(Name, attr, Attr, K, V)                                                       \
   struct Name {                                                                                       \
      using Key = K;                                                                                   \
      using Value = V;                                                                                 \
      static constexpr char const* name = #attr;                                                       \
      static auto const& table(LfibStatus const& s) { return s.kiv##Attr##Table(); }                   \
      static auto& front(LfibStatus& s) { return s.kiv##Attr##Table(); }                               \
      static Value lookup(LfibStatus const& s, Key const& k) { return s.attr(k); }                     \
      static bool contains(LfibStatus const& s, Key const& k) { return s.attr##Contains(k); }          \
      static void is(LfibStatus& s, Value const& v) { s.attr##Is(v); }                                 \
      static Value del(LfibStatus& s, Key const& k) { return s.attr##Del(k); }                         \
      /* The same with the key's hash() given. */                                                      \
      static Value lookup(LfibStatus const& s, Key const& k, U32 h) { return s.attr(k, h); }           \
      static void is(LfibStatus& s, Value const& v, U32 h) { s.attr##Is(v, h); }                       \
      static Value del(LfibStatus& s, Key const& k, U32 h) { return s.attr##Del(k, h); }               \
      /* The removal with the removed value not copied out. */                                       \
      static bool erase(LfibStatus& s, Key const& k, U32 h) { return s.attr##Erase(k, h); }           \
   }
LFIB_WRITER_TABLE(RouteTable, lfibRoute, LfibRoute, RouteKey, LfibRoute);
LFIB_WRITER_TABLE(ViaSetTable, viaSet, ViaSet, LfibViaSetKey, LfibViaSet);
LFIB_WRITER_TABLE(MplsViaTable, mplsVia, MplsVia, LfibViaKey, LfibMplsVia);
LFIB_WRITER_TABLE(PwViaTable, pwVia, PwVia, LfibViaKey, LfibPwVia);
LFIB_WRITER_TABLE(IpLookupViaTable, ipLookupVia, IpLookupVia, LfibViaKey, LfibIpLookupVia);
LFIB_WRITER_TABLE(VlanViaTable, vlanVia, VlanVia, LfibViaKey, LfibVlanVia);
LFIB_WRITER_TABLE(EvpnVlanAwareViaTable, evpnVlanAwareVia, EvpnVlanAwareVia, LfibViaKey, LfibEvpnVlanAwareVia);
LFIB_WRITER_TABLE(EsFilterViaTable, evpnEthernetSegmentFilterVia, EvpnEthernetSegmentFilterVia, LfibViaKey,
                  LfibEvpnEthernetSegmentFilterVia);
LFIB_WRITER_TABLE(VlanFloodViaTable, evpnVlanFloodVia, EvpnVlanFloodVia, LfibViaKey, LfibEvpnVlanFloodVia);
LFIB_WRITER_TABLE(VlanAwareFloodViaTable, evpnVlanAwareFloodVia, EvpnVlanAwareFloodVia, LfibViaKey,
                  LfibEvpnVlanAwareFloodVia);
LFIB_WRITER_TABLE(ExtFecViaTable, extFecVia, ExtFecVia, LfibViaKey, LfibExtFecVia);
#undef LFIB_WRITER_TABLE

// The changes one publication made, each with what its key held before, so that a failure can
// put every table back. A step brings the key back to its prior state through the same
// accessors (a key that was absent is removed if present; a prior entry is written back if the
// stored one differs), so a step whose change never happened costs nothing.
//
// A step holds its key and a pointer to the prior entry: the publication's own copies (the old
// route, via set and vias it read), which outlive the undo; a prior read for the undo alone (a
// via of another kind the publication removes) is kept by the undo. Steps are plain records in
// inline storage: recording one allocates nothing.
class Undo {
public:
   explicit Undo(LfibStatus& s) : s_(s) {}

   // Records the change about to be made under `key` of table T, which held `*prior` (absent when
   // `prior` is null). `*prior` must outlive the undo.
   template <typename T>
   void record(typename T::Key const& key, typename T::Value const* prior) {
      using Key = typename T::Key;
      static_assert(std::is_trivially_copyable_v<Key> && sizeof(Key) <= sizeof(Step::key));
      Step& step = steps_.emplace_back();
      step.apply = &apply<T>;
      std::memcpy(step.key, &key, sizeof(Key));
      step.prior = prior;
   }

   // The same with a prior the undo keeps.
   template <typename T>
   void recordOwned(typename T::Key const& key, typename T::Value const& prior, bool present) {
      if (!present) return record<T>(key, nullptr);
      auto kept = std::make_shared<typename T::Value const>(prior);
      record<T>(key, kept.get());
      owned_.push_back(std::move(kept));
   }

   // Undoes every recorded change, last first. A step that raises is traced; the others still run.
   void rollback() noexcept {
      for (std::size_t i = steps_.size(); i-- > 0;) {
         try {
            steps_[i].apply(s_, steps_[i], nullptr);
         } catch (std::exception const& e) {
            KIV_TRACE(traceHandle(), 0, "lfibRouteIs" << " undo of " << what(i) << " failed: " << e.what());
         } catch (...) {
            KIV_TRACE(traceHandle(), 0, "lfibRouteIs" << " undo of " << what(i) << " failed");
         }
      }
   }

private:
   struct Step {
      // Undoes the step (text null) or, for a step that failed, names it.
      void (*apply)(LfibStatus&, Step const&, std::string* text);
      alignas(8) unsigned char key[32];
      void const* prior;
   };

   template <typename T>
   static void apply(LfibStatus& s, Step const& step, std::string* text) {
      typename T::Key key;
      std::memcpy(&key, step.key, sizeof key);
      auto const* prior = static_cast<typename T::Value const*>(step.prior);
      if (text) {
         *text = std::string(T::name) + " " + textOf(key);
      } else if (!prior) {
         if (T::contains(s, key)) T::del(s, key);
      } else if (!(T::lookup(s, key) == *prior)) {
         T::is(s, *prior);
      }
   }

   std::string what(std::size_t i) {
      std::string text;
      try {
         steps_[i].apply(s_, steps_[i], &text);
      } catch (...) {
      }
      return text;
   }

   LfibStatus& s_;
   boost::container::small_vector<Step, 16> steps_;
   std::vector<std::shared_ptr<void const>> owned_;
};

// Removes the via under `key` from the table of the key's kind (which the caller checked),
// recording the removal when `undo` is given (with `known` the stored via, when the caller holds
// it: a via of that table's kind, else null).
// `hash` is the key's hash().
template <typename T>
void removeFrom(LfibStatus& s, LfibViaKey const& key, U32 hash, Undo* undo, void const* known) {
   if (undo) {
      if (known) {
         undo->record<T>(key, static_cast<typename T::Value const*>(known));
      } else {
         typename T::Value const prior = T::lookup(s, key, hash);
         undo->recordOwned<T>(key, prior, !!prior);
      }
   }
   T::erase(s, key, hash);
}

void removeVia(LfibStatus& s, LfibViaKey const& key, U32 hash, Undo* undo, void const* known = nullptr) {
   switch (key.viaType()) {
   case viaTypeMplsIp_: return removeFrom<MplsViaTable>(s, key, hash, undo, known);
   case viaTypeMplsPseudowire_: return removeFrom<PwViaTable>(s, key, hash, undo, known);
   case viaTypeIpLookup_: return removeFrom<IpLookupViaTable>(s, key, hash, undo, known);
   case viaTypeVlan_: return removeFrom<VlanViaTable>(s, key, hash, undo, known);
   case viaTypeEvpnVlanAware_: return removeFrom<EvpnVlanAwareViaTable>(s, key, hash, undo, known);
   case viaTypeEvpnEthernetSegment_: return removeFrom<EsFilterViaTable>(s, key, hash, undo, known);
   case viaTypeEvpnVlanFlood_: return removeFrom<VlanFloodViaTable>(s, key, hash, undo, known);
   case viaTypeEvpnVlanAwareFlood_: return removeFrom<VlanAwareFloodViaTable>(s, key, hash, undo, known);
   case viaTypeExternalFec_: return removeFrom<ExtFecViaTable>(s, key, hash, undo, known);
   default: checkRemovableKind(key.viaType());
   }
}

void removeVia(LfibStatus& s, LfibViaKey const& key, Undo* undo) { removeVia(s, key, key.hash(), undo); }

// ---- set-up: the twelve tables made one whole -------------------------------------------------
//
// A writer restart may keep some of the LFIB's tables and re-format others (the engine re-formats
// a table whose files do not validate), and a kill between two writes of one publication leaves
// entries no route names. Before its first operation on the tables (and again whenever one of
// them has changed identity since, as after a re-format of a running writer's table) the writer
// repairs from what is kept: a route whose via set is absent, names a via that is absent or of a
// kind without a table, shares its via set or a via with another route, or fails the status's
// checks is removed; then every via set no kept route names, and every via of the writer's via
// tables (MPLS, pseudowire, external FEC) that no kept via set names. Removals run in the order
// of a withdrawal (routes, via sets, vias), so a reader never sees more of a dangling route than
// before. Afterwards every via a via set names is present, which is what lets the allocator's
// table probe hand out only keys no via set names.

// The identity of every table a route's via set can name a via in: the implementation behind
// each front (a new one with every mount) and its restart identity (a new one with every
// re-format; a table kept across a restart keeps it, and a process-local table has its own).
template <typename... Tables>
U64 identityOf(Tables const&... tables) {
   U64 h = 0x9e3779b97f4a7c15ull;
   auto const mix = [&h](U64 v) {
      h = (h ^ v) * 0xff51afd7ed558ccdull;
      h ^= h >> 33;
   };
   (mix(reinterpret_cast<std::uintptr_t>(tables.impl())), ...);
   (mix(tables.gorvaId().value()), ...);
   return h == 0 ? 1 : h;   // 0 is the writer's "never set up"
}

U64 tableIdentity(LfibStatus const& s) {
   return identityOf(s.kivLfibRouteTable(), s.kivViaSetTable(), s.kivMplsViaTable(), s.kivPwViaTable(),
                     s.kivIpLookupViaTable(), s.kivVlanViaTable(), s.kivEvpnVlanAwareViaTable(),
                     s.kivEvpnEthernetSegmentFilterViaTable(), s.kivEvpnVlanFloodViaTable(),
                     s.kivEvpnVlanAwareFloodViaTable(), s.kivExtFecViaTable());
}

// Whether the via under `key` is stored in the table of the key's kind; false for a kind without
// a table, with `kindless` set.
bool viaPresent(LfibStatus const& s, LfibViaKey const& key, bool& kindless) {
   kindless = false;
   switch (key.viaType()) {
   case viaTypeMplsIp_: return MplsViaTable::contains(s, key);
   case viaTypeMplsPseudowire_: return PwViaTable::contains(s, key);
   case viaTypeIpLookup_: return IpLookupViaTable::contains(s, key);
   case viaTypeVlan_: return VlanViaTable::contains(s, key);
   case viaTypeEvpnVlanAware_: return EvpnVlanAwareViaTable::contains(s, key);
   case viaTypeEvpnEthernetSegment_: return EsFilterViaTable::contains(s, key);
   case viaTypeEvpnVlanFlood_: return VlanFloodViaTable::contains(s, key);
   case viaTypeEvpnVlanAwareFlood_: return VlanAwareFloodViaTable::contains(s, key);
   case viaTypeExternalFec_: return ExtFecViaTable::contains(s, key);
   default: kindless = true; return false;
   }
}

struct KeyHash {
   template <typename K>
   std::size_t operator()(K const& k) const {
      return k.hash();
   }
};

// What the kept routes name.
struct Named {
   std::unordered_map<LfibViaSetKey, RouteKey, KeyHash> viaSets;
   std::unordered_map<LfibViaKey, LfibViaSetKey, KeyHash> vias;
};

// Why route `r` cannot stay (empty when it can); a route that stays claims its via set and vias.
std::string defectOf(LfibStatus const& s, LfibRoute const& r, Named& named) {
   LfibViaSet const vs = s.viaSet(r.viaSetKey());
   if (!vs) return "its via set " + textOf(r.viaSetKey()) + " is absent";
   if (auto const other = named.viaSets.find(vs.key()); other != named.viaSets.end()) {
      return "its via set " + textOf(vs.key()) + " is named by route " + textOf(other->second) + " too";
   }
   boost::container::small_vector<LfibViaKey, 8> keys;
   for (U32 i = 0; i < vs.viaKeySize(); ++i) {
      LfibViaKey const k = vs.viaKey(LfibViaIndexRange(static_cast<U8>(i)));
      if (k == LfibViaKey()) continue;   // an emptied position
      bool kindless = false;
      if (!viaPresent(s, k, kindless)) {
         return "via set " + textOf(vs.key()) + " names via " + textOf(k) +
                (kindless ? std::string(" of a kind without a table") : std::string(", which is absent"));
      }
      if (auto const other = named.vias.find(k); other != named.vias.end()) {
         return "via set " + textOf(vs.key()) + " names via " + textOf(k) + ", which via set " +
                textOf(other->second) + " names too";
      }
      keys.push_back(k);
   }
   try {
      s.handleRoute(r.key());
      s.handleViaSet(vs.key());
   } catch (Kiv::InternalException const& e) {
      return e.what();
   }
   named.viaSets.emplace(vs.key(), r.key());
   for (LfibViaKey const& k : keys) named.vias.emplace(k, vs.key());
   return std::string();
}

// Removes every via of table T that no kept via set names (or stored under a key of another
// kind, which no lookup reaches); answers how many went.
template <typename T>
U32 sweepVias(LfibStatus& s, LfibViaType kind, Named const& named) {
   std::vector<LfibViaKey> unnamed;
   for (auto i = T::table(s).iterator(); i; ++i) {
      LfibViaKey const k = i->key();
      if (k.viaType() != kind || !named.vias.count(k)) unnamed.push_back(k);
   }
   for (LfibViaKey const& k : unnamed) {
      try {
         T::del(s, k);
      } catch (Kiv::InternalException const&) {
         // The table's kind check refuses the key after the removal: the entry is gone, as wanted.
      }
   }
   return static_cast<U32>(unnamed.size());
}

void makeWhole(LfibStatus& s) {
   Named named;
   std::vector<std::pair<RouteKey, std::string>> dangling;
   for (auto i = s.kivLfibRouteTable().iterator(); i; ++i) {
      LfibRoute const r = *i;
      std::string why = defectOf(s, r, named);
      if (!why.empty()) dangling.emplace_back(r.key(), std::move(why));
   }
   std::vector<LfibViaSetKey> unnamedSets;
   for (auto i = s.kivViaSetTable().iterator(); i; ++i) {
      if (!named.viaSets.count(i->key())) unnamedSets.push_back(i->key());
   }
   for (auto const& [key, why] : dangling) {
      KIV_TRACE(traceHandle(), 0, "lfibSetUp" << " removed route " << key << ": " << why);
      s.lfibRouteDel(key);
   }
   for (LfibViaSetKey const& k : unnamedSets) s.viaSetDel(k);
   U32 const vias = sweepVias<MplsViaTable>(s, viaTypeMplsIp_, named) +
                    sweepVias<PwViaTable>(s, viaTypeMplsPseudowire_, named) +
                    sweepVias<ExtFecViaTable>(s, viaTypeExternalFec_, named);
   if (dangling.empty() && unnamedSets.empty() && vias == 0) return;
   KIV_TRACE(traceHandle(), 0, "lfibSetUp" << " removed " << dangling.size() << " routes naming what is absent or shared, "
                                           << unnamedSets.size() << " via sets and " << vias
                                           << " vias that no route names");
}

// Makes the tables whole before the writer's first operation on them, and again once any of them
// has changed identity since.
// The identities are read again only when a table of the process was attached since the last
// look (a mount, a re-format).
void setUp(LfibWriter& w) {
   U64 const attaches = Glima::writerAttaches;
   if (attaches == w.setUpAttaches() && w.setUpIdentity() != 0) return;
   LfibStatus& s = *w.lfib();
   U64 const identity = tableIdentity(s);
   if (identity != w.setUpIdentity()) {
      makeWhole(s);
      w.setUpIdentityIs(identity);
   }
   w.setUpAttachesIs(attaches);
}

// The allocator of a source, made on its first use.
Kiv::Ptr<LfibViaIndexAllocator> allocatorFor(LfibWriter& w, LFib::Source source) {
   if (Kiv::Ptr<LfibViaIndexAllocator> a = w.indexAllocatorInternal(source)) return a;
   Kiv::Ptr<LfibViaIndexAllocator> a = lfibViaIndexAllocatorFactory(source, w.lfib());
   w.indexAllocatorInternalIs(source, a);
   return a;
}

// What publication needs of each via kind it supports.
template <typename ViaT>
struct ViaKind;
template <>
struct ViaKind<LfibMplsVia> {
   using Table = MplsViaTable;
   static constexpr char const* name = "Mpls::LfibMplsVia";
   static auto const& coll(ConsolidatedLfibRoute const& r) { return r.kivMplsViaSet(); }
};
template <>
struct ViaKind<LfibPwVia> {
   using Table = PwViaTable;
   static constexpr char const* name = "Mpls::LfibPwVia";
   static auto const& coll(ConsolidatedLfibRoute const& r) { return r.kivPwViaSet(); }
};
template <>
struct ViaKind<LfibExtFecVia> {
   using Table = ExtFecViaTable;
   static constexpr char const* name = "Mpls::LfibExtFecVia";
   static auto const& coll(ConsolidatedLfibRoute const& r) { return r.kivExtFecViaSet(); }
};

// The route's collection of that via kind (read in place: the call keeps nothing of it).
template <typename ViaT>
auto const& routeViaColl(ConsolidatedLfibRoute const& route) {
   return ViaKind<ViaT>::coll(route);
}

// Whether the writer's trace lines are on: read once per publication, so that a publication with
// tracing off builds no line and asks the handle nothing more.
struct Tracing {
   Kiv::TraceHandle const& handle = traceHandle();
   bool const on = handle.enabled(0);
};

// The signature line of lfibVia (the read of a stored via), also written where the publication
// already holds the stored via and reads nothing.
template <typename ViaT>
[[gnu::always_inline]] inline void traceLfibVia(Tracing const& t) {
   if (!t.on) return;
   KIV_TRACE(t.handle, 0,
             "ViaT lfibVia(Mpls::LfibStatus::Ptr&, const Mpls::LfibViaKey&) [with ViaT = "
                << ViaKind<ViaT>::name << "; Mpls::LfibStatus::Ptr = Kiv::Ptr<Mpls::LfibStatus>]");
}

// The via stored under `viaKey` (whose hash() is `hash`) in the table of ViaT's kind, or the
// default via. The key's kind is not checked against the table.
template <typename ViaT>
ViaT lfibVia(LfibStatus const& lfib, LfibViaKey const& viaKey, U32 hash, Tracing const& t) {
   traceLfibVia<ViaT>(t);
   return ViaKind<ViaT>::Table::lookup(lfib, viaKey, hash);
}

template <typename ViaT>
[[gnu::always_inline]] inline U32 viaWeight(ViaT const&, Tracing const& t) {
   if (t.on) KIV_TRACE(t.handle, 0, "viaWeight" << " default");
   return 1;
}
template <>
[[gnu::always_inline]] inline U32 viaWeight(LfibMplsVia const& via, Tracing const& t) {
   if (t.on) KIV_TRACE(t.handle, 0, "viaWeight" << " mplsvia");
   return via.weight();
}

template <typename ViaT>
[[gnu::always_inline]] inline void viaWeightIs(ViaT&, U32, Tracing const& t) {
   if (t.on) KIV_TRACE(t.handle, 0, "viaWeightIs" << " default");
}
template <>
[[gnu::always_inline]] inline void viaWeightIs(LfibMplsVia& via, U32 weight, Tracing const& t) {
   if (t.on) KIV_TRACE(t.handle, 0, "viaWeightIs" << " mplsvia. wt " << weight);
   via.weightIs(weight);
}

// Weights add up to the largest 32-bit weight and stay there.
U32 saturatingAdd(U32 a, U32 b) {
   U32 const sum = a + b;
   return sum < a ? std::numeric_limits<U32>::max() : sum;
}

// The merge's form of a via: the via with the null key and, for an MPLS via, weight 1 (the other
// kinds carry no weight). Two vias are compared in that form without building it, over every
// field but the key (the first) and the MPLS weight (the last).
template <typename ViaT>
constexpr bool weightInForm = std::is_same_v<ViaT, LfibMplsVia>;

template <typename ViaT>
constexpr std::size_t formFieldCount() {
   constexpr std::size_t n = std::tuple_size_v<decltype(ViaT::kivFields())>;
   if constexpr (weightInForm<ViaT>) {
      static_assert(std::string_view(std::get<n - 1>(ViaT::kivFields()).name) == "weight");
      return n - 2;
   } else {
      return n - 1;
   }
}

template <typename ViaT, std::size_t... I>
bool formFieldsEqual(ViaT const& a, ViaT const& b, std::index_sequence<I...>) {
   constexpr auto fields = ViaT::kivFields();
   return (... && (a.*(std::get<I + 1>(fields).member) == b.*(std::get<I + 1>(fields).member)));
}

// Equality in the merge's form: the bytes between the key and the weight first (equal bytes are
// equal fields; the fixed-size vias are plain records whose layout the schema pins: the key
// first, the MPLS weight in the last four bytes), then, when they differ (padding may), the
// fields' own equality.
template <typename ViaT>
bool sameForm(ViaT const& a, ViaT const& b) {
   static_assert(std::is_trivially_copyable_v<ViaT> && sizeof(LfibViaKey) == 12);
   static_assert(!weightInForm<ViaT> || sizeof(ViaT) == 100);
   constexpr std::size_t begin = sizeof(LfibViaKey);
   constexpr std::size_t end = sizeof(ViaT) - (weightInForm<ViaT> ? sizeof(U32) : 0);
   auto const* pa = reinterpret_cast<unsigned char const*>(&a);
   auto const* pb = reinterpret_cast<unsigned char const*>(&b);
   return std::memcmp(pa + begin, pb + begin, end - begin) == 0 ||
          formFieldsEqual(a, b, std::make_index_sequence<formFieldCount<ViaT>()>());
}

// The via type's order between the merge's forms of two vias: the key, the first field of the
// order, is null in both, and the MPLS weight, the last, is 1 in both, so the comparison runs
// over the fields between: the order is the type's own (the first field that differs decides, by
// its own order). A field with a three-way comparison is compared once.
template <typename T>
int fieldOrder(T const& a, T const& b) {
   if constexpr (std::three_way_comparable<T>) {
      auto const c = a <=> b;
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
   } else {
      return a == b ? 0 : (a < b ? -1 : 1);
   }
}
template <typename ViaT, std::size_t... I>
bool formLessAt(ViaT const& a, ViaT const& b, std::index_sequence<I...>) {
   constexpr auto fields = ViaT::kivFields();
   int order = 0;
   (void)(... || ((order = fieldOrder(a.*(std::get<I + 1>(fields).member), b.*(std::get<I + 1>(fields).member))) != 0));
   return order < 0;
}
template <typename ViaT>
bool formLess(ViaT const& a, ViaT const& b) {
   return formLessAt(a, b, std::make_index_sequence<formFieldCount<ViaT>()>());
}

// Whether a stored via, of the same form as a new via and under the key it keeps, already holds
// the merged weight (then it equals the via to be written).
template <typename ViaT>
bool holdsWeight(ViaT const& stored, U32 total) {
   if constexpr (weightInForm<ViaT>) {
      return stored.weight() == total;
   } else {
      return true;
   }
}

// A via in the merge's form, for a trace line.
template <typename ViaT>
ViaT formOf(ViaT via) {
   via.keyIs(LfibViaKey());
   if constexpr (weightInForm<ViaT>) via.weightIs(1);
   return via;
}

// A via key with its hash(), computed once per publication.
struct HashedKey {
   LfibViaKey key;
   U32 hash;
};

// A non-null key of the old via set, in position order: its hash, the via read under it (null
// for a key of another kind), whether the publication keeps it and, when the record of the last
// publication stood for the tables, the record's mark of its entry (else no slot).
template <typename ViaT>
struct OldKey {
   HashedKey key;
   ViaT const* stored;
   bool kept;
   Glima::EntryMark mark = {};
};
// An old via, in the via type's order of the merge's forms (one entry per form): the via as read
// (what an in-place rewrite compares with and what the undo puts back) and the entry of its key
// among the old keys (the last position among vias of one form).
template <typename ViaT>
struct OldVia {
   ViaT const* stored;
   U32 key;
};
// A new via, in the same order: the route's via (one per form) and the sum of the weights.
template <typename ViaT>
struct NewVia {
   ViaT const* via;
   U32 total;
   U32 input;   // the via's place among the route's vias
};
template <typename ViaT>
using OldKeys = boost::container::small_vector<OldKey<ViaT>, 8>;
template <typename ViaT>
using OldVias = boost::container::small_vector<OldVia<ViaT>, 8>;
template <typename ViaT>
using NewVias = boost::container::small_vector<NewVia<ViaT>, 8>;

template <typename ViaT>
ViaT const& viaOf(OldVia<ViaT> const& e) {
   return *e.stored;
}
template <typename ViaT>
ViaT const& viaOf(NewVia<ViaT> const& e) {
   return *e.via;
}

// Where `via` stands in `v` (sorted by formLess, each form once): the first entry not before it.
// A via after the last entry (the usual case when the entries come in order) costs one
// comparison.
template <typename Vec, typename ViaT>
auto lowerBound(Vec& v, ViaT const& via) {
   if (v.empty() || formLess(viaOf(v.back()), via)) return v.end();
   return std::lower_bound(v.begin(), v.end(), via,
                           [](auto const& e, ViaT const& x) { return formLess(viaOf(e), x); });
}

// The old via of the form of `via`, or null. `hint` is where it is expected: the entry at the
// position the merge has reached (both lists are in the same order), checked first.
template <typename ViaT>
OldVia<ViaT> const* findOld(OldVias<ViaT> const& v, ViaT const& via, std::size_t hint) {
   if (hint < v.size() && sameForm(*v[hint].stored, via)) return &v[hint];
   auto const at = lowerBound(v, via);
   return at != v.end() && sameForm(*at->stored, via) ? &*at : nullptr;
}

// Removes an old key the publication does not keep: a key of the route's kind (its via read, the
// prior) from that kind's table, any other from the table of its own kind.
template <typename ViaT>
void removeOld(LfibStatus& lfib, OldKey<ViaT> const& k, Undo& undo) {
   if (k.stored) return removeFrom<typename ViaKind<ViaT>::Table>(lfib, k.key.key, k.key.hash, &undo, k.stored);
   removeVia(lfib, k.key.key, k.key.hash, &undo);
}

// Removes every old key the publication does not keep, each once, in key order (a key named at
// two positions goes only when neither is kept), recording each removal.
// (The keys of a via set the writer wrote come in key order, each once: the allocator hands them
// out in order; then no sort is needed.)
template <typename ViaT>
void removeUnkept(LfibStatus& lfib, OldKeys<ViaT> const& oldKeys, Undo& undo) {
   // In the keys' own order (the one the sort below uses), each once: removed as they stand.
   bool ascending = true;
   for (std::size_t i = 1; ascending && i < oldKeys.size(); ++i) ascending = oldKeys[i - 1].key.key < oldKeys[i].key.key;
   if (ascending) {
      for (OldKey<ViaT> const& k : oldKeys) {
         if (!k.kept) removeOld(lfib, k, undo);
      }
      return;
   }
   boost::container::small_vector<OldKey<ViaT> const*, 8> byKey;
   for (OldKey<ViaT> const& k : oldKeys) byKey.push_back(&k);
   std::sort(byKey.begin(), byKey.end(), [](auto const* a, auto const* b) { return a->key.key < b->key.key; });
   for (std::size_t i = 0; i < byKey.size();) {
      OldKey<ViaT> const& first = *byKey[i];
      bool kept = false;
      std::size_t j = i;
      for (; j < byKey.size() && byKey[j]->key.key == first.key.key; ++j) kept = kept || byKey[j]->kept;
      if (!kept) removeOld(lfib, first, undo);
      i = j;
   }
}

// The hash() of the null via-set key, the old via set's key when there is no old route.
U32 nullViaSetKeyHash() {
   static U32 const hash = LfibViaSetKey().hash();
   return hash;
}

// ---- the record of the last publication of each route -----------------------------------------
//
// An in-place republication over what the writer's last publication of the route left (every
// marked entry unchanged, see lfib/MplsLfibWriterRecord.h) needs nothing read from the tables:
// given the same route it writes nothing, and given the same vias in the same order with other
// weights it rewrites the vias whose merged weight changed and nothing else, as the full path
// would. Either takes the allocator as the full path does.

// Whether nothing observes the LFIB status (so nothing beside the writer runs during its writes).
bool unobserved(LfibStatus const& s) {
   Kiv::NotifieeList const* list = *s.notifieeList();
   return !list || list->empty();
}

// Route via `i` as recorded.
template <typename ViaT>
ViaT const& recordedVia(LfibPublication const& r, U32 i) {
   static_assert(std::is_trivially_copyable_v<ViaT> && alignof(ViaT) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
   return *std::launder(reinterpret_cast<ViaT const*>(r.inputs.data() + std::size_t(i) * sizeof(ViaT)));
}

// Whether `r` still describes the tables: nothing attached since, every marked entry unchanged.
template <typename ViaT>
bool recordHolds(LfibStatus& s, RouteKey const& key, LfibPublication const& r) {
   if (r.attaches != Glima::writerAttaches || r.viaBytes != sizeof(ViaT)) return false;
   if (!RouteTable::front(s).unchanged(key, r.route) || !ViaSetTable::front(s).unchanged(r.viaSetKey, r.viaSet)) {
      return false;
   }
   auto& vias = ViaKind<ViaT>::Table::front(s);
   for (LfibPublication::Via const& v : r.vias) {
      if (!vias.unchanged(v.key, v.mark)) return false;
   }
   return true;
}

// The publication of `route` over the record of its last one, when the record allows it; false
// (nothing done) otherwise. Tracing is off (`quiet`: the publication's reading of it) and the
// writer in place.
template <typename ViaT>
bool republishOverRecord(LfibWriter& writer, ConsolidatedLfibRoute const& route, Tracing const& quiet) {
   using Table = typename ViaKind<ViaT>::Table;
   auto& routes = writer.publications().routes;
   auto const found = routes.find(route.key());
   if (found == routes.end()) return false;
   LfibPublication& r = found->second;
   auto const& coll = routeViaColl<ViaT>(route);
   U32 const given = static_cast<U32>(coll.size());
   if (!(route.source() == r.source) || !(route.fec() == r.fec) || !(route.metric() == r.metric) ||
       route.viaType() != r.viaType || route.viaSetType() != r.viaSetType ||
       std::size_t(given) * sizeof(ViaT) != r.inputs.size()) {
      return false;
   }
   // The same vias in the same order? Otherwise each of the route's vias with the published via
   // of its form: the recorded route via at the same place when it is of the same form, else (a
   // short route) any recorded one of its form. The vias before the first that differs are
   // taken as recorded (the same bytes).
   constexpr U32 searchedAtMost = 16;
   LfibStatus& lfib = *writer.lfib();
   boost::container::small_vector<ViaT const*, 8> vias;
   boost::container::small_vector<U32, 8> entryOf;
   bool same = true;
   U32 i = 0;
   for (auto v = coll.iterator(); v; ++v, ++i) {
      ViaT const& x = v->key();
      ViaT const& was = recordedVia<ViaT>(r, i);
      if (same) {
         if (std::memcmp(&x, &was, sizeof(ViaT)) == 0) continue;
         same = false;
         if (!unobserved(lfib)) return false;
         vias.resize(given);
         entryOf.resize(given);
         for (U32 k = 0; k < i; ++k) {
            vias[k] = &recordedVia<ViaT>(r, k);
            entryOf[k] = r.published[k];
         }
      }
      vias[i] = &x;
      U32 j = i;
      if (!sameForm(x, was)) {
         if (given > searchedAtMost) return false;
         for (j = 0; j < given && !sameForm(x, recordedVia<ViaT>(r, j)); ++j) {
         }
         if (j == given) return false;   // a form not published
      }
      entryOf[i] = r.published[j];
   }

   // The merged weights of the published forms, and the first route via of each (the one the
   // full path writes); a published form no longer given takes the full path.
   U32 const count = static_cast<U32>(r.vias.size());
   boost::container::small_vector<U32, 8> totals;
   boost::container::small_vector<U32, 8> first;
   if (!same) {
      totals.resize(count);
      first.resize(count);
      std::fill(totals.begin(), totals.end(), 0u);
      std::fill(first.begin(), first.end(), ~0u);
      for (i = 0; i < given; ++i) {
         U32 const e = entryOf[i];
         if (e >= count) continue;   // past the cut at 128 vias
         totals[e] = saturatingAdd(totals[e], viaWeight(*vias[i], quiet));
         if (first[e] == ~0u) first[e] = i;
      }
      if (std::find(first.begin(), first.end(), ~0u) != first.end()) return false;
   }
   if (!recordHolds<ViaT>(lfib, route.key(), r)) return false;
   Kiv::Ptr<LfibViaIndexAllocator> const allocator = allocatorFor(writer, route.source());
   if (same) return true;

   // The vias whose merged weight changed, rewritten as the full path rewrites them.
   boost::container::small_vector<ViaT, 8> priors;
   priors.reserve(count);   // the undo points at them
   boost::container::small_vector<Glima::EntryMark, 8> marks;   // of the rewritten vias, in order
   auto& table = Table::front(lfib);
   Undo undo(lfib);
   try {
      for (U32 e = 0; e < count; ++e) {
         LfibPublication::Via const& p = r.vias[e];
         if (totals[e] == p.total) continue;
         ViaT& prior = priors.emplace_back(recordedVia<ViaT>(r, p.input));
         prior.keyIs(p.key);
         viaWeightIs(prior, p.total, quiet);
         ViaT via = *vias[first[e]];
         via.keyIs(p.key);
         viaWeightIs(via, totals[e], quiet);
         undo.record<Table>(p.key, &prior);
         Table::is(lfib, via, p.hash);
         marks.push_back(table.lastWrite());
      }
   } catch (...) {
      undo.rollback();
      routes.erase(found);
      throw;
   }
   // The record follows: the route's vias, their forms' places and weights, the rewritten
   // entries marked again (the marks their writes left).
   for (i = 0; i < given; ++i) {
      unsigned char* const at = r.inputs.data() + std::size_t(i) * sizeof(ViaT);
      if (static_cast<void const*>(vias[i]) != at) std::memcpy(at, vias[i], sizeof(ViaT));
   }
   r.published.resize(given);   // one entry per route via (as the record holds already)
   std::copy(entryOf.begin(), entryOf.end(), r.published.begin());
   std::size_t rewritten = 0;
   for (U32 e = 0; e < count; ++e) {
      LfibPublication::Via& p = r.vias[e];
      p.input = first[e];
      if (totals[e] == p.total) continue;
      p.total = totals[e];
      p.mark = marks[rewritten++];
   }
   return true;
}

// Records the publication of `route` just made (tracing off, nothing observing) into `kept`, the
// route's record (null when it has none yet): what it was given and the marks of what it left. `published` holds the via set's vias in position order;
// `merged` the merged forms (the first `published.size()` of them were published). The marks
// given (of the entries the publication wrote: the marks their writes left; of the entries it
// left as the record it stood on had them: that record's) are taken as they are; an entry given
// none (no slot) is marked through the index.
template <typename ViaT>
void recordPublication(LfibWriter& writer, LfibPublication* kept, ConsolidatedLfibRoute const& route, U32 routeHash,
                       Glima::EntryMark routeMark, LfibViaSetKey const& viaSetKey, U32 viaSetHash,
                       Glima::EntryMark viaSetMark, NewVias<ViaT> const& merged,
                       boost::container::small_vector<LfibPublication::Via, 8> const& published) {
   auto& routes = writer.publications().routes;
   LfibStatus& lfib = *writer.lfib();
   if (!unobserved(lfib)) {   // an observer joined during the publication
      routes.erase(route.key());
      return;
   }
   auto const marked = [](auto& front, auto const& key, U32 hash, Glima::EntryMark given, Glima::EntryMark& mark) {
      if (given.slot == Glima::EntryMark().slot) return front.markOf(key, hash, mark);
      mark = given;
      return true;
   };
   LfibPublication& r = kept ? *kept : routes[route.key()];
   bool ok = marked(RouteTable::front(lfib), route.key(), routeHash, routeMark, r.route) &&
             marked(ViaSetTable::front(lfib), viaSetKey, viaSetHash, viaSetMark, r.viaSet);
   r.vias.assign(published.begin(), published.end());
   auto& vias = ViaKind<ViaT>::Table::front(lfib);
   for (LfibPublication::Via& v : r.vias) ok = ok && marked(vias, v.key, v.hash, v.mark, v.mark);
   if (!ok) {
      routes.erase(route.key());
      return;
   }
   r.attaches = Glima::writerAttaches;
   r.routeHash = routeHash;
   r.viaSetKey = viaSetKey;
   r.viaSetHash = viaSetHash;
   r.source = route.source();
   r.fec = route.fec();
   r.metric = route.metric();
   r.viaType = route.viaType();
   r.viaSetType = route.viaSetType();
   r.viaBytes = sizeof(ViaT);
   auto const& coll = routeViaColl<ViaT>(route);
   U32 const given = static_cast<U32>(coll.size());
   r.inputs.resize(std::size_t(given) * sizeof(ViaT));
   // Each route via's entry (~0 past the cut): the first route via of each form is its entry's;
   // a later one of a form is looked up.
   constexpr U32 later = ~1u;
   r.published.assign(given, later);
   for (std::size_t e = 0; e < merged.size(); ++e) {
      r.published[merged[e].input] = e < published.size() ? static_cast<U32>(e) : ~0u;
   }
   U32 i = 0;
   for (auto v = coll.iterator(); v; ++v, ++i) {
      ViaT const& x = v->key();
      std::memcpy(r.inputs.data() + std::size_t(i) * sizeof(ViaT), &x, sizeof(ViaT));
      if (r.published[i] != later) continue;
      std::size_t const e = static_cast<std::size_t>(lowerBound(merged, x) - merged.begin());
      r.published[i] = e < published.size() ? static_cast<U32>(e) : ~0u;
   }
}

template <typename ViaT>
void lfibRouteIsHelper(LfibWriter* writer, ConsolidatedLfibRoute const& route) {
   using Table = typename ViaKind<ViaT>::Table;
   Tracing const t;
   bool const inPlaceNow = writer->inPlaceAdjacencyUpdateSupported();
   if (!t.on && inPlaceNow && republishOverRecord<ViaT>(*writer, route, t)) return;
   if (t.on) {
      KIV_TRACE(t.handle, 0,
                "void lfibRouteIsHelper(Mpls::LfibWriter*, const Mpls::ConsolidatedLfibRoute&) [with ViaT = "
                   << ViaKind<ViaT>::name << "]");
   }
   LfibStatus& lfib = *writer->lfib();
   LfibViaType const viaType = route.viaType();

   // The record of the route's last publication, if any (taken and used with tracing off only: a
   // read traces).
   auto& records = writer->publications().routes;
   auto const recorded = t.on ? records.end() : records.find(route.key());
   LfibPublication* const kept = recorded == records.end() ? nullptr : &recorded->second;

   // Every key is hashed once: its hash goes with it to each engine operation on it (the route
   // key's is the record's, when there is one). Via keys of the route's source and kind share
   // the part of those two fields.
   U32 const routeHash = kept ? kept->routeHash : route.key().hash();
   LfibAllocation::ViaKeyHash const viaKeyHash(route.source(), viaType);
   bool const inPlace = inPlaceNow;

   // What is stored: the old route, its via set, its keys in position order and, for an in-place
   // publication, its vias in the via type's order of their forms (the last position wins among
   // vias of one form). The record of the route's last publication, while it still describes the
   // tables (taken for a route of the same via kind, every marked entry unchanged), tells them
   // without a read.
   LfibPublication const* const held =
      kept && kept->viaType == viaType && recordHolds<ViaT>(lfib, route.key(), *kept) ? kept : nullptr;
   LfibRoute oldRoute;
   LfibViaSet oldViaSet = held ? LfibViaSet(held->viaSetKey) : LfibViaSet();
   U32 oldViaSetHash = nullViaSetKeyHash();
   boost::container::small_vector<ViaT, 8> storedVias;   // as read, in position order
   OldKeys<ViaT> oldKeys;
   OldVias<ViaT> oldVias;
   // Files the stored via of oldKeys' last entry among the old vias (in place only).
   auto const sortIn = [&](ViaT const& stored) {
      U32 const index = static_cast<U32>(oldKeys.size() - 1);
      auto at = lowerBound(oldVias, stored);
      if (at != oldVias.end() && sameForm(*at->stored, stored)) {
         *at = OldVia<ViaT>{&stored, index};
      } else {
         oldVias.insert(at, OldVia<ViaT>{&stored, index});
      }
   };
   Glima::EntryMark heldRoute, heldViaSet;   // the record's marks of the route and its via set
   if (held) {
      // The entries as the last publication left them (the marks prove them unchanged).
      LfibPublication const& r = *held;
      heldRoute = r.route;
      heldViaSet = r.viaSet;
      oldRoute = LfibRoute(route.key(), r.viaSetKey, r.source, r.fec, r.metric);
      oldViaSetHash = r.viaSetHash;
      U32 const count = static_cast<U32>(r.vias.size());
      storedVias.reserve(count);   // the entries stay where they are: the lists point at them
      oldKeys.reserve(count);
      for (U32 e = 0; e < count; ++e) {
         LfibPublication::Via const& p = r.vias[e];
         oldViaSet.viaKeyIs(LfibViaIndexRange(static_cast<U8>(e)), p.key);
         ViaT& stored = storedVias.emplace_back(recordedVia<ViaT>(r, p.input));
         stored.keyIs(p.key);
         viaWeightIs(stored, p.total, t);
         oldKeys.emplace_back(OldKey<ViaT>{HashedKey{p.key, p.hash}, &stored, false, p.mark});
         if (inPlace) sortIn(stored);
      }
   } else {
      oldRoute = lfib.lfibRoute(route.key(), routeHash);
   }
   bool const oldFound = !!oldRoute;
   if (oldFound && !held) {
      if (t.on) KIV_TRACE(t.handle, 0, "lfibRouteIsHelper" << ": found old lfib route");
      oldViaSetHash = oldRoute.viaSetKey().hash();
      oldViaSet = lfib.viaSet(oldRoute.viaSetKey(), oldViaSetHash);
      if (!oldViaSet) {
         disagree("route " + textOf(route.key()) + " names via set " + textOf(oldRoute.viaSetKey()) +
                  ", which is absent");
      }
      U32 const count = oldViaSet.viaKeySize();
      storedVias.reserve(count);   // the entries stay where they are: the lists point at them
      oldKeys.reserve(count);
      for (U32 i = 0; i < count; ++i) {
         LfibViaKey const k = oldViaSet.viaKey(LfibViaIndexRange(static_cast<U8>(i)));
         if (k == LfibViaKey()) continue;   // an emptied position
         OldKey<ViaT>& old = oldKeys.emplace_back(OldKey<ViaT>{HashedKey{k, viaKeyHash(k)}, nullptr, false});
         if (k.viaType() != viaType) {
            if (!removableKind(k.viaType())) {
               disagree("via set " + textOf(oldViaSet.key()) + " names via " + textOf(k) +
                        " of a kind without a table");
            }
            continue;   // never of a new via's form: its key is not kept
         }
         ViaT const& stored = storedVias.emplace_back(lfibVia<ViaT>(lfib, k, old.key.hash, t));
         if (!stored) disagree("via set " + textOf(oldViaSet.key()) + " names via " + textOf(k) + ", which is absent");
         old.stored = &stored;
         if (t.on) {
            ViaT form = stored;
            viaWeightIs(form, 1, t);
         }
         if (inPlace) sortIn(stored);   // only an in-place publication keeps old keys
      }
   }

   // The new vias, merged: one entry per form with the sum of the weights. The route's vias carry
   // the null key already (its sets refuse others).
   NewVias<ViaT> merged;
   U32 input = 0;
   for (auto i = routeViaColl<ViaT>(route).iterator(); i; ++i, ++input) {
      ViaT const& x = i->key();
      U32 const w = viaWeight(x, t);
      if (t.on) {
         ViaT form = x;
         viaWeightIs(form, 1, t);
      }
      auto at = lowerBound(merged, x);
      if (at == merged.end() || !sameForm(*at->via, x)) at = merged.emplace(at, NewVia<ViaT>{&x, 0, input});
      at->total = saturatingAdd(at->total, w);
      if (t.on) KIV_TRACE(t.handle, 0, "lfibRouteIsHelper" << " add via with wt " << at->total << " - " << formOf(x));
   }

   // What this publication leaves, for the record of it (see recordPublication).
   bool const recording = !t.on && unobserved(lfib);
   boost::container::small_vector<LfibPublication::Via, 8> published;
   Undo undo(lfib);
   try {
      Kiv::Ptr<LfibViaIndexAllocator> const allocator = allocatorFor(*writer, route.source());
      LfibViaSetKey const& oldKey = oldViaSet.key();
      bool const keepViaSetKey = inPlace && oldFound && route.viaSetType() == oldKey.viaSetType() &&
                                 viaType == oldKey.viaType() && route.source() == oldKey.source();
      U32 newViaSetHash = oldViaSetHash;
      LfibViaSetKey const newKey =
         keepViaSetKey ? oldKey
                       : LfibAllocation::viaSetKey(*allocator, viaType, route.viaSetType(), newViaSetHash);
      LfibViaSet newViaSet(newKey);

      // The vias, each under a kept or a new key, written only when it differs from what the key
      // holds: a kept key holds an old via of the same form (which differs at most in the
      // weight), a new one (which the allocator found absent and nothing here wrote) holds
      // nothing.
      U32 position = 0;
      for (NewVia<ViaT> const& n : merged) {
         ViaT const& x = *n.via;
         HashedKey key;
         ViaT const* stored = nullptr;
         Glima::EntryMark mark;   // of the entry the via is left in, when known
         OldVia<ViaT> const* found = inPlace ? findOld(oldVias, x, position) : nullptr;
         OldKey<ViaT>* const old = found ? &oldKeys[found->key] : nullptr;
         if (old && old->key.key.viaType() == viaType && old->key.key.source() == route.source()) {
            key = old->key;
            stored = found->stored;
            old->kept = true;
            mark = old->mark;
         } else {
            key.key = LfibAllocation::viaKey(*allocator, viaType, viaKeyHash, key.hash);
         }
         if (!stored || !holdsWeight(*stored, n.total)) {
            ViaT via = x;
            via.keyIs(key.key);
            viaWeightIs(via, n.total, t);
            traceLfibVia<ViaT>(t);   // the stored via, already known
            undo.record<Table>(key.key, stored);
            Table::is(lfib, via, key.hash);
            if (recording) mark = Table::front(lfib).lastWrite();
         } else {
            if (t.on) {
               ViaT via = x;
               viaWeightIs(via, n.total, t);
            }
            traceLfibVia<ViaT>(t);
         }
         newViaSet.viaKeyIs(LfibViaIndexRange(static_cast<U8>(position)), key.key);
         if (recording) published.push_back(LfibPublication::Via{key.key, key.hash, mark, n.total, n.input});
         if (position == 127) {
            if (t.on) {
               KIV_TRACE(t.handle, 0, "lfibRouteIsHelper" << " Reached via index limit (" << position
                                                           << "), ignoring extra vias");
            }
            break;
         }
         ++position;
      }

      // The via set, then the route.
      LfibRoute const newRoute(route.key(), newKey, route.source(), route.fec(), route.metric());
      Glima::EntryMark viaSetMark = heldViaSet, routeMark = heldRoute;   // as left: see recordPublication
      if (!(newViaSet == oldViaSet)) {
         bool const sameKey = oldFound && newKey == oldKey;
         undo.record<ViaSetTable>(newKey, sameKey ? &oldViaSet : nullptr);
         lfib.viaSetIs(newViaSet, newViaSetHash);
         if (recording) viaSetMark = ViaSetTable::front(lfib).lastWrite();
      }
      if (!(newRoute == oldRoute)) {
         undo.record<RouteTable>(route.key(), oldFound ? &oldRoute : nullptr);
         lfib.lfibRouteIs(newRoute, routeHash);
         if (recording) routeMark = RouteTable::front(lfib).lastWrite();
      }

      // What is no longer used: the old via set, then the old vias not kept.
      if (!(newKey == oldKey)) {
         undo.record<ViaSetTable>(oldKey, oldFound ? &oldViaSet : nullptr);
         ViaSetTable::erase(lfib, oldKey, oldViaSetHash);
      }
      if (std::any_of(oldKeys.begin(), oldKeys.end(), [](OldKey<ViaT> const& k) { return !k.kept; })) {
         removeUnkept(lfib, oldKeys, undo);
      }
      if (recording) {
         recordPublication<ViaT>(*writer, kept, route, routeHash, routeMark, newKey, newViaSetHash, viaSetMark,
                                 merged, published);
      } else {
         writer->publications().routes.erase(route.key());
      }
   } catch (...) {
      undo.rollback();
      writer->publications().routes.erase(route.key());
      throw;
   }
}

} // namespace

void LfibWriter::lfibRouteIs(ConsolidatedLfibRoute const& route) {
   LfibViaType const viaType = route.viaType();
   if (viaType == viaTypeMplsUnknown_ || viaType >= viaTypeMax_) {
      writerAssert(324, "void Mpls::LfibWriter::lfibRouteIs(const Mpls::ConsolidatedLfibRoute&)",
                   "route.viaType() != viaTypeMplsUnknown_ && route.viaType() != viaTypeMax_", "invalid viaType");
   }
   KIV_TRACE(traceHandle(), 0, "lfibRouteIs" << " routeKey: " << route.key() << " viaType: " << viaType);
   switch (viaType) {
   case viaTypeMplsIp_: setUp(*this); return lfibRouteIsHelper<LfibMplsVia>(this, route);
   case viaTypeMplsPseudowire_: setUp(*this); return lfibRouteIsHelper<LfibPwVia>(this, route);
   case viaTypeExternalFec_: setUp(*this); return lfibRouteIsHelper<LfibExtFecVia>(this, route);
   default:
      writerAssert(342, "void Mpls::LfibWriter::lfibRouteIs(const Mpls::ConsolidatedLfibRoute&)", "false",
                   "viaType not yet supported");
   }
}

void LfibWriter::lfibRouteDel(RouteKey const& routeKey) {
   KIV_TRACE(traceHandle(), 0, "lfibRouteDel" << " routeKey:" << routeKey);
   setUp(*this);
   publications_.routes.erase(routeKey);
   LfibStatus& lfib = *lfib_;
   LfibRoute const route = lfib.lfibRoute(routeKey);
   if (!route) return;
   LfibViaSet const viaSet = lfib.viaSet(route.viaSetKey());
   // A key lfibViaDel would refuse stops the removal before anything goes.
   for (U32 i = 0; i < viaSet.viaKeySize(); ++i) {
      LfibViaKey const k = viaSet.viaKey(LfibViaIndexRange(static_cast<U8>(i)));
      if (!(k == LfibViaKey())) checkRemovableKind(k.viaType());
   }
   lfib.lfibRouteDel(routeKey);
   lfib.viaSetDel(route.viaSetKey());
   for (U32 i = 0; i < viaSet.viaKeySize(); ++i) {
      LfibViaKey const k = viaSet.viaKey(LfibViaIndexRange(static_cast<U8>(i)));
      if (!(k == LfibViaKey())) removeVia(lfib, k, nullptr);   // lfibViaDel, set up already
   }
}

void LfibWriter::lfibViaDel(LfibViaKey const& viaKey) {
   checkRemovableKind(viaKey.viaType());
   setUp(*this);
   removeVia(*lfib_, viaKey, nullptr);
}

void LfibWriter::lfibRouteDelAll() {
   KIV_TRACE(traceHandle(), 0, "lfibRouteDelAll");
   setUp(*this);
   publications_.routes.clear();
   LfibStatus& lfib = *lfib_;
   lfib.lfibRouteDelAll();
   lfib.viaSetDelAll();
   lfib.mplsViaDelAll();
   lfib.pwViaDelAll();
   lfib.extFecViaDelAll();
}

// An allocator handed out probes tables that are whole.
Kiv::Ptr<LfibViaIndexAllocator> LfibWriter::indexAllocator(LFib::Source source) {
   setUp(*this);
   return allocatorFor(*this, source);
}

void LfibWriter::handleInitialized() { inPlaceAdjacencyUpdateSupportedIs(LfibWriterToggle::settledState()); }

} // namespace Mpls
