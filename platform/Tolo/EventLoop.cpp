#include "Tolo/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <poll.h>

namespace Tolo {
namespace Platform {

TimeoutHandler::~TimeoutHandler() = default;
CallbackHandler::~CallbackHandler() = default;

// ---- TimerControl ----

TimerControl::TimerControl(EventLoop& loop, TimeoutHandler* handler) : loop_(loop), handler_(handler) {}

TimerControl::~TimerControl() { loop_.disarm(this); }

void TimerControl::timeoutIs(double seconds) { loop_.arm(this, loop_.now() + seconds); }

void TimerControl::expiryIs(double when) { loop_.arm(this, when); }

void TimerControl::stop() { loop_.disarm(this); }

// ---- CallbackControl ----

CallbackControl::CallbackControl(EventLoop& loop, CallbackHandler* handler) : loop_(loop), handler_(handler) {}

CallbackControl::~CallbackControl() { loop_.dequeue(this); }

void CallbackControl::schedule() {
   if (!scheduled_) loop_.enqueue(this);
}

void CallbackControl::cancel() { loop_.dequeue(this); }

// ---- EventLoop ----

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
   for (auto& [key, t] : timers_) t->armed_ = false;
   for (auto* c : callbacks_) c->scheduled_ = false;
}

EventLoop& EventLoop::instance() {
   // Never destroyed: handles may outlive static destruction order.
   static EventLoop* loop = new EventLoop();
   return *loop;
}

double EventLoop::now() const {
   if (clock_) return clock_();
   timespec ts;
   ::clock_gettime(CLOCK_MONOTONIC, &ts);
   return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void EventLoop::fdIs(int fd, unsigned events, FdCallback callback) {
   fds_[fd] = FdEntry{events, std::make_shared<FdCallback>(std::move(callback))};
}

void EventLoop::fdEventsIs(int fd, unsigned events) {
   auto it = fds_.find(fd);
   if (it != fds_.end()) it->second.events = events;
}

void EventLoop::fdDel(int fd) { fds_.erase(fd); }

void EventLoop::arm(TimerControl* t, double when) {
   disarm(t);
   TimerKey key{when, ++timerSeq_};
   timers_.emplace(key, t);
   timerKeys_.emplace(t, key);
   t->armed_ = true;
   t->expiry_ = when;
   t->key_ = key.seq;
}

void EventLoop::disarm(TimerControl* t) {
   auto it = timerKeys_.find(t);
   if (it != timerKeys_.end()) {
      timers_.erase(it->second);
      timerKeys_.erase(it);
   }
   t->armed_ = false;
   t->key_ = 0;
}

void EventLoop::enqueue(CallbackControl* c) {
   c->scheduled_ = true;
   c->turn_ = turn_;
   callbacks_.push_back(c);
}

void EventLoop::dequeue(CallbackControl* c) {
   if (!c->scheduled_) return;
   c->scheduled_ = false;
   callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), c), callbacks_.end());
}

bool EventLoop::runOnce(double maxWait) {
   U64 const thisTurn = ++turn_;
   bool dispatched = false;

   bool callbacksDue = std::any_of(callbacks_.begin(), callbacks_.end(),
                                   [&](CallbackControl* c) { return c->turn_ < thisTurn; });
   // How long to wait, in milliseconds (-1: until a descriptor is ready).
   int waitMs;
   if (callbacksDue) {
      waitMs = 0;
   } else {
      double wait = maxWait;
      if (!timers_.empty()) {
         double untilTimer = clock_ ? 0.0 : std::max(0.0, timers_.begin()->first.when - now());
         if (clock_ && timers_.begin()->first.when > now()) untilTimer = maxWait < 0 ? 0.0 : maxWait;
         wait = wait < 0 ? untilTimer : std::min(wait, untilTimer);
      } else if (clock_ && wait < 0) {
         wait = 0;
      }
      if (wait < 0 && fds_.empty()) return false; // nothing could ever wake the loop
      waitMs = wait < 0 ? -1 : static_cast<int>(std::min(std::ceil(wait * 1000.0), 2.0e9));
   }

   std::vector<pollfd> pfds;
   pfds.reserve(fds_.size());
   for (auto const& [fd, entry] : fds_) {
      short ev = 0;
      if (entry.events & readable) ev |= POLLIN;
      if (entry.events & writable) ev |= POLLOUT;
      pfds.push_back(pollfd{fd, ev, 0});
   }
   int n = ::poll(pfds.data(), pfds.size(), waitMs);
   if (n > 0) {
      for (auto const& p : pfds) {
         if (!p.revents) continue;
         auto it = fds_.find(p.fd);
         if (it == fds_.end()) continue; // removed by an earlier callback of this turn
         unsigned events = 0;
         if (p.revents & POLLIN) events |= readable;
         if (p.revents & POLLOUT) events |= writable;
         if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) events |= failed;
         auto callback = it->second.callback; // survives fdDel inside the callback
         (*callback)(p.fd, events);
         dispatched = true;
      }
   }

   // Timers that have expired by now, earliest first. A timer re-armed by its own handler fires
   // again on a later turn at the earliest.
   double const t = now();
   std::vector<std::pair<TimerControl*, U64>> expired;
   for (auto const& [key, timer] : timers_) {
      if (key.when > t) break;
      expired.emplace_back(timer, key.seq);
   }
   for (auto const& entry : expired) {
      TimerControl* const timer = entry.first;
      U64 const seq = entry.second;
      // Skip a timer that an earlier handler of this turn stopped, re-armed or destroyed.
      auto it = std::find_if(timerKeys_.begin(), timerKeys_.end(),
                             [&](auto const& kv) { return kv.first == timer && kv.second.seq == seq; });
      if (it == timerKeys_.end()) continue;
      disarm(timer);
      timer->handler_->timeout();
      dispatched = true;
   }

   // Callbacks scheduled before this turn began.
   for (;;) {
      auto it = std::find_if(callbacks_.begin(), callbacks_.end(),
                             [&](CallbackControl* c) { return c->turn_ < thisTurn; });
      if (it == callbacks_.end()) break;
      CallbackControl* c = *it;
      callbacks_.erase(it);
      c->scheduled_ = false;
      c->handler_->callback();
      dispatched = true;
   }
   return dispatched;
}

void EventLoop::run() {
   stopped_ = false;
   while (!stopped_) {
      if (fds_.empty() && timers_.empty() && callbacks_.empty()) break;
      bool progress = runOnce(-1);
      // With a clock of its own the loop does not sleep: stop when nothing is due.
      if (clock_ && !progress && callbacks_.empty()) break;
   }
}

std::shared_ptr<TimerControl> getTimerControl(TimeoutHandler* handler) {
   return std::make_shared<TimerControl>(EventLoop::instance(), handler);
}

std::shared_ptr<CallbackControl> getCallbackControl(CallbackHandler* handler) {
   return std::make_shared<CallbackControl>(EventLoop::instance(), handler);
}

} // namespace Platform
} // namespace Tolo
