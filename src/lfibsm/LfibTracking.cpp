// Unit LfibTracking (lfibsm): everything of the tracking status is generated
// (lfibsm/LfibTrackingGen.cpp); this source keeps the unit's place in the library.
#include "lfibsm/LfibTracking.h"
