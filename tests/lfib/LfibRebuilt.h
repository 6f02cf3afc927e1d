// The LFIB as a reader of another process sees what an LFIB writer published: each route rebuilt
// from its via set and its vias (fields, via kind, the vias' texts without keys, sorted), and the
// test that a view holds exactly a set of published routes, with no entry left over.
#pragma once
#include "lfib/LfibStatusTestSupport.h"
#include "lfib/MplsLfibWriter.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace LfibRebuilt {

using LfibStatusTest::text;

// The published routes, by route index.
using Published = std::map<U32, Mpls::ConsolidatedLfibRoute>;

// A route as a reader sees it: its fields and its vias without keys, sorted.
struct Rebuilt {
   std::string route;
   std::vector<std::string> vias;
   friend bool operator==(Rebuilt const&, Rebuilt const&) = default;
};

inline std::string head(Mpls::RouteKey const& key, Mpls::LFib::Source source, Mpls::RouteMetric const& metric, Mpls::LfibViaType kind) {
   return text(key) + " " + std::to_string(U32(source)) + " " + text(metric) + " " + std::to_string(U32(kind));
}

inline Rebuilt expected(Mpls::ConsolidatedLfibRoute const& r) {
   Rebuilt b{head(r.key(), r.source(), r.metric(), r.viaType()), {}};
   for (auto i = r.kivMplsViaSet().iterator(); r.viaType() == Mpls::viaTypeMplsIp_ && i; ++i) b.vias.push_back(text(i->key()));
   for (auto i = r.kivPwViaSet().iterator(); r.viaType() == Mpls::viaTypeMplsPseudowire_ && i; ++i)
      b.vias.push_back(text(i->key()));
   std::sort(b.vias.begin(), b.vias.end());
   return b;
}

// Rebuilds the route from a view; false while its via set or a via is not there yet.
inline bool rebuild(Mpls::LfibStatus const& s, Mpls::RouteKey const& key, Rebuilt* out) {
   Mpls::LfibRoute const r = s.lfibRoute(key);
   if (!r) return false;
   Mpls::LfibViaSet const vs = s.viaSet(r.viaSetKey());
   if (vs == Mpls::LfibViaSet()) return false;
   Mpls::LfibViaType const kind = vs.key().viaType();
   *out = Rebuilt{head(r.key(), r.source(), r.metric(), kind), {}};
   for (U32 p = 0; p < vs.viaKeySize(); ++p) {
      Mpls::LfibViaKey const k = vs.viaKey(Mpls::LfibViaIndexRange(U8(p)));
      if (kind == Mpls::viaTypeMplsIp_) {
         Mpls::LfibMplsVia v = s.mplsVia(k);
         if (!v) return false;
         v.keyIs(Mpls::LfibViaKey());
         out->vias.push_back(text(v));
      } else {
         Mpls::LfibPwVia v = s.pwVia(k);
         if (!v) return false;
         v.keyIs(Mpls::LfibViaKey());
         out->vias.push_back(text(v));
      }
   }
   std::sort(out->vias.begin(), out->vias.end());
   return true;
}

// Whether a view holds exactly the published routes: each rebuilt equal, no entry left over.
inline bool holdsExactly(Mpls::LfibStatus const& s, Published const& p) {
   U32 vias = 0;
   for (auto const& [i, r] : p) {
      Rebuilt got;
      if (!rebuild(s, r.key(), &got) || !(got == expected(r))) return false;
      vias += static_cast<U32>(got.vias.size());
   }
   return s.lfibRouteMembers() == p.size() && s.viaSetMembers() == p.size() &&
          s.mplsViaMembers() + s.pwViaMembers() == vias;
}

} // namespace LfibRebuilt
