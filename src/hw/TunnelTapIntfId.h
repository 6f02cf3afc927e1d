// Unit TunnelTapIntfId (hw): Ulvix::TunnelTapIntfId, the interface id of an MPLS tunnel tap
// interface (the platform's interface id whose generic type is 60), and
// Ulvix::MplsTapIntfConstants, the tunnel tap's names and id.
//
// Declared in schema/hw/TunnelTapIntfId.kiv. Written by hand (src/hw/TunnelTapIntfId.cpp): the
// constructor from an interface name (any name the platform takes; the type is not checked),
// isTunnelTapIntfId, and the text form, the decimal 64-bit id, which the parser reads back
// whatever generic type the number holds.
#pragma once
#include "hw/TunnelTapIntfIdGen.h"
