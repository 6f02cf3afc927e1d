#include "lfib/MplsLfibWriter.h"

#include "Flipset/Toggle.h"

namespace Mpls {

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
