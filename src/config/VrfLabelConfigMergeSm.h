// The VRF-label configuration merge unit.
#pragma once
#include "Kiv/LogHandle.h"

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
