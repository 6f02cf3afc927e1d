// The hardware model's attribute log: records against byte fixtures both ways (written bytes
// equal the fixture; the fixture applied gives the state), full-copy order and flow-outs started
// later, deferral under no room, a paused walk, sweeps, re-creation, wrapped records, read-only
// refusals and random churn of the whole tree against a replica over the loopback.
#include "HwFixture.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/AttrLogCodec.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"

#include <functional>

using namespace HwFixture;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::record;
using AttrLogTestSupport::Replicated;
using AttrLogTestSupport::str;
using Kiv::StreamAdapter;

namespace {

// Feeds one record to side b and expects it refused, the replica's state unchanged.
template <typename E>
void expectRefused(Replicated<E>& r, std::vector<U8> const& bytes, std::function<std::string()> const& state) {
   // The state is taken as a string before the bytes go in, so the check covers whatever the
   // callback prints and not just the member the record aimed at.
   std::string const before = state();
   r.link->b()->in()->feed(bytes.data(), bytes.size());
   // processInput must throw on the record. The record is then dropped by hand, before the states
   // are compared, so that the input is ready for the next one.
   EXPECT_ANY_THROW(r.link->b()->processInput());
   r.link->b()->in()->dropRecord();
   EXPECT_EQ(state(), before);
}

// Works in two halves. First the writer is changed and the bytes it queues are compared with
// fixtures; then hand-made bytes are fed to side b and the replica's state and notifications are
// checked. An encoder and a decoder that were wrong in the same way would pass a plain round trip
// but fail here.
TEST(HardwareAttrLog, StatusRecordsMatchTheirFixturesBothWays) {
   Replicated<Hw::Status> r(Hw::statusFactory("hw"));
   // The replica is expected before this test pumps anything, so building the Replicated has
   // already carried the first copy across.
   ASSERT_TRUE(r.replica);
   // The orphan record: the type name, the name, the entity id.
   r.sa->doSerializeOrphan();
   // sent() takes the records off the output without handing them to the replica, which is why the
   // next look at the output finds one record and not two.
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   // The record itself is addressed to entity 1. The id of the entity it describes is at the end
   // of the payload, after the 0xF6 3 tag.
   EXPECT_EQ(recs[0].entity, 1u);
   EXPECT_EQ(recs[0].attr, 0x88);
   EXPECT_EQ(recs[0].payload, concat({{0xF6, 0}, str("Mpls::Hardware::Status"), {0xF6, 2}, str("hw"),
                                      {0xF6, 3}, be64(r.sa->entityId())}));
   Kiv::EntityId const statusId = r.replicaSa().entityId();

   // adjacencyIs(9): +0x103, kind 0x97, the index, the child's entity id.
   Ptr<Hw::Adjacency> a = r.writer->adjacencyIs(9);
   // queued() only looks: the record stays on the output, and the pump below is what makes the
   // replica's adjacency 9 appear.
   recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   // The child has an adapter, and so an id, as soon as its creation is queued. The payload is
   // therefore 16 bytes: the index 9 and then this id, both big-endian.
   Kiv::EntityId const childId = r.link->a()->adapterFor(a.ptr())->entityId();
   EXPECT_EQ(recs[0].attr, 0x103);
   EXPECT_EQ(recs[0].kind, 0x97);
   EXPECT_EQ(recs[0].payload, concat({be64(9), be64(childId)}));
   r.link->pump();
   ASSERT_TRUE(r.replica->adjacency(9));

   Mpls::ViaSet const s = viaSet({"10.0.0.1", "10.0.0.2"});
   Ptr<Hw::MulticastAdjacency> m = r.writer->multicastAdjacencyIs(4, s);
   // delivered() returns the records and also lets side b apply them, so from here on the replica
   // keeps up without a separate pump.
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x106);
   // The via set sits between the index and the child's id because creation is its one chance to
   // travel: a later 0x182 for a multicast adjacency is refused.
   EXPECT_EQ(recs[0].payload, concat({be64(4), bytesOf(s), be64(r.link->a()->adapterFor(m.ptr())->entityId())}));

   r.writer->routeIs(route(16, 9));
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x107);
   EXPECT_EQ(recs[0].payload, bytesOf(route(16, 9)));
   // The same payload again, spelled out field by field: the key's bytes, the adjacency index in
   // eight bytes, the payload type in four and two zero bytes. This pins the layout itself, where
   // the line before only pins agreement with bytesOf.
   EXPECT_EQ(recs[0].payload, concat({bytesOf(key(16)), be64(9), be32(Mpls::mplsIp_), {0, 0}}));
   r.writer->routeDel(key(16));
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   // A removal is the attribute id negated, with the key alone as its payload. The value that was
   // stored under the key is not sent.
   EXPECT_EQ(recs[0].attr, -0x107);
   EXPECT_EQ(recs[0].payload, bytesOf(key(16)));
   r.writer->nexthopResolutionAllowDefaultRouteIs(true);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x108);
   EXPECT_EQ(recs[0].payload, std::vector<U8>{1});
   EXPECT_EQ(state(*r.replica), state(*r.writer));

   // The same bodies written by hand give the state on the receiving side.
   StatusRecorder seen(r.replica);
   // The id 7001 is picked by the sender and the receiver binds the new child to it. That binding
   // is what lets the record for entity 7001 at the end of this test reach adjacency 11.
   r.apply(record(statusId, 0x103, 0x97, concat({be64(11), be64(7001)})));
   r.apply(record(statusId, 0x106, 0x97, concat({be64(12), bytesOf(s), be64(7002)})));
   r.apply(record(statusId, 0x107, 0, bytesOf(route(17, 11, Mpls::mplsIp_, 2))));
   r.apply(record(statusId, 0x108, 0, {0}));
   r.apply(record(statusId, -0x103, 0, be64(9)));
   r.apply(record(statusId, -0x102, 0, be64(99)));   // an absent index: nothing
   ASSERT_TRUE(r.replica->adjacency(11));
   ASSERT_TRUE(r.replica->multicastAdjacency(12));
   EXPECT_EQ(r.replica->multicastAdjacency(12)->viaSet(), s);
   EXPECT_EQ(r.replica->route(key(17)), route(17, 11, Mpls::mplsIp_, 2));
   EXPECT_FALSE(r.replica->nexthopResolutionAllowDefaultRoute());
   EXPECT_FALSE(r.replica->adjacency(9));
   // Six records were applied but five notifications are expected: removing index 99, which is
   // absent, must stay silent.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 11", "mcast 12", "route " + key(17).stringValue().str(),
                                                   "resolution", "adj 9"}));
   EXPECT_EQ(r.link->b()->out()->queued(), 0u) << "nothing echoed";
   // A received child of index 11 applied to its member's own stream then.
   r.apply(record(7001, 0x103, 0, {1}));
   EXPECT_TRUE(r.replica->adjacency(11)->unprogrammed());
}

