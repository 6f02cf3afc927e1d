/*
 * Gathers printf-style output in a context and hands it back split into lines. Both objDumpPrintf
 * overloads pass their arguments to objDumpVprintf, which formats the whole text first and then
 * appends it in one piece.
 */
#include "Omb/Dump.h"

#include "Kiv/Exception.h"
#include "Kiv/Text.h"

namespace Omb {

DumpContext::~DumpContext() = default;

std::vector<Kiv::String> DumpContext::lines() const {
   std::vector<Kiv::String> out;
   std::size_t start = 0;
   // For "a\n\nb\n" the pieces start at 0, 2 and 3 and give "a", "" and "b"; start then equals the
   // size, 5, which ends the loop.
   while (start < text_.size()) {
      std::size_t nl = text_.find('\n', start);
      if (nl == std::string::npos) {
         out.emplace_back(text_.substr(start));
         break;
      }
      out.emplace_back(text_.substr(start, nl - start));
      start = nl + 1;
   }
   return out;
}

Kiv::Ptr<DumpContext> dumpContextFactory() { return Kiv::allocate<DumpContext>(); }

void objDumpVprintf(DumpContext const& ctx, char const* fmt, va_list args) {
   Kiv::String s = Kiv::vformat(fmt, args);
   ctx.append(s.begin(), s.size());
}

void objDumpPrintf(Kiv::Ptr<DumpContext const> const& ctx, char const* fmt, ...) {
   if (!ctx) throw Kiv::InternalException("objDumpPrintf without a dump context");
   va_list args;
   va_start(args, fmt);
   objDumpVprintf(*ctx, fmt, args);
   va_end(args);
}

void objDumpPrintf(DumpContext const& ctx, char const* fmt, ...) {
   va_list args;
   va_start(args, fmt);
   objDumpVprintf(ctx, fmt, args);
   va_end(args);
}

} // namespace Omb
