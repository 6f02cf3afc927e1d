// Unit LdpLibGlima (ldp): the LDP label bindings as the shared-memory tables hold them.
//
// Nine fixed-size value types form the keys and rows of seven tables: LdpLocalLbtLabelKey,
// LdpPeerLbtLabelKey and LdpIdentifierFecKey, and the entries LdpLocalLbtLabelEntry,
// LdpPeerLbtLabelEntry, LdpIdentifierFecEntry, LdpFecEntry, LdpLocalLbtLastUpdateEntry and
// LdpPeerLbtLastUpdateEntry. Each is stored whole in a table slot that every process reads in
// place, and a key's hash (Kiv::Hash over one 32-bit word per field: the FEC's hash, the label's,
// the LDP identifier's) picks its bucket everywhere, so sizes, offsets and hashes are pinned. The
// two bytes after an LDP identifier are padding: zero in every value built, never compared,
// ordered or hashed. Entries compare their fields only (a NaN last update equals nothing).
//
// Ldp::LdpGlima::LdpLabelBindingTable owns the seven tables: localLbtLabel, localLbtAdvertisedTo,
// localLbtFilteredFec, localLbtLastUpdate, peerLbtLabel, peerLbtFilteredFec, peerLbtLastUpdate.
// Every accessor counts (xIs, xDel, xNotify in the Thrum registry; a commit counts as an Is), then
// writes or removes through the table front, then notifies the key; corruption met by a write,
// removal or commit is reported by the front and ends in the "GlimaMap::... in no man's land"
// assertion, never in a notification. The owner removes no row when it goes: what the writer
// published stays in shared memory.
//
// Everything here is declared in schema/ldp/LdpLibGlima.kiv and generated into
// ldp/LdpLibGlimaGen.h; nothing is written by hand.
#pragma once
#include "core/MplsLdpTypes.h"
#include "core/MplsTypes.h"
#include "ldp/LdpLibGlimaGen.h"
