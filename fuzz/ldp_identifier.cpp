// Fuzzes the LDP-identifier parser: any text that parses prints back to a text that parses to an
// equal identifier, and a refused stringValueIs leaves the identifier as it was.
#include "ValueTypeFuzz.h"
#include "core/MplsLdpTypes.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   ValueTypeFuzz::roundTrip<Ldp::LdpIdentifier>(text);
   Ldp::LdpIdentifier id(0x0a000001, 3);
   Ldp::LdpIdentifier const before = id;
   try {
      id.stringValueIs(text);
   } catch (Kiv::RangeException const&) {
      if (!(id == before)) std::abort();
   }
   return 0;
}
