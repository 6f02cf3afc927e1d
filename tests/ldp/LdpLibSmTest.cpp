// The four LDP library state machines on one process's tables: what the producers publish at
// construction, per change hint and at destruction; what the consumers rebuild row by row and by
// replay; the advertisement pair; a random run of all four against the rows the tables imply.
#include "ldp/LdpLibSm.h"

#include "Kiv/Exception.h"
#include "Kiv/TraceHandle.h"
#include "support/EngineTestSupport.h"
#include "support/LdpRows.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

using namespace Ldp::LdpGlima;
using LdpRows::fec;
using LdpRows::label;
using LdpRows::Lines;
using LdpRows::peer;
using LdpRows::peerId;
using Ldp::LdpIdentifier;
using Mpls::FwdEqvClass;
using Ulvix::MplsLabel;

namespace {

double const inf = std::numeric_limits<double>::infinity();
double const nan = std::numeric_limits<double>::quiet_NaN();
MplsLabel const noLabel(MplsLabel::null);

struct LdpSm : ::testing::Test {
   EngineTest::TableBaseDir dir;
   Kiv::Ptr<LdpLabelBindingTable> g = ldpLabelBindingTableFactory("ldp");
   Kiv::Ptr<Mpls::LabelBindingTable> local = Mpls::labelBindingTableFactory(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0));
   Kiv::Ptr<Mpls::LabelBindingTableColl> peers = Mpls::labelBindingTableCollFactory("peers");
   LdpSm() { TestSupport::mountTables(*g, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 256); }

   Lines rows() const { return LdpRows::rows(*g); }
   Lines implied() const { return LdpRows::expected(local.ptr(), peers.ptr()); }
   Kiv::Ptr<LdpLibProducerSm> producer() { return ldpLibProducerSmFactory(local, peers, g); }
};

// ---- producer ----

TEST_F(LdpSm, ProducerConstructionReconcilesEveryRow) {
   // Stale rows: a label and a time no table holds, a peer without table, a filter gone.
   g->localLbtLabelIs(LdpLocalLbtLabelEntry(LdpLocalLbtLabelKey(fec(9), label(1))));
   g->localLbtLastUpdateIs(LdpLocalLbtLastUpdateEntry(fec(8), 4.0));
   g->localLbtFilteredFecIs(LdpFecEntry(fec(7)));
   g->peerLbtLabelIs(LdpPeerLbtLabelEntry(LdpPeerLbtLabelKey(peerId(5), fec(1), label(0))));
   g->peerLbtFilteredFecIs(LdpIdentifierFecEntry(LdpIdentifierFecKey(peerId(5), fec(2))));
   g->peerLbtLastUpdateIs(LdpPeerLbtLastUpdateEntry(LdpIdentifierFecKey(peerId(5), fec(3)), 1.0));
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(LdpIdentifierFecKey(peerId(1), fec(1))));
   // What the tables hold: a label row that is already right, one that is missing.
   local->bindingIs(fec(1))->mplsLabelIs(label(0), true);
   local->bindingIs(fec(1))->mplsLabelIs(label(1), true);
   local->bindingIs(fec(1))->mplsLabelIs(label(2), false);
   local->bindingIs(fec(1))->lastUpdateIs(12.5);
   local->filteredFecIs(fec(2), true);
   local->filteredFecIs(fec(3), false);
   g->localLbtLabelIs(LdpLocalLbtLabelEntry(LdpLocalLbtLabelKey(fec(1), label(0))));
   auto p = peers->bindingTableIs(peer(0));
   p->bindingIs(fec(4))->mplsLabelIs(label(0), true);
   p->filteredFecIs(fec(5), true);
   p->bindingIs(fec(6))->lastUpdateIs(-1.0);

   auto sm = producer();
   EXPECT_TRUE(sm->initialized());
   EXPECT_EQ(rows(), implied());
   EXPECT_EQ(rows().size(), 7u);
   EXPECT_EQ(sm->peerLbtSetSize(), 1u);
   EXPECT_EQ(sm->peerLbtSet(peer(0)), Kiv::Ptr<Mpls::LabelBindingTable const>(p));
   EXPECT_EQ(g->localLbtAdvertisedToMembers(), 1u);   // not the label binding producer's
}

