// The segment-routing status of the state database with its adjacency segments: the owned
// children the constructor creates, renaming and removing them, the keyed collections, the
// destruction order, an adjacency segment's defaults and notification; records against byte
// fixtures both ways (the orphan, ±0x105, ±0x106, +0x108, +0x109, the adjacency segment's full
// flow without 0x104), refusals of a received flag word and protection mode, and churn of the
// whole tree against a replica.
#include "sr/Mpls.h"
#include "sr/SrStatusTree.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/AttrLogCodec.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Mpls::SegmentRouting;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::record;
using AttrLogTestSupport::Replicated;
using AttrLogTestSupport::str;
using Kiv::Ptr;
using ModelFixture::Recorder;
using SrStatusTree::adjKey;
using SrStatusTree::hop;
using SrStatusTree::prefix;
using SrStatusTree::rid;
using SrStatusTree::state;

// Each callback appends one word to heard, so a test can check the order and the number of
// notifications together. The words for the two owned tables carry no name, so a rename and a
// removal look the same here and only the count separates them.
struct StatusSeen : Recorder<Status::NotifieeConst> {
   using Recorder::Recorder;
   void onRouterId() override { heard.push_back("routerId"); }
   void onLocalReachability(Ulvix::IpGenPrefix const& p) override { heard.push_back("local " + Ulvix::valueToStrep(p).str()); }
   void onPeerReachabilityTable() override { heard.push_back("peer"); }
   void onNhIpTable() override { heard.push_back("nhIp"); }
   void onAdjacencySegment(AdjacencySegmentKey k) override { heard.push_back("adj " + std::to_string(k.sid().index())); }
   void onPfxSegmentFlagsTable(Mpls::RouterId const& k) override { heard.push_back("flags " + k.stringValue().str()); }
};

// Records which attribute changed but not its key or value: inserting, changing and removing a
// next hop all read "nexthop". Tests must therefore reason from the number of entries.
struct SegmentSeen : Recorder<AdjacencySegment::NotifieeConst> {
   using Recorder::Recorder;
   void onNexthop(Mpls::FibVia const&) override { heard.push_back("nexthop"); }
   void onStaticSid() override { heard.push_back("staticSid"); }
   void onFlags() override { heard.push_back("flags"); }
   void onNgbRtrid(Mpls::RouterId const&) override { heard.push_back("ngb"); }
};


