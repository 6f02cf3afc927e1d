// Two processes replicate an API status tree over a Unix-domain socket: a forked writer changes
// it at random, down to the label sets inside its common libraries' tables and the downstream
// mapping sources, with a small socket buffer; the reader's replica ends equal to the tree the
// same changes build here.
#include "labelmgr/Mpls.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"
#include "support/ApiStatusChurn.h"
#include "support/AttrLogProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <unistd.h>

using namespace Kiv;
using namespace Kiv::NboAttrLog;

using AttrLogTestSupport::awaitClosed;
using AttrLogTestSupport::awaitReplicas;
using AttrLogTestSupport::ForkedWriter;

namespace {

constexpr int steps = 1200;
constexpr unsigned seed = 2505;

void drain(Tolo::Platform::EventLoop& loop, SocketLink& link) {
   while (!link.closed() && (link.demuxer()->out()->queued() || link.demuxer()->flowOutsPending())) {
      loop.runOnce(0.1);
   }
}

int writer(int fd, int control) {
   Tolo::Platform::EventLoop loop;
   SocketLink link(fd, loop, 4096);
   Ptr<Mpls::Api::Status> status = Mpls::Api::statusFactory("status");
   Ptr<Entity::KivNboAttrLogSa> sa =
      status->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.demuxer()->out());
   sa->kivInstantiateSerialize();
   drain(loop, link);
   char go = 0;
   if (::read(control, &go, 1) != 1) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      ApiStatusChurn::randomStep(*status, rng);
      if (i % 4 == 0) drain(loop, link);
   }
   drain(loop, link);
   int const rc = link.closed() || link.errors() ? 3 : 0;
   sa = nullptr;
   link.close();
   return rc;
}

TEST(ApiStatusReplicationProcess, WriterChurnsTheStatusTreeAndTheReplicaFollows) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      Tolo::Platform::EventLoop loop;
      SocketLink link(w.readerFd(), loop);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      awaitReplicas(loop, link, 1, deadline);
      ASSERT_EQ(link.demuxer()->replicas().size(), 1u);
      Ptr<Mpls::Api::Status> replica = ptrCast<Mpls::Api::Status>(link.demuxer()->replicas()[0]);
      ASSERT_TRUE(replica);
      ASSERT_EQ(::write(w.control(), "g", 1), 1);
      awaitClosed(loop, link, deadline);
      EXPECT_TRUE(link.closed());
      EXPECT_EQ(link.errors(), 0u) << link.lastError();
      Ptr<Mpls::Api::Status> expected = Mpls::Api::statusFactory("status");
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) ApiStatusChurn::randomStep(*expected, rng);
      EXPECT_EQ(ApiStatusChurn::state(*replica), ApiStatusChurn::state(*expected));
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
