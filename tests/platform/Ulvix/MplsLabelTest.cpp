/*
 * Checks labels, label actions, bounded label stacks and the operation that joins an action with a
 * stack. Stacks are mostly built by stackOf, which pushes from the bottom up, while their text
 * lists labels from the top down. Each type is tested for its limits, byte layout, order, hash and
 * text form. Byte images are copied out, and once copied back in, to reach entries that the normal
 * calls do not set.
 */
#include "Ulvix/BoundedMplsLabelStack.h"
#include "Ulvix/MplsLabel.h"
#include "Ulvix/MplsLabelOperation.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

using Ulvix::BoundedMplsLabelStack;
using Ulvix::MplsLabel;
using Ulvix::MplsLabelAction;

using ValueTestUtil::oneAtATime;
using ValueTestUtil::streamed;

namespace {

// The last number in the list ends on top: stackOf({300, 200, 100}) has 100 as its top. An eighth
// number makes push throw.
BoundedMplsLabelStack stackOf(std::initializer_list<U32> bottomToTop) {
   BoundedMplsLabelStack s;
   for (U32 l : bottomToTop) s.push(MplsLabel(l));
   return s;
}

// Expected from both the constructor and the parser. The upper limit it names is luWithdraw, not
// max, because values above the last real label can still be held.
constexpr char rangeText[] = "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed";

} // namespace

TEST(MplsLabel, DefaultIsNoLabelAndConstructionStopsAtLuWithdraw) {
   // The default value is one above the largest real label, 0xFFFFF, so it cannot be mistaken for
   // a label.
   EXPECT_EQ(MplsLabel().value(), 0x100000u);
   EXPECT_TRUE(MplsLabel().isNull());
   EXPECT_FALSE(MplsLabel().isLabel());
   EXPECT_EQ(MplsLabel::max, 0xFFFFFu);
   EXPECT_EQ(MplsLabel::luWithdraw, 0x800000u);
   EXPECT_TRUE(MplsLabel(0xFFFFF).isLabel());
   EXPECT_EQ(MplsLabel(0x800000).value(), 0x800000u);
   // A try block instead of EXPECT_THROW, because the message is compared too. FAIL catches the
   // case where nothing is thrown.
   try {
      MplsLabel l(0x800001);
      FAIL() << l.value();
   } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), rangeText);
   }
}

TEST(MplsLabel, OrderHashAndText) {
   EXPECT_LT(MplsLabel(3), MplsLabel(16));
   // No label has the number 0x100000, so it sorts behind every real label.
   EXPECT_LT(MplsLabel(0xFFFFF), MplsLabel());
   EXPECT_EQ(MplsLabel(16), MplsLabel(16));
   // The hash is stored in shared-memory tables: its figures are fixed.
   EXPECT_EQ(MplsLabel(16).hash(), oneAtATime({16, 0, 0, 0}));
   // The value is hashed as four bytes, low byte first: 0x100000 becomes 0, 0, 0x10, 0.
   EXPECT_EQ(MplsLabel().hash(), oneAtATime({0, 0, 0x10, 0}));
   EXPECT_NE(MplsLabel(16).hash(), MplsLabel(17).hash());

   EXPECT_EQ(Ulvix::valueToStrep(MplsLabel(16)), "16");
   EXPECT_EQ(Ulvix::valueToStrep(MplsLabel()), "1048576");
   EXPECT_EQ(streamed(MplsLabel(100)), "100");
   EXPECT_EQ(Kiv::strepToValue<MplsLabel>("1048576"), MplsLabel());
   EXPECT_EQ(Kiv::strepToValue<MplsLabel>("8388608"), MplsLabel(0x800000));
}

