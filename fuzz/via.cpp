// Fuzzes the parsers of the next-hop value types: any text that parses prints back to a text that
// parses to an equal value.
#include "ValueTypeFuzz.h"
#include "core/Mpls.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   ValueTypeFuzz::roundTrip<Mpls::Via>(text);
   ValueTypeFuzz::roundTrip<Mpls::PwVia>(text);
   ValueTypeFuzz::roundTrip<Mpls::FibVia>(text);
   ValueTypeFuzz::roundTrip<Mpls::AdjacencyKey>(text);
   return 0;
}
