// Two processes replicate a collection of label binding tables and a label advertisement
// collection over a Unix-domain socket: a forked writer changes both at random, down to the
// label sets inside the tables; the reader's replicas end equal and observers on every level of
// the replicas saw the same changes, in the same order, as observers of the writer's own trees.
#include "labelmgr/LabelBindingTable.h"
#include "ldp/MplsLdpTypes.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"
#include "support/LabelBindingChurn.h"
#include "support/AttrLogProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;

using AttrLogTestSupport::Churn;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;

namespace {

// Used by both the forked writer and the replay in the test. Both must draw the same random steps,
// or the two logs and final states could not be compared.
constexpr Churn plan{1500, 2417};

using Log = std::vector<std::string>;

// Follows one entity and, as members appear, their own observers: every handler adds a line to
// the shared log.
class SetRecorder : public Mpls::MplsTimedLabelSet::NotifieeConst {
public:
   SetRecorder(Ptr<Mpls::FecLabelSet> const& s, Log& log, std::string where) : log_(log), where_(std::move(where)) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
   }
   // Unregisters while where_ and the handlers still exist, so no notification can reach a
   // half-destroyed recorder. The other recorders do the same.
   ~SetRecorder() override { isRegisteredNotifieeIs(false); }
   void onLabelSource() override { log_.push_back(where_ + " source " + std::to_string(set()->labelSource())); }
   void onMplsLabel(Ulvix::MplsLabel l) override {
      // Reads the set at the moment of the notification, so the line records the state then and
      // not the final one. Membership is tested first to tell a label stored as false from a
      // removed one.
      log_.push_back(where_ + " label " + std::to_string(l.value()) + (set()->mplsLabelContains(l) ? (set()->mplsLabel(l) ? "+" : "-") : " gone"));
   }
   void onLastUpdate() override { log_.push_back(where_ + " updated " + LabelBindingChurn::text(notifier()->lastUpdate())); }

private:
   Mpls::MplsLabelSet const* set() const { return notifier(); }
   Log& log_;
   std::string where_;
};

class TableRecorder : public Mpls::LabelBindingTable::NotifieeConst {
public:
   TableRecorder(Ptr<Mpls::LabelBindingTable> const& t, Log& log, std::string where) : log_(log), where_(std::move(where)) {
      notifierIs(t);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
      // A table may already hold bindings when its recorder is attached. Passing each to onBinding
      // logs it and gives its set a recorder, so later label changes inside it are heard.
      for (auto i = t->bindingIteratorConst(); i; ++i) onBinding(i->key());
   }
   ~TableRecorder() override { isRegisteredNotifieeIs(false); }
   void onBinding(Mpls::FwdEqvClass const& f) override {
      std::string const w = where_ + " b" + Mpls::valueToStrep(f).str();
      Ptr<Mpls::FecLabelSet> s = notifier()->binding(f);
      log_.push_back(w + (s ? " in" : " gone"));
      // Drops the old recorder before a new one is made. This covers removal as well as a binding
      // replaced by another set, whose changes must no longer be logged under this FEC.
      sets_.erase(f.hash());
      // The new recorder gets this line's text as its prefix, so a label change reads as a path:
      // "t" and the router, " b" and the FEC, then " label 17+".
      if (s) sets_[f.hash()] = allocate<SetRecorder>(s, log_, w);
   }
   void onFilteredFec(Mpls::FwdEqvClass const& f) override {
      // Logs just the flag that is read back; there is no separate "gone" form here as there is
      // for labels.
      log_.push_back(where_ + " filtered " + Mpls::valueToStrep(f).str() + (notifier()->filteredFec(f) ? "+" : "-"));
   }
   void onLastFwdEqvClass() override { log_.push_back(where_ + " lastFec " + Mpls::valueToStrep(notifier()->lastFwdEqvClass()).str()); }
   void onLastLabel() override { log_.push_back(where_ + " lastLabel " + std::to_string(notifier()->lastLabel().value())); }
   void onChangeCnt() override { log_.push_back(where_ + " changeCnt " + std::to_string(notifier()->changeCnt())); }

private:
   Log& log_;
   std::string where_;
   // Holds the set recorders alive. Erasing an entry, or destroying this recorder, ends the
   // logging for those sets.
   std::map<U32, Ptr<SetRecorder>> sets_;
};

class CollRecorder : public Mpls::LabelBindingTableColl::NotifieeConst {
public:
   CollRecorder(Ptr<Mpls::LabelBindingTableColl> const& c, Log& log) : log_(log) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
   }
   ~CollRecorder() override { isRegisteredNotifieeIs(false); }
   void onBindingTable(Mpls::RouterId const& r) override {
      std::string const w = "t" + Mpls::valueToStrep(r).str();
      Ptr<Mpls::LabelBindingTable> t = notifier()->bindingTable(r);
      log_.push_back(w + (t ? " in" : " gone"));
      // Letting go of a table's recorder also lets go of the set recorders it holds, so a whole
      // branch of the tree stops logging at once.
      tables_.erase(r.hash());
      if (t) tables_[r.hash()] = allocate<TableRecorder>(t, log_, w);
   }

