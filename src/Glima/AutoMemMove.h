// Glima::AutoMemMove: keeps a pointer into a region valid across an operation that may remap the
// region. It records the pointer's offset from the region base when the pointer lies inside the
// region (both ends included) and, when the region base has changed by the time it is destroyed,
// re-bases the pointer. A pointer outside the region, or equal to its base, is left alone.
#pragma once
#include <cstddef>
#include "Tolo/DebugHandler.h"

namespace Glima {

class AutoMemMove : public Tolo::Debuggable {
public:
   AutoMemMove(Tolo::Platform::DebugHandler& handler, void** pointer, void* const* base, std::size_t size);
   template <typename T>
   AutoMemMove(Tolo::Platform::DebugHandler& handler, T** pointer, void* const* base, std::size_t size)
      : AutoMemMove(handler, reinterpret_cast<void**>(pointer), base, size) {}
   AutoMemMove(AutoMemMove const&) = delete;
   AutoMemMove& operator=(AutoMemMove const&) = delete;
   ~AutoMemMove() override;

   std::size_t offset() const { return offset_; }

private:
   void** pointer_;
   void* const* base_;
   void* oldBase_;
   std::size_t offset_ = 0;
};

} // namespace Glima