TEST(MplsLabel, ParserErrors) {
   struct Case {
      char const* text;
      char const* error;
   } const cases[] = {
      {"8388609", rangeText},
      {"99999999999", "Invalid MplsLabel '99999999999'"},
      {"", "Invalid MplsLabel ''"},
      {"x16", "Invalid MplsLabel 'x16'"},
   };
   // Two kinds of failure have different texts. 8388609 is a readable number but one above
   // luWithdraw, so it gets the range text; 99999999999 does not fit 32 bits and is reported as
   // invalid, like text without leading digits.
   for (auto const& c : cases) {
      try {
         Kiv::strepToValue<MplsLabel>(c.text);
         // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
         // test.
         ADD_FAILURE() << c.text;
      } catch (Kiv::RangeException const& e) {
         EXPECT_STREQ(e.what(), c.error) << c.text;
      }
   }
   // The parser stops behind the digits.
   Kiv::String text("16 ) BOTTOM");
   Kiv::Cursor cursor = text.begin();
   EXPECT_EQ(Ulvix::sequenceToValue(cursor, text.end(), static_cast<MplsLabel*>(nullptr)), MplsLabel(16));
   EXPECT_EQ(std::string(cursor, text.end()), " ) BOTTOM");
}

TEST(MplsLabelAction, NamesNumbersAndRoundTrip) {
   EXPECT_EQ(sizeof(MplsLabelAction), 4u);
   EXPECT_EQ(static_cast<int>(MplsLabelAction{}), 0);
   // Starts below zero so that a negative number, too, must print to text that parses back.
   for (int v = -1; v <= 6; ++v) {
      auto a = static_cast<MplsLabelAction>(v);
      Kiv::String text = Ulvix::valueToStrep(a);
      EXPECT_EQ(Kiv::strepToValue<MplsLabelAction>(text), a) << text;
      EXPECT_EQ(streamed(a), text.str());
   }
   EXPECT_EQ(Ulvix::valueToStrep(MplsLabelAction::swap), "swap");
   EXPECT_EQ(static_cast<int>(MplsLabelAction::swap), 2);
   // A number without a name prints as its digits.
   EXPECT_EQ(Ulvix::valueToStrep(static_cast<MplsLabelAction>(9)), "9");
   // A known name followed by more text is not accepted as that name.
   EXPECT_THROW(Kiv::strepToValue<MplsLabelAction>("swapx"), Kiv::RangeException);
   EXPECT_THROW(Kiv::strepToValue<MplsLabelAction>("jump"), Kiv::RangeException);
   EXPECT_THROW(Kiv::strepToValue<MplsLabelAction>(""), Kiv::RangeException);
}

TEST(BoundedMplsLabelStack, LayoutAndFiller) {
   // Four bytes for the depth and its padding, then seven entries of four bytes.
   EXPECT_EQ(sizeof(BoundedMplsLabelStack), 32u);
   BoundedMplsLabelStack s = stackOf({300, 200, 100}); // 100 on top
   unsigned char image[32];
   std::memcpy(image, &s, 32);
   EXPECT_EQ(image[0], 3); // depth first
   EXPECT_EQ(image[1] | image[2] | image[3], 0);
   U32 entries[7];
   std::memcpy(entries, image + 4, sizeof entries);
   EXPECT_EQ(entries[0], 300u); // entry 0 is the bottom
   EXPECT_EQ(entries[2], 100u);
   // Unused entries hold the value of a default MplsLabel, not zero, because zero would read as a
   // label.
   for (int i = 3; i < 7; ++i) EXPECT_EQ(entries[i], 0x100000u);

   EXPECT_EQ(s.top(), MplsLabel(100));
   EXPECT_EQ(s.label(0), MplsLabel(300));
   // Reading above the depth is allowed as long as the index is within the seven entries; it gives
   // the filler.
   EXPECT_EQ(s.label(6), MplsLabel());
   EXPECT_EQ(s.pop(), MplsLabel(100));
   EXPECT_EQ(s.label(2), MplsLabel()); // a popped entry holds the filler again
   s.depthIs(0);
   EXPECT_EQ(s, BoundedMplsLabelStack());
   EXPECT_EQ(s.top(), MplsLabel());
   EXPECT_EQ(BoundedMplsLabelStack({MplsLabel(1), MplsLabel(2)}), stackOf({1, 2}));
}

