// Routing::Rib::ViaSetKey: the routing information base's key of a set of vias, three 32-bit
// words (12 bytes, 4-byte alignment, host order). The default is all zero. Equality and order
// are those of the words in order; the hash is the one-at-a-time hash of the 12 bytes. Text
// form: the three words in decimal joined by ':' ("0:0:0"); the parser reads the same.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Routing::Rib {

class ViaSetKey {
public:
   constexpr ViaSetKey() = default;
   constexpr ViaSetKey(U32 a, U32 b, U32 c) : words_{a, b, c} {}

   // Word `i` (0 to 2); raises Kiv::RangeException above 2.
   U32 word(unsigned i) const;
   U32 hash() const;

   friend bool operator==(ViaSetKey const&, ViaSetKey const&) = default;
   friend auto operator<=>(ViaSetKey const&, ViaSetKey const&) = default;

private:
   U32 words_[3] = {};
};

static_assert(sizeof(ViaSetKey) == 12 && alignof(ViaSetKey) == 4 && std::is_trivially_copyable_v<ViaSetKey>);

Kiv::String valueToStrep(ViaSetKey const& key);
ViaSetKey sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, ViaSetKey*);
std::ostream& operator<<(std::ostream& os, ViaSetKey const& key);

} // namespace Routing::Rib
