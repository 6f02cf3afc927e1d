#include "lfib/MplsLfibWriter.h"

#include "Flipset/Toggle.h"
#include "Kiv/Exception.h"

namespace Mpls {

// ---- Mpls::ConsolidatedLfibRoute --------------------------------------------------------------

void ConsolidatedLfibRoute::verifyVia(LfibViaKey const& vk) const {
   if (vk == LfibViaKey()) return;
   throw Kiv::InternalException(
      "MplsLfibWriter:25 void Mpls::ConsolidatedLfibRoute::verifyVia(const Mpls::LfibViaKey&) const "
      "-- assertion failed(vk == LfibViaKey()): Vias in ConsolidatedLfibRoute should have an unset "
      "key only");
}

void ConsolidatedLfibRoute::kiv_handleMplsVia(LfibMplsVia const& via) const { verifyVia(via.key()); }
void ConsolidatedLfibRoute::kiv_handlePwVia(LfibPwVia const& via) const { verifyVia(via.key()); }
void ConsolidatedLfibRoute::kiv_handleExtFecVia(LfibExtFecVia const& via) const { verifyVia(via.key()); }

namespace LfibWriterToggle {

namespace {

constexpr U32 stateBit = 0x1;
constexpr U32 settledBit = 0x2;

// Constant-initialised, so the load-time read may run before this unit's other statics exist.
U32 toggleWord = 0;

} // namespace

U32 word() { return toggleWord; }

void loadTimeRead() { toggleWord = Flipset::getToggleState(toggleName, false); }

bool settledState() {
   if (!(toggleWord & settledBit)) toggleWord = Flipset::getToggleState(toggleName, true);
   return (toggleWord & stateBit) != 0;
}

} // namespace LfibWriterToggle

} // namespace Mpls
