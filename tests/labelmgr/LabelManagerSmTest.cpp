// The label block manager: grants and give-backs over the default and configured ranges, the
// backlog, range shrink, growth and move, restart recovery from the API status, mplsRouting off
// and on, departed and pending clients, a churn that checks the manager's bookkeeping against
// the API status after every step, refusals, traces and ring-buffer records, destruction,
// reflection; and the two private entities (client mirror and client info).
#include "labelmgr/LabelManagerSm.h"

#include "Kiv/GenericIf.h"
#include "Omb/TimerWheel.h"
#include "Orrery/EntityManager.h"
#include "Scribo/Scribo.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Kiv;
using Mpls::ClientLabelRequest;
using Mpls::LabelBlock;
using Mpls::LabelManagerClient;
using Mpls::LabelManagerClientInfo;
using Mpls::LabelManagerSm;
using Mpls::LabelRange;
using Mpls::LabelRequest;
using Mpls::Api::Status;
using TestSupport::raised;
using Ulvix::MplsLabel;

namespace {

using Grants = std::map<std::string, std::map<std::string, U32>>;   // client -> id -> start

// Labels in one block. Block k starts at base + k * 16384, so the default range of 262144 labels
// holds exactly 16 blocks.
constexpr U32 kBlock = 16384;

// Tests change the inputs (request directory and config) and then read the grants from the API
// status. The manager reacts within the call that changes an input, so results can be checked
// right away without running the timer wheel.
class LabelManager : public ::testing::Test {
protected:
   // The level mask belongs to the handle and not to the fixture, so TearDown has to set it back
   // to 0 for tests that run later.
   void SetUp() override { TraceHandle::levelMaskIs("LabelManagerSm", 0x3); }

   // Tracing is switched off first, so the manager's destruction runs untraced. The manager is
   // released before its inputs, so dropping them can't set off more work, and only after the last
   // reference is gone can the live report be expected empty.
   void TearDown() override {
      TraceHandle::levelMaskIs("LabelManagerSm", 0);
      sm = nullptr;
      requests.clear();
      dir = nullptr;
      config = nullptr;
      status = nullptr;
      wheel = nullptr;
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
   }

   // The manager takes in whatever the directory, config and status hold at this moment, so
   // restart tests fill them beforehand. Set sm to null before starting again: the assignment
   // builds the new manager before it releases the old one, and both would then work on the same
   // status. The null argument is the entity manager, which is optional.
   void start() { sm = Mpls::labelManagerSmFactory(wheel, nullptr, dir, config, status); }

   // Writes the "dynamic" entry, the one the manager takes its blocks from. Entries under other
   // names don't affect the grants.
   void rangeIs(U32 base, U32 size) {
      config->labelRangeIs(Name("dynamic"), LabelRange(MplsLabel(base), size));
   }

   // The client's request entity with these ids, stored in the directory.
   Ptr<ClientLabelRequest> clientIs(std::string const& name, std::vector<std::string> const& ids) {
      // The ids are filled in before the entity is stored, so the manager meets a complete request
      // in one step. Calling this again with a name already in use replaces the entity under that
      // name.
      Ptr<ClientLabelRequest> req = Mpls::clientLabelRequestFactory(Name(name));
      for (auto const& id : ids) req->labelRequestIs(LabelRequest(String(id)));
      requests[name] = req;
      dir->entryIs(req);
      return req;
   }

   // Changes the entity the directory already holds, so the manager hears of a single id. The
   // client must exist, because at() throws on an unknown name.
   void idIs(std::string const& client, std::string const& id) {
      requests.at(client)->labelRequestIs(LabelRequest(String(id)));
   }
   void idDel(std::string const& client, std::string const& id) {
      requests.at(client)->labelRequestDel(String(id));
   }
   // The map still holds the entity while the directory entry is removed, so it stays alive until
   // the manager has finished reacting.
   void clientDel(std::string const& client) {
      dir->entryDel(Name(client));
      requests.erase(client);
   }

   // A grant already in the API status (as a manager before a restart left it).
   void publishedIs(std::string const& client, std::string const& id, U32 start) {
      status->labelBlockAllocationIs(Name(client))->blockIs(Name(id), LabelBlock(MplsLabel(start)));
   }

   // Returns a snapshot by value. Tests may index the temporary with [], but a missing id then
   // reads as 0, so absence is tested with count(). A client whose allocation is empty still
   // appears as a key.
   Grants grants() const {
      Grants g;
      for (auto i = status->labelBlockAllocationIteratorConst(); i; ++i) {
         // Taking the reference before the inner loop creates the client's entry even if it holds
         // no block.
         auto& m = g[i->key().str()];
         for (auto b = i->value()->blockIteratorConst(); b; ++b) m[b->key().str()] = b->value().blockStart().value();
      }
      return g;
   }

   // Blocks summed over the clients, for tests where it matters how many are granted and not who
   // holds them.
   std::size_t blockCount() const {
      std::size_t n = 0;
      for (auto const& [c, ids] : grants()) n += ids.size();
      return n;
   }

