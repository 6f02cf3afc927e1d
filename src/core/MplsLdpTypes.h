// Unit MplsLdpTypes (core part): the LDP identifier, declared in schema/core/MplsLdpTypes.kiv and
// generated into core/MplsLdpTypesGen.h. Hand-written (src/core/MplsLdpTypes.cpp): its hash,
// host-order conversions, text form and parser.
#pragma once
#include "core/MplsLdpTypesGen.h"

#include <type_traits>

namespace Ldp {

// Part of shared-memory keys: six bytes, byte-aligned, no padding.
static_assert(sizeof(LdpIdentifier) == 6 && alignof(LdpIdentifier) == 1);
static_assert(std::is_trivially_copyable_v<LdpIdentifier>);

} // namespace Ldp
