// Replication of the settings entities through their generated attribute-log adapters:
// Mpls::Config, Mpls::RoutingInfo and Mpls::CliChurnTestHelper over the in-process loopback.
#include "core/Mpls.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/ConfigChurn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::Replicated;
using Mpls::Config;
using Mpls::LabelRange;

namespace {

Ulvix::IntfId intf(char const* name) { return Ulvix::IntfId(String(name)); }
// Takes a base and a size, not a base and an end: range(16, 100) covers labels 16 to 115.
LabelRange range(U32 base, U32 size) { return LabelRange(Ulvix::MplsLabel(base), size); }

// Notes the attribute and its key without the value, for tests about which notifications arrive
// and in what order; values are read from the replica itself.
class ConfigEvents : public Config::NotifieeConst {
public:
   explicit ConfigEvents(Ptr<Config> const& c) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   // Stops the notifications while the event list still exists.
   ~ConfigEvents() override { isRegisteredNotifieeIs(false); }
   void onMplsRouting() override { events.push_back("mplsRouting"); }
   void onMplsRoutingDisabledIntf(Ulvix::IntfId k) override { events.push_back("disabledIntf " + k.stringValue().str()); }
   void onNexthopResolutionAllowDefaultRoute() override { events.push_back("nexthop"); }
   void onMplsLookupLabelCount() override { events.push_back("lookupCount"); }
   void onLabelRange(Name k) override { events.push_back("labelRange " + k.str()); }
   void onLabelRangeDefault(Name k) override { events.push_back("labelRangeDefault " + k.str()); }
   void onLabelTerminationTtlMode() override { events.push_back("termination"); }
   void onLabelPhpTtlMode() override { events.push_back("php"); }
   std::vector<std::string> events;
};

class AttrLogConfig : public ::testing::Test {
protected:
   // Entities, adapters and links must all be gone once the test body has returned; a reference
   // left behind shows up here as a live object.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(AttrLogConfig, FullCopyAndChangesReachTheReplica) {
   Ptr<Config> c = Mpls::configFactory("mpls");
   // The settings are made before a replica exists, so they can reach it only through the first
   // full copy. The static default range 16 to 99999 ends right below the dynamic range, which
   // starts at 100000.
   c->mplsRoutingIs(true);
   c->mplsRoutingDisabledIntfIs(intf("Ethernet1"), true);
   c->nexthopResolutionAllowDefaultRouteIs(true);
   c->mplsLookupLabelCountIs(3);
   c->labelRangeIs("dynamic", range(100000, 262144));
   c->labelRangeDefaultIs("static", range(16, 99984));
   c->labelTerminationTtlModeIs(Mpls::pipe_);
   c->labelPhpTtlModeIs(Mpls::uniform_);
   {
      Replicated<Config> r(c);
      ASSERT_TRUE(r.replica);
      Config const& x = *r.replica;
      EXPECT_EQ(x.name(), Name("mpls"));
      EXPECT_TRUE(x.mplsRouting());
      EXPECT_TRUE(x.mplsRoutingDisabledIntf(intf("Ethernet1")));
      EXPECT_TRUE(x.nexthopResolutionAllowDefaultRoute());
      EXPECT_EQ(x.mplsLookupLabelCount(), 3u);
      EXPECT_EQ(x.labelRange("dynamic"), range(100000, 262144));
      EXPECT_EQ(x.labelRangeDefault("static"), range(16, 99984));
      EXPECT_EQ(x.labelTerminationTtlMode(), Mpls::pipe_);
      EXPECT_EQ(x.labelPhpTtlMode(), Mpls::uniform_);

      // Attached after the full copy has been applied, so the list holds just the three changes
      // that follow.
      ConfigEvents seen(r.replica);
      c->labelRangeIs("dynamic", range(200000, 131072));
      c->mplsRoutingDisabledIntfDel(intf("Ethernet1"));
      c->labelPhpTtlModeIs(Mpls::pipe_);
      r.link->pump();
      // Changes are heard in the order they were made, which here differs from the order of the
      // attribute ids.
      EXPECT_EQ(seen.events, (std::vector<std::string>{"labelRange dynamic", "disabledIntf Ethernet1", "php"}));
      EXPECT_EQ(x.labelRange("dynamic"), range(200000, 131072));
      EXPECT_EQ(x.mplsRoutingDisabledIntfSize(), 0u);
   }
}

TEST_F(AttrLogConfig, LabelPhpTtlModeRecordCarriesItsIdAndASigned32BitMode) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   r.writer->labelPhpTtlModeIs(Mpls::uniform_);
   // Decodes what the writer's side has queued, so the test looks at the records themselves and
   // not at their effect on the replica.
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 265);
   EXPECT_EQ(recs[0].entity, r.sa->entityId());
   // The mode uniform_ travels as the number 2 in four bytes, high byte first: 0, 0, 0, 2.
   EXPECT_EQ(recs[0].payload, be32(2));
}

