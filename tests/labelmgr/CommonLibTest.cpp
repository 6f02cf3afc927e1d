// Mpls::CommonLib: two owned children (the local label binding table, the peers' tables), their
// Is and Del operations, destruction, reflection, and the attribute log of owned children: the
// creation and removal records byte for byte, the child's own stream, the stream's start, the
// retry of an abandoned record, the repair of a stale or conflicting child on the receiver, local
// writes on a replica; then random churn over a loopback with little output room.
#include "labelmgr/Mpls.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/LabelBindingChurn.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using LabelBindingChurn::routerId;
using Mpls::CommonLib;
using Mpls::LabelBindingTable;
using Mpls::LabelBindingTableColl;

namespace {

using ModelFixture::Recorder;

class LibEvents : public Recorder<CommonLib::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onLocalLabelBindingTable() override {
      heard.push_back(std::string("local ") + (notifier()->localLabelBindingTable() ? "in" : "gone"));
   }
   void onPeerLabelBindingTableColl() override {
      heard.push_back(std::string("peers ") + (notifier()->peerLabelBindingTableColl() ? "in" : "gone"));
   }
};

class CommonLibs : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(CommonLibs, OwnedChildrenAreKeptReplacedAndRemoved) {
   Ptr<CommonLib> l = Mpls::commonLibFactory("ldp");
   LibEvents seen(l);
   EXPECT_EQ(l->localLabelBindingTable(), nullptr);
   EXPECT_EQ(l->localLabelBindingTableDel(), nullptr);   // absent: null, nobody told
   EXPECT_EQ(l->peerLabelBindingTableCollDel(), nullptr);
   EXPECT_TRUE(seen.heard.empty());

   Ptr<LabelBindingTable> first = l->localLabelBindingTableIs(routerId(0));
   EXPECT_EQ(first->parent(), l.ptr());
   EXPECT_EQ(first->parentAttrId(), 0x102u);
   EXPECT_EQ(l->localLabelBindingTableIs(routerId(0)), first);   // equal argument: kept, silent
   EXPECT_EQ(seen.heard, std::vector<std::string>{"local in"});
   first->bindingIs(LabelBindingChurn::fec(1));
   seen.heard.clear();
   Ptr<LabelBindingTable> second = l->localLabelBindingTableIs(routerId(1));
   EXPECT_NE(second, first);
   EXPECT_EQ(first->parent(), nullptr);   // the old table left the tree, usable still
   EXPECT_EQ(first->bindingSize(), 1u);
   EXPECT_EQ(second->bindingSize(), 0u);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"local in"});   // one notification for a replacement

   Ptr<LabelBindingTableColl> peers = l->peerLabelBindingTableCollIs("peers");
   EXPECT_EQ(peers->parentAttrId(), 0x103u);
   EXPECT_EQ(l->peerLabelBindingTableCollIs("peers"), peers);
   Ptr<LabelBindingTableColl> other = l->peerLabelBindingTableCollIs("others");
   EXPECT_EQ(peers->parent(), nullptr);
   EXPECT_EQ(other->name(), Name("others"));
   seen.heard.clear();
   EXPECT_EQ(l->localLabelBindingTableDel(), second);
   EXPECT_EQ(second->parent(), nullptr);
   EXPECT_EQ(l->localLabelBindingTable(), nullptr);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"local gone"});

   // Destruction removes the children in declaration order, each heard by observers still there.
   l->localLabelBindingTableIs(routerId(2));
   Ptr<LibEvents> last = allocate<LibEvents>(l);
   l = nullptr;
   EXPECT_EQ(last->heard, (std::vector<std::string>{"local gone", "peers gone"}));
   EXPECT_EQ(other->parent(), nullptr);
   last = nullptr;
}

