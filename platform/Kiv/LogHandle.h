// Kiv::LogHandle and Kiv::log: operator-visible log messages with rate limiting.
//
// A unit defines each message once, process-wide, and logs through it:
//    static Kiv::LogHandle* conflict = new Kiv::LogHandle("ROUTING_MPLS_VRF_LABEL_CONFLICT", 4,
//       "VRF label %u cannot be programmed", "VRF label has configuration at multiple sources.",
//       "Remove configuration for this VRF label from all but one source.", 0.0, 1.0, 0);
//    Kiv::log(*conflict, label);
// Kiv::log takes each argument's text form (valueToStrep, found by ADL) and puts it in place of
// the format's conversions in order ("%u", "%s", ... are placeholders; "%%" is a percent sign); the
// format is never handed to printf, so no argument can change what it reads.
//
// Rate limiting. The rate-limit key is idHash() (the hash of the message key) alone when
// rateLimitArgs() is 0, otherwise idHash() xor the hash of the text of the first rateLimitArgs()
// arguments joined by blanks. okToLog(key) refuses a message of a key that was written less than
// `interval` seconds ago (the second real number), and any message of the handle less than
// `minInterval` seconds (the first) after the handle's previous message. Refused messages are
// counted (suppressed()). With the values above: at most one conflict message per second.
//
// Severity is the syslog priority (4: warning). Written messages go to the process-wide sink;
// without one, to syslog as "%<key>: <text>". Tests capture messages with Kiv::LogCapture.
#pragma once
#include "Kiv/String.h"
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Kiv {

using LogSeverity = U32;

// The monotonic clock in seconds.
Seconds monotonicNow();

struct LogRecord {
   String key;
   LogSeverity severity = 0;
   String text;
};

class LogSink {
public:
   virtual ~LogSink();
   virtual void logRecord(LogRecord const& record) = 0;
};

class LogHandle {
public:
   LogHandle(char const* key, LogSeverity severity, char const* format, char const* explanation,
             char const* recommendedAction, double minInterval, double interval, U8 rateLimitArgs);
   LogHandle(LogHandle const&) = delete;
   LogHandle& operator=(LogHandle const&) = delete;
   ~LogHandle();

   String const& key() const noexcept { return key_; }
   LogSeverity severity() const noexcept { return severity_; }
   String const& format() const noexcept { return format_; }
   String const& explanation() const noexcept { return explanation_; }
   String const& recommendedAction() const noexcept { return recommendedAction_; }
   double minInterval() const noexcept { return minInterval_; }
   double interval() const noexcept { return interval_; }
   U8 rateLimitArgs() const noexcept { return rateLimitArgs_; }
   U32 idHash() const noexcept { return idHash_; }
   U64 suppressed() const noexcept { return suppressed_; }

   // Whether a message of the rate-limit key may be written now; true records it as written.
   bool okToLog(U32 rateLimitKey);
   bool okToLog(U32 rateLimitKey, Seconds now);
   // Writes one message (already formatted) to the sink.
   void log(String const& text) const;

   // The format with the texts in place of its conversions.
   String formatWith(std::vector<String> const& texts) const;

   // Replaces the clock the handles read (tests); null restores the monotonic clock.
   static void clockIs(Seconds (*clock)());

private:
   String key_;
   LogSeverity severity_;
   String format_;
   String explanation_;
   String recommendedAction_;
   double minInterval_;
   double interval_;
   U8 rateLimitArgs_;
   U32 idHash_;
   std::mutex mutex_;
   bool anyWritten_ = false;
   Seconds lastWritten_ = 0;
   std::map<U32, Seconds> lastByKey_;
   U64 suppressed_ = 0;
};

template <typename... Args>
void log(LogHandle& handle, Args const&... args) {
   std::vector<String> texts;
   texts.reserve(sizeof...(Args));
   using Kiv::valueToStrep;
   (texts.push_back(valueToStrep(args)), ...);
   U32 rateKey = handle.idHash();
   if (handle.rateLimitArgs() != 0) {
      std::string joined;
      for (std::size_t i = 0; i < texts.size() && i < handle.rateLimitArgs(); ++i) {
         if (i) joined += ' ';
         joined += texts[i].str();
      }
      rateKey ^= stringHash(joined.data(), joined.size());
   }
   if (!handle.okToLog(rateKey)) return;
   handle.log(handle.formatWith(texts));
}

// The process-wide sink; null restores the default (syslog). Returns the previous sink.
LogSink* logSinkIs(LogSink* sink);

// Collects every written message while it exists.
class LogCapture : public LogSink {
public:
   LogCapture();
   ~LogCapture() override;
   void logRecord(LogRecord const& record) override;
   std::vector<LogRecord> const& records() const { return records_; }

private:
   LogSink* previous_;
   std::vector<LogRecord> records_;
};

} // namespace Kiv
