// Fuzzes the router-id parser: any text that parses prints back to a text that parses to an equal
// router id, and a refused stringValueIs leaves the router id as it was. The empty text is the
// one text that reads as protocol unknown (the zero id), which prints as an MPLS-TE id: it is
// checked on its own.
#include "ValueTypeFuzz.h"
#include "core/MplsTypes.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   if (text.empty()) {
      if (!(Kiv::strepToValue<Mpls::RouterId>(text) == Mpls::RouterId::rtrIdZero())) std::abort();
   } else {
      ValueTypeFuzz::roundTrip<Mpls::RouterId>(text);
   }
   Mpls::RouterId r(Mpls::rsvp_, 0x0a000001, 7);
   Mpls::RouterId const before = r;
   try {
      r.stringValueIs(text);
   } catch (Kiv::RangeException const&) {
      if (!(r == before)) std::abort();
   }
   return 0;
}
