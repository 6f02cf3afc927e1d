// The attribute log: codecs, records, full copies, deferral and resumption, no echo, read-only
// replicas, orphan records and refusal of bad input, over the in-process loopback.
#include "support/AttrLogTestEntity.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/AttrLogTransport.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/AttrLogRoundTrip.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTest::Mode;
using AttrLogTest::Range;
using AttrLogTest::Settings;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;

namespace {

// Runs typeNodeIs() from a constructor, during static initialisation and so before main starts the
// first test. Side b builds its replica from a type name found in the stream, and an unknown name
// is refused.
struct Registered {
   Registered() { typeNodeIs(&Settings::_kivType); }
} const registered;

Ulvix::IntfId intf(char const* name) { return Ulvix::IntfId(String(name)); }

using Counter = AttrLogTest::SettingsRecorder;

// Holds both ends of one log: the writer with its adapter on side a and the replica built on side
// b. Values set before connect() arrive with the full copy, later ones as change records. A test
// that wants to see the bytes skips pump() and uses takeAll(), feed() and processInput() itself.
class AttrLogFixture : public ::testing::Test {
protected:
   // The live report must be empty at the end, so adapter, replica, link and writer are given up
   // before it is read.
   void TearDown() override {
      sa = nullptr;
      replica = nullptr;
      link.reset();
      writer = nullptr;
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
   }

   // A writer entity on side a, announced and copied to side b.
   void connect() {
      // kivInstantiateSerialize() starts the full copy and pump() carries it to side b, where the
      // replica comes into being. The fatal checks return from the function they stand in, hence
      // the void result; the first one guards index 0.
      sa = writer->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link->a()->out());
      sa->kivInstantiateSerialize();
      link->pump();
      ASSERT_EQ(link->b()->replicas().size(), 1u);
      replica = ptrCast<Settings>(link->b()->replicas()[0]);
      ASSERT_TRUE(replica);
   }
   StreamAdapter& writerSa() { return *sa; }
   // Finds side b's adapter by the replica's address, so connect() must have run. The static_cast
   // is unchecked and relies on the replica being a Settings.
   Settings::KivNboAttrLogSa& replicaSa() {
      return *static_cast<Settings::KivNboAttrLogSa*>(link->b()->adapterFor(replica.ptr()));
   }

   std::unique_ptr<Loopback> link = std::make_unique<Loopback>();
   Ptr<Settings> writer = ::AttrLogTest::settingsFactory("cfg");
   Ptr<Entity::KivNboAttrLogSa> sa;
   Ptr<Settings> replica;

   ~AttrLogFixture() override {
      sa = nullptr;
      replica = nullptr;
   }
};

// ---- codecs

using AttrLogTestSupport::roundTrip;

TEST_F(AttrLogFixture, CodecsRoundTripBuiltinsPlatformAndValueTypes) {
   EXPECT_EQ(roundTrip(true), true);
   EXPECT_EQ(roundTrip(U8(0xab)), 0xab);
   EXPECT_EQ(roundTrip(U32(0xdeadbeef)), 0xdeadbeefu);
   EXPECT_EQ(roundTrip(S32(-7)), -7);
   EXPECT_EQ(roundTrip(U64(0x0123456789abcdefull)), 0x0123456789abcdefull);
   EXPECT_EQ(roundTrip(String("")), String(""));
   EXPECT_EQ(roundTrip(Name("dynamic")), Name("dynamic"));
   EXPECT_EQ(roundTrip(::AttrLogTest::pipe_), ::AttrLogTest::pipe_);
   EXPECT_EQ(roundTrip(intf("Ethernet1/2")), intf("Ethernet1/2"));
   EXPECT_EQ(roundTrip(Ulvix::IntfId()), Ulvix::IntfId());
   // The top bit is set and the halves differ, so a cut to 32 bits or a sign error shows.
   EXPECT_EQ(roundTrip(Glima::Fib::FecId(0x8000000100000002ull)).value(), 0x8000000100000002ull);
   for (char const* a : {"10.0.0.1", "2001:db8::1", "none"}) {
      EXPECT_EQ(roundTrip(Ulvix::IpGenAddr(String(a))), Ulvix::IpGenAddr(String(a))) << a;
   }
   for (char const* p : {"10.0.0.0/8", "2001:db8::/32", "none"}) {
      EXPECT_EQ(roundTrip(Ulvix::IpGenPrefix(String(p))), Ulvix::IpGenPrefix(String(p))) << p;
   }
   Ulvix::BoundedMplsLabelStack stack{Ulvix::MplsLabel(16), Ulvix::MplsLabel(17)};
   EXPECT_EQ(roundTrip(stack), stack);
   EXPECT_EQ(roundTrip(Ulvix::NetU32(0x01020304)), Ulvix::NetU32(0x01020304));
   EXPECT_EQ(roundTrip(Range(Ulvix::MplsLabel(100000), 262144)), Range(Ulvix::MplsLabel(100000), 262144));
}

