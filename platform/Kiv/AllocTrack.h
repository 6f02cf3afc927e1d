// Kiv::AllocTrackTypeInfo: per-type allocation accounting of framework objects.
//
// Every class that Kiv::allocate builds has a tracker, reached by name lookup as
// T::kivAllocTrackTypeInfo_; a class gets its own with KIV_ALLOC_TRACKED() in its body (generated
// classes all do), otherwise it shares the nearest base's. Kiv::allocate reports the allocation
// before construction; the deleting destructor (the class's operator delete, declared by the same
// macro so that both always name one tracker) reports the release.
//
// Tests read the live counts: AllocTrackTypeInfo::liveReport() names every tracker that was ever
// used and still has live objects; an empty report means everything was released.
#pragma once
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <atomic>
#include <cstddef>
#include <typeinfo>
#include <vector>

namespace Kiv {

class AllocTrackTypeInfo {
public:
   constexpr AllocTrackTypeInfo() = default;
   AllocTrackTypeInfo(AllocTrackTypeInfo const&) = delete;
   AllocTrackTypeInfo& operator=(AllocTrackTypeInfo const&) = delete;

   // Records one allocation of `size` bytes of the type described by `type`. The first call
   // enters the tracker in the process-wide list of trackers.
   void trackAllocation(std::type_info const& type, std::size_t size);
   // Records the release of one object of `size` bytes.
   void trackDeallocation(std::size_t size);

   // Objects allocated and not yet released.
   U64 live() const { return allocations_.load(std::memory_order_relaxed) -
                             deallocations_.load(std::memory_order_relaxed); }
   U64 allocations() const { return allocations_.load(std::memory_order_relaxed); }
   U64 deallocations() const { return deallocations_.load(std::memory_order_relaxed); }
   U64 liveBytes() const { return liveBytes_.load(std::memory_order_relaxed); }
   // The readable name of the most derived type last allocated through this tracker ("" before
   // the first allocation).
   String typeName() const;

   // Every tracker used so far in this process, in order of first use.
   static std::vector<AllocTrackTypeInfo const*> trackers();
   // One line per tracker with live objects ("Mpls::Config: 2 live"), empty when none has.
   static String liveReport();

private:
   std::atomic<U64> allocations_{0};
   std::atomic<U64> deallocations_{0};
   std::atomic<U64> liveBytes_{0};
   std::atomic<std::type_info const*> type_{nullptr};
   std::atomic<bool> listed_{false};
};

} // namespace Kiv

// Gives a class its own tracker and a deleting destructor that reports to it. Use once in the
// class body of every class built through Kiv::allocate that should be counted on its own.
// Plain `new` is refused for such classes: Kiv::allocate is the only way to build them on the heap.
// The macro leaves the class body's access at public.
#define KIV_ALLOC_TRACKED()                                                                      \
public:                                                                                          \
   static inline ::Kiv::AllocTrackTypeInfo kivAllocTrackTypeInfo_{};                            \
   static void* operator new(std::size_t) = delete; /* build through Kiv::allocate */            \
   static void operator delete(void* kivPtr_, std::size_t kivSize_) {                           \
      kivAllocTrackTypeInfo_.trackDeallocation(kivSize_);                                        \
      ::Kiv::kivMemFree(kivPtr_, kivSize_);                                                       \
   }

namespace Kiv {
// The framework allocator under every counted object.
void* kivMemAlloc(std::size_t size);
void kivMemFree(void* p, std::size_t size) noexcept;
} // namespace Kiv
