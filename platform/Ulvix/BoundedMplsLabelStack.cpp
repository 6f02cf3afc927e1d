/*
 * Keeps a label stack in a fixed array whose live part is the entries below the depth, bottom
 * first. Changes check their bounds before writing, and hashing and comparing read only the live
 * part. The text form runs the other way, top first, so writing walks the array downwards and
 * parsing collects the labels before pushing them in reverse.
 */
#include "Ulvix/BoundedMplsLabelStack.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <string>

namespace Ulvix {

namespace {

[[noreturn]] void throwIndex() {
   throw Kiv::RangeException(
      "MplsStackEntryIndex::value < MplsStackEntryIndex::min or > MplsStackEntryIndex::max not allowed");
}

[[noreturn]] void throwDepth() {
   throw Kiv::RangeException("BoundedMplsLabelStack::depth > BoundedMplsLabelStack::maxDepth not allowed");
}

} // namespace

BoundedMplsLabelStack::BoundedMplsLabelStack(std::initializer_list<MplsLabel> bottomToTop) {
   if (bottomToTop.size() > maxDepth) throwDepth();
   for (MplsLabel l : bottomToTop) labels_[depth_++] = l;
}

void BoundedMplsLabelStack::depthIs(U8 depth) {
   if (depth > maxDepth) throwDepth();
   for (U8 i = depth; i < maxDepth; ++i) labels_[i] = MplsLabel();
   depth_ = depth;
}

MplsLabel BoundedMplsLabelStack::label(U8 index) const {
   if (index >= maxDepth) throwIndex();
   return index < depth_ ? labels_[index] : MplsLabel();
}

void BoundedMplsLabelStack::labelIs(U8 index, MplsLabel label) {
   if (index >= maxDepth) throwIndex();
   if (index >= depth_) {
      throw Kiv::RangeException("BoundedMplsLabelStack::labelIs index at or above the depth not allowed");
   }
   labels_[index] = label;
}

void BoundedMplsLabelStack::push(MplsLabel label) {
   if (depth_ >= maxDepth) throwDepth();
   labels_[depth_++] = label;
}

MplsLabel BoundedMplsLabelStack::pop() {
   if (depth_ == 0) throw Kiv::RangeException("BoundedMplsLabelStack::pop on an empty stack not allowed");
   MplsLabel l = labels_[--depth_];
   // Keeps dropped entries null, because a later depthIs that grows the stack exposes them without
   // clearing them.
   labels_[depth_] = MplsLabel();
   return l;
}

U32 BoundedMplsLabelStack::hash() const {
   // The depth byte of a foreign image can exceed maxDepth, and the loop would then read past the
   // array.
   if (depth_ > maxDepth) throwIndex();
   Kiv::Hash h;
   h.mix(depth_);
   for (U8 i = 0; i < depth_; ++i) h.mix(labels_[i].value());
   return h.result();
}

bool operator==(BoundedMplsLabelStack const& a, BoundedMplsLabelStack const& b) {
   if (a.depth_ != b.depth_) return false;
   // The depths are equal here, so one check covers both arrays.
   if (a.depth_ > BoundedMplsLabelStack::maxDepth) throwIndex();
   for (U8 i = 0; i < a.depth_; ++i) {
      if (a.labels_[i] != b.labels_[i]) return false;
   }
   return true;
}

std::strong_ordering operator<=>(BoundedMplsLabelStack const& a, BoundedMplsLabelStack const& b) {
   if (a.depth_ != b.depth_) return a.depth_ <=> b.depth_;
   if (a.depth_ > BoundedMplsLabelStack::maxDepth) throwIndex();
   // The index is signed because an unsigned one would never fall below 0 and end the loop. For
   // 100 over 200 against 100 over 300 the tops match and entry 0 decides.
   for (int i = a.depth_ - 1; i >= 0; --i) {
      if (a.labels_[i] != b.labels_[i]) return a.labels_[i] <=> b.labels_[i];
   }
   return std::strong_ordering::equal;
}

Kiv::String valueToStrep(BoundedMplsLabelStack const& stack) {
   std::string out = "TOP ( ";
   for (int i = stack.depth() - 1; i >= 0; --i) {
      out += std::to_string(stack.label(static_cast<U8>(i)).value());
      out += ' ';
   }
   out += ") BOTTOM";
   return out;
}

BoundedMplsLabelStack sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, BoundedMplsLabelStack*) {
   // Parsing moves a copy, so the caller's cursor stays put when the text is rejected.
   Kiv::Cursor p = cursor;
   MplsLabel topDown[BoundedMplsLabelStack::maxDepth];
   U8 n = 0;
   try {
      Kiv::needString(p, end, "TOP ( ");
      while (!TextUtil::startsWith(p, end, ")")) {
         // Checked before the store, so an eighth label raises instead of overrunning topDown.
         if (n == BoundedMplsLabelStack::maxDepth) throwDepth();
         topDown[n++] = sequenceToValue(p, end, static_cast<MplsLabel*>(nullptr));
         Kiv::needString(p, end, " ");
      }
      Kiv::needString(p, end, ") BOTTOM");
   } catch (Kiv::RangeException const& e) {
      throw Kiv::RangeException(std::string("Invalid BoundedMplsLabelStack: ") + e.message());
   }
   BoundedMplsLabelStack stack;
   // For "TOP ( 100 200 ) BOTTOM" topDown holds 100, 200; pushing 200 first leaves 100 on top.
   for (int i = n - 1; i >= 0; --i) stack.push(topDown[i]);
   cursor = p;
   return stack;
}

std::ostream& operator<<(std::ostream& os, BoundedMplsLabelStack const& stack) {
   return os << valueToStrep(stack);
}

} // namespace Ulvix