TEST(HardwareAttrLog, AdjacencyRecordsOrphansAndReferences) {
   // The adjacency is made before the link, so it belongs to the first copy, and the records read
   // below are only those of the changes made here.
   Ptr<Hw::Status> w = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = w->adjacencyIs(3);
   Replicated<Hw::Status> r(w);
   ASSERT_TRUE(r.replica);
   Kiv::StreamAdapter* asa = r.link->a()->adapterFor(a.ptr());
   ASSERT_NE(asa, nullptr);
   // The orphan record of an adjacency names both types, most derived first, and the index.
   asa->doSerializeOrphan();
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   // One 0xF6 0 tag covers both type names, which follow each other with no tag between them. The
   // index comes next as eight bytes, where the status has its name string.
   EXPECT_EQ(recs[0].payload, concat({{0xF6, 0}, str("Mpls::Hardware::Adjacency"),
                                      str("Mpls::Hardware::AdjacencyBase"), {0xF6, 2}, be64(3), {0xF6, 3},
                                      be64(asa->entityId())}));
   // unprogrammed 0x103, a via +0x182 / -0x182, the link +0x183.
   a->unprogrammedIs(true);
   Hw::Via const v = hwVia("10.0.0.1");
   // There is room on the output, so adding and then removing the same via gives two records. With
   // no room the two changes would be owed under one key and leave as one record.
   a->viaIs(v, true);
   a->viaDel(v);
   // The link is null already, so this write queues nothing: five calls are made here but four
   // records are expected. The fourth is the status's own 0x102 for the new layer-2 member, not a
   // record of the adjacency.
   a->l2AdjacencyIs(nullptr);
   Ptr<Hw::L2Adjacency> l2 = w->l2AdjacencyIs(5);
   recs = r.queued();
   ASSERT_EQ(recs.size(), 4u);
   EXPECT_EQ(recs[0].attr, 0x103);
   EXPECT_EQ(recs[0].payload, std::vector<U8>{1});
   EXPECT_EQ(recs[1].attr, 0x182);
   EXPECT_EQ(recs[1].payload, concat({bytesOf(v), {1}}));
   EXPECT_EQ(recs[2].attr, -0x182);
   EXPECT_EQ(recs[2].payload, bytesOf(v));
   EXPECT_EQ(recs[3].attr, 0x102);
   // queued() left the four records in place. Pumping them out here means that the next
   // delivered() holds the link record alone.
   r.link->pump();
   a->l2AdjacencyIs(l2);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].entity, asa->entityId());
   EXPECT_EQ(recs[0].attr, 0x183);
   // A reference travels as the target's entity id on this connection and not as its index 5.
   EXPECT_EQ(recs[0].payload, be64(r.link->a()->adapterFor(l2.ptr())->entityId()));
   ASSERT_TRUE(r.replica->adjacency(3)->l2Adjacency());
   // Compares pointers: the link must lead to the very object the replica status holds as member
   // 5, not to a copy with equal contents.
   EXPECT_EQ(r.replica->adjacency(3)->l2Adjacency(), r.replica->l2Adjacency(5));
   a->l2AdjacencyIs(nullptr);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].payload, be64(0)) << "eight zero bytes for null";
   EXPECT_FALSE(r.replica->adjacency(3)->l2Adjacency());

   // A link to an entity the connection does not know, or of another type, is refused.
   Kiv::EntityId const replicaAdj = r.link->b()->adapterFor(r.replica->adjacency(3).ptr())->entityId();
   Kiv::EntityId const replicaStatus = r.replicaSa().entityId();
   // The link was cleared just above, so an unchanged state here means that it is still null after
   // both refusals.
   auto const st = [&] { return state(*r.replica); };
   expectRefused(r, record(replicaAdj, 0x183, 0, be64(777777)), st);
   expectRefused(r, record(replicaAdj, 0x183, 0, be64(replicaStatus)), st);
   // A link to a layer-2 adjacency that reaches the connection only through the reference.
   Ptr<Hw::L2Adjacency> loose = Hw::l2AdjacencyFactory(8);
   // The via set is filled before the link is made. No change notification can carry it later, so
   // it has to arrive with the first copy that the reference sets off.
   loose->l2ViaSetIs(l2ViaSet({16}));
   a->l2AdjacencyIs(loose);
   r.link->pump();
   ASSERT_TRUE(r.replica->adjacency(3)->l2Adjacency());
   EXPECT_EQ(r.replica->adjacency(3)->l2Adjacency()->index(), 8u);
   EXPECT_EQ(r.replica->adjacency(3)->l2Adjacency()->l2ViaSet(), l2ViaSet({16}));
}

