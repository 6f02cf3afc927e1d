#include "lfib/MplsLfibWriter.h"

#include "Flipset/Toggle.h"
#include "Kiv/Exception.h"
#include "Kiv/TraceHandle.h"
#include "lfib/MplsLfib.h"

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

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
#define LFIB_WRITER_TABLE(Name, attr, K, V)                                                             \
   struct Name {                                                                                       \
      using Key = K;                                                                                   \
      using Value = V;                                                                                 \
      static constexpr char const* name = #attr;                                                       \
      static Value lookup(LfibStatus const& s, Key const& k) { return s.attr(k); }                     \
      static bool contains(LfibStatus const& s, Key const& k) { return s.attr##Contains(k); }          \
      static void is(LfibStatus& s, Value const& v) { s.attr##Is(v); }                                 \
      static Value del(LfibStatus& s, Key const& k) { return s.attr##Del(k); }                         \
   }
LFIB_WRITER_TABLE(RouteTable, lfibRoute, RouteKey, LfibRoute);
LFIB_WRITER_TABLE(ViaSetTable, viaSet, LfibViaSetKey, LfibViaSet);
LFIB_WRITER_TABLE(MplsViaTable, mplsVia, LfibViaKey, LfibMplsVia);
LFIB_WRITER_TABLE(PwViaTable, pwVia, LfibViaKey, LfibPwVia);
LFIB_WRITER_TABLE(IpLookupViaTable, ipLookupVia, LfibViaKey, LfibIpLookupVia);
LFIB_WRITER_TABLE(VlanViaTable, vlanVia, LfibViaKey, LfibVlanVia);
LFIB_WRITER_TABLE(EvpnVlanAwareViaTable, evpnVlanAwareVia, LfibViaKey, LfibEvpnVlanAwareVia);
LFIB_WRITER_TABLE(EsFilterViaTable, evpnEthernetSegmentFilterVia, LfibViaKey, LfibEvpnEthernetSegmentFilterVia);
LFIB_WRITER_TABLE(VlanFloodViaTable, evpnVlanFloodVia, LfibViaKey, LfibEvpnVlanFloodVia);
LFIB_WRITER_TABLE(VlanAwareFloodViaTable, evpnVlanAwareFloodVia, LfibViaKey, LfibEvpnVlanAwareFloodVia);
LFIB_WRITER_TABLE(ExtFecViaTable, extFecVia, LfibViaKey, LfibExtFecVia);
#undef LFIB_WRITER_TABLE

// The changes one publication made, each with what its key held before, so that a failure can
// put every table back. A step brings the key back to its prior state through the same
// accessors (a key that was absent is removed if present; a prior entry is written back if the
// stored one differs), so a step whose change never happened costs nothing.
class Undo {
public:
   explicit Undo(LfibStatus& s) : s_(s) {}

   // Records the change about to be made under `key` of table T, which held `prior` (absent
   // when `present` is false).
   template <typename T>
   void record(typename T::Key const& key, typename T::Value const& prior, bool present) {
      // One step both undoes (text null) and, for a step that failed, names itself (the text is
      // built only then).
      steps_.emplace_back([key, prior, present](LfibStatus& s, std::string* text) {
         if (text) {
            *text = std::string(T::name) + " " + textOf(key);
         } else if (!present) {
            if (T::contains(s, key)) T::del(s, key);
         } else if (!(T::lookup(s, key) == prior)) {
            T::is(s, prior);
         }
      });
   }

   // Undoes every recorded change, last first. A step that raises is traced; the others still run.
   void rollback() noexcept {
      for (std::size_t i = steps_.size(); i-- > 0;) {
         try {
            steps_[i](s_, nullptr);
         } catch (std::exception const& e) {
            KIV_TRACE(traceHandle(), 0, "lfibRouteIs" << " undo of " << what(i) << " failed: " << e.what());
         } catch (...) {
            KIV_TRACE(traceHandle(), 0, "lfibRouteIs" << " undo of " << what(i) << " failed");
         }
      }
   }

private:
   std::string what(std::size_t i) {
      std::string text;
      try {
         steps_[i](s_, &text);
      } catch (...) {
      }
      return text;
   }

   LfibStatus& s_;
   boost::container::small_vector<std::function<void(LfibStatus&, std::string*)>, 16> steps_;
};

// Removes the via under `key` from the table of the key's kind (which the caller checked),
// recording the removal when `undo` is given.
template <typename T>
void removeFrom(LfibStatus& s, LfibViaKey const& key, Undo* undo) {
   if (!undo) {
      T::del(s, key);
      return;
   }
   typename T::Value const prior = T::lookup(s, key);
   undo->record<T>(key, prior, !!prior);
   T::del(s, key);
}

void removeVia(LfibStatus& s, LfibViaKey const& key, Undo* undo) {
   switch (key.viaType()) {
   case viaTypeMplsIp_: return removeFrom<MplsViaTable>(s, key, undo);
   case viaTypeMplsPseudowire_: return removeFrom<PwViaTable>(s, key, undo);
   case viaTypeIpLookup_: return removeFrom<IpLookupViaTable>(s, key, undo);
   case viaTypeVlan_: return removeFrom<VlanViaTable>(s, key, undo);
   case viaTypeEvpnVlanAware_: return removeFrom<EvpnVlanAwareViaTable>(s, key, undo);
   case viaTypeEvpnEthernetSegment_: return removeFrom<EsFilterViaTable>(s, key, undo);
   case viaTypeEvpnVlanFlood_: return removeFrom<VlanFloodViaTable>(s, key, undo);
   case viaTypeEvpnVlanAwareFlood_: return removeFrom<VlanAwareFloodViaTable>(s, key, undo);
   case viaTypeExternalFec_: return removeFrom<ExtFecViaTable>(s, key, undo);
   default: checkRemovableKind(key.viaType());
   }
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

// The via stored under `viaKey` in the table of ViaT's kind, or the default via. The key's kind
// is not checked against the table.
template <typename ViaT>
ViaT lfibVia(LfibStatus const& lfib, LfibViaKey const& viaKey) {
   KIV_TRACE(traceHandle(), 0,
             "ViaT lfibVia(Mpls::LfibStatus::Ptr&, const Mpls::LfibViaKey&) [with ViaT = "
                << ViaKind<ViaT>::name << "; Mpls::LfibStatus::Ptr = Kiv::Ptr<Mpls::LfibStatus>]");
   return ViaKind<ViaT>::Table::lookup(lfib, viaKey);
}

template <typename ViaT>
U32 viaWeight(ViaT const&) {
   KIV_TRACE(traceHandle(), 0, "viaWeight" << " default");
   return 1;
}
template <>
U32 viaWeight(LfibMplsVia const& via) {
   KIV_TRACE(traceHandle(), 0, "viaWeight" << " mplsvia");
   return via.weight();
}

template <typename ViaT>
void viaWeightIs(ViaT&, U32) {
   KIV_TRACE(traceHandle(), 0, "viaWeightIs" << " default");
}
template <>
void viaWeightIs(LfibMplsVia& via, U32 weight) {
   KIV_TRACE(traceHandle(), 0, "viaWeightIs" << " mplsvia. wt " << weight);
   via.weightIs(weight);
}

// Weights add up to the largest 32-bit weight and stay there.
U32 saturatingAdd(U32 a, U32 b) {
   U32 const sum = a + b;
   return sum < a ? std::numeric_limits<U32>::max() : sum;
}

template <typename ViaT>
using Merged = boost::container::small_vector<std::pair<ViaT, U32>, 8>;
template <typename ViaT>
using OldVias = boost::container::small_vector<std::pair<ViaT, LfibViaKey>, 8>;
using Keys = boost::container::small_vector<LfibViaKey, 8>;

template <typename Vec, typename ViaT>
auto lowerBound(Vec& v, ViaT const& via) {
   return std::lower_bound(v.begin(), v.end(), via, [](auto const& e, ViaT const& x) { return e.first < x; });
}

template <typename ViaT>
void lfibRouteIsHelper(LfibWriter* writer, ConsolidatedLfibRoute const& route) {
   using Table = typename ViaKind<ViaT>::Table;
   KIV_TRACE(traceHandle(), 0,
             "void lfibRouteIsHelper(Mpls::LfibWriter*, const Mpls::ConsolidatedLfibRoute&) [with ViaT = "
                << ViaKind<ViaT>::name << "]");
   LfibStatus& lfib = *writer->lfib();
   LfibViaType const viaType = route.viaType();

   // What is stored: the old route, its via set and its vias, normalised, in the via type's order
   // (the last position wins among equal ones); every non-null old key, once, in key order.
   LfibRoute const oldRoute = lfib.lfibRoute(route.key());
   LfibViaSet oldViaSet;
   bool const oldFound = !!oldRoute;
   OldVias<ViaT> oldVias;
   Keys leftover;
   if (oldFound) {
      KIV_TRACE(traceHandle(), 0, "lfibRouteIsHelper" << ": found old lfib route");
      oldViaSet = lfib.viaSet(oldRoute.viaSetKey());
      if (oldViaSet == LfibViaSet()) {
         disagree("route " + textOf(route.key()) + " names via set " + textOf(oldRoute.viaSetKey()) +
                  ", which is absent");
      }
      for (U32 i = 0; i < oldViaSet.viaKeySize(); ++i) {
         LfibViaKey const k = oldViaSet.viaKey(LfibViaIndexRange(static_cast<U8>(i)));
         if (k == LfibViaKey()) continue;   // an emptied position
         leftover.push_back(k);
         if (k.viaType() != viaType) {
            if (!removableKind(k.viaType())) {
               disagree("via set " + textOf(oldViaSet.key()) + " names via " + textOf(k) +
                        " of a kind without a table");
            }
            continue;   // never equal to a new via: its key stays among the leftover keys
         }
         ViaT via = lfibVia<ViaT>(lfib, k);
         if (!via) disagree("via set " + textOf(oldViaSet.key()) + " names via " + textOf(k) + ", which is absent");
         via.keyIs(LfibViaKey());
         viaWeightIs(via, 1);
         auto at = lowerBound(oldVias, via);
         if (at != oldVias.end() && at->first == via) {
            at->second = k;
         } else {
            oldVias.emplace(at, via, k);
         }
      }
      std::sort(leftover.begin(), leftover.end());
      leftover.erase(std::unique(leftover.begin(), leftover.end()), leftover.end());
   }

   // The new vias, merged: one entry per normalised via with the sum of the weights.
   Merged<ViaT> merged;
   for (auto i = routeViaColl<ViaT>(route).iterator(); i; ++i) {
      ViaT x = i->key();
      U32 const w = viaWeight(x);
      viaWeightIs(x, 1);
      auto at = lowerBound(merged, x);
      if (at == merged.end() || !(at->first == x)) at = merged.emplace(at, x, 0);
      at->second = saturatingAdd(at->second, w);
      KIV_TRACE(traceHandle(), 0, "lfibRouteIsHelper" << " add via with wt " << at->second << " - " << x);
   }

   Undo undo(lfib);
   try {
      Kiv::Ptr<LfibViaIndexAllocator> const allocator = writer->indexAllocator(route.source());
      bool const inPlace = writer->inPlaceAdjacencyUpdateSupported();
      LfibViaSetKey const& oldKey = oldViaSet.key();
      LfibViaSetKey const newKey =
         inPlace && oldFound && route.viaSetType() == oldKey.viaSetType() && viaType == oldKey.viaType() &&
               route.source() == oldKey.source()
            ? oldKey
            : allocator->getViaSetKey(viaType, route.viaSetType());
      LfibViaSet newViaSet(newKey);

      // The vias, each under a kept or a new key, written only when it differs.
      U32 position = 0;
      for (auto& [x, total] : merged) {
         LfibViaKey key;
         auto found = lowerBound(oldVias, x);
         if (inPlace && found != oldVias.end() && found->first == x && found->second.viaType() == viaType &&
             found->second.source() == route.source()) {
            key = found->second;
            auto const l = std::lower_bound(leftover.begin(), leftover.end(), key);
            if (l != leftover.end() && *l == key) leftover.erase(l);
         } else {
            key = allocator->getViaKey(viaType);
         }
         ViaT via = x;
         via.keyIs(key);
         viaWeightIs(via, total);
         ViaT const stored = lfibVia<ViaT>(lfib, key);
         if (!(stored == via)) {
            undo.record<Table>(key, stored, !!stored);
            Table::is(lfib, via);
         }
         newViaSet.viaKeyIs(LfibViaIndexRange(static_cast<U8>(position)), key);
         if (position == 127) {
            KIV_TRACE(traceHandle(), 0, "lfibRouteIsHelper" << " Reached via index limit (" << position
                                                            << "), ignoring extra vias");
            break;
         }
         ++position;
      }

      // The via set, then the route.
      LfibRoute const newRoute(route.key(), newKey, route.source(), route.fec(), route.metric());
      if (!(newViaSet == oldViaSet)) {
         bool const sameKey = oldFound && newKey == oldKey;
         undo.record<ViaSetTable>(newKey, sameKey ? oldViaSet : LfibViaSet(), sameKey);
         lfib.viaSetIs(newViaSet);
      }
      if (!(newRoute == oldRoute)) {
         undo.record<RouteTable>(route.key(), oldRoute, oldFound);
         lfib.lfibRouteIs(newRoute);
      }

      // What is no longer used: the old via set, then the old vias not reused.
      if (!(newKey == oldKey)) {
         undo.record<ViaSetTable>(oldKey, oldViaSet, oldFound);
         lfib.viaSetDel(oldKey);
      }
      for (LfibViaKey const& k : leftover) removeVia(lfib, k, &undo);
   } catch (...) {
      undo.rollback();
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
   case viaTypeMplsIp_: return lfibRouteIsHelper<LfibMplsVia>(this, route);
   case viaTypeMplsPseudowire_: return lfibRouteIsHelper<LfibPwVia>(this, route);
   case viaTypeExternalFec_: return lfibRouteIsHelper<LfibExtFecVia>(this, route);
   default:
      writerAssert(342, "void Mpls::LfibWriter::lfibRouteIs(const Mpls::ConsolidatedLfibRoute&)", "false",
                   "viaType not yet supported");
   }
}

void LfibWriter::lfibRouteDel(RouteKey const& routeKey) {
   KIV_TRACE(traceHandle(), 0, "lfibRouteDel" << " routeKey:" << routeKey);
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
      if (!(k == LfibViaKey())) lfibViaDel(k);
   }
}

void LfibWriter::lfibViaDel(LfibViaKey const& viaKey) { removeVia(*lfib_, viaKey, nullptr); }

void LfibWriter::lfibRouteDelAll() {
   KIV_TRACE(traceHandle(), 0, "lfibRouteDelAll");
   LfibStatus& lfib = *lfib_;
   lfib.lfibRouteDelAll();
   lfib.viaSetDelAll();
   lfib.mplsViaDelAll();
   lfib.pwViaDelAll();
   lfib.extFecViaDelAll();
}

Kiv::Ptr<LfibViaIndexAllocator> LfibWriter::indexAllocator(LFib::Source source) {
   if (Kiv::Ptr<LfibViaIndexAllocator> a = indexAllocatorInternal(source)) return a;
   Kiv::Ptr<LfibViaIndexAllocator> a = lfibViaIndexAllocatorFactory(source, lfib_);
   indexAllocatorInternalIs(source, a);
   return a;
}

void LfibWriter::handleInitialized() { inPlaceAdjacencyUpdateSupportedIs(LfibWriterToggle::settledState()); }

} // namespace Mpls
