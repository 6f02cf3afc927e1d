/*
 * Formats and raises the two failures of variable-size storage, corrupted serialised bytes and a
 * slab allocator initialised twice; neither function returns.
 */
#include "Glima/Operations.h"

#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

void DynamicSlotAllocatorBase::corruptedData(char const* where, Trund::Offset offset,
                                             void const* bytes, std::size_t length) {
   std::ostringstream os;
   os << where << " Corrupted serialized value detected at offset: " << offset
      << ", contents: " << Tolo::dumpHex(bytes, length);
   throw Tolo::CorruptionDetectedException(os.str());
}

// Called by initWriter() and initReader() before they allocate, so the pointer already held is not
// overwritten and its allocator leaked.
void DynamicSlotAllocatorBase::nonNullAllocator(Tolo::Platform::DebugHandler& handler,
                                                char const* side) {
   Tolo::debugAndThrowAssertException(
      &handler, std::string("Unexpected non-null allocator when initializing DynamicSlotAllocator::") + side,
      "Glima/Operations", "init", __LINE__);
}

} // namespace Glima
