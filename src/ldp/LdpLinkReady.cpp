// Unit LdpLinkReady: everything of the link-ready statuses is generated
// (ldp/LdpLinkReadyGen.cpp); this source keeps the unit's header compiled on its own.
#include "ldp/LdpLinkReady.h"
