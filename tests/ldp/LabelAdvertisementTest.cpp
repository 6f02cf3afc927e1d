// Ldp::LdpIdentifierSet and Ldp::LabelAdvertisementColl: the flag rules of a set, the sets of a
// collection, their records and their replication (each set on a stream of its own).
#include "ldp/MplsLdpTypes.h"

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
using AttrLogTestSupport::be64;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::Replicated;
using Ldp::LabelAdvertisementColl;
using Ldp::LdpIdentifier;
using Ldp::LdpIdentifierSet;
using LabelBindingChurn::fec;
using LabelBindingChurn::peer;

namespace {

using ModelFixture::Recorder;

class SetEvents : public Recorder<LdpIdentifierSet::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onIdentifier(LdpIdentifier const& id) override {
      LdpIdentifierSet const* s = notifier();
      // Membership is asked first because a member may carry false: "-" is a member whose flag is
      // false, while "gone" means that the identifier is no longer in the set.
      heard.push_back(s->identifierContains(id) ? (s->identifier(id) ? "+" : "-") : "gone");
   }
};

class CollEvents : public Recorder<LabelAdvertisementColl::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onAdvertisedTo(Mpls::FwdEqvClass const& f) override {
      auto s = notifier()->advertisedTo(f);
      // "new" needs a set that already has its parent and is still empty, so it shows that the
      // announcement comes before the first identifier is added.
      heard.push_back(s ? (s->parent() == notifier() && s->identifierSize() == 0 ? "new" : "in") : "gone");
   }
};

class LabelAdvertisements : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(LabelAdvertisements, IdentifierFlagsFollowTheRules) {
   Ptr<LdpIdentifierSet> s = Ldp::ldpIdentifierSetFactory(fec(0));
   EXPECT_EQ(s->name(), Name(""));
   SetEvents seen(s);
   LdpIdentifier const p = peer(0), q = peer(1);
   // The steps run in order on one set, each starting from what the one before left. A delete
   // returns the flag that was stored, so deleting a false member and deleting an absent one both
   // return false; only the "gone" tells them apart. Writes return nothing, so their lambdas
   // return a fixed false.
   struct Step {
      char const* what;
      std::function<bool()> run;
      std::vector<std::string> heard;
      bool result;
   } const steps[] = {
      {"true", [&] { s->identifierIs(p, true); return false; }, {"+"}, false},
      {"true again", [&] { s->identifierIs(p, true); return false; }, {}, false},
      {"to false", [&] { s->identifierIs(p, false); return false; }, {"-"}, false},
      {"delete false member", [&] { return s->identifierDel(p); }, {"gone"}, false},
      {"delete absent", [&] { return s->identifierDel(p); }, {}, false},
      {"false when absent", [&] { s->identifierIs(q, false); return false; }, {"-"}, false},
      {"to true", [&] { s->identifierIs(q, true); return false; }, {"+"}, false},
      {"delete true member", [&] { return s->identifierDel(q); }, {"gone"}, true},
   };
   for (Step const& st : steps) {
      SCOPED_TRACE(st.what);
      seen.heard.clear();
      EXPECT_EQ(st.run(), st.result);
      EXPECT_EQ(seen.heard, st.heard);
   }
   // Peers 0 and 2 get true and peer 1 false. The size still comes to three, because a false flag
   // is a stored member.
   for (unsigned i = 0; i < 3; ++i) s->identifierIs(peer(i), i != 1);
   EXPECT_EQ(s->identifierSize(), 3u);
   EXPECT_TRUE(s->identifierContains(peer(1)));
   EXPECT_FALSE(s->identifier(peer(1)));
   seen.heard.clear();
   s->identifierDelAll();
   EXPECT_EQ(seen.heard.size(), 3u);
   // The set must hold a member when it is destroyed, or the silence checked below would prove
   // nothing.
   s->identifierIs(peer(2), true);
   Ptr<SetEvents> last = allocate<SetEvents>(s);
   s = nullptr;   // destroying a set that holds members notifies nobody
   EXPECT_TRUE(last->heard.empty());
   last = nullptr;
}

TEST_F(LabelAdvertisements, SetsOfACollection) {
   Ptr<LabelAdvertisementColl> c = Ldp::labelAdvertisementCollFactory("adv");
   CollEvents seen(c);
   Ptr<LdpIdentifierSet> a = c->advertisedToIs(fec(0));
   EXPECT_EQ(c->advertisedToIs(fec(0)), a);
   EXPECT_EQ(a->fwdEqvClass(), fec(0));
   EXPECT_EQ(a->parentAttrId(), 0x102u);
   a->identifierIs(peer(0), true);
   // One event for all the calls so far: the second request returned the existing set, and adding
   // an identifier is heard by the set's observers only.
   EXPECT_EQ(seen.heard, std::vector<std::string>{"new"});
   EXPECT_EQ(c->advertisedToDel(fec(0)), a);
   EXPECT_EQ(c->advertisedToDel(fec(0)), nullptr);
   EXPECT_EQ(a->parent(), nullptr);
   // A removed set keeps its identifiers. Asking for the same class again builds a new, empty set
   // instead of bringing the old one back.
   EXPECT_EQ(a->identifierSize(), 1u);
   Ptr<LdpIdentifierSet> b = c->advertisedToIs(fec(0));
   EXPECT_NE(a, b);
   EXPECT_EQ(b->identifierSize(), 0u);
   c->advertisedToIs(fec(1));
   seen.heard.clear();
   c->advertisedToDelAll();
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"gone", "gone"}));
   // One set is held by the test and the other only by the collection. Destroying the collection
   // announces both, and the held one stays alive without a parent.
   Ptr<LdpIdentifierSet> held = c->advertisedToIs(fec(2));
   c->advertisedToIs(fec(3));
   Ptr<CollEvents> last = allocate<CollEvents>(c);
   c = nullptr;
   EXPECT_EQ(last->heard, (std::vector<std::string>{"gone", "gone"}));
   EXPECT_EQ(held->parent(), nullptr);
   last = nullptr;
}

