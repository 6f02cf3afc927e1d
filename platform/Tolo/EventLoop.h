// The event loop that hosts run the library on: file-descriptor readiness, monotonic timers and
// deferred callbacks, all dispatched on the loop's thread.
//
// One turn (runOnce): wait for readable or writable descriptors (no longer than until the next
// timer, and not at all when callbacks or descriptors are due), dispatch the ready descriptors
// (in descriptor order), fire the timers
// that expired (earliest first; equal expiries in the order they were armed), then run the
// deferred callbacks that were scheduled before the turn began. A callback scheduled during a
// turn runs on the next turn. run() turns until stop() is called or nothing is left to wait for.
//
// A callback may turn the loop itself (runOnce from inside a dispatch, as a host that waits for
// a condition does). The descriptors a turn found ready and has not dispatched yet are due to
// every turn from then on: a turn inside a callback dispatches them with what it finds itself,
// so an edge-triggered descriptor's change, which epoll reports only once, is never held back
// until the outer callback returns.
//
// The clock is CLOCK_MONOTONIC in seconds unless a test sets its own (clockSourceIs); with a clock
// of its own the loop never sleeps on timers, so a test advances its clock and turns the loop.
//
// The descriptors wait in an epoll set kept across turns, so a turn costs the same however many
// descriptors are registered; waits are timed to the microsecond. A descriptor epoll refuses (a
// regular file) counts as always ready, as poll() has it. A process forked from one that has
// loops gets loops of its own: the child's copy of every loop makes a new set of the descriptors
// registered at the fork.
//
// Timers and callbacks are reached through handles: Tolo::Platform::getTimerControl(handler)
// and getCallbackControl(handler). Destroying a handle cancels what it had armed or scheduled.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include "Kiv/Types.h"

namespace Tolo {
namespace Platform {

class TimeoutHandler {
public:
   virtual ~TimeoutHandler();
   virtual void timeout() = 0;
};

class CallbackHandler {
public:
   virtual ~CallbackHandler();
   virtual void callback() = 0;
};

class EventLoop;

// One timer of a handler.
class TimerControl {
public:
   TimerControl(EventLoop& loop, TimeoutHandler* handler);
   TimerControl(TimerControl const&) = delete;
   TimerControl& operator=(TimerControl const&) = delete;
   ~TimerControl();

   // Arms (or re-arms) the timer to expire `seconds` from now.
   void timeoutIs(double seconds);
   // Arms (or re-arms) the timer to expire at the absolute loop time `when`.
   void expiryIs(double when);
   void stop();
   bool armed() const { return armed_; }
   double expiry() const { return expiry_; }
   TimeoutHandler* handler() const { return handler_; }

private:
   friend class EventLoop;
   EventLoop& loop_;
   TimeoutHandler* handler_;
   bool armed_ = false;
   double expiry_ = 0;
   U64 key_ = 0;
};

// One deferred callback of a handler: scheduled at most once at a time.
class CallbackControl {
public:
   CallbackControl(EventLoop& loop, CallbackHandler* handler);
   CallbackControl(CallbackControl const&) = delete;
   CallbackControl& operator=(CallbackControl const&) = delete;
   ~CallbackControl();

   // Runs the handler's callback() on the next turn of the loop (once, however often asked).
   void schedule();
   void cancel();
   bool scheduled() const { return scheduled_; }
   CallbackHandler* handler() const { return handler_; }

private:
   friend class EventLoop;
   EventLoop& loop_;
   CallbackHandler* handler_;
   bool scheduled_ = false;
   U64 turn_ = 0; // the turn in which it was scheduled
};

class EventLoop {
public:
   // `edge` (with readable or writable, in fdIs): the callback runs once for each change of the
   // descriptor's readiness (each write into a pipe, say), not on every turn while it stays ready;
   // nothing needs to be read. A registration of a descriptor that is ready already reports it once.
   enum Events : unsigned { readable = 1, writable = 2, failed = 4, edge = 8 };
   using FdCallback = std::function<void(int fd, unsigned events)>;

   EventLoop();
   EventLoop(EventLoop const&) = delete;
   EventLoop& operator=(EventLoop const&) = delete;
   ~EventLoop();

   // The loop of this process (created on first use).
   static EventLoop& instance();

   // Seconds on the loop's clock.
   double now() const;
   void clockSourceIs(std::function<double()> clock) { clock_ = std::move(clock); }
   void clockSourceReset() { clock_ = nullptr; }
   bool ownClock() const { return static_cast<bool>(clock_); }

   // Calls `callback` whenever `fd` is ready for one of `events`. One registration per fd; a new
   // one replaces the old.
   void fdIs(int fd, unsigned events, FdCallback callback);
   void fdEventsIs(int fd, unsigned events);
   void fdDel(int fd);

   // One turn. `maxWait` bounds the wait in seconds (negative: no bound but the next timer).
   // Returns true when something was dispatched.
   bool runOnce(double maxWait = -1);
   void run();
   void stop() { stopped_ = true; }
   U64 turns() const { return turn_; }

   std::size_t timersArmed() const { return timers_.size(); }
   std::size_t callbacksScheduled() const { return callbacks_.size(); }

private:
   friend class TimerControl;
   friend class CallbackControl;
   struct TimerKey {
      double when;
      U64 seq;
      bool operator<(TimerKey const& o) const { return when < o.when || (when == o.when && seq < o.seq); }
   };
   // A descriptor found ready and not dispatched yet.
   struct Ready {
      int fd;
      U32 serial;
      unsigned events;
   };
   struct FdEntry {
      unsigned events;
      std::shared_ptr<FdCallback> callback;
      // This registration's number, carried by its epoll events (an event of an earlier
      // registration of the same descriptor number is not this one's).
      U32 serial = 0;
      // Refused by epoll: polled as always ready.
      bool always = false;
   };

   void arm(TimerControl* t, double when);
   void disarm(TimerControl* t);
   void enqueue(CallbackControl* c);
   void dequeue(CallbackControl* c);
   // Adds or changes the descriptor's registration in the epoll set.
   void watch(int fd, FdEntry& entry, bool added);
   // In a forked child: a new epoll set holding what this loop had registered.
   void renewAfterFork();
   static void forkedChild();

   std::function<double()> clock_;
   std::map<TimerKey, TimerControl*> timers_;
   std::map<TimerControl*, TimerKey> timerKeys_;
   std::vector<CallbackControl*> callbacks_;
   std::map<int, FdEntry> fds_;
   // The ready descriptors still to be dispatched, in descriptor order (see above).
   std::vector<Ready> ready_;
   int epollFd_ = -1;
   U32 serial_ = 0;
   // Registered descriptors that epoll refused.
   U32 always_ = 0;
   U64 timerSeq_ = 0;
   U64 turn_ = 0;
   bool stopped_ = false;
};

// A timer on the process's loop, firing handler->timeout().
std::shared_ptr<TimerControl> getTimerControl(TimeoutHandler* handler);
// A deferred callback on the process's loop, running handler->callback().
std::shared_ptr<CallbackControl> getCallbackControl(CallbackHandler* handler);

} // namespace Platform
} // namespace Tolo
