// Unit LdpLibGlima (ldp): everything is generated (ldp/LdpLibGlimaGen.cpp); this source only
// pins, once more, what other processes rely on: the table slots hold the rows as they are.
#include "ldp/LdpLibGlima.h"

#include <type_traits>

namespace Ldp::LdpGlima {

static_assert(std::is_trivially_copyable_v<LdpPeerLbtLastUpdateEntry>);
static_assert(sizeof(KivGlima::TableValue<LdpPeerLbtLabelEntry, LdpPeerLbtLabelKey>) == sizeof(LdpPeerLbtLabelEntry));

} // namespace Ldp::LdpGlima
