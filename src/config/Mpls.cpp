// Unit Mpls (config): everything of the route configuration entities is generated
// (config/MplsGen.cpp); this source keeps the unit's header compiled on its own.
#include "config/Mpls.h"
