/*
 * Routes diagnostic text to one process-wide replaceable sink, or to syslog while that sink is
 * empty.
 */
#include "Glima/GlimaMap.h"

#include <mutex>
#include <syslog.h>

namespace Glima {

namespace {

std::mutex& canaryMutex() {
   static std::mutex m;
   return m;
}

CanaryLog::Sink& canarySink() {
   static CanaryLog::Sink sink;
   return sink;
}

} // namespace

void CanaryLog::write(std::string const& text) {
   CanaryLog::Sink sink;
   {
      std::lock_guard<std::mutex> lock(canaryMutex());
      // Copied so that the sink runs after the lock is released; one that calls write or sinkIs
      // itself would otherwise deadlock on this non-recursive mutex.
      sink = canarySink();
   }
   if (sink) {
      sink(text);
      return;
   }
   ::openlog(nullptr, LOG_PID | LOG_NDELAY, LOG_LOCAL5);
   ::syslog(LOG_DEBUG, "%s", text.c_str());
   ::closelog();
}

void CanaryLog::sinkIs(Sink sink) {
   std::lock_guard<std::mutex> lock(canaryMutex());
   canarySink() = std::move(sink);
}

bool GlimaMapBase::chrooted() { return std::getenv("Q7_CHROOT") != nullptr; }

} // namespace Glima