TEST_F(CommonLibs, ReflectionGetsSetsAndDeletesTheChildren) {
   Ptr<CommonLib> l = Mpls::commonLibFactory("ldp");
   Ptr<GenericIf> g = GenericIfImpl::wrap(&CommonLib::_kivType, static_cast<PtrInterface const*>(l.ptr()));
   Mpls::RouterId const r = routerId(1);
   // A creating write takes the child's constructor argument and answers the child.
   Ptr<GenericIf> made =
      genericCreate(*g, "localLabelBindingTable", {GenericIfImpl::wrap(&Mpls::RouterId::_kivType, &r)});
   ASSERT_TRUE(l->localLabelBindingTable());
   ASSERT_TRUE(made);
   EXPECT_EQ(made->ptrInterface(), l->localLabelBindingTable().ptr());
   EXPECT_EQ(l->localLabelBindingTable()->routerId(), r);
   Ptr<GenericIf> got = genericAttributeOp(*g, "localLabelBindingTable", GenericIf::opGet);
   ASSERT_TRUE(got);
   EXPECT_EQ(got->ptrInterface(), l->localLabelBindingTable().ptr());
   Name const n("peers");
   genericCreate(*g, "peerLabelBindingTableColl", {GenericIfImpl::wrap(&Builtin<Name>::_kivType, &n)});
   ASSERT_TRUE(l->peerLabelBindingTableColl());
   Ptr<LabelBindingTable> held = l->localLabelBindingTable();
   Ptr<GenericIf> removed = genericAttributeOp(*g, "localLabelBindingTable", GenericIf::opDel);
   ASSERT_TRUE(removed);
   EXPECT_EQ(removed->ptrInterface(), held.ptr());
   EXPECT_EQ(l->localLabelBindingTable(), nullptr);
   EXPECT_THROW(genericAttributeOp(*g, "peerLabelBindingTableColl", GenericIf::opCount), NotSupportedException);
   // A wrong argument type is the framework's type error, and nothing changes.
   EXPECT_THROW(genericCreate(*g, "localLabelBindingTable", {GenericIfImpl::wrap(&Builtin<Name>::_kivType, &n)}),
                TypeException);
   EXPECT_EQ(l->localLabelBindingTable(), nullptr);
}

// The stream's start sends both children's state in id order (-0x102, -0x103 when none is
// held, empty bodies); a created child is one creation record (0x102, kind 0x97: router id,
// entity id), after which the child's own records follow under its own entity id; a removal is
// -0x102 with an empty body and takes the child's stream off the connection.
TEST_F(CommonLibs, CreationAndRemovalRecordsAreExact) {
   Replicated<CommonLib> r(Mpls::commonLibFactory("ldp"));
   ASSERT_TRUE(r.replica);
   r.sa->kivInstantiateSerialize();
   r.link->a()->runFlowOuts();
   std::vector<Rec> recs;
   for (Rec const& x : r.sent()) {
      if (x.entity == r.sa->entityId()) recs.push_back(x);
   }
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].attr, -0x102);
   EXPECT_EQ(recs[1].attr, -0x103);
   for (Rec const& x : recs) {
      EXPECT_EQ(x.kind, 0);
      EXPECT_TRUE(x.payload.empty());
   }

   Ptr<LabelBindingTable> t = r.writer->localLabelBindingTableIs(routerId(2));
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   StreamAdapter* child = r.link->a()->adapterFor(t.ptr());
   ASSERT_NE(child, nullptr);
   EXPECT_EQ(recs[0].entity, r.sa->entityId());
   EXPECT_EQ(recs[0].attr, 0x102);
   EXPECT_EQ(recs[0].kind, 0x97);
   EXPECT_EQ(recs[0].payload, concat({bytesOf(routerId(2)), be64(child->entityId())}));
   r.link->a()->runFlowOuts();
   recs = r.sent();
   EXPECT_FALSE(recs.empty());
   for (Rec const& x : recs) EXPECT_EQ(x.entity, child->entityId());

   Ptr<LabelBindingTableColl> c = r.writer->peerLabelBindingTableCollIs("peers");
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x103);
   EXPECT_EQ(recs[0].kind, 0x97);
   StreamAdapter* peers = r.link->a()->adapterFor(c.ptr());
   ASSERT_NE(peers, nullptr);
   EXPECT_EQ(recs[0].payload, concat({bytesOf(Name("peers")), be64(peers->entityId())}));
   r.link->a()->runFlowOuts();
   r.sent();

   r.writer->localLabelBindingTableDel();
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, -0x102);
   EXPECT_EQ(recs[0].kind, 0);
   EXPECT_TRUE(recs[0].payload.empty());
   EXPECT_EQ(r.link->a()->adapterFor(t.ptr()), nullptr);
}

