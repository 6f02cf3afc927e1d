// Glima::SlotCounters: how many slots are in use per range of slot indices, so that a store can
// tell how far it may shrink without looking at its slots.
//
// Range 0 holds the indices below `firstPage` (the slots that fit into the region's first memory
// page; 1 when that is 0), range k >= 1 the indices from firstPage * 2^(k-1) below
// firstPage * 2^k. largestOccupied() is the end of the highest range in use: every slot in use
// lies below it; 0 when none is in use.
#pragma once
#include "Kiv/Types.h"
#include "Tolo/DebugHandler.h"

namespace Glima {

class SlotCounters : public Tolo::Debuggable {
public:
   static constexpr U32 ranges = 34;

   SlotCounters(Tolo::Platform::DebugHandler& handler, U32 firstPage);
   ~SlotCounters() override;

   void add(U32 slotIndex) {
      ++count_[rangeOf(slotIndex, firstPage_)];
      ++inUse_;
   }
   // Asserts when the slot's range holds no slot in use.
   void remove(U32 slotIndex);
   U64 largestOccupied() const;
   U32 inUse() const { return inUse_; }
   U32 firstPage() const { return firstPage_; }
   // Inline: a synchronisation counts every slot it fills.
   static U32 rangeOf(U32 slotIndex, U32 firstPage) {
      if (firstPage == 0) firstPage = 1; // as the constructor takes it
      if (slotIndex < firstPage) return 0;
      // r is the least with slotIndex < firstPage * 2^r. With b and f the bit lengths of
      // slotIndex and firstPage, firstPage * 2^(b-f-1) < 2^(b-1) <= slotIndex < 2^b <=
      // firstPage * 2^(b-f+1), so r is b - f or b - f + 1 (no division on this path).
      U32 const c = static_cast<U32>(__builtin_clz(firstPage)) - static_cast<U32>(__builtin_clz(slotIndex));
      return slotIndex < (U64(firstPage) << c) ? c : c + 1;
   }
   // The end of range k.
   static U64 rangeEnd(U32 range, U32 firstPage);

private:
   U32 firstPage_;
   U32 inUse_ = 0;
   U32 count_[ranges] = {};
};

} // namespace Glima
