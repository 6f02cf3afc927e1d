/*
 * Carries debug records from a handler to a sink. output() takes the handler's own sink if set,
 * then the process-wide default sink, then standard error; it does not test the level mask, which
 * is left to the caller. CaptureSink swaps a handler's sink and mask for its own lifetime, and the
 * assertion path writes its record through output() before it throws.
 */
#include "Tolo/DebugHandler.h"

#include <cstdio>
#include <map>
#include "Tolo/Exception.h"

namespace Tolo {
namespace Platform {

namespace {

// As a function-local static, the mutex is built on first use, so it is ready even during another
// unit's static initialisation.
std::mutex& defaultSinkMutex() {
   static std::mutex m;
   return m;
}

DebugHandler::Sink& defaultSinkRef() {
   static DebugHandler::Sink sink;
   return sink;
}

void writeToStderr(DebugRecord const& r) {
   std::fprintf(stderr, "%s[%u] %s:%d %s: %s\n", r.handler.empty() ? "" : (r.handler + " ").c_str(),
                r.level, r.source.c_str(), r.line, r.function.c_str(), r.message.c_str());
}

} // namespace

DebugHandler::DebugHandler(std::string name, U32 levelMask)
   : name_(std::move(name)), levelMask_(levelMask) {}

DebugHandler::~DebugHandler() = default;

void DebugHandler::output(unsigned level, std::string_view source, int line,
                          std::string_view function, std::string const& message) {
   DebugRecord r;
   r.level = level;
   r.handler = name_;
   // The views are copied into owned strings, so a sink may keep the record after the caller's
   // text is gone.
   r.source = std::string(source);
   r.line = line;
   r.function = std::string(function);
   r.message = message;
   if (sink_) {
      sink_(r);
      return;
   }
   Sink sink;
   {
      // The sink is copied under the lock and called after its release; otherwise a sink that
      // itself called defaultSinkIs() would block on a mutex its own thread holds.
      std::lock_guard<std::mutex> lock(defaultSinkMutex());
      sink = defaultSinkRef();
   }
   if (sink) {
      sink(r);
   } else {
      writeToStderr(r);
   }
}

DebugHandler& DebugHandler::defaultHandler() {
   static DebugHandler* handler = new DebugHandler("default");
   return *handler;
}

void DebugHandler::defaultSinkIs(Sink sink) {
   std::lock_guard<std::mutex> lock(defaultSinkMutex());
   defaultSinkRef() = std::move(sink);
}

DebugHandler& getDebugHandler(std::string const& name) {
   static std::mutex m;
   // Handlers are never destroyed: objects keep references to them until the process ends.
   static auto* handlers = new std::map<std::string, std::unique_ptr<DebugHandler>>();
   std::lock_guard<std::mutex> lock(m);
   // A new name gets a null entry here, which the next line fills; a known name finds its existing
   // handler.
   auto& slot = (*handlers)[name];
   if (!slot) slot = std::make_unique<DebugHandler>(name);
   return *slot;
}

CaptureSink::CaptureSink(DebugHandler& handler, U32 levelMask)
   : handler_(handler), savedSink_(handler.sink()), savedMask_(handler.levelMask()) {
   handler_.levelMaskIs(levelMask);
   handler_.sinkIs([this](DebugRecord const& r) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(r);
   });
}

CaptureSink::~CaptureSink() {
   // Captures on one handler must end in reverse order: if an outer one ended first, the inner
   // would put back a sink that points to the destroyed outer object.
   handler_.sinkIs(savedSink_);
   handler_.levelMaskIs(savedMask_);
}

std::vector<DebugRecord> CaptureSink::records() const {
   std::lock_guard<std::mutex> lock(mutex_);
   return records_;
}

bool CaptureSink::contains(std::string_view text) const {
   std::lock_guard<std::mutex> lock(mutex_);
   for (auto const& r : records_) {
      if (r.message.find(text) != std::string::npos) return true;
   }
   return false;
}

std::size_t CaptureSink::count() const {
   std::lock_guard<std::mutex> lock(mutex_);
   return records_.size();
}

void CaptureSink::clear() {
   std::lock_guard<std::mutex> lock(mutex_);
   records_.clear();
}

} // namespace Platform

Debuggable::~Debuggable() = default;

void debugAndThrowAssertException(Platform::DebugHandler* handler, std::string const& message,
                                  std::string_view source, std::string_view function, int line) {
   Platform::DebugHandler& h = handler ? *handler : Platform::DebugHandler::defaultHandler();
   // The assertion text is always written, whatever the handler's mask.
   h.output(0, source, line, function, message);
   // Reached only when the sink returns; an exception thrown by the sink would leave in place of
   // this one.
   throw AssertException(message, std::string(source), std::string(function), line);
}

} // namespace Tolo
