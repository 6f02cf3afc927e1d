// The state-database LFIB across two processes: a forked writer churns a status LFIB and a
// protocol LFIB over a Unix-domain socket, with little socket room; the replicas end equal to
// the same churn replayed locally.
#include "LfibFixture.h"

#include "Kiv/AttrLogTransport.h"
#include "Tolo/EventLoop.h"
#include "support/AttrLogProcess.h"

#include <chrono>

using namespace LfibFixture;
using AttrLogTestSupport::awaitClosed;
using AttrLogTestSupport::awaitReplicas;
using AttrLogTestSupport::ForkedWriter;
using Kiv::NboAttrLog::SocketLink;
using Kiv::Ptr;

namespace {

constexpr int steps = 800;
constexpr unsigned seed = 2829;

auto const statusRoute = [](U32 l, U8 m, U64 i) { return route(l, m, i); };
auto const protocolRouteOf = [](U32 l, U8 m, U64 i) { return protocolRoute(l, m, i); };

void churn(Mpls::Status& s, Mpls::ProtocolLfib& p, std::mt19937& rng) {
   if (rng() % 2) randomStep(s, rng, statusRoute);
   else randomStep(p, rng, protocolRouteOf);
}

void drain(Tolo::Platform::EventLoop& loop, SocketLink& link) {
   while (!link.closed() && (link.demuxer()->out()->queued() || link.demuxer()->flowOutsPending())) {
      loop.runOnce(0.1);
   }
}

int writer(int fd, int control) {
   Tolo::Platform::EventLoop loop;
   SocketLink link(fd, loop, 4096);
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   Ptr<Mpls::ProtocolLfib> p = Mpls::protocolLfibFactory("ldp");
   std::vector<Ptr<Kiv::Entity::KivNboAttrLogSa>> adapters;
   for (Ptr<Kiv::Entity> const& e : {Ptr<Kiv::Entity>(s), Ptr<Kiv::Entity>(p)}) {
      adapters.push_back(e->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1,
                                              link.demuxer()->out()));
      adapters.back()->kivInstantiateSerialize();
   }
   drain(loop, link);
   char go = 0;
   if (::read(control, &go, 1) != 1) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      churn(*s, *p, rng);
      if (i % 97 == 0) adapters[i % 2]->kivInstantiateSerialize();   // a new full copy now and then
      if (i % 5 == 0) drain(loop, link);
   }
   drain(loop, link);
   int const rc = link.closed() || link.errors() ? 3 : 0;
   adapters.clear();
   link.close();
   return rc;
}

TEST(LfibReplicationProcess, TheReplicasOfAChurningWriterEndEqual) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      Tolo::Platform::EventLoop loop;
      SocketLink link(w.readerFd(), loop);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      awaitReplicas(loop, link, 2, deadline);
      ASSERT_EQ(link.demuxer()->replicas().size(), 2u);
      Ptr<Mpls::Status> s = Kiv::ptrCast<Mpls::Status>(link.demuxer()->replicas()[0]);
      Ptr<Mpls::ProtocolLfib> p = Kiv::ptrCast<Mpls::ProtocolLfib>(link.demuxer()->replicas()[1]);
      ASSERT_TRUE(s);
      ASSERT_TRUE(p);
      ASSERT_EQ(::write(w.control(), "g", 1), 1);
      awaitClosed(loop, link, deadline);
      EXPECT_TRUE(link.closed());
      EXPECT_EQ(link.errors(), 0u) << link.lastError();

      Ptr<Mpls::Status> expectedS = Mpls::statusFactory("status");
      Ptr<Mpls::ProtocolLfib> expectedP = Mpls::protocolLfibFactory("ldp");
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) churn(*expectedS, *expectedP, rng);
      EXPECT_EQ(state(*s), state(*expectedS));
      EXPECT_EQ(state(*p), state(*expectedP));
      EXPECT_GT(s->lfibRouteSize() + s->lfibAdjacencySize(), 0u);
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
