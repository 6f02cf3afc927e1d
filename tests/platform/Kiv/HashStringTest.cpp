#include "Kiv/Exception.h"
#include "Kiv/Hash.h"
#include "Kiv/String.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(KivHash, IsFixedAndSpreadsLowBits) {
   // The hash is stored in shared memory, so its figures must never change.
   Kiv::Hash a, b;
   a.mix(U32{42});
   b.mix(U32{42});
   EXPECT_EQ(a.result(), b.result());
   Kiv::Hash empty;
   EXPECT_EQ(empty.result(), 0u);

   std::set<U32> low;
   for (U32 i = 0; i < 1024; ++i) {
      Kiv::Hash h;
      h.mix(i);
      low.insert(h.result() & 0xff);
   }
   EXPECT_GT(low.size(), 200u);
}

TEST(KivString, HashOrderAndEmpty) {
   EXPECT_EQ(Kiv::String("").hash(), 0u);
   EXPECT_NE(Kiv::String("a").hash(), 0u);
   EXPECT_LT(Kiv::String("abc"), Kiv::String("abd"));
   EXPECT_EQ(Kiv::Name("x"), Kiv::Name("x"));
   EXPECT_EQ(Kiv::bitReverse(1u), 0x80000000u);
   EXPECT_EQ(Kiv::bitReverse(0x0000F00Fu), 0xF00F0000u);
}

TEST(KivException, CarriesText) {
   try {
      throw Kiv::RangeException("LabelRange::base > Ulvix::MplsLabel::max not allowed");
   } catch (Kiv::Exception const& e) {
      EXPECT_STREQ(e.what(), "LabelRange::base > Ulvix::MplsLabel::max not allowed");
   }
}

// The figures themselves: a hash stored in shared memory by one process is looked up by another
// process, possibly of another build, so these values must hold everywhere.
TEST(KivHash, KnownFigures) {
   std::string const fox = "The quick brown fox jumps over the lazy dog";
   EXPECT_EQ(Kiv::stringHash("a", 1), 0xca2e9442u);
   EXPECT_EQ(Kiv::stringHash(fox.data(), fox.size()), 0x519e91f5u);
   EXPECT_EQ(Kiv::String(fox).hash(), 0x519e91f5u);
   EXPECT_EQ(Kiv::String("Mpls::Config").hash(), 0x46a6c7b1u);

   // Numbers are fed as their little-endian bytes, whatever the host.
   Kiv::Hash h32;
   h32.mix(U32{42});
   EXPECT_EQ(h32.result(), 0xe62a1834u);
   Kiv::Hash h64;
   h64.mix(U64{0x0102030405060708ull});
   EXPECT_EQ(h64.result(), 0x9659eff4u);
   unsigned char const le[8] = {8, 7, 6, 5, 4, 3, 2, 1};
   Kiv::Hash bytes;
   bytes.mix(le, sizeof le);
   EXPECT_EQ(bytes.result(), h64.result());
}
