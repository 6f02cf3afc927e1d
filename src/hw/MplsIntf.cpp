// Unit MplsIntf (hw): everything is generated (hw/MplsIntfGen.cpp); this unit only anchors the
// hand-written header.
#include "hw/MplsIntf.h"