TEST(BoundedMplsLabelStack, Bounds) {
   BoundedMplsLabelStack full = stackOf({1, 2, 3, 4, 5, 6, 7});
   EXPECT_EQ(full.depth(), 7);
   EXPECT_THROW(full.push(MplsLabel(8)), Kiv::RangeException);
   EXPECT_THROW(BoundedMplsLabelStack().pop(), Kiv::RangeException);
   EXPECT_THROW(full.depthIs(8), Kiv::RangeException);
   // Writing is stricter than reading: with a depth of 1, entry 1 exists but is not in use, so
   // labelIs refuses it. Only push makes the stack deeper here.
   EXPECT_THROW(stackOf({1}).labelIs(1, MplsLabel(5)), Kiv::RangeException);
   try {
      // Entry 6 is the last one, so 7 is the first index that label refuses.
      full.label(7);
      FAIL();
   } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(),
                   "MplsStackEntryIndex::value < MplsStackEntryIndex::min or > MplsStackEntryIndex::max not allowed");
   }
   // The refused calls above left the depth at 7, so entry 6 is still the top.
   full.labelIs(6, MplsLabel(70));
   EXPECT_EQ(full.top(), MplsLabel(70));
}

TEST(BoundedMplsLabelStack, OrderAndEqualityIgnoreEntriesAboveTheDepth) {
   BoundedMplsLabelStack a = stackOf({5});
   BoundedMplsLabelStack b = a;
   // A foreign image may carry other bytes above the depth: they take no part.
   unsigned char image[32];
   std::memcpy(image, &b, 32);
   U32 junk = 77;
   // Skips the depth word and three entries, which lands on entry 3, well above the depth of 1.
   std::memcpy(image + 4 + 4 * 3, &junk, 4);
   std::memcpy(&b, image, 32);
   EXPECT_EQ(a, b);
   EXPECT_EQ(a.hash(), b.hash());

   // Depth first, then from the top down.
   BoundedMplsLabelStack const ordered[] = {
      BoundedMplsLabelStack(), stackOf({0xFFFFF}), stackOf({9, 1}), stackOf({1, 2}), stackOf({2, 2}),
      stackOf({1, 1, 1}),
   };
   // {0xFFFFF} precedes {9, 1} because a smaller depth wins whatever the labels. {9, 1} precedes
   // {1, 2} because its top, 1, is smaller, although its bottom is larger. {1, 2} and {2, 2} have
   // equal tops, so the bottom decides.
   for (std::size_t i = 0; i < std::size(ordered); ++i) {
      for (std::size_t j = 0; j < std::size(ordered); ++j) {
         EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      }
   }
   std::set<U32> hashes;
   for (auto const& s : ordered) hashes.insert(s.hash());
   // A set drops duplicates, so equal sizes mean that no two of these stacks share a hash.
   EXPECT_EQ(hashes.size(), std::size(ordered));
   EXPECT_EQ(BoundedMplsLabelStack().hash(), oneAtATime({0}));
   // The hash takes one depth byte, then only the entries in use, from the bottom up with the low
   // byte first. Comparison runs the other way, from the top down.
   EXPECT_EQ(stackOf({9, 1}).hash(), oneAtATime({2, 9, 0, 0, 0, 1, 0, 0, 0}));
}

TEST(BoundedMplsLabelStack, TextRoundTrip) {
   struct Case {
      BoundedMplsLabelStack stack;
      char const* text;
   } const cases[] = {
      {BoundedMplsLabelStack(), "TOP ( ) BOTTOM"},
      {stackOf({16}), "TOP ( 16 ) BOTTOM"},
      {stackOf({300, 200, 100}), "TOP ( 100 200 300 ) BOTTOM"},
      {stackOf({1, 2, 3, 4, 5, 6, 1048575}), "TOP ( 1048575 6 5 4 3 2 1 ) BOTTOM"},
      {stackOf({0x800000}), "TOP ( 8388608 ) BOTTOM"},
   };
   for (auto const& c : cases) {
      EXPECT_EQ(Ulvix::valueToStrep(c.stack), c.text);
      EXPECT_EQ(streamed(c.stack), c.text);
      EXPECT_EQ(Kiv::strepToValue<BoundedMplsLabelStack>(c.text), c.stack) << c.text;
   }
   // The parser leaves the cursor behind the form.
   Kiv::String text("TOP ( 1 ) BOTTOM, 'metric': 5");
   Kiv::Cursor cursor = text.begin();
   // The result is dropped on purpose; only the cursor position matters here.
   Ulvix::sequenceToValue(cursor, text.end(), static_cast<BoundedMplsLabelStack*>(nullptr));
   EXPECT_EQ(std::string(cursor, text.end()), ", 'metric': 5");
}

