// Unit MplsLfib (lfib): the LFIB's enumerations, keys, index ranges, routes and vias, in the entry
// layouts of the shared-memory LFIB tables; the LFIB status (Mpls::LfibStatus: its twelve tables
// and its dot1q maps Mpls::LfibDot1qTagToVlan) and the hardware status (Mpls::LfibHwStatus).
//
// The LFIB status's consistency checks (hand-written in src/lfib/MplsLfib.cpp) run inside the
// accessors of the process that changes a table, after the change and before the notify; they
// read the table afresh through the front (the default value for an absent key) and raise
// Kiv::InternalException "MplsLfib:<line> <signature> -- assertion failed(<expression>): <message>".
// Every via stored in a via table carries that table's kind; the vias of one via set are of the
// set's kind; EVPN kinds (IP lookup and VLAN included) have at most one via per set and routes
// with the null metric.
//
// The types are declared in schema/lfib/MplsLfib.kiv and generated into lfib/MplsLfibGen.h; this
// header adds the hand-written parts (src/lfib/MplsLfib.cpp: the compact dump texts glimaString,
// keyIs, the via set's and the IP-lookup via's derived attributes and marshalling); the schema
// pins every entry's size and field offsets. Rules kept:
//  - every value is a fixed-layout record without pointers or owned memory (the fixed-size ones
//    trivially copyable: the table engine copies them byte for byte into a slot, and other
//    processes read them in place); multi-byte fields are in the host's byte order. The two
//    values holding an array copy only its used part, through the array's checked set;
//  - padding carries no meaning: equality, order, hash and the text forms never read it;
//  - the via set and the IP-lookup via are stored in their serialized form, the in-memory layout
//    cut after the last used array position. Bytes the form counts but does not define are
//    written as zeros. deserializeLen answers 0 (corrupt) for a stored count above the array's
//    capacity or a stored length shorter than the header and the count need, and deserialize
//    never reads past the stored length.
#pragma once
#include "lfib/MplsLfibGen.h"

namespace Mpls {

// The serialized forms of the two variable-size values.
namespace LfibLayout {

// Via set: the header (keys, the flag, three zero bytes, the count), then 12 bytes per via key.
inline constexpr U32 viaSetHeader = 40;
inline constexpr U32 viaSetMax = viaSetHeader + 12 * 128;
// IP-lookup via: the header (key, payload type, count), the buffer's used bytes, three zero bytes.
inline constexpr U32 ipLookupHeader = 20;
inline constexpr U32 ipLookupMax = 124;

static_assert(sizeof(LfibViaSet) == viaSetMax && sizeof(LfibIpLookupVia) == ipLookupMax);

} // namespace LfibLayout

// The searches of Mpls::LfibViaIndexAllocator::getViaKey and getViaSetKey, which hand back in
// `hash` the found key's hash() as well (the LFIB writer writes the key without hashing it again).
namespace LfibAllocation {

// The hash() of via keys of one source and kind: the part of those two fields is computed once,
// each key adds its index. A key of another source or kind is hashed whole.
class ViaKeyHash {
public:
   ViaKeyHash(LFib::Source source, LfibViaType viaType)
       : source_(source), viaType_(viaType), prefix_(Kiv::ValueType::hashPrefix<2>(LfibViaKey(source, viaType, 0))) {}
   U32 operator()(LfibViaKey const& k) const {
      if (k.source() != source_ || k.viaType() != viaType_) return k.hash();
      return Kiv::ValueType::hashFrom<2>(prefix_, k);
   }

private:
   LFib::Source source_;
   LfibViaType viaType_;
   Kiv::Hash prefix_;
};

LfibViaKey viaKey(LfibViaIndexAllocator& allocator, LfibViaType viaType, U32& hash);
// The same with the hasher of the allocator's source and `viaType` given.
LfibViaKey viaKey(LfibViaIndexAllocator& allocator, LfibViaType viaType, ViaKeyHash const& keyHash, U32& hash);
LfibViaSetKey viaSetKey(LfibViaIndexAllocator& allocator, LfibViaType viaType, LfibViaSetType viaSetType,
                        U32& hash);

} // namespace LfibAllocation

} // namespace Mpls
