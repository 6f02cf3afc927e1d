// Unit LfibTrackingSm (lfibsm): the LFIB tracking state machine, its mode and its two maps
// between via sets and vias.
//
// Mpls::LfibTrackingMode is a flag set over the two backlogs of an Mpls::LfibTrackingStatus:
// backlogRoutes (bit 0) and backlogViaSets (bit 1); only the values 0 to 3 exist, a larger one
// is refused with Kiv::RangeException "LfibTrackingMode::value > 0x3 not allowed".
//
// Mpls::LfibViaSetKeyToLfibViaKeySet (per via set, the via keys it held when last read) and
// Mpls::LfibViaKeyToLfibViaSetKeySet (per via, the via sets whose last-read list holds it) are
// members of the state machine's own instantiating collections; they have no name and no
// factory.
//
// Declared in schema/lfibsm/LfibTrackingSm.kiv and generated into lfibsm/LfibTrackingSmGen.h.
#pragma once
#include "lfibsm/LfibTracking.h"
#include "lfibsm/LfibTrackingSmGen.h"
