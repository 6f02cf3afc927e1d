// The attribute log of the state-database LFIB: records byte for byte (flags, child and removal
// records with the members' constructor arguments, the payload type, routes, orphan records),
// the order of a full copy, what a replica does with received child records, extension headers
// and sweeps, random churn against a replica over the loopback, and the adapters' hierarchy.
#include "LfibFixture.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/AttrLogCodec.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"

#include <random>
#include <type_traits>

using namespace LfibFixture;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::record;
using AttrLogTestSupport::Replicated;
using Kiv::Ptr;

namespace {

using LfibAttrLogTest = LfibTest;

// The adapters and their flow-out states follow the entity hierarchy: a root's derive from the
// framework's, a subclass's from its base class's; a subclass level has a flow-out state of its
// own only when it has something to track.
template <typename Derived, typename Base>
constexpr bool derivesFrom = std::is_base_of_v<Base, Derived> && !std::is_same_v<Base, Derived>;

using AdjBaseSa = Mpls::LFib::AdjacencyBase::KivNboAttrLogSa;
// These checks run at compile time. derivesFrom excludes identical types because std::is_base_of
// holds for a class and itself, so an alias for the base cannot pass as a subclass.
static_assert(derivesFrom<AdjBaseSa, Kiv::Entity::KivNboAttrLogSa>);
static_assert(derivesFrom<AdjBaseSa::FlowOut, Kiv::NboAttrLog::FlowOut>);
static_assert(derivesFrom<Mpls::LFib::Adjacency::KivNboAttrLogSa, AdjBaseSa>);
static_assert(derivesFrom<Mpls::LFib::PwAdjacency::KivNboAttrLogSa, AdjBaseSa>);
static_assert(derivesFrom<Mpls::LFib::ExtFecAdjacency::KivNboAttrLogSa, AdjBaseSa>);
static_assert(derivesFrom<Mpls::LFib::MulticastAdjacency::KivNboAttrLogSa, AdjBaseSa>);
// These three subclasses take all their state from constructor arguments, which travel in the
// child record. With nothing of their own to track, they use the flow-out state of the base
// unchanged.
static_assert(std::is_same_v<Mpls::LFib::Adjacency::KivNboAttrLogSa::FlowOut, AdjBaseSa::FlowOut>);
static_assert(std::is_same_v<Mpls::LFib::PwAdjacency::KivNboAttrLogSa::FlowOut, AdjBaseSa::FlowOut>);
static_assert(std::is_same_v<Mpls::LFib::MulticastAdjacency::KivNboAttrLogSa::FlowOut, AdjBaseSa::FlowOut>);
// The external-FEC adjacency has the payload type, which can change after construction, so it
// needs a flow-out state of its own.
static_assert(derivesFrom<Mpls::LFib::ExtFecAdjacency::KivNboAttrLogSa::FlowOut, AdjBaseSa::FlowOut>);
static_assert(derivesFrom<Mpls::LfibBase::KivNboAttrLogSa, Kiv::Entity::KivNboAttrLogSa>);
static_assert(derivesFrom<Mpls::LfibBase::KivNboAttrLogSa::FlowOut, Kiv::NboAttrLog::FlowOut>);
static_assert(derivesFrom<Mpls::Status::KivNboAttrLogSa, Mpls::LfibBase::KivNboAttrLogSa>);
static_assert(derivesFrom<Mpls::ProtocolLfib::KivNboAttrLogSa, Mpls::LfibBase::KivNboAttrLogSa>);
static_assert(derivesFrom<Mpls::Status::KivNboAttrLogSa::FlowOut, Mpls::LfibBase::KivNboAttrLogSa::FlowOut>);
static_assert(derivesFrom<Mpls::ProtocolLfib::KivNboAttrLogSa::FlowOut, Mpls::LfibBase::KivNboAttrLogSa::FlowOut>);
// The observers inside the adapters are notifiees of their own level's entity, which is how an
// attribute change reaches the adapter.
static_assert(derivesFrom<Mpls::LFib::AdjacencyBase::KivNboAttrLogSa::KivNboAttrLogSaAdapter_,
                          Mpls::LFib::AdjacencyBase::Notifiee>);
static_assert(derivesFrom<Mpls::LFib::ExtFecAdjacency::KivNboAttrLogSa::KivNboAttrLogSaAdapter_,
                          Mpls::LFib::ExtFecAdjacency::Notifiee>);

// Each level keeps an observer; only the most derived one follows the entity, and it forwards
// the notifications of every level's attributes to the one adapter.
TEST_F(LfibAttrLogTest, OneObserverOfTheMostDerivedLevelFollowsTheEntity) {
   Ptr<Mpls::Status> status = Mpls::statusFactory("status");
   Ptr<Mpls::LFib::ExtFecAdjacency> ext = status->lfibExtFecAdjacencyIs(7, Glima::Fib::FecId(3),
                                                                        Ulvix::MplsLabelAction::swap);
   Replicated<Mpls::Status> r(status);
   // Draining the records of the initial copy here lets the checks below count only what later
   // changes produce.
   r.delivered();
   Ptr<Kiv::Entity::KivNboAttrLogSa> sa = ext->kivNboAttrLogSa(r.link->a()->out());
   // The entity returns its adapter as the root type. The cast succeeds only if the adapter was
   // made for the concrete class.
   auto* ours = dynamic_cast<Mpls::LFib::ExtFecAdjacency::KivNboAttrLogSa*>(sa.ptr());
   ASSERT_NE(ours, nullptr);
   ASSERT_NE(ours->kivNotifiee(), nullptr);
   // The qualified name is needed because the subclass adapter has a kivNotifiee of its own that
   // hides the one of the base level.
   ASSERT_NE(ours->AdjBaseSa::kivNotifiee(), nullptr);
   EXPECT_TRUE(ours->kivNotifiee()->isRegisteredNotifiee());
   EXPECT_FALSE(ours->AdjBaseSa::kivNotifiee()->isRegisteredNotifiee());
   // Although its observer is not registered, the base level still knows the entity and can read
   // from it.
   EXPECT_EQ(ours->AdjBaseSa::kivEntity(), ext.ptr());
   auto* sl = dynamic_cast<Mpls::Status::KivNboAttrLogSa*>(r.sa.ptr());
   ASSERT_NE(sl, nullptr);
   EXPECT_TRUE(sl->kivNotifiee()->isRegisteredNotifiee());
   EXPECT_FALSE(sl->Mpls::LfibBase::KivNboAttrLogSa::kivNotifiee()->isRegisteredNotifiee());
   // A base-level attribute and a subclass-level one both reach the peer.
   status->agentEnabledIs(true);
   ext->payloadTypeIs(Mpls::ipv4_);
   std::vector<Rec> recs = r.delivered();
   // Two changes must give exactly two records, so neither level may report a change twice or drop
   // it.
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].attr, 0x102);
   EXPECT_EQ(recs[1].attr, 0x184);
   // The payload type is sent under the adjacency's own entity id, not under that of the LFIB
   // holding it.
   EXPECT_EQ(recs[1].entity, ours->entityId());
}

