// Unit LfibIpLookup (lfibsm): what the IP-lookup state machine publishes.
//
// Mpls::LfibIpLookupStatusLabelVrfAf is one fact {label, vrfName, payloadType}; the default
// value (label 0x100000, empty name, undefinedPayload) is the null value. Equality and order go
// by label, then name, then payload type; the hash is Jenkins's one-at-a-time hash over the
// label's 32-bit value, the name's string hash (0 for the empty name) and the payload type's
// 32-bit value, each least significant byte first.
//
// Mpls::LfibIpLookupStatus holds the facts in labelVrfAf, keyed by the whole value, each with a
// bool (a member written with false stays a member). Inserts notify only when they change
// something, removes only when a member went; destruction notifies nobody. Process-local: no
// name, no parent, no attribute log.
//
// Declared in schema/lfibsm/LfibIpLookup.kiv and generated into lfibsm/LfibIpLookupGen.h.
#pragma once
#include "lfibsm/LfibIpLookupGen.h"