TEST(SrStatusModel, OwnedChildrenCollectionsAndDestruction) {
   Ptr<Status> s = statusFactory("sr1");
   ASSERT_TRUE(s->peerReachabilityTable());
   ASSERT_TRUE(s->nhIpTable());
   EXPECT_EQ(s->peerReachabilityTable()->name(), Kiv::Name("sr1"));
   EXPECT_EQ(s->nhIpTable()->name(), Kiv::Name("sr1"));
   EXPECT_EQ(s->peerReachabilityTable()->parent(), s.ptr());
   EXPECT_EQ(s->nhIpTable()->parentAttrId(), 0x107);
   EXPECT_FALSE(s->v4FrrEnabled());
   StatusSeen seen(s);
   // Held in its own Ptr so that the table can still be examined once the status has let go of it.
   Ptr<IpReachabilityTable> first = s->peerReachabilityTable();
   // Asking for the name the table already has returns the same object and notifies nobody.
   EXPECT_EQ(s->peerReachabilityTableIs("sr1"), first);
   EXPECT_TRUE(seen.heard.empty());
   // A different name swaps in a new table instead of relabelling the old one, which loses its
   // parent. The swap is heard once, not as a removal plus a creation.
   Ptr<IpReachabilityTable> second = s->peerReachabilityTableIs("other");
   EXPECT_NE(second, first);
   EXPECT_EQ(first->parent(), nullptr);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"peer"});
   EXPECT_EQ(s->peerReachabilityTableDel(), second);
   // Removing an absent table returns null and is silent, so the two entries counted below are the
   // rename and the first removal.
   EXPECT_EQ(s->peerReachabilityTableDel(), nullptr);
   EXPECT_FALSE(s->peerReachabilityTable());
   EXPECT_EQ(seen.heard.size(), 2u);

   seen.heard.clear();
   // Three calls give two notifications: the new key is announced even though its value is false,
   // the repeat is silent, and the flip to true is announced.
   s->localReachabilityIs(prefix("10.0.0.0/8"), false);
   s->localReachabilityIs(prefix("10.0.0.0/8"), false);
   s->localReachabilityIs(prefix("10.0.0.0/8"), true);
   EXPECT_EQ(seen.heard.size(), 2u);
   Ptr<AdjacencySegment> a = s->adjacencySegmentIs(adjKey(16));
   EXPECT_EQ(s->adjacencySegmentIs(adjKey(16)), a);
   EXPECT_EQ(s->adjacencySegmentDel(adjKey(17)), nullptr);
   Ptr<PfxSegmentFlagsTable> f = s->pfxSegmentFlagsTableIs(rid(3));
   // This is the value the router id already has, hence no "routerId" in the expected list.
   s->routerIdIs(Mpls::RouterId());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"local 10.0.0.0/8", "local 10.0.0.0/8", "adj 16",
                                                   "flags " + rid(3).stringValue().str()}));
   seen.heard.clear();
   // Together with a and f, this keeps the children alive past the status, so their cleared
   // parents can be checked after its destruction.
   Ptr<Mpls::IntfIpToRouterIdMappingTable> nh = s->nhIpTable();
   s = nullptr;
   // Destruction announces the remaining owned table first, then the keyed children. There is no
   // "peer" because that table was removed earlier, and the prefix still in local reachability
   // goes silently.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"nhIp", "adj 16", "flags " + rid(3).stringValue().str()}));
   EXPECT_EQ(nh->parent(), nullptr);
   EXPECT_EQ(a->parent(), nullptr);
   EXPECT_EQ(f->parent(), nullptr);
}

TEST(SrAdjacencySegment, DefaultsDerivedSidAndNotification) {
   Ptr<Status> s = statusFactory("sr1");
   Ptr<AdjacencySegment> a = s->adjacencySegmentIs(AdjacencySegmentKey(SegmentIdentifier(16, false), true));
   EXPECT_EQ(a->sid(), SegmentIdentifier(16, false));
   EXPECT_EQ(a->name(), Kiv::Name());
   EXPECT_EQ(a->flags().value(), 0u);
   EXPECT_EQ(a->level(), 0);
   EXPECT_EQ(a->fecId(), Glima::Fib::FecId(0));
   EXPECT_EQ(a->protectionMode(), disabled_);
   EXPECT_EQ(a->rtrid(), Mpls::RouterId());
   EXPECT_FALSE(a->staticSid() || a->isLan() || a->initialized());
   SegmentSeen seen(a);
   a->staticSidIs(true);
   a->staticSidIs(true);
   // The flags are already 0, so this set adds nothing to heard.
   a->flagsIs(AdjacencySegmentFlags(0));
   a->nexthopIs(hop("10.0.0.1"), true);
   a->nexthopIs(hop("10.0.0.1"), true);
   a->nexthopIs(hop("10.0.0.1"), false);
   // Both removals return false, the first for an entry whose value was false and the second for a
   // missing one, so the result does not tell them apart. The third "nexthop" in heard does.
   EXPECT_FALSE(a->nexthopDel(hop("10.0.0.1")));
   EXPECT_FALSE(a->nexthopDel(hop("10.0.0.9")));
   for (U32 n : {1, 2, 3}) a->ngbRtridIs(rid(n), true);
   // Clearing the collection notifies per entry: three insertions and three removals make the six
   // "ngb" at the end.
   a->ngbRtridDelAll();
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"staticSid", "nexthop", "nexthop", "nexthop", "ngb", "ngb", "ngb",
                                                   "ngb", "ngb", "ngb"}));
}

