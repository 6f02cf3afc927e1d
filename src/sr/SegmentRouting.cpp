#include "sr/SegmentRouting.h"

#include "Kiv/String.h"

namespace Glima::SegmentRouting {

// ---- AdjacencySegmentKey

bool operator<(AdjacencySegmentKey const& a, AdjacencySegmentKey const& b) {
   if (a.sid() < b.sid()) return true;
   if (b.sid() < a.sid()) return false;
   Kiv::String const ta = Mpls::valueToStrep(a.srcId()), tb = Mpls::valueToStrep(b.srcId());
   if (ta != tb) return ta < tb;
   // Router ids that print alike (the same address under two protocols) still differ: order them
   // by their fields, so that no two unequal keys are unordered.
   Mpls::RouterId const& x = a.srcId();
   Mpls::RouterId const& y = b.srcId();
   if (x.protocol() != y.protocol()) return static_cast<U32>(x.protocol()) < static_cast<U32>(y.protocol());
   if (x.rtrIdValue() != y.rtrIdValue()) return x.rtrIdValue() < y.rtrIdValue();
   return x.lblSpaceValue() < y.lblSpaceValue();
}

// ---- AdjSegmentNbrIdx

AdjSegmentNbrIdx operator+(AdjSegmentNbrIdx a, AdjSegmentNbrIdx b) {
   return AdjSegmentNbrIdx(static_cast<U16>(a.value() + b.value() > 0xFFFF ? 0xFFFF : a.value() + b.value()));
}

AdjSegmentNbrIdx& operator+=(AdjSegmentNbrIdx& a, AdjSegmentNbrIdx b) {
   a = a + b;
   return a;
}

// ---- PrefixSegment

Ulvix::IpGenPrefix PrefixSegment::prefix() const { return key(); }

bool PrefixSegment::needProtection() const { return protectionMode() != Mpls::SegmentRouting::disabled_; }

// ---- GlobalBlock

Mpls::RouterId GlobalBlock::routerId() const { return key(); }

Ulvix::MplsLabel GlobalBlock::base() const { return labelRange().base(); }

// The label range's own checks; a refused base leaves the range as it was.
void GlobalBlock::baseIs(Ulvix::MplsLabel base) {
   Mpls::LabelRange r = labelRange();
   r.baseIs(base);
   labelRangeIs(r);
}

U32 GlobalBlock::size() const { return labelRange().size(); }

void GlobalBlock::sizeIs(U32 size) {
   Mpls::LabelRange r = labelRange();
   r.sizeIs(size);
   labelRangeIs(r);
}

Ulvix::MplsLabel GlobalBlock::mplsLabel(Mpls::SegmentRouting::SegmentIdentifier const& sid) const {
   // A value identifier carries its label in its low 20 bits.
   if (sid.isValue()) return Ulvix::MplsLabel(sid.index() & 0xFFFFF);
   if (sid.index() < size()) {
      U64 const sum = U64(base().value()) + sid.index();
      // The label's own check refuses a sum above MplsLabel::luWithdraw.
      return Ulvix::MplsLabel(static_cast<U32>(sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : sum));
   }
   return Ulvix::MplsLabel(Ulvix::MplsLabel::null);
}

} // namespace Glima::SegmentRouting

namespace Glima::SegmentRouting {

// ---- SrRoute

Ulvix::IpGenPrefix SrRoute::key() const { return prefix(); }

} // namespace Glima::SegmentRouting
