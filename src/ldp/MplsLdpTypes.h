// Unit MplsLdpTypes (ldp part): the LDP identifier sets (Ldp::LdpIdentifierSet) and the label
// advertisement collection (Ldp::LabelAdvertisementColl), declared in schema/ldp/MplsLdpTypes.kiv
// and generated into ldp/MplsLdpTypesGen.h; nothing of them is hand-written.
#pragma once
#include "core/MplsLdpTypes.h"
#include "ldp/MplsLdpTypesGen.h"
