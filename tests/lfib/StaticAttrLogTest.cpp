// Mpls::LfibOrreryStatus::KivNboAttrLogSa over the in-process loopback, record by record: value
// and removal records, owed labels sent once with their latest state, no echo, full copies with
// transaction markers and bookmarks, the closing-marker sweep of a replica, flow-outs starting
// later, refused input and the read-only refusals.
#include "lfib/MplsLfibStatic.h"

#include "Kiv/AllocTrack.h"
#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/LfibStaticChurn.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using namespace Mpls;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using LfibStaticChurn::Recorder;
using TestSupport::raised;
using Ulvix::MplsLabel;

namespace {

using Sa = LfibOrreryStatus::KivNboAttrLogSa;

// Both the removal case and the value case of the refusal test compare the raised text with this
// in full, so any change to the label type's wording must be made here too.
constexpr char const labelText[] = "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed";

class LfibStaticAttrLog : public ::testing::Test {
protected:
   // Runs once the test body has returned and its local pointers are gone, so an object still
   // counted here is held by something that outlived the body, such as a reference cycle.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

LfibOrreryIpLookupVia ip(U32 label, char const* vrf, PayloadType p) {
   return LfibOrreryIpLookupVia(MplsLabel(label), L3::VrfName(vrf), p);
}
// The flag is fixed at 0, which is why vlanBytes() ends in four zero bytes; the two must stay in
// step.
LfibOrreryVlanVia vlan(U32 label, U16 id) { return LfibOrreryVlanVia(MplsLabel(label), Bridging::VlanId(id), LfibFlag(0)); }

std::vector<U8> cat(std::vector<std::vector<U8>> const& parts) {
   std::vector<U8> out;
   for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
   return out;
}
// A string travels as a four-byte length followed by its characters without a terminator: "red"
// becomes 0 0 0 3 'r' 'e' 'd'.
std::vector<U8> str(std::string const& s) {
   std::vector<U8> out = be32(U32(s.size()));
   for (char c : s) out.push_back(U8(c));
   return out;
}
// Payload of a vlanVia spelled out by hand: label, two id bytes with the high one first, then the
// flag. Working on plain integers lets a test send VLAN 0 or label 0x800001 without first
// constructing the value types that refuse them.
std::vector<U8> vlanBytes(U32 label, U16 id) { return cat({be32(label), {U8(id >> 8), U8(id)}, be32(0)}); }

// One record for the replica: a change (kind 0) or a transaction marker (kind 1) of `type`.
std::vector<U8> record(EntityId e, AttributeId a, std::vector<U8> const& payload) {
   // A separate output serves as scratch buffer: the record is framed with a stream's own calls,
   // but nothing reaches the replica until the caller applies the returned bytes.
   Ptr<Out> o = allocate<Out>();
   o->recordHeaderIs(e, a, 0, Connection::Out::recordKindAttribute);
   o->writeToken(Connection::Out::transactBegin);
   // The payload goes in unchecked, so malformed content arrives at the reader exactly as the test
   // wrote it.
   o->writeBytes(payload.data(), payload.size());
   o->writeToken(Connection::Out::transactEnd);
   return o->takeAll();
}
// Type 0 opens a collection and type 2 closes it, as summary() reads them back; the sweep test
// also sends type 1, which must have no effect.
std::vector<U8> marker(EntityId e, AttributeId a, U32 type) {
   Ptr<Out> o = allocate<Out>();
   o->recordHeaderIs(e, a, 0, Connection::Out::recordKindTransaction);
   o->writeToken(Connection::Out::transactBegin);
   o->writeU32(type);
   o->writeU32(0);
   o->writeToken(Connection::Out::transactEnd);
   return o->takeAll();
}

// "<attr> open", "<attr> close", "<attr> <label>" (value), "-<attr> <label>" (removal).
std::vector<std::string> summary(std::vector<Rec> const& recs) {
   std::vector<std::string> out;
   for (Rec const& r : recs) {
      // Tested first because an orphan record is recognised by its entity id; falling through
      // would read its payload as a marker or a label.
      if (r.entity == orphanEntityId) {
         out.push_back("orphan");
      } else if (r.kind == Connection::Out::recordKindTransaction) {
         out.push_back(std::to_string(r.attr) + (r.isMarker(0) ? " open" : r.isMarker(2) ? " close" : " marker"));
      } else {
         // Value and removal payloads both begin with the label, high byte first, so these four
         // bytes are enough to name the member: 0 0 3 232 gives 1000. A shorter payload makes at()
         // throw instead of reading past the end.
         U32 const label = U32(r.payload.at(0)) << 24 | U32(r.payload.at(1)) << 16 | U32(r.payload.at(2)) << 8 | r.payload.at(3);
         // A removal carries the negated attribute id, so its minus sign comes from to_string()
         // without a case of its own.
         out.push_back(std::to_string(r.attr) + " " + std::to_string(label));
      }
   }
   return out;
}

// The cast is unchecked: the pointer must hold the adapter of an LfibOrreryStatus, and the
// reference is good only while that adapter lives.
Sa& adapter(Ptr<Entity::KivNboAttrLogSa> const& sa) { return static_cast<Sa&>(*sa); }

// The labels of the writer's vlanVia in iteration order.
std::vector<U32> vlanOrder(LfibOrreryStatus const& s) {
   // The walks send members in the collection's own order, which need not be ascending, so tests
   // take their expected order from here instead of assuming 1, 2, 3.
   std::vector<U32> out;
   for (auto i = s.vlanViaIteratorConst(); i; ++i) out.push_back(i->key().value());
   return out;
}

TEST_F(LfibStaticAttrLog, ValueRecordCarriesTheValueAloneAndTheRemovalTheLabelAlone) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   ASSERT_TRUE(r.replica);
   r.writer->ipLookupViaIs(ip(1000, "red", ipv4_));
   r.writer->ipLookupViaDel(MplsLabel(1000));
   std::vector<Rec> recs = r.sent();
   // The value and its removal stay two records here because the output had room for each; the
   // next test shows them merging when it has none.
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].attr, 258);
   EXPECT_EQ(recs[0].entity, r.sa->entityId());
   EXPECT_EQ(recs[0].payload, cat({be32(1000), str("red"), be32(ipv4_)}));
   EXPECT_EQ(recs[1].attr, -258);
   EXPECT_EQ(recs[1].payload, be32(1000));
   // Every collection's records: the id, the label first.
   r.writer->vlanViaIs(vlan(1, 10));
   r.writer->vlanFloodViaIs(LfibOrreryVlanFloodVia(MplsLabel(2), Bridging::VlanId(20), LfibFlag(1)));
   r.writer->ethernetSegmentFilterViaIs(
      LfibOrreryEthernetSegmentFilterVia(MplsLabel(3), Ulvix::IntfId(String("Ethernet1"))));
   r.writer->extFecViaIs(LfibOrreryExtFecVia(MplsLabel(4), Glima::Fib::FecId(0x1122334455667788ULL), Ulvix::MplsLabelAction::pop));
   LfibOrreryStaticMldpViaSet set{MplsLabel(5)};
   set.mplsViaIs(LfibOrreryViaIndexRange(0), LfibStaticChurn::mplsVia(5, 1, 100));
   r.writer->mldpStaticViaSetIs(set);
   // Taken as raw bytes because they are used twice: decoded for the checks below, then applied to
   // the replica further down.
   std::vector<U8> const bytes = r.link->a()->out()->takeAll();
   recs = decode(bytes);
   EXPECT_EQ(summary(recs), (std::vector<std::string>{"259 1", "260 2", "261 3", "262 4", "263 5"}));
   EXPECT_EQ(recs[3].payload, cat({be32(4), {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, be32(3),
                                   be32(autoDecide_)}));
   // The via set: label, count, then all eight slots (empty ones included).
   EXPECT_EQ(recs[4].payload[4], 1);
   r.apply(bytes);
   EXPECT_EQ(r.replica->mldpStaticViaSet(MplsLabel(5)), set);
   EXPECT_EQ(r.replica->extFecVia(MplsLabel(4)), r.writer->extFecVia(MplsLabel(4)));
}

