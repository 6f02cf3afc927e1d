// Unit LfibIpLookupSm (lfibsm): the IP-lookup state machine.
//
// Mpls::LfibIpLookupSm follows the route backlog of an Mpls::LfibTrackingStatus. Each key it is
// told about (or finds in the backlog at start) is taken off the backlog first; then the route,
// its via set and the IP-lookup via are read from the LFIB through the table fronts, and the
// entry of the route key's top label is published, replaced (the old triple removed before the
// new one is added) or withdrawn in the Mpls::LfibIpLookupStatus. vrfAf keeps, per label, the
// entry last published.
//
// Rules kept beyond the plain steps:
//  - a route no longer ending in an IP lookup withdraws its label's entry;
//  - several routes may share a top label: the route keys published under each label are kept
//    privately, the last one handled decides the triple, and withdrawing one re-handles another
//    that remains; the entry goes only when none remains;
//  - an IP-lookup via set without exactly one non-null via key, or a via whose name cannot be
//    read, withdraws the entry with a level-0 line naming the check or the error's text;
//  - a call without a followed tracking status does nothing; null constructor arguments are
//    refused with Kiv::RangeException.
// Trace handle "LfibIpLookupSm": level 8 (the handler's signature, then what it decided), level 0
// (the refusals above).
#pragma once
#include "lfib/MplsLfib.h"
#include "lfibsm/LfibIpLookup.h"
#include "lfibsm/LfibIpLookupSmGen.h"
#include "lfibsm/LfibTracking.h"
