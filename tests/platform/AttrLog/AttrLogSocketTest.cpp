// Two processes replicate an entity over a Unix-domain socket: the writer (a forked child)
// changes it at random, the reader's replica ends equal and its observers see every change in
// order. A link whose peer has gone answers the send with an error and closes; it raises no
// SIGPIPE.
#include "support/AttrLogTestEntity.h"

#include "Kiv/AttrLogTransport.h"
#include "Tolo/EventLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTest::Range;
using AttrLogTest::Settings;

namespace {

struct Registered {
   Registered() { typeNodeIs(&Settings::_kivType); }
} const registered;

using Recorder = AttrLogTest::SettingsRecorder;

constexpr int steps = 3000;
constexpr unsigned seed = 20261226;

// One random change; the writer and the check run the same sequence.
void randomStep(Settings& s, std::mt19937& rng) {
   static char const* const intfs[] = {"Ethernet1", "Ethernet2", "Ethernet3/1", "Port-Channel7", "Vlan100"};
   static char const* const names[] = {"static", "dynamic", "isis-sr", "bgp-sr", "srlb", "l2evpn"};
   U32 const r = rng();
   switch (r % 7) {
   case 0: s.enabledIs(rng() & 1); break;
   case 1: s.disabledIntfIs(Ulvix::IntfId(String(intfs[rng() % 5])), rng() & 1); break;
   case 2: s.disabledIntfDel(Ulvix::IntfId(String(intfs[rng() % 5]))); break;
   case 3: s.countIs(rng() % 6); break;
   case 4: s.rangeIs(names[rng() % 6], Range(Ulvix::MplsLabel(rng() % 0x100000), rng() % 4)); break;
   case 5: s.rangeDel(names[rng() % 6]); break;
   default: s.modeIs(AttrLogTest::Mode(rng() % 3)); break;
   }
}

bool sameState(Settings const& a, Settings const& b) {
   if (a.enabled() != b.enabled() || a.count() != b.count() || a.mode() != b.mode()) return false;
   if (a.disabledIntfs() != b.disabledIntfs() || a.ranges() != b.ranges()) return false;
   for (char const* i : {"Ethernet1", "Ethernet2", "Ethernet3/1", "Port-Channel7", "Vlan100"}) {
      Ulvix::IntfId const id{String(i)};
      if (a.disabledIntfHas(id) != b.disabledIntfHas(id) || a.disabledIntf(id) != b.disabledIntf(id)) return false;
   }
   for (char const* n : {"static", "dynamic", "isis-sr", "bgp-sr", "srlb", "l2evpn"}) {
      if (a.rangeHas(n) != b.rangeHas(n) || !(a.range(n) == b.range(n))) return false;
   }
   return true;
}

void drain(Tolo::Platform::EventLoop& loop, SocketLink& link) {
   while (!link.closed() && (link.demuxer()->out()->queued() || link.demuxer()->flowOutsPending())) {
      loop.runOnce(0.1);
   }
}

// The writer process: announces the entity, waits for the reader's go, then changes it.
// In burst mode the writer turns its loop only every 100 changes, through a small output room,
// so changes are deferred, coalesced and sent by flow-out passes.
int writer(int fd, int control, bool burst) {
   Tolo::Platform::EventLoop loop;
   SocketLink link(fd, loop, burst ? 256 : 4096);
   Ptr<Settings> s = AttrLogTest::settingsFactory("mpls");
   Ptr<Entity::KivNboAttrLogSa> sa =
      s->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.demuxer()->out());
   sa->kivInstantiateSerialize();
   drain(loop, link);
   Recorder changes(s);
   char go = 0;
   if (::read(control, &go, 1) != 1) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      randomStep(*s, rng);
      if (!burst || i % 100 == 99) drain(loop, link);
   }
   int rc = link.closed() || link.errors() ? 3 : 0;
   // In burst mode owed changes are coalesced: fewer records than changes.
   if (burst && link.demuxer()->out()->recordsWritten() >= changes.events.size()) rc = 4;
   sa = nullptr;
   link.close();
   return rc;
}

class AttrLogSocket : public ::testing::TestWithParam<bool> {};

TEST_P(AttrLogSocket, WriterProcessReplicatesRandomChangesToTheReader) {
   bool const burst = GetParam();
   auto [readerFd, writerFd] = SocketLink::socketPair();
   auto [goRead, goWrite] = SocketLink::socketPair();
   pid_t const pid = ::fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      ::close(readerFd);
      ::close(goWrite);
      ::_exit(writer(writerFd, goRead, burst));
   }
   ::close(writerFd);
   ::close(goRead);

   std::vector<std::string> seen;
   {
      Tolo::Platform::EventLoop loop;
      SocketLink link(readerFd, loop);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      // The first copy: the orphan record builds the replica, then its attributes follow.
      while (link.demuxer()->replicas().empty() && std::chrono::steady_clock::now() < deadline) {
         loop.runOnce(0.1);
      }
      ASSERT_EQ(link.demuxer()->replicas().size(), 1u);
      Ptr<Settings> replica = ptrCast<Settings>(link.demuxer()->replicas()[0]);
      ASSERT_TRUE(replica);
      Recorder recorder(replica);
      ASSERT_EQ(::write(goWrite, "g", 1), 1);
      while (!link.closed() && std::chrono::steady_clock::now() < deadline) loop.runOnce(0.1);
      EXPECT_TRUE(link.closed());
      EXPECT_EQ(link.errors(), 0u) << link.lastError();

      // The same changes made here give the state and the notifications to expect.
      Ptr<Settings> expected = AttrLogTest::settingsFactory("mpls");
      Recorder expectedEvents(expected);
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) randomStep(*expected, rng);
      EXPECT_EQ(replica->name(), Name("mpls"));
      EXPECT_TRUE(sameState(*replica, *expected));
      EXPECT_GT(expectedEvents.events.size(), steps / 2u);
      if (!burst) {
         EXPECT_EQ(recorder.events, expectedEvents.events);
      } else {
         // Coalesced: fewer notifications, each for a change the writer made.
         EXPECT_GT(recorder.events.size(), 0u);
         EXPECT_LE(recorder.events.size(), expectedEvents.events.size());
      }
   }
   ::close(goWrite);
   int status = 0;
   ASSERT_EQ(::waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);
   EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
}

// Run in a child with SIGPIPE at its default action, so a send that raised it would end the child
// by the signal instead of answering "that peer has gone".
TEST(AttrLogSocketPeerGone, ASendToAPeerThatHasGoneClosesTheLinkWithTheErrorAndRaisesNoSignal) {
   pid_t const pid = ::fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      std::signal(SIGPIPE, SIG_DFL);
      auto [mine, peer] = SocketLink::socketPair();
      ::close(peer);
      Tolo::Platform::EventLoop loop;
      SocketLink link(mine, loop);
      std::string closedWith;
      link.closedHookIs([&] { closedWith = link.lastError(); });
      Ptr<Out> const& out = link.demuxer()->out();
      out->recordHeaderIs(1, 2);
      out->writeToken(Out::transactBegin);
      out->writeU32(0x01020304);
      out->writeToken(Out::transactEnd);
      link.flush();
      ::_exit(link.closed() && link.errors() == 1 && closedWith == "send: Broken pipe" ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(::waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Paced, AttrLogSocket, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Burst, AttrLogSocket, ::testing::Values(true));

} // namespace
