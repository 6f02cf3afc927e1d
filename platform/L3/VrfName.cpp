/*
 * Enforces the length limit in the constructor that takes a string; parsing builds its result
 * through it and so refuses long names too.
 */
#include "L3/VrfName.h"

namespace L3 {

VrfName::VrfName(Kiv::String const& name) : name_(name) {
   if (name_.size() > maxLength()) throwTooLong();
}

void VrfName::throwTooLong() {
   throw Kiv::RangeException("VrfName::bytes > VrfName::maxLength not allowed");
}

Kiv::String valueToStrep(VrfName const& name) { return Kiv::valueToStrep(name.str()); }

VrfName sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VrfName*) {
   // Parsing advances a copy, so a name of 101 bytes throws with the caller's cursor unmoved.
   Kiv::Cursor p = cursor;
   Kiv::String s = Kiv::sequenceToValue(p, end, static_cast<Kiv::String*>(nullptr));
   VrfName name(s);
   cursor = p;
   return name;
}

std::ostream& operator<<(std::ostream& os, VrfName const& name) { return os << valueToStrep(name); }

} // namespace L3
