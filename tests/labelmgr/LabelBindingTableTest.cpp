// Mpls::LabelBindingTable: bindings, filtered FECs, the change hint and updateProducer, and the
// records of its attribute log (child records of its label sets).
#include "labelmgr/LabelBindingTable.h"

#include "Kiv/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/LabelBindingChurn.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using LabelBindingChurn::fec;
using Mpls::FwdEqvClass;
using Mpls::LabelBindingTable;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

// Records each handler of a table with what the table holds when it runs.
class TableEvents : public Recorder<LabelBindingTable::NotifieeConst> {
public:
   using Recorder::Recorder;
   // The lookup runs inside the handler, so the string shows whether the member is already stored,
   // and already has its parent set, by the time observers are called. A removal must report
   // "gone", which needs the member out of the table before the notification.
   void onBinding(FwdEqvClass const& f) override {
      auto m = notifier()->binding(f);
      heard.push_back(std::string("binding ") + (m ? (m->parent() == notifier() ? "in" : "in-unparented") : "gone"));
   }
   // Reads the set back during the callback, so "+" stands for an added FEC and "-" for a removed
   // one.
   void onFilteredFec(FwdEqvClass const& f) override { heard.push_back(std::string("filtered ") + (notifier()->filteredFec(f) ? "+" : "-")); }
   // The count is recorded along with the hint change to prove order: updateProducer has to notify
   // the hint while changeCnt still holds its old value.
   void onLastFwdEqvClass() override { heard.push_back("lastFec cnt" + std::to_string(notifier()->changeCnt())); }
   void onLastLabel() override { heard.push_back("lastLabel cnt" + std::to_string(notifier()->changeCnt())); }
   void onChangeCnt() override { heard.push_back("changeCnt " + std::to_string(notifier()->changeCnt())); }
};

class LabelBindingTables : public ::testing::Test {
protected:
   // Locals of a test body are gone by the time TearDown runs, so anything still in the live
   // report is an object that something failed to release.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
   Mpls::RouterId const rid = LabelBindingChurn::routerId(0);
};

TEST_F(LabelBindingTables, FreshTableHasTheDefaultHintAndNoName) {
   Ptr<LabelBindingTable> t = Mpls::labelBindingTableFactory(rid);
   EXPECT_EQ(t->routerId(), rid);
   EXPECT_EQ(t->name(), Name(""));
   EXPECT_TRUE(!t->lastFwdEqvClass());
   // 0x100000 is one past the largest 20-bit MPLS label (0xFFFFF), so the default hint can't be
   // mistaken for a real label.
   EXPECT_EQ(t->lastLabel(), MplsLabel(0x100000));
   EXPECT_EQ(t->changeCnt(), 0);
   EXPECT_EQ(t->bindingSize(), 0u);
   EXPECT_EQ(t->filteredFecSize(), 0u);
}

TEST_F(LabelBindingTables, UpdateProducerNotifiesInOrderAndChangeCntOnceEveryCall) {
   Ptr<LabelBindingTable> t = Mpls::labelBindingTableFactory(rid);
   TableEvents seen(t);
   // The steps depend on each other, since each starts from the hint and count the previous one
   // left. The first writes the default values back, so only the count notifies. The second
   // changes both hint fields, and both handlers still see count 1 before it becomes 2.
   struct Step {
      FwdEqvClass fec;
      U32 label;
      std::vector<std::string> heard;
   } const steps[] = {
      {FwdEqvClass(), 0x100000, {"changeCnt 1"}},
      {fec(1), 17, {"lastFec cnt1", "lastLabel cnt1", "changeCnt 2"}},
      {fec(1), 17, {"changeCnt 3"}},
      {fec(1), 18, {"lastLabel cnt3", "changeCnt 4"}},
   };
   for (Step const& st : steps) {
      seen.heard.clear();
      t->updateProducer(st.fec, MplsLabel(st.label));
      EXPECT_EQ(seen.heard, st.heard);
      EXPECT_EQ(t->lastFwdEqvClass(), st.fec);
      EXPECT_EQ(t->lastLabel(), MplsLabel(st.label));
   }
   seen.heard.clear();
   // The count is at 4 here, and 4 + 256 wraps in eight bits back to 4. Each call must still
   // notify, although the final value equals the starting one.
   for (int i = 0; i < 256; ++i) t->updateProducer(fec(1), MplsLabel(18));
   EXPECT_EQ(seen.heard.size(), 256u);
   EXPECT_EQ(t->changeCnt(), 4);
}