TEST_F(LfibStaticAttrLog, ChangesWithoutRoomGoOutAsOneRecordWithTheLatestState) {
   for (bool removedMeanwhile : {false, true}) {
      Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
      // Room has to be gone before the first change, otherwise that change would go out at once
      // and there would be nothing to merge.
      r.link->a()->out()->roomIs(0);
      r.writer->ipLookupViaIs(ip(1000, "red", ipv4_));
      r.writer->ipLookupViaIs(ip(1000, "blue", ipv4_));
      r.writer->ipLookupViaIs(ip(1000, "blue", ipv6_));
      if (removedMeanwhile) r.writer->ipLookupViaDel(MplsLabel(1000));
      EXPECT_EQ(r.link->a()->out()->queued(), 0u);
      ASSERT_NE(adapter(r.sa).flowOut(), nullptr);
      // Three or four changes to label 1000 leave one entry, because what is owed is the label and
      // not the individual changes.
      EXPECT_EQ(adapter(r.sa).flowOut()->kivIsIpLookupViaDirty_.size(), 1u);
      EXPECT_TRUE(adapter(r.sa).flowOut()->hasDirtyCollKeys());
      // Room first, then the flow-outs: run against a full output, they could not send the owed
      // label.
      r.link->a()->out()->roomIs(1 << 20);
      r.link->a()->runFlowOuts();
      std::vector<Rec> recs = r.sent();
      ASSERT_EQ(recs.size(), 1u) << removedMeanwhile;
      if (removedMeanwhile) {
         EXPECT_EQ(recs[0].attr, -258);
         EXPECT_EQ(recs[0].payload, be32(1000));
      } else {
         EXPECT_EQ(recs[0].attr, 258);
         // Only the last state is sent; "red" and the ipv4_ form of "blue" never appear on the
         // stream.
         EXPECT_EQ(recs[0].payload, cat({be32(1000), str("blue"), be32(ipv6_)}));
      }
      // With its last owed label sent, the flow-out is gone; a remaining one would mean the
      // adapter still believes it owes something.
      EXPECT_EQ(adapter(r.sa).flowOut(), nullptr);
   }
}