TEST_F(AttrLogConfig, DeferredScalarGoesOutOnceWithItsLatestValue) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   // Without room nothing can be written, so the adapter has to remember that the attribute is
   // owed.
   r.link->a()->out()->roomIs(0);
   r.writer->mplsRoutingIs(true);
   r.writer->mplsRoutingIs(false);
   r.writer->mplsRoutingIs(true);
   EXPECT_EQ(r.link->a()->out()->queued(), 0u);
   r.link->a()->out()->roomIs(1 << 20);
   // Room alone sends nothing; the owed attribute goes out when the pass is run.
   r.link->a()->runFlowOuts();
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 258);
   // The value is read when the record is written. The three changes true, false, true therefore
   // give one record holding 1, and the false in between is never sent.
   EXPECT_EQ(recs[0].payload, std::vector<U8>{1});
}

TEST_F(AttrLogConfig, MemberAddedAndRemovedBeforeThePassGoesOutOnceAsARemoval) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   // Both calls below happen without room, so the pass finds a name that is owed but no longer in
   // the collection.
   r.link->a()->out()->roomIs(0);
   r.writer->labelRangeIs("srlb", range(965536, 65536));
   r.writer->labelRangeDel("srlb");
   r.link->a()->out()->roomIs(1 << 20);
   r.link->a()->runFlowOuts();
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   // The sign carries the meaning: 262 sets a member of labelRange and -262 removes it.
   EXPECT_EQ(recs[0].attr, -262);
   EXPECT_EQ(recs[0].stringAt(), "srlb");
   // Four bytes of length and the four characters of "srlb"; a removal has no range behind the
   // key.
   EXPECT_EQ(recs[0].payload.size(), 4u + 4u);   // the key alone
}

TEST_F(AttrLogConfig, FullCopyOfLabelRangeIsBracketedAndTheReplicaDropsAStaleName) {
   Ptr<Config> c = Mpls::configFactory("mpls");
   for (char const* n : {"static", "dynamic", "srlb"}) c->labelRangeIs(n, range(16, 100));
   Replicated<Config> r(c);
   // The replica holds a fourth name that the writer does not have.
   r.replicaSa().flagIs(StreamAdapter::readOnly, false);
   // Read-only is lifted so that the local write below is accepted, and output is switched off so
   // that the extra name does not travel back to the writer.
   r.replicaSa().flagIs(StreamAdapter::noOutput, true);
   r.replica->labelRangeIs("l2evpn", range(1036288, 12288));
   ConfigEvents seen(r.replica);
   r.sa->kivInstantiateSerialize();
   r.link->a()->runFlowOuts();
   // The bytes are taken off the link to be examined first and are then applied by hand.
   std::vector<U8> bytes = r.link->a()->out()->takeAll();
   std::vector<Rec> lr;
   for (Rec const& x : decode(bytes)) {
      // The copy holds records of the other attributes as well; the bracketing is checked for
      // labelRange alone.
      if (x.attr == 262) lr.push_back(x);
   }
   // A begin marker, three members and an end marker make five records.
   ASSERT_EQ(lr.size(), 5u);
   EXPECT_TRUE(lr[0].isMarker(0));
   for (int i = 1; i <= 3; ++i) EXPECT_EQ(lr[i].kind, Connection::Out::recordKindAttribute);
   EXPECT_TRUE(lr[4].isMarker(2));
   // The replica can tell that "l2evpn" is stale only at the end marker, once the full set of
   // names has gone by.
   r.apply(bytes);
   EXPECT_EQ(r.replica->labelRangeSize(), 3u);
   EXPECT_FALSE(r.replica->labelRangeContains("l2evpn"));
   // The three names sent again with equal ranges cause no notification, so the removal is the one
   // event.
   EXPECT_EQ(seen.events, (std::vector<std::string>{"labelRange l2evpn"}));
}