TEST_F(LdpSm, ProducerPublishesTheChangeHint) {
   auto sm = producer();
   auto b = local->bindingIs(fec(1));
   b->mplsLabelIs(label(0), true);
   EXPECT_TRUE(rows().empty());   // no hint yet
   local->updateProducer(fec(1), label(0));
   EXPECT_EQ(rows(), implied());
   // A hint whose FEC has no binding removes the label and time rows; the filter follows the set.
   b->lastUpdateIs(3.0);
   local->updateProducer(fec(1), noLabel);
   local->filteredFecIs(fec(1), true);
   local->bindingDel(fec(1));
   local->updateProducer(fec(1), label(0));
   EXPECT_EQ(rows(), Lines{LdpRows::line("LF", fec(1))});
   // A filtered FEC without binding: the filter row only; the null label names no row.
   local->filteredFecIs(fec(2), true);
   local->updateProducer(fec(2), noLabel);
   EXPECT_EQ(rows(), implied());
   // A change whose hint is overwritten before it is heard is not published.
   local->bindingIs(fec(3))->mplsLabelIs(label(1), true);
   local->lastFwdEqvClassIs(fec(4));
   local->changeCntInc(1);
   EXPECT_NE(rows(), implied());
   // Before initialized, the handlers write nothing.
   sm->initializedIs(false);
   sm->handleLocalChange(fec(3), label(1));
   EXPECT_NE(rows(), implied());
   sm->initializedIs(true);
   sm->handleLocalChange(fec(3), label(1));
   EXPECT_EQ(rows(), implied());
}

TEST_F(LdpSm, ProducerPublishesOnlyUsableTimes) {
   auto sm = producer();
   struct Case {
      double t;
      bool row;
   } const cases[] = {{0.0, false}, {inf, false}, {12.5, true}, {-1.0, true}, {nan, true}, {-0.0, false}};
   for (auto const& c : cases) {
      local->bindingIs(fec(1))->lastUpdateIs(c.t);
      local->updateProducer(fec(1), noLabel);
      bool found = false;
      LdpLocalLbtLastUpdateEntry const e = KivGlima::TableOps<LdpLabelBindingTable::KivLocalLbtLastUpdateTable>::lookup(
         g->kivLocalLbtLastUpdateTable(), fec(1), &found);
      EXPECT_EQ(found, c.row) << c.t;
      if (c.row) {
         EXPECT_TRUE(std::isnan(c.t) ? std::isnan(e.lastUpdate()) : e.lastUpdate() == c.t) << c.t;
      }
      // The same rule for a peer.
      auto p = peers->bindingTableIs(peer(1));
      p->bindingIs(fec(2))->lastUpdateIs(c.t);
      p->updateProducer(fec(2), noLabel);
      EXPECT_EQ(g->peerLbtLastUpdateContains(LdpIdentifierFecKey(peerId(1), fec(2))), c.row) << c.t;
   }
}

TEST_F(LdpSm, ProducerFollowsPeerTablesAndDropsTheirRows) {
   auto sm = producer();
   auto p = peers->bindingTableIs(peer(0));
   EXPECT_EQ(sm->peerLbtSetSize(), 1u);
   p->bindingIs(fec(1))->mplsLabelIs(label(0), true);
   p->bindingIs(fec(1))->lastUpdateIs(2.0);
   p->filteredFecIs(fec(2), true);
   EXPECT_TRUE(rows().empty());   // nothing before its next hint
   p->updateProducer(fec(1), label(0));
   p->updateProducer(fec(2), noLabel);
   EXPECT_EQ(rows().size(), 3u);
   EXPECT_EQ(rows(), implied());
   Kiv::TraceCapture capture;
   ldpLibSmTraceHandle().levelMaskIs(1u << 8 | 1u << 9);
   peers->bindingTableDel(peer(0));
   ldpLibSmTraceHandle().levelMaskIs(0);
   EXPECT_TRUE(rows().empty());
   EXPECT_EQ(sm->peerLbtSetSize(), 0u);
   auto texts = capture.texts();
   ASSERT_FALSE(texts.empty());
   EXPECT_EQ(texts[0], "void Ldp::LdpGlima::LdpLibProducerSm::KivPeerLbtSet::handlePeerDelete() 10.0.0.1:0");
   EXPECT_NE(std::find(texts.begin(), texts.end(), "peer: 10.0.0.1:0 fec: 10.2.0.0/16 filter delete"), texts.end());
   // A peer table that reappears is followed again; re-pointing runs its hint.
   auto q = peers->bindingTableIs(peer(0));
   q->bindingIs(fec(3))->mplsLabelIs(label(2), true);
   q->lastFwdEqvClassIs(fec(3));
   q->lastLabelIs(label(2));
   sm->peerLbtSetDel(peer(0));
   auto other = Mpls::labelBindingTableFactory(peer(0));
   sm->peerLbtSetIs(other);
   sm->peerLbtSetIs(q);   // another table under the same key: re-pointed, its hint reconciled
   EXPECT_EQ(rows(), implied());
   try {
      sm->peerLbtSetIs(Kiv::Ptr<Mpls::LabelBindingTable const>());
      ADD_FAILURE();
   } catch (Kiv::RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _peerLbtSet parameter to mutator for Ldp::LdpGlima::LdpLibProducerSm::peerLbtSet not allowed\"");
   }
}