   // The manager's bookkeeping agrees with the API status: every block lies on the grid of the
   // range in force, no two blocks share a number, the allocator holds exactly the numbers of
   // the blocks, each client info lists exactly its client's granted ids with their numbers,
   // and a mirrored request without a block means every number is taken.
   void checkConsistent() {
      // With routing off there must be no allocations at all, and the grid checks don't apply.
      if (!config->mplsRouting()) {
         EXPECT_EQ(status->labelBlockAllocationSize(), 0u);
         return;
      }
      LabelRange const range = sm->configRange();
      U64 const base = range.base().value();
      // The end is capped at 0xFFFFF, which stays excluded. For base 983040 and size 65536 the sum
      // is 1048576, the cap gives 1048575, and 65535 / 16384 leaves 3 blocks. The sum is made in
      // 64 bits so that it can't wrap.
      U64 const end = std::min<U64>(base + range.size(), 0xFFFFF);
      // The comparison comes first because end - base is unsigned and would wrap to a huge count
      // if the base lay at or above the cap.
      U64 const n = base < end ? (end - base) / kBlock : 0;
      std::set<U32> numbers;
      for (auto i = status->labelBlockAllocationIteratorConst(); i; ++i) {
         Name const c = i->key();
         Ptr<LabelManagerClientInfo> const info = sm->clientInfo(c);
         // A failed ASSERT leaves only this function, not the test that called it, so a caller
         // that loops has to look at HasFailure() itself.
         ASSERT_TRUE(info) << c;
         // An allocation may exist for a mirrored client, or for a departed one that
         // pendingClientMount still protects.
         EXPECT_TRUE(sm->client()->requestContains(c) || sm->pendingClientMountContains(c)) << c;
         // Equal sizes here, together with the lookup of each granted id below, prove that the two
         // id sets are the same in both directions.
         EXPECT_EQ(info->blockIndexSize(), i->value()->blockSize()) << c;
         for (auto b = i->value()->blockIteratorConst(); b; ++b) {
            U64 const start = b->value().blockStart().value();
            // Must hold before the subtraction below, since a start under the base would wrap
            // around.
            ASSERT_GE(start, base);
            ASSERT_EQ((start - base) % kBlock, 0u);
            U32 const idx = U32((start - base) / kBlock);
            EXPECT_LT(idx, n);
            // insert() reports false for a number already seen, which catches two blocks with the
            // same number even across clients.
            EXPECT_TRUE(numbers.insert(idx).second) << "number " << idx << " granted twice";
            EXPECT_TRUE(info->blockIndexContains(b->key()));
            EXPECT_EQ(info->blockIndex(b->key()), idx);
            EXPECT_TRUE(sm->drAlloc()->isReserved(idx));
         }
      }
      if (sm->drAlloc()) {
         // Each granted number was found reserved above, so an equal count means the allocator
         // holds no others. A surplus would be a number that leaked when a block was given back.
         EXPECT_EQ(sm->drAlloc()->takenCount(), numbers.size());
      }
      for (auto m = sm->client()->requestIteratorConst(); m; ++m) {
         Ptr<Mpls::LabelBlockAllocation> const alloc = status->labelBlockAllocation(m->key());
         ASSERT_TRUE(alloc) << m->key();
         for (auto r = m->value()->labelRequestIteratorConst(); r; ++r) {
            if (!alloc->blockContains(Name(r->key()))) {
               // A request may wait only when all n numbers are granted. This also covers a range
               // smaller than one block, where n and the number of grants are both 0.
               EXPECT_EQ(numbers.size(), n) << r->key() << " waits while numbers are free";
               EXPECT_TRUE(sm->requestBacklog());
            }
         }
      }
   }

   // Keeps only this handle's records of one level; level 0 is where the restart errors are found.
   std::vector<std::string> lines(unsigned level) const {
      std::vector<std::string> out;
      for (auto const& r : capture.records()) {
         if (r.handle == Name("LabelManagerSm") && r.level == level) out.push_back(r.text.str());
      }
      return out;
   }
   // Matches the whole text under any handle. Tests clear the capture just before the step they
   // examine, so an older line can't satisfy the check.
   bool traced(std::string const& text) const {
      for (auto const& r : capture.records()) {
         if (r.text.str() == text) return true;
      }
      return false;
   }

