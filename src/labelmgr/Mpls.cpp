// Unit Mpls (labelmgr): everything of the API status and its entries is generated
// (labelmgr/MplsGen.cpp); this source keeps the unit's header compiled on its own.
#include "labelmgr/Mpls.h"