TEST_F(LdpSm, ProducerKeepsRowsOfAPeerKeyedWithAnotherProtocol) {
   auto p = peers->bindingTableIs(Mpls::RouterId(Mpls::isis_, 0x0a000001, 0));
   p->bindingIs(fec(1))->mplsLabelIs(label(0), true);
   g->peerLbtLabelIs(LdpPeerLbtLabelEntry(LdpPeerLbtLabelKey(peerId(0), fec(1), label(0))));
   auto sm = producer();
   EXPECT_EQ(rows(), implied());
   EXPECT_EQ(rows().size(), 1u);
}

TEST_F(LdpSm, ProducerDestructionClearsItsSixCollections) {
   local->bindingIs(fec(1))->mplsLabelIs(label(0), true);
   local->filteredFecIs(fec(2), true);
   peers->bindingTableIs(peer(1))->bindingIs(fec(3))->lastUpdateIs(5.0);
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(LdpIdentifierFecKey(peerId(1), fec(1))));
   auto sm = producer();
   EXPECT_EQ(rows().size(), 3u);
   sm->handleDelete();
   EXPECT_FALSE(sm->initialized());
   EXPECT_TRUE(rows().empty());
   sm->handleInitialized();
   EXPECT_EQ(rows().size(), 3u);
   sm = nullptr;
   EXPECT_TRUE(rows().empty());
   EXPECT_EQ(g->localLbtAdvertisedToMembers(), 1u);
}

TEST_F(LdpSm, CreatingFunctionsRefuseNullInputs) {
   auto refused = [](auto&& f, char const* text) {
      try {
         f();
         ADD_FAILURE() << text;
      } catch (Kiv::RangeException const& e) {
         EXPECT_STREQ(e.what(), text);
      }
   };
   auto adv = Ldp::labelAdvertisementCollFactory("adv");
   refused([&] { ldpLibProducerSmFactory(nullptr, peers, g); },
           "null _localLbt parameter to constructor for Ldp::LdpGlima::LdpLibProducerSm not allowed");
   refused([&] { ldpLibConsumerSmFactory(g, local, nullptr); },
           "null _peerLbtColl parameter to constructor for Ldp::LdpGlima::LdpLibConsumerSm not allowed");
   refused([&] { ldpLibAdvertisementProducerSmFactory(adv, nullptr); },
           "null _glimaLbtColl parameter to constructor for Ldp::LdpGlima::LdpLibAdvertisementProducerSm not allowed");
   refused([&] { ldpLibAdvertisementConsumerSmFactory(nullptr, adv); },
           "null _glimaLbtColl parameter to constructor for Ldp::LdpGlima::LdpLibAdvertisementConsumerSm not allowed");
}

// ---- consumer ----

struct LdpConsumer : LdpSm {
   Kiv::Ptr<Mpls::LabelBindingTable> outLocal = Mpls::labelBindingTableFactory(Mpls::RouterId());
   Kiv::Ptr<Mpls::LabelBindingTableColl> outPeers = Mpls::labelBindingTableCollFactory("rebuilt");
   Kiv::Ptr<LdpLibConsumerSm> consumer() { return ldpLibConsumerSmFactory(g, outLocal, outPeers); }
   Lines rebuilt() const { return LdpRows::expected(outLocal.ptr(), outPeers.ptr()); }
   void labelRow(FwdEqvClass const& f, MplsLabel l, bool on) {
      LdpLocalLbtLabelKey const k(f, l);
      on ? g->localLbtLabelIs(LdpLocalLbtLabelEntry(k)) : (void)g->localLbtLabelDel(k);
   }
   void timeRow(FwdEqvClass const& f, double t, bool on) {
      on ? g->localLbtLastUpdateIs(LdpLocalLbtLastUpdateEntry(f, t)) : (void)g->localLbtLastUpdateDel(f);
   }
};

