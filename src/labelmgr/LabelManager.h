// Unit LabelManager: the label-block requests of the label manager's clients
// (Mpls::ClientLabelRequest, one Mpls::LabelRequest per wanted block, keyed by the request's id)
// and the blocks granted to each client (Mpls::LabelBlockAllocation, one Mpls::LabelBlock per
// request id), declared in schema/labelmgr/LabelManager.kiv and generated into
// labelmgr/LabelManagerGen.h. Both value types have one stored attribute, so they print, stream
// and parse as that attribute alone; both offer equality only. Hand-written
// (src/labelmgr/LabelManager.cpp): LabelBlock::stringValue, the block as a closed label
// interval, "[<first>, <first + 16383>]", computed without a range check.
#pragma once
#include "labelmgr/LabelManagerGen.h"
