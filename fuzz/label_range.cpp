// Fuzzes the parsers of label ranges, metrics and the LFIB flag word: any text that parses prints
// back to a text that parses to an equal value, and a parsed range keeps its invariants.
#include "ValueTypeFuzz.h"
#include "core/Mpls.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   ValueTypeFuzz::roundTrip<Mpls::LabelRange>(text);
   ValueTypeFuzz::roundTrip<Mpls::RouteMetric>(text);
   ValueTypeFuzz::roundTrip<Mpls::LfibFlag>(text);
   try {
      Mpls::LabelRange r = Kiv::strepToValue<Mpls::LabelRange>(text);
      if (r.baseValue() > Ulvix::MplsLabel::max || U64{r.baseValue()} + r.size() > 0x100000u) std::abort();
   } catch (Kiv::RangeException const&) {
   }
   return 0;
}