TEST(SrStatusAttrLog, RecordsMatchTheirFixturesBothWays) {
   Replicated<Status> r(statusFactory("sr1"));
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(r.replica->peerReachabilityTable()->name(), Kiv::Name("sr1"));
   r.sa->doSerializeOrphan();
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].payload, concat({{0xF6, 0}, str("Mpls::SegmentRouting::Status"), {0xF6, 2}, str("sr1"), {0xF6, 3},
                                      be64(r.sa->entityId())}));
   Status& w = *r.writer;
   w.localReachabilityIs(prefix("10.0.0.0/8"), true);
   w.localReachabilityDel(prefix("10.0.0.0/8"));
   Ptr<IpReachabilityTable> peer = w.peerReachabilityTableIs("sr2");
   ASSERT_NE(r.link->a()->adapterFor(peer.ptr()), nullptr);
   // The id has to be read while the table is still attached: its adapter disappears with the
   // removal, yet the queued 0x106 record checked below contains this id.
   Kiv::EntityId const peerId = r.link->a()->adapterFor(peer.ptr())->entityId();
   w.peerReachabilityTableDel();
   EXPECT_EQ(r.link->a()->adapterFor(peer.ptr()), nullptr) << "its stream left with it";
   Ptr<AdjacencySegment> a = w.adjacencySegmentIs(adjKey(16));
   Ptr<PfxSegmentFlagsTable> f = w.pfxSegmentFlagsTableIs(rid(3));
   recs = r.queued();
   std::vector<Rec> own;
   for (Rec const& x : recs) {
      // Child objects queue records under their own entity ids; only those addressed to the status
      // itself are compared.
      if (x.entity == r.sa->entityId()) own.push_back(x);
   }
   ASSERT_EQ(own.size(), 6u);
   EXPECT_EQ(own[0].attr, 0x105);
   EXPECT_EQ(own[0].payload, concat({bytesOf(prefix("10.0.0.0/8")), {1}}));
   // A negative attribute id marks a removal. It carries just the key, whereas the addition before
   // it carries the key followed by the value byte.
   EXPECT_EQ(own[1].attr, -0x105);
   EXPECT_EQ(own[1].payload, bytesOf(prefix("10.0.0.0/8")));
   EXPECT_EQ(own[2].attr, 0x106);
   EXPECT_EQ(own[2].kind, 0x97);
   EXPECT_EQ(own[2].payload, concat({str("sr2"), be64(peerId)}));
   EXPECT_EQ(own[3].attr, -0x106);
   // A single owned table has no key, so its removal record has an empty payload.
   EXPECT_TRUE(own[3].payload.empty());
   EXPECT_EQ(own[4].attr, 0x108);
   // A keyed child is announced by its key and the entity id under which its own records follow.
   EXPECT_EQ(own[4].payload, concat({bytesOf(adjKey(16)), be64(r.link->a()->adapterFor(a.ptr())->entityId())}));
   EXPECT_EQ(own[5].attr, 0x109);
   EXPECT_EQ(own[5].payload, concat({bytesOf(rid(3)), be64(r.link->a()->adapterFor(f.ptr())->entityId())}));
   r.link->pump();
   EXPECT_EQ(state(*r.replica), state(w));

   // By hand on the receiving side.
   Kiv::EntityId const id = r.replicaSa().entityId();
   r.apply(record(id, 0x106, 0x97, concat({str("sr9"), be64(9100)})));
   ASSERT_TRUE(r.replica->peerReachabilityTable());
   EXPECT_EQ(r.replica->peerReachabilityTable()->name(), Kiv::Name("sr9"));
   // The id 9101 is chosen here and binds the new segment, which is why the next record can
   // address the segment by that number.
   r.apply(record(id, 0x108, 0x97, concat({bytesOf(adjKey(20, true)), be64(9101)})));
   ASSERT_TRUE(r.replica->adjacencySegment(adjKey(20, true)));
   r.apply(record(9101, 0x107, 0, be32(0x1f)));
   EXPECT_EQ(r.replica->adjacencySegment(adjKey(20, true))->flags().value(), 0x1fu);
   r.apply(record(id, -0x106, 0, {}));
   EXPECT_FALSE(r.replica->peerReachabilityTable());
   // A flag word above 0x1f and a protection mode outside the enumeration are refused.
   std::string const before = state(*r.replica);
   // The first word is just past the 0x1f accepted above.
   for (auto const& bad : {record(9101, 0x107, 0, be32(0x20)), record(9101, 0x10c, 0, be32(3))}) {
      // Fed by hand because processing must throw. The refused record is then dropped from the
      // input, so the second one is tried by itself, and the replica's text must not have moved.
      r.link->b()->in()->feed(bad.data(), bad.size());
      EXPECT_ANY_THROW(r.link->b()->processInput());
      r.link->b()->in()->dropRecord();
      EXPECT_EQ(state(*r.replica), before);
   }
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST(SrStatusAttrLog, AnAdjacencySegmentsFullFlowFramesItsCollectionsAndSkipsTheSid) {
   Ptr<Status> s = statusFactory("sr1");
   Ptr<AdjacencySegment> a = s->adjacencySegmentIs(adjKey(16));
   a->nexthopIs(hop("10.0.0.1"), true);
   a->ngbRtridIs(rid(2), false);
   a->levelIs(2);
   Replicated<Status> r(s);
   Kiv::StreamAdapter* asa = r.link->a()->adapterFor(a.ptr());
   ASSERT_NE(asa, nullptr);
   // The result is discarded on purpose, to keep setup records out of the flow examined below.
   r.sent();
   asa->kivInstantiateSerialize();
   r.link->a()->createFlowOut(asa, Kiv::ConnectDesc{}, false, 0x102);
   r.link->a()->runFlowOuts();
   std::vector<std::string> order;
   for (Rec const& x : r.sent()) {
      if (x.entity != asa->entityId()) continue;
      char b[24];
      // The longest text is six characters of prefix, "0x" and eight hex digits, 16 in all, which
      // fits the 24 bytes with its terminator.
      std::snprintf(b, sizeof b, "%s0x%x",
                    x.kind == Kiv::Connection::Out::recordKindTransaction ? (x.isMarker(0) ? "begin " : "end ") : "",
                    unsigned(x.attr));
      order.push_back(b);
   }
   // Attributes come in ascending id order, and scalars still at their defaults are sent too. Each
   // of the two collections holds one entry, so one record sits between its begin and end markers.
   std::vector<std::string> const expected = {"begin 0x103", "0x103", "end 0x103", "0x105", "0x106", "0x107", "0x108",
                                              "0x109", "begin 0x10a", "0x10a", "end 0x10a", "0x10b", "0x10c", "0x10d"};
   EXPECT_EQ(order, expected);
   // The list ends with 0, and the copy includes that terminator so that an extra id would fail
   // the comparison. The two ids are the ones framed above.
   EXPECT_EQ((std::vector<Kiv::AttributeId>(asa->attrIdsReqSync(), asa->attrIdsReqSync() + 3)),
             (std::vector<Kiv::AttributeId>{0x103, 0x10a, 0}));
   EXPECT_EQ((std::vector<Kiv::AttributeId>(r.sa->attrIdsReqSync(), r.sa->attrIdsReqSync() + 6)),
             (std::vector<Kiv::AttributeId>{0x105, 0x106, 0x107, 0x108, 0x109, 0}));
}

TEST(SrStatusAttrLog, ChurnOfTheWholeTreeAgainstAReplica) {
   Ptr<Status> s = statusFactory("sr1");
   Replicated<Status> r(s);
   ASSERT_TRUE(r.replica);
   // A fixed seed makes a failing sequence of changes repeatable.
   std::mt19937 rng(12101);
   AttrLogTestSupport::churnAgainstReplica(r, *s, rng, 25, 50, 300, SrStatusTree::randomStep,
                                           [](Status const& x) { return state(x); });
}

} // namespace
