// Unit Mpls (hw): the hand-written parts of the hardware forwarding model (see Mpls.h).
#include "hw/Mpls.h"

#include "sr/Mpls.h"

#include "Kiv/AttrLogCodec.h"

namespace Mpls::Hardware {

namespace {

// Feeds a 32-bit word, least significant byte first, to a one-at-a-time hash.
void feed(U8* out, std::size_t& at, U32 w) {
   for (int i = 0; i < 4; ++i) out[at++] = U8(w >> (8 * i));
}

// a < b in the platform's order of a type whose values are tested for equality first.
template <typename T>
int compare(T const& a, T const& b) {
   if (a == b) return 0;
   return a < b ? -1 : 1;
}

int compareSigned(S32 a, S32 b) { return a == b ? 0 : (a < b ? -1 : 1); }

} // namespace

bool operator<(L2Via const& a, L2Via const& b) {
   int c = compareSigned(static_cast<S32>(a.labelAction()), static_cast<S32>(b.labelAction()));
   if (!c) c = compare(a.outLabel(), b.outLabel());
   if (!c) c = compareSigned(static_cast<S32>(a.payloadType()), static_cast<S32>(b.payloadType()));
   if (!c) c = compareSigned(static_cast<S32>(a.ttlMode()), static_cast<S32>(b.ttlMode()));
   if (!c) c = compare(a.vlanId(), b.vlanId());
   if (!c) c = compare(a.l2Intf(), b.l2Intf());
   if (!c) c = compare(a.macAddr(), b.macAddr());
   if (!c) c = compare(a.skipEgressAcl(), b.skipEgressAcl());
   return c < 0;
}

U32 Via::hash() const {
   U8 bytes[20];
   std::size_t at = 0;
   feed(bytes, at, recursiveNextHop().hash());
   feed(bytes, at, resolvedNextHop().hash());
   feed(bytes, at, route().hash());
   feed(bytes, at, l3Intf().hash());
   feed(bytes, at, l2Via().hash());
   return Mpls::SegmentRouting::oneAtATimeHash(bytes, at);
}

bool operator<(Via const& a, Via const& b) {
   if (a.recursiveNextHop() < b.recursiveNextHop()) return true;
   if (b.recursiveNextHop() < a.recursiveNextHop()) return false;
   if (a.resolvedNextHop() < b.resolvedNextHop()) return true;
   if (b.resolvedNextHop() < a.resolvedNextHop()) return false;
   // A route takes part only through a prefix that has an address family.
   bool const aHas = a.route().af() != Ulvix::AddressFamily::ipUnknown;
   bool const bHas = b.route().af() != Ulvix::AddressFamily::ipUnknown;
   if (aHas && a.route() < b.route()) return true;
   if (bHas && b.route() < a.route()) return false;
   if (a.l3Intf() < b.l3Intf()) return true;
   if (b.l3Intf() < a.l3Intf()) return false;
   return a.l2Via() < b.l2Via();
}

U32 L2ViaSet::hash() const {
   std::vector<U8> bytes;
   bytes.reserve(4 * l2ViaSize());
   for (auto i = l2ViaIteratorConst(); i; ++i) {
      U32 const h = i->key().hash();
      for (int k = 0; k < 4; ++k) bytes.push_back(U8(h >> (8 * k)));
   }
   return Mpls::SegmentRouting::oneAtATimeHash(bytes.data(), bytes.size());
}

} // namespace Mpls::Hardware

namespace Mpls::Hardware {

AdjacencyBaseKey AdjacencyBase::adjKey() const { return AdjacencyBaseKey(index(), adjType()); }

Kiv::Ptr<AdjacencyBase const> Status::adjacencyBase(AdjacencyBaseKey const& adjKey) const {
   U64 const index = adjKey.index();
   switch (adjKey.adjType()) {
   case Mpls::mplsIp_: return adjacency(index);
   case Mpls::mplsPseudowire_: return pwAdjacency(index);
   case Mpls::mplsExternalFec_: return extFecAdjacency(index);
   case Mpls::mplsMulticast_: return multicastAdjacency(index);
   default: return nullptr;   // mplsUnknown, or a number that names no type
   }
}

void Status::multicastAdjacencyCheck(Mpls::ViaSet const& viaSet) const {
   // The default via ends a via set on the attribute log: a set holding it could not be
   // replicated.
   if (viaSet.viaContains(Mpls::Via())) Kiv::NboAttrLog::detail::refuseDefaultCollectionKey();
}

bool Capability::mplsMultiLabelLookupSupported() const { return mplsLookupLabelMaxCount() > 1; }

} // namespace Mpls::Hardware
