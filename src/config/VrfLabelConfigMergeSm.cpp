#include "config/VrfLabelConfigMergeSm.h"

#include <cassert>
#include <memory>

namespace Mpls {

namespace VrfLabelConflictLog {

namespace {

// Constant-initialised, so the load-time initializer may run before this unit's other statics;
// destroyed with the library's statics when the library is unloaded.
std::unique_ptr<Kiv::LogHandle> conflictHandle;

} // namespace

Kiv::LogHandle& handle() {
   assert(conflictHandle);
   return *conflictHandle;
}

void loadTimeCreate() {
   conflictHandle = std::make_unique<Kiv::LogHandle>(
      "ROUTING_MPLS_VRF_LABEL_CONFLICT", 4, "VRF label %u cannot be programmed",
      "VRF label has configuration at multiple sources.",
      "Remove configuration for this VRF label from all but one source.", 0.0, 1.0, 0);
}

} // namespace VrfLabelConflictLog

} // namespace Mpls
