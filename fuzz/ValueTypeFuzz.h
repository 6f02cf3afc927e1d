// The check every value-type parser fuzz target makes: whatever text parses prints back to a
// text that parses to an equal value.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/Text.h"

#include <cstdlib>
#include <cstdio>

namespace ValueTypeFuzz {

template <typename T>
void roundTrip(Kiv::String const& text) {
   T v;
   try {
      v = Kiv::strepToValue<T>(text);
   } catch (Kiv::RangeException const&) {
      return;
   }
   Kiv::String printed = valueToStrep(v);
   T back;
   try {
      back = Kiv::strepToValue<T>(printed);
   } catch (Kiv::RangeException const& e) {
      std::fprintf(stderr, "'%s' printed as '%s', which does not parse: %s\n", text.c_str(),
                   printed.c_str(), e.what());
      std::abort();
   }
   if (!(back == v)) {
      std::fprintf(stderr, "'%s' printed as '%s', which reads back unequal\n", text.c_str(),
                   printed.c_str());
      std::abort();
   }
}

} // namespace ValueTypeFuzz
