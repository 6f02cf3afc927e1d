// Unit MplsLfibStatic (lfib): the static LFIB kept in the state database, Mpls::LfibOrreryStatus,
// with its via types and its attribute-log adapter Mpls::LfibOrreryStatus::KivNboAttrLogSa.
//
// The types are declared in schema/lfib/MplsLfibStatic.kiv and generated into
// lfib/MplsLfibStaticGen.h; this header adds what is written by hand (src/lfib/MplsLfibStatic.cpp):
// the count rule of the mLDP via set (handleMplsVia, getViaCount), the hash of the via index and
// its wrapping sum.
//
// Rules the unit keeps:
//  - every collection of the entity files a value under the value's own label; a removal or
//    lookup of an absent label yields the type's default value (label 0x100000);
//  - the slots of a via set fill from index 0 upward: storing at the count appends (the count
//    grows by one), storing below it replaces, storing above it is refused with
//    Kiv::InternalException before anything changes; deleting never lowers the count;
//  - an index above 7 never addresses a slot: the slot accessors refuse it with the index type's
//    range error, while the index's own sum wraps at 256 without a test.
#pragma once
#include "lfib/MplsLfibStaticGen.h"

namespace Mpls {

// Adds the other index to this one modulo 256, without a range test: the sum may name no slot.
LfibOrreryViaIndexRange& operator+=(LfibOrreryViaIndexRange& a, LfibOrreryViaIndexRange b);
LfibOrreryViaIndexRange operator+(LfibOrreryViaIndexRange a, LfibOrreryViaIndexRange b);

} // namespace Mpls
