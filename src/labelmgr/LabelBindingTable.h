// Unit LabelBindingTable: label sets (Mpls::MplsLabelSet, Mpls::MplsTimedLabelSet,
// Mpls::FecLabelSet, each derived from the one before), the label binding table of one router id
// (Mpls::LabelBindingTable) and the peer tables by router id (Mpls::LabelBindingTableColl),
// declared in schema/labelmgr/LabelBindingTable.kiv and generated into
// labelmgr/LabelBindingTableGen.h, with the interface-address to router-id mapping
// (Mpls::IntfIpToRouterIdMappingTable, an absent address reading as rtrIdZero). Hand-written
// (src/labelmgr/LabelBindingTable.cpp): LabelBindingTable::updateProducer.
//
// The change hint: updateProducer(fec, label) sets lastFwdEqvClass, then lastLabel, then adds one
// to changeCnt (8 bits, wrapping), each step's observers done before the next, so onChangeCnt()
// runs once per call and sees the complete pair. A replica applies the received values through
// the plain setters; its changeCnt can skip values (changes deferred for want of room go out
// with their latest value), so the once-per-call rule holds only in the writer's process.
#pragma once
#include "labelmgr/LabelBindingTableGen.h"