TEST_F(AttrLogFixture, LabelAboveWithdrawIsRefusedOnReading) {
   // 0xFFFFF is the largest 20-bit label, yet the reader accepts more, up to and including
   // 0x800000; 0x800001 is refused.
   struct Case {
      U32 raw;
      bool accepted;
   } const cases[] = {{0, true}, {0xFFFFF, true}, {0x100000, true}, {0x800000, true}, {0x800001, false}, {~0u, false}};
   for (Case const& c : cases) {
      Ptr<In> in = AttrLogTestSupport::inputOf(be32(c.raw));
      if (c.accepted) {
         EXPECT_EQ(read<Ulvix::MplsLabel>(*in).value(), c.raw);
      } else {
         try {
            read<Ulvix::MplsLabel>(*in);
            ADD_FAILURE() << c.raw;
         } catch (RangeException const& e) {
            EXPECT_STREQ(e.what(), "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
         }
      }
   }
}

TEST_F(AttrLogFixture, PlatformReaderConstructorsKeepTheReadersChecks) {
   Ptr<In> in = AttrLogTestSupport::inputOf(be32(0x800001));
   EXPECT_EQ(TestSupport::raised([&] { Ulvix::MplsLabel(in.ptr(), StreamBogon()); }),
             "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
   EXPECT_EQ(TestSupport::raised([] { Ulvix::IpGenPrefix(nullptr, StreamBogon()); }),
             "null _in parameter to constructor for Ulvix::IpGenPrefix not allowed");
}

// ---- replication

TEST_F(AttrLogFixture, FullCopyBuildsTheReplicaByTypeName) {
   writer->enabledIs(true);
   writer->countIs(3);
   writer->modeIs(::AttrLogTest::pipe_);
   writer->disabledIntfIs(intf("Ethernet1"), true);
   // Stored with the value false, Ethernet2 is still a member, so the replica must count two.
   writer->disabledIntfIs(intf("Ethernet2"), false);
   writer->rangeIs("static", Range(Ulvix::MplsLabel(16), 99984));
   connect();
   EXPECT_EQ(replica->name(), Name("cfg"));
   EXPECT_TRUE(replica->enabled());
   EXPECT_EQ(replica->count(), 3u);
   EXPECT_EQ(replica->mode(), ::AttrLogTest::pipe_);
   EXPECT_EQ(replica->disabledIntfs(), 2u);
   EXPECT_TRUE(replica->disabledIntfHas(intf("Ethernet2")));
   EXPECT_EQ(replica->range("static"), Range(Ulvix::MplsLabel(16), 99984));
   // A finished copy leaves the adapter marked synchronised and without a flow-out object, since
   // nothing is pending.
   EXPECT_TRUE(writerSa().flag(StreamAdapter::synchronised));
   EXPECT_EQ(writerSa().flowOut(), nullptr);

   // Then each change is one record, applied through the replica's mutators.
   Counter seen(replica);
   writer->countIs(4);
   writer->rangeDel("static");
   link->pump();
   EXPECT_EQ(replica->count(), 4u);
   EXPECT_FALSE(replica->rangeHas("static"));
   // The recorder was attached after the copy, so it holds these two changes alone; a deletion is
   // reported like an assignment, by collection and key.
   EXPECT_EQ(seen.events, (std::vector<std::string>{"count", "range static"}));
}

TEST_F(AttrLogFixture, ChangeRecordLayout) {
   connect();
   writer->modeIs(::AttrLogTest::pipe_);
   writer->disabledIntfIs(intf("Ethernet3"), true);
   writer->disabledIntfDel(intf("Ethernet3"));
   std::vector<U8> bytes = link->a()->out()->takeAll();
   // Frame length, entity id, attribute id, tag, zero byte, token 0, the mode in 32 bits, token 2.
   std::vector<U8> expected = be32(17 + 2 + 4 + 2);
   // The id takes eight big-endian bytes; filling in just the last one needs an id below 256.
   for (U8 b : std::vector<U8>{0, 0, 0, 0, 0, 0, 0, U8(writerSa().entityId())}) expected.push_back(b);
   for (U8 b : be32(262)) expected.push_back(b);
   for (U8 b : std::vector<U8>{0, 0, 0, 0, 0, 0xF5, 0}) expected.push_back(b);
   for (U8 b : be32(1)) expected.push_back(b);
   for (U8 b : std::vector<U8>{0xF5, 2}) expected.push_back(b);
   // Fatal, because the next line forms an iterator at expected.size(), past the end of a shorter
   // buffer.
   ASSERT_GE(bytes.size(), expected.size());
   EXPECT_EQ(std::vector<U8>(bytes.begin(), bytes.begin() + expected.size()), expected);
   std::vector<Rec> recs = decode(bytes);
   ASSERT_EQ(recs.size(), 3u);
   EXPECT_EQ(recs[1].attr, 259);
   EXPECT_EQ(recs[1].payload.size(), 8u + 1u);   // the interface id, then the bool
   // A removal carries the negated attribute id: 259 sets a member, -259 deletes it.
   EXPECT_EQ(recs[2].attr, -259);
   EXPECT_EQ(recs[2].payload.size(), 8u);        // the key alone
}

TEST_F(AttrLogFixture, DeferredScalarGoesOutOnceWithItsLatestValue) {
   connect();
   // Without room the three changes leave a dirty mark for attribute 260 instead of three records.
   // The later pass reads the count as it then is, so one record with 7 goes out.
   link->a()->out()->roomIs(0);
   writer->countIs(5);
   writer->countIs(6);
   writer->countIs(7);
   EXPECT_EQ(link->a()->out()->queued(), 0u);
   ASSERT_NE(writerSa().flowOut(), nullptr);
   EXPECT_TRUE(writerSa().flowOut()->kivIsDirty(260));
   Counter seen(replica);
   link->a()->out()->roomIs(1 << 20);
   link->a()->runFlowOuts();
   std::vector<Rec> recs = decode(link->a()->out()->takeAll());
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 260);
   EXPECT_EQ(recs[0].payload, be32(7));
   EXPECT_EQ(writerSa().flowOut(), nullptr);
}

TEST_F(AttrLogFixture, MemberAddedAndRemovedBeforeThePassGoesOutOnceAsARemoval) {
   connect();
   // With no room the key is kept as dirty, not the two operations. The pass finds srlb gone from
   // the writer and sends a single -261.
   link->a()->out()->roomIs(0);
   writer->rangeIs("srlb", Range(Ulvix::MplsLabel(965536), 65536));
   writer->rangeDel("srlb");
   EXPECT_TRUE(writerSa().flowOut()->hasDirtyCollKeys());
   link->a()->out()->roomIs(1 << 20);
   link->a()->runFlowOuts();
   std::vector<Rec> recs = decode(link->a()->out()->takeAll());
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, -261);
}