TEST_F(LfibStaticAttrLog, AChangeFromTheStreamIsNotSentBackButReachesASecondStream) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   r.replicaSa().flagIs(StreamAdapter::readOnly, false);   // a writable replica would send its own changes
   // Builds a chain: the first replica is also the writer of the second pair, so a change it
   // receives has somewhere to go besides back to its source.
   Replicated<LfibOrreryStatus> onward(r.replica);         // the replica's own second stream
   ASSERT_TRUE(onward.replica);
   // Empties the second stream, so that the later comparison sees only the three changes made
   // below.
   onward.sent();
   r.writer->vlanViaIs(vlan(7, 70));
   r.writer->vlanViaDel(MplsLabel(7));
   r.writer->extFecViaIs(LfibOrreryExtFecVia(MplsLabel(8), Glima::Fib::FecId(1), Ulvix::MplsLabelAction::swap));
   std::vector<U8> bytes = r.link->a()->out()->takeAll();
   r.apply(bytes);
   // Label 7 was added and removed within the same batch, so only the extFecVia with label 8 is
   // left.
   EXPECT_EQ(r.replica->extFecViaSize(), 1u);
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);   // nothing echoed
   EXPECT_EQ(summary(onward.sent()), (std::vector<std::string>{"259 7", "-259 7", "262 8"}));
   // The replica's own changes do go out on its stream.
   r.replica->extFecViaDel(MplsLabel(8));
   EXPECT_EQ(summary(decode(r.link->b()->out()->takeAll())), std::vector<std::string>{"-262 8"});
}

