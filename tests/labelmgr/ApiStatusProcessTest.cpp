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

using AttrLogTestSupport::Churn;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;

namespace {

constexpr Churn plan{1200, 2505, 4};

int writer(int fd, int control) {
   WriterSide out(fd, 4096);
   Ptr<Mpls::Api::Status> status = Mpls::Api::statusFactory("status");
   out.publish({status});
   return out.churn(control, plan, [&](std::mt19937& rng) { ApiStatusChurn::randomStep(*status, rng); });
}

TEST(ApiStatusReplicationProcess, WriterChurnsTheStatusTreeAndTheReplicaFollows) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(1), 1u);
      Ptr<Mpls::Api::Status> replica = r.replica<Mpls::Api::Status>(0);
      ASSERT_TRUE(replica);
      ASSERT_TRUE(r.go());
      EXPECT_TRUE(r.awaitCleanClose());
      Ptr<Mpls::Api::Status> expected = Mpls::Api::statusFactory("status");
      plan.replay([&](std::mt19937& rng) { ApiStatusChurn::randomStep(*expected, rng); });
      EXPECT_EQ(ApiStatusChurn::state(*replica), ApiStatusChurn::state(*expected));
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
