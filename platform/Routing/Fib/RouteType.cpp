/*
 * Hashes, prints and parses a route type as its bare number; the parser's limit of 0xFFFFFFFF
 * makes the result fit the 32 bits it is cast to.
 */
#include "Routing/Fib/RouteType.h"

#include "Kiv/Hash.h"

#include <string>

namespace Routing::Fib {

U32 RouteType::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

Kiv::String valueToStrep(RouteType const& type) { return std::to_string(type.value()); }

RouteType sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, RouteType*) {
   return RouteType(static_cast<U32>(Kiv::dectol(cursor, end, 0xFFFFFFFFu)));
}

std::ostream& operator<<(std::ostream& os, RouteType const& type) { return os << type.value(); }

} // namespace Routing::Fib
