/*
 * Turns a failed resize of the local slot array into an exception and works out how many writer
 * slots fit the first page.
 */
#include "Glima/GlimaShadow.h"

namespace Glima {

DummyShadowNotifier::~DummyShadowNotifier() = default;

void GlimaShadowBase::storeResizeFailed(char const* op, Mem::Local const& region, U32 from, U32 to) {
   std::ostringstream os;
   os << "ShadowStore::" << op << "() failed to resize "
      << (region.useHeap() ? Mem::Local::HEAP : Mem::Local::ANONYMOUS) << " from " << from << " to " << to
      << " slots - " << region.lastError();
   throw Tolo::MemoryResourceException(os.str());
}

U32 GlimaShadowBase::firstPageSlots(std::size_t headerSize, std::size_t slotSize) {
   // Tested first because the unsigned subtraction below would wrap and a zero size would divide
   // by zero; page 4096, header 64, slot 32 give 126.
   if (Mem::pageSize_ <= headerSize || slotSize == 0) return 0;
   return static_cast<U32>((Mem::pageSize_ - headerSize) / slotSize);
}

} // namespace Glima
