/*
 * Decides whether a message may be written, builds its text and delivers it. Kiv::log calls
 * okToLog first and, only when that returns true, formatWith and then LogHandle::log, which uses
 * the installed sink or else syslog. Sink and clock are process-wide atomics, while okToLog
 * updates each handle's times under its mutex.
 */
#include "Kiv/LogHandle.h"

#include <atomic>
#include <ctime>
#include <syslog.h>

namespace Kiv {

namespace {
std::atomic<LogSink*> currentSink{nullptr};
std::atomic<Seconds (*)()> currentClock{nullptr};
} // namespace

Seconds monotonicNow() {
   timespec ts{};
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<Seconds>(ts.tv_sec) + static_cast<Seconds>(ts.tv_nsec) * 1e-9;
}

LogSink::~LogSink() = default;

LogHandle::LogHandle(char const* key, LogSeverity severity, char const* format,
                     char const* explanation, char const* recommendedAction, double minInterval,
                     double interval, U8 rateLimitArgs)
   : key_(key), severity_(severity), format_(format), explanation_(explanation),
     recommendedAction_(recommendedAction), minInterval_(minInterval), interval_(interval),
     rateLimitArgs_(rateLimitArgs), idHash_(key_.hash()) {}

LogHandle::~LogHandle() = default;

bool LogHandle::okToLog(U32 rateLimitKey) {
   Seconds (*clock)() = currentClock.load(std::memory_order_acquire);
   return okToLog(rateLimitKey, clock ? clock() : monotonicNow());
}

// Refused messages leave the recorded times alone, so a steady stream cannot extend its own wait.
// With minInterval 0.0 and interval 1.0, a key written at 10.0 is refused at 10.5 and written
// again at 11.0.
bool LogHandle::okToLog(U32 rateLimitKey, Seconds now) {
   std::lock_guard<std::mutex> lock(mutex_);
   // lastWritten_ starts at 0, so without anyWritten_ a clock reading below minInterval_ would
   // refuse the first message.
   if (anyWritten_ && now - lastWritten_ < minInterval_) {
      ++suppressed_;
      return false;
   }
   auto i = lastByKey_.find(rateLimitKey);
   if (i != lastByKey_.end() && now - i->second < interval_) {
      ++suppressed_;
      return false;
   }
   // Keys whose interval has run out carry no state worth keeping.
   if (lastByKey_.size() >= 1024) {
      std::erase_if(lastByKey_, [&](auto const& entry) { return now - entry.second >= interval_; });
   }
   lastByKey_[rateLimitKey] = now;
   anyWritten_ = true;
   lastWritten_ = now;
   return true;
}

void LogHandle::log(String const& text) const {
   LogRecord record{key_, severity_, text};
   if (LogSink* sink = currentSink.load(std::memory_order_acquire)) {
      sink->logRecord(record);
      return;
   }
   syslog(static_cast<int>(severity_ & 7), "%%%s: %s", key_.c_str(), text.c_str());
}

// Conversions without a text come out empty and surplus texts are dropped. The format "%-5u of
// %s%%" with 7 and 9 gives "7 of 9%".
String LogHandle::formatWith(std::vector<String> const& texts) const {
   std::string out;
   std::size_t next = 0;
   char const* p = format_.c_str();
   while (*p) {
      if (*p != '%') {
         out += *p++;
         continue;
      }
      ++p;
      if (*p == '%') {
         out += '%';
         ++p;
         continue;
      }
      // Skip flags, width, precision and length up to the conversion letter.
      while (*p && std::string_view("-+ #0123456789.*hlLqjzt").find(*p) != std::string_view::npos) ++p;
      // A format that ends inside a conversion must not carry p past the terminator.
      if (*p) ++p;
      if (next < texts.size()) out += texts[next++].str();
   }
   return String(std::move(out));
}

void LogHandle::clockIs(Seconds (*clock)()) { currentClock.store(clock, std::memory_order_release); }

LogSink* logSinkIs(LogSink* sink) { return currentSink.exchange(sink, std::memory_order_acq_rel); }

LogCapture::LogCapture() : previous_(logSinkIs(this)) {}

// Nested captures must end in reverse order, since each puts back the sink it found.
LogCapture::~LogCapture() { logSinkIs(previous_); }

void LogCapture::logRecord(LogRecord const& record) { records_.push_back(record); }

} // namespace Kiv
