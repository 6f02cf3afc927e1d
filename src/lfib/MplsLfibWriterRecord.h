// Mpls::LfibPublications: the LFIB writer's record of its last publication of each route, a native
// member of Mpls::LfibWriter (schema/lfib/MplsLfibWriter.kiv) that src/lfib/MplsLfibWriter.cpp
// alone reads and writes.
//
// Rules it keeps:
//  - a route's record holds what the writer's last publication of it (in either mode) was given
//    (the route's scalars and its vias as bytes, in the route's order) and what it left in the
//    tables: the route, via-set and via keys with their hash() and the engine's mark of each entry
//    (slot and version word, Glima::EntryMark). An entry the publication wrote is marked by its
//    write (Glima::GlimaBase::lastWrite, read right after the accessor returns); one it left
//    untouched keeps the mark of the record it stood on, or is marked through the index;
//  - what the tables hold under a record that holds is what the record says: the route
//    (key, via-set key, source, FEC, metric), the via set (its key, the via keys in position
//    order) and each via (the route's first via of its form, with its key and merged weight);
//  - a record is taken only by a publication that ran with no observer on the LFIB status (no
//    code beside the writer ran between its writes and the marks) and with tracing off;
//  - a record is used only while every marked entry is unchanged and no table of the process was
//    attached since it was taken (Glima::writerAttaches): any change beside the writer (through a
//    table's front, by the writer's repair, a removal, a re-format, a remap) makes it miss, and
//    the publication then takes its full path, which reads the tables;
//  - it holds nothing process-wide: one record per route, dropped with the route's removal by the
//    writer (lfibRouteDel, lfibRouteDelAll).
#pragma once
#include "Glima/GlimaBase.h"
#include "Kiv/Types.h"
#include "lfib/MplsLfib.h"

#include <unordered_map>
#include <vector>

namespace Mpls {

// The record of one route's last publication.
struct LfibPublication {
   // A via the publication left in the via set, in position order.
   struct Via {
      LfibViaKey key;
      U32 hash = 0;
      Glima::EntryMark mark;
      U32 total = 0;   // the merged weight it holds
      U32 input = 0;   // the first of the route's vias of its form
   };
   U64 attaches = 0;   // Glima::writerAttaches when the marks were taken
   U32 routeHash = 0;
   Glima::EntryMark route;
   LfibViaSetKey viaSetKey;
   U32 viaSetHash = 0;
   Glima::EntryMark viaSet;
   // What the publication was given.
   LFib::Source source;
   FwdEqvClass fec;
   RouteMetric metric;
   LfibViaType viaType = viaTypeMplsUnknown_;
   LfibViaSetType viaSetType{};
   U32 viaBytes = 0;                     // sizeof the via type
   std::vector<unsigned char> inputs;   // the route's vias, in the route's order
   std::vector<U32> published;          // per route via: its entry in vias, or ~0 past the cut
   std::vector<Via> vias;
};

struct LfibPublications {
   // The record's own hash of a route key (a few instructions; the key's hash() is the tables').
   struct KeyHash {
      std::size_t operator()(RouteKey const& k) const {
         Ulvix::BoundedMplsLabelStack const& stack = k.labelStack();
         std::size_t h = stack.depth();
         for (U8 i = 0; i < stack.depth(); ++i) h = h * 0x9E3779B97F4A7C15ull + stack.label(i).value();
         return h ^ (h >> 29);
      }
   };
   std::unordered_map<RouteKey, LfibPublication, KeyHash> routes;
};

} // namespace Mpls
