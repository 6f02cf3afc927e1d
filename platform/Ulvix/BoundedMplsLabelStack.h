// Ulvix::BoundedMplsLabelStack: an MPLS label stack of at most seven labels.
//
// Entry 0 is the bottom of the stack and entry depth - 1 its top; the entries from the depth
// upwards hold MplsLabel::null. The image is 32 bytes: the depth in the first byte, three zero
// bytes, then the seven 32-bit entries. It is stored as-is in shared-memory entries; equality,
// order and hash look only at the entries below the depth, so stale bytes above it in a foreign
// image do not matter.
//
// Text form: "TOP ( ", each label from the top down followed by one blank, then ") BOTTOM"; the
// stack 100 over 200 (100 on top) is "TOP ( 100 200 ) BOTTOM", the empty stack "TOP ( ) BOTTOM".
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"
#include "Ulvix/MplsLabel.h"

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <type_traits>

namespace Ulvix {

class BoundedMplsLabelStack {
public:
   static constexpr U8 maxDepth = 7;

   BoundedMplsLabelStack() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   BoundedMplsLabelStack(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // The labels from the bottom up; raises Kiv::RangeException for more than maxDepth labels.
   BoundedMplsLabelStack(std::initializer_list<MplsLabel> bottomToTop);

   U8 depth() const { return depth_; }
   bool empty() const { return depth_ == 0; }
   // Changes the depth; entries at and above the new depth become MplsLabel::null. Raises
   // Kiv::RangeException for a depth above maxDepth.
   void depthIs(U8 depth);

   // Entry `index` (0 the bottom). An index of maxDepth or more raises Kiv::RangeException; an
   // index at or above the depth yields MplsLabel::null.
   MplsLabel label(U8 index) const;
   // Sets entry `index`, which must lie below the depth (Kiv::RangeException otherwise).
   void labelIs(U8 index, MplsLabel label);

   // The top label; MplsLabel::null for the empty stack.
   MplsLabel top() const { return depth_ ? labels_[depth_ - 1] : MplsLabel(); }
   // Pushes a label on top; raises Kiv::RangeException when the stack is full.
   void push(MplsLabel label);
   // Removes and returns the top label; raises Kiv::RangeException when the stack is empty.
   MplsLabel pop();

   // One-at-a-time hash of the depth byte and the labels below the depth, bottom first.
   U32 hash() const;

   // Equal depths and equal labels below the depth.
   friend bool operator==(BoundedMplsLabelStack const& a, BoundedMplsLabelStack const& b);
   // A smaller depth is less; at equal depth the labels decide from the top down.
   friend std::strong_ordering operator<=>(BoundedMplsLabelStack const& a,
                                           BoundedMplsLabelStack const& b);

private:
   U8 depth_ = 0;
   U8 pad_[3] = {0, 0, 0};
   MplsLabel labels_[maxDepth] = {};
};

static_assert(sizeof(BoundedMplsLabelStack) == 32 && alignof(BoundedMplsLabelStack) == 4);
static_assert(std::is_trivially_copyable_v<BoundedMplsLabelStack>);
static_assert(std::is_standard_layout_v<BoundedMplsLabelStack>);

Kiv::String valueToStrep(BoundedMplsLabelStack const& stack);
// Reads exactly the text form; raises Kiv::RangeException on any other text or on more than
// seven labels.
BoundedMplsLabelStack sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, BoundedMplsLabelStack*);
std::ostream& operator<<(std::ostream& os, BoundedMplsLabelStack const& stack);

} // namespace Ulvix

template <> struct std::hash<Ulvix::BoundedMplsLabelStack> {
   std::size_t operator()(Ulvix::BoundedMplsLabelStack const& s) const noexcept { return s.hash(); }
};