TEST_F(LfibAttrLogTest, FlagAndChildRecordsAreExact) {
   Replicated<Mpls::Status> r(Mpls::statusFactory("status"));
   r.delivered();
   r.writer->agentEnabledIs(true);
   // Equal to the value just written, so it must add no record to the one expected below.
   r.writer->agentEnabledIs(true);
   std::vector<Rec> recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].entity, r.sa->entityId());
   EXPECT_EQ(recs[0].attr, 0x102);
   EXPECT_EQ(recs[0].kind, 0);
   EXPECT_EQ(recs[0].payload, std::vector<U8>{1});

   Mpls::ViaSet const v = viaSet({"10.0.0.1", "10.0.0.2"});
   Ptr<Mpls::LFib::Adjacency> a = r.writer->lfibAdjacencyIs(5, v);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   // The link assigns the child's entity id, so the test asks for it instead of assuming a number.
   Kiv::StreamAdapter* child = r.link->a()->adapterFor(a.ptr());
   ASSERT_NE(child, nullptr);
   EXPECT_EQ(recs[0].attr, 0x104);
   EXPECT_EQ(recs[0].kind, 0x97);
   // A child record carries all that the receiver needs to build the member: its key, the
   // constructor arguments and the id under which the member's later records will arrive.
   EXPECT_EQ(recs[0].payload, concat({be64(5), bytesOf(v), be64(child->entityId())}));

   Ptr<Mpls::LFib::ExtFecAdjacency> e =
      r.writer->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(0x0102030405060708), Ulvix::MplsLabelAction::pop);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x106);
   // Each byte of the FEC id is different, so a swapped or lost byte would show. The label action
   // takes four bytes, and pop is written as 3.
   EXPECT_EQ(recs[0].payload, concat({be64(9), be64(0x0102030405060708), be32(3),
                                      be64(r.link->a()->adapterFor(e.ptr())->entityId())}));
   // The payload type travels on the member's own stream.
   e->payloadTypeIs(Mpls::ipv4_);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].entity, r.link->a()->adapterFor(e.ptr())->entityId());
   EXPECT_EQ(recs[0].attr, 0x184);
   EXPECT_EQ(recs[0].payload, be32(2));

   r.writer->lfibPwAdjacencyIs(7, pwVia("Ethernet1"));
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   // Cuts off the eight-byte index in front and the eight-byte entity id at the end, leaving just
   // the via.
   EXPECT_EQ(std::vector<U8>(recs[0].payload.begin() + 8, recs[0].payload.end() - 8),
             bytesOf(pwVia("Ethernet1")));
   r.writer->lfibPwAdjacencyDel(7);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   // A removal uses the negated attribute id and carries the key alone, with no arguments and no
   // child id.
   EXPECT_EQ(recs[0].attr, -0x105);
   EXPECT_EQ(recs[0].payload, be64(7));
}

