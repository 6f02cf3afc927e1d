// Unit MplsLdpTypes (ldp part): the LDP identifier sets (Ldp::LdpIdentifierSet), the label
// advertisement collection (Ldp::LabelAdvertisementColl) and the peer-address to LDP-identifier
// mappings in their two forms, by value (Ldp::LdpIdIntfIpMappingTable) and as one entry entity
// per address (Ldp::LdpIdIntfIpMappingEntryTable of Ldp::LdpIdIntfIpMappingEntry). An absent
// address reads as ldpIdZero (by value) or as a null entry. Declared in
// schema/ldp/MplsLdpTypes.kiv and generated into ldp/MplsLdpTypesGen.h; nothing of them is
// hand-written.
#pragma once
#include "core/MplsLdpTypes.h"
#include "ldp/MplsLdpTypesGen.h"
