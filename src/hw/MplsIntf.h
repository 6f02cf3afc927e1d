// Unit MplsIntf (hw): Mpls::MtiStatus, the status of one MPLS tunnel interface (an
// Interface::EthIntfStatus whose configuration reference starts null), and Mpls::MtiStatusDir,
// the directory holding one status per interface id (an Interface::IntfStatusDirBase).
//
// Declared in schema/hw/MplsIntf.kiv and generated into hw/MplsIntfGen.h; nothing is written by
// hand. Rules the generated code keeps:
//  - mtiStatusIs(intfId, genId) answers the member of that id unchanged when its genId is the
//    same, refuses another genId with the framework's name-in-use error (nothing changes), and
//    otherwise creates the member, makes the directory its parent and notifies once;
//  - a replica that receives a member record with another genId replaces the member (removal,
//    then creation), so the log's caller sees no error;
//  - the status's adapter sends through its platform base adapter and decodes every streamed base
//    attribute itself, applying it through the base's setter.
#pragma once
#include "hw/MplsIntfGen.h"
