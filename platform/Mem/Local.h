// Memory regions. A region is sized and mapped in whole pages of Mem::pageSize_.
//
// Mem::Local is process-local memory, taken from the heap (heap flag set) or from anonymous
// memory; an anonymous region of 2 MB or more is advised to use transparent huge pages.
// Mem::Shared (Mem/Shared.h) is a file that several processes map.
//
// attach() and resize() return the region's base address, or null on failure with the reason in
// lastError(); resize() keeps the contents (up to the smaller size) and may move the base. A
// process-local region reads as zero where it is new: all of it after attach(), past the old
// mapped size after a resize() that grows it.
// A region still held when the object is destroyed is released then, once.
#pragma once
#include <cstddef>
#include <string>
#include "Kiv/Types.h"
#include "Tolo/DebugHandler.h"

namespace Mem {

// The page size of the host, in bytes.
extern std::size_t const pageSize_;

// Mapping mode: 0 read-write (the writer), 1 read-only (readers).
enum Mode : int { readWrite = 0, readOnly = 1 };

// `size` rounded up to whole pages (0 stays 0).
std::size_t pageRound(std::size_t size);

// a × b, raising Tolo::MemoryResourceException when the product does not fit in size_t.
std::size_t multiplyOverflowCheck(std::size_t a, std::size_t b);

class Local : public Tolo::Debuggable {
public:
   // Flag bits of a region.
   static constexpr U32 FLAG_SHARED = 0x1;   // a file that other processes map
   static constexpr U32 FLAG_POPULATE = 0x2; // pre-fault the pages when mapping
   static constexpr U32 LOCAL_DEFAULT_FLAGS = 0;

   // Names of the two kinds of process-local memory, answered by getFilename().
   static char const* const HEAP;
   static char const* const ANONYMOUS;

   explicit Local(bool useHeap = false, U32 flags = LOCAL_DEFAULT_FLAGS);
   Local(Tolo::Platform::DebugHandler& handler, bool useHeap, U32 flags = LOCAL_DEFAULT_FLAGS);
   Local(Local const&) = delete;
   Local& operator=(Local const&) = delete;
   virtual ~Local();

   // Maps `size` bytes (rounded up to pages) of process-local memory; the mode only decides
   // whether the pages are writable. A region that is already held is released first. Size 0
   // maps nothing and returns null.
   virtual void* attach(std::size_t size, Mode mode = readWrite);
   // Grows or shrinks the region to `size` bytes (rounded up to pages), keeping the contents.
   // Size 0 releases the region and returns null. A region not yet held is attached.
   virtual void* resize(std::size_t size);
   // Releases the region; nothing when none is held.
   virtual void detach();
   virtual std::string getFilename() const;

   template <typename T>
   T* attachAs(std::size_t elements, Mode mode = readWrite) {
      return static_cast<T*>(attach(multiplyOverflowCheck(elements, sizeof(T)), mode));
   }
   template <typename T>
   T* resizeAs(std::size_t elements) {
      return static_cast<T*>(resize(multiplyOverflowCheck(elements, sizeof(T))));
   }

   void* base() const { return base_; }
   // Bytes of the region as mapped (whole pages); 0 when nothing is held.
   std::size_t size() const { return size_; }
   std::size_t memSize() const { return size_; }
   bool attached() const { return base_ != nullptr; }
   Mode mode() const { return mode_; }
   U32 flags() const { return flags_; }

   bool useHeap() const { return useHeap_; }
   void useHeapIs(bool useHeap) { useHeap_ = useHeap; }
   // Heap regions get a guard word past their end, checked at every resize and release; a
   // damaged guard is written to the debug handler at level 0.
   void enableHeapCheck() { heapCheck_ = true; }
   bool heapCheck() const { return heapCheck_; }

   // The reason of the last failure ("" when none).
   std::string const& lastError() const { return lastError_; }

protected:
   // What the held region is, so that it is released the right way.
   enum class Kind { none, heap, anonymous, file };

   void* localAttach(std::size_t size, Mode mode);
   void* localResize(std::size_t size);
   // Releases whatever is held (heap, anonymous or file mapping) and closes the file.
   void release();
   void failure(std::string reason) { lastError_ = std::move(reason); }
   // `size` (not 0) rounded up to whole pages, or 0 with the failure recorded when that overflows.
   std::size_t roundedSize(std::size_t size);
   // Writes a damaged guard word past a heap region to the debug handler.
   void checkHeapGuard(char const* operation) const;

   void* base_ = nullptr;
   std::size_t size_ = 0;
   Kind kind_ = Kind::none;
   int fd_ = -1;
   Mode mode_ = readWrite;
   U32 flags_;
   bool useHeap_;
   bool heapCheck_ = false;
   std::string lastError_;
};

} // namespace Mem
