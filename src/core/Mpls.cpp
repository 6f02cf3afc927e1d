// Unit Mpls (core): the hand-written parts of the MPLS core value types.
#include "core/Mpls.h"

#include "Omb/Dump.h"

#include <sstream>

namespace Mpls {

// ---- Value types ------------------------------------------------------------------------------

namespace {

// The one-at-a-time hash: one mixing step per byte, and the final avalanche.
void oneAtATimeStep(U32& h, U8 byte) {
   h += byte;
   h += h << 10;
   h ^= h >> 6;
}
void oneAtATimeStep(U32& h, U32 word) {   // the four bytes, least significant first
   for (unsigned i = 0; i < 4; ++i) oneAtATimeStep(h, U8(word >> (8 * i)));
}
U32 oneAtATimeFinish(U32 h) {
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

// Entry `index` of a label stack. A stack image from shared memory is not checked, so every walk
// guards its index against the seven entries a stack has.
Ulvix::MplsLabel stackEntry(Ulvix::BoundedMplsLabelStack const& stack, unsigned index) {
   if (index >= Ulvix::BoundedMplsLabelStack::maxDepth) {
      Kiv::ValueType::throwRange("MplsStackEntryIndex::value < MplsStackEntryIndex::min or > "
                                 "MplsStackEntryIndex::max not allowed");
   }
   return stack.label(U8(index));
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

U32 RouteMetric::hash() const {
   U32 h = 0;
   oneAtATimeStep(h, value_);
   return oneAtATimeFinish(h);
}

Ulvix::MplsLabel RouteKey::topLabel() const {
   unsigned depth = labelStack_.depth();
   return depth ? stackEntry(labelStack_, depth - 1) : Ulvix::MplsLabel();
}

Kiv::String RouteKey::stringValue() const {
   std::string out = "TOP ( ";
   for (unsigned i = labelStack_.depth(); i-- > 0;) {
      out += std::to_string(stackEntry(labelStack_, i).value());
      out += ' ';
   }
   out += ") BOTTOM";
   return out;
}

RouteKey RouteKey::fromLabel(Ulvix::MplsLabel topLabel) {
   return RouteKey(Ulvix::BoundedMplsLabelStack{topLabel});
}

U32 RouteKey::hash() const {
   U32 contribution = 0;
   if (unsigned depth = labelStack_.depth()) {
      U32 h = 0;
      for (unsigned i = 0; i < depth; ++i) oneAtATimeStep(h, stackEntry(labelStack_, i).value());
      contribution = oneAtATimeFinish(h);
   }
   Kiv::Hash h;
   h.mix(contribution);
   return h.result();
}

Ulvix::MplsLabel RouteKeyAndMetric::topLabel() const { return routeKey_.topLabel(); }

Kiv::String RouteKeyAndMetric::stringValue() const {
   return routeKey_.stringValue().str() + " [" + valueToStrep(metric_).str() + "]";
}

RouteKeyAndMetric RouteKeyAndMetric::fromKey(RouteKey const& key, RouteMetric const& metric) {
   RouteKeyAndMetric k;
   k.routeKey_ = key;
   k.metric_ = metric;
   return k;
}

RouteKeyAndMetric RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel topLabel, RouteMetric const& metric) {
   return fromKey(RouteKey::fromLabel(topLabel), metric);
}

RouteKeyAndMetric RouteKeyAndMetric::fromLabelStack(Ulvix::BoundedMplsLabelStack const& labelStack,
                                                    RouteMetric const& metric) {
   return fromKey(RouteKey(labelStack), metric);
}

Kiv::String Via::stringValue() const {
   std::ostringstream os;
   os << "nextHop: " << nextHop_ << ", nexthopGroup: " << nexthopGroup_
      << ", labelAction: " << labelAction_ << ", outLabel: " << outLabel_ << ", intf: " << intf_
      << ", payloadType: " << payloadType_ << ", skipEgressAcl: " << (skipEgressAcl_ ? 1 : 0)
      << ", ttlMode:" << ttlMode_ << ", weight: " << weight_;
   return os.str();
}

Kiv::String PwVia::stringValue() const {
   std::ostringstream os;
   os << "pwIntfId: " << pwIntfId_ << ", controlWordPresent: " << (controlWordPresent_ ? 1 : 0)
      << ", pwType: " << pwType_;
   return os.str();
}

U32 ViaSet::hash() const {
   if (via_.empty()) return 0;
   U32 h = 0;
   for (auto i = via_.iterator(); i; ++i) oneAtATimeStep(h, i->key().hash());
   return oneAtATimeFinish(h);
}

void ViaSet::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx, U32 indentCount) const {
   if (indentCount == 0) {
      Omb::objDumpPrintf(dumpCtx, "Vias #%u\n", viaSize());
   } else {
      Omb::objDumpPrintf(dumpCtx, "%*cVias #%u\n", int(indentCount), ' ', viaSize());
   }
   int const width = int(indentCount + 2);
   for (auto i = via_.iterator(); i; ++i) {
      Omb::objDumpPrintf(dumpCtx, "%*cVia: %s\n", width, ' ', i->key().stringValue().c_str());
   }
}

Kiv::String routeStringCommon(AdjacencyKey adjKey, LFib::Source source, FwdEqvClass fec) {
   std::ostringstream os;
   os << "adjKey: " << "(" << "index: " << adjKey.index() << ", type: " << adjKey.adjType() << ")"
      << ", source: " << source << ", fec: " << fec.stringValue();
   return os.str();
}

} // namespace Mpls

// ---- Settings entities (Mpls::Config, Mpls::RoutingInfo, Mpls::CliChurnTestHelper) ------------
// Generated whole from schema/core/Mpls.kiv except Mpls::Config::dumpState.

namespace Mpls {

// Three lines (routing, resolution, the heading of the disabled interfaces) at the indent, then
// each interface whose value is true at the indent + 2. An indent of 0 prints no prefix; any
// other indent prints that many blanks through "%*c".
void Config::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx, U32 indentCount) const {
   int const indent = static_cast<int>(indentCount);
   char const* const routing = mplsRouting_ ? "True" : "False";
   char const* const resolution = nexthopResolutionAllowDefaultRoute_ ? "True" : "False";
   if (indent == 0) {
      Omb::objDumpPrintf(dumpCtx, "mplsRouting: %s\n", routing);
      Omb::objDumpPrintf(dumpCtx, "nexthopResolutionAllowDefaultRoute: %s\n", resolution);
      Omb::objDumpPrintf(dumpCtx, "mplsRoutingDisabledIntfs:\n");
   } else {
      Omb::objDumpPrintf(dumpCtx, "%*cmplsRouting: %s\n", indent, ' ', routing);
      Omb::objDumpPrintf(dumpCtx, "%*cnexthopResolutionAllowDefaultRoute: %s\n", indent, ' ',
                         resolution);
      Omb::objDumpPrintf(dumpCtx, "%*cmplsRoutingDisabledIntfs:\n", indent, ' ');
   }
   for (auto i = mplsRoutingDisabledIntf_.iterator(); i; ++i) {
      if (!i->value()) continue;
      Omb::objDumpPrintf(dumpCtx, "%*c%s\n", indent + 2, ' ', i->key().stringValue().c_str());
   }
}

} // namespace Mpls