TEST(BoundedMplsLabelStack, ParserRefusesOtherText) {
   // The form is exact: one blank between parts, also in the empty stack, upper-case words, at
   // most seven labels and none above luWithdraw.
   char const* const bad[] = {
      "",
      "TOP () BOTTOM",
      "TOP ( 1) BOTTOM",
      "TOP (  1 ) BOTTOM",
      "TOP ( 1 ) BOTTO",
      "TOP ( 1 2 3 4 5 6 7 8 ) BOTTOM",
      "TOP ( 8388609 ) BOTTOM",
      "TOP ( -1 ) BOTTOM",
      "top ( ) bottom",
   };
   for (char const* text : bad) {
      Kiv::String s(text);
      Kiv::Cursor cursor = s.begin();
      EXPECT_THROW(Ulvix::sequenceToValue(cursor, s.end(), static_cast<BoundedMplsLabelStack*>(nullptr)),
                   Kiv::RangeException)
         << text;
      EXPECT_EQ(cursor, s.begin()) << text; // a failed parse does not move the cursor
   }
}

TEST(MplsLabelOperation, LayoutTextAndOrder) {
   using Ulvix::MplsLabelOperation;
   MplsLabelOperation d;
   EXPECT_EQ(sizeof d, 40u);
   EXPECT_EQ(d.labelAction(), MplsLabelAction::noAction);
   EXPECT_EQ(d.stackSize(), 0);
   unsigned char image[40];
   std::memcpy(image, &d, 40);
   U32 filler;
   // Skips the four-byte action and the stack's depth word to reach entry 0 of the empty stack.
   std::memcpy(&filler, image + 4 + 4, 4);
   EXPECT_EQ(filler, 0x100000u); // the stack follows the action

   // 200 is pushed last and is the top, so the text shows 200 before 100.
   MplsLabelOperation swap(MplsLabelAction::swap, stackOf({100, 200}));
   EXPECT_EQ(swap.stackSize(), 2);
   char const* text =
      "Value('Ulvix::MplsLabelOperation', ** {'labelAction': swap, 'labelStack': TOP ( 200 100 ) BOTTOM})";
   EXPECT_EQ(Ulvix::valueToStrep(swap), text);
   EXPECT_EQ(streamed(swap), text);
   EXPECT_EQ(Kiv::strepToValue<MplsLabelOperation>(text), swap);
   EXPECT_EQ(Kiv::strepToValue<MplsLabelOperation>(Ulvix::valueToStrep(d)), d);
   // The cut-off closing word is an error inside the nested stack. The message must start with the
   // attribute's name, which rfind with position 0 tests as a prefix.
   try {
      Kiv::strepToValue<MplsLabelOperation>(
         "Value('Ulvix::MplsLabelOperation', ** {'labelAction': swap, 'labelStack': TOP ( 1 ) BOT})");
      FAIL();
   } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()).rfind("labelStack", 0), 0u) << e.what();
   }

   // The action is compared first and the stack only between equal actions: swap with one label
   // precedes swap with two, yet pop with an empty stack follows both.
   EXPECT_LT(d, swap);
   EXPECT_LT(MplsLabelOperation(MplsLabelAction::swap, stackOf({1})), swap);
   EXPECT_LT(swap, MplsLabelOperation(MplsLabelAction::pop, BoundedMplsLabelStack()));
   // The stacks are equal, so only the action can make the hashes differ.
   EXPECT_NE(swap.hash(), MplsLabelOperation(MplsLabelAction::push, stackOf({100, 200})).hash());
}
