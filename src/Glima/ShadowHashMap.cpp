/*
 * Formats addresses for the index's traces and raises its failed bucket array resizes, none of
 * which depends on the slot type.
 */
#include "Glima/ShadowHashMap.h"

#include <cstdint>

namespace Glima {

std::string ShadowHashMapBase::hexDigits(void const* address) {
   std::ostringstream os;
   os << std::hex << reinterpret_cast<std::uintptr_t>(address);
   return os.str();
}

void ShadowHashMapBase::resizeFailed(char const* op, Mem::Local const& region, U32 from, U32 to) {
   resizeFailed(op, region.useHeap(), region.lastError(), from, to);
}

// Takes the reason as text because reserve() saves it before attaching the old-size array again on
// the same region.
void ShadowHashMapBase::resizeFailed(char const* op, bool heap, std::string const& reason, U32 from, U32 to) {
   std::ostringstream os;
   os << "ShadowHashMap::" << op << "() failed to resize " << (heap ? Mem::Local::HEAP : Mem::Local::ANONYMOUS)
      << " from " << from << " to " << to << " buckets : " << reason;
   throw Tolo::MemoryResourceException(os.str());
}

} // namespace Glima
