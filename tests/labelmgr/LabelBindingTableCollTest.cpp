// Mpls::LabelBindingTableColl: the peer tables by router id, and the attribute log of an
// instantiating collection told step by step: the child record of a member, its removal, the
// full transfer and what a receiver keeps and drops at its end, the child-record retry, the
// repair of an entity id in use, childAttrLogIs; then random churn over a loopback with little
// output room and new full copies.
#include "labelmgr/LabelBindingTable.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/LabelBindingChurn.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::Replicated;
using LabelBindingChurn::routerId;
using Mpls::LabelBindingTable;
using Mpls::LabelBindingTableColl;
using Mpls::RouterId;

namespace {

using ModelFixture::Recorder;

class CollEvents : public Recorder<LabelBindingTableColl::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onBindingTable(RouterId const& r) override {
      auto t = notifier()->bindingTable(r);
      heard.push_back(Mpls::valueToStrep(r).str() + (t ? (t->parent() == notifier() ? " in" : " in-unparented") : " gone"));
   }
};

class LabelBindingTableColls : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(LabelBindingTableColls, MembersByRouterIdWithTheProtocolInTheKey) {
   Ptr<LabelBindingTableColl> c = Mpls::labelBindingTableCollFactory("peers");
   CollEvents seen(c);
   Ptr<LabelBindingTable> ldp = c->bindingTableIs(routerId(0));
   EXPECT_EQ(c->bindingTableIs(routerId(0)), ldp);
   Ptr<LabelBindingTable> isis = c->bindingTableIs(routerId(1));
   EXPECT_NE(ldp, isis);
   EXPECT_EQ(c->bindingTableSize(), 2u);
   EXPECT_EQ(ldp->routerId(), routerId(0));
   EXPECT_EQ(ldp->parent(), c.ptr());
   EXPECT_EQ(ldp->parentAttrId(), 0x102u);
   EXPECT_EQ(ldp->bindingSize(), 0u);
   std::string const r0 = Mpls::valueToStrep(routerId(0)).str(), r1 = Mpls::valueToStrep(routerId(1)).str();
   EXPECT_EQ(seen.heard, (std::vector<std::string>{r0 + " in", r1 + " in"}));
   seen.heard.clear();
   ldp->bindingIs(LabelBindingChurn::fec(0));
   EXPECT_TRUE(seen.heard.empty());   // a member's change reaches only the member's observers
   EXPECT_EQ(c->bindingTableDel(routerId(0)), ldp);
   EXPECT_EQ(ldp->parent(), nullptr);
   EXPECT_EQ(ldp->bindingSize(), 1u);
   EXPECT_EQ(c->bindingTableDel(routerId(0)), nullptr);
   EXPECT_EQ(seen.heard, std::vector<std::string>{r0 + " gone"});
   EXPECT_NE(c->bindingTableIs(routerId(0)), ldp);   // a new, empty table

   {
      Ptr<GenericIf> g = GenericIfImpl::wrap(&LabelBindingTableColl::_kivType, static_cast<PtrInterface const*>(c.ptr()));
      RouterId const absent = routerId(2);
      GenericIfIterator atAbsent(g, "bindingTable", GenericIfImpl::wrap(&RouterId::_kivType, &absent).ptr());
      EXPECT_FALSE(atAbsent);
      EXPECT_EQ(genericCount(*g, "bindingTable"), 2u);
      EXPECT_THROW(genericAttributeOp(*g, "bindingTable", 9), NotSupportedException);
   }

   seen.heard.clear();
   Ptr<CollEvents> last = allocate<CollEvents>(c);
   c = nullptr;   // destruction removes both members, one notification each
   EXPECT_EQ(last->heard.size(), 2u);
   EXPECT_EQ(ldp->parent(), nullptr);
   last = nullptr;
}

// The records of one member, byte for byte: created (0x102, kind 0x97: token 0, router id,
// entity id, token 2), removed (-0x102, kind 0: token 0, router id, token 2).
TEST_F(LabelBindingTableColls, ChildAndRemovalRecordsAreExact) {
   Replicated<LabelBindingTableColl> r(Mpls::labelBindingTableCollFactory("peers"));
   Ptr<LabelBindingTable> t = r.writer->bindingTableIs(routerId(2));
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   StreamAdapter* child = r.link->a()->adapterFor(t.ptr());
   ASSERT_NE(child, nullptr);
   EXPECT_EQ(recs[0].entity, r.sa->entityId());
   EXPECT_EQ(recs[0].attr, 0x102);
   EXPECT_EQ(recs[0].kind, 0x97);
   EXPECT_EQ(recs[0].payload, concat({bytesOf(routerId(2)), be64(child->entityId())}));
   // The member's own stream follows: its complete copy under its entity id.
   r.link->a()->runFlowOuts();
   for (Rec const& x : r.sent()) EXPECT_EQ(x.entity, child->entityId());
   r.writer->bindingTableDel(routerId(2));
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, -0x102);
   EXPECT_EQ(recs[0].kind, 0);
   EXPECT_EQ(recs[0].payload, bytesOf(routerId(2)));
}

