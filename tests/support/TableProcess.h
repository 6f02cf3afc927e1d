// Test helper of the shared-memory tables across two processes: a follower process forked with two
// pipes, "ready" (follower to test) and "go" (test to follower), through which the test starts it,
// hears its phases and sends it lines; the waits both sides run while their event loop turns; and
// the follower's mounts (a reader, or a shadow with keyshadow for the tables that cannot be
// shadowed). Every wait is bounded (60 seconds by default, generous for a loaded machine) and
// answers false when it ran out, so a stuck peer fails the test instead of hanging it.
//
// The forking test must own its table base directory (EngineTest::TableBaseDir) before it forks,
// so that the follower inherits it. A follower that is still running when its ForkedFollower goes
// is killed and reaped. writeToFollower runs the writer's side of the usual test against one
// follower that mounts first, base directory included.
#pragma once
#include "Kiv/PtrInterface.h"
#include "KivGlima/CollectionControl.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
#include <string>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TableProcessSupport {

using Budget = std::chrono::seconds;
inline constexpr Budget defaultBudget{60};

// Turns this process's event loop until `done` answers true (false when the budget ran out).
inline bool runUntil(std::function<bool()> const& done, Budget budget = defaultBudget) {
   auto const end = std::chrono::steady_clock::now() + budget;
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.01);
   }
   return true;
}

// A few short turns of the loop, so that queued work (notifications, hellos) goes out.
inline void turn(int n = 5) {
   for (int i = 0; i < n; ++i) Tolo::Platform::EventLoop::instance().runOnce(0.001);
}