TEST_F(AttrLogFixture, FullCopyOfACollectionIsBracketedAndDropsStaleMembers) {
   for (char const* n : {"static", "dynamic", "srlb"}) writer->rangeIs(n, Range(Ulvix::MplsLabel(16), 10));
   connect();
   // The replica gains a member the writer never had; a new full copy removes it at the end marker.
   replicaSa().flagIs(StreamAdapter::readOnly, false);
   // Clearing readOnly lets the replica accept a local write, and noOutput keeps that write from
   // being sent to the writer.
   replicaSa().flagIs(StreamAdapter::noOutput, true);
   replica->rangeIs("l2evpn", Range(Ulvix::MplsLabel(1036288), 12288));
   Counter seen(replica);
   writerSa().kivInstantiateSerialize();
   link->a()->runFlowOuts();
   std::vector<U8> bytes = link->a()->out()->takeAll();
   std::vector<Rec> recs = decode(bytes);
   std::vector<Rec> range;
   for (Rec const& r : recs) {
      // Removals are gathered too, so an explicit deletion of l2evpn would make a sixth record.
      // Five are expected: begin marker, three members, end marker.
      if (r.attr == 261 || r.attr == -261) range.push_back(r);
   }
   ASSERT_EQ(range.size(), 5u);
   EXPECT_EQ(range[0].kind, Connection::Out::recordKindTransaction);
   // A marker's first four payload bytes are a big-endian code: 0 begins the collection, 2 ends
   // it, and 1 is the abort that a later test looks for.
   EXPECT_EQ(std::vector<U8>(range[0].payload.begin(), range[0].payload.begin() + 4), be32(0));
   for (int i = 1; i <= 3; ++i) EXPECT_EQ(range[i].kind, Connection::Out::recordKindAttribute);
   EXPECT_EQ(range[4].kind, Connection::Out::recordKindTransaction);
   EXPECT_EQ(std::vector<U8>(range[4].payload.begin(), range[4].payload.begin() + 4), be32(2));
   link->b()->in()->feed(bytes.data(), bytes.size());
   link->b()->processInput();
   EXPECT_EQ(replica->ranges(), 3u);
   EXPECT_FALSE(replica->rangeHas("l2evpn"));
   // The three members that arrive again are equal to those held and cause no events; the one
   // event is the removal of the stale member.
   EXPECT_EQ(seen.events, (std::vector<std::string>{"range l2evpn"}));
}

