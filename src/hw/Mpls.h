// Unit Mpls (hw): the hardware forwarding model: the next-hop values (Mpls::Hardware::L2Via, Via,
// L2ViaSet), the routes and adjacency keys, the adjacency family (AdjacencyBase with Adjacency,
// PwAdjacency, ExtFecAdjacency, MulticastAdjacency; L2Adjacency beside them), the status root
// Mpls::Hardware::Status and Mpls::Hardware::Capability.
//
// Declared in schema/hw/Mpls.kiv and generated into hw/MplsGen.h. Written by hand
// (src/hw/Mpls.cpp): the orders of L2Via and Via, the hashes of Via and L2ViaSet, adjKey, the
// status's adjacencyBase, its refusal of a multicast via set that no replica could read, and
// mplsMultiLabelLookupSupported.
//
// Rules the hand-written parts keep:
//  - adjacencyBase looks in the one collection that the key's type names (l2Adjacency never:
//    a layer-2 adjacency is no adjacency base) and does not check the member's own adjType;
//    mplsUnknown and undefined types find nothing;
//  - a multicast adjacency is created only with a via set that its creation record can carry
//    (no member equal to the default via); an existing index is answered or refused first.
#pragma once
#include "core/Mpls.h"
#include "hw/MplsGen.h"