TEST_F(AttrLogConfig, InterruptedFlowOutResumesAtTheSecondMember) {
   Ptr<Config> c = Mpls::configFactory("mpls");
   for (char const* n : {"static", "dynamic", "srlb"}) c->labelRangeIs(n, range(16, 100));
   std::vector<std::string> order;
   // Taken from the writer's own iterator, so the test does not depend on how the names are
   // ordered.
   for (auto i = c->labelRangeIteratorConst(); i; ++i) order.push_back(i->key().str());
   Replicated<Config> r(c);
   r.sa->kivInstantiateSerialize();
   r.link->a()->out()->takeAll();   // the orphan record
   r.link->a()->out()->roomIs(1);   // one record per pass
   // Walk until the first member of labelRange is out; the pass stops behind it.
   std::vector<Rec> sent;
   // Stops at the first batch whose last record is a member of 262 and not the begin marker, which
   // leaves the copy in the middle of the collection.
   while (r.link->a()->flowOutsPending()) {
      r.link->a()->runFlowOuts();
      std::vector<Rec> batch = r.sent();
      sent.insert(sent.end(), batch.begin(), batch.end());
      if (!batch.empty() && batch.back().attr == 262 && !batch.back().isMarker(0)) break;
   }
   ASSERT_FALSE(sent.empty());
   EXPECT_EQ(sent.back().stringAt(), order[0]);
   // The flow-out has to survive the pass, for it holds the bookmark from which the walk goes on.
   ASSERT_NE(r.sa->flowOut(), nullptr);
   EXPECT_TRUE(r.sa->flowOut()->hasBookmark());
   r.link->a()->runFlowOuts();
   std::vector<Rec> next = r.sent();
   ASSERT_EQ(next.size(), 1u);
   EXPECT_EQ(next[0].attr, 262);
   // The next pass sends the second member straight away, neither repeating the first nor opening
   // the collection again with a marker.
   EXPECT_EQ(next[0].stringAt(), order[1]);
}

TEST_F(AttrLogConfig, NewCopyAbortsTheCollectionItsBookmarkBelongsTo) {
   Ptr<Config> c = Mpls::configFactory("mpls");
   for (char const* n : {"static", "dynamic", "srlb"}) c->labelRangeIs(n, range(16, 100));
   Replicated<Config> r(c);
   r.sa->kivInstantiateSerialize();
   r.link->a()->out()->roomIs(1);   // one record per pass
   // The number of passes needed depends on how many records come before labelRange, so the loop
   // watches for the bookmark. The bound of 20 turns a copy that never stops there into a failure
   // instead of an endless loop.
   for (int pass = 0; !(r.sa->flowOut() && r.sa->flowOut()->hasBookmark()); ++pass) {
      ASSERT_LT(pass, 20) << "the walk of labelRange never stopped inside the collection";
      // Delivery empties the output, without which the next pass would find no room.
      r.link->deliver();
      r.link->a()->runFlowOuts();
   }
   EXPECT_EQ(r.sa->flowOut()->bookmarkAttrId(), 262);
   // mplsRouting, already sent by this copy, changes while the output is full: the copy owes it
   // again and its next pass starts over from the first attribute, moving off labelRange.
   ASSERT_FALSE(r.link->a()->out()->hasSufficientBuffer());
   c->mplsRoutingIs(true);
   r.link->deliver();
   r.link->a()->runFlowOuts();
   ASSERT_NE(r.sa->flowOut(), nullptr);
   // Two positions are held at once: the pass stands on 258, which it owes again, while the
   // bookmark still marks the unfinished collection 262. The abort has to follow the second.
   EXPECT_EQ(r.sa->flowOut()->attrId(), 258);
   EXPECT_EQ(r.sa->flowOut()->bookmarkAttrId(), 262);

   // A new copy aborts the walk of labelRange, not the attribute the pass stood on.
   r.sa->kivInstantiateSerialize();
   r.link->a()->out()->roomIs(1 << 20);
   r.link->a()->runFlowOuts();
   std::vector<U8> bytes = r.link->a()->out()->takeAll();
   std::vector<AttributeId> aborted;
   // Marker 1 aborts a collection, as 0 opens it and 2 closes it.
   for (Rec const& x : decode(bytes)) {
      if (x.isMarker(1)) aborted.push_back(x.attr);
   }
   // One abort, and for 262. One for 258 would name an attribute that has no open collection.
   EXPECT_EQ(aborted, std::vector<AttributeId>{262});
   // The replica has to accept the broken-off collection, its abort and the new copy in a single
   // stream.
   EXPECT_NO_THROW(r.apply(bytes));
   EXPECT_TRUE(r.replica->mplsRouting());
   EXPECT_EQ(r.replica->labelRangeSize(), 3u);
}