// Attribute ids count per type: 0x103 is the via set of a layer-2 adjacency but the unprogrammed
// flag of a plain one, and 0x182 is a single via here but a collection there. A record can
// therefore be read only once the type of its entity is known.
TEST(HardwareAttrLog, KindsOfAdjacencyCarryTheirOwnAttributes) {
   Ptr<Hw::Status> w = Hw::statusFactory("hw");
   Replicated<Hw::Status> r(w);
   Ptr<Hw::PwAdjacency> pw = w->pwAdjacencyIs(2);
   Ptr<Hw::ExtFecAdjacency> fec = w->extFecAdjacencyIs(3);
   Ptr<Hw::L2Adjacency> l2 = w->l2AdjacencyIs(4);
   // Clears the three creation records, so that the five writes below match the five records one
   // to one.
   r.link->pump();
   pw->viaIs(pwVia("Ethernet2"));
   // Each byte of this value is different, so a swapped or shortened encoding cannot pass the
   // comparison below.
   fec->fecIdIs(Glima::Fib::FecId(0x0102030405060708));
   fec->labelActionIs(Ulvix::MplsLabelAction::pop);
   fec->payloadTypeIs(Mpls::ipv4_);
   l2->l2ViaSetIs(l2ViaSet({16, 17}));
   std::vector<Rec> recs = r.delivered();
   ASSERT_EQ(recs.size(), 5u);
   EXPECT_EQ(recs[0].attr, 0x182);
   EXPECT_EQ(recs[0].payload, bytesOf(pwVia("Ethernet2")));
   EXPECT_EQ(recs[1].payload, be64(0x0102030405060708));
   EXPECT_EQ(recs[2].payload, be32(U32(Ulvix::MplsLabelAction::pop)));
   EXPECT_EQ(recs[3].attr, 0x184);
   EXPECT_EQ(recs[3].payload, be32(2));
   EXPECT_EQ(recs[4].attr, 0x103);
   EXPECT_EQ(recs[4].payload, bytesOf(l2ViaSet({16, 17})));
   EXPECT_EQ(state(*r.replica), state(*w));
   // The multicast adjacency's via set travels only in the creation record: 0x182 is no update.
   Ptr<Hw::MulticastAdjacency> m = w->multicastAdjacencyIs(6, viaSet({"10.0.0.1"}));
   r.link->pump();
   Kiv::EntityId const mid = r.link->b()->adapterFor(r.replica->multicastAdjacency(6).ptr())->entityId();
   auto const st = [&] { return state(*r.replica); };
   // The body is a well-formed via set for an entity the connection knows, so the refusal comes
   // from the attribute itself. Changing the set takes a new creation record under the same index.
   expectRefused(r, record(mid, 0x182, 0, bytesOf(viaSet({"10.0.0.9"}))), st);
}

TEST(HardwareAttrLog, CapabilityFullFlowSkipsTheComputedAttribute) {
   Ptr<Hw::Capability> c = Hw::capabilityFactory("cap");
   // The test never sets mplsMultiLabelLookupSupported. The replica is expected to report it as
   // true because the count of 3 arrived.
   c->mplsLookupLabelMaxCountIs(3);
   c->mplsMulticastSupportedIs(true);
   Replicated<Hw::Capability> r(c);
   ASSERT_TRUE(r.replica);
   EXPECT_TRUE(r.replica->mplsMultiLabelLookupSupported());
   EXPECT_TRUE(r.replica->mplsMulticastSupported());
   // Starts a full copy again, since the first one was already consumed when the link was built.
   r.sa->kivInstantiateSerialize();
   r.link->a()->runFlowOuts();
   std::vector<Kiv::AttributeId> ids;
   std::vector<std::vector<U8>> bodies;
   for (Rec const& x : r.sent()) {
      // Records addressed to other entities, such as orphan records for entity 1, would upset the
      // list of attribute ids, so they are skipped.
      if (x.entity != r.sa->entityId()) continue;
      ids.push_back(x.attr);
      bodies.push_back(x.payload);
   }
   // The list goes from 0x109 to 0x10b: 0x10a is not sent. The ids and the bodies share positions,
   // so bodies[7] belongs to 0x109, the count of 3, and bodies[9] to 0x10c, the multicast flag set
   // above.
   EXPECT_EQ(ids, (std::vector<Kiv::AttributeId>{0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109,
                                                 0x10b, 0x10c}));
   ASSERT_EQ(bodies.size(), 10u);
   EXPECT_EQ(bodies[7], be32(3));
   EXPECT_EQ(bodies[9], std::vector<U8>{1});
   r.sa->doSerializeOrphan();
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].payload, concat({{0xF6, 0}, str("Mpls::Hardware::Capability"), {0xF6, 2}, str("cap"),
                                      {0xF6, 3}, be64(r.sa->entityId())}));
   // A replica on a read-only proxy refuses the peer's records; a local write on the replica
   // raises naming the attribute.
   r.replicaSa().flagIs(StreamAdapter::readOnlyProxy, true);
   c->mplsLookupLabelMaxCountIs(1);
   EXPECT_ANY_THROW(r.link->pump());
   // Had the count of 1 been applied, this value would be worked out from it. It still follows
   // from the earlier count of 3.
   EXPECT_TRUE(r.replica->mplsMultiLabelLookupSupported());
   // With the proxy flag off again, the write below shows that a replica refuses local changes by
   // itself and does not depend on that flag.
   r.replicaSa().flagIs(StreamAdapter::readOnlyProxy, false);
   try {
      r.replica->mplsPhpTtlSupportedIs(true);
      ADD_FAILURE() << "a local write on a read-only replica";
   } catch (Kiv::AttrLogReadOnlyException const& e) {
      EXPECT_NE(std::string(e.what()).find("mplsPhpTtlSupported"), std::string::npos) << e.what();
   }
   EXPECT_FALSE(r.replica->mplsPhpTtlSupported());
}

// The status adapter's own records as "begin C", "end C" and "C" (hex ids).
std::vector<std::string> summary(std::vector<Rec> const& recs, Kiv::EntityId id) {
   // Records of other entities are left out, so a test can compare one adapter's stream without
   // listing the records of its children or referred entities.
   std::vector<std::string> out;
   char buf[32];
   for (Rec const& x : recs) {
      if (x.entity != id) continue;
      // The id is printed without its sign, since %x would show -0x103 as 0xfffffefd. The minus is
      // put in front afterwards, which gives "-0x103". A marker of type 0 becomes "begin" and any
      // other marker "end".
      std::snprintf(buf, sizeof buf, "%s0x%x",
                    x.kind == Kiv::Connection::Out::recordKindTransaction ? (x.isMarker(0) ? "begin " : "end ") : "",
                    unsigned(x.attr < 0 ? -x.attr : x.attr));
      out.push_back((x.attr < 0 ? "-" : "") + std::string(buf));
   }
   return out;
}