private:
   Log& log_;
   std::map<U32, Ptr<TableRecorder>> tables_;
};

class IdSetRecorder : public Ldp::LdpIdentifierSet::NotifieeConst {
public:
   IdSetRecorder(Ptr<Ldp::LdpIdentifierSet> const& s, Log& log, std::string where) : log_(log), where_(std::move(where)) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
   }
   ~IdSetRecorder() override { isRegisteredNotifieeIs(false); }
   void onIdentifier(Ldp::LdpIdentifier const& id) override {
      log_.push_back(where_ + " " + Ldp::valueToStrep(id).str() +
                     (notifier()->identifierContains(id) ? (notifier()->identifier(id) ? "+" : "-") : " gone"));
   }

private:
   Log& log_;
   std::string where_;
};

// Has the same two-level scheme as the binding tables: the collection logs sets as they come and
// go, and each set present has its own recorder for its identifiers.
class AdvRecorder : public Ldp::LabelAdvertisementColl::NotifieeConst {
public:
   AdvRecorder(Ptr<Ldp::LabelAdvertisementColl> const& c, Log& log) : log_(log) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
   }
   ~AdvRecorder() override { isRegisteredNotifieeIs(false); }
   void onAdvertisedTo(Mpls::FwdEqvClass const& f) override {
      std::string const w = "a" + Mpls::valueToStrep(f).str();
      Ptr<Ldp::LdpIdentifierSet> s = notifier()->advertisedTo(f);
      log_.push_back(w + (s ? " in" : " gone"));
      sets_.erase(f.hash());
      if (s) sets_[f.hash()] = allocate<IdSetRecorder>(s, log_, w);
   }

private:
   Log& log_;
   std::map<U32, Ptr<IdSetRecorder>> sets_;
};

void churn(Mpls::LabelBindingTableColl& peers, Ldp::LabelAdvertisementColl& adv, std::mt19937& rng) {
   // Two remainders out of three go to the tables and one to the advertisements: a draw of 7
   // leaves 1 and changes peers, a draw of 9 leaves 0 and changes adv. Writer and replay both call
   // this function, so they use up the generator in the same way and stay in step.
   if (rng() % 3) LabelBindingChurn::randomStep(peers, rng);
   else LabelBindingChurn::randomStep(adv, rng);
}

int writer(int fd, int control) {
   WriterSide out(fd, 4096);
   Ptr<Mpls::LabelBindingTableColl> peers = Mpls::labelBindingTableCollFactory("peers");
   Ptr<Ldp::LabelAdvertisementColl> adv = Ldp::labelAdvertisementCollFactory("adv");
   // The order matters: the reader fetches peers as replica 0 and adv as replica 1. Both are
   // published before the first random step.
   out.publish({peers, adv});
   return out.churn(control, plan, [&](std::mt19937& rng) { churn(*peers, *adv, rng); });
}

TEST(LabelBindingReplicationProcess, WriterChurnsTablesAndAdvertisementsAndTheReplicasFollow) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      // Must hold before the replicas are fetched by index below.
      ASSERT_EQ(r.awaitReplicas(2), 2u);
      Ptr<Mpls::LabelBindingTableColl> peers = r.replica<Mpls::LabelBindingTableColl>(0);
      Ptr<Ldp::LabelAdvertisementColl> adv = r.replica<Ldp::LabelAdvertisementColl>(1);
      ASSERT_TRUE(peers);
      ASSERT_TRUE(adv);
      Log seen;
      {
         // Both recorders are attached before go(), so they are in place for the first change.
         // They share one log, which therefore also keeps the order of changes between the two
         // collections.
         CollRecorder seenPeers(peers, seen);
         AdvRecorder seenAdv(adv, seen);
         ASSERT_TRUE(r.go());
         // Waited for inside this block, because the recorders must live until the last change has
         // arrived.
         EXPECT_TRUE(r.awaitCleanClose());
      }

      Ptr<Mpls::LabelBindingTableColl> expectedPeers = Mpls::labelBindingTableCollFactory("peers");
      Ptr<Ldp::LabelAdvertisementColl> expectedAdv = Ldp::labelAdvertisementCollFactory("adv");
      Log expected;
      {
         CollRecorder p(expectedPeers, expected);
         AdvRecorder a(expectedAdv, expected);
         // Runs the writer's steps again on local collections, with recorders attached beforehand
         // as on the reader's side. This gives the log and the state to compare with, without
         // needing anything back from the writer process.
         plan.replay([&](std::mt19937& rng) { churn(*expectedPeers, *expectedAdv, rng); });
      }
      EXPECT_EQ(LabelBindingChurn::state(*peers), LabelBindingChurn::state(*expectedPeers));
      EXPECT_EQ(LabelBindingChurn::state(*adv), LabelBindingChurn::state(*expectedAdv));
      // Guards the comparison below: two empty or nearly empty logs would also be equal.
      EXPECT_GT(expected.size(), plan.steps / 2u);
      // Stricter than comparing the final states, which would miss a change that was lost,
      // repeated or reordered and later overwritten.
      EXPECT_EQ(seen, expected);
   }
   // Checked after the block above, when the reader's side has been destroyed.
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
