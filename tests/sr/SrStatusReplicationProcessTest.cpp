// A segment-routing status tree replicated to another process through the attribute log: a
// forked writer publishes a status, then churns every part of its tree (owned tables renamed,
// removed and re-created, adjacency segments with next hops and neighbours, reachability tables
// with prefix lists, flags tables) by a fixed count of random changes, with resync sweeps and
// little output room. This process holds the replica and replays the same changes: at every
// checkpoint the writer waits until the replica equals the replay, and at the end, once the
// writer has closed the link, the two are equal.
#include "sr/Mpls.h"
#include "sr/SrStatusTree.h"

#include "support/AttrLogProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>

namespace {

using namespace Mpls::SegmentRouting;
using Kiv::Ptr;
using SrStatusTree::state;

constexpr int steps = 3000;
constexpr int checkpoint = 150;   // changes between two checkpoints
constexpr unsigned seed = 12105;

// The writer's changes; the test replays them to know what the replica must hold. The last change
// before the middle checkpoint renames the reachability table to a name the random changes never
// use.
void change(Status& s, std::mt19937& rng, int i) {
   if (i == steps / 2 - 1) s.peerReachabilityTableIs("renamed");
   else SrStatusTree::randomStep(s, rng);
}

// What the checkpoints found filled in the tree.
struct Reached {
   bool prefixes = false, nextHops = false, hops = false, neighbours = false, flags = false, renamed = false;

   void see(Status const& s) {
      if (auto const& t = s.peerReachabilityTable()) {
         renamed = renamed || t->name() == Kiv::Name("renamed");
         for (auto i = t->ipReachabilityIteratorConst(); i; ++i) prefixes = prefixes || i->value()->prefixSize();
      }
      nextHops = nextHops || (s.nhIpTable() && s.nhIpTable()->intfIpToIdSize());
      for (auto i = s.adjacencySegmentIteratorConst(); i; ++i) {
         hops = hops || i->value()->nexthopSize();
         neighbours = neighbours || i->value()->ngbRtridSize();
      }
      for (auto i = s.pfxSegmentFlagsTableIteratorConst(); i; ++i) flags = flags || i->value()->pfxSegmentFlagDataSize();
   }
   std::string all() const {
      std::string out;
      for (auto [on, name] : {std::pair{prefixes, "prefixes"}, {nextHops, "next-hops"}, {hops, "hops"},
                              {neighbours, "neighbours"}, {flags, "flags"}, {renamed, "renamed"}}) {
         if (on) out += std::string(out.empty() ? "" : " ") + name;
      }
      return out;
   }
};

int writer(int fd, int control) {
   AttrLogTestSupport::WriterSide out(fd, 1024);
   Ptr<Status> s = statusFactory("sr1");
   out.publish({s});
   out.drain();
   if (!AttrLogTestSupport::awaitGo(control)) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      change(*s, rng, i);
      if (i % 97 == 0) out.adapter(0)->kivInstantiateSerialize();
      if (i % 7 == 0) out.drain();
      if ((i + 1) % checkpoint == 0) {
         out.drain();
         if (!AttrLogTestSupport::awaitGo(control)) return 2;
      }
   }
   out.drain();
   return out.finish();
}

TEST(SrStatusProcess, TheReplicaOfAChurningStatusTreeInAnotherProcessFollowsItAndEndsEqual) {
   AttrLogTestSupport::ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      AttrLogTestSupport::ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(1), 1u);
      Ptr<Status> replica = r.replica<Status>(0);
      ASSERT_TRUE(replica);
      Ptr<Status> expected = statusFactory("sr1");
      EXPECT_EQ(state(*replica), state(*expected));
      Reached seen;
      std::mt19937 rng(seed);
      ASSERT_TRUE(r.go());
      for (int i = 0; i < steps; ++i) {
         change(*expected, rng, i);
         if ((i + 1) % checkpoint != 0) continue;
         std::string const want = state(*expected);
         while (state(*replica) != want && std::chrono::steady_clock::now() < r.deadline()) r.loop().runOnce(0.1);
         ASSERT_EQ(state(*replica), want) << "after " << i + 1 << " changes";
         seen.see(*expected);
         ASSERT_TRUE(r.go());
      }
      EXPECT_TRUE(r.awaitCleanClose());
      EXPECT_EQ(state(*replica), state(*expected));
      EXPECT_EQ(seen.all(), "prefixes next-hops hops neighbours flags renamed")
         << "the checkpoints must see every part of the tree filled, else their comparisons prove little";
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