TEST_F(LfibStaticAttrLog, FullCopyBracketsEveryCollectionWithMarkers) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   e->vlanViaIs(vlan(1, 10));
   e->vlanViaIs(vlan(2, 20));
   Replicated<LfibOrreryStatus> r(e);
   r.sa->kivInstantiateSerialize();
   r.link->a()->runFlowOuts();
   std::vector<U32> const order = vlanOrder(*e);
   // Empty collections get their pair of markers too. They need it: the closing marker is what
   // makes a receiver drop members the writer no longer has.
   EXPECT_EQ(summary(r.sent()),
             (std::vector<std::string>{"orphan", "258 open", "258 close", "259 open",
                                       "259 " + std::to_string(order[0]), "259 " + std::to_string(order[1]),
                                       "259 close", "260 open", "260 close", "261 open", "261 close",
                                       "262 open", "262 close", "263 open", "263 close"}));
   EXPECT_EQ(adapter(r.sa).flowOut(), nullptr);   // the walk answered 0: nothing is left
   EXPECT_TRUE(r.sa->flag(StreamAdapter::synchronised));
   // The list ends with a zero id, which is what stops the loop below.
   AttributeId const* ids = r.sa->attrIdsReqSync();
   std::vector<AttributeId> listed;
   while (*ids) listed.push_back(*ids++);
   EXPECT_EQ(listed, (std::vector<AttributeId>{258, 259, 260, 261, 262, 263}));
}

TEST_F(LfibStaticAttrLog, AWalkCutOffByTheOutputResumesAtItsBookmark) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   for (U32 l : {1u, 2u, 3u}) e->vlanViaIs(vlan(l, U16(l)));
   Replicated<LfibOrreryStatus> r(e);
   std::vector<U32> const order = vlanOrder(*e);
   Sa& sa = adapter(r.sa);
   sa.kivInstantiateSerialize();
   // Takes out what the start of the copy has already queued, so the later lists hold only what
   // the collection handler writes.
   r.sent();
   ASSERT_NE(sa.flowOut(), nullptr);
   // The handler is called directly here and not through runFlowOuts(), so the test sets the
   // anchor itself; it stays in place for both passes.
   StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
   sa.flowOut()->attrIdIs(259);
   r.link->a()->out()->roomIs(1);   // full after the opening marker
   EXPECT_FALSE(sa.kivHandleVlanViaSerializeColl());
   // One member still follows the marker that used up the room, so even a cut-off pass makes
   // progress. The bookmark then stands at order[1], and the resumed pass goes on from there
   // without a second opening marker.
   EXPECT_EQ(summary(r.sent()), (std::vector<std::string>{"259 open", "259 " + std::to_string(order[0])}));
   EXPECT_EQ(sa.flowOut()->bookmarkAttrId(), 259);
   r.link->a()->out()->roomIs(1 << 20);
   EXPECT_TRUE(sa.kivHandleVlanViaSerializeColl());
   EXPECT_EQ(summary(r.sent()), (std::vector<std::string>{"259 " + std::to_string(order[1]),
                                                          "259 " + std::to_string(order[2]), "259 close"}));
   EXPECT_TRUE(sa.flowOut()->kivHasSynced(259));
}

TEST_F(LfibStaticAttrLog, AResumedWalkWhoseBookmarkWasRemovedSkipsNoOtherMember) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   for (U32 l : {1u, 2u, 3u, 4u}) e->vlanViaIs(vlan(l, U16(l)));
   Replicated<LfibOrreryStatus> r(e);
   // Taken before the removal, so order[1] still names the label that is about to disappear.
   std::vector<U32> const order = vlanOrder(*e);
   Sa& sa = adapter(r.sa);
   sa.kivInstantiateSerialize();
   r.sent();
   sa.flowOut()->attrIdIs(259);
   r.link->a()->out()->roomIs(1);
   {
      // The anchor gets a block of its own so that it has ended before the member is removed: the
      // removal must happen between two passes, not inside one.
      StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
      EXPECT_FALSE(sa.kivHandleVlanViaSerializeColl());
   }
   // Between two passes the bookmarked member (the second) goes: its removal is owed.
   e->vlanViaDel(MplsLabel(order[1]));
   // The output is emptied without looking at it. Had the removal gone out already, it would be
   // missing from the final list.
   r.sent();
   r.link->a()->out()->roomIs(1 << 20);
   {
      StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
      EXPECT_TRUE(sa.kivHandleVlanViaSerializeColl());
   }
   // The first pass sent order[0] and left the bookmark at order[1]. With that member gone, the
   // walk continues at order[2], and the owed removal follows only after the closing marker.
   EXPECT_EQ(summary(r.sent()), (std::vector<std::string>{"259 " + std::to_string(order[2]),
                                                          "259 " + std::to_string(order[3]), "259 close",
                                                          "-259 " + std::to_string(order[1])}));
}