TEST_F(LfibAttrLogTest, RouteRecordsCarryTheWholeRouteAndRemovalsTheKey) {
   Replicated<Mpls::ProtocolLfib> r(Mpls::protocolLfibFactory("ldp"));
   r.sent();
   Mpls::LFib::ProtocolRoute const route = protocolRoute(16, 2, 5);
   r.writer->lfibRouteIs(route);
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x182);
   // Compares with the route's own encoding. The next check spells out its parts in order (key,
   // adjacency key, source, FEC), so a change inside that encoding is noticed even though this
   // line would still agree.
   EXPECT_EQ(recs[0].payload, bytesOf(route));
   EXPECT_EQ(recs[0].payload, concat({bytesOf(route.routeKey()), bytesOf(route.adjKey()),
                                      be32(Mpls::LFib::lfibSourceLdp_), bytesOf(route.fec())}));
   r.writer->lfibRouteDel(route.routeKey());
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   // The route attribute is negated and only the key follows, since the receiver needs nothing
   // more to find the entry.
   EXPECT_EQ(recs[0].attr, -0x182);
   EXPECT_EQ(recs[0].payload, bytesOf(route.routeKey()));
   EXPECT_EQ(recs[0].payload.back(), 2) << "the metric byte ends the key";
}

TEST_F(LfibAttrLogTest, AFullCopyIsTheFlagsThenEachCollectionBetweenMarkersThenTheRoutes) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   // Two entries per collection show that one pair of markers encloses the whole collection and
   // not each entry. Only attribute ids are compared later, so the iteration order does not
   // matter.
   for (U64 i : {1, 2}) {
      s->lfibAdjacencyIs(i, viaSet({"10.0.0.1"}));
      s->lfibPwAdjacencyIs(i, pwVia("Ethernet1"));
      s->lfibExtFecAdjacencyIs(i, Glima::Fib::FecId(i), Ulvix::MplsLabelAction::pop);
      s->lfibMulticastAdjacencyIs(i, viaSet({"10.0.0.2"}));
      s->lfibRouteIs(route(U32(16 + i), 1, i));
   }
   Replicated<Mpls::Status> r(s);
   EXPECT_EQ(state(*r.replica), state(*s));
   // Creating the replica has already sent one copy. This starts another, and running the
   // flow-outs by hand writes it to the output, where it can be read record by record.
   r.sa->kivInstantiateSerialize();
   r.link->a()->runFlowOuts();
   std::vector<std::string> order;
   for (Rec const& x : r.sent()) {
      if (x.entity != r.sa->entityId()) continue;   // the members' own streams
      if (x.kind == Kiv::Connection::Out::recordKindTransaction) {
         // Both markers share one record kind and carry the attribute id of their collection;
         // isMarker(0) tells the opening one from the closing one.
         order.push_back((x.isMarker(0) ? "begin " : "end ") + std::to_string(x.attr));
      } else {
         order.push_back(std::to_string(x.attr));
      }
   }
   // These are 0x102 and 0x103 in decimal, the two flags, which are sent without markers.
   std::vector<std::string> expected = {"258", "259"};
   // In hexadecimal these are 0x104 to 0x107, the four adjacency collections, and 0x182, the
   // routes, which come last.
   for (int c : {260, 261, 262, 263, 386}) {
      expected.push_back("begin " + std::to_string(c));
      expected.push_back(std::to_string(c));
      expected.push_back(std::to_string(c));
      expected.push_back("end " + std::to_string(c));
   }
   EXPECT_EQ(order, expected);
   // The list of attributes that are sent between markers ends with a 0, so six elements are read
   // to include the terminator.
   EXPECT_EQ((std::vector<Kiv::AttributeId>(r.sa->attrIdsReqSync(), r.sa->attrIdsReqSync() + 6)),
             (std::vector<Kiv::AttributeId>{0x104, 0x105, 0x106, 0x107, 0x182, 0}));
}