TEST_F(LdpConsumer, ConstructionDiscardsTheOutputsAndReplaysEveryRow) {
   outLocal->bindingIs(fec(9))->mplsLabelIs(label(0), true);
   outLocal->filteredFecIs(fec(8), true);
   outPeers->bindingTableIs(peer(3));
   local->bindingIs(fec(1))->mplsLabelIs(label(0), true);
   local->bindingIs(fec(1))->lastUpdateIs(7.0);
   local->filteredFecIs(fec(2), true);
   peers->bindingTableIs(peer(0))->bindingIs(fec(3))->mplsLabelIs(label(1), true);
   peers->bindingTableIs(peer(1))->filteredFecIs(fec(4), true);
   auto p = producer();
   auto c = consumer();
   EXPECT_EQ(rebuilt(), implied());
   EXPECT_EQ(outPeers->bindingTableSize(), 2u);
   EXPECT_TRUE(outPeers->bindingTableContains(Mpls::RouterId(Mpls::ldp_, 0x0a000001, 0)));
   EXPECT_EQ(outLocal->binding(fec(1))->labelSource(), Mpls::ldpPeer_);
}

TEST_F(LdpConsumer, RowRemovalsDropEmptyBindingsInEitherOrder) {
   auto c = consumer();
   // A label row alone creates the binding with its defaults.
   labelRow(fec(1), label(0), true);
   ASSERT_TRUE(outLocal->binding(fec(1)));
   EXPECT_EQ(outLocal->binding(fec(1))->lastUpdate(), 0.0);
   EXPECT_EQ(outLocal->binding(fec(1))->labelSource(), Mpls::ldpPeer_);
   labelRow(fec(1), label(0), false);
   EXPECT_FALSE(outLocal->binding(fec(1)));   // no labels, time 0
   // Label then time; time then label.
   for (bool labelFirst : {true, false}) {
      labelRow(fec(2), label(0), true);
      timeRow(fec(2), 12.5, true);
      if (labelFirst) {
         labelRow(fec(2), label(0), false);
         ASSERT_TRUE(outLocal->binding(fec(2)));   // empty, with a usable time
         EXPECT_EQ(outLocal->binding(fec(2))->lastUpdate(), 12.5);
         timeRow(fec(2), 0, false);
      } else {
         timeRow(fec(2), 0, false);
         ASSERT_TRUE(outLocal->binding(fec(2)));
         EXPECT_EQ(outLocal->binding(fec(2))->lastUpdate(), inf);   // the row went, labels stay
         labelRow(fec(2), label(0), false);
      }
      EXPECT_FALSE(outLocal->binding(fec(2))) << labelFirst;
   }
   // A label-less binding with a NaN or negative time survives every removal.
   for (double t : {nan, -1.0}) {
      timeRow(fec(3), t, true);
      labelRow(fec(3), label(1), true);
      labelRow(fec(3), label(1), false);
      ASSERT_TRUE(outLocal->binding(fec(3))) << t;
      outLocal->bindingDel(fec(3));
      timeRow(fec(3), 0, false);
   }
   // A filter row's removal never deletes a binding.
   labelRow(fec(4), label(0), true);
   g->localLbtFilteredFecIs(LdpFecEntry(fec(4)));
   EXPECT_TRUE(outLocal->filteredFec(fec(4)));
   g->localLbtFilteredFecDel(fec(4));
   EXPECT_FALSE(outLocal->filteredFecContains(fec(4)));
   EXPECT_TRUE(outLocal->binding(fec(4)));
   // A time row of the default FEC with time 0 counts as absent.
   timeRow(FwdEqvClass(), 0.0, true);
   EXPECT_FALSE(outLocal->binding(FwdEqvClass()));
}

