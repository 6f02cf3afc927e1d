// Pseudowire::PseudowireType: the pseudowire type of an MPLS pseudowire, a 32-bit enumeration
// whose numbers follow the IANA pseudowire type registry (0 is unknown and the default).
// Text form: the enumerator's name; a number without a name prints (and parses) as its decimal.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <ostream>

namespace Pseudowire {

enum class PseudowireType : S32 {
   unknown = 0,
   ethernetTagged = 4,
   ethernetRaw = 5,
};

static_assert(sizeof(PseudowireType) == 4);

char const* pseudowireTypeName(PseudowireType t); // nullptr for a value without a name
Kiv::String valueToStrep(PseudowireType t);
PseudowireType sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, PseudowireType*);
std::ostream& operator<<(std::ostream& os, PseudowireType t);

} // namespace Pseudowire