TEST_F(LfibAttrLogTest, OrphanRecordsNameTheTypesToTheRootAndCarryTheArguments) {
   Ptr<Mpls::Status> lfib = Mpls::statusFactory("status");
   Ptr<Mpls::LFib::ExtFecAdjacency> e =
      lfib->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(44), Ulvix::MplsLabelAction::swap);
   e->payloadTypeIs(Mpls::ipv6_);
   // The adjacency is replicated alone, without its LFIB, so no child record can create it on the
   // other side. The orphan record has to name its type and supply the constructor arguments
   // instead.
   Replicated<Mpls::LFib::ExtFecAdjacency> r(e);
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(r.replica->adjKey(), Mpls::AdjacencyKey(9, Mpls::mplsExternalFec_));
   EXPECT_EQ(r.replica->fecId(), Glima::Fib::FecId(44));
   EXPECT_EQ(r.replica->labelAction(), Ulvix::MplsLabelAction::swap);
   EXPECT_EQ(r.replica->payloadType(), Mpls::ipv6_) << "its own record after the orphan record";
   // Writes the orphan record once more, alone, so that its bytes can be checked without the
   // payload type record that accompanied the first copy.
   r.sa->doSerializeOrphan();
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].entity, 1u);
   EXPECT_EQ(recs[0].attr, 0x88);
   // The names start with a two-byte marker, then the length of the first one:
   // "Mpls::LFib::ExtFecAdjacency" has 27 characters.
   std::vector<U8> const names = concat({{0xF6, 0}, be32(27)});
   EXPECT_EQ(std::vector<U8>(recs[0].payload.begin(), recs[0].payload.begin() + 6), names);
   EXPECT_EQ(recs[0].stringAt(2), "Mpls::LFib::ExtFecAdjacency");
   // Skips the marker (2), the first length (4) and the first name (27) to reach offset 33. Names
   // run from the concrete class up to the root class.
   EXPECT_EQ(recs[0].stringAt(2 + 4 + 27), "Mpls::LFib::AdjacencyBase");
   // Adds the second length (4) and the 25 characters of the base name, which puts the arguments
   // at offset 62.
   std::size_t const args = 2 + 4 + 27 + 4 + 25;
   // A marker opens the arguments, here the index, the FEC id and the action, with swap written as
   // 2. Another marker closes them, and the entity id comes last.
   EXPECT_EQ(std::vector<U8>(recs[0].payload.begin() + args, recs[0].payload.end()),
             concat({{0xF6, 2}, be64(9), be64(44), be32(2), {0xF6, 3}, be64(r.sa->entityId())}));

   Replicated<Mpls::Status> t(Mpls::statusFactory("merged"));
   t.sa->doSerializeOrphan();
   recs = t.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].stringAt(2), "Mpls::Status");
   // "Mpls::Status" has 12 characters, so the second name begins at 2 + 4 + 12 = 18.
   EXPECT_EQ(recs[0].stringAt(2 + 4 + 12), "Mpls::LfibBase");
   // The name given to the factory arrives as well, so a replica of an LFIB is called the same as
   // its source.
   EXPECT_EQ(t.replica->name(), Kiv::Name("merged"));

   Ptr<Mpls::LFib::Adjacency> plain = Mpls::LFib::adjacencyFactory(3, viaSet({"10.0.0.1", "10.0.0.3"}));
   Replicated<Mpls::LFib::Adjacency> p(plain);
   ASSERT_TRUE(p.replica);
   EXPECT_EQ(p.replica->viaSet(), plain->viaSet());
}

