/*
 * Builds tunnel tap interface ids from interface names, tests an id's generic type, and converts
 * ids to and from text through their 64-bit number.
 */
#include "hw/TunnelTapIntfId.h"

namespace Ulvix {

TunnelTapIntfId::TunnelTapIntfId(Kiv::String const& stringValue) {
   // Gives the id a defined value before the name is applied.
   intfIdIs(0);
   handleInitialized(stringValue);
}

bool TunnelTapIntfId::isTunnelTapIntfId(Ulvix::IntfId const& intfId) {
   return GenericIntfId::typeId(intfId) == tunnelTapIntfIdType();
}

Kiv::String valueToStrep(TunnelTapIntfId const& v) { return Kiv::valueToStrep(v.intfId()); }

TunnelTapIntfId sequenceToValue(Kiv::String::IteratorConst& cursor, Kiv::String::IteratorConst end,
                                TunnelTapIntfId*) {
   TunnelTapIntfId v;
   v.intfIdIs(Kiv::deserializeAttr<U64>(cursor, end, "intfId"));
   return v;
}

std::ostream& operator<<(std::ostream& os, TunnelTapIntfId const& v) { return os << valueToStrep(v); }

} // namespace Ulvix
