// The hardware model across two processes: a forked writer churns a status tree (every kind of
// adjacency, vias, links, routes) and a capability entity over a Unix-domain socket with little
// socket room, with new full copies among the changes; the replicas end equal to the same churn
// replayed locally.
#include "HwFixture.h"

#include "Kiv/AttrLogTransport.h"
#include "Tolo/EventLoop.h"
#include "support/AttrLogProcess.h"

#include <chrono>

using namespace HwFixture;
using AttrLogTestSupport::awaitClosed;
using AttrLogTestSupport::awaitReplicas;
using AttrLogTestSupport::ForkedWriter;
using Kiv::NboAttrLog::SocketLink;

namespace {

constexpr int steps = 800;
constexpr unsigned seed = 3132;

void churn(Hw::Status& s, Hw::Capability& c, std::mt19937& rng) {
   if (rng() % 8) {
      randomStep(s, rng);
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

void drain(Tolo::Platform::EventLoop& loop, SocketLink& link) {
   while (!link.closed() && (link.demuxer()->out()->queued() || link.demuxer()->flowOutsPending())) {
      loop.runOnce(0.1);
   }
}

int writer(int fd, int control) {
   Tolo::Platform::EventLoop loop;
   SocketLink link(fd, loop, 4096);
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Capability> c = Hw::capabilityFactory("cap");
   std::vector<Ptr<Kiv::Entity::KivNboAttrLogSa>> adapters;
   for (Ptr<Kiv::Entity> const& e : {Ptr<Kiv::Entity>(s), Ptr<Kiv::Entity>(c)}) {
      adapters.push_back(e->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1,
                                              link.demuxer()->out()));
      adapters.back()->kivInstantiateSerialize();
   }
   drain(loop, link);
   char go = 0;
   if (::read(control, &go, 1) != 1) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      churn(*s, *c, rng);
      if (i % 97 == 0) adapters[i % 2]->kivInstantiateSerialize();   // a new full copy now and then
      if (i % 5 == 0) drain(loop, link);
   }
   drain(loop, link);
   int const rc = link.closed() || link.errors() ? 3 : 0;
   adapters.clear();
   link.close();
   return rc;
}

TEST(HardwareReplicationProcess, TheReplicasOfAChurningWriterEndEqual) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      Tolo::Platform::EventLoop loop;
      SocketLink link(w.readerFd(), loop);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      awaitReplicas(loop, link, 2, deadline);
      ASSERT_EQ(link.demuxer()->replicas().size(), 2u);
      Ptr<Hw::Status> s = Kiv::ptrCast<Hw::Status>(link.demuxer()->replicas()[0]);
      Ptr<Hw::Capability> c = Kiv::ptrCast<Hw::Capability>(link.demuxer()->replicas()[1]);
      ASSERT_TRUE(s);
      ASSERT_TRUE(c);
      StatusRecorder seen(s);
      ASSERT_EQ(::write(w.control(), "g", 1), 1);
      awaitClosed(loop, link, deadline);
      EXPECT_TRUE(link.closed());
      EXPECT_EQ(link.errors(), 0u) << link.lastError();

      Ptr<Hw::Status> expectedS = Hw::statusFactory("hw");
      Ptr<Hw::Capability> expectedC = Hw::capabilityFactory("cap");
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) churn(*expectedS, *expectedC, rng);
      EXPECT_EQ(state(*s), state(*expectedS));
      EXPECT_EQ(capabilityState(*c), capabilityState(*expectedC));
      EXPECT_GT(s->routeSize() + s->adjacencySize(), 0u);
      EXPECT_FALSE(seen.heard.empty());
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
