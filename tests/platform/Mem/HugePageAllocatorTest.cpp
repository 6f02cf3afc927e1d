// Mem::HugePageAllocator: a vector on it keeps its contents while it grows from the heap into
// anonymous memory past the huge-page size and back, and an impossible size raises bad_alloc.
#include <gtest/gtest.h>

#include <new>
#include <vector>
#include "Kiv/Types.h"
#include "Mem/HugePageAllocator.h"

namespace {

using Vector = std::vector<U32, Mem::HugePageAllocator<U32>>;

TEST(HugePageAllocator, AVectorKeepsItsContentsAcrossTheHugeSize) {
   std::size_t const huge = Mem::HugePageAllocator<U32>::hugeSize / sizeof(U32);
   Vector v;
   for (std::size_t n : {std::size_t(16), huge / 2, huge + 1, 3 * huge}) {
      std::size_t const old = v.size();
      v.resize(n, 0xFFFFFFFFu);
      for (std::size_t i = 0; i < old; ++i) ASSERT_EQ(v[i], static_cast<U32>(i * 7)) << "at " << i << " of " << n;
      for (std::size_t i = old; i < n; ++i) ASSERT_EQ(v[i], 0xFFFFFFFFu);
      for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<U32>(i * 7);
   }
   v.resize(10);
   v.shrink_to_fit();
   for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i], static_cast<U32>(i * 7));
}

TEST(HugePageAllocator, AnImpossibleSizeRaisesBadAlloc) {
   Mem::HugePageAllocator<U32> a;
   EXPECT_THROW(a.allocate(static_cast<std::size_t>(-1) / 2), std::bad_alloc);
}

} // namespace