TEST(HardwareAttrLog, FullFlowOrderAndFlowOutsStartedLater) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   s->routeIs(route(16, 1));
   s->routeIs(route(17, 1));
   Replicated<Hw::Status> r(s);
   r.sent();
   // Starts a flow-out by hand at the first attribute, 0x102. The copy sent when the link was
   // built has been taken off the output just before, so what follows comes from this flow-out
   // alone.
   r.link->a()->createFlowOut(r.sa.ptr(), Kiv::ConnectDesc{}, false, 0x102);
   r.link->a()->runFlowOuts();
   std::vector<std::string> expected;
   // The five child collections are empty, yet each still sends its begin and end marker. The
   // receiver needs the pair to learn that the collection is empty and to drop members it may
   // still hold.
   for (int id = 0x102; id <= 0x106; ++id) {
      char b[16];
      std::snprintf(b, sizeof b, "0x%x", id);
      expected.push_back(std::string("begin ") + b);
      expected.push_back(std::string("end ") + b);
   }
   // The two routes travel between the markers of 0x107. The last attribute, 0x108, is a single
   // value and so has no markers.
   for (char const* x : {"begin 0x107", "0x107", "0x107", "end 0x107", "0x108"}) expected.push_back(x);
   EXPECT_EQ(summary(r.sent(), r.sa->entityId()), expected);
   // A start beyond the last attribute id leaves nothing to walk, so not even a marker may be
   // sent.
   r.link->a()->createFlowOut(r.sa.ptr(), Kiv::ConnectDesc{}, false, 0x7fffffff);
   r.link->a()->runFlowOuts();
   EXPECT_TRUE(r.sent().empty());
   // The list ends with a zero, which is why seven entries are read for six ids. It names the
   // collections, those sent between markers; 0x108 is not among them.
   EXPECT_EQ((std::vector<Kiv::AttributeId>(r.sa->attrIdsReqSync(), r.sa->attrIdsReqSync() + 7)),
             (std::vector<Kiv::AttributeId>{0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0}));
}

TEST(HardwareAttrLog, ChangesUnderNoRoomCollapseIntoOneRecord) {
   Replicated<Hw::Status> r(Hw::statusFactory("hw"));
   r.link->pump();
   // With no room a change is noted as owed under its key instead of being written, and the value
   // is read when the record is finally made.
   r.link->a()->out()->roomIs(0);
   r.writer->routeIs(route(16, 1));
   r.writer->routeIs(route(16, 2));
   r.writer->routeIs(route(16, 3));
   r.writer->routeIs(route(18, 3));
   r.writer->routeDel(key(18));
   EXPECT_TRUE(r.queued().empty());
   r.link->a()->out()->roomIs(1 << 20);
   r.link->a()->runFlowOuts();
   std::vector<Rec> recs = r.delivered();
   // Five changes leave as two records. Key 16 goes out once with its last value, 3. Key 18 goes
   // out as a removal although its addition was never sent, so the peer must accept the removal of
   // a key it does not have.
   ASSERT_EQ(recs.size(), 2u);
   std::vector<std::vector<U8>> bodies = {recs[0].payload, recs[1].payload};
   // The bodies are searched rather than compared by position, because the order in which owed
   // keys are sent is not part of what is tested.
   EXPECT_NE(std::find(bodies.begin(), bodies.end(), bytesOf(route(16, 3))), bodies.end());
   EXPECT_NE(std::find(bodies.begin(), bodies.end(), bytesOf(key(18))), bodies.end());
   EXPECT_EQ(r.replica->route(key(16)), route(16, 3));
}

// Drives the serializer of one collection directly, with one byte of room and then with plenty, to
// stop the walk at a known member and see how it goes on.
TEST(HardwareAttrLog, APausedWalkResumesWithoutASecondBeginMarker) {
   for (bool removeBookmarked : {false, true}) {
      SCOPED_TRACE(removeBookmarked ? "bookmarked member removed" : "plain");
      Ptr<Hw::Status> s = Hw::statusFactory("hw");
      for (U64 i : {1, 2, 3}) s->adjacencyIs(i);
      // Records the collection's own iteration order, which need not be the order of insertion.
      // order[1] is then the member the walk stops at after sending the first one.
      std::vector<U64> order;
      for (auto i = s->adjacencyIteratorConst(); i; ++i) order.push_back(i->key());
      Replicated<Hw::Status> r(s);
      auto& sa = static_cast<Hw::Status::KivNboAttrLogSa&>(*r.sa);
      sa.kivInstantiateSerialize();
      r.sent();
      ASSERT_NE(sa.flowOut(), nullptr);
      {
         // The anchor's scope stands in for a scheduled run of the flow-out, since the serializer
         // is called here directly. It is closed before the member is removed below, so that
         // removal counts as an ordinary change.
         Kiv::StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
         sa.flowOut()->attrIdIs(0x103);
         // One byte of room still lets the begin marker and one member out; the walk stops after
         // that. The false result says that it has to be called again.
         r.link->a()->out()->roomIs(1);
         EXPECT_FALSE(sa.kivHandleAdjacencySerializeColl());
      }
      std::vector<std::string> first = summary(r.sent(), sa.entityId());
      EXPECT_EQ(first, (std::vector<std::string>{"begin 0x103", "0x103"}));
      if (removeBookmarked) {
         // The room is taken away first, so the removal is owed and not written at once. It hits
         // the very member where the walk is to resume, which must then go on from the next one.
         r.link->a()->out()->roomIs(0);
         s->adjacencyDel(order[1]);
      }
      r.link->a()->out()->roomIs(1 << 20);
      {
         Kiv::StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
         // Set to the same attribute as in the first call, so the walk resumes in the collection
         // where it stopped.
         sa.flowOut()->attrIdIs(0x103);
         EXPECT_TRUE(sa.kivHandleAdjacencySerializeColl());
      }
      std::vector<std::string> rest = summary(r.sent(), sa.entityId());
      // The end marker drops members not sent since the begin marker. A second begin would leave
      // the first member out of that span, and the receiver could lose it.
      EXPECT_EQ(std::count(rest.begin(), rest.end(), "begin 0x103"), 0);
      EXPECT_EQ(std::count(rest.begin(), rest.end(), "end 0x103"), 1);
      if (removeBookmarked) {
         EXPECT_EQ(std::count(rest.begin(), rest.end(), "-0x103"), 1) << "the removal is owed and sent";
      } else {
         // Three members, of which one went out before the pause: the other two and the end marker
         // remain.
         EXPECT_EQ(rest, (std::vector<std::string>{"0x103", "0x103", "end 0x103"}));
      }
   }
}

