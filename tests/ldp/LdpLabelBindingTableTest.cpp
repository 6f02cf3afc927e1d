// Ldp::LdpGlima::LdpLabelBindingTable in one process: its 21 counters and their order, the count,
// write-or-remove, notify order of every accessor, the whole-collection notification, a reading
// mount that refuses writes, a corrupt table that ends in the assertion without notifying,
// reflection of a collection and its control, and rows that outlive their owner.
#include "ldp/LdpLibGlima.h"

#include "Glima/GlimaBaseDummy.h"
#include "Kiv/GenericIf.h"
#include "Thrum/Writer.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/EngineTestSupport.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace Ldp::LdpGlima;
using Ldp::LdpIdentifier;
using Mpls::FwdEqvClass;
using Ulvix::MplsLabel;

namespace {

FwdEqvClass fec(unsigned i) {
   return FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String("10." + std::to_string(i) + ".0.0/16")));
}

// The position is part of what is tested. Each collection has three names, Is, Del and Notify, so
// peerLbtLabelIs, in the third group, is at index 6. The collections run in the opposite order to
// the table names checked in the first test.
std::vector<std::string> const counterNames = {
   "peerLbtLastUpdateIs", "peerLbtLastUpdateDel", "peerLbtLastUpdateNotify",
   "peerLbtFilteredFecIs", "peerLbtFilteredFecDel", "peerLbtFilteredFecNotify",
   "peerLbtLabelIs", "peerLbtLabelDel", "peerLbtLabelNotify",
   "localLbtLastUpdateIs", "localLbtLastUpdateDel", "localLbtLastUpdateNotify",
   "localLbtFilteredFecIs", "localLbtFilteredFecDel", "localLbtFilteredFecNotify",
   "localLbtAdvertisedToIs", "localLbtAdvertisedToDel", "localLbtAdvertisedToNotify",
   "localLbtLabelIs", "localLbtLabelDel", "localLbtLabelNotify"};

// Records every keyed handler as "<collection>:<key>"; overrides the kivImmediate handler of
// localLbtFilteredFec only.
class Recorder : public LdpLabelBindingTable::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   ~Recorder() override = default;
   void onLocalLbtLabel(LdpLocalLbtLabelKey const& k) override { saw("localLbtLabel", k); }
   void onLocalLbtAdvertisedTo(LdpIdentifierFecKey const& k) override { saw("localLbtAdvertisedTo", k); }
   void onLocalLbtFilteredFec(FwdEqvClass const& k) override { saw("localLbtFilteredFec", k); }
   void onLocalLbtFilteredFeckivImmediate() override { log.push_back("localLbtFilteredFec:immediate"); }
   void onLocalLbtLastUpdate(FwdEqvClass const& k) override { saw("localLbtLastUpdate", k); }
   void onPeerLbtLabel(LdpPeerLbtLabelKey const& k) override { saw("peerLbtLabel", k); }
   void onPeerLbtFilteredFec(LdpIdentifierFecKey const& k) override { saw("peerLbtFilteredFec", k); }
   void onPeerLbtLastUpdate(LdpIdentifierFecKey const& k) override { saw("peerLbtLastUpdate", k); }
   std::vector<std::string> log;

private:
   template <typename K>
   void saw(char const* c, K const& k) {
      std::ostringstream os;
      os << c << ":" << k;
      log.push_back(os.str());
   }
};

// An observer that overrides no handler.
class Silent : public LdpLabelBindingTable::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   ~Silent() override = default;
};

// Registration is a switch apart from the notifier, so a test can turn it off and keep the
// observer and its log, as the last part of AccessorsCountWriteAndNotify does.
template <typename O>
Kiv::Ptr<O> observe(Kiv::Ptr<LdpLabelBindingTable> const& t) {
   auto o = Kiv::allocate<O>();
   o->notifierIs(t);
   o->isRegisteredNotifieeIs(true);
   return o;
}

struct LdpTable : ::testing::Test {
   EngineTest::TableBaseDir dir;
   // Members are built in the order they are declared, so this must stay above table: taken later,
   // it would include the table's own 21 counters and every index worked out from it would be off.
   std::size_t before = Thrum::writer().registrations().size();
   Kiv::Ptr<LdpLabelBindingTable> table = ldpLabelBindingTableFactory("ldp");
   Kiv::Ptr<Recorder> rec = observe<Recorder>(table);

