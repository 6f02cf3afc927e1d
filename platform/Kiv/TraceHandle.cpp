/*
 * Keeps a process-wide list of live trace handles and of masks set by name, and passes trace lines
 * to the current sink, or to stderr when there is none. A mask set by name reaches existing
 * handles at once and later ones in their constructor. One mutex guards both collections; level
 * bits and the sink pointer are atomics used without it.
 */
#include "Kiv/TraceHandle.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace Kiv {

namespace {

struct Registry {
   std::mutex mutex;
   std::vector<TraceHandle*> handles;
   std::map<std::string, U32> masks;   // masks set by name, for handles created later
};

Registry& registry() {
   static Registry* r = new Registry;   // outlives every handle, including function statics
   return *r;
}

std::atomic<TraceSink*> currentSink{nullptr};

} // namespace

TraceSink::~TraceSink() = default;

TraceHandle::TraceHandle(char const* name) : name_(name) {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   // Lookup and registration share one lock, so a mask set by name at the same time is either
   // found here or applied through the list.
   auto i = r.masks.find(name_.str());
   if (i != r.masks.end()) mask_.store(i->second, std::memory_order_relaxed);
   r.handles.push_back(this);
}

TraceHandle::~TraceHandle() {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   std::erase(r.handles, this);
}

void TraceHandle::levelIs(unsigned level, bool on) noexcept {
   // Shifting a 32-bit value by 32 or more is undefined, so such levels are ignored; level 8 gives
   // bit 0x100.
   if (level >= 32) return;
   U32 const bit = 1u << level;
   if (on) {
      mask_.fetch_or(bit, std::memory_order_relaxed);
   } else {
      mask_.fetch_and(~bit, std::memory_order_relaxed);
   }
}

void TraceHandle::levelMaskIs(char const* name, U32 mask) {
   Registry& r = registry();
   std::lock_guard<std::mutex> lock(r.mutex);
   r.masks[name] = mask;
   for (TraceHandle* h : r.handles) {
      if (h->name_ == name) h->levelMaskIs(mask);
   }
}

void TraceHandle::write(unsigned level, int line, char const* function, String const& text) const {
   TraceRecord record{name_, level, name_, line, String(function ? function : ""), text};
   if (TraceSink* sink = currentSink.load(std::memory_order_acquire)) {
      sink->traceRecord(record);
      return;
   }
   std::fprintf(stderr, "%s/%u %s:%d %s: %s\n", record.handle.c_str(), level, record.unit.c_str(),
                line, record.function.c_str(), record.text.c_str());
}

TraceSink* traceSinkIs(TraceSink* sink) { return currentSink.exchange(sink, std::memory_order_acq_rel); }

TraceCapture::TraceCapture() : previous_(traceSinkIs(this)) {}

// Nested captures must end in reverse order of creation, because each puts back the sink it
// replaced.
TraceCapture::~TraceCapture() { traceSinkIs(previous_); }

void TraceCapture::traceRecord(TraceRecord const& record) { records_.push_back(record); }

std::vector<std::string> TraceCapture::texts() const {
   std::vector<std::string> out;
   for (TraceRecord const& r : records_) out.push_back(r.text.str());
   return out;
}

} // namespace Kiv