// Changes, output room, passes, deliveries and new full copies interleaved at random: however
// the copies are cut off, deferred and resumed, the replica ends equal to the writer.
TEST_F(AttrLogConfig, ReplicaFollowsChangesUnderRandomRoomAndNewCopies) {
   for (unsigned seed = 1; seed <= 200; ++seed) {
      // Names the seed in a failure message, so that a single failing run can be repeated.
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      Ptr<Config> c = Mpls::configFactory("mpls");
      // Thirty changes before the replica exists give the first full copy something to carry.
      for (int i = 0; i < 30; ++i) ConfigChurn::randomStep(*c, rng);
      Replicated<Config> r(c);
      ASSERT_TRUE(r.replica);
      churnAgainstReplica(r, *c, rng, 1, 200, 200, [](Config& e, std::mt19937& g) { ConfigChurn::randomStep(e, g); },
                          [](Config const& e) { return ConfigChurn::state(e); });
   }
}

TEST_F(AttrLogConfig, ChangeAppliedFromTheLogIsNotWrittenBack) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   // A read-only replica would send nothing in any case; with the flag cleared, the empty output
   // checked below shows that applied changes are not echoed.
   r.replicaSa().flagIs(StreamAdapter::readOnly, false);
   r.writer->mplsRoutingIs(true);
   r.writer->labelRangeIs("dynamic", range(100000, 262144));
   r.writer->mplsRoutingDisabledIntfIs(intf("Ethernet2"), false);
   r.apply(r.link->a()->out()->takeAll());
   EXPECT_TRUE(r.replica->mplsRouting());
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST_F(AttrLogConfig, WriteOnAReadOnlyReplicaRaisesWithTheAttributeNameAndSendsNothing) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   Config& x = *r.replica;
   // One case for each of the eight settings, since a setter that left out the check would
   // otherwise go unnoticed. The first field is the attribute name the refusal is checked against.
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"mplsRouting", [&] { x.mplsRoutingIs(true); }},
      {"mplsRoutingDisabledIntf", [&] { x.mplsRoutingDisabledIntfIs(intf("Ethernet3"), true); }},
      {"nexthopResolutionAllowDefaultRoute", [&] { x.nexthopResolutionAllowDefaultRouteIs(true); }},
      {"mplsLookupLabelCount", [&] { x.mplsLookupLabelCountIs(4); }},
      {"labelRange", [&] { x.labelRangeIs("dynamic", range(100000, 131072)); }},
      {"labelRangeDefault", [&] { x.labelRangeDefaultIs("dynamic", range(100000, 131072)); }},
      {"labelTerminationTtlMode", [&] { x.labelTerminationTtlModeIs(Mpls::pipe_); }},
      {"labelPhpTtlMode", [&] { x.labelPhpTtlModeIs(Mpls::pipe_); }},
   };
   AttrLogTestSupport::expectRefused(cases, " Mpls::Config mpls");
   // The refusal comes before anything is written, so not even a partial record is queued towards
   // the writer.
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST_F(AttrLogConfig, OrphanRecordCarriesTypeTextNameAndClearsItsFlag) {
   Ptr<Demuxer> d = allocate<Demuxer>();
   Ptr<Config> c = Mpls::configFactory("mplsConfig");
   // Binds the entity to a demultiplexer that has no link, so the test can read the output
   // directly.
   Ptr<Entity::KivNboAttrLogSa> sa = c->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
   // Writes the announcement alone, without the attribute copy that would follow it.
   sa->doSerializeOrphan();
   EXPECT_FALSE(sa->flag(StreamAdapter::serializingOrphan));
   std::vector<Rec> recs = decode(d->out()->takeAll());
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].entity, orphanEntityId);
   EXPECT_EQ(recs[0].attr, 0x88);
   // Each field starts with the byte 0xF6 and a field number. Fields 0 and 2 are texts behind a
   // four-byte length, 12 for "Mpls::Config" and 10 for "mplsConfig"; field 3 is the entity id in
   // eight bytes.
   std::vector<U8> expected = {0xF6, 0};
   for (U8 b : be32(12)) expected.push_back(b);
   for (char ch : std::string("Mpls::Config")) expected.push_back(U8(ch));
   expected.insert(expected.end(), {0xF6, 2});
   for (U8 b : be32(10)) expected.push_back(b);
   for (char ch : std::string("mplsConfig")) expected.push_back(U8(ch));
   expected.insert(expected.end(), {0xF6, 3});
   for (U8 b : be64(sa->entityId())) expected.push_back(b);
   EXPECT_EQ(recs[0].payload, expected);
   d->adapterDel(sa.ptr());
}

