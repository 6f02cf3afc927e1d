// Two processes replicate Mpls::LfibOrreryStatus over a Unix-domain socket with little output
// room: a forked writer changes all six collections at random, first draining after each change
// (the replica's observers hear every change, in order), then in bursts that the output cannot
// take at once (owed labels are sent later with their latest state). The replica ends equal.
#include "lfib/MplsLfibStatic.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"
#include "support/LfibStaticChurn.h"
#include "support/AttrLogProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using LfibStaticChurn::randomStep;
using LfibStaticChurn::Recorder;
using LfibStaticChurn::state;
using Mpls::LfibOrreryStatus;

using AttrLogTestSupport::awaitGo;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;

namespace {

constexpr int steps = 2000;        // drained one by one
constexpr int bursts = 100;        // then bursts of burstSteps changes
constexpr int burstSteps = 25;
constexpr unsigned seed = 4711;
constexpr std::size_t room = 1024;

int writer(int fd, int control) {
   WriterSide out(fd, room);
   Ptr<LfibOrreryStatus> s = Mpls::lfibOrreryStatusFactory("staticLfib");
   out.publish({s});
   out.drain();
   if (!awaitGo(control)) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      randomStep(*s, rng);
      out.drain();
   }
   // The reader marks the end of the drained phase by its recorder; tell it where it is.
   if (::write(control, "p", 1) != 1) return 2;
   if (!awaitGo(control)) return 2;
   for (int b = 0; b < bursts; ++b) {
      for (int i = 0; i < burstSteps; ++i) randomStep(*s, rng);
      out.drain();
   }
   return out.finish();
}

TEST(LfibStaticProcess, RandomChangesUnderLimitedRoomReachAnEqualReplica) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(1), 1u);
      Ptr<LfibOrreryStatus> replica = r.replica<LfibOrreryStatus>(0);
      ASSERT_TRUE(replica);
      Recorder seen(replica);
      ASSERT_TRUE(r.go());
      // The drained phase: wait for the writer's mark, then for every byte before it.
      char mark = 0;
      while (::recv(w.control(), &mark, 1, MSG_DONTWAIT) != 1 && std::chrono::steady_clock::now() < r.deadline()) {
         r.loop().runOnce(0.05);
      }
      ASSERT_EQ(mark, 'p');

      Ptr<LfibOrreryStatus> expected = Mpls::lfibOrreryStatusFactory("staticLfib");
      Recorder expectedEvents(expected);
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) randomStep(*expected, rng);
      // Bytes still in flight arrive before the writer goes on; wait until the replica caught up.
      while (state(*replica) != state(*expected) && std::chrono::steady_clock::now() < r.deadline()) {
         r.loop().runOnce(0.05);
      }
      EXPECT_EQ(state(*replica), state(*expected));
      EXPECT_GT(expectedEvents.events.size(), steps / 2u);
      EXPECT_EQ(seen.events, expectedEvents.events);

      ASSERT_TRUE(r.go());
      EXPECT_TRUE(r.awaitCleanClose());
      for (int b = 0; b < bursts; ++b) {
         for (int i = 0; i < burstSteps; ++i) randomStep(*expected, rng);
      }
      EXPECT_EQ(state(*replica), state(*expected));
      // Coalesced or not, the last thing the observers heard of each member is its final state.
      std::map<std::string, std::string> lastSeen, lastExpected;
      auto last = [](std::vector<std::string> const& events, std::map<std::string, std::string>& out) {
         for (std::string const& e : events) {
            std::size_t const second = e.find(' ', e.find(' ') + 1);
            out[e.substr(0, second)] = e.substr(second + 1);
         }
      };
      last(seen.events, lastSeen);
      last(expectedEvents.events, lastExpected);
      EXPECT_EQ(lastSeen, lastExpected);
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
