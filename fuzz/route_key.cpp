// Fuzzes the route-key parsers (the label stack alone and with a metric): any text that parses
// prints back to a text that parses to an equal key.
#include "ValueTypeFuzz.h"
#include "core/Mpls.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   ValueTypeFuzz::roundTrip<Mpls::RouteKey>(text);
   ValueTypeFuzz::roundTrip<Mpls::RouteKeyAndMetric>(text);
   return 0;
}
