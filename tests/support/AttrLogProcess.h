// Test helper of the attribute log across two processes: a writer forked onto one end of a
// Unix-domain socket pair, with a control pair through which the test starts it and it reports
// its phases, and the waits of the reading side. Every wait is bounded by the test's deadline.
#pragma once
#include "Kiv/AttrLogTransport.h"
#include "Tolo/EventLoop.h"

#include <chrono>
#include <cstddef>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AttrLogTestSupport {

using Deadline = std::chrono::steady_clock::time_point;

class ForkedWriter {
public:
   // Forks; the child runs writer(socket, control) and exits with what it returns.
   template <typename F>
   explicit ForkedWriter(F writer) {
      auto [readerFd, writerFd] = Kiv::NboAttrLog::SocketLink::socketPair();
      auto [goRead, goWrite] = Kiv::NboAttrLog::SocketLink::socketPair();
      pid_ = ::fork();
      if (pid_ == 0) {
         ::close(readerFd);
         ::close(goWrite);
         ::_exit(writer(writerFd, goRead));
      }
      ::close(writerFd);
      ::close(goRead);
      readerFd_ = readerFd;
      control_ = goWrite;
   }
   ForkedWriter(ForkedWriter const&) = delete;
   ForkedWriter& operator=(ForkedWriter const&) = delete;
   ~ForkedWriter() {
      if (control_ >= 0) ::close(control_);
      if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
   }

   pid_t pid() const { return pid_; }
   int readerFd() const { return readerFd_; }   // the reading end, handed to the test's link
   int control() const { return control_; }     // the test's end of the control pair

   // Closes the control end and waits for the writer: true when it exited with status 0.
   bool exitedCleanly() {
      ::close(control_);
      control_ = -1;
      int status = 0;
      pid_t const waited = ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
   }

private:
   pid_t pid_ = -1;
   int readerFd_ = -1;
   int control_ = -1;
};

// Runs the loop until the link holds n replicas or the deadline passes.
inline void awaitReplicas(Tolo::Platform::EventLoop& loop, Kiv::NboAttrLog::SocketLink& link, std::size_t n,
                          Deadline deadline) {
   while (link.demuxer()->replicas().size() < n && std::chrono::steady_clock::now() < deadline) loop.runOnce(0.1);
}

// Runs the loop until the writer has closed the link or the deadline passes.
inline void awaitClosed(Tolo::Platform::EventLoop& loop, Kiv::NboAttrLog::SocketLink& link, Deadline deadline) {
   while (!link.closed() && std::chrono::steady_clock::now() < deadline) loop.runOnce(0.1);
}

} // namespace AttrLogTestSupport