   TraceCapture capture;
   Ptr<Omb::TimerWheel> wheel = Omb::timerWheelFactory();
   Ptr<Dir> dir = Kiv::allocate<Dir>(Name("labelRequest"));
   Ptr<Mpls::Config> config = Mpls::configFactory(Name("config"));
   Ptr<Status> status = Mpls::Api::statusFactory(Name("status"));
   std::map<std::string, Ptr<ClientLabelRequest>> requests;
   Ptr<LabelManagerSm> sm;
};

// The zero padding makes ids sort in numeric order up to 99, and both ends are included: ids(3, 3)
// gives just "r03".
std::vector<std::string> ids(int from, int to) {
   std::vector<std::string> out;
   for (int i = from; i <= to; ++i) out.push_back((i < 10 ? "r0" : "r") + std::to_string(i));
   return out;
}

TEST_F(LabelManager, GrantsSixteenDefaultBlocksThenBacklogsAndGrantsOnGiveBack) {
   config->mplsRoutingIs(true);
   start();
   // No range is configured, so the default applies: base 100000 and 262144 labels.
   EXPECT_EQ(status->dynamicLabelRange(), LabelRange(MplsLabel(100000), 262144));
   clientIs("c", {});
   // Added one at a time to a client that is already known, which fixes the order of the grants:
   // the k-th id gets block k.
   for (auto const& id : ids(0, 15)) idIs("c", id);
   for (int k = 0; k < 16; ++k) EXPECT_EQ(grants()["c"][ids(k, k)[0]], 100000u + kBlock * k);
   // r15 starts at 345760 and its last label is 362143, the last label of the range, so the
   // seventeenth request finds nothing left.
   EXPECT_EQ(grants()["c"]["r15"] + kBlock - 1, 100000u + 16 * kBlock - 1);
   EXPECT_FALSE(sm->requestBacklog());
   checkConsistent();

   capture.clear();
   idIs("c", "r16");
   EXPECT_TRUE(traced("allocateLabelBlock ID r16 could not be fulfilled."));
   EXPECT_FALSE(grants()["c"].count("r16"));
   EXPECT_TRUE(sm->requestBacklog());
   EXPECT_TRUE(sm->rangeExhausted());
   checkConsistent();

   // Giving back number 3 serves the backlog in the same call. r16 moves into 100000 + 3 * 16384 =
   // 149152 and the backlog ends.
   idDel("c", "r03");
   EXPECT_TRUE(traced("removeLabelBlock ID r03 was removed, index: 3"));
   EXPECT_EQ(grants()["c"]["r16"], 149152u);
   EXPECT_FALSE(grants()["c"].count("r03"));
   EXPECT_FALSE(sm->requestBacklog());
   checkConsistent();

   // A second client gets nothing until a number is free; leaving gives all numbers back.
   clientIs("d", {"x"});
   EXPECT_TRUE(grants()["d"].empty());
   // All of c's numbers come back, and the waiting x of client d takes one of them during the
   // removal.
   clientDel("c");
   EXPECT_FALSE(status->labelBlockAllocation(Name("c")));
   EXPECT_FALSE(sm->clientInfo(Name("c")));
   // The first number given back already goes to the waiting client.
   EXPECT_EQ(grants()["d"].size(), 1u);
   checkConsistent();
   // Only d's block may remain taken; a higher count would mean that some of c's numbers were not
   // returned.
   EXPECT_EQ(sm->drAlloc()->takenCount(), 1u);
}

TEST_F(LabelManager, BlockCountFollowsTheConfiguredRange) {
   struct Case {
      U32 base, size;
      bool set;
      U32 blocks, firstStart;
      LabelRange published;
   };
   // The expected block count is the range size divided by 16384, rounded down, with the end
   // capped at 0xFFFFF. So 3 * 16384 + 5 labels give 3 blocks and leave 5 labels unused, and 16383
   // labels give none. The published range is the one in force, not rounded to whole blocks.
   Case const cases[] = {
      {0, 0, false, 16, 100000, LabelRange(MplsLabel(100000), 262144)},   // no entry
      {0, 0, true, 16, 100000, LabelRange(MplsLabel(100000), 262144)},    // (0, 0) as absent
      {983040, 65536, true, 3, 983040, LabelRange(MplsLabel(983040), 65536)},   // ends at 0x100000
      {200000, 3 * kBlock + 5, true, 3, 200000, LabelRange(MplsLabel(200000), 3 * kBlock + 5)},
      {100000, kBlock - 1, true, 0, 0, LabelRange(MplsLabel(100000), kBlock - 1)},   // under a block
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(std::to_string(c.base) + "+" + std::to_string(c.size));
      // The old manager goes first, so that clearing the directory and replacing config and status
      // don't reach it.
      sm = nullptr;
      config = Mpls::configFactory(Name("config"));
      status = Mpls::Api::statusFactory(Name("status"));
      dir->entryDelAll();
      config->mplsRoutingIs(true);
      if (c.set) rangeIs(c.base, c.size);
      // Together the two clients ask for 20 blocks, more than the largest case offers, so the
      // range alone decides the count and a backlog remains.
      clientIs("a", ids(0, 9));
      clientIs("b", ids(10, 19));
      capture.clear();
      start();
      EXPECT_EQ(blockCount(), c.blocks);
      EXPECT_EQ(status->dynamicLabelRange(), c.published);
      EXPECT_EQ(status->labelBlockAllocationSize(), 2u);
      if (c.blocks) {
         // The allocator's range includes both ends, so n blocks are the numbers 0 to n - 1. With
         // no blocks the subtraction would wrap, which is why this is checked only for a nonzero
         // count.
         EXPECT_EQ(sm->drAllocConfig()->range(), (Omb::Range{0, c.blocks - 1}));
         EXPECT_EQ(sm->drAllocConfig()->expiryTime(), 1.0);
         std::set<U32> starts;
         for (auto const& [client, m] : grants()) {
            for (auto const& [id, s] : m) starts.insert(s);
         }
         // The set is ordered, so its first element is the lowest start granted, whichever client
         // received it.
         EXPECT_EQ(*starts.begin(), c.firstStart);
         EXPECT_TRUE(sm->requestBacklog());
      } else {
         // Empty allocations and client infos for every client, every request backlogged.
         EXPECT_FALSE(sm->drAlloc());
         EXPECT_FALSE(sm->allocValid());
         EXPECT_TRUE(sm->rangeExhausted());
         EXPECT_EQ(sm->clientInfoSize(), 2u);
         EXPECT_EQ(sm->clientInfo(Name("a"))->blockIndexSize(), 0u);
         // One id from each client is enough to show that both clients were tried and refused.
         EXPECT_TRUE(traced("allocateLabelBlock ID r07 could not be fulfilled."));
         EXPECT_TRUE(traced("allocateLabelBlock ID r17 could not be fulfilled."));
      }
      checkConsistent();
   }
}

TEST_F(LabelManager, ShrinkAtTheSameBaseDropsTheLastBlockAndGrowingBackGrantsItAgain) {
   config->mplsRoutingIs(true);
   start();
   clientIs("c", {});
   for (auto const& id : ids(0, 15)) idIs("c", id);
   // Holding a reference keeps the old allocator's address from being reused, so the pointer
   // comparisons below really compare identity.
   Ptr<Omb::NumAllocator> const allocator = sm->drAlloc();
   capture.clear();
   // 245760 is 15 * 16384, so number 15 drops out of the range. Its block is withdrawn first, then
   // the request is tried again and joins the backlog.
   rangeIs(100000, 245760);
   EXPECT_TRUE(traced("allocateLabelBlock block for ID r15 is no longer valid."));
   EXPECT_TRUE(traced("allocateLabelBlock ID r15 could not be fulfilled."));
   EXPECT_FALSE(traced("handleLabelRange reset allocator"));
   EXPECT_TRUE(traced("handleLabelRange allocate 15 blocks."));
   // With the base unchanged the numbers keep their meaning, so the allocator is only resized and
   // the other blocks stay where they are.
   EXPECT_EQ(sm->drAlloc(), allocator);
   EXPECT_FALSE(grants()["c"].count("r15"));
   EXPECT_EQ(grants()["c"]["r14"], 100000u + 14 * kBlock);
   EXPECT_EQ(status->dynamicLabelRange(), LabelRange(MplsLabel(100000), 245760));
   checkConsistent();

   rangeIs(100000, 262144);
   EXPECT_EQ(sm->drAlloc(), allocator);
   // Number 15 is free again and goes to the waiting request: 100000 + 15 * 16384 = 345760.
   EXPECT_EQ(grants()["c"]["r15"], 345760u);
   checkConsistent();
}

TEST_F(LabelManager, MovingTheBaseResetsTheAllocatorAndGrantsEverythingAnew) {
   config->mplsRoutingIs(true);
   start();
   clientIs("a", {"x", "y"});
   clientIs("b", {"z"});
   // Held so that the replacement can't be created at the same address, which would defeat the
   // inequality check.
   Ptr<Omb::NumAllocator> const allocator = sm->drAlloc();
   capture.clear();
   // Under a new base each number stands for different labels, so no old grant can be kept. The
   // three requests now compete for the two blocks at 500000 and 516384.
   rangeIs(500000, 2 * kBlock);
   EXPECT_TRUE(traced("handleLabelRange reset allocator"));
   EXPECT_NE(sm->drAlloc(), allocator);
   EXPECT_EQ(blockCount(), 2u);   // one request waits
   for (auto const& [c, m] : grants()) {
      for (auto const& [id, s] : m) EXPECT_GE(s, 500000u);
   }
   checkConsistent();
   // The duplicate-block fixture: withdrawals after the move give back only their own numbers.
   idDel("a", "y");
   // These two requests compete for whatever the withdrawal left free. The consistency check after
   // each step would show a number that was returned twice or to the wrong holder.
   clientIs("e", {"w", "v"});
   checkConsistent();
   idDel("a", "x");
   clientDel("b");
   clientIs("f", {"u"});
   checkConsistent();
   std::set<U32> starts;
   for (auto const& [c, m] : grants()) {
      // Compares the raw starts across clients, independently of the manager's own index
      // bookkeeping.
      for (auto const& [id, s] : m) EXPECT_TRUE(starts.insert(s).second) << s;
   }
   EXPECT_EQ(blockCount(), 2u);
}

TEST_F(LabelManager, RestartReadoptsConsistentGrants) {
   config->mplsRoutingIs(true);
   // 116384 is 100000 + 1 * 16384, a valid block 1. The range is published along with it, so the
   // status looks as a running manager would have left it.
   publishedIs("a", "a", 116384);
   status->dynamicLabelRangeIs(LabelRange(MplsLabel(100000), 262144));
   clientIs("a", {"a"});
   clientIs("b", {"b"});
   capture.clear();
   start();
   // Client a keeps its published block 1, although block 0 was free, and b receives block 0.
   // Existing grants are therefore adopted before new ones are made.
   EXPECT_EQ(grants(), (Grants{{"a", {{"a", 116384}}}, {"b", {{"b", 100000}}}}));
   EXPECT_TRUE(traced("syncAllocations sync client a with Orrery (restart)"));
   EXPECT_TRUE(traced("syncAllocations client a uses block 1 for request a, block start: 116384"));
   EXPECT_EQ(sm->clientInfo(Name("a"))->blockIndex(Name("a")), 1u);
   EXPECT_FALSE(sm->restarting());
   EXPECT_TRUE(sm->initialized());
   checkConsistent();
}

TEST_F(LabelManager, RestartWithInconsistentGrantsGrantsEverythingAnew) {
   struct Case {
      char const* what;
      U32 base, size;
      std::vector<std::pair<std::string, U32>> published;   // client (= its one id) and start
      std::string line;
   };
   // The index is (start - base) / 16384 in 32 bits. 100001 gives 0, but block 0 starts at 100000,
   // so it is off the grid. 50000 - 100000 wraps to 4294917296, which gives 262140; the start
   // calculated back from that is 4295001760, printed in 64 bits. 362144 gives 16, above the limit
   // 15. 1032192 gives 3, but a range starting at 983040 has only the numbers 0 to 2.
   Case const cases[] = {
      {"off grid", 100000, 262144, {{"a", 100001}},
       "syncAllocations Orrery status is inconsistent for clienta, idx: 0, idx max: 15, "
       "iter->blockStart(): 100001, blockStart( idx ): 100000"},
      {"below base", 100000, 262144, {{"a", 50000}},
       "syncAllocations Orrery status is inconsistent for clienta, idx: 262140, idx max: 15, "
       "iter->blockStart(): 50000, blockStart( idx ): 4295001760"},
      {"above the range", 100000, 262144, {{"a", 362144}},
       "syncAllocations Orrery status is inconsistent for clienta, idx: 16, idx max: 15, "
       "iter->blockStart(): 362144, blockStart( idx ): 362144"},
      {"number above n - 1", 983040, 65536, {{"a", 1032192}},
       "syncAllocations Orrery status is inconsistent for clienta, idx: 3, idx max: 2, "
       "iter->blockStart(): 1032192, blockStart( idx ): 1032192"},
      {"duplicate numbers", 100000, 262144, {{"a", 100000}, {"b", 100000}}, ""},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sm = nullptr;
      config = Mpls::configFactory(Name("config"));
      status = Mpls::Api::statusFactory(Name("status"));
      dir->entryDelAll();
      config->mplsRoutingIs(true);
      rangeIs(c.base, c.size);
      for (auto const& [client, s] : c.published) {
         publishedIs(client, client, s);
         clientIs(client, {client});
      }
      // This client has no published grant, so the expected total is one more than the number of
      // published ones.
      clientIs("z", {"z"});
      capture.clear();
      start();
      std::vector<std::string> const errors = lines(0);
      if (!c.line.empty()) {
         EXPECT_NE(std::find(errors.begin(), errors.end(), c.line), errors.end());
      } else {
         bool found = false;
         // rfind with position 0 matches only at the start of the line, so the rest of the text,
         // which depends on the clients involved, is left open.
         for (auto const& l : errors) found |= l.rfind("syncAllocations error: idx already used for client", 0) == 0;
         EXPECT_TRUE(found);
      }
      // One bad entry discards the restart state, yet each request still ends up with a valid
      // block.
      EXPECT_EQ(blockCount(), c.published.size() + 1);
      checkConsistent();
   }
}

TEST_F(LabelManager, BuiltWithRoutingOffWipesGrantsAndHoldsNoAllocator) {
   publishedIs("a", "a", 116384);
   clientIs("a", {"a"});
   start();
   // A grant left in the status is deleted when the manager starts with routing off, and neither
   // the allocator nor its config is created.
   EXPECT_EQ(status->labelBlockAllocationSize(), 0u);
   EXPECT_FALSE(sm->drAlloc());
   EXPECT_FALSE(sm->drAllocConfig());
   EXPECT_TRUE(sm->initialized());
   clientIs("b", {"b"});   // ignored while off
   EXPECT_EQ(status->labelBlockAllocationSize(), 0u);
   EXPECT_EQ(sm->client()->requestSize(), 0u);
   config->mplsRoutingIs(true);
   // The old start 116384 was wiped and isn't remembered, so a now gets block 0 and b block 1.
   EXPECT_EQ(grants(), (Grants{{"a", {{"a", 100000}}}, {"b", {{"b", 116384}}}}));
   checkConsistent();
}

TEST_F(LabelManager, RoutingOffAndOnKeepsEveryNumberAndSweepsDepartedClients) {
   config->mplsRoutingIs(true);
   start();
   // 14 + 2 requests fill all 16 blocks, so a single number lost in one of the off and on rounds
   // would leave a request waiting.
   clientIs("c", ids(0, 13));
   clientIs("d", {"x", "y"});
   for (int round = 0; round < 5; ++round) {
      config->mplsRoutingIs(false);
      EXPECT_EQ(status->labelBlockAllocationSize(), 0u);
      // Switching off returns all the numbers but keeps the allocator object, unlike a manager
      // that was built with routing off and has none.
      EXPECT_EQ(sm->drAlloc()->takenCount(), 0u);
      config->mplsRoutingIs(true);
      EXPECT_EQ(blockCount(), 16u);
      EXPECT_FALSE(sm->requestBacklog());
      checkConsistent();
   }
   // A client that leaves while off goes when routing comes back.
   config->mplsRoutingIs(false);
   clientDel("d");
   // Directory changes aren't handled while routing is off, so the mirror still lists the departed
   // client until routing returns.
   EXPECT_TRUE(sm->client()->requestContains(Name("d")));
   config->mplsRoutingIs(true);
   EXPECT_FALSE(sm->client()->requestContains(Name("d")));
   EXPECT_FALSE(status->labelBlockAllocation(Name("d")));
   EXPECT_FALSE(sm->clientInfo(Name("d")));
   EXPECT_EQ(blockCount(), 14u);
   checkConsistent();

   // pendingClientMount keeps a departed client's blocks, even with the value false.
   sm->pendingClientMountIs(Name("c"), false);
   Grants const before = grants();
   capture.clear();
   // clientDel drops the map's reference, so this one keeps the same entity available for the
   // client's return.
   Ptr<ClientLabelRequest> const c = requests.at("c");
   clientDel("c");
   EXPECT_TRUE(traced("handleLabelManagerClient defer pending client removal: c"));
   EXPECT_EQ(grants(), before);
   checkConsistent();
   // The client's return removes the pending mark and finds its blocks unchanged. The map is
   // updated by hand here because the helpers would have made a new entity.
   dir->entryIs(c);
   requests["c"] = c;
   EXPECT_FALSE(sm->pendingClientMountContains(Name("c")));
   EXPECT_EQ(grants(), before);
   checkConsistent();
}

TEST_F(LabelManager, ChurnKeepsTheBookkeepingExact) {
   // A fixed seed makes a failing step repeatable. Values are taken with % from the raw generator,
   // whose sequence the C++ standard fixes, while the results of the distribution classes may
   // differ between libraries.
   std::mt19937 rng(26);
   config->mplsRoutingIs(true);
   start();
   std::vector<std::string> const names = {"a", "b", "c", "d"};
   // The list mixes size changes at one base, moves between bases, a range too small for a block
   // (100 labels) and (0, 0), which falls back to the default.
   std::vector<std::pair<U32, U32>> const ranges = {
      {100000, 262144}, {100000, 5 * kBlock}, {100000, 3 * kBlock + 7}, {300000, 4 * kBlock},
      {300000, 2 * kBlock}, {400000, 6 * kBlock}, {100000, 100}, {0, 0}};
   for (int step = 0; step < 600; ++step) {
      std::string const c = names[rng() % names.size()];
      std::string const id = "i" + std::to_string(rng() % 6);
      switch (rng() % 10) {
      case 0: case 1: case 2:
         if (requests.count(c)) idIs(c, id); else clientIs(c, {id});
         break;
      case 3: case 4:
         // The id may never have been requested or may be gone already, so this also covers
         // deleting something absent.
         if (requests.count(c)) idDel(c, id);
         break;
      case 5:
         if (requests.count(c)) clientDel(c);
         break;
      case 6: {
         auto const [b, s] = ranges[rng() % ranges.size()];
         rangeIs(b, s);
         break;
      }
      case 7:
         // Mostly on: off for a few steps now and then.
         if (!config->mplsRouting() || rng() % 3 == 0) config->mplsRoutingIs(!config->mplsRouting());
         break;
      case 8:
         // Marks are set and removed for clients that may or may not exist, so departures happen
         // both with and without protection.
         if (rng() % 2) sm->pendingClientMountIs(Name(c), true); else sm->pendingClientMountDel(Name(c));
         break;
      default:
         // A replaced request entity under the same name.
         if (requests.count(c)) {
            Ptr<ClientLabelRequest> const old = requests.at(c);
            std::vector<std::string> kept;
            for (auto r = old->labelRequestIteratorConst(); r; ++r) {
               // Keeps about two thirds of the ids. The replacement must give up the blocks of the
               // dropped ids and leave those of the others in place.
               if (rng() % 3) kept.push_back(r->key().str());
            }
            clientIs(c, kept);
         }
      }
      SCOPED_TRACE("step " + std::to_string(step));
      checkConsistent();
      // Stops at the first broken step, since the state after it would only produce follow-up
      // failures.
      if (HasFailure()) return;
   }
   // The walk went through base moves, each with a new allocator.
   int resets = 0;
   // Each matching record adds 1. The capture was never cleared in this test, so the count covers
   // the whole walk and guards against a sequence that hardly moves the base.
   for (auto const& r : capture.records()) resets += r.text.str() == "handleLabelRange reset allocator";
   EXPECT_GE(resets, 5);
}

TEST_F(LabelManager, RefusalsAndNullTexts) {
   Ptr<Mpls::Config const> const cfg = config;
   // Each call leaves out one required argument, and the message must name it. The entity manager
   // is null throughout and isn't refused.
   EXPECT_EQ(raised([&] { Mpls::labelManagerSmFactory(nullptr, nullptr, dir, cfg, status); }),
             "null _timerWheel parameter to constructor for Mpls::LabelManagerSm not allowed");
   EXPECT_EQ(raised([&] { Mpls::labelManagerSmFactory(wheel, nullptr, nullptr, cfg, status); }),
             "null _labelRequestDir parameter to constructor for Mpls::LabelManagerSm not allowed");
   EXPECT_EQ(raised([&] { Mpls::labelManagerSmFactory(wheel, nullptr, dir, nullptr, status); }),
             "null _mplsConfig parameter to constructor for Mpls::LabelManagerSm not allowed");
   EXPECT_EQ(raised([&] { Mpls::labelManagerSmFactory(wheel, nullptr, dir, cfg, nullptr); }),
             "null _status parameter to constructor for Mpls::LabelManagerSm not allowed");
   start();
   // The expected text for a mutator ends in a quotation mark, unlike the constructor's, and the
   // comparison is exact.
   EXPECT_EQ(raised([&] { sm->clientRequestIs(nullptr); }),
             "null _clientRequest parameter to mutator for Mpls::LabelManagerSm::clientRequest not "
             "allowed\"");
   EXPECT_EQ(raised([&] { sm->client()->requestIs(nullptr); }),
             "null _request parameter to mutator for Mpls::LabelManagerClient::request not allowed\"");
   EXPECT_EQ(sm->client()->name(), Name("client"));
}

TEST_F(LabelManager, BrokenInvariantStopsTheProcess) {
   // In this style the test binary is run again for each death statement, so the child process
   // starts clean instead of being forked in the middle of the test.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   config->mplsRoutingIs(true);
   start();
   // The manager's internal steps require a mirrored request, and an unknown client is a broken
   // precondition that aborts. Callers must check that the client exists first.
   EXPECT_DEATH(sm->handleLabelRequest(Name("ghost"), Name("x")),
                "LabelManagerSm:[0-9]+: .*handleLabelRequest.*: Assertion `cltReq' failed");
   // Here the missing piece is the client's allocation in the API status, which has to exist
   // before a block can be put in it.
   EXPECT_DEATH(sm->allocateLabelBlock(Name("ghost"), Name("x")), "Assertion `alloc' failed");
}

TEST_F(LabelManager, DestructionKeepsGrantsWithRoutingOnAndWipesThemWithRoutingOff) {
   config->mplsRoutingIs(true);
   start();
   clientIs("a", {"x", "y"});
   Grants const before = grants();
   // With routing on the grants stay in the status, so the next manager can adopt them and the
   // labels in use don't change.
   sm = nullptr;
   EXPECT_EQ(grants(), before);
   idIs("a", "z");   // nobody listens any more
   EXPECT_EQ(grants(), before);

   start();   // re-adopts, then grants z
   // x keeps its number through the restart, and z, requested while no manager was running, is
   // picked up from the directory.
   EXPECT_EQ(grants()["a"]["x"], before.at("a").at("x"));
   EXPECT_EQ(grants()["a"].size(), 3u);
   config->mplsRoutingIs(false);
   config->mplsRoutingIs(true);
   EXPECT_EQ(blockCount(), 3u);
   // Destroyed while off: its last pass deletes every grant.
   config->mplsRoutingIs(false);
   sm = nullptr;
   EXPECT_EQ(status->labelBlockAllocationSize(), 0u);
}

TEST_F(LabelManager, TracesAndRingBufferRecords) {
   TraceHandle::levelMaskIs("LabelManagerSm", 0xFFFFFFFF);
   Scribo::TestCapture records;
   config->mplsRoutingIs(true);
   start();
   capture.clear();
   clientIs("a", {"x"});
   // The lines show how a new client travels: the directory handler mirrors the request, the
   // mirror's handler sets the client up, each id goes to the request handler, and that one
   // allocates. Each stage runs inside the one before it, so the order is fixed.
   std::vector<std::string> const expected = {
      "void Mpls::LabelManagerSm::handleLabelRequestDir(Kiv::Name)",
      "handleLabelRequestDir handle mpls/config/labelRequest/a",
      "handleLabelRequestDir creating client request, client: a",
      "void Mpls::LabelManagerSm::handleLabelManagerClient(Kiv::Name)",
      "handleLabelManagerClient client: a",
      "handleLabelManagerClient client added: a",
      "void Mpls::LabelManagerSm::handleLabelRequest(Kiv::Name, Kiv::Name)",
      "handleLabelRequest client: a, ID: x",
      "void Mpls::LabelManagerSm::allocateLabelBlock(Kiv::Name, Kiv::Name)",
      "allocateLabelBlock client: a, ID: x, range exhausted: False",
      "const Ulvix::MplsLabel Mpls::LabelManagerSm::blockStart(U32) const",
      "allocateLabelBlock ID x was added, index: 0",
   };
   std::vector<std::string> got;
   // Filtered by handle, so lines traced by other components can't disturb the exact comparison.
   for (auto const& r : capture.records()) {
      if (r.handle == Name("LabelManagerSm")) got.push_back(r.text.str());
   }
   EXPECT_EQ(got, expected);
   // The ring buffer: the same lines, the client-added record without its value, timed blocks.
   std::vector<std::string> texts = records.texts();
   auto has = [&](std::string const& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
   EXPECT_TRUE(has("handleLabelRequestDir creating client request"));
   // The same event is traced as "client added: a", so this text differs from the trace line on
   // purpose.
   EXPECT_TRUE(has("handleLabelManagerClient client added"));
   EXPECT_TRUE(has("allocateLabelBlock client: a, ID: x, range exhausted: False"));
   EXPECT_TRUE(has("allocateLabelBlock ID x was added, index: 0"));
   // Timed blocks leave a pair of records, one on entry and one on exit.
   EXPECT_TRUE(has("open void Mpls::LabelManagerSm::allocateLabelBlock(Kiv::Name, Kiv::Name)"));
   EXPECT_TRUE(has("close void Mpls::LabelManagerSm::allocateLabelBlock(Kiv::Name, Kiv::Name)"));
   // A change of another range type only traces.
   capture.clear();
   config->labelRangeIs(Name("static"), LabelRange(MplsLabel(16), 100));
   got.clear();
   // Not filtered by handle this time, so the change must cause no other trace at all.
   for (auto const& r : capture.records()) got.push_back(r.text.str());
   EXPECT_EQ(got, (std::vector<std::string>{"void Mpls::LabelManagerSm::handleLabelRange(Kiv::Name)",
                                            "handleLabelRange name: static"}));
   // The same request entity stored again changes nothing; a second pass only finds its block.
   capture.clear();
   dir->entryIs(requests.at("a"));
   EXPECT_TRUE(capture.records().empty());
   // Without a name the pass goes over the mirrored clients again. It must recognize the existing
   // grant and not take a second number for x.
   sm->handleLabelManagerClient();
   EXPECT_TRUE(traced("allocateLabelBlock ID x already fulfilled"));
   TraceHandle::levelMaskIs("LabelManagerSm", 0x3);
}

TEST_F(LabelManager, Reflection) {
   config->mplsRoutingIs(true);
   start();
   clientIs("a", {"x"});
   Ptr<GenericIf> const g = genericIfOf(sm);
   // The attribute ids are part of what reflection exposes, so moving or inserting an attribute in
   // the type would show up here.
   EXPECT_EQ(LabelManagerSm::_kivType.attr("timerWheel")->id, 0x82u);
   EXPECT_EQ(LabelManagerSm::_kivType.attr("drAllocStatus")->id, 0x88u);
   EXPECT_EQ(LabelManagerSm::_kivType.attr("configRange")->id, 0x94u);
   EXPECT_EQ(LabelManagerSm::_kivType.attr("client")->id, 0x99u);
   EXPECT_EQ(LabelManagerSm::_kivType.attr("allocateLabelBlock")->id, 0x9cu);
   EXPECT_EQ(LabelManagerSm::_kivType.attr("handleRangeExhausted")->id, 0xa2u);
   EXPECT_EQ(LabelManagerSm::_kivType.attr("checkClearLabelRanges")->id, 0xa6u);
   EXPECT_EQ(LabelManagerClientInfo::_kivType.attr("blockIndex")->id, 0x103u);
   EXPECT_EQ(genericCall(*g, "configRange", {})->value<LabelRange>(&LabelRange::_kivType),
             LabelRange(MplsLabel(100000), 262144));
   // 100000 + 262144 = 362144, which is one past the last label and not the last label itself.
   EXPECT_EQ(genericCall(*g, "configRangeMax", {})->value<U32>(&Builtin<U32>::_kivType), 362144u);
   // 100000 + 2 * 16384 = 132768. The blockIdx call below turns the same label back into 2.
   EXPECT_EQ(genericCall(*g, "blockStart", GenericIfArgs{genericIfOf(U32(2))})
                ->value<MplsLabel>(&PlatformType<MplsLabel>::_kivType),
             MplsLabel(132768));
   MplsLabel const start(132768);
   EXPECT_EQ(genericCall(*g, "blockIdx", GenericIfArgs{genericIfOf(&PlatformType<MplsLabel>::_kivType, &start)})
                ->value<U32>(&Builtin<U32>::_kivType),
             2u);
   EXPECT_FALSE(genericCall(*g, "rangeExhausted", {})->value<bool>(&Builtin<bool>::_kivType));
   // A keyed attribute takes the key first and the value second. No client named p exists, so a
   // mark can be set ahead of the client.
   genericSet(*g, "pendingClientMount", *genericIfOf(Name("p")), *genericIfOf(true));
   EXPECT_TRUE(sm->pendingClientMountContains(Name("p")));
   EXPECT_TRUE(genericGet(*g, "pendingClientMount", genericIfOf(Name("p")).ptr())->value<bool>(&Builtin<bool>::_kivType));
   genericDel(*g, "pendingClientMount", *genericIfOf(Name("p")));
   EXPECT_FALSE(sm->pendingClientMountContains(Name("p")));
   EXPECT_EQ(genericCount(*g, "clientInfo"), 1u);
   EXPECT_EQ(genericCount(*g, "clientRequest"), 1u);
   std::vector<std::string> followed;
   for (GenericIfIterator i(g, "clientRequest"); i; ++i) {
      followed.push_back(i.key()->value<Name>(&Builtin<Name>::_kivType).str());
   }
   EXPECT_EQ(followed, std::vector<std::string>{"a"});
   // The wrapped object must be the manager's own mirror, not a copy.
   EXPECT_EQ(genericGet(*g, "client")->object<LabelManagerClient>(), sm->client());
   EXPECT_EQ(genericGet(*g, "drAlloc")->ptrInterface(), sm->drAlloc().ptr());
   EXPECT_EQ(genericGet(*g, "initialized")->value<bool>(&Builtin<bool>::_kivType), true);
   // Built by type name through the factory.
   Ptr<Orrery::EntityManager> const em = Orrery::EntityManager::local();
   // A status of its own keeps the second manager from writing into the grants of the first, with
   // which it shares the directory and config.
   Ptr<Status> const other = Mpls::Api::statusFactory(Name("other"));
   Ptr<GenericIf> const built = genericIfNew(
      "Mpls::LabelManagerSm", GenericIfArgs{genericIfOf(wheel), genericIfOf(em), genericIfOf(dir),
                                            genericIfOf(config), genericIfOf(other)});
   Ptr<LabelManagerSm> const sm2 = built->object<LabelManagerSm>();
   ASSERT_TRUE(sm2);
   EXPECT_EQ(sm2->entityManager(), em);
   // Client a was already in the directory, so the new manager had to serve it during
   // construction.
   EXPECT_EQ(other->labelBlockAllocationSize(), 1u);
}

// --- The client mirror and the client info -----------------------------------------------------

class Recorder : public LabelManagerClient::NotifieeConst {
public:
   // Notifications are made active last, after the notifier is set and the observer registered.
   explicit Recorder(Ptr<LabelManagerClient> const& c) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   // Unregisters while the object is still whole, so a later change of the mirror can't call into
   // a destroyed recorder.
   ~Recorder() override { isRegisteredNotifieeIs(false); }
   // Only the name arrives, so adding, replacing and removing look alike and the test has to tell
   // them apart by count.
   void onRequest(Name n) override { events.push_back(n.str()); }
   std::vector<std::string> events;
};

class InfoRecorder : public LabelManagerClientInfo::NotifieeConst {
public:
   // Registers in the same order as Recorder, but on a client info, to hear changes of its block
   // numbers.
   explicit InfoRecorder(Ptr<LabelManagerClientInfo> const& c) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~InfoRecorder() override { isRegisteredNotifieeIs(false); }
   void onBlockIndex(Name n) override { events.push_back(n.str()); }
   std::vector<std::string> events;
};

TEST(LabelManagerClientRecords, MirrorAndInfoNotifyOnlyOnChange) {
   {
      // The inner scope releases the mirror, the info and both recorders before the live report is
      // checked at the end.
      Ptr<LabelManagerClient> const mirror = Kiv::allocate<LabelManagerClient>(Name("client"));
      Recorder r(mirror);
      Ptr<ClientLabelRequest> const a = Mpls::clientLabelRequestFactory(Name("a"));
      Ptr<ClientLabelRequest> const a2 = Mpls::clientLabelRequestFactory(Name("a"));
      mirror->requestIs(a);
      // Storing the same entity again is silent. A different entity under the same name, as below,
      // counts as a change even though its contents are equal.
      mirror->requestIs(a);
      EXPECT_EQ(r.events, std::vector<std::string>{"a"});
      mirror->requestIs(a2);
      EXPECT_EQ(mirror->request(Name("a")), a2);
      EXPECT_EQ(raised([&] { mirror->requestIs(nullptr); }),
                "null _request parameter to mutator for Mpls::LabelManagerClient::request not allowed\"");
      EXPECT_EQ(mirror->requestSize(), 1u);
      mirror->requestDel(Name("a"));
      // Three events for the addition, the replacement and the removal; the repeated store and the
      // refused null add none.
      EXPECT_EQ(r.events, (std::vector<std::string>{"a", "a", "a"}));

      Ptr<LabelManagerClientInfo> const info = Kiv::allocate<LabelManagerClientInfo>(Name("c"));
      InfoRecorder ir(info);
      // The string passed at construction becomes the client, while the entity's own name stays
      // empty.
      EXPECT_EQ(info->name(), Name(""));
      EXPECT_EQ(info->client(), Name("c"));
      EXPECT_EQ(info->blockIndexSize(), 0u);
      // An absent id yields 0, which is also the number of the first block, so a caller who needs
      // to know the difference has to ask blockIndexContains first.
      EXPECT_EQ(info->blockIndexDel(Name("none")), 0u);
      info->blockIndexIs(Name("x"), 7);
      info->blockIndexIs(Name("x"), 7);
      EXPECT_EQ(info->blockIndexDel(Name("x")), 7u);
      // One event for the first write and one for the delete. The repeated write of 7 and the
      // delete of the unknown id raise none.
      EXPECT_EQ(ir.events, (std::vector<std::string>{"x", "x"}));
   }
   EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
}

} // namespace