// A replica follows creation, replacement (the old replica child orphaned, one notification)
// and removal; the children's contents travel on their own streams.
TEST_F(CommonLibs, ReplicaFollowsItsChildren) {
   Ptr<CommonLib> w = Mpls::commonLibFactory("ldp");
   w->localLabelBindingTableIs(routerId(0))->bindingIs(LabelBindingChurn::fec(1));
   w->peerLabelBindingTableCollIs("peers")->bindingTableIs(routerId(1))->filteredFecIs(LabelBindingChurn::fec(2), true);
   Replicated<CommonLib> r(w);
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*w));
   Ptr<LabelBindingTable> old = r.replica->localLabelBindingTable();
   ASSERT_TRUE(old);
   LibEvents seen(r.replica);
   w->localLabelBindingTableIs(routerId(1))->bindingIs(LabelBindingChurn::fec(3));
   r.link->pump();
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*w));
   EXPECT_EQ(seen.heard, std::vector<std::string>{"local in"});
   EXPECT_EQ(old->parent(), nullptr);
   w->peerLabelBindingTableCollDel();
   r.link->pump();
   EXPECT_EQ(r.replica->peerLabelBindingTableColl(), nullptr);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"local in", "peers gone"}));
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);   // nothing echoed
}

// A creation record abandoned by the output is written again once; abandoned twice, the child
// is owed and the next pass announces it.
TEST_F(CommonLibs, AbandonedCreationRecordIsRetriedOnceThenOwed) {
   Replicated<CommonLib> r(Mpls::commonLibFactory("ldp"));
   r.link->a()->out()->recordFaultsIs(1);
   r.writer->localLabelBindingTableIs(routerId(0));
   std::vector<Rec> recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].kind, 0x97);
   r.link->pump();
   r.link->a()->out()->recordFaultsIs(2);
   r.writer->peerLabelBindingTableCollIs("peers");
   EXPECT_EQ(r.queued().size(), 0u);
   ASSERT_TRUE(r.link->a()->flowOutsPending());
   r.link->pump();
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*r.writer));
}