TEST(HardwareAttrLog, TheEndMarkerSweepsRoutesViasAndChildrenWithoutEcho) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   for (U32 l : {16, 17, 18}) s->routeIs(route(l, 1));
   for (U64 i : {1, 2}) s->pwAdjacencyIs(i);
   Ptr<Hw::Adjacency> a = s->adjacencyIs(5);
   a->viaIs(hwVia("10.0.0.1"), true);
   a->viaIs(hwVia("10.0.0.2"), false);
   Replicated<Hw::Status> r(s);
   ASSERT_EQ(state(*r.replica), state(*s));
   Kiv::EntityId const statusId = r.replicaSa().entityId();
   Kiv::EntityId const adjId = r.link->b()->adapterFor(r.replica->adjacency(5).ptr())->entityId();
   StatusRecorder seen(r.replica);
   // Builds a marker as side a would send it: the marker type, 0 for begin and 2 for end, and a
   // second word of zero.
   auto marker = [](Kiv::EntityId e, Kiv::AttributeId id, U32 type) {
      return record(e, id, Kiv::Connection::Out::recordKindTransaction, concat({be32(type), be32(0)}));
   };
   r.apply(marker(statusId, 0x107, 0));
   // Only route 17 is repeated between the markers, so the end marker must remove 16 and 18.
   r.apply(record(statusId, 0x107, 0, bytesOf(route(17, 1))));
   r.apply(marker(statusId, 0x107, 2));
   // A begin followed at once by an end describes an empty collection, so both pseudowire members
   // go.
   r.apply(marker(statusId, 0x104, 0));
   r.apply(marker(statusId, 0x104, 2));
   // The vias belong to the adjacency, so their markers carry its entity id. Sweeps of two
   // entities do not mix.
   r.apply(marker(adjId, 0x182, 0));
   r.apply(record(adjId, 0x182, 0, concat({bytesOf(hwVia("10.0.0.2")), {0}})));
   r.apply(marker(adjId, 0x182, 2));
   EXPECT_EQ(r.replica->routeSize(), 1u);
   EXPECT_EQ(r.replica->route(key(17)), route(17, 1));
   EXPECT_EQ(r.replica->pwAdjacencySize(), 0u);
   EXPECT_EQ(r.replica->adjacency(5)->viaSize(), 1u);
   EXPECT_TRUE(r.replica->adjacency(5)->viaContains(hwVia("10.0.0.2")));
   std::vector<std::string> heard = seen.heard;
   // Sorted because the order in which a sweep removes members is not promised.
   std::sort(heard.begin(), heard.end());
   // Route 17 is missing from the list: receiving a value the replica already has notifies nobody.
   // The swept via is missing too, as it changes the adjacency and not the status being recorded.
   EXPECT_EQ(heard, (std::vector<std::string>{"pw 1", "pw 2", "route " + key(16).stringValue().str(),
                                              "route " + key(18).stringValue().str()}));
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST(HardwareAttrLog, AReceivedMulticastCreationWithAnotherViaSetReplacesTheMember) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   s->multicastAdjacencyIs(5, viaSet({"10.0.0.1"}));
   Replicated<Hw::Status> r(s);
   // Keeping this pointer holds the old member alive, so the new one cannot get the same address
   // and the comparison below is meaningful.
   Ptr<Hw::MulticastAdjacency> before = r.replica->multicastAdjacency(5);
   ASSERT_TRUE(before);
   StatusRecorder seen(r.replica);
   Kiv::EntityId const statusId = r.replicaSa().entityId();
   // The index is taken but the via set differs. Since the set of an existing member cannot be
   // changed, the receiver must remove the member and create another, bound to the new id 8100.
   EXPECT_NO_THROW(r.apply(record(statusId, 0x106, 0x97, concat({be64(5), bytesOf(viaSet({"10.0.0.9"})), be64(8100)}))));
   ASSERT_TRUE(r.replica->multicastAdjacency(5));
   EXPECT_NE(r.replica->multicastAdjacency(5), before);
   EXPECT_EQ(r.replica->multicastAdjacency(5)->viaSet(), viaSet({"10.0.0.9"}));
   // Heard twice for one record: once for the removal of the old member and once for the arrival
   // of the new one.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"mcast 5", "mcast 5"}));
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST(HardwareAttrLog, WrappedRecordsSkipUnknownArgumentsAndRefuseBadLengths) {
   Replicated<Hw::Status> r(Hw::statusFactory("hw"));
   Kiv::EntityId const statusId = r.replicaSa().entityId();
   std::vector<U8> const s = bytesOf(viaSet({"10.0.0.1"}));
   // 144 holding 0x106 and one argument this side does not know before M.
   U16 const header = 4 + 4 + 4;
   // M is the offset in the body where the child's id begins: 16 bytes before the index, 8 for the
   // index, the via set and 4 for the unknown argument, so 28 plus the size of the set. A reader
   // that went on from the end of the via set instead of jumping to M would take 0x01020304 for
   // the first half of the id.
   U16 const argEnd = U16(header + 4 + 8 + s.size() + 4);
   r.apply(record(statusId, 0x90, 0, concat({{U8(header >> 8), U8(header)}, {U8(argEnd >> 8), U8(argEnd)},
                                             be32(0x82), be32(0x106), be32(0xdeadbeef), be64(5), s,
                                             be32(0x01020304), be64(8200)})));
   ASSERT_TRUE(r.replica->multicastAdjacency(5));
   EXPECT_EQ(r.replica->multicastAdjacency(5)->viaSet(), viaSet({"10.0.0.1"}));
   // -144 holding -0x106: a removal.
   r.apply(record(statusId, -0x90, 0, concat({{0, 8}, {0, 0}, be32(U32(-0x106)), be64(5)})));
   EXPECT_FALSE(r.replica->multicastAdjacency(5));
   // L or M outside the body, or M before the end of the known arguments: refused.
   auto const st = [&] { return state(*r.replica); };
   struct Bad {
      char const* what;
      U16 l, m;
   } const bad[] = {{"L below 4", 2, 0}, {"L beyond the body", 300, 0}, {"M before the arguments' end", header, U16(header + 6)},
                    {"M beyond the body", header, 400}};
   // In the third row M is 18, which falls inside the index at bytes 16 to 23, so the id would
   // overlap an argument that is known. The rows with 300 and 400 point past the end of the body.
   for (Bad const& b : bad) {
      SCOPED_TRACE(b.what);
      expectRefused(r, record(statusId, 0x90, 0, concat({{U8(b.l >> 8), U8(b.l)}, {U8(b.m >> 8), U8(b.m)},
                                                         be32(0x82), be32(0x106), be32(0), be64(6), s, be64(8300)})),
                    st);
      // The refusal must come before anything is created, so index 6 may not be left behind half
      // made.
      EXPECT_FALSE(r.replica->multicastAdjacency(6));
   }
}

