// Unit LfibIndexAllocator (lfibdb): the index allocators agents use when they fill an LFIB.
//
// MplsHelper::LfibGenAdjIdxAllocator hands out the 64-bit indices of the adjacencies of one
// Mpls::LfibBase: bits 63 to 60 hold the low four bits of the asking source (sourceBits), bits
// 59 to 0 a per-source counter (adjIndex). A search starts at the source's counter and skips
// every candidate still held by the LFIB: a pseudowire index by lfibPwAdjacency, any other by
// lfibAdjacency, lfibExtFecAdjacency or lfibMulticastAdjacency; the counter part wraps within
// the low 60 bits while the source bits stay. Sources 16 to 18 share the top bits of sources 0
// to 2 (the index has four bits for the source) and keep counters of their own. The allocator
// only reads the LFIB: the caller creates the adjacency under the index. Released indices are
// not taken back (releaseAdjacencyIndex does nothing); useAdjacencyIndex moves the counter just
// past the index it is given, whatever source bits that index carries.
//
// The allocator traces to "LfibIndexAllocator" and writes ring-buffer records (Scribo) of each
// call, each skipped candidate and each allocation.
//
// MplsHelper::SrTunnelIdxAllocator hands out segment-routing tunnel indices from one counter:
// each getIdx returns one more than the last index handed out or set (wrapping at 2^64).
//
// Both are declared in schema/lfibdb/LfibIndexAllocator.kiv; the algorithms are here.
#pragma once
#include "lfibdb/LfibIndexAllocatorGen.h"
