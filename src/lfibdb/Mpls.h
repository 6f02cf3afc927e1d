// Unit Mpls (lfibdb): the LFIB as the state database holds it.
//
// Mpls::LfibBase holds the adjacencies of one LFIB in four collections keyed by index, one per
// adjacency class (Mpls::LFib::Adjacency, PwAdjacency, ExtFecAdjacency, MulticastAdjacency, all
// derived from Mpls::LFib::AdjacencyBase); Mpls::Status and Mpls::ProtocolLfib add the routes
// that name those adjacencies by Mpls::AdjacencyKey. The types are declared in
// schema/lfibdb/Mpls.kiv and generated into lfibdb/MplsGen.h. Written by hand
// (src/lfibdb/Mpls.cpp): the dumps, the readable texts of the routes and of an external-FEC
// adjacency, adjKey, the lookups by key and the via-set check of the create-or-return
// operations.
//
// Rules the hand-written parts keep:
//  - a create-or-return of an existing index compares the constructor arguments and returns the
//    member only when all are equal (the generated part); a via set holding the default via is
//    refused before anything is stored, with the via-set codec's text, since no replica could
//    read it back;
//  - a typed lookup (getAdjacency and its three twins) takes a key of its own adjacency type or
//    the default key; any other key is a broken invariant of the caller and asserts. Called
//    through reflection the same key raises Kiv::RangeException with the assertion's text;
//  - the dumps write exactly the lines of their formats (a line at indent N starts with N
//    blanks), whatever the content: agentEnabled and the multicast adjacencies are not dumped.
#pragma once
#include "lfibdb/MplsGen.h"