TEST(HardwareAttrLog, ReadOnlyReplicasRefuseLocalWritesAndProxiesRefuseRecords) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = s->adjacencyIs(1);
   s->l2AdjacencyIs(2);
   Replicated<Hw::Status> r(s);
   Hw::Status& x = *r.replica;
   Ptr<Hw::Adjacency> ra = x.adjacency(1);
   // Each case pairs a write with the attribute name it is listed under. The targets exist where
   // they are needed, such as adjacency 1 and layer-2 adjacency 2, so the writes fail for being
   // local and not for bad arguments.
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"route", [&] { x.routeIs(route(16, 1)); }},
      {"nexthopResolutionAllowDefaultRoute", [&] { x.nexthopResolutionAllowDefaultRouteIs(true); }},
      {"pwAdjacency", [&] { x.pwAdjacencyIs(3); }},
      {"adjacency", [&] { x.adjacencyDel(1); }},
      {"via", [&] { ra->viaIs(hwVia("10.0.0.1"), true); }},
      {"l2Adjacency", [&] { ra->l2AdjacencyIs(x.l2Adjacency(2)); }},
      {"unprogrammed", [&] { ra->unprogrammedIs(true); }},
   };
   std::string const before = state(x);
   // This is the support library's function, which takes the whole list of writes, and not the
   // template at the top that feeds one record.
   AttrLogTestSupport::expectRefused(cases);
   EXPECT_EQ(state(x), before);
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
   r.replicaSa().flagIs(StreamAdapter::readOnlyProxy, true);
   // The write itself succeeds, as it is made on the writer. It is the record it causes that side
   // b must refuse when the link is pumped.
   s->routeIs(route(20, 1));
   EXPECT_ANY_THROW(r.link->pump());
   EXPECT_EQ(state(x), before);
}

// The replica of the first entity of type T on side b.
template <typename T>
Ptr<T> replicaOf(Kiv::NboAttrLog::Loopback& link) {
   // Returns the first match in the order of replicas(), so it is meant for types with a single
   // replica on the link. Null means that none has arrived.
   for (Ptr<Kiv::Entity> const& e : link.b()->replicas()) {
      if (Ptr<T> p = Kiv::ptrCast<T>(e)) return p;
   }
   return nullptr;
}

// A status with adjacencies 3 and 4 replicated on a loopback, and an adjacency set of index 7
// (members 1 -> 3, 2 -> 4, best metric 1) published on the same output after it.
struct SetOnLink {
   // The members below are initialised before this body runs, so the status and its adjacencies
   // are already replicated when the set is filled.
   SetOnLink() {
      set->adjacencyIs(Mpls::RouteMetric(1), a);
      set->adjacencyIs(Mpls::RouteMetric(2), b);
      set->bestMetricIs(Mpls::RouteMetric(1));
      // The set's adapter writes to the same output as the status. Its references can then use the
      // ids that adjacencies 3 and 4 already have on this connection.
      setSa = set->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, r.link->a()->out());
      setSa->kivInstantiateSerialize();
      r.link->pump();
      // Null if the set did not arrive, so the tests check it before they use it.
      replica = replicaOf<Hw::AdjacencySet>(*r.link);
   }
   // The entity id of a replica of side b, as both sides call it.
   Kiv::EntityId idOf(Kiv::Entity const* e) { return r.link->b()->adapterFor(e)->entityId(); }
   std::string replicaState() { return state(*replica); }

   // The declaration order matters: the status comes first, then its adjacencies, and then the
   // Replicated that copies all three. Moving r above a and b would leave the adjacencies out of
   // the first copy.
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = s->adjacencyIs(3), b = s->adjacencyIs(4);
   Replicated<Hw::Status> r{s};
   Ptr<Hw::AdjacencySet> set = Hw::adjacencySetFactory(7);
   Ptr<Kiv::Entity::KivNboAttrLogSa> setSa;
   Ptr<Hw::AdjacencySet> replica;
};

TEST(HardwareAttrLog, AdjacencySetRecordsMatchTheirFixturesBothWays) {
   SetOnLink t;
   ASSERT_TRUE(t.replica);
   EXPECT_EQ(state(*t.replica), state(*t.set));
   EXPECT_EQ(t.replica->adjacency(Mpls::RouteMetric(1)), t.r.replica->adjacency(3)) << "the status's own member";
   // The orphan record names both types, most derived first, then the index.
   t.setSa->doSerializeOrphan();
   std::vector<Rec> recs = t.r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].payload, concat({{0xF6, 0}, str("Mpls::Hardware::AdjacencySet"), str("Mpls::Hardware::AdjacencyBase"),
                                      {0xF6, 2}, be64(7), {0xF6, 3}, be64(t.setSa->entityId())}));
   // +0x182 the metric byte and the adjacency's id, -0x182 the metric byte (null removes),
   // 0x183 the metric byte, 0x103 the base's bool.
   Kiv::EntityId const aId = t.r.link->a()->adapterFor(t.a.ptr())->entityId();
   t.set->adjacencyIs(Mpls::RouteMetric(3), t.a);
   // Setting null under a metric is a removal: it is sent as -0x182 with the metric alone, just
   // like the adjacencyDel that follows.
   t.set->adjacencyIs(Mpls::RouteMetric(1), nullptr);
   t.set->adjacencyDel(Mpls::RouteMetric(2));
   t.set->bestMetricIs(Mpls::RouteMetric(3));
   t.set->unprogrammedIs(true);
   recs = t.r.delivered();
   ASSERT_EQ(recs.size(), 5u);
   struct Expected {
      Kiv::AttributeId attr;
      std::vector<U8> payload;
   } const expected[] = {{0x182, concat({{3}, be64(aId)})}, {-0x182, {1}}, {-0x182, {2}}, {0x183, {3}}, {0x103, {1}}};
   for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(recs[i].entity, t.setSa->entityId());
      EXPECT_EQ(recs[i].attr, expected[i].attr);
      EXPECT_EQ(recs[i].kind, 0);
      EXPECT_EQ(recs[i].payload, expected[i].payload);
   }
   EXPECT_EQ(state(*t.replica), state(*t.set));

   // The same bodies written by hand give the state on the receiving side.
   Kiv::EntityId const setId = t.idOf(t.replica.ptr());
   Kiv::EntityId const bId = t.idOf(t.r.replica->adjacency(4).ptr());
   SetRecorder seen(t.replica);
   t.r.apply(record(setId, 0x182, 0, concat({{1}, be64(bId)})));
   // The id was read on side a but is used in a record for side b. This works because both sides
   // know an entity by the same id.
   t.r.apply(record(setId, 0x182, 0, concat({{2}, be64(aId)})));
   t.r.apply(record(setId, 0x182, 0, concat({{3}, be64(0)})));   // the null id removes
   t.r.apply(record(setId, -0x182, 0, {2}));
   t.r.apply(record(setId, -0x182, 0, {9}));   // an absent metric: nothing
   t.r.apply(record(setId, 0x183, 0, {1}));
   t.r.apply(record(setId, 0x103, 0, {0}));
   // Before these records the replica held metric 3 alone. Metrics 1 and 2 are added, then 3 is
   // removed by the null id and 2 by its removal record, which leaves metric 1 pointing at
   // adjacency 4.
   EXPECT_EQ(t.replica->adjacencySize(), 1u);
   EXPECT_EQ(t.replica->adjacency(Mpls::RouteMetric(1)), t.r.replica->adjacency(4));
   EXPECT_EQ(t.replica->bestMetric(), Mpls::RouteMetric(1));
   EXPECT_FALSE(t.replica->unprogrammed());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 1", "adj 2", "adj 3", "adj 2", "best", "unprogrammed"}));
   EXPECT_EQ(t.r.link->b()->out()->queued(), 0u) << "nothing echoed";

   // An id the connection does not know, or an entity of another type, is refused and the
   // member kept; so is a record cut short.
   auto const st = [&] { return t.replicaState(); };
   expectRefused(t.r, record(setId, 0x182, 0, concat({{1}, be64(777777)})), st);
   expectRefused(t.r, record(setId, 0x182, 0, concat({{1}, be64(t.r.replicaSa().entityId())})), st);
   // Four bytes follow the metric where the id needs eight.
   expectRefused(t.r, record(setId, 0x182, 0, concat({{1}, be32(5)})), st);
   EXPECT_EQ(t.replica->adjacency(Mpls::RouteMetric(1)), t.r.replica->adjacency(4));
}