inline bool readable(int fd) {
   fd_set set;
   FD_ZERO(&set);
   FD_SET(fd, &set);
   timeval tv{0, 0};
   return ::select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

// Waits for one byte on `fd` while the loop turns; false on time-out or a closed pipe.
inline bool awaitByte(int fd, char* got = nullptr, Budget budget = defaultBudget) {
   char c = 0;
   bool const ok = runUntil([&] { return readable(fd); }, budget) && ::read(fd, &c, 1) == 1;
   if (got) *got = c;
   return ok;
}

// Reads one line ending in '\n' from `fd` while the loop turns (the '\n' is dropped); false on
// time-out or when the pipe closed first.
inline bool awaitLine(int fd, std::string& line, Budget budget = defaultBudget) {
   line.clear();
   bool complete = false, closed = false;
   bool const ok = runUntil(
      [&] {
         while (!complete && !closed && readable(fd)) {
            char c;
            if (::read(fd, &c, 1) != 1) closed = true;
            else if (c == '\n') complete = true;
            else line.push_back(c);
         }
         return complete || closed;
      },
      budget);
   return ok && complete;
}

// Whether every table of `owner` has attached to its writer (mount status not 0).
inline bool attached(Kiv::PtrInterface const& owner) {
   for (KivGlima::CollectionControl* c : TestSupport::tableControls(owner))
      if (c->collectionMountStatus() == 0) return false;
   return true;
}

// Mounts every table of `owner` as a shadow, the tables named in `keyshadow` as keyshadow (tables
// of variable-size values cannot be shadowed).
inline void mountShadow(Kiv::PtrInterface const& owner, std::set<std::string> const& keyshadow, U32 capacity = 1000) {
   for (KivGlima::CollectionControl* c : TestSupport::tableControls(owner)) {
      bool const key = keyshadow.count(TestSupport::tableAttribute(*c)) != 0;
      c->mount(Glima::MapDescriptor(key ? Glima::keyshadow : Glima::shadow, capacity));
   }
}

// The follower's ends of the two pipes.
class FollowerEnd {
public:
   FollowerEnd(int ready, int go) : ready_(ready), go_(go) {}

   // One byte to the test.
   bool tell(char c) { return ::write(ready_, &c, 1) == 1; }
   // Blocks for the test's go byte (false when the test closed its end first).
   bool awaitGo() {
      char c;
      return ::read(go_, &c, 1) == 1;
   }
   // A line from the test, read while the loop turns.
   bool awaitLine(std::string& line, Budget budget = defaultBudget) {
      return TableProcessSupport::awaitLine(go_, line, budget);
   }
   int goFd() const { return go_; }

private:
   int ready_;
   int go_;
};

class ForkedFollower {
public:
   // Forks; the child runs follow(FollowerEnd&) and exits with what it returns.
   template <typename F>
   explicit ForkedFollower(F follow) {
      int ready[2], go[2];
      if (::pipe(ready) != 0) return;
      if (::pipe(go) != 0) {
         ::close(ready[0]);
         ::close(ready[1]);
         return;
      }
      pid_ = ::fork();
      if (pid_ == 0) {
         ::close(ready[0]);
         ::close(go[1]);
         FollowerEnd end(ready[1], go[0]);
         ::_exit(follow(end));
      }
      ::close(ready[1]);
      ::close(go[0]);
      ready_ = ready[0];
      go_ = go[1];
   }
   ForkedFollower(ForkedFollower const&) = delete;
   ForkedFollower& operator=(ForkedFollower const&) = delete;
   ~ForkedFollower() {
      closePipes();
      if (pid_ > 0) kill();
   }

   bool started() const { return pid_ > 0; }
   pid_t pid() const { return pid_; }

   // One byte from the follower, while this process's loop turns (it may have to answer the
   // follower's hellos and acknowledgements meanwhile).
   bool awaitByte(char* got = nullptr, Budget budget = defaultBudget) {
      return ready_ >= 0 && TableProcessSupport::awaitByte(ready_, got, budget);
   }
   bool go(char c = 'g') { return go_ >= 0 && ::write(go_, &c, 1) == 1; }
   // Sends `line` and a '\n'.
   bool send(std::string const& line) {
      std::string const text = line + "\n";
      return go_ >= 0 && ::write(go_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
   }

   // Waits, turning the loop, for the follower to exit; its exit code, or -1 when it was killed
   // by a signal or did not exit in time (then it is killed). The pipes are closed after.
   int awaitExit(Budget budget = defaultBudget) {
      int status = 0;
      bool const exited = pid_ > 0 && runUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, budget);
      if (!exited) {
         kill();
         closePipes();
         return -1;
      }
      pid_ = -1;
      closePipes();
      turn();
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }

   // Kills the follower at once (SIGKILL) and reaps it.
   void kill() {
      if (pid_ <= 0) return;
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
   }

private:
   void closePipes() {
      if (ready_ >= 0) ::close(ready_);
      if (go_ >= 0) ::close(go_);
      ready_ = go_ = -1;
   }

   pid_t pid_ = -1;
   int ready_ = -1;
   int go_ = -1;
};

// The writer's side of a test against one forked follower: in a base directory of its own, forks
// `follow` and waits for its first byte (the follower has mounted); then makes the tables' owner
// (`make()`), mounts it as the writer (tables of `capacity` entries where the owner's mount
// information gives none) and sends the go byte; with `awaitAttached`, waits for the follower's
// second byte (it has attached); runs `write(owner, follower)` (the owner as `make()` gave it), and expects the follower to exit
// with 0 while the owner still lives.
template <typename Follow, typename Make, typename Write>
void writeToFollower(Follow follow, Make make, Write write, bool awaitAttached, U32 capacity = 1000) {
   EngineTest::TableBaseDir dir;
   ForkedFollower follower(follow);
   bool const mounted = follower.awaitByte();
   {
      auto owner = make();
      if (mounted) {
         TestSupport::mountTables(*owner, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false, capacity);
         EXPECT_TRUE(follower.go());
         if (awaitAttached) {
            EXPECT_TRUE(follower.awaitByte());
         }
         write(owner, follower);
      }
      EXPECT_EQ(follower.awaitExit(), 0);
   }
   EXPECT_TRUE(mounted);
}

} // namespace TableProcessSupport