TEST_F(AttrLogFixture, InterruptedWalkResumesAtTheSecondMember) {
   for (char const* n : {"a", "b", "c"}) writer->rangeIs(n, Range(Ulvix::MplsLabel(16), 1));
   connect();
   std::vector<Name> order;
   for (auto i = Settings::KivNboAttrLogSa::KivCollRange::members(*writer).iterator(); i; ++i) order.push_back(i->key());
   ASSERT_EQ(order.size(), 3u);
   writerSa().kivInstantiateSerialize();
   link->a()->out()->takeAll();   // the orphan record
   // Room for the begin marker and one member.
   link->a()->out()->roomIs(1);
   std::vector<Rec> sent;
   // A pass fills the little room there is, and takeAll() empties the output for the next. The
   // bound of 20 ends the loop if the walk stops making progress.
   for (int round = 0; round < 20 && link->a()->flowOutsPending(); ++round) {
      link->a()->runFlowOuts();
      for (Rec& r : decode(link->a()->out()->takeAll())) sent.push_back(std::move(r));
   }
   EXPECT_FALSE(link->a()->flowOutsPending());
   std::vector<std::string> members;
   int begins = 0, ends = 0;
   for (Rec const& r : sent) {
      if (r.attr != 261) continue;
      // payload[3] is the low byte of the marker code; a code other than 0 counts as an end, an
      // abort included.
      if (r.kind == Connection::Out::recordKindTransaction) {
         (r.payload[3] == 0 ? begins : ends)++;
         continue;
      }
      // The key comes first: a four-byte big-endian length, then the characters. For a that is 0,
      // 0, 0, 1, 'a', so n is 1 and the text starts at offset 4.
      U32 const n = U32(r.payload[0]) << 24 | U32(r.payload[1]) << 16 | U32(r.payload[2]) << 8 | r.payload[3];
      members.emplace_back(r.payload.begin() + 4, r.payload.begin() + 4 + n);
   }
   EXPECT_EQ(begins, 1);
   EXPECT_EQ(ends, 1);
   EXPECT_EQ(members, (std::vector<std::string>{order[0].str(), order[1].str(), order[2].str()}));
}