TEST_F(LfibAttrLogTest, AChildRecordWithOtherArgumentsReplacesTheMember) {
   Replicated<Mpls::Status> r(Mpls::statusFactory("status"));
   r.writer->lfibAdjacencyIs(9, viaSet({"10.0.0.1"}));
   r.link->pump();
   // The handle is kept until the end, so the replacement can be compared with the old object and
   // not just with its index.
   Ptr<Mpls::LFib::Adjacency> before = r.replica->lfibAdjacency(9);
   ASSERT_TRUE(before);
   // Attached after the first member has arrived, so it hears only the replacement.
   LfibRecorder<> seen(r.replica);
   // The writer's member 9 goes and comes back with another via set while the output is cut off.
   r.link->a()->out()->roomIs(0);
   r.writer->lfibAdjacencyDel(9);
   r.writer->lfibAdjacencyIs(9, viaSet({"10.0.0.7"}));
   // Discards whatever was queued, so the replica is not told of the removal. Once room is back,
   // the flow-outs send only the present state, a child record for an index the replica already
   // holds.
   r.link->a()->out()->takeAll();
   r.link->a()->out()->roomIs(1 << 20);
   r.link->a()->runFlowOuts();
   r.link->pump();
   ASSERT_TRUE(r.replica->lfibAdjacency(9));
   EXPECT_EQ(r.replica->lfibAdjacency(9)->viaSet(), viaSet({"10.0.0.7"}));
   // The via set is fixed when a member is built, so new arguments can be taken over only by
   // making a new object.
   EXPECT_NE(r.replica->lfibAdjacency(9), before);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 9", "adj 9"})) << "removed, then created";
   EXPECT_EQ(r.link->b()->out()->queued(), 0u) << "nothing sent back";
}

