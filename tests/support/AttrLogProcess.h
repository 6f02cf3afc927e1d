// Test helper of the attribute log across two processes: a writer forked onto one end of a
// Unix-domain socket pair, with a control pair through which the test starts it and it reports
// its phases; the writing side (its link, the adapters of what it publishes, draining, the exit
// code, a churn of random changes) and the reading side (its link, its replicas, the waits). Every
// wait of the reading side is bounded by the test's deadline.
#pragma once
#include "Kiv/AttrLogTransport.h"
#include "Kiv/Entity.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <random>
#include <vector>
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

// Blocks until the test sends its go byte; false when the control pair closed first.
inline bool awaitGo(int control) {
   char go = 0;
   return ::read(control, &go, 1) == 1;
}

// A churn of random changes: `steps` changes drawn from a generator seeded with `seed`. A forked
// writer (WriterSide::churn) drains its output after every `drainEvery`-th change and, every
// `recopyEvery` changes (0: never), has one of its adapters in turn send a new full copy; the test
// replays the same changes on entities of its own for the state the replicas must end in.
struct Churn {
   int steps;
   unsigned seed;
   int drainEvery = 1;
   int recopyEvery = 0;

   // Runs step(rng) `steps` times on a generator seeded as the writer's.
   template <typename Step>
   void replay(Step step) const {
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) step(rng);
   }
};

// The forked writer's end of the link: it publishes roots (each adapter sends its full copy at
// once), drains what is queued, and turns the link's state into the process's exit code.
class WriterSide {
public:
   WriterSide(int fd, std::size_t room) : link_(fd, loop_, room) {}

   Tolo::Platform::EventLoop& loop() { return loop_; }
   Kiv::NboAttrLog::SocketLink& link() { return link_; }

   void publish(std::initializer_list<Kiv::Ptr<Kiv::Entity>> roots) {
      for (Kiv::Ptr<Kiv::Entity> const& e : roots) {
         adapters_.push_back(e->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1,
                                                  link_.demuxer()->out()));
         adapters_.back()->kivInstantiateSerialize();
      }
   }
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> const& adapter(std::size_t i) const { return adapters_.at(i); }

   // Runs the loop until nothing is queued and no flow-out is pending (or the link closed).
   void drain() {
      while (!link_.closed() && (link_.demuxer()->out()->queued() || link_.demuxer()->flowOutsPending())) {
         loop_.runOnce(0.1);
      }
   }

   // The exit code: 3 when the link closed or refused a record on the way, else 0. Drops the
   // adapters and closes the link.
   int finish() {
      int const rc = link_.closed() || link_.errors() ? 3 : 0;
      adapters_.clear();
      link_.close();
      return rc;
   }

   // The writer's whole run once it has published: drains the full copies, waits for the test's
   // go byte (2 when the control pair closed first), runs the churn, each change step(rng),
   // drains, and answers finish().
   template <typename Step>
   int churn(int control, Churn const& c, Step step) {
      drain();
      if (!awaitGo(control)) return 2;
      std::mt19937 rng(c.seed);
      for (int i = 0; i < c.steps; ++i) {
         step(rng);
         if (c.recopyEvery && i % c.recopyEvery == 0) adapters_.at(i % adapters_.size())->kivInstantiateSerialize();
         if (i % c.drainEvery == 0) drain();
      }
      drain();
      return finish();
   }

private:
   Tolo::Platform::EventLoop loop_;
   Kiv::NboAttrLog::SocketLink link_;
   std::vector<Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa>> adapters_;
};

// The test's end of the link to a forked writer, with the deadline every wait keeps.
class ReaderSide {
public:
   ReaderSide(ForkedWriter const& w, std::chrono::seconds budget)
       : link_(w.readerFd(), loop_), control_(w.control()), deadline_(std::chrono::steady_clock::now() + budget) {}

   Tolo::Platform::EventLoop& loop() { return loop_; }
   Kiv::NboAttrLog::SocketLink& link() { return link_; }
   Deadline deadline() const { return deadline_; }

   // Waits for n replicas and answers how many the link holds.
   std::size_t awaitReplicas(std::size_t n) {
      AttrLogTestSupport::awaitReplicas(loop_, link_, n, deadline_);
      return link_.demuxer()->replicas().size();
   }
   // Replica i in the order of arrival, as T; null when absent or of another type.
   template <typename T>
   Kiv::Ptr<T> replica(std::size_t i) const {
      auto const all = link_.demuxer()->replicas();
      return i < all.size() ? Kiv::ptrCast<T>(all[i]) : Kiv::Ptr<T>();
   }

   bool go() { return ::write(control_, "g", 1) == 1; }

   // Waits until the writer closed the link; success when it closed with no refused record.
   ::testing::AssertionResult awaitCleanClose() {
      AttrLogTestSupport::awaitClosed(loop_, link_, deadline_);
      if (!link_.closed()) return ::testing::AssertionFailure() << "the writer did not close the link in time";
      if (link_.errors()) {
         return ::testing::AssertionFailure() << link_.errors() << " records refused, the last: " << link_.lastError();
      }
      return ::testing::AssertionSuccess();
   }

private:
   Tolo::Platform::EventLoop loop_;
   Kiv::NboAttrLog::SocketLink link_;
   int control_;
   Deadline deadline_;
};

} // namespace AttrLogTestSupport