TEST_F(AttrLogFixture, NewCopyAbortsAWalkCutOffInsideACollection) {
   for (char const* n : {"a", "b", "c"}) writer->rangeIs(n, Range(Ulvix::MplsLabel(16), 1));
   connect();
   writerSa().kivInstantiateSerialize();
   link->a()->out()->roomIs(1);
   std::vector<U8> early;
   // Runs passes until the walk has stopped inside a collection, which the bookmark shows. The
   // flow-out object can be absent, hence the null test before hasBookmark().
   for (int round = 0; round < 50 && !(writerSa().flowOut() && writerSa().flowOut()->hasBookmark()); ++round) {
      link->a()->runFlowOuts();
      std::vector<U8> part = link->a()->out()->takeAll();
      early.insert(early.end(), part.begin(), part.end());
   }
   ASSERT_TRUE(writerSa().flowOut() && writerSa().flowOut()->hasBookmark());
   // Side b takes the unfinished copy first, so that it is inside the collection itself when the
   // abort arrives.
   link->b()->in()->feed(early.data(), early.size());
   link->b()->processInput();
   link->a()->out()->roomIs(1 << 20);
   writerSa().kivInstantiateSerialize();
   link->a()->runFlowOuts();
   std::vector<U8> bytes = link->a()->out()->takeAll();
   std::vector<Rec> recs = decode(bytes);
   // Both start at 0: with no abort found the strict comparison below fails, and a found one must
   // follow the new orphan record.
   std::size_t orphan = 0, abort = 0;
   for (std::size_t i = 0; i < recs.size(); ++i) {
      if (recs[i].entity == orphanEntityId) orphan = i;
      if (recs[i].attr == 261 && recs[i].kind == Connection::Out::recordKindTransaction && recs[i].payload[3] == 1) abort = i;
   }
   EXPECT_GT(abort, orphan);
   // The replica takes the abort and the new copy and ends equal.
   link->b()->in()->feed(bytes.data(), bytes.size());
   link->b()->processInput();
   EXPECT_EQ(replica->ranges(), 3u);
}

TEST_F(AttrLogFixture, ChangeAppliedFromTheLogIsNotSentBack) {
   connect();
   replicaSa().flagIs(StreamAdapter::readOnly, false);   // a writable replica would send its own changes
   writer->enabledIs(true);
   writer->disabledIntfIs(intf("Ethernet4"), true);
   writer->rangeIs("dynamic", Range(Ulvix::MplsLabel(100000), 262144));
   link->a()->runFlowOuts();
   std::vector<U8> bytes = link->a()->out()->takeAll();
   link->b()->in()->feed(bytes.data(), bytes.size());
   // Three records applied, one for each change above, and side b's output stays empty.
   EXPECT_EQ(link->b()->processInput(), 3u);
   EXPECT_TRUE(replica->enabled());
   EXPECT_EQ(link->b()->out()->queued(), 0u);
   // Its own changes do go out.
   replica->countIs(9);
   EXPECT_EQ(decode(link->b()->out()->takeAll()).size(), 1u);
}

TEST_F(AttrLogFixture, ReadOnlyReplicaRaisesWithTheAttributeNameAndSendsNothing) {
   connect();
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"enabled", [&] { replica->enabledIs(true); }},
      {"disabledIntf", [&] { replica->disabledIntfIs(intf("Ethernet9"), true); }},
      {"count", [&] { replica->countIs(2); }},
      {"range", [&] { replica->rangeIs("x", Range()); }},
      {"mode", [&] { replica->modeIs(::AttrLogTest::pipe_); }},
   };
   AttrLogTestSupport::expectRefused(cases);
   EXPECT_EQ(link->b()->out()->queued(), 0u);
}

TEST_F(AttrLogFixture, OrphanRecordCarriesTypeNameAndEntityName) {
   sa = writer->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link->a()->out());
   sa->flagIs(StreamAdapter::outputEnabled, true);
   sa->doSerializeOrphan();
   EXPECT_FALSE(sa->flag(StreamAdapter::serializingOrphan));
   AttrLogTestSupport::expectOrphanRecord(link->a()->out()->takeAll(), "AttrLogTest::Settings", "cfg", sa->entityId());
}