TEST_F(LfibAttrLogTest, ExtensionHeaders) {
   Replicated<Mpls::Status> r(Mpls::statusFactory("status"));
   r.writer->lfibPwAdjacencyIs(4, pwVia("Ethernet1"));
   r.writer->lfibExtFecAdjacencyIs(6, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
   r.link->pump();
   // The records are fed to the receiving side, so they must carry the id that the replica's
   // adapter goes by.
   Kiv::EntityId const lfibId = r.replicaSa().entityId();
   // An id chosen by the test for the new member. Later records add 2 and 4 to it, so no two
   // members claim the same one.
   Kiv::EntityId const memberId = 900;
   std::vector<U8> const via = bytesOf(pwVia("Ethernet2"));
   // The header length covers itself: two 16-bit lengths (4 bytes) and two 32-bit attribute ids (4
   // each), 12 in all.
   U16 const header = 4 + 4 + 4;
   // 0x90 holding 0x82 and 0x105: a 0x105 child record after the header's own word.
   r.apply(record(lfibId, 0x90, 0, [&](Out& o) {
      o.writeU16(header);
      o.writeU16(0);
      o.writeS32(0x82);
      o.writeS32(0x105);
      // The word belonging to 0x82 stands between the header and the child record. The next record
      // writes 0 in its place and is accepted as well, so its value does not affect the result.
      o.writeU32(0xdeadbeef);
      // From here on the layout is that of an ordinary child record: the index, the arguments,
      // then the member's entity id.
      o.writeU64(5);
      for (U8 b : via) o.writeU8(b);
      o.writeEntityId(memberId);
   }));
   ASSERT_TRUE(r.replica->lfibPwAdjacency(5));
   EXPECT_EQ(r.replica->lfibPwAdjacency(5)->via(), pwVia("Ethernet2"));
   // An argument length past the known arguments skips what this reader does not know.
   U16 const argEnd = U16(header + 4 + 8 + via.size() + 3);
   r.apply(record(lfibId, 0x90, 0, [&](Out& o) {
      o.writeU16(header);
      o.writeU16(argEnd);
      o.writeS32(0x82);
      o.writeS32(0x105);
      o.writeU32(0);
      o.writeU64(8);
      for (U8 b : via) o.writeU8(b);
      o.writeU8(1);
      o.writeU8(2);
      o.writeU8(3);
      o.writeEntityId(memberId + 2);
   }));
   EXPECT_TRUE(r.replica->lfibPwAdjacency(8));
   // -0x90 holding -0x106: a removal; nothing follows the header.
   r.apply(record(lfibId, -0x90, 0, [&](Out& o) {
      // One attribute id instead of two makes this header 4 + 4 = 8 bytes long. Without 0x82 there
      // is no additional word, so the index 6 follows at once.
      o.writeU16(8);
      o.writeU16(0);
      o.writeS32(-0x106);
      o.writeU64(6);
   }));
   EXPECT_FALSE(r.replica->lfibExtFecAdjacency(6));
   // Malformed headers are refused and change nothing.
   std::string const before = state(*r.replica);
   // A header length of 2 does not even cover the two length fields. In the last case the
   // arguments are said to end at offset 18, yet the index alone occupies offsets 16 to 23.
   struct Bad {
      char const* what;
      U16 headerLength, argLength;
   } const bad[] = {{"header length below 4", 2, 0},
                    {"header length beyond the record", 200, 0},
                    {"argument length before the arguments read", header, U16(header + 6)}};
   for (Bad const& b : bad) {
      SCOPED_TRACE(b.what);
      std::vector<U8> const bytes = record(lfibId, 0x90, 0, [&](Out& o) {
         o.writeU16(b.headerLength);
         o.writeU16(b.argLength);
         o.writeS32(0x82);
         o.writeS32(0x105);
         o.writeU32(0);
         o.writeU64(11);
         for (U8 x : via) o.writeU8(x);
         o.writeEntityId(memberId + 4);
      });
      // Fed and processed in separate steps, so the exception is raised in the line that expects
      // it.
      r.link->b()->in()->feed(bytes.data(), bytes.size());
      EXPECT_THROW(r.link->b()->processInput(), Kiv::AttrLogFormatException);
      // Removes the refused record from the input, so the next case starts with its own bytes.
      r.link->b()->in()->dropRecord();
      EXPECT_EQ(state(*r.replica), before);
   }
}

TEST_F(LfibAttrLogTest, TheEndOfAFullCopySweepsWhatTheSenderLacksAndEchoesNothing) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   for (U64 i : {1, 2, 3}) s->lfibMulticastAdjacencyIs(i, viaSet({"10.0.0.1"}));
   Replicated<Mpls::Status> r(s);
   ASSERT_EQ(r.replica->lfibMulticastAdjacencySize(), 3u);
   r.link->a()->out()->roomIs(0);
   s->lfibMulticastAdjacencyDel(3);
   // The removal of member 3 is cut off from the replica, which still holds three members while
   // the source has two.
   r.link->a()->out()->takeAll();
   r.link->a()->out()->roomIs(1 << 20);
   LfibRecorder<> seen(r.replica);
   // The new copy lists members 1 and 2 and says nothing of 3. The replica drops 3 at the closing
   // marker because it did not appear between the two.
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(state(*r.replica), state(*s));
   // Members 1 and 2 were received again with the same arguments, so they are left as they are and
   // are not heard.
   EXPECT_EQ(seen.heard, std::vector<std::string>{"mcast 3"});
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

// The LFIB adapter's own records as "begin C", "end C", "C index", "-C index" and "386 route".
std::vector<std::string> summary(std::vector<Rec> const& recs, Kiv::EntityId lfib) {
   std::vector<std::string> out;
   for (Rec const& x : recs) {
      // Members send on their own entity ids; their records are left out so that only the order of
      // the LFIB's records remains.
      if (x.entity != lfib) continue;
      if (x.kind == Kiv::Connection::Out::recordKindTransaction) {
         out.push_back((x.isMarker(0) ? "begin " : "end ") + std::to_string(x.attr));
         continue;
      }
      // Handled before the index is decoded, because a route's payload begins with its key and not
      // with an eight-byte index.
      if (x.attr == 0x182 || x.attr == -0x182) {
         out.push_back(std::to_string(x.attr) + " route");
         continue;
      }
      U64 index = 0;
      // Assembles the index from the most significant byte first, so seven zero bytes and a 2 give
      // 2. The second condition stops at the end of a shorter payload.
      for (int b = 0; b < 8 && b < int(x.payload.size()); ++b) index = index << 8 | x.payload[b];
      out.push_back(std::to_string(x.attr) + " " + std::to_string(index));
   }
   return out;
}

TEST_F(LfibAttrLogTest, APausedWalkResumesAtItsBookmark) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   for (U64 i : {1, 2, 3}) s->lfibMulticastAdjacencyIs(i, Mpls::ViaSet());
   std::vector<U64> order;
   // The order of the members is read from the collection and not assumed to be 1, 2, 3, since the
   // walk under test follows the same iterator.
   for (auto i = s->lfibMulticastAdjacencyIteratorConst(); i; ++i) order.push_back(i->key());
   Replicated<Mpls::Status> r(s);
   auto& sa = static_cast<Mpls::Status::KivNboAttrLogSa&>(*r.sa);
   sa.kivInstantiateSerialize();
   // Clears the output while the new flow-out is created but not yet run, so the walk below starts
   // with nothing written.
   r.sent();
   ASSERT_NE(sa.flowOut(), nullptr);
   // Stays in scope until the end of the test, so both direct calls to the serializing method run
   // under it.
   Kiv::StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
   // The method is called directly and not through runFlowOuts, so the test itself has to point
   // the flow-out at the multicast collection.
   sa.flowOut()->attrIdIs(0x107);
   r.link->a()->out()->roomIs(1);   // full after the opening marker
   // False means the walk is not finished. One member was still written after the output filled
   // up, so room is checked after a member is sent and not before.
   EXPECT_FALSE(sa.kivHandleLfibMulticastAdjacencySerializeColl());
   EXPECT_EQ(summary(r.sent(), sa.entityId()),
             (std::vector<std::string>{"begin 263", "263 " + std::to_string(order[0])}));
   EXPECT_EQ(sa.flowOut()->bookmarkAttrId(), 0x107);
   r.link->a()->out()->roomIs(1 << 20);
   // Goes on with the second member: no new opening marker, no repeat of the first member, and the
   // closing marker once all are sent.
   EXPECT_TRUE(sa.kivHandleLfibMulticastAdjacencySerializeColl());
   EXPECT_EQ(summary(r.sent(), sa.entityId()),
             (std::vector<std::string>{"263 " + std::to_string(order[1]), "263 " + std::to_string(order[2]),
                                       "end 263"}));
   EXPECT_TRUE(sa.flowOut()->kivHasSynced(0x107));
}