// The demultiplexer finds each entity's adapter through its index however the bindings come and
// go: adapters bound and taken off in mixed order (the index grows and closes its gaps), an
// entity bound under a second id, and an adapter that a second connection binds as well.
TEST_F(AttrLogConfig, EveryEntityFindsItsAdapterWhileBindingsComeAndGo) {
   Ptr<Demuxer> d = allocate<Demuxer>();
   std::vector<Ptr<Config>> configs;
   std::vector<Ptr<Entity::KivNboAttrLogSa>> sas;
   for (int i = 0; i < 300; ++i) {
      configs.push_back(Mpls::configFactory(Name(String("c" + std::to_string(i)))));
      // Creating the adapter on this output also binds it, so all 300 can be found without a
      // further call.
      sas.push_back(configs.back()->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out()));
   }
   // The test's own record of which adapters are bound; each change below updates it together with
   // the demultiplexer.
   std::vector<bool> bound(configs.size(), true);
   // Looks up every entity, not just the one last touched, because closing a gap in the index
   // could lose a neighbour. The assertion leaves only this lambda, so the test goes on after a
   // failure here.
   auto expectFound = [&](char const* when) {
      for (std::size_t i = 0; i < configs.size(); ++i) {
         StreamAdapter* const want = bound[i] ? sas[i].ptr() : nullptr;
         ASSERT_EQ(d->adapterFor(configs[i].ptr()), want) << when << ", entity " << i;
      }
   };
   expectFound("all bound");
   // A fixed seed keeps the shuffled order the same from run to run.
   std::mt19937 rng(7);
   std::vector<std::size_t> order(configs.size());
   for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
   std::shuffle(order.begin(), order.end(), rng);
   // Takes off every second position of the shuffled order, 150 of 300.
   for (std::size_t n = 0; n < order.size(); n += 2) {
      d->adapterDel(sas[order[n]].ptr());
      bound[order[n]] = false;
   }
   expectFound("half taken off");
   // Binds every fourth position again, 75 of those just taken off, which leaves 150 + 75 = 225
   // bound. Positions 0, 4 and 8, used by the special cases below, are among them.
   for (std::size_t n = 0; n < order.size(); n += 4) {
      d->adapterIs(sas[order[n]].ptr());
      bound[order[n]] = true;
   }
   expectFound("a quarter bound again");
   EXPECT_EQ(d->adapters(), std::size_t(std::count(bound.begin(), bound.end(), true)));

   // One entity under two ids: found while either binding stands, gone with the last.
   std::size_t const k = order[0];
   d->replicaAdapterIs(sas[k].ptr(), 0x9000);
   EXPECT_EQ(d->adapterFor(configs[k].ptr()), sas[k].ptr());
   // Binding an adapter again under its own id has no lasting effect: the single removal further
   // down is enough to undo it.
   d->adapterIs(sas[k].ptr());
   EXPECT_EQ(d->adapterFor(configs[k].ptr()), sas[k].ptr());
   // Drops the second id alone; the entity is still reached through the adapter's own.
   d->replicaUnbind(0x9000);
   EXPECT_EQ(d->adapterFor(configs[k].ptr()), sas[k].ptr());
   d->adapterDel(sas[k].ptr());
   EXPECT_EQ(d->adapterFor(configs[k].ptr()), nullptr);
   bound[k] = false;

   // Two adapters bound for one entity: the first of the walk's order (this side's, by id)
   // answers, and once one leaves the other does.
   std::size_t const j = order[4];
   ASSERT_TRUE(bound[j]);
   // A second adapter for the same entity, with an id of its own.
   Ptr<StreamAdapter> second = sas[j]->cloneSa();
   ASSERT_TRUE(second);
   d->adapterIs(second.ptr());
   // The next check rests on this: the adapter with the lower id answers, so the clone must have
   // the higher one.
   ASSERT_GT(second->entityId(), sas[j]->entityId());
   EXPECT_EQ(d->adapterFor(configs[j].ptr()), sas[j].ptr());
   d->adapterDel(sas[j].ptr());
   EXPECT_EQ(d->adapterFor(configs[j].ptr()), second.ptr());
   d->adapterDel(second.ptr());
   EXPECT_EQ(d->adapterFor(configs[j].ptr()), nullptr);
   // Both adapters are off, so the full lookup near the end has to expect nothing for this entity.
   bound[j] = false;
   second = nullptr;

   // An adapter bound by a second demultiplexer as well is found by both, and each binding
   // leaves on its own.
   std::size_t const m = order[8];
   ASSERT_TRUE(bound[m]);
   Ptr<Demuxer> other = allocate<Demuxer>();
   // The same adapter object now belongs to two demultiplexers, bound in the second under an id
   // chosen there.
   other->replicaAdapterIs(sas[m].ptr(), 0x9100);
   EXPECT_EQ(other->adapterFor(configs[m].ptr()), sas[m].ptr());
   EXPECT_EQ(d->adapterFor(configs[m].ptr()), sas[m].ptr());
   other->replicaUnbind(0x9100);
   EXPECT_EQ(other->adapterFor(configs[m].ptr()), nullptr);
   EXPECT_EQ(d->adapterFor(configs[m].ptr()), sas[m].ptr());
   other = nullptr;
   expectFound("after the special cases");

   // Also runs over the adapters already taken off, so removing one that is not bound has to be
   // harmless.
   for (std::size_t i = 0; i < sas.size(); ++i) d->adapterDel(sas[i].ptr());
   for (std::size_t i = 0; i < configs.size(); ++i) EXPECT_EQ(d->adapterFor(configs[i].ptr()), nullptr);
}

