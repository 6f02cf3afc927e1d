// Unit VrfLabel: everything of the VRF-label configuration is generated (config/VrfLabelGen.cpp);
// this source keeps the unit's header compiled on its own.
#include "config/VrfLabel.h"
