// Unit MplsTypes (core): forwarding equivalence classes, router ids, IP vias, system-wide
// constants and their enumerations.
//
// The types are declared in schema/core/MplsTypes.kiv and generated into core/MplsTypesGen.h;
// this header adds what is written by hand (src/core/MplsTypes.cpp): the own text forms and
// parsers of Mpls::RouterId and Mpls::FwdEqvClass, the router id's conversions, and
// Mpls::FibVia's hash and readable form.
#pragma once
#include "core/MplsTypesGen.h"

#include <type_traits>

namespace Mpls {

// Router ids and FECs are fields of shared-memory keys: their images are part of the tables'
// format.
static_assert(sizeof(RouterId) == 12 && alignof(RouterId) == 4);
static_assert(std::is_trivially_copyable_v<RouterId>);
static_assert(std::is_trivially_copyable_v<FwdEqvClass>);

// Parses a router id at the cursor into `target` (its text forms: "0102.0304.abcd" IS-IS,
// "10.0.0.1" MPLS-TE, "10.0.0.1:0" LDP) and moves the cursor behind it. Text that matches no
// form, or text left after the form, sets the target's protocol to unknown and raises
// Kiv::RangeException "Invalid Mpls::RouterId"; an empty text changes nothing.
void sequenceToValueCopy(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst const& end,
                         RouterId& target);

} // namespace Mpls
