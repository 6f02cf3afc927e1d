// Kiv::TraceHandle: a named trace channel with one enable bit per level (0 to 31).
//
// Each source unit that traces owns one handle named after the unit, created on first use and
// kept until the process ends:
//    Kiv::TraceHandle& traceHandle() { static Kiv::TraceHandle h("MplsLfibWriter"); return h; }
// and writes lines with
//    KIV_TRACE(traceHandle(), 8, __PRETTY_FUNCTION__ << " key: " << key);
// The level test is one load and a bit test; the stream expression is not evaluated (no text is
// built) unless the level is on. Booleans print "True"/"False" in trace text, U8 and S8 in
// decimal. A line goes to the
// process-wide sink with the handle's name, the level, the source unit (the handle's name), the
// line and the function. Without a sink of its own the process writes enabled lines to stderr.
//
// Levels are switched per handle (levelIs, levelMaskIs) or by name for present and future handles
// (TraceHandle::levelMaskIs(name, mask)); everything is off by default. Tests capture lines with
// Kiv::TraceCapture.
#pragma once
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace Kiv {

struct TraceRecord {
   String handle;
   unsigned level = 0;
   String unit;
   int line = 0;
   String function;
   String text;
};

class TraceSink {
public:
   virtual ~TraceSink();
   virtual void traceRecord(TraceRecord const& record) = 0;
};

class TraceHandle {
public:
   explicit TraceHandle(char const* name);
   ~TraceHandle();
   TraceHandle(TraceHandle const&) = delete;
   TraceHandle& operator=(TraceHandle const&) = delete;

   Name const& name() const noexcept { return name_; }
   bool enabled(unsigned level) const noexcept {
      return level < 32 && ((mask_.load(std::memory_order_relaxed) >> level) & 1u);
   }
   U32 levelMask() const noexcept { return mask_.load(std::memory_order_relaxed); }
   void levelMaskIs(U32 mask) noexcept { mask_.store(mask, std::memory_order_relaxed); }
   void levelIs(unsigned level, bool on) noexcept;

   // Hands one line to the sink (callers test enabled(level) first; KIV_TRACE does).
   void write(unsigned level, int line, char const* function, String const& text) const;

   // Sets the mask of every handle of that name, now and when one is created later.
   static void levelMaskIs(char const* name, U32 mask);

private:
   Name name_;
   std::atomic<U32> mask_{0};
};

// The process-wide sink; null restores the default (stderr). Returns the previous sink.
TraceSink* traceSinkIs(TraceSink* sink);

// Collects every line while it exists (it installs itself as the sink and restores the previous
// one when destroyed).
class TraceCapture : public TraceSink {
public:
   TraceCapture();
   ~TraceCapture() override;
   void traceRecord(TraceRecord const& record) override;
   std::vector<TraceRecord> const& records() const { return records_; }
   // The texts of the captured lines, in order.
   std::vector<std::string> texts() const;
   void clear() { records_.clear(); }

private:
   TraceSink* previous_;
   std::vector<TraceRecord> records_;
};

// The text builder behind KIV_TRACE: an ostream in which booleans print "True"/"False".
class TraceStream {
public:
   template <typename T>
   TraceStream& operator<<(T const& v) {
      if constexpr (std::is_same_v<T, bool>) {
         os_ << (v ? "True" : "False");
      } else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char>) {
         os_ << static_cast<int>(v);   // U8 and S8 are numbers, not characters
      } else {
         os_ << v;
      }
      return *this;
   }
   TraceStream& operator<<(std::ostream& (*manip)(std::ostream&)) {
      os_ << manip;
      return *this;
   }
   String str() const { return String(os_.str()); }

private:
   std::ostringstream os_;
};

// A line in the making, for code that builds one piece by piece:
//    if (auto t = Kiv::TraceHelper::createIfEnabled(traceHandle(), 9, __LINE__, __func__)) {
//       t->trace() << "decision: " << flag;
//    }
// The helper exists only when the level is on; the line is written when it goes away.
class TraceHelper {
public:
   static std::unique_ptr<TraceHelper> createIfEnabled(TraceHandle const& handle, unsigned level,
                                                       int line, char const* function) {
      if (!handle.enabled(level)) return nullptr;
      return std::unique_ptr<TraceHelper>(new TraceHelper(handle, level, line, function));
   }
   TraceHelper(TraceHelper const&) = delete;
   TraceHelper& operator=(TraceHelper const&) = delete;
   ~TraceHelper() { handle_.write(level_, line_, function_, stream_.str()); }
   TraceStream& trace() { return stream_; }

private:
   TraceHelper(TraceHandle const& handle, unsigned level, int line, char const* function)
      : handle_(handle), level_(level), line_(line), function_(function) {}
   TraceHandle const& handle_;
   unsigned level_;
   int line_;
   char const* function_;
   TraceStream stream_;
};

} // namespace Kiv

// Writes one trace line when `level` is on for `handle`; the stream expression is evaluated only
// then.
#define KIV_TRACE(handle, level, streamExpr)                                                     \
   do {                                                                                          \
      ::Kiv::TraceHandle const& kivTraceHandle_ = (handle);                                      \
      if (kivTraceHandle_.enabled(level)) {                                                      \
         ::Kiv::TraceStream kivTraceStream_;                                                     \
         kivTraceStream_ << streamExpr;                                                          \
         kivTraceHandle_.write((level), __LINE__, __func__, kivTraceStream_.str());              \
      }                                                                                          \
   } while (0)
