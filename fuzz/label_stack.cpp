// Fuzzes the label-stack parser: any text that parses must print back to text that parses to
// an equal stack, and the printed text must be exactly what the stack prints.
#include "Ulvix/BoundedMplsLabelStack.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   Kiv::String text(reinterpret_cast<char const*>(data), size);
   Kiv::Cursor cursor = text.begin();
   Ulvix::BoundedMplsLabelStack stack;
   try {
      stack = Ulvix::sequenceToValue(cursor, text.end(), static_cast<Ulvix::BoundedMplsLabelStack*>(nullptr));
   } catch (Kiv::RangeException const&) {
      if (cursor != text.begin()) std::abort(); // a failed parse leaves the cursor alone
      return 0;
   }
   if (cursor < text.begin() || cursor > text.end()) std::abort();
   if (stack.depth() > Ulvix::BoundedMplsLabelStack::maxDepth) std::abort();
   Kiv::String printed = Ulvix::valueToStrep(stack);
   Ulvix::BoundedMplsLabelStack again = Kiv::strepToValue<Ulvix::BoundedMplsLabelStack>(printed);
   if (!(again == stack) || again.hash() != stack.hash() || Ulvix::valueToStrep(again) != printed) std::abort();
   for (unsigned i = stack.depth(); i < Ulvix::BoundedMplsLabelStack::maxDepth; ++i) {
      if (!stack.label(static_cast<U8>(i)).isNull()) std::abort();
   }
   return 0;
}
