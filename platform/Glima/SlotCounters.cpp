/*
 * Counts used slots per doubling index range, so the upper bound of the occupied indices comes
 * from a scan of the counters, highest range first.
 */
#include "Glima/SlotCounters.h"

namespace Glima {

SlotCounters::SlotCounters(Tolo::Platform::DebugHandler& handler, U32 firstPage)
   : Tolo::Debuggable(handler, "SlotCounters"), firstPage_(firstPage == 0 ? 1 : firstPage) {}

SlotCounters::~SlotCounters() = default;

// Widened before the shift because range ends can exceed 32 bits; with firstPage 4, range 3 ends
// at 32.
U64 SlotCounters::rangeEnd(U32 range, U32 firstPage) { return U64(firstPage) << range; }

void SlotCounters::remove(U32 slotIndex) {
   U32 r = rangeOf(slotIndex, firstPage_);
   if (count_[r] == 0 || inUse_ == 0) {
      TOLO_ASSERT_FAIL(&debugHandler(), "SlotCounters::remove() slotIndex:" << slotIndex << " not counted");
   }
   --count_[r];
   --inUse_;
}

U64 SlotCounters::largestOccupied() const {
   for (U32 r = ranges; r-- > 0;) {
      if (count_[r] != 0) return rangeEnd(r, firstPage_);
   }
   return 0;
}

} // namespace Glima
