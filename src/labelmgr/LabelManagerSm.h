// Unit LabelManagerSm (labelmgr): the label block manager and its two private entities.
//
// Mpls::LabelManagerSm carves the dynamic label range of the MPLS configuration (the "dynamic"
// entry of labelRange, or base 100000 and size 262144 when that entry is absent or (0, 0)) into
// blocks of 16384 labels numbered 0 to n - 1, and grants one block per request id of every
// client label request in the label request directory: it takes a free number from its number
// allocator and stores the block under the request id in the client's Mpls::LabelBlockAllocation
// of the API status. It publishes the range in force as the API status's dynamicLabelRange and,
// after a restart, re-adopts the grants it finds there.
//
// Mpls::LabelManagerClient ("client") mirrors the directory's client label requests, so that a
// client's appearance, replacement and disappearance reach the manager as keyed notifications;
// one Mpls::LabelManagerClientInfo per client records the allocator number of each granted
// request id.
//
// Rules kept beyond the steps themselves:
//  - the allocator holds a number exactly while a block of the API status holds it, and a client
//    info lists exactly the granted ids with their numbers: a block dropped as no longer valid
//    gives its number back; mplsRouting off gives back the numbers of the grants it deletes; the
//    client infos are emptied before an allocator is replaced (nothing is released into the new
//    one);
//  - block arithmetic is done on 64 bits: a range's sums never wrap, configRangeMax saturates at
//    0xFFFFFFFF, and the restart check never forms a label from a wrapped block number;
//  - the directory sweep also drops mirrored clients that are no longer in the directory (unless
//    pendingClientMount holds them);
//  - loops over collections that nested handlers may change walk a copy of the keys and skip
//    members that went meanwhile.
// Handlers run synchronously inside the notifications of their inputs and nest. Trace handle
// "LabelManagerSm" (level 8 entries with the function's signature, levels 0, 1 and 7 the
// outcomes), with a ring-buffer record beside each line; assertions in this unit's name.
#pragma once
#include "labelmgr/LabelManager.h"
#include "labelmgr/LabelManagerSmGen.h"
#include "labelmgr/Mpls.h"