TEST_F(LabelAdvertisements, RecordsOfASetAndOfItsCollection) {
   Replicated<LabelAdvertisementColl> r(Ldp::labelAdvertisementCollFactory("adv"));
   Ptr<LdpIdentifierSet> s = r.writer->advertisedToIs(fec(4));
   // Read before anything is pumped. The new set is still empty, so its announcement in the
   // collection is the only record.
   std::vector<Rec> recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x102);
   EXPECT_EQ(recs[0].kind, 0x97);
   StreamAdapter* child = r.link->a()->adapterFor(s.ptr());
   ASSERT_NE(child, nullptr);
   // The announcement ends with the entity id of the set's own stream, eight bytes with the
   // highest first. Later records for the set carry that id.
   std::vector<U8> tail(recs[0].payload.end() - 8, recs[0].payload.end());
   EXPECT_EQ(tail, be64(child->entityId()));
   r.link->pump();
   s->identifierIs(peer(1), true);
   s->identifierIs(peer(1), true);
   s->identifierDel(peer(1));
   recs = r.sent();
   // Three calls give two records, because the repeated true changes nothing.
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].entity, child->entityId());
   EXPECT_EQ(recs[0].attr, 0x103);
   // Four bytes of LSR id (0x0a000002), two of label space (1) and one for the flag. The removal
   // below uses the negated attribute number and carries the six key bytes without a flag.
   EXPECT_EQ(recs[0].payload, (std::vector<U8>{0x0a, 0, 0, 0x02, 0, 1, 1}));
   EXPECT_EQ(recs[1].attr, -0x103);
   EXPECT_EQ(recs[1].payload, (std::vector<U8>{0x0a, 0, 0, 0x02, 0, 1}));
   // The orphan record of a set on its own carries its FEC.
   Ptr<Demuxer> d = allocate<Demuxer>();
   Ptr<LdpIdentifierSet> alone = Ldp::ldpIdentifierSetFactory(fec(1));
   alone->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out())->doSerializeOrphan();
   std::vector<Rec> orphan = decode(d->out()->takeAll());
   ASSERT_EQ(orphan.size(), 1u);
   EXPECT_EQ(orphan[0].stringAt(2), "Ldp::LdpIdentifierSet");
}

// A receiver's sets that the sender lacks go at the end of a full transfer; sets present on both
// sides stay the same objects; nothing is echoed.
TEST_F(LabelAdvertisements, FullTransferKeepsAnnouncedSetsAndDropsTheOthers) {
   Ptr<LabelAdvertisementColl> c = Ldp::labelAdvertisementCollFactory("adv");
   c->advertisedToIs(fec(0))->identifierIs(peer(0), true);
   c->advertisedToIs(fec(1));
   Replicated<LabelAdvertisementColl> r(c);
   Ptr<LdpIdentifierSet> kept = r.replica->advertisedTo(fec(0));
   ASSERT_TRUE(kept);
   // Nothing is pumped between the removal and the registration of the two observers, so the
   // replica still holds the set for fec(1) when they start to listen.
   r.link->a()->out()->roomIs(0);
   c->advertisedToDel(fec(1));
   r.link->a()->out()->roomIs(1 << 20);
   CollEvents seen(r.replica);
   SetEvents keptSeen(kept);
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(LabelBindingChurn::state(*r.replica), LabelBindingChurn::state(*c));
   EXPECT_EQ(r.replica->advertisedTo(fec(0)), kept);
   // The one event is the loss of fec(1). The set for fec(0) is sent again with an equal flag, so
   // its observer hears nothing.
   EXPECT_EQ(seen.heard, std::vector<std::string>{"gone"});
   EXPECT_TRUE(keptSeen.heard.empty());
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

TEST_F(LabelAdvertisements, ReplicaFollowsRandomChurnUnderLittleRoomAndNewCopies) {
   // Each seed has its own generator, so a failing seed named by the trace can be run alone with
   // the same steps.
   for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE(seed);
      std::mt19937 rng(seed);
      Ptr<LabelAdvertisementColl> c = Ldp::labelAdvertisementCollFactory("adv");
      // These steps come before the replica exists, so its first copy has to carry a collection
      // that may already be filled.
      for (int i = 0; i < 20; ++i) LabelBindingChurn::randomStep(*c, rng);
      Replicated<LabelAdvertisementColl> r(c);
      ASSERT_TRUE(r.replica);
      churnAgainstReplica(r, *c, rng, 4, 100, 300,
                          [](LabelAdvertisementColl& e, std::mt19937& g) { LabelBindingChurn::randomStep(e, g); },
                          [](LabelAdvertisementColl const& e) { return LabelBindingChurn::state(e); });
      // A fatal assertion returns only from the function it is in. Without this check the loop
      // would go on to the next seed after a failure inside the helper.
      if (HasFatalFailure()) return;
      EXPECT_EQ(r.link->b()->out()->queued(), 0u);
   }
}

} // namespace