TEST_F(LabelBindingTables, ChangeCntIsEightBits) {
   Ptr<LabelBindingTable> t = Mpls::labelBindingTableFactory(rid);
   TableEvents seen(t);
   t->changeCntIs(255);
   seen.heard.clear();
   // Adding 0 returns the unchanged 255, and like the repeated write of 255 below it must stay
   // silent.
   EXPECT_EQ(t->changeCntInc(0), 255);
   t->changeCntIs(255);
   EXPECT_TRUE(seen.heard.empty());
   // 255 + 2 = 257, which is 1 in eight bits. The return value is the count after the addition.
   EXPECT_EQ(t->changeCntInc(2), 1);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"changeCnt 1"});
}

TEST_F(LabelBindingTables, BindingsAndFilteredFecs) {
   Ptr<LabelBindingTable> t = Mpls::labelBindingTableFactory(rid);
   TableEvents seen(t);
   Ptr<Mpls::FecLabelSet> a = t->bindingIs(fec(0));
   // Asking again for an existing FEC returns the same member and raises no second event, as the
   // single "binding in" below confirms.
   EXPECT_EQ(t->bindingIs(fec(0)), a);
   EXPECT_EQ(a->fwdEqvClass(), fec(0));
   EXPECT_EQ(a->parent(), t.ptr());
   EXPECT_EQ(a->parentAttrId(), 0x103u);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"binding in"});
   seen.heard.clear();
   // The removed member is handed back with its parent cleared, and the caller's reference keeps
   // it alive. Deleting an absent FEC returns null without notifying.
   EXPECT_EQ(t->bindingDel(fec(0)), a);
   EXPECT_EQ(a->parent(), nullptr);
   EXPECT_EQ(t->bindingDel(fec(0)), nullptr);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"binding gone"});
   seen.heard.clear();
   t->filteredFecIs(fec(1), true);
   // Repeating the write is silent. The delete result tells whether an entry was really removed.
   t->filteredFecIs(fec(1), true);
   EXPECT_TRUE(t->filteredFecDel(fec(1)));
   EXPECT_FALSE(t->filteredFecDel(fec(1)));
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"filtered +", "filtered -"}));
   for (unsigned i = 0; i < 3; ++i) t->bindingIs(fec(i));
   seen.heard.clear();
   t->bindingDelAll();
   EXPECT_EQ(seen.heard, std::vector<std::string>(3, "binding gone"));
   // Destruction removes the members through bindingDel: a registered observer hears each.
   t->bindingIs(fec(3));
   // This extra reference lets the member outlive the table, so its parent pointer must be cleared
   // when the table goes.
   Ptr<Mpls::FecLabelSet> kept = t->bindingIs(fec(4));
   // Created after both bindings exist, so it hears just the two removals. An observer doesn't
   // keep its table alive, otherwise clearing t would destroy nothing.
   Ptr<TableEvents> last = allocate<TableEvents>(t);
   t = nullptr;
   EXPECT_EQ(last->heard, std::vector<std::string>(2, "binding gone"));
   EXPECT_EQ(kept->parent(), nullptr);
   last = nullptr;
}

TEST_F(LabelBindingTables, UpdateProducerThroughReflection) {
   Ptr<LabelBindingTable> t = Mpls::labelBindingTableFactory(rid);
   Ptr<GenericIf> g = GenericIfImpl::wrap(&LabelBindingTable::_kivType, static_cast<PtrInterface const*>(t.ptr()));
   FwdEqvClass const f = fec(2);
   MplsLabel const l(99);
   // Arguments reach the method wrapped with their type descriptors and the method is found by
   // name; the checks below read the result through the typed interface.
   genericCall(*g, "updateProducer",
               GenericIfArgs{GenericIfImpl::wrap(&FwdEqvClass::_kivType, &f), GenericIfImpl::wrap(&PlatformType<MplsLabel>::_kivType, &l)});
   EXPECT_EQ(t->lastFwdEqvClass(), f);
   EXPECT_EQ(t->lastLabel(), l);
   EXPECT_EQ(t->changeCnt(), 1);
   genericSet(*g, "changeCnt", *genericIfOf(U8(7)));
   EXPECT_EQ(t->changeCnt(), 7);
   // Construction by type name takes the same router id argument as the typed factory.
   Ptr<GenericIf> created = genericIfNew("Mpls::LabelBindingTable", GenericIfArgs{GenericIfImpl::wrap(&Mpls::RouterId::_kivType, &rid)});
   EXPECT_EQ(created->type(), &LabelBindingTable::_kivType);
}

