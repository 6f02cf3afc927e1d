// Unit LdpLibSm (ldp): the four state machines that carry LDP label bindings and label
// advertisements through the shared-memory tables of Ldp::LdpGlima::LdpLabelBindingTable.
//
//   LdpLibProducerSm (LDP process): keeps localLbtLabel, localLbtFilteredFec, localLbtLastUpdate and
//     the three peer collections equal to one local Mpls::LabelBindingTable and the peers' tables
//     of one Mpls::LabelBindingTableColl. A FEC in a table's filteredFec set is a filter row, a
//     label of a binding a label row, a lastUpdate other than 0 and +infinity a last-update row;
//     peer rows carry the LDP identifier {router id, label space} of their table (the router id's
//     protocol is not stored). Each changeCnt notification reconciles only the table's change
//     hint (lastFwdEqvClass, lastLabel); the full reconciliation runs at construction only, and
//     destruction clears the six collections. Rows the producer cannot know of stay until the
//     next construction: a change whose hint was overwritten before its notification, rows of a
//     peer that its table no longer implies when the table goes, rows of a table the host
//     re-points away from.
//   LdpLibConsumerSm (other processes): rebuilds a local table and the peers' tables (filed under
//     {ldp, LSR id, label space}) row by row; construction empties both and replays every row;
//     a removal that leaves a binding without labels and without a usable time deletes it, and a
//     peer table left without bindings and filters goes too. Destruction keeps what was built.
//   LdpLibAdvertisementProducerSm (LDP process): one localLbtAdvertisedTo row {peer, FEC} for
//     every peer a FEC's Ldp::LdpIdentifierSet holds with true; construction reconciles every
//     row; its rows stay in shared memory when it goes.
//   LdpLibAdvertisementConsumerSm (other processes): rebuilds an Ldp::LabelAdvertisementColl from
//     those rows; construction (and a later handleInitialized) empties the record first, then
//     replays; destruction empties the record.
//
// The creating functions refuse null inputs. All four machines trace to the handle "LdpLibSm"
// (entry lines at level 8, the producer's decisions at 9). They run on the host's event loop
// and take no lock. Declared in schema/ldp/LdpLibSm.kiv (ldp/LdpLibSmGen.h); the steps are in
// src/ldp/LdpLibSm.cpp.
#pragma once
#include "Kiv/TraceHandle.h"
#include "labelmgr/LabelBindingTable.h"
#include "ldp/LdpLibGlima.h"
#include "ldp/MplsLdpTypes.h"
#include "ldp/LdpLibSmGen.h"

namespace Ldp {

// The router id of an LDP peer: protocol ldp, the identifier's LSR id and label space.
Mpls::RouterId toRouterId(LdpIdentifier const& ldpIdentifier);

namespace LdpGlima {

// The trace handle of the four machines ("LdpLibSm"), created on first use.
Kiv::TraceHandle& ldpLibSmTraceHandle();

} // namespace LdpGlima
} // namespace Ldp
