// Fuzzes the LFIB values that other processes decode from shared memory and the LFIB parsers.
// The first byte picks the target:
//   0  the via set's deserializeLen and deserialize on the remaining bytes as a stored entry
//   1  the same for the IP-lookup via
//   2+ the remaining bytes as text for the parsers of the LFIB keys and fixed-size vias
// A stored entry that deserializeLen accepts must deserialize within its bytes and serialize back
// to a value that reads back equal; any text that parses prints back to an equal value.
#include "ValueTypeFuzz.h"
#include "lfib/MplsLfib.h"
#include "Tolo/Exception.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

template <typename T>
void stored(std::uint8_t const* data, std::size_t size) {
   // A copy of exactly the stored length, so that any read beyond it is caught.
   std::vector<std::uint8_t> entry(data, data + size);
   U32 const length = static_cast<U32>(size);
   T v;
   if (v.deserializeLen(entry.data(), length) == 0) {
      try {
         v.deserialize(entry.data(), length);
      } catch (Tolo::InvalidSizeException const&) {
      }
      return;
   }
   v.deserialize(entry.data(), length);
   std::vector<std::uint8_t> again(v.serializeLen());
   v.serialize(again.data());
   T back;
   if (back.deserializeLen(again.data(), static_cast<U32>(again.size())) == 0) std::abort();
   back.deserialize(again.data(), static_cast<U32>(again.size()));
   if (!(back == v)) {
      std::fprintf(stderr, "a re-serialized entry reads back unequal\n");
      std::abort();
   }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   if (size == 0) return 0;
   std::uint8_t const which = data[0];
   ++data;
   --size;
   if (which == 0) {
      stored<Mpls::LfibViaSet>(data, size);
   } else if (which == 1) {
      stored<Mpls::LfibIpLookupVia>(data, size);
   } else {
      Kiv::String text(reinterpret_cast<char const*>(data), size);
      ValueTypeFuzz::roundTrip<Mpls::LfibViaKey>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibViaSetKey>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibDot1qTagToVlanCompositeKey>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibDot1qTagToVlanComposite>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibViaIndexRange>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibMplsVia>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibPwVia>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibExtFecVia>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibVlanVia>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibEvpnVlanAwareVia>(text);
      ValueTypeFuzz::roundTrip<Mpls::LfibRoute>(text);
   }
   return 0;
}
