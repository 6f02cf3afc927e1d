// Mem::HugePageAllocator: a standard allocator for large process-local arrays read at random
// (per-slot tables of a big table). An allocation of 2 MB or more is anonymous memory advised to
// use transparent huge pages, so that its random reads do not miss the TLB at nearly every step;
// smaller ones come from operator new. The advice is a hint: without huge pages the memory is
// the same, in small pages. Failure raises std::bad_alloc, as the standard allocator does.
#pragma once
#include <cstddef>
#include <new>
#include <sys/mman.h>

namespace Mem {

template <typename T>
class HugePageAllocator {
public:
   using value_type = T;
   static constexpr std::size_t hugeSize = std::size_t(2) << 20;

   HugePageAllocator() = default;
   template <typename U>
   HugePageAllocator(HugePageAllocator<U> const&) {}

   T* allocate(std::size_t n) {
      if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
      std::size_t const bytes = n * sizeof(T);
      if (bytes < hugeSize) return static_cast<T*>(::operator new(bytes));
      void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      (void)::madvise(p, bytes, MADV_HUGEPAGE);
      return static_cast<T*>(p);
   }
   void deallocate(T* p, std::size_t n) {
      std::size_t const bytes = n * sizeof(T);
      if (bytes < hugeSize) {
         ::operator delete(p);
      } else {
         ::munmap(p, bytes);
      }
   }

   template <typename U>
   bool operator==(HugePageAllocator<U> const&) const {
      return true;
   }
};

} // namespace Mem
