// The shared-memory segment-routing status in one process: its counters and their registration
// order, the accessors' counting and notifications, the mount description, reflection of the
// tables and their control handles, and a table that is found corrupt.
#include "sr/SegmentRouting.h"
#include "sr/SegmentRoutingTableInfo.h"
#include "sr/StatusRecorder.h"

#include "Glima/GlimaBaseDummy.h"
#include "Glima/TableFullException.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfPlatform.h"
#include "Thrum/Writer.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace SrStatusTest;

namespace {

// Drives one status through its typed accessors, its control handles and reflection, and checks
// what each path leaves in three places: the tables, the Recorder's log and the Thrum counters.
// The SrStatus fixture builds the status and recorder but mounts nothing, so a test that touches
// entries must mount first, with mountLocalWriters or a descriptor of its own. Counter figures are
// read relative to the registrations present before the status was built. One test swaps in a
// table implementation that throws, to follow the failure path up to the accessors.
template <typename T>
std::string ValueTypeCheckText(T const& v) {
   return valueToStrep(v).str();
}

// Compared by index with the registrations, so the order matters as much as the names: the tables
// run from v6AdjSegment back to prefixSegment, each with Is, Del, Notify.
std::vector<std::string> const counterNames = {
   "v6AdjSegmentIs", "v6AdjSegmentDel", "v6AdjSegmentNotify", "v4AdjSegmentIs", "v4AdjSegmentDel",
   "v4AdjSegmentNotify", "srRouteIs", "srRouteDel", "srRouteNotify", "globalBlockIs", "globalBlockDel",
   "globalBlockNotify", "prefixSegmentIs", "prefixSegmentDel", "prefixSegmentNotify"};

// The values of the counters registered since `from`, by name.
std::map<std::string, U64> counters(std::size_t from) {
   std::map<std::string, U64> out;
   auto regs = Thrum::writer().registrations();
   // A name registered twice after `from` keeps the later value, so with a second status alive the
   // result would show that one's figures.
   for (std::size_t i = from; i < regs.size(); ++i) out[regs[i].name] = regs[i].value;
   return out;
}

// Member order matters here. `before` is taken ahead of statusFactory, so it excludes this
// status's own counters, and `dir` is built first and destroyed last, so the status and recorder
// live entirely within its lifetime.
struct SrStatus : ::testing::Test {
   EngineTest::TableBaseDir dir;
   std::size_t before = Thrum::writer().registrations().size();
   Kiv::Ptr<Status> status = statusFactory("sr");
   Kiv::Ptr<Recorder> rec = recorderOn(status);

