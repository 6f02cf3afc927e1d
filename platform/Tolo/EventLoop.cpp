#include "Tolo/EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>
#include "Tolo/Exception.h"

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

namespace {

// Every loop of the process, for the fork handler.
std::vector<EventLoop*>& liveLoops() {
   static std::vector<EventLoop*>* loops = new std::vector<EventLoop*>();
   return *loops;
}

int newEpollSet() {
   int fd = ::epoll_create1(EPOLL_CLOEXEC);
   if (fd < 0) throw Tolo::MemoryResourceException(std::string("EventLoop: epoll_create1 failed: ") + std::strerror(errno));
   return fd;
}

} // namespace

EventLoop::EventLoop() : epollFd_(newEpollSet()) {
   static std::once_flag once;
   std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, &EventLoop::forkedChild); });
   liveLoops().push_back(this);
}

EventLoop::~EventLoop() {
   for (auto& [key, t] : timers_) t->armed_ = false;
   for (auto* c : callbacks_) c->scheduled_ = false;
   auto& loops = liveLoops();
   loops.erase(std::remove(loops.begin(), loops.end(), this), loops.end());
   if (epollFd_ >= 0) ::close(epollFd_);
}

void EventLoop::forkedChild() {
   for (EventLoop* loop : liveLoops()) loop->renewAfterFork();
}

void EventLoop::renewAfterFork() {
   // The inherited set is the parent's: this process must neither see its events nor change it.
   if (epollFd_ >= 0) ::close(epollFd_);
   epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
   always_ = 0;
   // The parent's readiness: the new set reports what is ready in this process.
   ready_.clear();
   for (auto& [fd, entry] : fds_) {
      entry.always = false;
      watch(fd, entry, true);
   }
}

void EventLoop::watch(int fd, FdEntry& entry, bool added) {
   epoll_event ev{};
   if (entry.events & readable) ev.events |= EPOLLIN;
   if (entry.events & writable) ev.events |= EPOLLOUT;
   if (entry.events & edge) ev.events |= EPOLLET;
   ev.data.u64 = (U64(entry.serial) << 32) | U32(fd);
   if (entry.always) return;
   int rc = ::epoll_ctl(epollFd_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
   // The number may name another file than the one registered before (closed without fdDel).
   if (rc != 0 && errno == ENOENT) rc = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
   if (rc != 0 && errno == EEXIST) rc = ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev);
   if (rc != 0 && errno == EPERM) {
      entry.always = true;
      ++always_;
   }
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
   auto [it, added] = fds_.try_emplace(fd);
   FdEntry& entry = it->second;
   if (entry.always) --always_;
   entry = FdEntry{events, std::make_shared<FdCallback>(std::move(callback)), ++serial_, false};
   watch(fd, entry, added);
}

void EventLoop::fdEventsIs(int fd, unsigned events) {
   auto it = fds_.find(fd);
   if (it == fds_.end() || it->second.events == events) return;
   it->second.events = events;
   watch(fd, it->second, false);
}

void EventLoop::fdDel(int fd) {
   auto it = fds_.find(fd);
   if (it == fds_.end()) return;
   if (it->second.always) {
      --always_;
   } else {
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
   }
   fds_.erase(it);
}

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
   // How long to wait, in seconds (negative: until a descriptor is ready).
   double wait;
   if (callbacksDue || always_ != 0 || !ready_.empty()) {
      wait = 0;
   } else {
      wait = maxWait;
      if (!timers_.empty()) {
         double untilTimer = clock_ ? 0.0 : std::max(0.0, timers_.begin()->first.when - now());
         if (clock_ && timers_.begin()->first.when > now()) untilTimer = maxWait < 0 ? 0.0 : maxWait;
         wait = wait < 0 ? untilTimer : std::min(wait, untilTimer);
      } else if (clock_ && wait < 0) {
         wait = 0;
      }
      if (wait < 0 && fds_.empty()) return false; // nothing could ever wake the loop
   }

   constexpr int most = 64;
   epoll_event events[most];
   int n;
   if (wait < 0) {
      n = ::epoll_wait(epollFd_, events, most, -1);
   } else if (wait == 0) {
      n = ::epoll_wait(epollFd_, events, most, 0);
   } else {
      // Rounded up to the microsecond, so that the timer waited for has expired on return.
      double const micros = std::ceil(std::min(wait, 2.0e6) * 1e6);
      timespec ts{static_cast<time_t>(micros / 1e6), static_cast<long>(std::fmod(micros, 1e6)) * 1000};
      n = ::epoll_pwait2(epollFd_, events, most, &ts, nullptr);
   }
   // Ready descriptors in descriptor order, each once (with those epoll refused), joined to what
   // an outer turn found and has not dispatched yet.
   auto add = [&](int fd, U32 serial, unsigned ev) {
      auto at = std::lower_bound(ready_.begin(), ready_.end(), fd, [](Ready const& r, int f) { return r.fd < f; });
      if (at == ready_.end() || at->fd != fd) {
         ready_.insert(at, Ready{fd, serial, ev});
      } else if (at->serial == serial) {
         at->events |= ev;
      } else {
         *at = Ready{fd, serial, ev};
      }
   };
   for (int i = 0; i < n; ++i) {
      unsigned ev = 0;
      if (events[i].events & EPOLLIN) ev |= readable;
      if (events[i].events & EPOLLOUT) ev |= writable;
      if (events[i].events & (EPOLLERR | EPOLLHUP)) ev |= failed;
      add(static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu), U32(events[i].data.u64 >> 32), ev);
   }
   if (always_ != 0) {
      for (auto const& [fd, entry] : fds_) {
         if (entry.always) add(fd, entry.serial, entry.events & (readable | writable));
      }
   }
   // Taken off the list before its callback runs: a turn inside the callback goes on with the
   // rest.
   while (!ready_.empty()) {
      Ready const r = ready_.front();
      ready_.erase(ready_.begin());
      auto it = fds_.find(r.fd);
      // Removed or registered anew by an earlier callback of this turn.
      if (it == fds_.end() || it->second.serial != r.serial) continue;
      auto callback = it->second.callback; // survives fdDel inside the callback
      (*callback)(r.fd, r.events);
      dispatched = true;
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
