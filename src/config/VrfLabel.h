// Unit VrfLabel: the VRF-label configuration. Mpls::VrfLabel binds an MPLS label to a VRF name
// and says whether a dynamic source configured it; it has equality and a null test only (its
// reflection refuses a hash) and is never a key. Mpls::VrfLabelConfigInput holds one source's
// entries, Mpls::VrfLabelConfig the merged ones and the ready flag; both file each entry under its
// own label (vrfLabelIs(value)), so an absent label reads as the null value (label 0x100000).
//
// Declared in schema/config/VrfLabel.kiv and generated into config/VrfLabelGen.h, with the
// attribute-log adapters: an entry record is the whole value (label, name, bool; the reader
// refuses a label above 0x800000 before it reads on, then a name above 100 bytes), its removal
// the label alone. Nothing here is hand-written.
#pragma once
#include "config/VrfLabelGen.h"
