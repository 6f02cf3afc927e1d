#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "Tolo/EventLoop.h"

namespace {

using Tolo::Platform::CallbackControl;
using Tolo::Platform::EventLoop;
using Tolo::Platform::TimerControl;

struct Log {
   std::vector<std::string> entries;
};

struct Timer : Tolo::Platform::TimeoutHandler {
   Timer(EventLoop& loop, Log& log, std::string name) : log(log), name(std::move(name)), control(loop, this) {}
   void timeout() override {
      log.entries.push_back(name);
      if (rearm > 0) control.timeoutIs(rearm);
   }
   Log& log;
   std::string name;
   double rearm = 0;
   TimerControl control;
};

struct Deferred : Tolo::Platform::CallbackHandler {
   Deferred(EventLoop& loop, Log& log, std::string name) : log(log), name(std::move(name)), control(loop, this) {}
   void callback() override {
      log.entries.push_back(name);
      if (again) control.schedule();
   }
   Log& log;
   std::string name;
   bool again = false;
   CallbackControl control;
};

class EventLoopTest : public ::testing::Test {
protected:
   void SetUp() override { loop.clockSourceIs([this] { return clock; }); }
   double clock = 100.0;
   EventLoop loop;
   Log log;
};

TEST_F(EventLoopTest, TimersFireInExpiryOrderThenArmingOrder) {
   Timer a(loop, log, "a"), b(loop, log, "b"), c(loop, log, "c"), d(loop, log, "d");
   c.control.timeoutIs(3);
   a.control.timeoutIs(1);
   d.control.timeoutIs(2);
   b.control.timeoutIs(2); // same expiry as d, armed later
   loop.runOnce(0);
   EXPECT_TRUE(log.entries.empty()); // nothing has expired yet
   clock += 2;
   loop.runOnce(0);
   EXPECT_EQ(log.entries, (std::vector<std::string>{"a", "d", "b"}));
   EXPECT_TRUE(c.control.armed());
   clock += 5;
   loop.runOnce(0);
   EXPECT_EQ(log.entries.back(), "c");
   EXPECT_EQ(loop.timersArmed(), 0u);
}

TEST_F(EventLoopTest, StoppedRearmedAndDestroyedTimers) {
   Timer a(loop, log, "a");
   a.control.timeoutIs(1);
   a.control.stop();
   {
      Timer gone(loop, log, "gone");
      gone.control.timeoutIs(1);
   }
   Timer r(loop, log, "r");
   r.rearm = 60; // a remount-style retry timer
   r.control.timeoutIs(60);
   clock += 60;
   loop.runOnce(0);
   EXPECT_EQ(log.entries, std::vector<std::string>{"r"});
   // Re-armed from its own handler: it fires once per expiry, not again within the turn.
   EXPECT_TRUE(r.control.armed());
   EXPECT_DOUBLE_EQ(r.control.expiry(), 220.0);
   clock += 60;
   loop.runOnce(0);
   EXPECT_EQ(log.entries.size(), 2u);
   // A shared handle from the process's loop cancels on destruction.
   auto shared = Tolo::Platform::getTimerControl(&r);
   shared->timeoutIs(1);
   EXPECT_TRUE(shared->armed());
   shared.reset();
   EXPECT_EQ(EventLoop::instance().timersArmed(), 0u);
}

TEST_F(EventLoopTest, DeferredCallbacksRunOnTheNextTurn) {
   Deferred x(loop, log, "x"), y(loop, log, "y");
   struct Scheduler : Tolo::Platform::CallbackHandler {
      Scheduler(EventLoop& loop, Deferred& target) : target(target), control(loop, this) {}
      void callback() override { target.control.schedule(); }
      Deferred& target;
      CallbackControl control;
   } s(loop, y);
   x.control.schedule();
   x.control.schedule(); // once, however often asked
   s.control.schedule();
   EXPECT_TRUE(log.entries.empty());
   loop.runOnce(0);
   EXPECT_EQ(log.entries, std::vector<std::string>{"x"}); // y was scheduled during this turn
   EXPECT_TRUE(y.control.scheduled());
   loop.runOnce(0);
   EXPECT_EQ(log.entries, (std::vector<std::string>{"x", "y"}));
   // A callback that reschedules itself runs once per turn.
   x.again = true;
   x.control.schedule();
   loop.runOnce(0);
   loop.runOnce(0);
   EXPECT_EQ(log.entries.size(), 4u);
   x.control.cancel();
   loop.runOnce(0);
   EXPECT_EQ(log.entries.size(), 4u);
}

TEST_F(EventLoopTest, ReadyDescriptorsAreDispatched) {
   int p[2];
   ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
   std::string got;
   loop.fdIs(p[0], EventLoop::readable, [&](int fd, unsigned events) {
      EXPECT_TRUE(events & EventLoop::readable);
      char buf[16];
      ssize_t n = ::read(fd, buf, sizeof(buf));
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
   });
   EXPECT_FALSE(loop.runOnce(0));
   ASSERT_EQ(::write(p[1], "kick", 4), 4);
   EXPECT_TRUE(loop.runOnce(1.0));
   EXPECT_EQ(got, "kick");
   loop.fdDel(p[0]);
   ASSERT_EQ(::write(p[1], "more", 4), 4);
   EXPECT_FALSE(loop.runOnce(0));
   EXPECT_EQ(got, "kick");
   ::close(p[0]);
   ::close(p[1]);
}

// Edge-triggered: one dispatch for each write into a pipe nobody reads, none while it only stays
// readable; a registration of a pipe that holds bytes already reports it once.
TEST_F(EventLoopTest, EdgeTriggeredDescriptorsReportEachChangeOnce) {
   int p[2];
   ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
   int calls = 0;
   auto count = [&](int, unsigned events) {
      EXPECT_TRUE(events & EventLoop::readable);
      ++calls;
   };
   loop.fdIs(p[0], EventLoop::readable | EventLoop::edge, count);
   EXPECT_FALSE(loop.runOnce(0));
   for (int ring = 1; ring <= 3; ++ring) {
      ASSERT_EQ(::write(p[1], "x", 1), 1);
      EXPECT_TRUE(loop.runOnce(1.0));
      EXPECT_FALSE(loop.runOnce(0)); // still readable, no change
      EXPECT_EQ(calls, ring);
   }
   // Two writes before the loop turns: one dispatch.
   ASSERT_EQ(::write(p[1], "x", 1), 1);
   ASSERT_EQ(::write(p[1], "x", 1), 1);
   EXPECT_TRUE(loop.runOnce(1.0));
   EXPECT_FALSE(loop.runOnce(0));
   EXPECT_EQ(calls, 4);
   loop.fdDel(p[0]);
   loop.fdIs(p[0], EventLoop::readable | EventLoop::edge, count);
   EXPECT_TRUE(loop.runOnce(0));
   EXPECT_FALSE(loop.runOnce(0));
   EXPECT_EQ(calls, 5);
   loop.fdDel(p[0]);
   ::close(p[0]);
   ::close(p[1]);
}

// A callback that turns the loop itself (a host waiting for a condition) sees the descriptors its
// own turn found ready and had not dispatched yet: an edge-triggered change, reported by epoll only
// once, is dispatched inside the callback's turns, and once only.
TEST_F(EventLoopTest, ATurnInsideACallbackDispatchesWhatItsOuterTurnFound) {
   int a[2], b[2];
   ASSERT_EQ(::pipe2(a, O_NONBLOCK | O_CLOEXEC), 0);
   ASSERT_EQ(::pipe2(b, O_NONBLOCK | O_CLOEXEC), 0);
   // The waiting callback on the lower descriptor: dispatched first.
   if (a[0] > b[0]) std::swap(a, b);
   int rings = 0;
   int hostCalls = 0;
   bool rangInside = false;
   loop.fdIs(b[0], EventLoop::readable | EventLoop::edge, [&](int, unsigned) { ++rings; });
   loop.fdIs(a[0], EventLoop::readable, [&](int fd, unsigned) {
      ++hostCalls;
      char c;
      ASSERT_EQ(::read(fd, &c, 1), 1);
      for (int turn = 0; turn < 5 && rings == 0; ++turn) loop.runOnce(0);
      rangInside = rings == 1;
   });
   ASSERT_EQ(::write(b[1], "x", 1), 1);
   ASSERT_EQ(::write(a[1], "x", 1), 1);
   EXPECT_TRUE(loop.runOnce(1.0));
   EXPECT_EQ(hostCalls, 1);
   EXPECT_TRUE(rangInside);
   EXPECT_FALSE(loop.runOnce(0));
   EXPECT_EQ(rings, 1);
   loop.fdDel(a[0]);
   loop.fdDel(b[0]);
   for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

// A forked child's loop is its own: what the child registers or removes leaves the parent's
// registrations as they were; and a regular file (which epoll refuses) is always ready, as poll()
// has it.
TEST(EventLoopRealClock, AForkedChildsLoopAndARegularFile) {
   EventLoop loop;
   int p[2];
   ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
   int heard = 0;
   loop.fdIs(p[0], EventLoop::readable, [&](int fd, unsigned) {
      char buf[16];
      while (::read(fd, buf, sizeof(buf)) > 0) ++heard;
   });
   std::fflush(nullptr);
   pid_t child = ::fork();
   if (child == 0) {
      loop.fdDel(p[0]);
      loop.fdIs(p[0], EventLoop::writable, [](int, unsigned) {});
      loop.runOnce(0);
      ::_exit(0);
   }
   int status = 0;
   ASSERT_EQ(::waitpid(child, &status, 0), child);
   ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   ASSERT_EQ(::write(p[1], "k", 1), 1);
   EXPECT_TRUE(loop.runOnce(1.0));
   EXPECT_EQ(heard, 1);

   char path[] = "/tmp/eventloop-XXXXXX";
   int file = ::mkstemp(path);
   ASSERT_GE(file, 0);
   ::unlink(path);
   int ready = 0;
   loop.fdIs(file, EventLoop::readable, [&](int, unsigned events) { ready += (events & EventLoop::readable) ? 1 : 0; });
   EXPECT_TRUE(loop.runOnce(1.0));
   EXPECT_TRUE(loop.runOnce(1.0));
   EXPECT_EQ(ready, 2);
   loop.fdDel(file);
   ::close(file);

   loop.fdDel(p[0]);
   ::close(p[0]);
   ::close(p[1]);
}

TEST(EventLoopRealClock, RunReturnsWhenNothingIsLeftAndStopEndsIt) {
   EventLoop loop;
   Log log;
   Timer a(loop, log, "a");
   a.control.timeoutIs(0.01);
   loop.run(); // sleeps until the timer, fires it, then has nothing left
   EXPECT_EQ(log.entries, std::vector<std::string>{"a"});
   struct Stopper : Tolo::Platform::CallbackHandler {
      Stopper(EventLoop& loop) : loop(loop), control(loop, this) {}
      void callback() override {
         ++runs;
         loop.stop();
         control.schedule();
      }
      EventLoop& loop;
      int runs = 0;
      CallbackControl control;
   } s(loop);
   s.control.schedule();
   loop.run();
   EXPECT_EQ(s.runs, 1);
}

} // namespace
