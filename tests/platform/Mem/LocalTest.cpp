/*
 * Exercises memory regions sized in whole pages, on the heap and in anonymous memory, along with
 * the helpers that multiply and round sizes. The main test runs once per kind and takes one region
 * through attach, growth, shrinking and release, with byte patterns that tell kept contents from
 * fresh zero pages. A resize may move the region, so that test takes its pointer anew from each
 * result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include "Mem/Local.h"
#include "Tolo/Exception.h"

namespace {

class LocalKinds : public ::testing::TestWithParam<bool> {};

TEST_P(LocalKinds, AttachResizeKeepContentsAndRelease) {
   bool heap = GetParam();
   Mem::Local region(heap, Mem::Local::LOCAL_DEFAULT_FLAGS);
   EXPECT_EQ(region.getFilename(), heap ? Mem::Local::HEAP : Mem::Local::ANONYMOUS);
   EXPECT_EQ(region.attach(0, Mem::readWrite), nullptr);
   auto* p = static_cast<unsigned char*>(region.attach(10, Mem::readWrite));
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(region.size(), Mem::pageSize_);
   EXPECT_EQ(p[Mem::pageSize_ - 1], 0); // fresh memory is zero
   std::memset(p, 0xAB, Mem::pageSize_);
   p = static_cast<unsigned char*>(region.resize(5 * Mem::pageSize_ + 1));
   ASSERT_NE(p, nullptr);
   // Five pages and one byte round up to six pages.
   EXPECT_EQ(region.size(), 6 * Mem::pageSize_);
   EXPECT_EQ(p[0], 0xAB);
   EXPECT_EQ(p[Mem::pageSize_ - 1], 0xAB);
   EXPECT_EQ(p[Mem::pageSize_], 0);
   // Marks all six pages, so that stale bytes would show up as 0xCD after the shrink and the
   // second growth.
   std::memset(p, 0xCD, region.size());
   p = static_cast<unsigned char*>(region.resize(1));
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(region.size(), Mem::pageSize_);
   EXPECT_EQ(p[7], 0xCD);
   // Growing again: what was cut off comes back as zero, never as the old bytes.
   p = static_cast<unsigned char*>(region.resize(3 * Mem::pageSize_));
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p[Mem::pageSize_ - 1], 0xCD);
   std::size_t nonZero = 0;
   for (std::size_t i = Mem::pageSize_; i < 3 * Mem::pageSize_; ++i) nonZero += p[i] != 0;
   EXPECT_EQ(nonZero, 0u);
   EXPECT_EQ(region.resize(0), nullptr); // releases
   EXPECT_FALSE(region.attached());
   U32* cells = region.attachAs<U32>(2);
   ASSERT_NE(cells, nullptr);
   EXPECT_EQ(cells[1], 0u);
   region.detach();
   region.detach(); // nothing held: nothing to do
}

INSTANTIATE_TEST_SUITE_P(HeapAndAnonymous, LocalKinds, ::testing::Bool());

TEST(LocalRegion, ImpossibleSizesFail) {
   Mem::Local region(false, Mem::Local::LOCAL_DEFAULT_FLAGS);
   EXPECT_EQ(region.attach(std::size_t(1) << 62, Mem::readWrite), nullptr);
   EXPECT_FALSE(region.lastError().empty());
   Mem::Local heap(true, Mem::Local::LOCAL_DEFAULT_FLAGS);
   ASSERT_NE(heap.attach(1, Mem::readWrite), nullptr);
   // Rounding this size up to a page would wrap around to 0, which resize takes as a release; it
   // has to fail instead.
   EXPECT_EQ(heap.resize(~std::size_t(0) - 3), nullptr);
   EXPECT_NE(heap.base(), nullptr); // the old region stays
}

TEST(LocalRegion, HeapCheckReportsAnOverwrittenGuard) {
   Tolo::Platform::DebugHandler h("heap-check", 1);
   Tolo::Platform::CaptureSink sink(h, 1);
   Mem::Local region(h, true, Mem::Local::LOCAL_DEFAULT_FLAGS);
   // Comes before attach, while the region holds no block yet.
   region.enableHeapCheck();
   auto* p = static_cast<unsigned char*>(region.attach(8, Mem::readWrite));
   ASSERT_NE(p, nullptr);
   // The guard begins after the rounded size, not after the 8 bytes asked for.
   p[region.size()] = 0; // one byte past the end, into the guard
   // The resize is what brings the damage to light; the stray store itself reports nothing.
   region.resize(2 * Mem::pageSize_);
   EXPECT_TRUE(sink.contains("heap guard overwritten"));
}

TEST(MultiplyOverflowCheck, ProductsAndOverflow) {
   struct Case {
      // The third product, 2^20 * 2^12 = 2^32, no longer fits 32 bits; the 2^70 below exceeds 64
      // bits and has to throw.
      std::size_t a, b, product;
   } cases[] = {{0, 8, 0}, {5, 1, 5}, {1u << 20, 4096, std::size_t(1) << 32}, {3, 4, 12}};
   for (auto const& c : cases) EXPECT_EQ(Mem::multiplyOverflowCheck(c.a, c.b), c.product);
   EXPECT_THROW(Mem::multiplyOverflowCheck(std::size_t(1) << 40, std::size_t(1) << 30), Tolo::MemoryResourceException);
   EXPECT_EQ(Mem::pageRound(0), 0u);
   EXPECT_EQ(Mem::pageRound(1), Mem::pageSize_);
   EXPECT_EQ(Mem::pageRound(Mem::pageSize_), Mem::pageSize_);
}

} // namespace
