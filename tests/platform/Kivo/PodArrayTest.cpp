#include "Kivo/PodArray.h"

#include "Kiv/Exception.h"
#include "Tolo/Exception.h"

#include <gtest/gtest.h>

namespace Demo {
// A bounded position type of the kind generated code supplies.
struct SlotIndexRange {
   explicit SlotIndexRange(U32 v) : v_(v) {}
   U32 value() const { return v_; }
   U32 v_;
};
} // namespace Demo

namespace {

using Array = Kivo::PodArray<U32, Demo::SlotIndexRange, 4>;

std::vector<U32> used(Array const& a) {
   std::vector<U32> out;
   for (auto i = a.iterator(); i; ++i) out.push_back(i.value());
   return out;
}

TEST(KivoPodArray, SetterAndDeleteRules) {
   Array a;
   EXPECT_EQ(a.count(), 0u);
   a.elemIs(Demo::SlotIndexRange(2), 5);
   EXPECT_EQ(a.count(), 3u);   // grows to the position + 1
   a.elemIs(0u, 1);
   a.elemIs(1u, 0);
   EXPECT_EQ(a.elem(3u), 0u);   // beyond the count: the default
   EXPECT_EQ(a.elemDel(3u), 0u);
   EXPECT_EQ(a.count(), 3u);

   // Deleting the last used position drops the count over trailing defaults.
   EXPECT_EQ(a.elemDel(2u), 5u);
   EXPECT_EQ(a.count(), 1u);
   a.elemIs(3u, 9);
   EXPECT_EQ(a.elem(2u), 0u);   // skipped by the setter: the default, not the old 5
   EXPECT_EQ(a.elemDel(1u), 0u);   // inside: becomes the default, the count stays
   EXPECT_EQ(a.count(), 4u);
   auto it = a.iterator(3u);
   EXPECT_EQ(it.key().value(), 3u);
   EXPECT_EQ(a.elemDel(it), 9u);
   EXPECT_EQ(a.count(), 1u);
   a.elemIs(2u, 4);
   a.elemDelAll();
   EXPECT_EQ(a.count(), 0u);
   EXPECT_TRUE(a.iterator().isNull());
}

TEST(KivoPodArray, CopyEqualityAndRefusedSizes) {
   Array a;
   a.elemIs(0u, 7);
   a.elemIs(1u, 8);
   Array b = a;
   EXPECT_TRUE(a == b);
   EXPECT_EQ(used(b), (std::vector<U32>{7, 8}));
   b.elemIs(2u, 0);
   EXPECT_FALSE(a == b);   // the count takes part

   U32 const source[6] = {1, 2, 3, 4, 5, 6};
   try {
      b.set(6, source);
      FAIL();
   } catch (Tolo::InvalidSizeException const& e) {
      std::string text = e.what();
      EXPECT_EQ(text.rfind("PodArray::set expected size <= 4, instead got 6. Buffer is at address: 0x", 0), 0u)
         << text;
      // The dump stops at the capacity (4 elements of 4 bytes).
      EXPECT_NE(text.find(" with contents: 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"), std::string::npos)
         << text;
      EXPECT_EQ(text.find("05 00"), std::string::npos) << text;
   }
   EXPECT_EQ(b.count(), 3u);   // unchanged by the refused set

   try {
      b.elemIs(Demo::SlotIndexRange(4), 1);
      FAIL();
   } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(),
                   "SlotIndexRange::value < SlotIndexRange::min or > SlotIndexRange::max not allowed");
   }
}

} // namespace
