// The hardware model across two processes: a forked writer churns a status tree (every kind of
// adjacency, vias, links, routes), an adjacency set referring to the status's adjacencies and a
// capability entity over a Unix-domain socket with little socket room, with new full copies among
// the changes; the replicas end equal to the same churn replayed locally.
#include "HwFixture.h"

#include "Kiv/AttrLogTransport.h"
#include "Tolo/EventLoop.h"
#include "support/AttrLogProcess.h"

#include <chrono>

using namespace HwFixture;
using AttrLogTestSupport::Churn;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;

namespace {

// Little socket room, a new full copy now and then among the changes.
constexpr Churn plan{800, 3132, 5, 97};

void churn(Hw::Status& s, Hw::AdjacencySet& set, Hw::Capability& c, std::mt19937& rng) {
   U32 const what = rng() % 8;
   if (what < 5) {
      randomStep(s, rng);
      return;
   }
   if (what < 7) {
      randomSetStep(set, s, rng);
      return;
   }
   c.mplsLookupLabelMaxCountIs(rng() % 4);
   c.mplsSupportedIs(rng() % 2);
   c.mplsMulticastSupportedIs(rng() % 2);
}

std::string capabilityState(Hw::Capability const& c) {
   return std::to_string(c.mplsLookupLabelMaxCount()) + (c.mplsSupported() ? " mpls" : "") +
          (c.mplsMulticastSupported() ? " multicast" : "") + (c.mplsMultiLabelLookupSupported() ? " multi" : "");
}

int writer(int fd, int control) {
   WriterSide out(fd, 4096);
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Capability> c = Hw::capabilityFactory("cap");
   Ptr<Hw::AdjacencySet> set = Hw::adjacencySetFactory(1);
   out.publish({s, c, set});
   return out.churn(control, plan, [&](std::mt19937& rng) { churn(*s, *set, *c, rng); });
}

TEST(HardwareReplicationProcess, TheReplicasOfAChurningWriterEndEqual) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(3), 3u);
      Ptr<Hw::Status> s = r.replica<Hw::Status>(0);
      Ptr<Hw::Capability> c = r.replica<Hw::Capability>(1);
      Ptr<Hw::AdjacencySet> set = r.replica<Hw::AdjacencySet>(2);
      ASSERT_TRUE(s);
      ASSERT_TRUE(c);
      ASSERT_TRUE(set);
      StatusRecorder seen(s);
      SetRecorder setSeen(set);
      ASSERT_TRUE(r.go());
      EXPECT_TRUE(r.awaitCleanClose());

      Ptr<Hw::Status> expectedS = Hw::statusFactory("hw");
      Ptr<Hw::Capability> expectedC = Hw::capabilityFactory("cap");
      Ptr<Hw::AdjacencySet> expectedSet = Hw::adjacencySetFactory(1);
      plan.replay([&](std::mt19937& rng) { churn(*expectedS, *expectedSet, *expectedC, rng); });
      EXPECT_EQ(state(*s), state(*expectedS));
      EXPECT_EQ(state(*set), state(*expectedSet));
      EXPECT_GT(expectedSet->adjacencySize(), 0u);
      EXPECT_FALSE(setSeen.heard.empty());
      EXPECT_EQ(capabilityState(*c), capabilityState(*expectedC));
      EXPECT_GT(s->routeSize() + s->adjacencySize(), 0u);
      EXPECT_FALSE(seen.heard.empty());
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