TEST_F(LfibStaticAttrLog, OutputFullOnTheLastMemberClosesTheCollectionAtOnce) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   e->vlanViaIs(vlan(1, 10));
   Replicated<LfibOrreryStatus> r(e);
   Sa& sa = adapter(r.sa);
   sa.kivInstantiateSerialize();
   r.sent();
   StreamAdapter::HandlingScheduledFlowOutAnchor scheduled(&sa);
   sa.flowOut()->attrIdIs(259);
   // The same limit as in the cut-off tests, but with one member nothing remains to resume for.
   // The handler therefore closes the collection and answers true, though the room is used up.
   r.link->a()->out()->roomIs(1);
   EXPECT_TRUE(sa.kivHandleVlanViaSerializeColl());
   EXPECT_EQ(summary(r.sent()), (std::vector<std::string>{"259 open", "259 1", "259 close"}));
   EXPECT_TRUE(sa.flowOut()->kivHasSynced(259));
   EXPECT_FALSE(sa.flowOut()->hasBookmark());
}

TEST_F(LfibStaticAttrLog, AFlowOutStartingAt260CountsTheEarlierCollectionsAsSent) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   e->ipLookupViaIs(ip(1, "red", ipv4_));
   e->vlanFloodViaIs(LfibOrreryVlanFloodVia(MplsLabel(2), Bridging::VlanId(20), LfibFlag(0)));
   Replicated<LfibOrreryStatus> r(e);
   // Starting at 260 marks 258 and 259 as synced from the outset, although nothing was sent for
   // them.
   Ptr<FlowOut> fo = r.sa->flowOutIs(r.link->a()->out(), ConnectDesc{}, false, 260);
   for (AttributeId id : {258, 259}) EXPECT_TRUE(fo->kivHasSynced(id)) << id;
   for (AttributeId id : {260, 261, 262, 263}) EXPECT_FALSE(fo->kivHasSynced(id)) << id;
   // Drops the test's own hold on this flow-out before the link creates another with the same
   // start.
   fo = nullptr;
   r.link->a()->createFlowOut(r.sa.ptr(), ConnectDesc{}, false, 260);
   r.link->a()->runFlowOuts();
   // The ipLookupVia with label 1 exists in the writer but is not sent, since its collection lies
   // before the starting id.
   EXPECT_EQ(summary(r.sent()), (std::vector<std::string>{"260 open", "260 2", "260 close", "261 open", "261 close",
                                                          "262 open", "262 close", "263 open", "263 close"}));
}