TEST_F(AttrLogConfig, CollectionsThatNeedASync) {
   Ptr<Demuxer> d = allocate<Demuxer>();
   // The list of ids ends with a zero, which the loop uses as its stop.
   auto ids = [](StreamAdapter const& sa) {
      std::vector<AttributeId> out;
      for (AttributeId const* p = sa.attrIdsReqSync(); *p; ++p) out.push_back(*p);
      return out;
   };
   Ptr<Entity::KivNboAttrLogSa> a = Mpls::configFactory("c")->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
   Ptr<Entity::KivNboAttrLogSa> b = Mpls::routingInfoFactory("r")->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
   Ptr<Entity::KivNboAttrLogSa> c = Mpls::cliChurnTestHelperFactory("h")->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
   // These are the keyed collections: the disabled interfaces, the label ranges and their
   // defaults. A removal missed in one of them can be noticed only by comparing whole copies,
   // while a plain value is simply overwritten.
   EXPECT_EQ(ids(*a), (std::vector<AttributeId>{259, 262, 263}));
   EXPECT_EQ(ids(*b), (std::vector<AttributeId>{259}));
   // The helper has no keyed collection, so its list consists of the closing zero alone.
   EXPECT_EQ(ids(*c), (std::vector<AttributeId>{}));
   // A flow-out that starts at 260 counts 258 and 259 as sent.
   Ptr<FlowOut> fo = a->flowOutIs(d->out(), ConnectDesc{}, false, 260);
   // Plain attributes are tracked as dirty and collections as synced, so the same "already sent"
   // reads false for 258 and true for 259.
   EXPECT_FALSE(fo->kivIsDirty(258));
   EXPECT_TRUE(fo->kivHasSynced(259));
   EXPECT_TRUE(fo->kivIsDirty(260));
   EXPECT_FALSE(fo->kivHasSynced(262));
   fo = nullptr;
   for (auto const& x : {a, b, c}) d->adapterDel(x.ptr());
}

