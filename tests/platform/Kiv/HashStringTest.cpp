#include "Kiv/Exception.h"
#include "Kiv/Hash.h"
#include "Kiv/String.h"

#include <gtest/gtest.h>
#include <set>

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
