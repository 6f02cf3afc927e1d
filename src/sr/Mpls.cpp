#include "sr/Mpls.h"

namespace Mpls::SegmentRouting {

U32 oneAtATimeHash(U8 const* bytes, std::size_t n) {
   U32 h = 0;
   for (std::size_t i = 0; i < n; ++i) {
      h += bytes[i];
      h += h << 10;
      h ^= h >> 6;
   }
   h += h << 3;
   h ^= h >> 11;
   h += h << 15;
   return h;
}

namespace {

// The identifier's hash input: the index from its least significant byte, then isValue.
void sidBytes(SegmentIdentifier const& sid, U8* out) {
   U32 const i = sid.index();
   out[0] = U8(i);
   out[1] = U8(i >> 8);
   out[2] = U8(i >> 16);
   out[3] = U8(i >> 24);
   out[4] = sid.isValue() ? 1 : 0;
}

} // namespace

U32 SegmentIdentifier::hash() const {
   U8 bytes[5];
   sidBytes(*this, bytes);
   return oneAtATimeHash(bytes, 5);
}

// By index; at equal index the value identifier first.
bool operator<(SegmentIdentifier const& a, SegmentIdentifier const& b) {
   if (a.index() != b.index()) return a.index() < b.index();
   return a.isValue() && !b.isValue();
}

// One pass over six bytes: the identifier's five, then isIpV6.
U32 AdjacencySegmentKey::hash() const {
   U8 bytes[6];
   sidBytes(sid(), bytes);
   bytes[5] = isIpV6() ? 1 : 0;
   return oneAtATimeHash(bytes, 6);
}

// By sid; at equal sid IPv4 first.
bool operator<(AdjacencySegmentKey const& a, AdjacencySegmentKey const& b) {
   if (a.sid() < b.sid()) return true;
   if (b.sid() < a.sid()) return false;
   return !a.isIpV6() && b.isIpV6();
}

} // namespace Mpls::SegmentRouting

namespace Mpls::SegmentRouting {

SegmentIdentifier AdjacencySegment::sid() const { return key().sid(); }

} // namespace Mpls::SegmentRouting
