// Glima::firstHeaderDifference: the first byte in which a table file's header differs from the
// copy its writer keeps of what it wrote there, as text for a damage report.
#pragma once
#include <cstddef>
#include <sstream>
#include <string>

namespace Glima {

// " header byte:<offset> 0x<found> wrote:0x<written>" for the first of `size` bytes in which
// `live` and `written` differ (empty when none does).
inline std::string firstHeaderDifference(void const* live, void const* written, std::size_t size) {
   auto const* a = static_cast<unsigned char const*>(live);
   auto const* b = static_cast<unsigned char const*>(written);
   for (std::size_t i = 0; i < size; ++i) {
      if (a[i] == b[i]) continue;
      std::ostringstream os;
      os << " header byte:" << i << " 0x" << std::hex << unsigned(a[i]) << " wrote:0x" << unsigned(b[i]);
      return os.str();
   }
   return std::string();
}

} // namespace Glima