TEST_F(LfibStaticAttrLog, ClosingMarkerRemovesTheMembersTheCopyDidNotCarry) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   for (U32 l : {1u, 2u, 3u}) e->ipLookupViaIs(ip(l, "red", ipv4_));
   Replicated<LfibOrreryStatus> r(e);
   ASSERT_EQ(r.replica->ipLookupViaSize(), 3u);
   // Attached only after the replica holds its three members, so the events show the hand-made
   // copy alone.
   Recorder seen(r.replica);
   EntityId const id = r.sa->entityId();
   // The copy changes label 1, repeats label 3 unchanged and leaves out label 2. Label 2 must go
   // at the closing marker, while label 3 must raise no event because its value stays equal.
   r.apply(cat({marker(id, 258, 0), record(id, 258, cat({be32(1), str("blue"), be32(ipv6_)})),
                record(id, 258, cat({be32(3), str("red"), be32(ipv4_)})), marker(id, 258, 2)}));
   EXPECT_EQ(r.replica->ipLookupViaSize(), 2u);
   EXPECT_EQ(r.replica->ipLookupVia(MplsLabel(1)), ip(1, "blue", ipv6_));
   EXPECT_EQ(r.replica->ipLookupVia(MplsLabel(3)), ip(3, "red", ipv4_));
   EXPECT_FALSE(r.replica->ipLookupViaContains(MplsLabel(2)));
   EXPECT_EQ(seen.events, (std::vector<std::string>{"ipLookupVia 1 " + valueToStrep(ip(1, "blue", ipv6_)).str(),
                                                    "ipLookupVia 2 absent"}));
   EXPECT_FALSE(r.replicaSa().flag(StreamAdapter::isActive));
   // A marker of type 1 changes nothing, not even with an opening marker before it.
   seen.events.clear();
   r.apply(marker(id, 258, 1));
   EXPECT_EQ(r.replica->ipLookupViaSize(), 2u);
   EXPECT_TRUE(seen.events.empty());
}

TEST_F(LfibStaticAttrLog, RemovalRecordsAcceptLabelsUpToWithdrawOnly) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   e->vlanViaIs(vlan(0x800000, 5));
   e->vlanViaIs(vlan(9, 5));
   Replicated<LfibOrreryStatus> r(e);
   EntityId const id = r.sa->entityId();
   r.apply(record(id, -259, be32(0x800000)));
   EXPECT_FALSE(r.replica->vlanViaContains(MplsLabel(0x800000)));
   // 0x800000 was accepted just above; 0x800001 is one past the upper limit and must be refused
   // before any member is touched.
   EXPECT_EQ(raised([&] { r.apply(record(id, -259, be32(0x800001))); }), labelText);
   EXPECT_EQ(r.replica->vlanViaSize(), 1u);
   // Value records that a reader refuses leave the replica as it was; unknown ids are bad input.
   struct Case {
      char const* what;
      std::vector<U8> bytes;
      std::string text;
   } const cases[] = {
      {"VLAN 0", record(id, 259, vlanBytes(9, 0)), "VlanId::value < 1 or > 4094 not allowed"},
      {"label above withdraw", record(id, 259, vlanBytes(0x800001, 5)), labelText},
   };
   // The VLAN 0 record aims at label 9, which exists, so a reader that stored part of it before
   // refusing would show up in the check on that member.
   for (Case const& c : cases) {
      EXPECT_EQ(raised([&] { r.apply(c.bytes); }), c.text) << c.what;
      EXPECT_EQ(r.replica->vlanVia(MplsLabel(9)), vlan(9, 5)) << c.what;
   }
   // 264 is one past the last collection, 263. Value records and markers are dispatched by this
   // id, so both forms are tried.
   EXPECT_THROW(r.apply(record(id, 264, be32(1))), AttrLogFormatException);
   EXPECT_THROW(r.apply(marker(id, 264, 0)), AttrLogFormatException);
}

