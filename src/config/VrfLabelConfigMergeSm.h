// Unit VrfLabelConfigMergeSm (config): the VRF-label configuration merge state machine.
//
// Mpls::VrfLabelConfigMergeSm is the twin of Mpls::RouteConfigMergeSm (config/MplsRouteConfigMergeSm.h,
// whose rules it keeps, the shared steps in config/ConfigMerge.h) over Mpls::VrfLabelConfigInput
// sources mounted under "routing/mpls/vrfLabel/input/dynamic/<entry>". For every label it keeps the
// sources whose input holds an entry and writes a copy of the winning entry into the merged
// Mpls::VrfLabelConfig: the first static entry met in the source set's walk; else the only
// dynamic one; two or more dynamic entries and no static one are a conflict: the label is
// withdrawn and ROUTING_MPLS_VRF_LABEL_CONFLICT is logged with the label's text, on every run that
// ends in the conflict (the log handle rate-limits). An entry equal to the null value counts as no
// entry. Trace handle "VrfLabelConfigMergeSm", Scribo records at level 0.
#pragma once
#include "Kiv/LogHandle.h"
#include "config/VrfLabel.h"
#include "config/VrfLabelConfigMergeSmGen.h"

namespace Mpls {

// ROUTING_MPLS_VRF_LABEL_CONFLICT: the operator-visible message logged when one VRF label is
// configured by more than one source. Its one argument is the label. The handle is created by the
// unit's load-time initializer and lives until the library is unloaded.
namespace VrfLabelConflictLog {

// The process-wide handle.
Kiv::LogHandle& handle();

// Creates the handle (replacing an earlier one). Run by the unit's initializer.
void loadTimeCreate();

} // namespace VrfLabelConflictLog

} // namespace Mpls