TEST_F(AttrLogConfig, RoutingInfoUsesItsOwnIdsAndDropsInterfacesMissingFromAResync) {
   Ptr<Mpls::RoutingInfo> ri = Mpls::routingInfoFactory("ri");
   ri->mplsRoutingDisabledIntfIs(intf("Ethernet1"), true);
   ri->mplsRoutingDisabledIntfIs(intf("Ethernet2"), true);
   Replicated<Mpls::RoutingInfo> r(ri);
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(r.replica->mplsRoutingDisabledIntfSize(), 2u);
   // Record 260 is the lookup label count here, not a TTL mode.
   ri->mplsLookupLabelCountIs(5);
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 260);
   // The writer loses Ethernet2 while the link is down; a resync removes it with one notification.
   r.link->a()->out()->roomIs(0);
   ri->mplsRoutingDisabledIntfDel(intf("Ethernet2"));
   // Throwing the flow-out away loses that debt, so the replica is never told of the removal by a
   // record of its own.
   r.link->a()->flowOutDel(r.sa.ptr());
   r.link->a()->out()->roomIs(1 << 20);
   std::size_t notified = 0;
   // Counts through a pointer to a variable of the test; the interface does not matter, as a
   // single call is expected.
   struct Seen : Mpls::RoutingInfo::NotifieeConst {
      std::size_t* n;
      Seen(Ptr<Mpls::RoutingInfo> const& e, std::size_t* count) : n(count) {
         notifierIs(e);
         isRegisteredNotifieeIs(true);
         hasNotificationActiveIs(true);
      }
      ~Seen() override { isRegisteredNotifieeIs(false); }
      void onMplsRoutingDisabledIntf(Ulvix::IntfId) override { ++*n; }
   } seen(r.replica, &notified);
   // The new copy brackets the collection, and Ethernet2 is dropped because it is not among the
   // members sent.
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(r.replica->mplsLookupLabelCount(), 5u);
   // The mode keeps its starting value, which shows that record 260 was not taken for a TTL mode.
   EXPECT_EQ(r.replica->labelTerminationTtlMode(), Mpls::uniform_);
   EXPECT_EQ(r.replica->mplsRoutingDisabledIntfSize(), 1u);
   EXPECT_FALSE(r.replica->mplsRoutingDisabledIntfContains(intf("Ethernet2")));
   // Ethernet1 is sent again unchanged and stays silent, so the one call is for Ethernet2.
   EXPECT_EQ(notified, 1u);
}

TEST_F(AttrLogConfig, IncrementedFlushCountTravelsAsItsNewValue) {
   Ptr<Mpls::CliChurnTestHelper> h = Mpls::cliChurnTestHelperFactory("churn");
   Replicated<Mpls::CliChurnTestHelper> r(h);
   ASSERT_TRUE(r.replica);
   // Starts at 2^64 - 2, so adding 1 gives the largest 64-bit value and a further 1 passes the
   // end.
   h->flushCountIs(~U64(0) - 1);
   h->flushCountInc(1);
   h->flushCountInc(0);
   std::vector<Rec> recs = r.sent();
   // One record for the set and one for the step by 1; adding 0 changes nothing and sends nothing.
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[1].attr, 258);
   EXPECT_EQ(recs[1].payload, be64(~U64(0)));
   r.apply({});
   h->flushCountInc(1);
   r.link->pump();
   // The count wraps to 0. The record holds the result and not the step, so the replica has no
   // addition of its own to do.
   EXPECT_EQ(r.replica->flushCount(), 0u);
   // A transaction marker is no collection of this type: refused as bad input.
   Ptr<Out> o = allocate<Out>();
   // The record is laid out in full and names a known attribute, but 258 is a plain counter here
   // and cannot take a marker.
   o->recordHeaderIs(r.sa->entityId(), 258, 0, Connection::Out::recordKindTransaction);
   o->writeToken(Connection::Out::transactBegin);
   o->writeU32(0);
   o->writeU32(0);
   o->writeToken(Connection::Out::transactEnd);
   EXPECT_THROW(r.apply(o->takeAll()), AttrLogFormatException);
}

TEST_F(AttrLogConfig, SwitchedOffOrRetiredAdapterSendsNothing) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   // The cast reaches members that the general adapter type held by the fixture may not offer,
   // among them the observer behind the adapter.
   auto& sa = static_cast<Config::KivNboAttrLogSa&>(*r.sa);
   // The notification switch reaches the observer the adapter registered, and back.
   sa.hasNotificationActiveIs(false);
   EXPECT_FALSE(sa.kivNotifiee()->hasNotificationActive());
   r.writer->mplsRoutingIs(true);
   EXPECT_EQ(r.link->a()->out()->queued(), 0u);
   // The switch is shared: turning it on at the observer turns the adapter on as well.
   sa.kivNotifiee()->hasNotificationActiveIs(true);
   EXPECT_TRUE(sa.hasNotificationActive());
   r.writer->mplsLookupLabelCountIs(2);
   // Just the new change is sent. The one made while the switch was off is not caught up on.
   EXPECT_EQ(r.sent().size(), 1u);
   sa.kivDoZombieReactors(true);
   EXPECT_TRUE(sa.kivMarkedForDeletion());
   // Retiring the adapter has to mark its observer too, since it is the observer that the entity
   // notifies.
   EXPECT_TRUE(sa.kivNotifiee()->kivMarkedForDeletion());
   r.writer->mplsLookupLabelCountIs(3);
   EXPECT_EQ(r.link->a()->out()->queued(), 0u);
}