// ---- bad input

TEST_F(AttrLogFixture, BadRecordsAreRefusedAndLeaveTheReplicaAsItWas) {
   writer->countIs(3);
   writer->rangeIs("static", Range(Ulvix::MplsLabel(16), 99984));
   connect();
   EntityId const id = writerSa().entityId();
   // Builds a whole frame with both tokens around the body, so that a case is wrong just where its
   // name says.
   auto record = [&](EntityId e, AttributeId a, std::function<void(Out&)> body, U8 kind = 0) {
      Ptr<Out> o = allocate<Out>();
      o->recordHeaderIs(e, a, 0, kind);
      o->writeToken(Connection::Out::transactBegin);
      body(*o);
      o->writeToken(Connection::Out::transactEnd);
      return o->takeAll();
   };
   struct Case {
      char const* what;
      std::vector<U8> bytes;
   };
   // The count is 32 bits wide, so two bytes are too few and five too many. The string announces
   // 1000 characters and brings one; 0x900000 lies above the label limit of 0x800000.
   std::vector<Case> cases = {
      {"truncated value", record(id, 260, [](Out& o) { o.writeU16(5); })},
      {"trailing bytes", record(id, 260, [](Out& o) { o.writeU32(5); o.writeU8(0); })},
      {"bad bool", record(id, 258, [](Out& o) { o.writeU8(7); })},
      {"unknown attribute", record(id, 300, [](Out& o) { o.writeU32(5); })},
      {"unknown entity", record(77, 260, [](Out& o) { o.writeU32(5); })},
      {"string beyond the record", record(id, 261, [](Out& o) { o.writeU32(1000); o.writeU8('x'); })},
      {"label out of range", record(id, 261, [](Out& o) { o.writeString("static"); o.writeU32(0x900000); o.writeU32(1); })},
      {"unknown type name", record(orphanEntityId, orphanAttrId, [](Out& o) {
          o.writeSection(Out::sectionTypeId);
          o.writeTypeId("No::SuchType");
       })},
      {"marker of a scalar", record(id, 260, [](Out& o) { o.writeU32(0); o.writeU32(0); }, 1)},
   };
   // A record whose last token is missing.
   std::vector<U8> noEnd = record(id, 260, [](Out& o) { o.writeU32(5); });
   // The last byte is the closing token's number. Making it 0, the opening token, leaves the frame
   // length right, so the record behind it can still be found.
   noEnd[noEnd.size() - 1] = 0;
   cases.push_back({"no closing token", noEnd});
   Counter seen(replica);
   for (Case const& c : cases) {
      std::vector<U8> bytes = c.bytes;
      // A good record follows; it is applied on the next call.
      std::vector<U8> good = record(id, 260, [](Out& o) { o.writeU32(3); });
      // Both records sit in one buffer: the first call must throw yet consume the bad one whole,
      // so that the second starts at the good one and returns 1.
      bytes.insert(bytes.end(), good.begin(), good.end());
      link->b()->in()->feed(bytes.data(), bytes.size());
      bool refused = false;
      try {
         link->b()->processInput();
      } catch (AttrLogFormatException const&) {
         refused = true;
      } catch (RangeException const&) {
         refused = true;
      }
      EXPECT_TRUE(refused) << c.what;
      EXPECT_EQ(replica->count(), 3u) << c.what;
      EXPECT_EQ(replica->range("static"), Range(Ulvix::MplsLabel(16), 99984)) << c.what;
      EXPECT_EQ(link->b()->processInput(), 1u) << c.what;
   }
   // The good records set the count to 3, which it already is, so they cause no event either.
   EXPECT_TRUE(seen.events.empty());
   EXPECT_EQ(link->b()->replicas().size(), 1u);
}