   // Tests that open the same rows through a second owner pass false for local; those with a
   // single owner pass true.
   void mount(Glima::GlimaType mode, bool local) {
      KivGlima::MountInfo const info(static_cast<KivGlima::KivGlimaType>(mode));
      TestSupport::mountTables(*table, info, local, 64);
   }
   // The counters of the n-th owner built by the test (0: `table`), by name.
   std::map<std::string, U64> figures(std::size_t n = 0) const {
      std::map<std::string, U64> out;
      auto regs = Thrum::writer().registrations();
      // Each owner registers 21 counters in a row, so the second owner (n = 1) has indexes before
      // + 21 to before + 41. An owner that was not built gives an empty map. The sum holds only
      // while the earlier owners exist, because a destroyed owner takes its counters out of the
      // registry.
      for (std::size_t i = before + 21 * n; i < regs.size() && i < before + 21 * (n + 1); ++i) out[regs[i].name] = regs[i].value;
      return out;
   }
   // The fixture's members are destroyed after this, so the event loop gets five turns while the
   // table and its observer still exist.
   void TearDown() override {
      for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
};

TEST_F(LdpTable, RegistersItsCountersInOrderAndNamesItsTables) {
   auto regs = Thrum::writer().registrations();
   // Seven collections with three counters each.
   ASSERT_EQ(regs.size(), before + 21);
   for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(regs[before + i].name, counterNames[i]);
   std::vector<std::string> names;
   for (auto* c : TestSupport::tableControls(*table)) names.push_back(c->collectionName());
   EXPECT_EQ(names, (std::vector<std::string>{"ldp/localLbtLabel", "ldp/localLbtAdvertisedTo", "ldp/localLbtFilteredFec",
                                              "ldp/localLbtLastUpdate", "ldp/peerLbtLabel", "ldp/peerLbtFilteredFec",
                                              "ldp/peerLbtLastUpdate"}));
   // The control is the table object itself seen through its base class, so the pointer has to be
   // converted to that base before the addresses are compared.
   EXPECT_EQ(&table->peerLbtLastUpdateControl(), static_cast<KivGlima::CollectionControl*>(&table->kivPeerLbtLastUpdateTable()));
   // Usable before any mount (process-local temporary tables).
   table->localLbtFilteredFecIs(LdpFecEntry(fec(1)));
   EXPECT_EQ(table->localLbtFilteredFecMembers(), 1u);
   rec = nullptr;
   table = nullptr;
   EXPECT_EQ(Thrum::writer().registrations().size(), before);
}

TEST_F(LdpTable, AccessorsCountWriteAndNotify) {
   mount(Glima::writer, true);
   // An absent key: the default row back, a Del counted, nobody notified.
   LdpLocalLbtLabelEntry const absent = table->localLbtLabelDel(LdpLocalLbtLabelKey(fec(1), MplsLabel(16)));
   EXPECT_EQ(absent, LdpLocalLbtLabelEntry());
   // The row handed back is the default one and doesn't repeat the key that was asked for: its
   // label is the null label, not 16.
   EXPECT_EQ(absent.key().label(), MplsLabel(MplsLabel::null));
   EXPECT_TRUE(rec->log.empty());
   // The same row twice: two counts, two notifications, one row.
   LdpPeerLbtLabelKey const pk(LdpIdentifier(0x01010101, 0), fec(2), MplsLabel(17));
   table->peerLbtLabelIs(LdpPeerLbtLabelEntry(pk));
   table->peerLbtLabelIs(LdpPeerLbtLabelEntry(pk));
   EXPECT_EQ(table->peerLbtLabelMembers(), 1u);
   EXPECT_TRUE(table->peerLbtLabelContains(pk));
   std::ostringstream pkText;
   pkText << "peerLbtLabel:" << pk;
   // The whole log is compared, which works because the delete of the absent key left it empty.
   EXPECT_EQ(rec->log, (std::vector<std::string>{pkText.str(), pkText.str()}));
   // A last-update row is stored with its time and removed with it handed back.
   LdpIdentifierFecKey const ik(LdpIdentifier(9, 1), fec(3));
   // 12.5 has an exact binary form, so the time can be compared with == after it has been stored
   // and read back.
   table->peerLbtLastUpdateIs(LdpPeerLbtLastUpdateEntry(ik, 12.5));
   EXPECT_EQ(table->peerLbtLastUpdate(ik).lastUpdate(), 12.5);
   EXPECT_EQ(table->peerLbtLastUpdateDel(ik).lastUpdate(), 12.5);
   EXPECT_EQ(table->peerLbtLastUpdate(ik), LdpPeerLbtLastUpdateEntry());
   // DelAll over three rows: three Del, three notifications, each key once; nothing when empty.
   for (unsigned i = 0; i < 3; ++i) table->localLbtFilteredFecIs(LdpFecEntry(fec(10 + i)));
   // Drops the lines of the earlier steps and of the three writes, so that only the removals are
   // compared.
   rec->log.clear();
   table->localLbtFilteredFecDelAll();
   EXPECT_EQ(table->localLbtFilteredFecMembers(), 0u);
   std::vector<std::string> heard = rec->log;
   // Sorted so that the check does not depend on the order in which the walk meets the rows.
   std::sort(heard.begin(), heard.end());
   EXPECT_EQ(heard, (std::vector<std::string>{"localLbtFilteredFec:10.10.0.0/16", "localLbtFilteredFec:10.11.0.0/16",
                                              "localLbtFilteredFec:10.12.0.0/16"}));
   table->localLbtFilteredFecDelAll();
   // A commit counts as an Is.
   auto& adv = table->kivLocalLbtAdvertisedToTable();
   LdpIdentifierFecKey const ak(LdpIdentifier(5, 0), fec(4));
   // Direct writing takes two steps: get the place for the key and fill it, then commit it. The
   // commit does the counting and the notifying.
   auto* place = adv.directWrite(ak);
   *place = LdpIdentifierFecEntry(ak);
   table->localLbtAdvertisedToCommit(place);
   EXPECT_TRUE(table->localLbtAdvertisedToContains(ak));
   // A null place is refused before it is counted: the Is counter for this collection is still 1
   // below.
   EXPECT_THROW(table->localLbtAdvertisedToCommit(nullptr), Kiv::RangeException);

   // This is a copy of the values as they stand, so later operations need a new call. The filtered
   // FEC figures add up as three writes and three removals, six notifications; the second DelAll,
   // on an empty table, adds nothing.
   auto f = figures();
   EXPECT_EQ(f["localLbtLabelDel"], 1u);
   EXPECT_EQ(f["localLbtLabelNotify"], 0u);
   EXPECT_EQ(f["peerLbtLabelIs"], 2u);
   EXPECT_EQ(f["peerLbtLabelNotify"], 2u);
   EXPECT_EQ(f["localLbtFilteredFecIs"], 3u);
   EXPECT_EQ(f["localLbtFilteredFecDel"], 3u);
   EXPECT_EQ(f["localLbtFilteredFecNotify"], 6u);
   EXPECT_EQ(f["localLbtAdvertisedToIs"], 1u);
   EXPECT_EQ(f["localLbtAdvertisedToNotify"], 1u);

   // Without observers a notification is still counted.
   rec->isRegisteredNotifieeIs(false);
   std::size_t const heardBefore = rec->log.size();
   table->localLbtLastUpdateIs(LdpLocalLbtLastUpdateEntry(fec(5), 1.0));
   EXPECT_EQ(figures()["localLbtLastUpdateNotify"], 1u);
   EXPECT_EQ(rec->log.size(), heardBefore);
}

TEST_F(LdpTable, AWholeCollectionChangeReachesOnlyItsOwnHandler) {
   // Takes part to show that an observer without any override can be registered while
   // whole-collection changes go round.
   auto silent = observe<Silent>(table);
   rec->log.clear();
   table->localLbtFilteredFecNotifyCollection();
   table->localLbtLabelNotifyCollection();
   table->peerLbtLabelNotifyMountStatus();
   // Three calls give one line. The label collection's handler is not overridden and the mount
   // status has no handler in the recorder, so those two leave no trace.
   EXPECT_EQ(rec->log, std::vector<std::string>{"localLbtFilteredFec:immediate"});
   // The Notify counter is for keyed changes; a whole-collection notification does not move it.
   EXPECT_EQ(figures()["localLbtFilteredFecNotify"], 0u);
}

TEST_F(LdpTable, AReadingMountRefusesWritesAfterTheCount) {
   mount(Glima::writer, false);
   // Written before the reader exists, so finding the row through the reader shows that both
   // owners, having the same name, work on the same table.
   table->localLbtLabelIs(LdpLocalLbtLabelEntry(LdpLocalLbtLabelKey(fec(1), MplsLabel(16))));
   auto reader = ldpLabelBindingTableFactory("ldp");
   TestSupport::mountTables(*reader, KivGlima::MountInfo(KivGlima::kivGlimaReader), false, 64);
   // The log already holds the line for the first write, so the later check is for no growth and
   // not for an empty log.
   std::size_t const mark = rec->log.size();
   LdpLocalLbtLabelKey const k(fec(1), MplsLabel(16));
   EXPECT_TRUE(reader->localLbtLabelContains(k));
   try {
      // The row equals the stored one, and it is refused all the same: permission is what counts,
      // not whether anything would change.
      reader->localLbtLabelIs(LdpLocalLbtLabelEntry(k));
      ADD_FAILURE();
   } catch (Tolo::NoPermissionException const& e) {
      EXPECT_NE(std::string(e.what()).find("write to read-only Glima table"), std::string::npos) << e.what();
   }
   try {
      reader->localLbtLabelDel(k);
      ADD_FAILURE();
   } catch (Tolo::NoPermissionException const& e) {
      EXPECT_NE(std::string(e.what()).find("remove to read-only Glima table"), std::string::npos) << e.what();
   }
   EXPECT_EQ(rec->log.size(), mark);
   auto f = figures(1);   // the reader's counters: counted, never notified
   // The refused calls are counted because the count comes before the attempt, while the
   // notification would come after it.
   EXPECT_EQ(f["localLbtLabelIs"], 1u);
   EXPECT_EQ(f["localLbtLabelDel"], 1u);
   EXPECT_EQ(f["localLbtLabelNotify"], 0u);
   // Counters belong to an owner, not to the table: the writer still has only its own single
   // write.
   EXPECT_EQ(figures()["localLbtLabelIs"], 1u);
}

TEST_F(LdpTable, RowsOutliveTheirOwner) {
   mount(Glima::writer, false);
   LdpIdentifierFecKey const k(LdpIdentifier(1, 2), fec(7));
   table->localLbtAdvertisedToIs(LdpIdentifierFecEntry(k));
   table->peerLbtLastUpdateIs(LdpPeerLbtLastUpdateEntry(k, 4.5));
   // The observer and the owner both go, so what is found afterwards can come only from the
   // mounted tables.
   rec = nullptr;
   table = nullptr;
   table = ldpLabelBindingTableFactory("ldp");
   // Needed before the reads: an owner that has not been mounted works on temporary tables of its
   // own and would not find the rows.
   mount(Glima::writer, false);
   EXPECT_TRUE(table->localLbtAdvertisedToContains(k));
   EXPECT_EQ(table->peerLbtLastUpdate(k).lastUpdate(), 4.5);
}

// Stands behind a mounted reading member and finds the table corrupt on every write, removal,
// commit and walk.
using LabelTable = LdpLabelBindingTable::KivLocalLbtLabelTable;
using LabelOps = Glima::FixedSizeOps<LdpLocalLbtLabelKey, LabelTable::Value, Glima::ConquerWriter>;
// The base class supplies the rest of the interface; only the calls that the owner's accessors
// reach are made to throw.
class FaultyLabels : public Glima::GlimaBaseDummy<LdpLocalLbtLabelKey, LabelTable::Value, LabelOps> {
public:
   using Value = LabelTable::Value;
   explicit FaultyLabels(Tolo::Platform::DebugHandler& h) : GlimaBaseDummy(h, "ldp/localLbtLabel", LabelOps(), nullptr, false) {}
   Value const* write(Value const&, bool) override { throw Tolo::CorruptionDetectedException("bad write"); }
   bool remove(LdpLocalLbtLabelKey const&, Value&) override { throw Tolo::CorruptionDetectedException("bad remove"); }
   void directCommit() override { throw Tolo::CorruptionDetectedException("bad commit"); }
   bool first(Value&, Glima::IterHint&) const override { throw Tolo::CorruptionDetectedException("bad walk"); }
   // Reports the table as mounted, so the status of 0 checked after each operation must come from
   // the owner letting go of this object.
   int mountStatus() const override { return 1; }
};

TEST_F(LdpTable, ACorruptTableEndsInNoMansLandWithoutNotifying) {
   LabelTable& t = table->kivLocalLbtLabelTable();
   table->localLbtLabelControl().mount(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   // Run before each case, because an operation that meets corruption detaches the implementation
   // and the next one would no longer reach the throwing object.
   auto install = [&] { t.implementationIs(std::make_unique<FaultyLabels>(t.debugHandler())); };
   LdpLocalLbtLabelEntry const e(LdpLocalLbtLabelKey(fec(1), MplsLabel(16)));
   struct Case {
      std::function<void()> op;
      char const* text;
   } const cases[] = {
      {[&] { table->localLbtLabelIs(e); }, "GlimaMap::safeWrite() in no man's land"},
      {[&] { table->localLbtLabelCommit(&e); }, "GlimaMap::directCommit() in no man's land"},
      {[&] { table->localLbtLabelDel(e.key()); }, "GlimaMap::safeRemove() in no man's land"},
   };
   for (auto const& c : cases) {
      install();
      try {
         c.op();
         ADD_FAILURE() << c.text;
      } catch (Tolo::AssertException const& ex) {
         // The caller gets the map's assertion text for the operation; the "bad write" text of the
         // exception thrown underneath does not come through.
         EXPECT_STREQ(ex.what(), c.text);
      }
      EXPECT_EQ(table->localLbtLabelControl().collectionMountStatus(), 0);   // detached
   }
   install();
   table->localLbtLabelDelAll();   // a walk that meets corruption ends quietly
   EXPECT_TRUE(rec->log.empty());
   auto f = figures();
   // The two are the write and the commit, both counted before they failed. The single Del is the
   // explicit one: the walk of DelAll threw before it gave a first row, so there was nothing to
   // remove or count.
   EXPECT_EQ(f["localLbtLabelIs"], 2u);
   EXPECT_EQ(f["localLbtLabelDel"], 1u);
   EXPECT_EQ(f["localLbtLabelNotify"], 0u);
}

TEST_F(LdpTable, ReflectionReachesCollectionsAndControls) {
   mount(Glima::writer, true);
   using Kiv::GenericIf;
   Kiv::Ptr<GenericIf> g = Kiv::genericIfOf(&LdpLabelBindingTable::_kivType, table.ptr());
   LdpIdentifierFecKey const k(LdpIdentifier(0x0a000001, 0), fec(2));
   LdpIdentifierFecEntry const e(k);
   Kiv::Ptr<GenericIf> key = Kiv::genericIfOf(&LdpIdentifierFecKey::_kivType, &k);
   Kiv::Ptr<GenericIf> value = Kiv::genericIfOf(&LdpIdentifierFecEntry::_kivType, &e);
   // The collection is picked by name and the row goes in as generic values. The typed accessors
   // then confirm where it landed.
   Kiv::genericAttributeOp(*g, "peerLbtFilteredFec", GenericIf::opSet, key.ptr(), value.ptr());
   EXPECT_TRUE(table->peerLbtFilteredFecContains(k));
   EXPECT_FALSE(table->localLbtAdvertisedToContains(k));   // the same types, another table
   // Unwraps a generic result as a U32, the type in which the count comes back.
   auto u32 = [](Kiv::Ptr<GenericIf> const& r) { return r->value<U32>(&Kiv::Builtin<U32>::_kivType); };
   EXPECT_EQ(u32(Kiv::genericAttributeOp(*g, "peerLbtFilteredFec", GenericIf::opCount)), 1u);
   // Counted because the check inside the loop would also pass if the iterator gave nothing at
   // all.
   int walked = 0;
   for (Kiv::GenericIfIterator i(g, "peerLbtFilteredFec"); i; ++i) {
      EXPECT_EQ(i.key()->strRep().str(), valueToStrep(k).str());
      ++walked;
   }
   EXPECT_EQ(walked, 1);
   // A delete through reflection hands back the removed row, just as the typed one does.
   EXPECT_EQ(Kiv::genericAttributeOp(*g, "peerLbtFilteredFec", GenericIf::opDel, key.ptr())
                ->value<LdpIdentifierFecEntry>(&LdpIdentifierFecEntry::_kivType),
             e);
   EXPECT_FALSE(table->peerLbtFilteredFecContains(k));
   Kiv::GenericIfArgs none;
   // The accessor is called by name with no arguments, and the control it returns prints as the
   // full name of its collection.
   Kiv::Ptr<GenericIf> control = Kiv::genericCall(*g, "peerLbtLastUpdateControl", none);
   EXPECT_EQ(control->strRep(), "ldp/peerLbtLastUpdate");
}

} // namespace