TEST(HardwareAttrLog, AdjacencySetFullFlowResyncAndTargetsNewToTheConnection) {
   SetOnLink t;
   ASSERT_TRUE(t.replica);
   // The members are the set's one collection, so 0x182 is the one id before the closing zero.
   EXPECT_EQ((std::vector<Kiv::AttributeId>(t.setSa->attrIdsReqSync(), t.setSa->attrIdsReqSync() + 2)),
             (std::vector<Kiv::AttributeId>{0x182, 0}));
   // A full flow: the base's flag, the members between the markers, the best metric.
   t.r.link->a()->createFlowOut(t.setSa.ptr(), Kiv::ConnectDesc{}, false, 0x102);
   t.r.link->a()->runFlowOuts();
   // The order follows the attribute ids, so the flag of the base type comes before the set's own
   // members, and the best metric comes last.
   EXPECT_EQ(summary(t.r.sent(), t.setSa->entityId()),
             (std::vector<std::string>{"0x103", "begin 0x182", "0x182", "0x182", "end 0x182", "0x183"}));
   t.r.link->a()->createFlowOut(t.setSa.ptr(), Kiv::ConnectDesc{}, false, 0x7fffffff);
   t.r.link->a()->runFlowOuts();
   EXPECT_TRUE(t.r.sent().empty());

   // Adjacencies that reach the connection only through the set: one that no status holds, and
   // one of a status that is not on the connection, each get an id (their orphan records and
   // attributes go first) instead of travelling as null.
   Ptr<Hw::Adjacency> loose = Hw::adjacencyFactory(8);
   loose->viaIs(hwVia("10.0.0.8"), true);
   Ptr<Hw::Status> other = Hw::statusFactory("other");
   Ptr<Hw::Adjacency> elsewhere = other->adjacencyIs(9);
   elsewhere->unprogrammedIs(true);
   t.set->adjacencyIs(Mpls::RouteMetric(8), loose);
   t.set->adjacencyIs(Mpls::RouteMetric(9), elsewhere);
   std::vector<Rec> recs = t.r.delivered();
   // At least an orphan record and a member record for each of the two adjacencies; their own
   // attributes come on top of that.
   ASSERT_GE(recs.size(), 4u);
   EXPECT_EQ(recs.front().attr, 0x88) << "the orphan record first";
   EXPECT_EQ(recs.back().attr, 0x182);
   EXPECT_EQ(state(*t.replica), state(*t.set));
   ASSERT_TRUE(t.replica->adjacency(Mpls::RouteMetric(9)));
   // The flag was set before the adjacency had an adapter here, so it can only have come with the
   // first copy sent for the reference.
   EXPECT_TRUE(t.replica->adjacency(Mpls::RouteMetric(9))->unprogrammed());
   EXPECT_EQ(t.replica->adjacency(Mpls::RouteMetric(8))->viaSize(), 1u);

   // A resync that omits a member removes it at the end marker, without echo.
   SetRecorder seen(t.replica);
   Kiv::EntityId const setId = t.idOf(t.replica.ptr());
   auto marker = [&](U32 type) {
      return record(setId, 0x182, Kiv::Connection::Out::recordKindTransaction, concat({be32(type), be32(0)}));
   };
   t.r.apply(marker(0));
   // The replica holds metrics 1, 2, 8 and 9, and only 2 is repeated, with the adjacency it
   // already has. The sweep therefore removes and reports the other three, and 2 itself is not
   // reported.
   t.r.apply(record(setId, 0x182, 0, concat({{2}, be64(t.idOf(t.r.replica->adjacency(4).ptr()))})));
   t.r.apply(marker(2));
   EXPECT_EQ(t.replica->adjacencySize(), 1u);
   EXPECT_TRUE(t.replica->adjacencyContains(Mpls::RouteMetric(2)));
   std::sort(seen.heard.begin(), seen.heard.end());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 1", "adj 8", "adj 9"}));
   EXPECT_EQ(t.r.link->b()->out()->queued(), 0u);
}