TEST_F(LfibStaticAttrLog, AViaSetRecordThatBreaksTheCountRuleIsRefusedWhole) {
   Ptr<LfibOrreryStatus> e = lfibOrreryStatusFactory("static");
   Replicated<LfibOrreryStatus> r(e);
   EntityId const id = r.sa->entityId();
   // Build the payload as a record of its own and cut its frame: label, count 0, an empty slot 0,
   // a via in slot 1.
   Ptr<Out> o = allocate<Out>();
   o->recordHeaderIs(id, 263);
   o->writeToken(Connection::Out::transactBegin);
   write(*o, MplsLabel(9));
   o->writeU8(0);
   // The hole at slot 0 before the filled slot 1 breaks the rule that slots are filled from index
   // 0 upward. All eight slots are written, so the record is otherwise complete.
   for (int i = 0; i < 8; ++i) write(*o, i == 1 ? LfibStaticChurn::mplsVia(9, 1, 100) : LfibOrreryMplsVia());
   o->writeToken(Connection::Out::transactEnd);
   Recorder seen(r.replica);
   EXPECT_EQ(raised([&] { r.apply(o->takeAll()); }),
             "MplsLfibStatic:11 void Mpls::LfibOrreryStaticMldpViaSet::handleMplsVia(U8) -- assertion "
             "failed(idx < viaCount_()): via slots must be filled from index 0 upward");
   // No set for label 9 and no event: the refusal must come before the replica's collection
   // changes, or listeners would see half a set.
   EXPECT_EQ(r.replica->mldpStaticViaSetSize(), 0u);
   EXPECT_TRUE(seen.events.empty());
   // The receiver goes on: the next record is applied.
   e->mldpStaticViaSetIs(LfibOrreryStaticMldpViaSet(MplsLabel(10)));
   r.link->pump();
   EXPECT_TRUE(r.replica->mldpStaticViaSetContains(MplsLabel(10)));
}

TEST_F(LfibStaticAttrLog, ReadOnlyReplicaAndReadOnlyProxyAreRefused) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"ipLookupVia", [&] { r.replica->ipLookupViaIs(ip(1, "red", ipv4_)); }},
      {"vlanVia", [&] { r.replica->vlanViaIs(vlan(1, 1)); }},
      {"vlanFloodVia", [&] { r.replica->vlanFloodViaIs(LfibOrreryVlanFloodVia(MplsLabel(1), Bridging::VlanId(1), LfibFlag(0))); }},
      {"ethernetSegmentFilterVia",
       [&] { r.replica->ethernetSegmentFilterViaIs(LfibOrreryEthernetSegmentFilterVia(MplsLabel(1), Ulvix::IntfId())); }},
      {"extFecVia", [&] { r.replica->extFecViaIs(LfibOrreryExtFecVia(MplsLabel(1), Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop)); }},
      {"mldpStaticViaSet", [&] { r.replica->mldpStaticViaSetIs(LfibOrreryStaticMldpViaSet(MplsLabel(1))); }},
   };
   AttrLogTestSupport::expectRefused(cases);
   // A refused write must leave no record behind either, or the writer would receive a change that
   // the replica itself never made.
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
   // A peer that may not write: its records are refused and the replica stays as it was.
   r.replicaSa().flagIs(StreamAdapter::readOnlyProxy, true);
   EntityId const id = r.sa->entityId();
   // The payload itself is well formed, so the refusal can only come from the flag set on the
   // receiving adapter.
   EXPECT_THROW(r.apply(record(id, 259, vlanBytes(4, 4))), AttrLogWriteFromReadOnlyProxyException);
   EXPECT_FALSE(r.replica->vlanViaContains(MplsLabel(4)));
}

TEST_F(LfibStaticAttrLog, TheEntityHandsOutItsAdapterKeepingTheStreamStateAndClonesIt) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   U32 const state = r.sa->flags().value & StreamAdapter::streamStateMask;
   // Without a state bit set, the check that the state survives would pass while proving nothing.
   ASSERT_NE(state, 0u);
   // Asking again for the same number and output returns the existing adapter. The requested flag
   // is added, and the stream state bits are kept instead of being overwritten.
   Ptr<Entity::KivNboAttrLogSa> again = r.writer->kivNboAttrLogSaIs(
      PtrInterface::NotifieeConst::Kiv_BitSet(StreamAdapter::noOutput), 1, r.link->a()->out());
   EXPECT_EQ(again, r.sa);
   EXPECT_EQ(r.sa->flags().value, state | StreamAdapter::noOutput);
   EXPECT_FALSE(r.writer->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, nullptr));
   Ptr<StreamAdapter> clone = r.sa->cloneSa();
   EXPECT_NE(clone.ptr(), static_cast<StreamAdapter*>(r.sa.ptr()));
   // The clone shares entity and number but starts without the stream state, as it has not taken
   // part in any stream yet.
   EXPECT_EQ(clone->flags().value, U32(StreamAdapter::noOutput));
   EXPECT_EQ(clone->number(), 1u);
   EXPECT_EQ(static_cast<Sa&>(*clone).kivEntity(), r.writer.ptr());
}

