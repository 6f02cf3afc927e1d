// Unit Mpls (core): the MPLS core value types and enumerations, and the global settings entities.
//
// The types are declared in schema/core/Mpls.kiv and generated into core/MplsGen.h; this header
// adds what is written by hand.
#pragma once
#include "core/MplsGen.h"
#include "core/MplsTypes.h"

// ---- Value types ------------------------------------------------------------------------------
// Hand-written parts (src/core/Mpls.cpp): Mpls::LabelRange's checks and setters, the hashes of
// Mpls::RouteMetric, Mpls::RouteKey and Mpls::ViaSet, the readable forms (stringValue) of the
// route keys and vias, the route-key factories and the via-set dump.

namespace Mpls {

// The part of an LFIB route's readable form that every route kind shares: "adjKey: (index: 5,
// type: mplsIp), source: lfibSourceLdp, fec: " and the FEC's readable form.
Kiv::String routeStringCommon(AdjacencyKey adjKey, LFib::Source source, FwdEqvClass fec);

} // namespace Mpls

// ---- Settings entities ------------------------------------------------------------------------
// Mpls::Config, Mpls::RoutingInfo and Mpls::CliChurnTestHelper are generated whole; written by
// hand (src/core/Mpls.cpp): Mpls::Config::dumpState.