// A full transfer that omits members removes them on the receiver, one notification each, and
// keeps the members announced again as the same objects; nothing is sent back.
TEST_F(LabelBindingTableColls, EndOfATransferDropsWhatTheSenderLacks) {
   Ptr<LabelBindingTableColl> c = Mpls::labelBindingTableCollFactory("peers");
   c->bindingTableIs(routerId(0))->bindingIs(LabelBindingChurn::fec(1));
   c->bindingTableIs(routerId(1));
   Replicated<LabelBindingTableColl> r(c);
   ASSERT_EQ(r.replica->bindingTableSize(), 2u);
   Ptr<LabelBindingTable> kept = r.replica->bindingTable(routerId(0));
   ASSERT_TRUE(kept);
   // Two members leave while the output is cut off: only the new copy tells the replica.
   r.link->a()->out()->roomIs(0);
   c->bindingTableDel(routerId(1));
   r.link->a()->out()->takeAll();
   r.link->a()->out()->roomIs(1 << 20);
   CollEvents seen(r.replica);
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*c));
   EXPECT_EQ(r.replica->bindingTable(routerId(0)), kept);
   EXPECT_EQ(seen.heard, std::vector<std::string>{Mpls::valueToStrep(routerId(1)).str() + " gone"});
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

// A child record abandoned by the output is written again once; abandoned twice, the member is
// owed and the next pass announces it.
TEST_F(LabelBindingTableColls, AbandonedChildRecordIsRetriedOnceThenOwed) {
   Replicated<LabelBindingTableColl> r(Mpls::labelBindingTableCollFactory("peers"));
   r.link->a()->out()->recordFaultsIs(1);
   r.writer->bindingTableIs(routerId(0));
   std::vector<Rec> recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].kind, 0x97);
   r.link->a()->out()->recordFaultsIs(2);
   r.writer->bindingTableIs(routerId(1));
   EXPECT_EQ(r.queued().size(), 1u);
   ASSERT_TRUE(r.link->a()->flowOutsPending());
   r.link->pump();
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*r.writer));
}

// A child record naming an entity id that another live member holds: the receiver removes the
// member, creates it again and binds the new one (observers see both).
TEST_F(LabelBindingTableColls, EntityIdInUseIsRepairedByCreatingTheMemberAgain) {
   Replicated<LabelBindingTableColl> r(Mpls::labelBindingTableCollFactory("peers"));
   r.writer->bindingTableIs(routerId(0));
   r.link->pump();
   Ptr<LabelBindingTable> first = r.replica->bindingTable(routerId(0));
   EntityId const taken = r.link->b()->adapterFor(first.ptr())->entityId();
   r.writer->bindingTableIs(routerId(1));
   r.link->pump();
   Ptr<LabelBindingTable> second = r.replica->bindingTable(routerId(1));
   CollEvents seen(r.replica);
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(r.sa->entityId(), 0x102, 0, Connection::Out::recordKindChild);
   out->writeToken(Connection::Out::transactBegin);
   write(*out, routerId(1));
   out->writeEntityId(taken);
   out->writeToken(Connection::Out::transactEnd);
   r.apply(out->takeAll());
   std::string const r1 = Mpls::valueToStrep(routerId(1)).str();
   EXPECT_EQ(seen.heard, (std::vector<std::string>{r1 + " gone", r1 + " in"}));
   Ptr<LabelBindingTable> again = r.replica->bindingTable(routerId(1));
   EXPECT_NE(again, second);
   EXPECT_EQ(r.link->b()->adapterFor(again.ptr())->entityId(), taken);
   EXPECT_EQ(r.replica->bindingTable(routerId(0)), first);
}

TEST_F(LabelBindingTableColls, ChildAttrLogIsAttachesAMemberMadeThroughReflection) {
   Replicated<LabelBindingTableColl> r(Mpls::labelBindingTableCollFactory("peers"));
   Ptr<GenericIf> g = GenericIfImpl::wrap(&LabelBindingTableColl::_kivType, static_cast<PtrInterface const*>(r.writer.ptr()));
   RouterId const k = routerId(1);
   genericCreate(*g, "bindingTable", {GenericIfImpl::wrap(&RouterId::_kivType, &k)});
   r.link->pump();
   Ptr<LabelBindingTable> member = r.writer->bindingTable(k);
   ASSERT_TRUE(member);
   r.sent();
   Kiv::AttrLog::childAttrLogIs(&LabelBindingTableColl::_kivType, "bindingTable", member.ptr(), r.link->a()->out());
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].kind, 0x97);
   EXPECT_THROW(Kiv::AttrLog::childAttrLogIs(&LabelBindingTableColl::_kivType, "other", member.ptr(), r.link->a()->out()),
                NotSupportedException);
}

// Changes anywhere in the tree, output room, passes, deliveries and new full copies at random:
// after every settle the replica equals the writer.
TEST_F(LabelBindingTableColls, ReplicaFollowsRandomChurnUnderLittleRoomAndNewCopies) {
   for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      Ptr<LabelBindingTableColl> c = Mpls::labelBindingTableCollFactory("peers");
      for (int i = 0; i < 20; ++i) LabelBindingChurn::randomStep(*c, rng);
      Replicated<LabelBindingTableColl> r(c);
      ASSERT_TRUE(r.replica);
      churnAgainstReplica(r, *c, rng, 4, 100, 300,
                          [](LabelBindingTableColl& e, std::mt19937& g) { LabelBindingChurn::randomStep(e, g); },
                          [](LabelBindingTableColl const& e) { return LabelBindingChurn::state(e); });
      if (HasFatalFailure()) return;
      EXPECT_EQ(r.link->b()->out()->queued(), 0u);
   }
}

} // namespace
