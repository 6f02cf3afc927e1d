/*
 * Text conversion for the network-order integers: printing goes through the host-order value, and
 * parsing reads a host-order number that the constructor splits into bytes.
 */
#include "Ulvix/NetInt.h"

#include <string>

namespace Ulvix {

Kiv::String valueToStrep(NetU32 const& v) { return std::to_string(v.value()); }
Kiv::String valueToStrep(NetU16 const& v) { return std::to_string(unsigned{v.value()}); }

NetU32 sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, NetU32*) {
   // The null pointer carries no data; its type selects the parser overload.
   return NetU32(Kiv::sequenceToValue(cursor, end, static_cast<U32*>(nullptr)));
}
NetU16 sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, NetU16*) {
   return NetU16(Kiv::sequenceToValue(cursor, end, static_cast<U16*>(nullptr)));
}

std::ostream& operator<<(std::ostream& os, NetU32 const& v) { return os << v.value(); }
std::ostream& operator<<(std::ostream& os, NetU16 const& v) { return os << v.value(); }

} // namespace Ulvix