// A member is announced on the table's stream by a child record (the FEC, then the member's
// entity id) and its labels travel on its own stream; the replica's observers hear each.
TEST_F(LabelBindingTables, MembersReplicateWithTheirOwnStreams) {
   Replicated<LabelBindingTable> r(Mpls::labelBindingTableFactory(rid));
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(r.replica->routerId(), rid);
   Ptr<Mpls::FecLabelSet> s = r.writer->bindingIs(fec(1));
   // Read before the link is pumped, while the announcement is still waiting on the writer's side.
   std::vector<Rec> recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x103);
   EXPECT_EQ(recs[0].kind, Connection::Out::recordKindChild);
   StreamAdapter* child = r.link->a()->adapterFor(s.ptr());
   ASSERT_NE(child, nullptr);
   // The entity id occupies the last eight payload bytes, after the FEC, and must match the id of
   // the adapter that carries the member's own stream.
   std::vector<U8> tail(recs[0].payload.end() - 8, recs[0].payload.end());
   EXPECT_EQ(tail, be64(child->entityId()));
   r.link->pump();
   // Attached after the first pump, so the arrival of the binding itself isn't among the recorded
   // events.
   TableEvents seen(r.replica);
   s->mplsLabelIs(MplsLabel(30), true);
   s->lastUpdateIs(12.25);
   r.writer->filteredFecIs(fec(2), true);
   r.writer->updateProducer(fec(1), MplsLabel(30));
   r.link->pump();
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*r.writer));
   // The hint arrives ahead of the count, so both hint handlers on the replica still see 0. The
   // member's label and timestamp raise no table event; the state comparison above covers them.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"filtered +", "lastFec cnt0", "lastLabel cnt0", "changeCnt 1"}));
   // A received changeCnt equal to the replica's own notifies nobody.
   seen.heard.clear();
   // Clearing readOnly permits a local write on the replica, and noOutput keeps that write from
   // being sent back. The replica is then already at 2 when the writer's 2 arrives.
   r.replicaSa().flagIs(StreamAdapter::readOnly, false);
   r.replicaSa().flagIs(StreamAdapter::noOutput, true);
   r.replica->changeCntIs(2);
   seen.heard.clear();
   r.writer->changeCntIs(2);
   r.link->pump();
   EXPECT_TRUE(seen.heard.empty());
   r.writer->bindingDel(fec(1));
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   // A removal is sent as the negated attribute id in an ordinary attribute record, not as a child
   // record.
   EXPECT_EQ(recs[0].attr, -0x103);
   EXPECT_EQ(recs[0].kind, Connection::Out::recordKindAttribute);
   EXPECT_EQ(r.link->a()->adapterFor(s.ptr()), nullptr);   // its stream left with it
}

TEST_F(LabelBindingTables, LocalWritesOnAReplicaRaiseWithTheAttributeName) {
   Ptr<LabelBindingTable> w = Mpls::labelBindingTableFactory(rid);
   // Bound before the replica is made, so the replica has a member whose own attributes can be
   // tried as well.
   w->bindingIs(fec(0));
   Replicated<LabelBindingTable> r(w);
   LabelBindingTable& x = *r.replica;
   Ptr<Mpls::FecLabelSet> member = x.binding(fec(0));
   ASSERT_TRUE(member);
   // Each entry pairs a refused write with the attribute name its error must carry. The last three
   // go through the member, which has to be read-only just like the table.
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"binding", [&] { x.bindingIs(fec(3)); }},
      {"filteredFec", [&] { x.filteredFecIs(fec(1), true); }},
      {"lastFwdEqvClass", [&] { x.lastFwdEqvClassIs(fec(2)); }},
      {"lastLabel", [&] { x.lastLabelIs(MplsLabel(5)); }},
      {"changeCnt", [&] { x.changeCntIs(9); }},
      {"mplsLabel", [&] { member->mplsLabelIs(MplsLabel(5), true); }},
      {"labelSource", [&] { member->labelSourceIs(Mpls::staticFecBinding_); }},
      {"lastUpdate", [&] { member->lastUpdateIs(3.0); }},
   };
   AttrLogTestSupport::expectRefused(cases);
   // A refused write must leave nothing behind in the replica's output queue.
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

} // namespace
