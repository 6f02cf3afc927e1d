// Random changes of an Mpls::Config and a text of its whole state, for the replication tests: a
// writer applies randomStep and a test compares state() of the writer and of its replica.
#pragma once
#include "core/Mpls.h"

#include <random>
#include <string>

namespace ConfigChurn {

// Draws keys from two small fixed pools, so that steps soon meet the same keys again and overwrite
// or delete entries as well as add them. The choices depend only on the generator passed in.
// state() walks the same arrays in their own order, so its text does not depend on the order
// inside the maps, and a key outside the pools would not show in it.
inline char const* const intfs[] = {"Ethernet1", "Ethernet2", "Ethernet3/1", "Port-Channel7", "Vlan100"};
inline char const* const names[] = {"static", "dynamic", "isis-sr", "bgp-sr", "srlb", "l2evpn"};

inline void randomStep(Mpls::Config& c, std::mt19937& rng) {
   U32 const r = rng() % 12;
   Ulvix::IntfId const i{Kiv::String(intfs[rng() % 5])};
   Kiv::Name const n(names[rng() % 6]);
   switch (r) {
   case 0: c.mplsRoutingIs(rng() & 1); break;
   case 1: c.mplsRoutingDisabledIntfIs(i, rng() & 1); break;
   case 2: c.mplsRoutingDisabledIntfDel(i); break;
   case 3: c.nexthopResolutionAllowDefaultRouteIs(rng() & 1); break;
   case 4: c.mplsLookupLabelCountIs(rng() % 4); break;
   case 5:
   // Two of the twelve cases set a range and one deletes it, so entries build up. The highest
   // label reached is 999999 + 16 - 1 = 1000014, which still fits in 20 bits.
   case 6: c.labelRangeIs(n, Mpls::LabelRange(Ulvix::MplsLabel(rng() % 1000000), 1 + rng() % 16)); break;
   case 7: c.labelRangeDel(n); break;
   case 8: c.labelRangeDefaultIs(n, Mpls::LabelRange(Ulvix::MplsLabel(16), 1 + rng() % 16)); break;
   case 9: c.labelRangeDefaultDel(n); break;
   case 10: c.labelTerminationTtlModeIs(Mpls::TtlMode(rng() % 3)); break;
   default: c.labelPhpTtlModeIs(Mpls::TtlMode(rng() % 3)); break;
   }
}

inline std::string state(Mpls::Config const& c) {
   std::string s = c.name().str() + (c.mplsRouting() ? " R" : " r") +
                   (c.nexthopResolutionAllowDefaultRoute() ? "N" : "n") +
                   std::to_string(c.mplsLookupLabelCount()) + "/" +
                   std::to_string(c.labelTerminationTtlMode()) + "/" + std::to_string(c.labelPhpTtlMode());
   for (char const* i : intfs) {
      Ulvix::IntfId const id{Kiv::String(i)};
      // An entry holding false adds "-" while an absent one adds nothing, so the two states
      // compare as different.
      if (c.mplsRoutingDisabledIntfContains(id)) s += std::string(" ") + i + (c.mplsRoutingDisabledIntf(id) ? "+" : "-");
   }
   for (char const* n : names) {
      if (c.labelRangeContains(n)) s += std::string(" ") + n + "=" + Mpls::valueToStrep(c.labelRange(n)).str();
      if (c.labelRangeDefaultContains(n)) s += std::string(" d") + n + "=" + Mpls::valueToStrep(c.labelRangeDefault(n)).str();
   }
   return s;
}

} // namespace ConfigChurn