TEST_F(LfibAttrLogTest, FlowOutsStartedLaterCountTheEarlierAttributesAsSent) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   // Gives the flag a value and fills the collections on both sides of the starting point 0x106,
   // so the absence of the flag and the plain adjacency below means something.
   s->agentEnabledIs(true);
   s->lfibAdjacencyIs(1, Mpls::ViaSet());
   s->lfibExtFecAdjacencyIs(2, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
   s->lfibMulticastAdjacencyIs(3, Mpls::ViaSet());
   s->lfibRouteIs(route(16, 1, 1));
   Replicated<Mpls::Status> r(s);
   r.sent();
   // Starts at the external-FEC collection. Attributes with lower ids are taken as already sent,
   // so the copy begins with 262 (0x106) and runs on through the routes.
   r.link->a()->createFlowOut(r.sa.ptr(), Kiv::ConnectDesc{}, false, 0x106);
   r.link->a()->runFlowOuts();
   EXPECT_EQ(summary(r.sent(), r.sa->entityId()),
             (std::vector<std::string>{"begin 262", "262 2", "end 262", "begin 263", "263 3", "end 263",
                                       "begin 386", "386 route", "end 386"}))
      << "no flag, no plain or pseudowire adjacency";
   // 0x183 lies just past the routes at 0x182, so nothing is left to send, not even markers.
   r.link->a()->createFlowOut(r.sa.ptr(), Kiv::ConnectDesc{}, false, 0x183);
   r.link->a()->runFlowOuts();
   EXPECT_TRUE(summary(r.sent(), r.sa->entityId()).empty()) << "routes counted as sent too";
}

// Random changes against a replica with little room, new full copies among them.
template <typename Table, typename MakeRoute>
void churn(Ptr<Table> const& table, MakeRoute makeRoute, unsigned seed) {
   Replicated<Table> r(table);
   ASSERT_TRUE(r.replica);
   // The seed is fixed by the caller, so a failing sequence of changes can be repeated exactly.
   std::mt19937 rng(seed);
   // The table type decides how a step and a comparison are made, so both are passed in. Table and
   // replica are compared by their state text.
   AttrLogTestSupport::churnAgainstReplica(
      r, *table, rng, 20, 40, 200, [&](Table& t, std::mt19937& g) { randomStep(t, g, makeRoute); },
      [](Table const& t) { return state(t); });
}

TEST_F(LfibAttrLogTest, ChurnAgainstReplicas) {
   // The two tables hold different route types, so each brings its own maker with the same three
   // arguments, and the differing seeds give each its own sequence.
   churn(Mpls::statusFactory("status"), [](U32 l, U8 m, U64 i) { return route(l, m, i); }, 28);
   churn(Mpls::protocolLfibFactory("ldp"), [](U32 l, U8 m, U64 i) { return protocolRoute(l, m, i); }, 29);
}

} // namespace
