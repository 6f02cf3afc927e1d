// The processes of a demo and the rules every one of them keeps so that it survives its peers
// going away:
//  - SIGPIPE is ignored (Demo::run sets it before the demo's first fork, the children inherit it),
//    and Demo::send writes with MSG_NOSIGNAL where the descriptor is a socket, so a write to a
//    peer that has gone fails with EPIPE or ECONNRESET and answers false: that peer has gone;
//  - every child is forked through Demo::spawn (output flushed before, an escaping exception
//    printed, the body's code given to _exit) and reaped through Demo::wait, which kills a child
//    that outlives its deadline and prints the exit code of every child that did not succeed;
//  - Demo::run catches what the demo's body throws, so the objects the body made (its temporary
//    directories among them) are destroyed on that exit path too.
#pragma once
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace Demo {

// The demo's name, as its messages start.
inline char const* program() { return program_invocation_short_name; }

// Writes the n bytes at data; answers false when the peer has gone (EPIPE, ECONNRESET) or the
// descriptor failed otherwise.
inline bool send(int fd, void const* data, std::size_t n) {
   char const* p = static_cast<char const*>(data);
   bool socket = true;
   while (n > 0) {
      ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
      if (w < 0 && socket && errno == ENOTSOCK) {
         socket = false;
         continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
   }
   return true;
}
inline bool send(int fd, std::string const& text) { return send(fd, text.data(), text.size()); }
inline bool send(int fd, char c) { return send(fd, &c, 1); }

// The exit code of a wait status: the process's own, or 128 + the signal that ended it.
inline int exitCode(int status) {
   if (WIFEXITED(status)) return WEXITSTATUS(status);
   return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

// Forks a child that runs body and leaves through _exit with its code (99 when it threw).
// Answers the child's process id, or -1 (the reason printed) when it could not be forked.
inline pid_t spawn(std::function<int()> const& body) {
   std::fflush(nullptr);
   pid_t const pid = ::fork();
   if (pid < 0) {
      std::perror((std::string(program()) + ": fork").c_str());
      return -1;
   }
   if (pid > 0) return pid;
   int rc = 99;
   try {
      rc = body();
   } catch (std::exception const& e) {
      std::printf("%s: error: %s\n", program(), e.what());
   }
   std::fflush(nullptr);
   ::_exit(rc);
}

using Clock = std::chrono::steady_clock;

// The time point `seconds` from now.
inline Clock::time_point in(double seconds) {
   return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Reaps the child `name` by the deadline (serve, when given, runs between looks: a loop the child
// needs served), killing it when the time runs out. Answers its exit code; a code other than 0 is
// printed.
inline int wait(pid_t pid, std::string const& name, Clock::time_point deadline, std::function<void()> const& serve = {}) {
   if (pid <= 0) {
      std::printf("%s: %s was not started\n", program(), name.c_str());
      return 1;
   }
   int status = 0;
   for (;;) {
      pid_t const r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) break;
      if (r < 0 && errno != EINTR) {
         std::printf("%s: %s cannot be waited for\n", program(), name.c_str());
         return 1;
      }
      if (Clock::now() > deadline) {
         std::printf("%s: %s did not exit in time: killed\n", program(), name.c_str());
         ::kill(pid, SIGKILL);
         while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
         std::fflush(stdout);
         return 128 + SIGKILL;
      }
      if (serve) {
         serve();
      } else {
         std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
   }
   int const code = exitCode(status);
   if (code != 0) {
      if (WIFSIGNALED(status)) {
         std::printf("%s: %s was ended by signal %d\n", program(), name.c_str(), WTERMSIG(status));
      } else {
         std::printf("%s: %s exited with code %d\n", program(), name.c_str(), code);
      }
      std::fflush(stdout);
   }
   return code;
}
inline int wait(pid_t pid, std::string const& name, double seconds, std::function<void()> const& serve = {}) {
   return wait(pid, name, in(seconds), serve);
}

// Runs a demo's body with SIGPIPE ignored; what it throws is printed and makes the exit code 1.
inline int run(std::function<int()> const& body) {
   std::signal(SIGPIPE, SIG_IGN);
   try {
      return body();
   } catch (std::exception const& e) {
      std::fflush(stdout);
      std::printf("%s: error: %s\n", program(), e.what());
      return 1;
   }
}

} // namespace Demo