// Conflicts on the receiver: a held child of the same router id that stands for another of the
// peer's entities (the peer replaced it while the removal never came), and a child record whose
// entity id another live entity holds, are both repaired by removing the child and creating it
// again (observers hear both); the received id then names the new child.
TEST_F(CommonLibs, StaleOrConflictingChildIsCreatedAgain) {
   Replicated<CommonLib> r(Mpls::commonLibFactory("ldp"));
   r.writer->localLabelBindingTableIs(routerId(0));
   r.writer->peerLabelBindingTableCollIs("peers");
   r.link->pump();
   Ptr<LabelBindingTable> held = r.replica->localLabelBindingTable();
   ASSERT_TRUE(held);
   {
      // Replica-only content, which must not survive.
      StreamAdapter& heldSa = *r.link->b()->adapterFor(held.ptr());
      heldSa.flagIs(StreamAdapter::readOnly, false);
      heldSa.flagIs(StreamAdapter::noOutput, true);
      held->bindingIs(LabelBindingChurn::fec(4));
   }
   EntityId const takenByPeers = r.link->b()->adapterFor(r.replica->peerLabelBindingTableColl().ptr())->entityId();
   auto record = [&](EntityId id) {
      Ptr<Out> out = allocate<Out>();
      out->recordHeaderIs(r.sa->entityId(), 0x102, 0, Connection::Out::recordKindChild);
      out->writeToken(Connection::Out::transactBegin);
      write(*out, routerId(0));
      out->writeEntityId(id);
      out->writeToken(Connection::Out::transactEnd);
      return out->takeAll();
   };
   LibEvents seen(r.replica);
   r.apply(record(0x7000));   // an id the peer never used on this connection: the held child is stale
   Ptr<LabelBindingTable> fresh = r.replica->localLabelBindingTable();
   ASSERT_TRUE(fresh);
   EXPECT_NE(fresh, held);
   EXPECT_EQ(held->parent(), nullptr);
   EXPECT_EQ(fresh->bindingSize(), 0u);
   EXPECT_EQ(r.link->b()->adapterFor(fresh.ptr())->entityId(), 0x7000u);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"local gone", "local in"}));
   seen.heard.clear();
   r.apply(record(takenByPeers));   // in use by the live peer collection
   Ptr<LabelBindingTable> again = r.replica->localLabelBindingTable();
   EXPECT_NE(again, fresh);
   EXPECT_EQ(r.link->b()->adapterFor(again.ptr())->entityId(), takenByPeers);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"local gone", "local in"}));
   // The same record again changes nothing.
   seen.heard.clear();
   r.apply(record(takenByPeers));
   EXPECT_EQ(r.replica->localLabelBindingTable(), again);
   EXPECT_TRUE(seen.heard.empty());
}

TEST_F(CommonLibs, MisplacedRecordsAreRefused) {
   Replicated<CommonLib> r(Mpls::commonLibFactory("ldp"));
   auto apply = [&](AttributeId id, U8 kind, bool withBody) {
      Ptr<Out> out = allocate<Out>();
      out->recordHeaderIs(r.sa->entityId(), id, 0, kind);
      out->writeToken(Connection::Out::transactBegin);
      if (withBody) {
         write(*out, routerId(0));
         out->writeEntityId(0x7000);
      }
      out->writeToken(Connection::Out::transactEnd);
      r.apply(out->takeAll());
   };
   EXPECT_THROW(apply(0x102, 0, true), AttrLogFormatException);   // creation without the child kind
   EXPECT_THROW(apply(-0x102, Connection::Out::recordKindChild, false), AttrLogFormatException);
   EXPECT_THROW(apply(-0x102, 0, true), AttrLogFormatException);   // a removal carries nothing
   EXPECT_EQ(r.replica->localLabelBindingTable(), nullptr);
}

TEST_F(CommonLibs, LocalWritesOnAReplicaRaiseWithTheAttributeName) {
   Ptr<CommonLib> w = Mpls::commonLibFactory("ldp");
   w->localLabelBindingTableIs(routerId(0));
   Replicated<CommonLib> r(w);
   CommonLib& x = *r.replica;
   Ptr<LabelBindingTable> held = x.localLabelBindingTable();
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"localLabelBindingTable", [&] { x.localLabelBindingTableIs(routerId(1)); }},
      {"localLabelBindingTable", [&] { x.localLabelBindingTableDel(); }},
      {"peerLabelBindingTableColl", [&] { x.peerLabelBindingTableCollIs("peers"); }},
   };
   AttrLogTestSupport::expectRefused(cases);
   EXPECT_EQ(x.localLabelBindingTable(), held);
   EXPECT_EQ(x.peerLabelBindingTableColl(), nullptr);
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST_F(CommonLibs, ChurnAgainstAReplicaWithLittleRoom) {
   Ptr<CommonLib> w = Mpls::commonLibFactory("ldp");
   Replicated<CommonLib> r(w);
   ASSERT_TRUE(r.replica);
   std::mt19937 rng(2501);
   churnAgainstReplica(r, *w, rng, 40, 60, 160,
                       [](CommonLib& l, std::mt19937& g) { LabelBindingChurn::randomStep(l, g); },
                       [](CommonLib const& l) { return LabelBindingChurn::state(l); });
}

} // namespace
