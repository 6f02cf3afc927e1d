// Unit SegmentRoutingTableInfo (sr): Glima::SegmentRouting::TableInfo, the mount description of
// the five shared-memory segment-routing tables ("srRoute" 10240, "prefixSegment" 2048,
// "globalBlock" 1024, "v4AdjSegment" 2048, "v6AdjSegment" 2048 entries, in that order).
//
// Declared in schema/sr/SegmentRoutingTableInfo.kiv; srStatusInfo is written by hand
// (src/sr/SegmentRoutingTableInfo.cpp).
#pragma once
#include "sr/SegmentRoutingTableInfoGen.h"
