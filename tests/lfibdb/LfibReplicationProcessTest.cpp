// The state-database LFIB across two processes: a forked writer churns a status LFIB and a
// protocol LFIB over a Unix-domain socket, with little socket room; the replicas end equal to
// the same churn replayed locally.
#include "LfibFixture.h"

#include "Kiv/AttrLogTransport.h"
#include "Tolo/EventLoop.h"
#include "support/AttrLogProcess.h"

#include <chrono>

using namespace LfibFixture;
using AttrLogTestSupport::Churn;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;
using Kiv::NboAttrLog::SocketLink;
using Kiv::Ptr;

namespace {

// Little socket room, a new full copy now and then among the changes.
constexpr Churn plan{800, 2829, 5, 97};

auto const statusRoute = [](U32 l, U8 m, U64 i) { return route(l, m, i); };
auto const protocolRouteOf = [](U32 l, U8 m, U64 i) { return protocolRoute(l, m, i); };

void churn(Mpls::Status& s, Mpls::ProtocolLfib& p, std::mt19937& rng) {
   if (rng() % 2) randomStep(s, rng, statusRoute);
   else randomStep(p, rng, protocolRouteOf);
}

int writer(int fd, int control) {
   WriterSide out(fd, 4096);
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   Ptr<Mpls::ProtocolLfib> p = Mpls::protocolLfibFactory("ldp");
   out.publish({s, p});
   return out.churn(control, plan, [&](std::mt19937& rng) { churn(*s, *p, rng); });
}

TEST(LfibReplicationProcess, TheReplicasOfAChurningWriterEndEqual) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(2), 2u);
      Ptr<Mpls::Status> s = r.replica<Mpls::Status>(0);
      Ptr<Mpls::ProtocolLfib> p = r.replica<Mpls::ProtocolLfib>(1);
      ASSERT_TRUE(s);
      ASSERT_TRUE(p);
      ASSERT_TRUE(r.go());
      EXPECT_TRUE(r.awaitCleanClose());

      Ptr<Mpls::Status> expectedS = Mpls::statusFactory("status");
      Ptr<Mpls::ProtocolLfib> expectedP = Mpls::protocolLfibFactory("ldp");
      plan.replay([&](std::mt19937& rng) { churn(*expectedS, *expectedP, rng); });
      EXPECT_EQ(state(*s), state(*expectedS));
      EXPECT_EQ(state(*p), state(*expectedP));
      EXPECT_GT(s->lfibRouteSize() + s->lfibAdjacencySize(), 0u);
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
