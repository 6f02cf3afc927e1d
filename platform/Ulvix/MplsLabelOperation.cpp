/*
 * Hashes, prints and parses a label operation by combining the results of its two parts, the
 * action and the label stack.
 */
#include "Ulvix/MplsLabelOperation.h"

#include "Kiv/Hash.h"

namespace Ulvix {

U32 MplsLabelOperation::hash() const {
   Kiv::Hash h;
   // The spare word is left out of the hash, just as equality ignores it.
   h.mix(static_cast<S32>(action_));
   h.mix(stack_.hash());
   return h.result();
}

Kiv::String valueToStrep(MplsLabelOperation const& op) {
   return Kiv::format("Value('Ulvix::MplsLabelOperation', ** {'labelAction': %s, 'labelStack': %s})",
                      valueToStrep(op.labelAction()).c_str(), valueToStrep(op.labelStack()).c_str());
}

MplsLabelOperation sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MplsLabelOperation*) {
   // Parsing advances a copy, and the caller's cursor moves only after the closing "})" has
   // matched, so an exception midway leaves it at the start.
   Kiv::Cursor p = cursor;
   Kiv::needString(p, end, "Value('Ulvix::MplsLabelOperation', ** {");
   Kiv::needString(p, end, "'labelAction': ");
   MplsLabelAction action = Kiv::deserializeAttr<MplsLabelAction>(p, end, "labelAction");
   Kiv::needString(p, end, ", 'labelStack': ");
   BoundedMplsLabelStack stack = Kiv::deserializeAttr<BoundedMplsLabelStack>(p, end, "labelStack");
   Kiv::needString(p, end, "})");
   cursor = p;
   return MplsLabelOperation(action, stack);
}

std::ostream& operator<<(std::ostream& os, MplsLabelOperation const& op) { return os << valueToStrep(op); }

} // namespace Ulvix
