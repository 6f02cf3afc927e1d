// The reflection of the platform's interface ids: the descriptors Kiv::PlatformType<Ulvix::IntfId>
// and Kiv::PlatformType<Ulvix::GenericIntfId> (declared in Kiv/GenericIfPlatform.h) with their
// attribute tables, so that a value type derived from them (Ulvix::TunnelTapIntfId) reaches the
// inherited attributes through its descriptor's base chain.
//
// Ulvix::IntfId (no base), attribute ids 2 to 8:
//   2 stringValue        Kiv::String  read: stringValue(); also the constructor argument
//   3 shortName          Kiv::String  read: shortName()
//   4 handleInitialized  function (stringValue: Kiv::String), no result: re-initialises the held id
//   5 defaultAttribute   Kiv::String  constant "stringValue"
//   6 intfId             U64          read and write: the id itself
//   7 emptyIntfId        U64          constant 4294967295
//   8 hash               function, U32 result: hash()
// Ulvix::GenericIntfId (base Ulvix::IntfId), attribute ids 130 to 135, class-level functions:
//   130 typeId(intfId: Ulvix::IntfId) U8          131 typeIdIs(intfId, typeId: U8) Ulvix::IntfId
//   132 part(intfId, index: U8) U32              133 partIs(intfId, index: U8, part: U32) Ulvix::IntfId
//   134 parts(intfId) U8                         135 subType(intfId) U8
// Both answer the operators ! (the id of the empty name), == and < on the whole value; any other
// operation on their attributes raises the operation-not-supported error, and an attribute of
// another type is left to the next descriptor of the chain. Both are built from constructor
// arguments by one argument, the interface name. A wrapped GenericIntfId is viewed as an IntfId too.
#pragma once
#include "Kiv/GenericIfPlatform.h"
#include "Ulvix/IntfId.h"

namespace Ulvix {

// The attribute ids of Ulvix::IntfId and Ulvix::GenericIntfId.
namespace IntfIdAttrId {
inline constexpr U32 stringValue = 2;
inline constexpr U32 shortName = 3;
inline constexpr U32 handleInitialized = 4;
inline constexpr U32 defaultAttribute = 5;
inline constexpr U32 intfId = 6;
inline constexpr U32 emptyIntfId = 7;
inline constexpr U32 hash = 8;
inline constexpr U32 typeId = 0x82;
inline constexpr U32 typeIdIs = 0x83;
inline constexpr U32 part = 0x84;
inline constexpr U32 partIs = 0x85;
inline constexpr U32 parts = 0x86;
inline constexpr U32 subType = 0x87;
} // namespace IntfIdAttrId

} // namespace Ulvix
