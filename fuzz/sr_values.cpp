// Fuzzes the segment-routing values: the attribute-log readers of the identifiers, keys, flag sets
// and prefix segment flags data (whatever they accept writes back and reads back equal; words
// above a flag set are refused), and the text parsers of those and of the shared-memory entries
// (whatever parses prints back to an equal value).
#include "CodecFuzz.h"
#include "ValueTypeFuzz.h"
#include "sr/SegmentRouting.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   using namespace Mpls::SegmentRouting;
   if (size == 0) return 0;
   std::uint8_t const* rest = data + 1;
   std::size_t const n = size - 1;
   switch (data[0] % 5) {
   case 0: CodecFuzz::roundTrip<SegmentIdentifier>(rest, n); break;
   case 1: CodecFuzz::roundTrip<AdjacencySegmentKey>(rest, n); break;
   case 2: CodecFuzz::roundTrip<PfxSegmentFlags>(rest, n); break;
   case 3: CodecFuzz::roundTrip<AdjacencySegmentFlags>(rest, n); break;
   default: CodecFuzz::roundTrip<PfxSegmentFlagsData>(rest, n); break;
   }
   Kiv::String text(reinterpret_cast<char const*>(rest), n);
   switch (data[0] % 8) {
   case 0: ValueTypeFuzz::roundTrip<SegmentIdentifier>(text); break;
   case 1: ValueTypeFuzz::roundTrip<AdjacencySegmentKey>(text); break;
   case 2: ValueTypeFuzz::roundTrip<PfxSegmentFlags>(text); break;
   case 3: ValueTypeFuzz::roundTrip<PfxSegmentFlagsData>(text); break;
   case 4: ValueTypeFuzz::roundTrip<Glima::SegmentRouting::PrefixSegment>(text); break;
   case 5: ValueTypeFuzz::roundTrip<Glima::SegmentRouting::GlobalBlock>(text); break;
   case 6: ValueTypeFuzz::roundTrip<Glima::SegmentRouting::SrRoute>(text); break;
   default: ValueTypeFuzz::roundTrip<Glima::SegmentRouting::AdjSegmentNbrIdx>(text); break;
   }
   return 0;
}
