// Unit Mpls (labelmgr): the API status and the entries it holds.
// - Mpls::Api::Status: the label blocks granted per client (instantiating collection
//   labelBlockAllocation), the dynamic label range they are carved from, the common libraries by
//   name (commonLib) and one owned Mpls::DownstreamMappingSourceColl.
// - Mpls::CommonLib owns one local label binding table (by router id) and one collection of its
//   peers' tables (by name).
// - Mpls::DownstreamMappingSourceColl holds one Mpls::DownstreamMappingSource per FEC, each a
//   flag per LFIB source.
// - Mpls::CommonLibTableNames names the common-library tables.
// An owned child's Is operation keeps the held child when the constructor argument is equal,
// otherwise orphans it and builds a new one (one notification); its Del orphans it. An entity
// removes its children first when it goes, in declaration order, each removal heard by the
// observers still registered. The attribute log announces each child by a creation record on
// the parent's stream; the child's own records follow on the child's stream.
//
// The types are declared in schema/labelmgr/Mpls.kiv and generated into labelmgr/MplsGen.h.
// Nothing here is hand-written.
#pragma once
#include "labelmgr/MplsGen.h"
