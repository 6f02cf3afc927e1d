// Fuzzes the builtin text parsers: whatever parses must print back to text that parses to the
// same value.
#include "Kiv/Text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

template <typename T>
static void roundTrip(Kiv::String const& text) {
   T v;
   try {
      v = Kiv::strepToValue<T>(text);
   } catch (Kiv::RangeException const&) {
      return;
   }
   if (!(Kiv::strepToValue<T>(Kiv::valueToStrep(v)) == v)) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   roundTrip<U32>(text);
   roundTrip<S64>(text);
   roundTrip<bool>(text);
   roundTrip<Kiv::String>(text);
   return 0;
}