TEST_F(LfibStaticAttrLog, ARetiredOrSwitchedOffAdapterSendsNothingUntilItIsBack) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   Sa& sa = adapter(r.sa);
   ASSERT_NE(sa.kivNotifiee(), nullptr);
   struct Case {
      char const* what;
      // Both switches are put behind one signature where true means off, so the second has to
      // negate its argument.
      std::function<void(bool)> off;
   } const cases[] = {
      {"retired", [&](bool off) { sa.kivDoZombieReactors(off); }},
      {"notification off", [&](bool off) { sa.hasNotificationActiveIs(!off); }},
   };
   U32 label = 100;
   for (Case const& c : cases) {
      c.off(true);
      EXPECT_FALSE(sa.kivNotifiee()->hasNotificationActive()) << c.what;
      r.writer->vlanViaIs(vlan(++label, 1));
      EXPECT_TRUE(r.sent().empty()) << c.what;
      c.off(false);
      EXPECT_TRUE(sa.kivNotifiee()->hasNotificationActive()) << c.what;
      // A change made while off is not sent later. In the first case 101 is added while off and
      // 102 afterwards, and only 102 appears; the second case does the same with 103 and 104.
      r.writer->vlanViaIs(vlan(++label, 1));
      EXPECT_EQ(summary(r.sent()), std::vector<std::string>{"259 " + std::to_string(label)}) << c.what;
   }
}

TEST_F(LfibStaticAttrLog, OrphanRecordNamesTheTypeTheEntityAndItsId) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   r.sa->doSerializeOrphan();
   // The flag must not outlast the call, or the adapter would still count as writing an orphan
   // record.
   EXPECT_FALSE(r.sa->flag(StreamAdapter::serializingOrphan));
   AttrLogTestSupport::expectOrphanRecord(r.link->a()->out()->takeAll(), "Mpls::LfibOrreryStatus", "static",
                                          r.sa->entityId());
}

TEST_F(LfibStaticAttrLog, RandomChangesUnderLimitedRoomLeaveAnEqualReplica) {
   Replicated<LfibOrreryStatus> r(lfibOrreryStatusFactory("static"));
   // The fixed seed makes the same sequence of draws on each run, so a failure can be repeated.
   std::mt19937 rng(2203);
   for (int i = 0; i < 3000; ++i) {
      // Every 50 steps the room is drawn anew: about two times in three between 1 and 200,
      // otherwise ample. This mixes direct sends with owed labels and cut-off walks.
      if (i % 50 == 0) r.link->a()->out()->roomIs(rng() % 3 ? 1 + rng() % 200 : 1 << 20);
      LfibStaticChurn::randomStep(*r.writer, rng);
      if (rng() % 5 == 0) r.link->deliver();
      if (rng() % 7 == 0) r.link->a()->runFlowOuts();
      // Happens at steps 699, 1399, 2099 and 2799, so full copies start while changes may still be
      // owed or undelivered.
      if (i % 700 == 699) r.sa->kivInstantiateSerialize();   // a new full copy on the way
   }
   // The limit must be lifted before pumping; otherwise labels still owed could be stuck and the
   // comparison would fail without a real difference.
   r.link->a()->out()->roomIs(1 << 20);
   r.link->pump();
   // Guards the comparison below, which two empty sides would also pass.
   EXPECT_GT(r.writer->vlanViaSize() + r.writer->mldpStaticViaSetSize() + r.writer->extFecViaSize(), 0u);
   EXPECT_EQ(LfibStaticChurn::state(*r.replica), LfibStaticChurn::state(*r.writer));
}

} // namespace
