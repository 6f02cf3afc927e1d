// Unit Mpls (labelmgr): the entries of the API status that hold label binding state.
// Mpls::CommonLib owns one local label binding table (by router id) and one collection of its
// peers' tables (by name), each an owned child: its Is operation keeps the held child when the
// constructor argument is equal, otherwise orphans it and builds a new one (one notification);
// its Del orphans it. The attribute log announces each child by a creation record on the
// entry's stream; the child's own records follow on the child's stream.
//
// The types are declared in schema/labelmgr/Mpls.kiv and generated into labelmgr/MplsGen.h.
// Nothing here is hand-written.
#pragma once
#include "labelmgr/MplsGen.h"
