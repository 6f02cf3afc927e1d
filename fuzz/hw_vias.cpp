// Fuzzes the hardware next hops: the attribute-log readers of L2Via, Via and L2ViaSet (whatever
// they accept writes back and reads back equal; a label above 0x800000 is refused) and the text
// parsers of L2Via, Via and the tunnel tap interface id (whatever parses prints back to an equal
// value).
#include "CodecFuzz.h"
#include "ValueTypeFuzz.h"
#include "hw/Mpls.h"
#include "hw/TunnelTapIntfId.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   using namespace Mpls::Hardware;
   if (size == 0) return 0;
   std::uint8_t const* rest = data + 1;
   std::size_t const n = size - 1;
   switch (data[0] % 6) {
   case 0: CodecFuzz::roundTrip<L2Via>(rest, n); break;
   case 1: CodecFuzz::roundTrip<Via>(rest, n); break;
   case 2: CodecFuzz::roundTrip<L2ViaSet>(rest, n); break;
   case 3: ValueTypeFuzz::roundTrip<L2Via>(Kiv::String(reinterpret_cast<char const*>(rest), n)); break;
   case 4: ValueTypeFuzz::roundTrip<Via>(Kiv::String(reinterpret_cast<char const*>(rest), n)); break;
   default:
      ValueTypeFuzz::roundTrip<Ulvix::TunnelTapIntfId>(Kiv::String(reinterpret_cast<char const*>(rest), n));
      break;
   }
   return 0;
}