   // Mounts every table as a process-local writer of its described capacity.
   void mountLocalWriters() {
      KivGlima::MountInfo info = TableInfo().srStatusInfo(KivGlima::kivGlimaWriter);
      for (auto* c : {&status->prefixSegmentControl(), &status->globalBlockControl(), &status->srRouteControl(),
                      &status->v4AdjSegmentControl(), &status->v6AdjSegmentControl()}) {
         // Cutting three characters fits just the name \"sr\" without a parent: \"sr/srRoute\"
         // becomes \"srRoute\". Under a parent the name would be \"top/sr/srRoute\", and the
         // lookup below would be given the wrong text.
         std::string const name = c->collectionName().substr(3);   // after "sr/"
         c->mount(Glima::MapDescriptor(Glima::writer, info.collection(name)->capacity, true), nullptr);
      }
   }
   // Takes a fresh snapshot at each call, so a map kept in a variable does not move with later
   // operations.
   std::map<std::string, U64> figures() const { return counters(before); }
   void TearDown() override {
      // Turns the loop while the status and recorder still exist, since the fixture's members are
      // destroyed only after TearDown.
      for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
};

TEST_F(SrStatus, RegistersItsFifteenCountersInOrderAndAttachesItsTables) {
   auto regs = Thrum::writer().registrations();
   ASSERT_EQ(regs.size(), before + 15);
   for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(regs[before + i].name, counterNames[i]);
   auto second = statusFactory("sr2");
   // Counters belong to a status object and are not shared by name: two statuses alive give 30
   // registrations beyond `before`.
   EXPECT_EQ(Thrum::writer().registrations().size(), before + 30);   // its own counters
   // Dropping the last reference takes the second status's 15 registrations away again, which the
   // next check relies on.
   second = nullptr;
   EXPECT_EQ(Thrum::writer().registrations().size(), before + 15);
   EXPECT_EQ(status->prefixSegmentControl().collectionName(), "sr/prefixSegment");
   EXPECT_EQ(status->v6AdjSegmentControl().collectionName(), "sr/v6AdjSegment");
   auto top = statusFactory("top");
   // Collection names are not fixed at construction: the prefix follows the current parent, so
   // \"sr/srRoute\" now reads \"top/sr/srRoute\".
   status->parentIs(top);
   EXPECT_EQ(status->srRouteControl().collectionName(), "top/sr/srRoute");
   status->parentIs(nullptr);
}

TEST_F(SrStatus, AccessorsCountWriteAndNotify) {
   mountLocalWriters();
   // Is twice with the same value: counted and notified twice.
   status->prefixSegmentIs(prefixSegment(1));
   status->prefixSegmentIs(prefixSegment(1));
   EXPECT_EQ(status->prefixSegment(prefixSegment(1).key()), prefixSegment(1));
   // An absent global block: the blank one, counted, nobody notified.
   GlobalBlock const absent = status->globalBlockDel(router(9));
   EXPECT_EQ(absent, GlobalBlock());
   EXPECT_EQ(absent.labelRange(), Mpls::LabelRange());
   // Equal keys in the two adjacency tables are two entries.
   AdjacencySegment const a = adjacencySegment(4, 3);
   status->v4AdjSegmentIs(a);
   status->v6AdjSegmentIs(adjacencySegment(4, 5));
   EXPECT_EQ(status->v4AdjSegment(a.key()), a);
   EXPECT_EQ(status->v6AdjSegment(a.key()).ngbIdSize(), 5u);
   // A commit counts as Is.
   auto& v6 = status->kivV6AdjSegmentTable();
   // directWrite hands out the place for this key. The whole value, key included, is then assigned
   // there, and it is the commit that counts and notifies.
   auto* place = v6.directWrite(adjacencySegment(8, 0).key());
   *place = adjacencySegment(8, 512, true);
   status->v6AdjSegmentCommit(place);
   EXPECT_EQ(status->v6AdjSegment(adjacencySegment(8, 0).key()), adjacencySegment(8, 512, true));
   // Five lines for six operations: two prefix writes, one v4 write, one v6 write and one v6
   // commit. The delete of the absent global block leaves none.
   EXPECT_EQ(rec->log, (std::vector<std::string>{"prefixSegment:" + ValueTypeCheckText(prefixSegment(1).key()),
                                                 "prefixSegment:" + ValueTypeCheckText(prefixSegment(1).key()),
                                                 "v4AdjSegment:" + ValueTypeCheckText(a.key()),
                                                 "v6AdjSegment:" + ValueTypeCheckText(a.key()),
                                                 "v6AdjSegment:" + ValueTypeCheckText(adjacencySegment(8, 0).key())}));
   auto f = figures();
   EXPECT_EQ(f["prefixSegmentIs"], 2u);
   EXPECT_EQ(f["prefixSegmentNotify"], 2u);
   EXPECT_EQ(f["globalBlockDel"], 1u);
   EXPECT_EQ(f["globalBlockNotify"], 0u);
   // One from v6AdjSegmentIs and one from v6AdjSegmentCommit.
   EXPECT_EQ(f["v6AdjSegmentIs"], 2u);
   EXPECT_EQ(f["v4AdjSegmentIs"], 1u);

   // DelAll: every entry through Del; nothing on an empty table.
   for (U32 i = 0; i < 20; ++i) status->srRouteIs(srRoute(i));
   // Cleared so that the 20 lines counted below come from the deletes and not from the 20 writes
   // before them.
   rec->log.clear();
   status->srRouteDelAll();
   EXPECT_EQ(rec->log.size(), 20u);
   EXPECT_EQ(status->srRouteMembers(), 0u);
   EXPECT_EQ(figures()["srRouteDel"], 20u);
   status->srRouteDelAll();
   EXPECT_EQ(figures()["srRouteDel"], 20u);
   // The whole-collection and mount-status operations: only the kivImmediate handler, no counting.
   rec->log.clear();
   status->prefixSegmentNotifyCollection();
   status->v6AdjSegmentNotifyCollection();
   status->prefixSegmentNotifyMountStatus();
   // Three calls leave one line. Recorder has no kivImmediate handler for v6AdjSegment, and its
   // argument-free onV6AdjSegment would have logged \"v6AdjSegment:whole\", so the missing line
   // shows that handler was not called.
   EXPECT_EQ(rec->log, std::vector<std::string>{"prefixSegment:immediate"});
   EXPECT_EQ(figures()["prefixSegmentNotify"], 2u);
   // A null commit raises and counts nothing.
   EXPECT_THROW(status->srRouteCommit(nullptr), Kiv::RangeException);
   // Still the 20 writes of the loop above, so the null pointer is refused before the counter
   // moves.
   EXPECT_EQ(figures()["srRouteIs"], 20u);
}

TEST_F(SrStatus, TheMountDescriptionListsTheFiveTables) {
   // The mode is carried through to the answer but changes neither the list nor the capacities.
   // The comparison is of vectors, so the order of the tables is checked too.
   for (auto mode : {KivGlima::kivGlimaWriter, KivGlima::kivGlimaReader, KivGlima::kivGlimaShadow,
                     KivGlima::kivGlimaKeyshadow}) {
      KivGlima::MountInfo info = TableInfo().srStatusInfo(mode);
      EXPECT_EQ(info.mode(), mode);
      EXPECT_EQ(info.collections(), (std::vector<KivGlima::CollectionInfo>{{"srRoute", 10240},
                                                                           {"prefixSegment", 2048},
                                                                           {"globalBlock", 1024},
                                                                           {"v4AdjSegment", 2048},
                                                                           {"v6AdjSegment", 2048}}));
   }
   EXPECT_TRUE(TableInfo() == TableInfo());
   EXPECT_EQ(valueToStrep(TableInfo()).str(), "");
}

// srStatusInfo is reached by name with a wrapped mount mode (code 8) and answers a wrapped mount
// description: its mode, and the five collections with their capacities, in table order, read
// by name and walked, from the first or from a name.
TEST_F(SrStatus, TheMountDescriptionIsAnsweredThroughReflection) {
   TableInfo const info;
   Kiv::Ptr<Kiv::GenericIf> const g = Kiv::genericIfOf(&TableInfo::_kivType, &info);
   Kiv::KivType const* const modeType = &Kiv::PlatformType<KivGlima::KivGlimaType>::_kivType;
   Kiv::KivType const* const mountType = &Kiv::PlatformType<KivGlima::MountInfo>::_kivType;
   auto const text = [](Kiv::Ptr<Kiv::GenericIf> const& s) { return s->value<Kiv::String>(&Kiv::Builtin<Kiv::String>::_kivType).str(); };
   std::vector<std::string> const expected = {"srRoute=10240", "prefixSegment=2048", "globalBlock=1024",
                                              "v4AdjSegment=2048", "v6AdjSegment=2048"};
   for (char const* name : {"kivGlimaWriter", "kivGlimaShadow", "kivGlimaReader", "kivGlimaKeyshadow"}) {
      SCOPED_TRACE(name);
      Kiv::Ptr<Kiv::GenericIf> const mode = Kiv::genericIfFromText(modeType, name);
      Kiv::Ptr<Kiv::GenericIf> const answer = Kiv::genericCall(*g, "srStatusInfo", Kiv::GenericIfArgs{mode});
      ASSERT_TRUE(answer);
      // Compares type descriptors by address: the answer must carry the very descriptor that
      // value() is given further down.
      EXPECT_EQ(answer->type(), mountType);
      EXPECT_EQ(Kiv::genericGet(*answer, "mode")->strRep(), Kiv::String(name));
      EXPECT_EQ(Kiv::genericCount(*answer, "collectionInfo"), 5u);
      std::vector<std::string> walked;
      for (Kiv::GenericIfIterator i(answer, "collectionInfo"); i; ++i) {
         walked.push_back(text(i.key()) + "=" + Kiv::genericGet(*i.value(), "capacity")->strRep().str());
         // Each element is reachable under its own name: the iterator's key and the element's name
         // attribute must agree.
         EXPECT_EQ(Kiv::genericGet(*i.value(), "name")->strRep(), i.key()->strRep());
      }
      EXPECT_EQ(walked, expected);
      Kiv::Ptr<Kiv::GenericIf> const v4 = Kiv::genericIfOf(Kiv::String("v4AdjSegment"));
      std::vector<std::string> fromV4;
      // A start key is included in the walk, so starting at the fourth of five tables yields the
      // fourth and fifth.
      for (Kiv::GenericIfIterator i(answer, "collectionInfo", v4.ptr()); i; ++i) fromV4.push_back(text(i.key()));
      EXPECT_EQ(fromV4, (std::vector<std::string>{"v4AdjSegment", "v6AdjSegment"}));
      EXPECT_TRUE(Kiv::genericContains(*answer, "collectionInfo", *v4));
      EXPECT_EQ(Kiv::genericGet(*answer, "collectionInfo", Kiv::genericIfOf(Kiv::String("globalBlock")).ptr())->strRep(),
                Kiv::String("Value('KivGlima::CollectionInfo', ** {'name': 'globalBlock', 'capacity': 1024})"));
      Kiv::Ptr<Kiv::GenericIf> const none = Kiv::genericIfOf(Kiv::String("mplsVia"));
      EXPECT_FALSE(Kiv::genericContains(*answer, "collectionInfo", *none));
      // An unknown start key gives an iterator that is already at its end; it does not fall back
      // to the first element.
      EXPECT_FALSE(Kiv::GenericIfIterator(answer, "collectionInfo", none.ptr()));
      // The description a host mounts from is the one srStatusInfo builds.
      KivGlima::MountInfo const& m = answer->value<KivGlima::MountInfo>(mountType);
      EXPECT_EQ(m.mode(), Kiv::GenericIfImpl::unwrap<KivGlima::KivGlimaType>(mode.ptr(), modeType, "mode"));
      EXPECT_EQ(m.collections(), info.srStatusInfo(m.mode()).collections());
      // Read-only: a write is refused.
      EXPECT_THROW(Kiv::genericSet(*answer, "mode", *mode), Kiv::NotSupportedException);
   }
   // The argument must be a mount mode.
   EXPECT_THROW(Kiv::genericCall(*g, "srStatusInfo", Kiv::GenericIfArgs{Kiv::genericIfOf(U32(1))}), Kiv::TypeException);
   EXPECT_THROW(Kiv::genericCall(*g, "srStatusInfo", Kiv::GenericIfArgs{}), Kiv::TypeException);
   EXPECT_THROW(Kiv::genericIfFromText(modeType, "kivGlimaNone"), Kiv::RangeException);
}

TEST_F(SrStatus, AFullTableFailsAfterTheCountAndBeforeAnyNotification) {
   // Mounted by hand instead of through mountLocalWriters, because the test needs room for just
   // two entries and the fixedSize flag. The third distinct key then has no place to go.
   status->globalBlockControl().mount(
      Glima::MapDescriptor(Glima::writer, 2, true, Glima::MapDescriptor::defaultFlags | Glima::MapDescriptor::fixedSize),
      nullptr);
   status->globalBlockIs(globalBlock(1));
   status->globalBlockIs(globalBlock(2));
   rec->log.clear();
   EXPECT_THROW(status->globalBlockIs(globalBlock(3)), Glima::TableFullException);
   EXPECT_TRUE(rec->log.empty());
   // The refused third write is included: three attempts were counted, while only the two that
   // succeeded were notified.
   EXPECT_EQ(figures()["globalBlockIs"], 3u);
   EXPECT_EQ(figures()["globalBlockNotify"], 2u);
}

// Stands behind a mounted reading member and finds the table corrupt on every write, removal and
// walk.
using PrefixTable = Status::KivPrefixSegmentTable;
using PrefixOps = Glima::FixedSizeOps<Ulvix::IpGenPrefix, PrefixTable::Value, Glima::ConquerWriter>;
// The overrides throw before touching any entry, so whatever the tests see afterwards is the
// reaction of the table and accessors above. It reports itself mounted with status 1, so a status
// of 0 after a failure means that this object is no longer in place.
class FaultyPrefixes : public Glima::GlimaBaseDummy<Ulvix::IpGenPrefix, PrefixTable::Value, PrefixOps> {
public:
   using Value = PrefixTable::Value;
   explicit FaultyPrefixes(Tolo::Platform::DebugHandler& h) : GlimaBaseDummy(h, "sr/prefixSegment", PrefixOps(), nullptr, false) {}
   Value const* write(Value const&, bool) override { throw Tolo::CorruptionDetectedException("bad write"); }
   bool remove(Ulvix::IpGenPrefix const&, Value&) override { throw Tolo::CorruptionDetectedException("bad remove"); }
   void directCommit() override { throw Tolo::CorruptionDetectedException("bad commit"); }
   bool first(Value&, Glima::IterHint&) const override { throw Tolo::CorruptionDetectedException("bad walk"); }
   int mountStatus() const override { return 1; }
};

TEST_F(SrStatus, ACorruptTableEndsInNoMansLandWithoutNotifying) {
   PrefixTable& table = status->kivPrefixSegmentTable();
   // The table is mounted as a reader first, and install then replaces the implementation behind
   // it with the faulty one.
   status->prefixSegmentControl().mount(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   auto install = [&] { table.implementationIs(std::make_unique<FaultyPrefixes>(table.debugHandler())); };
   PrefixSegment const p = prefixSegment(1);
   // Pairs each operation with the exact assertion text expected from it. The texts name the inner
   // step that failed: safeWrite for Is, directCommit for Commit, safeRemove for Del.
   struct Case {
      std::function<void()> op;
      char const* text;
   } const cases[] = {
      {[&] { status->prefixSegmentIs(p); }, "GlimaMap::safeWrite() in no man's land"},
      {[&] { status->prefixSegmentCommit(&p); }, "GlimaMap::directCommit() in no man's land"},
      {[&] { status->prefixSegmentDel(p.key()); }, "GlimaMap::safeRemove() in no man's land"},
   };
   for (auto const& c : cases) {
      // Needed in each round, because the failure before it detached the table and dropped the
      // faulty implementation.
      install();
      try {
         c.op();
         // Reached only if the operation returns normally, which would mean the corruption was
         // swallowed.
         ADD_FAILURE() << c.text;
      } catch (Tolo::AssertException const& e) {
         EXPECT_STREQ(e.what(), c.text);
      }
      EXPECT_EQ(status->prefixSegmentControl().collectionMountStatus(), 0);   // detached
   }
   // A walk that meets corruption ends quietly.
   install();
   // No try block here: unlike the three operations above, DelAll must not let the exception from
   // first() escape.
   status->prefixSegmentDelAll();
   EXPECT_TRUE(rec->log.empty());
   auto f = figures();
   // The write and the commit each counted before they failed.
   EXPECT_EQ(f["prefixSegmentIs"], 2u);
   // Only the explicit delete counts. DelAll met the corruption at its first step and never got as
   // far as deleting an entry.
   EXPECT_EQ(f["prefixSegmentDel"], 1u);
   EXPECT_EQ(f["prefixSegmentNotify"], 0u);
}

TEST_F(SrStatus, ReflectionReachesTablesAndControls) {
   mountLocalWriters();
   using Kiv::GenericIf;
   Kiv::Ptr<GenericIf> g = Kiv::genericIfOf(&Status::_kivType, status.ptr());
   PrefixSegment const p = prefixSegment(3);
   Kiv::Ptr<GenericIf> key = Kiv::genericIfOf(&Kiv::PlatformType<Ulvix::IpGenPrefix>::_kivType, &p.key());
   Kiv::Ptr<GenericIf> value = Kiv::genericIfOf(&PrefixSegment::_kivType, &p);
   // Writes through the generic interface and then reads through the typed accessor, so both must
   // reach the same table.
   Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opSet, key.ptr(), value.ptr());
   EXPECT_EQ(status->prefixSegment(p.key()), p);
   auto u32 = [](Kiv::Ptr<GenericIf> const& r) { return r->value<U32>(&Kiv::Builtin<U32>::_kivType); };
   auto flag = [](Kiv::Ptr<GenericIf> const& r) { return r->value<bool>(&Kiv::Builtin<bool>::_kivType); };
   EXPECT_EQ(u32(Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opCount)), 1u);
   // Answers 0 while the table holds one entry, so this figure must not be used as a member count.
   EXPECT_EQ(u32(Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opSizeFigure)), 0u);
   EXPECT_TRUE(flag(Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opContains, key.ptr())));
   EXPECT_EQ(Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opGet, key.ptr())
                ->value<PrefixSegment>(&PrefixSegment::_kivType),
             p);
   int walked = 0;
   for (Kiv::GenericIfIterator i(g, "prefixSegment"); i; ++i) {
      EXPECT_EQ(i.key()->strRep().str(), ValueTypeCheckText(p.key()));
      ++walked;
   }
   EXPECT_EQ(walked, 1);
   // Deleting by reflection answers the removed entry, so the value can still be compared after it
   // has left the table.
   EXPECT_EQ(Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opDel, key.ptr())
                ->value<PrefixSegment>(&PrefixSegment::_kivType),
             p);
   EXPECT_FALSE(flag(Kiv::genericAttributeOp(*g, "prefixSegment", GenericIf::opContains, key.ptr())));
   Kiv::GenericIfArgs none;
   Kiv::Ptr<GenericIf> control = Kiv::genericCall(*g, "srRouteControl", none);
   // The handle's text form is the collection name, here without a parent prefix.
   EXPECT_EQ(control->strRep(), "sr/srRoute");
   EXPECT_EQ(control->type(), &KivGlima::CollectionControl::_kivType);
}

} // namespace
