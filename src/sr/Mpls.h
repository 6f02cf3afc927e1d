// Unit Mpls (sr): the segment-routing value types shared by the state-database model and the
// shared-memory segment-routing tables, and the state-database model itself: the status with its
// adjacency segments, the reachability tables with their prefix lists and the prefix segment
// flags tables.
//
// The types are declared in schema/sr/Mpls.kiv and generated into sr/MplsGen.h. Written by hand
// (src/sr/Mpls.cpp): the hashes and orders of SegmentIdentifier and AdjacencySegmentKey, the
// one-at-a-time hash they use, and an adjacency segment's sid (its key's identifier).
#pragma once
#include "sr/MplsGen.h"

namespace Mpls::SegmentRouting {

// Jenkins' one-at-a-time hash of `n` bytes, with its final avalanche.
U32 oneAtATimeHash(U8 const* bytes, std::size_t n);

} // namespace Mpls::SegmentRouting
