// Unit Mpls (core): the hand-written parts of the MPLS core value types.
#include "core/Mpls.h"

#include <sstream>

namespace Mpls {

// ---- Value types ------------------------------------------------------------------------------

namespace {

// One byte through the one-at-a-time hash, mixing and avalanche.
U32 oneAtATimeByte(U8 byte) {
   U32 h = byte;
   h += h << 10;
   h ^= h >> 6;
   h += h << 3;
   h ^= h >> 11;
   h += h << 15;
   return h;
}

constexpr char const labelRangeBaseError[] = "LabelRange::base > Ulvix::MplsLabel::max not allowed";
constexpr char const labelRangeSizeError[] = "LabelRange::size > Expr @Mpls:135 not allowed";

void checkLabelRangeBase(Ulvix::MplsLabel base) {
   if (Ulvix::MplsLabel(Ulvix::MplsLabel::max) < base) {
      Kiv::ValueType::throwRange(labelRangeBaseError);
   }
}

// The size must not run the range past the largest label: size <= 0x100000 - base. Computed in
// 64 bits, so a base above the largest label (possible for a range read from the attribute log,
// which is not checked) refuses every size instead of wrapping.
void checkLabelRangeSize(Ulvix::MplsLabel base, U32 size) {
   S64 room = S64{Ulvix::MplsLabel::max} + 1 - S64{base.value()};
   if (S64{size} > room) Kiv::ValueType::throwRange(labelRangeSizeError);
}

} // namespace

void LabelRange::kivCheck() const {
   checkLabelRangeBase(base_);
   checkLabelRangeSize(base_, size_);
}

void LabelRange::baseIs(Ulvix::MplsLabel base) {
   if (base == base_) return;
   checkLabelRangeBase(base);
   base_ = base;
}

void LabelRange::sizeIs(U32 size) {
   if (size == size_) return;
   checkLabelRangeSize(base_, size);
   size_ = size;
}

U32 LabelRange::baseValue() const { return base_.value(); }

U32 RouteMetric::hash() const { return oneAtATimeByte(value_); }

Kiv::String Via::stringValue() const {
   std::ostringstream os;
   os << "nextHop: " << nextHop_ << ", nexthopGroup: " << nexthopGroup_
      << ", labelAction: " << labelAction_ << ", outLabel: " << outLabel_ << ", intf: " << intf_
      << ", payloadType: " << payloadType_ << ", skipEgressAcl: " << (skipEgressAcl_ ? 1 : 0)
      << ", ttlMode:" << ttlMode_ << ", weight: " << weight_;
   return os.str();
}

} // namespace Mpls
