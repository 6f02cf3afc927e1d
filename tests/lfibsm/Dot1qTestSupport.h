// Shared by the dot1q-tag-to-VLAN producer and consumer tests: short map keys and rows, and the
// texts of a status' rows and maps, in key order so that two processes' views compare equal.
#pragma once
#include "lfib/MplsLfib.h"

#include <map>
#include <string>

namespace Dot1qTest {

inline Mpls::LfibDot1qTagToVlanKey mk(U32 i) { return Mpls::LfibDot1qTagToVlanKey(Mpls::LFib::Source(1), i); }
inline Bridging::VlanId tag(U16 t) { return Bridging::VlanId(t); }
inline Bridging::VlanIdOrNone vlan(U16 v) { return Bridging::VlanIdOrNone(v); }
inline Mpls::LfibDot1qTagToVlanCompositeKey rowKey(U32 map, U16 t) {
   return Mpls::LfibDot1qTagToVlanCompositeKey(mk(map), tag(t));
}
inline Mpls::LfibDot1qTagToVlanComposite row(U32 map, U16 t, U16 v) {
   return Mpls::LfibDot1qTagToVlanComposite(rowKey(map, t), vlan(v));
}

// "K1/100=10 K2/5=7 " in key order.
inline std::string rows(Mpls::LfibStatus const& s) {
   std::map<std::pair<U32, U16>, U16> sorted;
   for (auto i = s.kivDot1qTagToVlanCompositeTable().iterator(); i; ++i) {
      sorted[{i->key().dot1qTagToVlanKey().index(), i->key().dot1qTag().value()}] = i->localVlan().value();
   }
   std::string out;
   for (auto const& [k, v] : sorted) {
      out += "K" + std::to_string(k.first) + "/" + std::to_string(k.second) + "=" + std::to_string(v) + " ";
   }
   return out;
}

// "K1{100=10,200=-} K2{} " in key order; `published` leaves out the tags mapped to none and the
// maps left without a tag (what rows carry to another process).
inline std::string maps(Mpls::LfibStatus const& s, bool published = false) {
   std::map<U32, std::map<U16, U16>> sorted;
   for (auto m = s.dot1qTagToVlanCollIteratorConst(); m; ++m) {
      std::map<U16, U16> tags;
      for (auto t = m->value()->dot1qTagToVlanIdIteratorConst(); t; ++t) {
         if (!published || !t->value().isNone()) tags[t->key().value()] = t->value().value();
      }
      if (!published || !tags.empty()) sorted[m->key().index()] = tags;
   }
   std::string out;
   for (auto const& [k, tags] : sorted) {
      out += "K" + std::to_string(k) + "{";
      bool first = true;
      for (auto const& [t, v] : tags) {
         out += (first ? "" : ",") + std::to_string(t) + "=" + (v ? std::to_string(v) : std::string("-"));
         first = false;
      }
      out += "} ";
   }
   return out;
}

// The rows a status' maps imply, in the form of rows(): one per tag that has a VLAN.
inline std::string impliedRows(Mpls::LfibStatus const& s) {
   std::map<std::pair<U32, U16>, U16> sorted;
   for (auto m = s.dot1qTagToVlanCollIteratorConst(); m; ++m) {
      for (auto t = m->value()->dot1qTagToVlanIdIteratorConst(); t; ++t) {
         if (!t->value().isNone()) sorted[{m->key().index(), t->key().value()}] = t->value().value();
      }
   }
   std::string out;
   for (auto const& [k, v] : sorted) {
      out += "K" + std::to_string(k.first) + "/" + std::to_string(k.second) + "=" + std::to_string(v) + " ";
   }
   return out;
}

} // namespace Dot1qTest
