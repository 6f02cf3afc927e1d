/*
 * Converts the two VLAN id types to and from decimal text and hashes them. Both parse through one
 * template, which leaves the range to each type's constructor, so 0 is refused as a VlanId but
 * reads as none for VlanIdOrNone.
 */
#include "Bridging/VlanId.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <limits>
#include <string>

namespace Bridging {

void VlanId::throwRange() { throw Kiv::RangeException("VlanId::value < 1 or > 4094 not allowed"); }
void VlanIdOrNone::throwRange() { throw Kiv::RangeException("VlanIdOrNone::value > 4094 not allowed"); }

U32 VlanId::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

U32 VlanIdOrNone::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

Kiv::String valueToStrep(VlanId v) { return std::to_string(unsigned{v.value()}); }
Kiv::String valueToStrep(VlanIdOrNone v) { return std::to_string(unsigned{v.value()}); }

namespace {

template <typename T>
T parse(Kiv::Cursor& cursor, Kiv::Cursor end, char const* what) {
   Kiv::Cursor p = cursor;
   if (p == end || *p < '0' || *p > '9') {
      Ulvix::TextUtil::invalid(what, p, end);
   }
   U64 v;
   try {
      // The U16 bound keeps the cast below from wrapping: 65537 would otherwise become 1, a valid
      // id.
      v = Kiv::dectol(p, end, std::numeric_limits<U16>::max());
   } catch (Kiv::RangeException const&) {
      // Gives 70000 the same message as 4095, which only the constructor refuses.
      T::throwRange();
   }
   T t(static_cast<U16>(v));
   // Moved only once the value is accepted, so a range error leaves the caller's cursor in place.
   cursor = p;
   return t;
}

} // namespace

VlanId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VlanId*) { return parse<VlanId>(cursor, end, "VlanId"); }
VlanIdOrNone sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VlanIdOrNone*) {
   return parse<VlanIdOrNone>(cursor, end, "VlanIdOrNone");
}

std::ostream& operator<<(std::ostream& os, VlanId v) { return os << v.value(); }
std::ostream& operator<<(std::ostream& os, VlanIdOrNone v) { return os << v.value(); }

} // namespace Bridging
