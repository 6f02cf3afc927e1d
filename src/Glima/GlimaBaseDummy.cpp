/*
 * Fails an assertion when a version anchor is checked, since the stand-by's lookups find nothing.
 */
#include "Glima/GlimaBaseDummy.h"

namespace Glima {

void GlimaBaseDummyBase::anchorAssert(Tolo::Platform::DebugHandler& handler) {
   TOLO_ASSERT_FAIL(&handler, "GlimaBaseDummy::validateVersionAnchor() should never be called since "
                              "it's impossible for a lookup to succeed");
}

} // namespace Glima
