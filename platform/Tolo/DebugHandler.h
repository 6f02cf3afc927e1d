// Diagnostics of the base library: debug handlers (trace channels), the objects that write to
// them, and the assertion path that reports a broken invariant as an exception.
//
// A handler has a level mask; a message of level L is built only when bit L is set, so callers
// write through TOLO_DEBUG, which tests the mask before it evaluates the stream expression:
//
//    TOLO_DEBUG(handler, 1, "GlimaWriter::attach() success " << name);
//
// The record handed to the handler's sink carries the level, the source name (the unit's path
// below src/ or platform/ without extension, e.g. "Glima/GlimaWriter"), the line, the function
// and the text.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>
#include "Kiv/Types.h"

namespace Tolo {
namespace Platform {

struct DebugRecord {
   unsigned level = 0;
   std::string handler;  // name of the handler (trace channel) it was written to
   std::string source;
   int line = 0;
   std::string function;
   std::string message;
};

class DebugHandler {
public:
   using Sink = std::function<void(DebugRecord const&)>;

   // Level 0 (failures) is enabled by default; records go to the process-wide default sink
   // (standard error) unless a sink of the handler's own is set.
   explicit DebugHandler(std::string name = "", U32 levelMask = 1u);
   DebugHandler(DebugHandler const&) = delete;
   DebugHandler& operator=(DebugHandler const&) = delete;
   virtual ~DebugHandler();

   std::string const& name() const { return name_; }
   U32 levelMask() const { return levelMask_; }
   void levelMaskIs(U32 mask) { levelMask_ = mask; }
   // Enables every level up to and including `level`.
   void levelIs(unsigned level) { levelMask_ = level >= 31 ? ~0u : (2u << level) - 1u; }
   bool enabled(unsigned level) const { return level < 32 && ((levelMask_ >> level) & 1u); }

   // Hands one record to the sink. Callers normally go through TOLO_DEBUG, which tests enabled().
   void output(unsigned level, std::string_view source, int line, std::string_view function,
               std::string const& message);

   void sinkIs(Sink sink) { sink_ = std::move(sink); }
   Sink const& sink() const { return sink_; }

   // The handler of code that has none of its own.
   static DebugHandler& defaultHandler();
   // Where records go when a handler has no sink (standard error unless replaced).
   static void defaultSinkIs(Sink sink);

private:
   std::string name_;
   U32 levelMask_;
   Sink sink_;
};

// The trace channel of the given name; one per name and process, alive until the process ends.
DebugHandler& getDebugHandler(std::string const& name);

// A sink that keeps every record, for tests. It attaches itself to a handler (all levels
// enabled unless a mask is given) and restores the handler's sink and mask when destroyed.
class CaptureSink {
public:
   explicit CaptureSink(DebugHandler& handler, U32 levelMask = ~0u);
   CaptureSink(CaptureSink const&) = delete;
   CaptureSink& operator=(CaptureSink const&) = delete;
   ~CaptureSink();

   std::vector<DebugRecord> records() const;
   // True when some record's text contains `text`.
   bool contains(std::string_view text) const;
   std::size_t count() const;
   void clear();

private:
   DebugHandler& handler_;
   DebugHandler::Sink savedSink_;
   U32 savedMask_;
   mutable std::mutex mutex_;
   std::vector<DebugRecord> records_;
};

// "Glima/GlimaWriter" from ".../src/Glima/GlimaWriter.cpp".
constexpr std::string_view sourceName(std::string_view file) {
   for (std::string_view root : {std::string_view("/src/"), std::string_view("/platform/"),
                                 std::string_view("/tests/")}) {
      auto pos = file.rfind(root);
      if (pos != std::string_view::npos) {
         file = file.substr(pos + root.size());
         break;
      }
   }
   auto dot = file.rfind('.');
   if (dot != std::string_view::npos && file.find('/', dot) == std::string_view::npos) {
      file = file.substr(0, dot);
   }
   return file;
}

} // namespace Platform

// An object that writes diagnostics: it holds a debug handler and a name.
class Debuggable {
public:
   explicit Debuggable(std::string name = "")
      : handler_(&Platform::DebugHandler::defaultHandler()), debugName_(std::move(name)) {}
   Debuggable(Platform::DebugHandler& handler, std::string name = "")
      : handler_(&handler), debugName_(std::move(name)) {}
   virtual ~Debuggable();

   Platform::DebugHandler& debugHandler() const { return *handler_; }
   void debugHandlerIs(Platform::DebugHandler& handler) { handler_ = &handler; }
   std::string const& debugName() const { return debugName_; }
   void debugNameIs(std::string name) { debugName_ = std::move(name); }

private:
   Platform::DebugHandler* handler_;
   std::string debugName_;
};

// Writes `message` at level 0 to `handler` (the default handler when null), then raises
// Tolo::AssertException with the same record. The process is never stopped.
[[noreturn]] void debugAndThrowAssertException(Platform::DebugHandler* handler,
                                               std::string const& message,
                                               std::string_view source,
                                               std::string_view function, int line = 0);

} // namespace Tolo

#define TOLO_DEBUG_SOURCE_NAME ::Tolo::Platform::sourceName(__FILE__)

// Writes `expr` (a stream expression) at `level` when that level is enabled on `handler`. Laid
// out as the rare case: the text is built out of the way of the code around it.
#define TOLO_DEBUG_AS(handler, level, source, expr)                                       \
   do {                                                                                   \
      ::Tolo::Platform::DebugHandler& tolo_dh_ = (handler);                               \
      unsigned const tolo_lv_ = (level);                                                  \
      if (tolo_dh_.enabled(tolo_lv_)) [[unlikely]] {                                      \
         std::ostringstream tolo_os_;                                                     \
         tolo_os_ << expr;                                                                \
         tolo_dh_.output(tolo_lv_, (source), __LINE__, __func__, tolo_os_.str());        \
      }                                                                                   \
   } while (0)

#define TOLO_DEBUG(handler, level, expr) TOLO_DEBUG_AS(handler, level, TOLO_DEBUG_SOURCE_NAME, expr)

// Raises the assertion with a stream-built text; `handlerPtr` may be null (no debug handler).
#define TOLO_ASSERT_FAIL_AS(handlerPtr, source, expr)                                     \
   do {                                                                                   \
      std::ostringstream tolo_os_;                                                        \
      tolo_os_ << expr;                                                                   \
      ::Tolo::debugAndThrowAssertException((handlerPtr), tolo_os_.str(), (source), __func__, \
                                           __LINE__);                                     \
   } while (0)

#define TOLO_ASSERT_FAIL(handlerPtr, expr) TOLO_ASSERT_FAIL_AS(handlerPtr, TOLO_DEBUG_SOURCE_NAME, expr)
