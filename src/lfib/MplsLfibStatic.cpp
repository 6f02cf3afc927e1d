#include "lfib/MplsLfibStatic.h"

#include "Kiv/Exception.h"

namespace Mpls {

// ---- LfibOrreryViaIndexRange

LfibOrreryViaIndexRange::LfibOrreryViaIndexRange(U8 value, bool) : value_(value) {}

U32 LfibOrreryViaIndexRange::hash() const { return value_; }

LfibOrreryViaIndexRange& operator+=(LfibOrreryViaIndexRange& a, LfibOrreryViaIndexRange b) {
   a = LfibOrreryViaIndexRange(static_cast<U8>(a.value() + b.value()), true);
   return a;
}

LfibOrreryViaIndexRange operator+(LfibOrreryViaIndexRange a, LfibOrreryViaIndexRange b) {
   return a += b;
}

// ---- LfibOrreryStaticMldpViaSet

void LfibOrreryStaticMldpViaSet::handleMplsVia(U8 idx) {
   if (idx == viaCount_()) {
      viaCount_Is(static_cast<U8>(idx + 1));
   } else if (idx > viaCount_()) {
      // A slot above the count would leave a hole below it: refused, so that input from a peer
      // cannot stop the process.
      throw Kiv::InternalException(
         "MplsLfibStatic:11 void Mpls::LfibOrreryStaticMldpViaSet::handleMplsVia(U8) -- assertion "
         "failed(idx < viaCount_()): via slots must be filled from index 0 upward");
   }
}

U8 LfibOrreryStaticMldpViaSet::getViaCount() const { return viaCount_(); }

} // namespace Mpls
