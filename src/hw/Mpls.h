// Unit Mpls (hw): the next-hop values of the hardware forwarding model, Mpls::Hardware::L2Via,
// Via and L2ViaSet.
//
// Declared in schema/hw/Mpls.kiv and generated into hw/MplsGen.h. Written by hand
// (src/hw/Mpls.cpp): the orders of L2Via and Via, and the hashes of Via and L2ViaSet.
#pragma once
#include "core/Mpls.h"
#include "hw/MplsGen.h"