// A record grows to any size up to the limit and is framed whole; one that would pass the limit
// is abandoned with nothing of it queued, and the next record goes out intact; a write outside a
// record raises.
TEST_F(AttrLogFixture, RecordsGrowToTheLimitAndOneBeyondIsAbandonedWhole) {
   Ptr<Out> out = allocate<Out>();
   EXPECT_EQ(TestSupport::raised([&] { out->writeU32(1); }), "attribute log: write outside a record");
   // More than 65535 bytes, so a 16-bit size would not do; the pattern repeats after 256 bytes, so
   // a smaller shift shows.
   std::vector<U8> big(70000);
   for (std::size_t i = 0; i < big.size(); ++i) big[i] = U8(i * 7);
   // If items() throws, the closing token is not written, and Out itself has to get rid of the
   // unfinished record.
   auto record = [&](AttributeId attr, auto&& items) {
      out->recordHeaderIs(5, attr);
      out->writeToken(Connection::Out::transactBegin);
      items();
      out->writeToken(Connection::Out::transactEnd);
   };
   record(3, [&] {
      out->writeU16(0x0102);
      out->writeBytes(big.data(), big.size());
      out->writeU64(0x0102030405060708);
   });
   std::size_t const queued = out->queued();
   EXPECT_EQ(TestSupport::raised([&] {
                record(4, [&] {
                   out->writeU8(9);
                   // With the byte before it this body is 16777217 bytes, one over the limit even
                   // without header and token.
                   std::vector<U8> const tooMuch(Connection::Out::maxRecordBytes);
                   out->writeBytes(tooMuch.data(), tooMuch.size());
                });
             }),
             "attribute log: record larger than 16777216 bytes abandoned");
   EXPECT_FALSE(out->inRecord());
   EXPECT_EQ(out->queued(), queued);
   record(6, [&] { out->writeU32(0xA0B0C0D0); });
   EXPECT_EQ(out->recordsWritten(), 2u);
   std::vector<Rec> const recs = decode(out->takeAll());
   ASSERT_EQ(recs.size(), 2u);
   std::vector<U8> first = {1, 2};
   first.insert(first.end(), big.begin(), big.end());
   for (U8 b : {1, 2, 3, 4, 5, 6, 7, 8}) first.push_back(b);
   EXPECT_EQ(recs[0].attr, 3);
   EXPECT_EQ(recs[0].payload, first);
   EXPECT_EQ(recs[1].attr, 6);
   EXPECT_EQ(recs[1].payload, (std::vector<U8>{0xA0, 0xB0, 0xC0, 0xD0}));
}

TEST_F(AttrLogFixture, FrameLengthOutOfBoundsBreaksTheInputUntilItIsCleared) {
   Ptr<In> in = allocate<In>();
   // A frame has to hold an eight-byte entity id, so a length of 3 cannot be right.
   std::vector<U8> bytes = be32(3);
   bytes.resize(16, 0);
   in->feed(bytes.data(), bytes.size());
   EXPECT_THROW(in->nextRecord(), AttrLogFormatException);
   EXPECT_TRUE(in->broken());
   // Still refused: after a wrong length the start of the next frame cannot be known.
   EXPECT_THROW(in->nextRecord(), AttrLogFormatException);

   // Cleared, the input reads a new stream from its first byte: neither the refused length, nor
   // a record in hand, nor half a frame behind it is left.
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(5, 7);
   out->writeToken(Connection::Out::transactBegin);
   out->writeU8(9);
   out->writeToken(Connection::Out::transactEnd);
   std::vector<U8> const frame = out->takeAll();
   in->clear();
   EXPECT_FALSE(in->broken());
   in->feed(frame.data(), frame.size());
   // The whole frame becomes the record in hand and the half stays buffered, so the next clear()
   // has both to drop.
   in->feed(frame.data(), frame.size() / 2);
   ASSERT_TRUE(in->nextRecord());
   in->clear();
   EXPECT_EQ(in->buffered(), 0u);
   EXPECT_THROW(in->nextU8(), AttrLogFormatException);
   in->feed(frame.data(), frame.size());
   ASSERT_TRUE(in->nextRecord());
   EXPECT_EQ(in->entityId(), 5u);
   EXPECT_EQ(in->attrId(), 7);
   // Moves past the opening token, so that the next byte read is the 9 written above.
   in->openPayload();
   EXPECT_EQ(in->nextU8(), 9);
   in->endOfPayload();
   EXPECT_FALSE(in->nextRecord());
}

} // namespace
