// Unit LfibStatusSm (lfibsm): the dot1q-tag-to-VLAN producer and consumer state machines, which
// carry the process-local dot1qTagToVlanColl of an Mpls::LfibStatus from the LFIB writer's
// process to every reader through the status' shared-memory table dot1qTagToVlanComposite.
//
//   LfibStatusProducerSm (writer's process): the table holds exactly one row
//     {{map key, tag}, VLAN} per tag of every map of the status' collection whose VLAN is not
//     none. One reactor per map carries each tag change into its row at once; the status reactor
//     creates and releases the map reactors as maps come and go and reconciles them with the
//     collection after a collection-wide notification or when the host follows another status. A
//     reactor re-pointed to another map object decides every tag of the old and of the new map.
//     Construction removes stale rows and rewrites the others; destruction writes every followed
//     map's rows once more and removes none (a failure of that last pass is traced at level 0,
//     never raised out of the destructor).
//   LfibStatusConsumerSm (reader processes): rebuilds the status' collection from the rows, one
//     row change at a time: a map comes with its first row and goes with its last. A pass over
//     the whole table (construction, the table's whole-collection callback, following another
//     status) applies every row and then, unless corruption cut the walk short, removes the
//     local tags without a row and the maps left empty. Construction requires an empty
//     collection (an assertion); destruction leaves the maps.
//
// Both refuse a null status (Kiv::RangeException "null _lfibStatus parameter to constructor for
// <Type> not allowed"). Every handler opens a timed ring-buffer record and writes its signature
// at level 8 of the trace handle "LfibStatusSm" first. Reads go through the table front: an
// absent or unreadable row reads as the default row. They run on the host's event loop and take
// no lock. Declared in schema/lfibsm/LfibStatusSm.kiv (lfibsm/LfibStatusSmGen.h); the steps are
// in src/lfibsm/LfibStatusSm.cpp.
#pragma once
#include "Kiv/TraceHandle.h"
#include "lfib/MplsLfib.h"
#include "lfibsm/LfibStatusSmGen.h"

namespace Mpls {

// The trace handle of both state machines ("LfibStatusSm"), created on first use.
Kiv::TraceHandle& lfibStatusSmTraceHandle();

} // namespace Mpls