TEST(HardwareAttrLog, AReferredMemberThatLeavesItsStatusGoesOutAfreshWithItsOwedChanges) {
   // The set refers to adjacency 3, and adjacency 4 links to layer-2 adjacency 5; both targets
   // change while the output is full and then leave the status: the references send them again
   // (as entities new to the connection), so the replicas of the referring entities see the
   // changes the targets' own streams could no longer carry.
   SetOnLink t;
   ASSERT_TRUE(t.replica);
   Ptr<Hw::L2Adjacency> l2 = t.s->l2AdjacencyIs(5);
   t.b->l2AdjacencyIs(l2);
   // The link must be across before the room is taken away, so that what the replica shows
   // afterwards comes from changes to a target it already refers to.
   t.r.link->pump();
   ASSERT_TRUE(t.r.replica->adjacency(4)->l2Adjacency());
   t.r.link->a()->out()->roomIs(0);
   // With no room both changes are only owed. The removals that follow take the targets off the
   // status before those changes could be written.
   t.a->unprogrammedIs(true);
   l2->l2ViaSetIs(l2ViaSet({16, 17}));
   t.s->adjacencyDel(3);
   t.s->l2AdjacencyDel(5);
   t.r.link->a()->out()->roomIs(1 << 20);
   t.r.link->pump();
   // The status has lost both members, while the set and adjacency 4 still refer to them. The two
   // views must disagree here about what exists.
   EXPECT_FALSE(t.r.replica->adjacency(3));
   EXPECT_FALSE(t.r.replica->l2Adjacency(5));
   ASSERT_TRUE(t.replica->adjacency(Mpls::RouteMetric(1)));
   EXPECT_TRUE(t.replica->adjacency(Mpls::RouteMetric(1))->unprogrammed());
   ASSERT_TRUE(t.r.replica->adjacency(4)->l2Adjacency());
   EXPECT_EQ(t.r.replica->adjacency(4)->l2Adjacency()->l2ViaSet(), l2ViaSet({16, 17}));
   EXPECT_EQ(state(*t.replica), state(*t.set));
   EXPECT_EQ(state(*t.r.replica), state(*t.s));
   // Later changes of the dropped targets replicate too: they are on the connection again.
   t.a->unprogrammedIs(false);
   l2->l2ViaSetIs(l2ViaSet({18}));
   t.r.link->pump();
   EXPECT_FALSE(t.replica->adjacency(Mpls::RouteMetric(1))->unprogrammed());
   EXPECT_EQ(t.r.replica->adjacency(4)->l2Adjacency()->l2ViaSet(), l2ViaSet({18}));
}

TEST(HardwareAttrLog, AdjacencySetChangesUnderNoRoomCollapseAndReadOnlyReplicasRefuse) {
   SetOnLink t;
   ASSERT_TRUE(t.replica);
   t.r.link->a()->out()->roomIs(0);
   // Seven writes under three keys. Metric 1 ends as null and gives one removal, metric 3 ends as
   // the first adjacency and gives one 0x182, and the best metric gives one 0x183 with its last
   // value, 3.
   t.set->adjacencyIs(Mpls::RouteMetric(1), t.b);
   t.set->adjacencyIs(Mpls::RouteMetric(1), t.a);
   t.set->adjacencyIs(Mpls::RouteMetric(1), nullptr);
   t.set->adjacencyIs(Mpls::RouteMetric(3), t.b);
   t.set->adjacencyIs(Mpls::RouteMetric(3), t.a);
   t.set->bestMetricIs(Mpls::RouteMetric(2));
   t.set->bestMetricIs(Mpls::RouteMetric(3));
   EXPECT_TRUE(t.r.queued().empty());
   t.r.link->a()->out()->roomIs(1 << 20);
   t.r.link->a()->runFlowOuts();
   std::vector<std::string> got = summary(t.r.delivered(), t.setSa->entityId());
   // Sorted because the order between owed changes is not part of what is tested; '-' sorts before
   // '0', so the removal comes first.
   std::sort(got.begin(), got.end());
   EXPECT_EQ(got, (std::vector<std::string>{"-0x182", "0x182", "0x183"}));
   EXPECT_EQ(state(*t.replica), state(*t.set));

   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"adjacency", [&] { t.replica->adjacencyIs(Mpls::RouteMetric(4), t.r.replica->adjacency(3)); }},
      {"adjacency", [&] { t.replica->adjacencyDel(Mpls::RouteMetric(3)); }},
      {"bestMetric", [&] { t.replica->bestMetricIs(Mpls::RouteMetric(9)); }},
   };
   std::string const before = state(*t.replica);
   AttrLogTestSupport::expectRefused(cases);
   EXPECT_EQ(state(*t.replica), before);
   EXPECT_EQ(t.r.link->b()->out()->queued(), 0u);
}

TEST(HardwareAttrLog, ChurnOfTheWholeTreeAgainstAReplica) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Replicated<Hw::Status> r(s);
   ASSERT_TRUE(r.replica);
   // The seed is fixed, so a failing run can be repeated with the same numbers.
   std::mt19937 rng(31);
   AttrLogTestSupport::churnAgainstReplica(r, *s, rng, 25, 60, 300, [](Hw::Status& t, std::mt19937& g) { randomStep(t, g); },
                                           [](Hw::Status const& t) { return state(t); });
   // Guards against an empty success: two trees that both ended with nothing in them would compare
   // equal and show little.
   EXPECT_GT(s->adjacencySize() + s->routeSize() + s->pwAdjacencySize(), 0u);
}

TEST(HardwareAttrLog, ChurnOfAnAdjacencySetAndItsStatusAgainstReplicas) {
   SetOnLink t;
   ASSERT_TRUE(t.replica);
   std::mt19937 rng(3107);
   // The set changes with the status (and gets a new full copy now and then); the states compared
   // are the status's and the set's together.
   auto step = [&](Hw::Status& st, std::mt19937& g) {
      // About half of the steps change the status and the others the set. The set's step also gets
      // the status, so both draw on the same tree.
      if (g() % 2) randomStep(st, g);
      else randomSetStep(*t.set, st, g);
      // About one step in forty starts a full copy of the set while changes are still under way,
      // which mixes resyncs with ordinary updates.
      if (g() % 40 == 0) t.setSa->kivInstantiateSerialize();
   };
   auto both = [&](Hw::Status const& st) {
      // The helper calls this for the writer and for the replica alike, so the address of the
      // status tells which side is meant and which of the two sets belongs to it.
      return state(st) + state(&st == t.s.ptr() ? *t.set : *t.replica);
   };
   AttrLogTestSupport::churnAgainstReplica(t.r, *t.s, rng, 25, 60, 300, step, both);
   EXPECT_GT(t.set->adjacencySize(), 0u);
}

} // namespace