TEST_F(LdpConsumer, PeerTablesComeAndGo) {
   auto c = consumer();
   Mpls::RouterId const r = Ldp::toRouterId(peerId(2));
   EXPECT_EQ(r, Mpls::RouterId(Mpls::ldp_, 0x0a000003, 0));
   EXPECT_NE(Ldp::toRouterId(LdpIdentifier(0x0a000003, 1)), r);
   LdpPeerLbtLabelKey const lk(peerId(2), fec(1), label(0));
   LdpIdentifierFecKey const fk(peerId(2), fec(2));
   g->peerLbtLabelIs(LdpPeerLbtLabelEntry(lk));
   g->peerLbtFilteredFecIs(LdpIdentifierFecEntry(fk));
   ASSERT_TRUE(outPeers->bindingTable(r));
   g->peerLbtLabelDel(lk);
   ASSERT_TRUE(outPeers->bindingTable(r));   // its filter keeps it
   g->peerLbtFilteredFecDel(fk);
   EXPECT_FALSE(outPeers->bindingTable(r));
   // The asymmetry: a label row removed while the table has no binding for that FEC drops the
   // empty table; a time row removed in the same situation leaves it.
   for (bool viaLabel : {true, false}) {
      auto t = outPeers->bindingTableIs(r);
      if (viaLabel) {
         g->peerLbtLabelIs(LdpPeerLbtLabelEntry(lk));
         t->bindingDel(fec(1));
         g->peerLbtLabelDel(lk);
      } else {
         g->peerLbtLastUpdateIs(LdpPeerLbtLastUpdateEntry(LdpIdentifierFecKey(peerId(2), fec(1)), 2.0));
         t->bindingDel(fec(1));
         g->peerLbtLastUpdateDel(LdpIdentifierFecKey(peerId(2), fec(1)));
      }
      EXPECT_EQ(bool(outPeers->bindingTable(r)), !viaLabel);
      outPeers->bindingTableDelAll();
   }
   // A row notified for an absent key and a missing table changes nothing; so does a direct
   // call for a router id without table.
   c->handlePeerLbtLastUpdate(LdpIdentifierFecKey(peerId(3), fec(1)));
   c->deleteUnusedPeerTable(peer(3), fec(1));
   EXPECT_EQ(outPeers->bindingTableSize(), 0u);
}

TEST_F(LdpConsumer, DeleteStopsTheRowsAndInitializedRebuilds) {
   auto c = consumer();
   labelRow(fec(1), label(0), true);
   c->handleDelete();
   EXPECT_FALSE(c->initialized());
   labelRow(fec(2), label(0), true);
   EXPECT_FALSE(outLocal->binding(fec(2)));
   outLocal->bindingIs(fec(7));
   c->handleInitialized();
   EXPECT_TRUE(c->initialized());
   EXPECT_TRUE(outLocal->binding(fec(2)));
   EXPECT_FALSE(outLocal->binding(fec(7)));
   c = nullptr;   // destruction keeps what was built
   EXPECT_TRUE(outLocal->binding(fec(1)));
   EXPECT_TRUE(outLocal->binding(fec(2)));
}

// ---- advertisements ----

struct LdpAdvertisement : LdpSm {
   Kiv::Ptr<Ldp::LabelAdvertisementColl> adv = Ldp::labelAdvertisementCollFactory("adv");
   Kiv::Ptr<Ldp::LabelAdvertisementColl> rebuilt = Ldp::labelAdvertisementCollFactory("rebuilt");
   Lines advRows() const { return LdpRows::advertisementRows(*g); }
};

TEST_F(LdpAdvertisement, ProducerKeepsOneRowPerAdvertisedPeer) {
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(LdpIdentifierFecKey(peerId(3), fec(1))));   // stale
   adv->advertisedToIs(fec(1))->identifierIs(peerId(0), true);
   adv->advertisedToIs(fec(1))->identifierIs(peerId(1), false);
   auto p = ldpLibAdvertisementProducerSmFactory(adv, g);
   EXPECT_EQ(advRows(), LdpRows::expected(*adv));
   EXPECT_EQ(advRows().size(), 1u);
   adv->advertisedTo(fec(1))->identifierIs(peerId(1), true);
   adv->advertisedToIs(fec(2))->identifierIs(peerId(0), true);
   EXPECT_EQ(advRows().size(), 3u);
   adv->advertisedTo(fec(1))->identifierDel(peerId(0));
   EXPECT_EQ(advRows(), LdpRows::expected(*adv));
   adv->advertisedTo(fec(1))->identifierDel(peerId(1));   // the set stays, empty
   EXPECT_EQ(advRows().size(), 1u);
   adv->advertisedTo(fec(2))->identifierIs(peerId(1), true);
   adv->advertisedToDel(fec(2));   // a whole set goes with its rows
   EXPECT_TRUE(advRows().empty());
   adv->advertisedToIs(fec(3))->identifierIs(peerId(2), true);
   p = nullptr;   // the rows stay
   EXPECT_EQ(advRows(), LdpRows::expected(*adv));
   EXPECT_EQ(advRows().size(), 1u);
}

