/*
 * Hashes, prints and parses VRF numbers as plain 32-bit values.
 */
#include "Vrf/VrfIdMap/VrfId.h"

#include "Kiv/Hash.h"

#include <string>

namespace Vrf::VrfIdMap {

U32 VrfId::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

Kiv::String valueToStrep(VrfId const& id) { return std::to_string(id.value()); }

VrfId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VrfId*) {
   // The whole 32-bit range is accepted, so "16777215" reads as noVrf.
   return VrfId(static_cast<U32>(Kiv::dectol(cursor, end, 0xFFFFFFFFu)));
}

std::ostream& operator<<(std::ostream& os, VrfId const& id) { return os << id.value(); }

} // namespace Vrf::VrfIdMap
