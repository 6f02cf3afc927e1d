// Vrf::VrfIdMap::VrfId: the number of a VRF, 32 bits (4 bytes, host order). The default is
// 0xFFFFFF, no VRF. Equality and order are those of the numbers; text form and parser the
// decimal number.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Vrf::VrfIdMap {

class VrfId {
public:
   static constexpr U32 noVrf = 0xFFFFFF;

   constexpr VrfId() = default;
   constexpr explicit VrfId(U32 value) : value_(value) {}

   constexpr U32 value() const { return value_; }
   U32 hash() const;

   friend bool operator==(VrfId, VrfId) = default;
   friend auto operator<=>(VrfId, VrfId) = default;

private:
   U32 value_ = noVrf;
};

static_assert(sizeof(VrfId) == 4 && std::is_trivially_copyable_v<VrfId>);

Kiv::String valueToStrep(VrfId const& id);
VrfId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VrfId*);
std::ostream& operator<<(std::ostream& os, VrfId const& id);

} // namespace Vrf::VrfIdMap
