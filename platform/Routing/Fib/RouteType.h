// Routing::Fib::RouteType: the forwarding information base's kind of a route, a 32-bit
// enumeration (4 bytes). This stand-in keeps the number only: 0 is the default; text form and
// parser are the decimal number. Equality and order are those of the numbers.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Routing::Fib {

class RouteType {
public:
   constexpr RouteType() = default;
   constexpr explicit RouteType(U32 value) : value_(value) {}

   constexpr U32 value() const { return value_; }
   U32 hash() const;

   friend bool operator==(RouteType, RouteType) = default;
   friend auto operator<=>(RouteType, RouteType) = default;

private:
   U32 value_ = 0;
};

static_assert(sizeof(RouteType) == 4 && std::is_trivially_copyable_v<RouteType>);

Kiv::String valueToStrep(RouteType const& type);
RouteType sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, RouteType*);
std::ostream& operator<<(std::ostream& os, RouteType const& type);

} // namespace Routing::Fib
