// Unit SegmentRouting (sr): the entries of the shared-memory segment-routing tables.
//
// The types are declared in schema/sr/SegmentRouting.kiv and generated into
// sr/SegmentRoutingGen.h (their layouts pinned there). Written by hand (src/sr/SegmentRouting.cpp):
// the order of AdjacencySegmentKey, the sums of AdjSegmentNbrIdx, PrefixSegment's prefix and
// needProtection, and GlobalBlock's router id, base and size and its label computation.
#pragma once
#include "core/Mpls.h"
#include "core/MplsTypes.h"
#include "sr/Mpls.h"
#include "sr/SegmentRoutingGen.h"

namespace Glima::SegmentRouting {

// 16-bit sums of neighbour positions; a sum above AdjSegmentNbrIdx::max is refused with the
// type's range text (no position outside the list exists).
AdjSegmentNbrIdx operator+(AdjSegmentNbrIdx a, AdjSegmentNbrIdx b);
AdjSegmentNbrIdx& operator+=(AdjSegmentNbrIdx& a, AdjSegmentNbrIdx b);

} // namespace Glima::SegmentRouting
