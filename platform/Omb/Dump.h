// Omb::DumpContext and Omb::objDumpPrintf: state dumps.
//
// A DumpContext collects the text that dumpState functions write through objDumpPrintf; the
// caller reads it back whole (text()) or as lines (lines()). objDumpPrintf formats like printf,
// width and precision arguments ("%*c") included. Dumpers receive the context as
// Kiv::Ptr<Omb::DumpContext const> and only append, so the collected text is mutable state.
// A context is a counted framework object: build it with Omb::dumpContextFactory().
#pragma once
#include "Kiv/Ptr.h"
#include "Kiv/String.h"

#include <cstdarg>
#include <string>
#include <vector>

namespace Omb {

class DumpContext : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   DumpContext() = default;
   DumpContext(DumpContext const&) = delete;
   DumpContext& operator=(DumpContext const&) = delete;
   ~DumpContext() override;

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

Kiv::Ptr<DumpContext> dumpContextFactory();

// Appends the printf-formatted text to the context. A null context raises
// Kiv::InternalException.
void objDumpPrintf(Kiv::Ptr<DumpContext const> const& ctx, char const* fmt, ...)
   __attribute__((format(printf, 2, 3)));
void objDumpPrintf(DumpContext const& ctx, char const* fmt, ...) __attribute__((format(printf, 2, 3)));
void objDumpVprintf(DumpContext const& ctx, char const* fmt, va_list args);

} // namespace Omb
