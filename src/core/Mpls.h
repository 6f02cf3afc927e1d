// Unit Mpls (core): the MPLS core value types and enumerations, and the global settings entities.
//
// The types are declared in schema/core/Mpls.kiv and generated into core/MplsGen.h; this header
// adds what is written by hand.
#pragma once
#include "core/MplsGen.h"

// ---- Value types ------------------------------------------------------------------------------
// Hand-written parts (src/core/Mpls.cpp): Mpls::LabelRange's checks and setters,
// Mpls::RouteMetric::hash, Mpls::Via::stringValue.
