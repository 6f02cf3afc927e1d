/*
 * Turns labels and label actions into text and back, and hashes labels. Labels travel as decimal
 * numbers, while actions go through one name table that serves both printing and parsing, with a
 * decimal number as the fallback. A parse that ends in Kiv::RangeException leaves the caller's
 * cursor where it started.
 */
#include "Ulvix/MplsLabel.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <cstring>
#include <string>

namespace Ulvix {

void MplsLabel::throwRange() {
   throw Kiv::RangeException("MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
}

U32 MplsLabel::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

Kiv::String valueToStrep(MplsLabel label) { return std::to_string(label.value()); }

MplsLabel sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MplsLabel*) {
   Kiv::Cursor start = cursor;
   U64 v;
   try {
      // The bound is the full 32-bit range rather than luWithdraw, so 8388609 (luWithdraw + 1) is
      // read here and refused below with the label's own range message.
      v = Kiv::dectol(cursor, end, ~U32{0});
   } catch (Kiv::RangeException const&) {
      cursor = start;
      TextUtil::invalid("MplsLabel", start, end);
   }
   // Repeats the constructor's check so that the cursor can be put back before the exception
   // leaves.
   if (v > MplsLabel::luWithdraw) {
      cursor = start;
      MplsLabel::throwRange();
   }
   return MplsLabel(static_cast<U32>(v));
}

std::ostream& operator<<(std::ostream& os, MplsLabel label) { return os << label.value(); }

namespace {

struct ActionName {
   MplsLabelAction action;
   char const* name;
};
constexpr ActionName actionNames[] = {
   {MplsLabelAction::noAction, "noAction"}, {MplsLabelAction::push, "push"},
   {MplsLabelAction::swap, "swap"},         {MplsLabelAction::pop, "pop"},
   {MplsLabelAction::forward, "forward"},
};

} // namespace

char const* mplsLabelActionName(MplsLabelAction action) {
   for (auto const& a : actionNames) {
      if (a.action == action) return a.name;
   }
   return nullptr;
}

Kiv::String valueToStrep(MplsLabelAction action) {
   // A null name means the value is not in the table, so 7 prints as "7".
   if (char const* name = mplsLabelActionName(action)) return name;
   return std::to_string(static_cast<S32>(action));
}

MplsLabelAction sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MplsLabelAction*) {
   // Takes the whole run of letters without moving the cursor, so "pushx" is refused instead of
   // matching "push" and leaving "x" behind.
   std::string_view word = TextUtil::takeWhile(cursor, end, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
   });
   if (!word.empty()) {
      for (auto const& a : actionNames) {
         if (word == a.name) {
            cursor += word.size();
            return a.action;
         }
      }
      TextUtil::invalid("MplsLabelAction", cursor, end);
   }
   S32 v;
   try {
      Kiv::Cursor p = cursor;
      v = Kiv::sequenceToValue(p, end, static_cast<S32*>(nullptr));
      cursor = p;
   } catch (Kiv::RangeException const&) {
      TextUtil::invalid("MplsLabelAction", cursor, end);
   }
   // No check against the table: "1" gives push, and "7" gives an action without a name.
   return static_cast<MplsLabelAction>(v);
}

std::ostream& operator<<(std::ostream& os, MplsLabelAction action) {
   return os << valueToStrep(action);
}

} // namespace Ulvix
