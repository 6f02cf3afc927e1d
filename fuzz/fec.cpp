// Fuzzes the FEC parser: any text that parses prints back to a text that parses to an equal FEC,
// and stringValueIs either takes the whole text or leaves the FEC as it was.
#include "ValueTypeFuzz.h"
#include "core/MplsTypes.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   ValueTypeFuzz::roundTrip<Mpls::FwdEqvClass>(text);
   Mpls::FwdEqvClass f = Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(1), Rsvp::RsvpCliId(2));
   Mpls::FwdEqvClass const before = f;
   try {
      f.stringValueIs(text);
   } catch (Kiv::RangeException const&) {
      if (!(f == before)) std::abort();
   }
   return 0;
}