TEST_F(AttrLogConfig, WeakAdapterLetsItsEntityGo) {
   // Held by pointer so that the link can be destroyed at a chosen moment, after the adapter.
   std::unique_ptr<Loopback> link = std::make_unique<Loopback>();
   Ptr<Config> c = Mpls::configFactory("mpls");
   Ptr<Entity::KivNboAttrLogSa> sa = c->kivNboAttrLogSaIs(
      PtrInterface::NotifieeConst::Kiv_BitSet(StreamAdapter::weakReference), 1, link->a()->out());
   sa->kivInstantiateSerialize();
   link->pump();
   // The entity did reach the other side, so the silence further down is not due to a link that
   // never worked.
   ASSERT_EQ(link->b()->replicas().size(), 1u);
   c = nullptr;   // only the adapter knew it, weakly
   // The adapter has to notice that its entity is gone and answer null instead of keeping the old
   // address.
   EXPECT_EQ(sa->kivNotifierEntity(), nullptr);
   sa->kivInstantiateSerialize();   // nothing left to send
   link->pump();
   EXPECT_EQ(link->a()->out()->queued(), 0u);
   sa = nullptr;
   link.reset();
}

// The expectations fall into three groups: sent at once, held by a flow-out for later, or dropped.
// Only queueChanges falls into the second.
TEST_F(AttrLogConfig, FlagWordDecidesWhatIsSent) {
   struct Case {
      char const* what;
      U32 flag;
      bool sentAtOnce;
      bool owed;   // a flow-out holds the change
   } const cases[] = {
      {"deferred output", StreamAdapter::deferredOutput, false, false},
      {"no output", StreamAdapter::noOutput, false, false},
      {"marked for deletion", StreamAdapter::markedForDeletion, false, false},
      {"queue changes", StreamAdapter::queueChanges, false, true},
      {"none", 0, true, false},
   };
   for (Case const& c : cases) {
      Replicated<Config> r(Mpls::configFactory("mpls"));
      // For the case named "none" the flag is 0, so this call sets nothing and the case shows the
      // ordinary path.
      r.sa->flagIs(c.flag, true);
      r.writer->mplsLookupLabelCountIs(7);
      EXPECT_EQ(r.link->a()->out()->queued() != 0, c.sentAtOnce) << c.what;
      EXPECT_EQ(r.sa->flowOut() != nullptr, c.owed) << c.what;
      // The flag is cleared before the pump, so a change that is still missing afterwards was
      // dropped and not merely held back.
      r.sa->flagIs(c.flag, false);
      r.link->pump();
      // A change sent or owed arrives as 7. Under the first three flags it left no debt, and the
      // replica stays at the starting value 1 even though the flag is off again.
      EXPECT_EQ(r.replica->mplsLookupLabelCount(), c.sentAtOnce || c.owed ? 7u : 1u) << c.what;
   }
}

TEST_F(AttrLogConfig, RecordFromAPeerThatMayNotWriteIsRefused) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   // Set on the receiving side: it is the replica's adapter that decides whether the peer's
   // records may change the entity.
   r.replicaSa().flagIs(StreamAdapter::readOnlyProxy, true);
   r.writer->mplsRoutingIs(true);
   r.writer->labelRangeIs("dynamic", range(100000, 262144));
   std::vector<U8> bytes = r.link->a()->out()->takeAll();
   r.link->b()->in()->feed(bytes.data(), bytes.size());
   EXPECT_THROW(r.link->b()->processInput(), AttrLogWriteFromReadOnlyProxyException);
   // No bytes are fed between the two calls, so the input refused by the first has not all been
   // discarded, and the side goes on refusing.
   EXPECT_THROW(r.link->b()->processInput(), AttrLogWriteFromReadOnlyProxyException);
   EXPECT_FALSE(r.replica->mplsRouting());
   EXPECT_EQ(r.replica->labelRangeSize(), 0u);
}

TEST_F(AttrLogConfig, UnknownTtlModeNumberIsRefused) {
   Replicated<Config> r(Mpls::configFactory("mpls"));
   Ptr<Out> o = allocate<Out>();
   o->recordHeaderIs(r.sa->entityId(), 265);
   o->writeToken(Connection::Out::transactBegin);
   // The layout is that of a valid mode record, four bytes between the two tokens; just the number
   // 7 is not accepted.
   o->writeU32(7);
   o->writeToken(Connection::Out::transactEnd);
   EXPECT_THROW(r.apply(o->takeAll()), RangeException);
   // The mode still has its starting value, so the number was checked before it was stored.
   EXPECT_EQ(r.replica->labelPhpTtlMode(), Mpls::undefinedTtlMode_);
}

} // namespace
