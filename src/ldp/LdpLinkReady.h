// Unit LdpLinkReady: the LDP link-ready flag per VRF and interface, in three levels:
// Ldp::LdpLinkReadyStatusVrfColl (named; one Ldp::LdpLinkReadyStatusColl per VRF name), each VRF
// collection one Ldp::LdpLinkReadyStatus per interface id, each status the flag `ready`. Members
// are built from their key (their name is empty) and each replicates on a stream of its own; a
// VRF collection removed from the top level keeps its statuses. A VRF name read from the
// attribute log longer than 100 bytes refuses the record. Declared in schema/ldp/LdpLinkReady.kiv
// and generated into ldp/LdpLinkReadyGen.h; nothing here is hand-written.
#pragma once
#include "ldp/LdpLinkReadyGen.h"
