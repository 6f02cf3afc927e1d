/*
 * Saves a pointer's offset from a region base on construction and re-applies it to the current
 * base on destruction. Both the pointer and the base variable are accessed again in the
 * destructor, so they must outlive this object.
 */
#include "Glima/AutoMemMove.h"

namespace Glima {

AutoMemMove::AutoMemMove(Tolo::Platform::DebugHandler& handler, void** pointer, void* const* base, std::size_t size)
   : Tolo::Debuggable(handler, "AutoMemMove"), pointer_(pointer), base_(base), oldBase_(*base) {
   char* p = static_cast<char*>(*pointer);
   char* b = static_cast<char*>(oldBase_);
   if (b != nullptr && p >= b && p <= b + size) offset_ = static_cast<std::size_t>(p - b);
   TOLO_DEBUG(debugHandler(), 9, "AutoMemMove::AutoMemMove() ptr:" << *pointer << " base:" << oldBase_ << " offset:" << offset_);
}

AutoMemMove::~AutoMemMove() {
   // Offset 0 also stands for a pointer outside the region. Otherwise, offset 0x10 with a base
   // moved to 0x5000 gives 0x5010, replacing anything stored in the pointer meanwhile.
   if (offset_ != 0 && *base_ != oldBase_) {
      void* old = *pointer_;
      *pointer_ = static_cast<char*>(*base_) + offset_;
      TOLO_DEBUG(debugHandler(), 9, "~AutoMemMove::AutoMemMove() ptr:" << *pointer_ << " moved from:" << old);
   } else {
      TOLO_DEBUG(debugHandler(), 9, "~AutoMemMove::AutoMemMove() ptr: " << *pointer_ << " not moved");
   }
}

} // namespace Glima
