// Omb::DumpContext and Omb::objDumpPrintf: state dumps.
//
// A DumpContext collects the text that dumpState functions write through objDumpPrintf; the
// caller reads it back whole (text()) or as lines (lines()). objDumpPrintf formats like printf,
// width and precision arguments ("%*c") included. A context is written through a pointer to a
// constant context (dumpers only append), so the collected text is mutable state.
#pragma once
#include "Kiv/String.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace Omb {

class DumpContext {
public:
   DumpContext() = default;
   DumpContext(DumpContext const&) = delete;
   DumpContext& operator=(DumpContext const&) = delete;
   virtual ~DumpContext();

   void append(char const* text, std::size_t length) const { text_.append(text, length); }

   // Everything written so far.
   Kiv::String text() const { return text_; }
   // The text split at each newline; a last line without newline is included, the empty text
   // after a final newline is not.
   std::vector<Kiv::String> lines() const;
   void clear() const { text_.clear(); }

private:
   mutable std::string text_;
};

void objDumpPrintf(DumpContext const& ctx, char const* fmt, ...) __attribute__((format(printf, 2, 3)));
void objDumpVprintf(DumpContext const& ctx, char const* fmt, va_list args);

} // namespace Omb