TEST_F(LdpAdvertisement, ARepointedSetReconcilesTheRowsOfBothSets) {
   adv->advertisedToIs(fec(1))->identifierIs(peerId(0), true);
   adv->advertisedToIs(fec(2))->identifierIs(peerId(1), true);
   auto p = ldpLibAdvertisementProducerSmFactory(adv, g);
   auto other = Ldp::labelAdvertisementCollFactory("other");
   other->advertisedToIs(fec(1))->identifierIs(peerId(2), true);   // another set under fec(1)
   p->advertisementIs(other);   // resynchronised: fec(1)'s reactor re-pointed, fec(2)'s dropped
   EXPECT_EQ(p->fecAdvertisement(fec(1)), Kiv::Ptr<Ldp::LdpIdentifierSet const>(other->advertisedTo(fec(1))));
   EXPECT_EQ(advRows(), LdpRows::expected(*other));
   adv->advertisedTo(fec(1))->identifierIs(peerId(3), true);   // the old set is followed no more
   EXPECT_EQ(advRows(), LdpRows::expected(*other));
}

TEST_F(LdpAdvertisement, ConsumerRebuildsSetsFromRows) {
   rebuilt->advertisedToIs(fec(9))->identifierIs(peerId(3), true);   // replaced by the replay
   auto row = [&](unsigned id, unsigned f) { return LdpIdentifierFecKey(peerId(id), fec(f)); };
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(row(0, 1)));
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(row(1, 1)));
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(row(0, 2)));
   auto c = ldpLibAdvertisementConsumerSmFactory(g, rebuilt);
   EXPECT_EQ(rebuilt->advertisedToSize(), 2u);
   EXPECT_EQ(rebuilt->advertisedTo(fec(1))->identifierSize(), 2u);
   EXPECT_TRUE(rebuilt->advertisedTo(fec(2))->identifier(peerId(0)));
   EXPECT_EQ(LdpRows::expected(*rebuilt), advRows());
   g->localLbtAdvertisedToDel(row(0, 2));
   EXPECT_FALSE(rebuilt->advertisedTo(fec(2)));   // its last identifier went
   g->localLbtAdvertisedToDel(row(3, 3));         // an absent row: nothing
   c->handleDelete();
   EXPECT_EQ(rebuilt->advertisedToSize(), 0u);
   g->localLbtAdvertisedToIs(LdpIdentifierFecEntry(row(2, 4)));   // still initialized: rebuilt
   EXPECT_TRUE(rebuilt->advertisedTo(fec(4)));
   c->handleInitialized();   // again: the record is emptied, then replayed
   EXPECT_EQ(LdpRows::expected(*rebuilt), advRows());
   c = nullptr;
   EXPECT_EQ(rebuilt->advertisedToSize(), 0u);
}

// ---- all four together ----

TEST_F(LdpConsumer, RandomChangesKeepRowsAndRebuiltTablesEqual) {
   auto adv = Ldp::labelAdvertisementCollFactory("adv");
   auto advOut = Ldp::labelAdvertisementCollFactory("advOut");
   auto p = producer();
   auto ap = ldpLibAdvertisementProducerSmFactory(adv, g);
   auto c = consumer();
   auto ac = ldpLibAdvertisementConsumerSmFactory(g, advOut);
   std::mt19937 rng(27);
   for (int step = 0; step < 3000; ++step) {
      switch (rng() % 3) {
      case 0: LdpRows::randomStep(*local, rng); break;
      case 1: LdpRows::randomStep(*peers, rng); break;
      default: LdpRows::randomStep(*adv, rng); break;
      }
      ASSERT_EQ(rows(), implied()) << step;
      ASSERT_EQ(rebuilt(), rows()) << step;
      ASSERT_EQ(LdpRows::advertisementRows(*g), LdpRows::expected(*adv)) << step;
      ASSERT_EQ(LdpRows::expected(*advOut), LdpRows::expected(*adv)) << step;
   }
   // A consumer built now replays to the same tables.
   auto outLocal2 = Mpls::labelBindingTableFactory(Mpls::RouterId());
   auto outPeers2 = Mpls::labelBindingTableCollFactory("again");
   auto c2 = ldpLibConsumerSmFactory(g, outLocal2, outPeers2);
   EXPECT_EQ(LdpRows::expected(outLocal2.ptr(), outPeers2.ptr()), rows());
}

} // namespace
