// Mpls::LfibStatusProducerSm and Mpls::LfibStatusConsumerSm in one process, on LFIB statuses with
// process-local tables: the rows each tag change writes, maps coming and going, the initial pass
// over stale rows, following another status and re-pointed map reactors, destruction, marked
// reactors, refusals and reflection, corruption behind a writing and a reading front, the
// consumer's maps built row by row, its whole-table pass after missed notifications, its startup
// assertion, and the handlers' trace lines and ring-buffer records.
#include "lfibsm/Dot1qTestSupport.h"
#include "lfibsm/LfibStatusSm.h"
#include "lfibsm/TrackingSmTestSupport.h"

#include "Glima/GlimaBaseDummy.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"
#include "Mem/Shared.h"
#include "Scribo/Scribo.h"
#include "Thrum/Writer.h"
#include "Tolo/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace Kiv;
using namespace Dot1qTest;
using Mpls::LfibDot1qTagToVlan;
using Mpls::LfibStatusConsumerSm;
using Mpls::LfibStatusProducerSm;
using TrackingTest::Lfib;

namespace {

Bridging::VlanIdOrNone const none;

U64 counter(char const* name) { return Thrum::writer().values(name).back(); }

// The Is and Del counts of the composite table since the last call.
struct Writes {
   U64 is = counter("dot1qTagToVlanCompositeIs");
   U64 del = counter("dot1qTagToVlanCompositeDel");
   std::pair<U64, U64> since() {
      U64 const i = counter("dot1qTagToVlanCompositeIs"), d = counter("dot1qTagToVlanCompositeDel");
      std::pair<U64, U64> const out{i - is, d - del};
      is = i;
      del = d;
      return out;
   }
};

// Stands behind the composite table's front: holds rows of its own, and can find the table
// corrupt on the n-th walk step, on the second read of chosen keys, or on every write.
using CompositeTable = Mpls::LfibStatus::KivDot1qTagToVlanCompositeTable;
using CompositeKey = Mpls::LfibDot1qTagToVlanCompositeKey;
using CompositeValue = CompositeTable::Value;
using CompositeOps = Glima::FixedSizeOps<CompositeKey, CompositeValue, Glima::ConquerWriter>;
class FaultyRows : public Glima::GlimaBaseDummy<CompositeKey, CompositeValue, CompositeOps> {
public:
   FaultyRows(Tolo::Platform::DebugHandler& h, std::string const& table)
      : GlimaBaseDummy(h, table, CompositeOps(), nullptr, false) {}

   std::map<CompositeKey, CompositeValue> rows;
   int corruptStep = -1;             // the walk step (0 = first) that finds corruption
   std::set<CompositeKey> badValue;  // keys whose second read finds corruption
   bool badWrites = false;

   CompositeValue const* lookup(CompositeKey const& key, bool& found, void*) const override {
      if (badValue.count(key) && reads_[key]++ == 1) throw Tolo::CorruptionDetectedException("broken row value");
      auto const i = rows.find(key);
      found = i != rows.end();
      return found ? &i->second : &none_;
   }
   bool first(CompositeValue& value, Glima::IterHint&) const override { return step(rows.begin(), value); }
   bool next(CompositeKey const& key, CompositeValue& value, Glima::IterHint&) const override {
      return step(rows.upper_bound(key), value);
   }
   CompositeValue const* write(CompositeValue const& v, bool) override {
      if (badWrites) throw Tolo::CorruptionDetectedException("broken row slot");
      return &(rows[v.key()] = v);
   }
   bool remove(CompositeKey const& key, CompositeValue& removed) override {
      if (badWrites) throw Tolo::CorruptionDetectedException("broken row slot");
      auto const i = rows.find(key);
      if (i == rows.end()) return false;
      removed = i->second;
      rows.erase(i);
      return true;
   }
   U32 members() const override { return static_cast<U32>(rows.size()); }
   int mountStatus() const override { return 1; }

private:
   bool step(std::map<CompositeKey, CompositeValue>::const_iterator i, CompositeValue& value) const {
      if (steps_++ == corruptStep) throw Tolo::CorruptionDetectedException("broken row chain");
      if (i == rows.end()) return false;
      value = i->second;
      return true;
   }
   mutable int steps_ = 0;
   mutable std::map<CompositeKey, int> reads_;
   CompositeValue none_;
};

FaultyRows& installFaulty(Mpls::LfibStatus& s, std::string const& table) {
   CompositeTable& t = s.kivDot1qTagToVlanCompositeTable();
   auto faulty = std::make_unique<FaultyRows>(t.debugHandler(), table);
   FaultyRows& out = *faulty;
   t.implementationIs(std::move(faulty));
   return out;
}

class Dot1q : public ::testing::Test {
protected:
   void TearDown() override {
      producer = nullptr;
      consumer = nullptr;
      other = nullptr;
      lfib.reset();
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "");
   }
   Mpls::LfibStatus& s() { return *lfib->status; }
   Ptr<LfibDot1qTagToVlan> map(U32 i, std::initializer_list<std::pair<U16, U16>> tags = {}) {
      return fill(s(), i, tags);
   }
   static Ptr<LfibDot1qTagToVlan> fill(Mpls::LfibStatus& status, U32 i, std::initializer_list<std::pair<U16, U16>> tags) {
      Ptr<LfibDot1qTagToVlan> const m = status.dot1qTagToVlanCollIs(mk(i));
      for (auto const& [t, v] : tags) m->dot1qTagToVlanIdIs(tag(t), vlan(v));
      return m;
   }
   Ptr<Mpls::LfibStatus> otherStatus(char const* name) {
      other = Mpls::lfibStatusFactory(name);
      TestSupport::mountTables(*other, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 400);
      return other;
   }
   void produce() { producer = Mpls::lfibStatusProducerSmFactory(lfib->status); }
   void consume() { consumer = Mpls::lfibStatusConsumerSmFactory(lfib->status); }

   std::unique_ptr<Lfib> lfib = std::make_unique<Lfib>();
   Ptr<Mpls::LfibStatus> other;
   Ptr<LfibStatusProducerSm> producer;
   Ptr<LfibStatusConsumerSm> consumer;
};

// ---- producer ------------------------------------------------------------------------------

TEST_F(Dot1q, EachTagChangeWritesOrRemovesExactlyItsRow) {
   produce();
   Ptr<LfibDot1qTagToVlan> const k = map(1);
   EXPECT_EQ(rows(s()), "");   // a map without tags has no row
   Writes w;
   struct Step {
      char const* what;
      std::function<void()> change;
      char const* rows;
      std::pair<U64, U64> writes;   // Is, Del
   } const steps[] = {
      {"100 -> 10", [&] { k->dot1qTagToVlanIdIs(tag(100), vlan(10)); }, "K1/100=10 ", {1, 0}},
      {"200 -> none", [&] { k->dot1qTagToVlanIdIs(tag(200), none); }, "K1/100=10 ", {0, 1}},
      {"10 -> 20 keeps the key", [&] { k->dot1qTagToVlanIdIs(tag(100), vlan(20)); }, "K1/100=20 ", {1, 0}},
      {"20 -> none", [&] { k->dot1qTagToVlanIdIs(tag(100), none); }, "", {0, 1}},
      {"none -> 10", [&] { k->dot1qTagToVlanIdIs(tag(100), vlan(10)); }, "K1/100=10 ", {1, 0}},
      {"the same VLAN notifies nobody", [&] { k->dot1qTagToVlanIdIs(tag(100), vlan(10)); }, "K1/100=10 ", {0, 0}},
      {"the tag removed", [&] { k->dot1qTagToVlanIdDel(tag(100)); }, "", {0, 1}},
      {"200 none -> 30", [&] { k->dot1qTagToVlanIdIs(tag(200), vlan(30)); }, "K1/200=30 ", {1, 0}},
   };
   for (Step const& step : steps) {
      SCOPED_TRACE(step.what);
      step.change();
      EXPECT_EQ(rows(s()), step.rows);
      EXPECT_EQ(w.since(), step.writes);
   }
}

TEST_F(Dot1q, MapsComingAndGoingWriteAndRemoveTheirRows) {
   produce();
   Ptr<LfibDot1qTagToVlan> const a = map(1, {{100, 10}, {200, 20}});
   map(2, {{100, 7}});
   EXPECT_EQ(rows(s()), "K1/100=10 K1/200=20 K2/100=7 ");   // the same tag in two maps: two rows
   EXPECT_EQ(producer->dot1qTagToVlanCollSize(), 2u);
   EXPECT_EQ(producer->dot1qTagToVlanColl(mk(1)), a);
   Writes w;
   s().dot1qTagToVlanCollDel(mk(1));
   EXPECT_EQ(rows(s()), "K2/100=7 ");
   EXPECT_EQ(w.since(), (std::pair<U64, U64>{0, 2}));
   EXPECT_FALSE(producer->dot1qTagToVlanCollContains(mk(1)));
   a->dot1qTagToVlanIdIs(tag(300), vlan(3));   // the removed map is followed no more
   EXPECT_EQ(rows(s()), "K2/100=7 ");
   // A map added again starts from its own tags.
   map(1, {{5, 50}});
   EXPECT_EQ(rows(s()), "K1/5=50 K2/100=7 ");
}

TEST_F(Dot1q, TheInitialPassRemovesStaleRowsAndRewritesTheOthers) {
   for (auto const& r : {row(9, 5, 7), row(1, 100, 10), row(1, 200, 3), row(1, 300, 4)}) s().dot1qTagToVlanCompositeIs(r);
   Ptr<LfibDot1qTagToVlan> const k = map(1, {{100, 10}, {400, 8}});
   k->dot1qTagToVlanIdIs(tag(200), none);
   Writes w;
   produce();
   EXPECT_EQ(rows(s()), "K1/100=10 K1/400=8 ");
   // Rows: K1/100 rewritten, K9/5, K1/200 and K1/300 removed; maps: 100 and 400 written, 200
   // removed again.
   EXPECT_EQ(w.since(), (std::pair<U64, U64>{3, 4}));
   EXPECT_TRUE(producer->initialized());
}

TEST_F(Dot1q, FollowingAnotherStatusPublishesExactlyItsMaps) {
   map(1, {{100, 10}, {200, 20}});
   map(3, {{5, 5}});
   produce();
   Ptr<Mpls::LfibStatus> const two = otherStatus("other");
   Ptr<LfibDot1qTagToVlan> const b = fill(*two, 1, {{200, 21}, {300, 30}});
   fill(*two, 2, {{7, 70}});
   for (auto const& r : {row(1, 100, 10), row(3, 5, 5), row(1, 200, 20)}) two->dot1qTagToVlanCompositeIs(r);
   producer->lfibStatusIs(two);
   // The map of key 1 is another object there: the tags of both maps are decided again.
   EXPECT_EQ(rows(*two), "K1/200=21 K1/300=30 K2/7=70 ");
   EXPECT_EQ(rows(s()), "K1/100=10 K1/200=20 K3/5=5 ");
   EXPECT_EQ(producer->dot1qTagToVlanColl(mk(1)), b);
   EXPECT_FALSE(producer->dot1qTagToVlanCollContains(mk(3)));
   s().dot1qTagToVlanColl(mk(1))->dot1qTagToVlanIdIs(tag(100), vlan(11));
   b->dot1qTagToVlanIdIs(tag(300), vlan(31));
   EXPECT_EQ(rows(s()), "K1/100=10 K1/200=20 K3/5=5 ");
   EXPECT_EQ(rows(*two), "K1/200=21 K1/300=31 K2/7=70 ");
   // Dropping the status keeps the rows.
   producer->lfibStatusIs(Ptr<Mpls::LfibStatus>());
   EXPECT_FALSE(producer->lfibStatus());
   EXPECT_EQ(rows(*two), "K1/200=21 K1/300=31 K2/7=70 ");
}

TEST_F(Dot1q, AReactorRepointedToAnotherMapFollowsItAndTheStatusDecides) {
   Ptr<LfibDot1qTagToVlan> const a = map(2, {{7, 70}});
   produce();
   // A map of the same key that the status does not hold: the reactor follows it, and each of
   // its tags is decided by what the status holds.
   Ptr<LfibDot1qTagToVlan> const foreign = Mpls::lfibDot1qTagToVlanFactory(mk(2));
   foreign->dot1qTagToVlanIdIs(tag(8), vlan(80));
   s().dot1qTagToVlanCompositeIs(row(2, 8, 80));   // stale: the status' map has no tag 8
   producer->dot1qTagToVlanCollIs(foreign);
   EXPECT_EQ(producer->dot1qTagToVlanColl(mk(2)), foreign);
   EXPECT_EQ(rows(s()), "K2/7=70 ");
   a->dot1qTagToVlanIdIs(tag(7), vlan(71));   // no longer followed
   EXPECT_EQ(rows(s()), "K2/7=70 ");
   producer->dot1qTagToVlanCollIs(a);
   EXPECT_EQ(rows(s()), "K2/7=71 ");
   producer->dot1qTagToVlanCollIs(a);   // the same map again: nothing
   EXPECT_EQ(producer->dot1qTagToVlanCollSize(), 1u);
}

TEST_F(Dot1q, DestroyingTheProducerWritesTheRowsOnceMoreAndLeavesThem) {
   Ptr<LfibDot1qTagToVlan> const k = map(1, {{100, 10}, {200, 20}, {300, 0}});
   map(2, {{5, 5}});
   produce();
   Writes w;
   producer = nullptr;
   EXPECT_EQ(w.since(), (std::pair<U64, U64>{3, 1}));
   EXPECT_EQ(rows(s()), "K1/100=10 K1/200=20 K2/5=5 ");
   k->dot1qTagToVlanIdIs(tag(100), vlan(11));
   EXPECT_EQ(rows(s()), "K1/100=10 K1/200=20 K2/5=5 ");
}

TEST_F(Dot1q, AMarkedMapReactorIgnoresTagChanges) {
   Ptr<LfibDot1qTagToVlan> const k = map(1, {{100, 10}});
   produce();
   Ptr<LfibStatusProducerSm::KivDot1qTagToVlanColl> const reactor = producer->kivDot1qTagToVlanCollColl().find(mk(1))->value();
   EXPECT_EQ(reactor->fwkKey(), mk(1));
   reactor->kivMarkedForDeletionIs(true);
   k->dot1qTagToVlanIdIs(tag(100), vlan(11));
   reactor->onDot1qTagToVlanId(tag(100));
   EXPECT_EQ(rows(s()), "K1/100=10 ");
   reactor->kivMarkedForDeletionIs(false);
   k->dot1qTagToVlanIdIs(tag(100), vlan(12));
   EXPECT_EQ(rows(s()), "K1/100=12 ");
}

TEST_F(Dot1q, ProducerRefusalsAndReflection) {
   try {
      Mpls::lfibStatusProducerSmFactory(Ptr<Mpls::LfibStatus>());
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _lfibStatus parameter to constructor for Mpls::LfibStatusProducerSm not allowed");
   }
   Ptr<LfibDot1qTagToVlan> const k = map(1, {{100, 10}});
   produce();
   try {
      producer->dot1qTagToVlanCollIs(Ptr<LfibDot1qTagToVlan const>());
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _dot1qTagToVlanColl parameter to mutator for "
                             "Mpls::LfibStatusProducerSm::dot1qTagToVlanColl not allowed\"");
   }
   EXPECT_EQ(producer->dot1qTagToVlanCollSize(), 1u);
   EXPECT_EQ(producer->dot1qTagToVlanCollDel(mk(7)), Ptr<LfibDot1qTagToVlan const>());

   KivType const& type = LfibStatusProducerSm::_kivType;
   std::vector<std::pair<char const*, U32>> const ids = {{"lfibStatus", 130},         {"handleDot1qTagToVlan", 131},
                                                         {"handleDot1qTagToVlanColl", 132}, {"dot1qTagToVlanColl", 133},
                                                         {"initialized", 135},        {"handleInitialized", 136}};
   ASSERT_EQ(type.attrCount, ids.size());
   for (auto const& [name, id] : ids) EXPECT_EQ(type.attr(name)->id, id) << name;
   Ptr<GenericIf> const g = genericIfOf(producer);
   EXPECT_EQ(genericGet(*g, "lfibStatus")->voidPtrIs(&Mpls::LfibStatus::_kivType), lfib->status.ptr());
   EXPECT_THROW(genericSet(*g, "lfibStatus", *genericIfOf(lfib->status)), NotSupportedException);
   Mpls::LfibDot1qTagToVlanKey const key = mk(1);
   Ptr<GenericIf> const wrappedKey = genericIfOf(&Mpls::LfibDot1qTagToVlanKey::_kivType, &key);
   EXPECT_EQ(genericGet(*g, "dot1qTagToVlanColl", wrappedKey.ptr())->voidPtrIs(&LfibDot1qTagToVlan::_kivType), k.ptr());
   EXPECT_EQ(genericCount(*g, "dot1qTagToVlanColl"), 1u);
   EXPECT_TRUE(genericContains(*g, "dot1qTagToVlanColl", *wrappedKey));
   {
      GenericIfIterator i(g, "dot1qTagToVlanColl");
      ASSERT_TRUE(i);
      EXPECT_EQ(i.value()->voidPtrIs(&LfibDot1qTagToVlan::_kivType), k.ptr());
   }
   // Delete releases the reactor (its marking rewrites the rows) and answers the map; insert
   // follows a map under its own key.
   EXPECT_EQ(genericDel(*g, "dot1qTagToVlanColl", *wrappedKey)->voidPtrIs(&LfibDot1qTagToVlan::_kivType), k.ptr());
   EXPECT_FALSE(producer->dot1qTagToVlanCollContains(mk(1)));
   EXPECT_EQ(rows(s()), "K1/100=10 ");
   genericSet(*g, "dot1qTagToVlanColl", *genericIfOf(k));
   EXPECT_EQ(producer->dot1qTagToVlanColl(mk(1)), k);
   // A handler called through reflection; the row goes by the status' map.
   s().dot1qTagToVlanCompositeDel(rowKey(1, 100));
   Bridging::VlanId const t = tag(100);
   genericCall(*g, "handleDot1qTagToVlan",
               GenericIfArgs{wrappedKey, genericIfOf(&Kiv::PlatformType<Bridging::VlanId>::_kivType, &t)});
   EXPECT_EQ(rows(s()), "K1/100=10 ");
   genericSet(*g, "initialized", *genericIfOf(false));
   EXPECT_FALSE(producer->initialized());
   // Id 134 is not this type's.
   auto op = kivFnAs<GenericIfFn::AttributeOp>(type.attributeOp);
   KivAttr const unused{"unused", &type, &Builtin<bool>::_kivType, nullptr, nullptr, nullptr, 134, 0xb80003ff};
   bool notHandled = false;
   op(g->voidPtrIs(&type), 0, GenericIf::AttributeOp{&unused, GenericIf::opGet}, nullptr, nullptr, nullptr, &notHandled);
   EXPECT_TRUE(notHandled);
}

TEST_F(Dot1q, CorruptionBehindTheWriterFrontFailsTheConstruction) {
   map(1, {{100, 10}});
   FaultyRows& faulty = installFaulty(s(), "lfib/dot1qTagToVlanComposite");
   faulty.corruptStep = 0;
   EXPECT_THROW(produce(), Tolo::CorruptionDetectedException);
   EXPECT_FALSE(producer);
   EXPECT_EQ(LfibStatusProducerSm::kivAllocTrackTypeInfo_.live(), 0u);
   EXPECT_EQ(LfibStatusProducerSm::KivDot1qTagToVlanColl::kivAllocTrackTypeInfo_.live(), 0u);
}

TEST_F(Dot1q, AFailedWriteLeavesTheHandlerAndNeverTheDestructor) {
   Ptr<LfibDot1qTagToVlan> const k = map(1, {{100, 10}});
   map(2, {{5, 5}});
   produce();
   FaultyRows& faulty = installFaulty(s(), "lfib/dot1qTagToVlanComposite");
   faulty.badWrites = true;
   EXPECT_THROW(k->dot1qTagToVlanIdIs(tag(100), vlan(11)), Tolo::CorruptionDetectedException);
   EXPECT_THROW(s().dot1qTagToVlanCollDel(mk(1)), Tolo::CorruptionDetectedException);
   EXPECT_FALSE(producer->dot1qTagToVlanCollContains(mk(1)));
   TraceCapture capture;
   TraceHandle::levelMaskIs("LfibStatusSm", 1u);
   producer = nullptr;
   TraceHandle::levelMaskIs("LfibStatusSm", 0);
   ASSERT_EQ(capture.texts().size(), 1u);
   EXPECT_EQ(capture.records()[0].level, 0u);
   EXPECT_NE(capture.texts()[0].find("~LfibStatusProducerSm: the rows of "), std::string::npos) << capture.texts()[0];
   EXPECT_NE(capture.texts()[0].find("broken row slot"), std::string::npos) << capture.texts()[0];
}

// ---- consumer ------------------------------------------------------------------------------

// Records the status' map notifications and one map's tag notifications.
class MapRecorder : public Mpls::LfibStatus::NotifieeConst {
public:
   std::vector<std::string> log;
   void onDot1qTagToVlanColl(Mpls::LfibDot1qTagToVlanKey const& k) override { log.push_back("map K" + std::to_string(k.index())); }
};
class TagRecorder : public LfibDot1qTagToVlan::NotifieeConst {
public:
   std::vector<std::string> log;
   void onDot1qTagToVlanId(Bridging::VlanId t) override { log.push_back("tag " + std::to_string(t.value())); }
};
template <typename R, typename N>
Ptr<R> observe(Ptr<N> const& n) {
   Ptr<R> r = allocate<R>();
   r->notifierIs(n);
   r->isRegisteredNotifieeIs(true);
   return r;
}

TEST_F(Dot1q, TheConsumerBuildsTheMapsRowByRow) {
   consume();
   Ptr<MapRecorder> const maps = observe<MapRecorder>(lfib->status);
   Ptr<TagRecorder> tags;
   struct Step {
      char const* what;
      std::function<void()> change;
      char const* maps;
      std::vector<std::string> mapLog, tagLog;
   } const steps[] = {
      {"a row creates its map", [&] { s().dot1qTagToVlanCompositeIs(row(1, 100, 10)); }, "K1{100=10} ", {"map K1"}, {}},
      {"the same row again", [&] { s().dot1qTagToVlanCompositeIs(row(1, 100, 10)); }, "K1{100=10} ", {}, {}},
      {"a VLAN change", [&] { s().dot1qTagToVlanCompositeIs(row(1, 100, 20)); }, "K1{100=20} ", {}, {"tag 100"}},
      {"a second tag", [&] { s().dot1qTagToVlanCompositeIs(row(1, 200, 30)); }, "K1{100=20,200=30} ", {}, {"tag 200"}},
      {"a row removed", [&] { s().dot1qTagToVlanCompositeDel(rowKey(1, 100)); }, "K1{200=30} ", {}, {"tag 100"}},
      {"a row of an unknown map removed", [&] { s().dot1qTagToVlanCompositeNotify(rowKey(5, 1)); }, "K1{200=30} ", {}, {}},
      {"the last row removed", [&] { s().dot1qTagToVlanCompositeDel(rowKey(1, 200)); }, "", {"map K1"}, {"tag 200"}},
   };
   for (Step const& step : steps) {
      SCOPED_TRACE(step.what);
      maps->log.clear();
      if (tags) tags->log.clear();
      step.change();
      EXPECT_EQ(Dot1qTest::maps(s()), step.maps);
      EXPECT_EQ(maps->log, step.mapLog);
      EXPECT_EQ(tags ? tags->log : std::vector<std::string>(), step.tagLog);
      if (!tags && s().dot1qTagToVlanColl(mk(1))) tags = observe<TagRecorder>(s().dot1qTagToVlanColl(mk(1)));
   }
}

TEST_F(Dot1q, AWholeTablePassAppliesTheRowsAndRemovesWhatVanished) {
   for (auto const& r : {row(1, 100, 10), row(1, 200, 20), row(2, 300, 30)}) s().dot1qTagToVlanCompositeIs(r);
   consume();   // the initial pass
   EXPECT_EQ(maps(s()), "K1{100=10,200=20} K2{300=30} ");
   // Rows change while their notifications are missed.
   consumer->kivDoZombieReactors(true);
   s().dot1qTagToVlanCompositeDel(rowKey(1, 200));
   s().dot1qTagToVlanCompositeDel(rowKey(2, 300));
   s().dot1qTagToVlanCompositeIs(row(3, 400, 40));
   s().dot1qTagToVlanCompositeIs(row(1, 100, 11));
   s().dot1qTagToVlanCompositeNotifyCollection();
   EXPECT_EQ(maps(s()), "K1{100=10,200=20} K2{300=30} ");   // a marked reactor hears nothing
   consumer->kivDoZombieReactors(false);
   s().dot1qTagToVlanCompositeNotifyCollection();
   EXPECT_EQ(maps(s()), "K1{100=11} K3{400=40} ");
   // Destroying the consumer leaves the maps.
   consumer = nullptr;
   EXPECT_EQ(maps(s()), "K1{100=11} K3{400=40} ");
}

TEST_F(Dot1q, FollowingAnotherStatusRebuildsItsMapsThere) {
   s().dot1qTagToVlanCompositeIs(row(1, 100, 10));
   consume();
   Ptr<Mpls::LfibStatus> const two = otherStatus("other");
   two->dot1qTagToVlanCompositeIs(row(2, 5, 50));
   fill(*two, 4, {{6, 60}});   // no row: goes with the pass
   consumer->lfibStatusIs(two);
   EXPECT_EQ(maps(*two), "K2{5=50} ");
   EXPECT_EQ(maps(s()), "K1{100=10} ");
   s().dot1qTagToVlanCompositeIs(row(1, 100, 11));
   two->dot1qTagToVlanCompositeIs(row(2, 5, 51));
   EXPECT_EQ(maps(s()), "K1{100=10} ");
   EXPECT_EQ(maps(*two), "K2{5=51} ");
   EXPECT_EQ(consumer->lfibStatusDel(), two);
   two->dot1qTagToVlanCompositeDel(rowKey(2, 5));
   EXPECT_EQ(maps(*two), "K2{5=51} ");
}

TEST_F(Dot1q, CorruptionBehindAReadingFrontEndsThePassAndReadsAsNone) {
   Ptr<Mpls::LfibStatus> const reading = Mpls::lfibStatusFactory("reading");
   ASSERT_TRUE(Mem::makeDirectories(lfib->dir.path() + "/reading/dot1qTagToVlanComposite"));
   reading->dot1qTagToVlanCompositeControl().mount(Glima::MapDescriptor(Glima::reader, 0), nullptr);
   auto install = [&](std::initializer_list<Mpls::LfibDot1qTagToVlanComposite> rs) -> FaultyRows& {
      FaultyRows& f = installFaulty(*reading, "reading/dot1qTagToVlanComposite");
      for (auto const& r : rs) f.rows[r.key()] = r;
      return f;
   };
   install({row(1, 100, 10), row(1, 200, 20)});
   consumer = Mpls::lfibStatusConsumerSmFactory(reading);
   EXPECT_EQ(maps(*reading), "K1{100=10,200=20} ");
   // A walk cut short by corruption applies what it read and removes nothing.
   install({row(1, 100, 11)}).corruptStep = 1;
   reading->dot1qTagToVlanCompositeNotifyCollection();
   EXPECT_EQ(maps(*reading), "K1{100=11,200=20} ");
   std::string marker;
   Mem::readFile(lfib->dir.path() + "/reading/dot1qTagToVlanComposite/corruption-detected", marker);
   EXPECT_EQ(marker, "broken row chain\n");
   // The same walk uncut removes the tag.
   install({row(1, 100, 11)});
   reading->dot1qTagToVlanCompositeNotifyCollection();
   EXPECT_EQ(maps(*reading), "K1{100=11} ");
   // A present row whose value cannot be read: the tag is recorded with none.
   install({row(1, 100, 11), row(1, 300, 30)}).badValue = {rowKey(1, 300)};
   reading->dot1qTagToVlanCompositeNotify(rowKey(1, 300));
   EXPECT_EQ(maps(*reading), "K1{100=11,300=-} ");
   consumer = nullptr;
   reading->dot1qTagToVlanCollDelAll();
}

TEST_F(Dot1q, ConsumerRefusalsAndReflection) {
   try {
      Mpls::lfibStatusConsumerSmFactory(Ptr<Mpls::LfibStatus>());
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "null _lfibStatus parameter to constructor for Mpls::LfibStatusConsumerSm not allowed");
   }
   consume();
   KivType const& type = LfibStatusConsumerSm::_kivType;
   std::vector<std::pair<char const*, U32>> const ids = {{"lfibStatus", 130},
                                                         {"handleDot1qTagToVlanComposite", 131},
                                                         {"handleDot1qTagToVlanComposites", 132},
                                                         {"initialized", 134},
                                                         {"handleInitialized", 135}};
   ASSERT_EQ(type.attrCount, ids.size());
   for (auto const& [name, id] : ids) EXPECT_EQ(type.attr(name)->id, id) << name;
   Ptr<GenericIf> const g = genericIfOf(consumer);
   EXPECT_THROW(genericSet(*g, "lfibStatus", *genericIfOf(lfib->status)), NotSupportedException);
   // Called through reflection, the handler reads the row.
   s().kivDot1qTagToVlanCompositeTable().safeWrite(row(1, 100, 10));
   EXPECT_EQ(maps(s()), "");
   Mpls::LfibDot1qTagToVlanCompositeKey const key = rowKey(1, 100);
   genericCall(*g, "handleDot1qTagToVlanComposite",
               GenericIfArgs{genericIfOf(&Mpls::LfibDot1qTagToVlanCompositeKey::_kivType, &key)});
   EXPECT_EQ(maps(s()), "K1{100=10} ");
   genericSet(*g, "initialized", *genericIfOf(false));
   s().dot1qTagToVlanCompositeIs(row(1, 100, 20));   // ignored while not initialized
   EXPECT_EQ(maps(s()), "K1{100=10} ");
   auto op = kivFnAs<GenericIfFn::AttributeOp>(type.attributeOp);
   KivAttr const unused{"unused", &type, &Builtin<bool>::_kivType, nullptr, nullptr, nullptr, 133, 0xb80003ff};
   bool notHandled = false;
   op(g->voidPtrIs(&type), 0, GenericIf::AttributeOp{&unused, GenericIf::opGet}, nullptr, nullptr, nullptr, &notHandled);
   EXPECT_TRUE(notHandled);
}

// ---- both ----------------------------------------------------------------------------------

TEST_F(Dot1q, EveryHandlerOpensItsRecordAndWritesItsSignatureFirst) {
   Ptr<LfibDot1qTagToVlan> const k = map(1, {{100, 10}});
   struct Case {
      char const* signature;
      int line;
      char const* name;
      std::function<void()> run;
   } const cases[] = {
      {"void Mpls::LfibStatusProducerSm::handleInitialized()", 53, "handleInitialized", [&] { produce(); }},
      {"void Mpls::LfibStatusProducerSm::handleDot1qTagToVlan(const Mpls::LfibDot1qTagToVlanKey&, Bridging::VlanId)", 13,
       "handleDot1qTagToVlan", [&] { k->dot1qTagToVlanIdIs(tag(100), vlan(11)); }},
      {"void Mpls::LfibStatusProducerSm::handleDot1qTagToVlanColl(const Mpls::LfibDot1qTagToVlanKey&, const PtrConst&)", 31,
       "handleDot1qTagToVlanColl", [&] { map(2); }},
      {"void Mpls::LfibStatusConsumerSm::handleInitialized()", 100, "handleInitialized",
       [&] {
          producer = nullptr;
          s().dot1qTagToVlanCollDelAll();
          consume();
       }},
      {"void Mpls::LfibStatusConsumerSm::handleDot1qTagToVlanComposite(const Mpls::LfibDot1qTagToVlanCompositeKey&)", 71,
       "handleDot1qTagToVlanComposite", [&] { s().dot1qTagToVlanCompositeIs(row(1, 100, 12)); }},
      {"void Mpls::LfibStatusConsumerSm::handleDot1qTagToVlanComposites()", 91, "handleDot1qTagToVlanComposites",
       [&] { s().dot1qTagToVlanCompositeNotifyCollection(); }},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.signature);
      Scribo::TestCapture rings;
      TraceCapture capture;
      TraceHandle::levelMaskIs("LfibStatusSm", 1u << 8);
      c.run();
      TraceHandle::levelMaskIs("LfibStatusSm", 0);
      // The handler's line (other handlers may run before it, as the map pass in a construction).
      auto const& lines = capture.records();
      auto const line = std::find_if(lines.begin(), lines.end(), [&](TraceRecord const& r) { return r.text == String(c.signature); });
      ASSERT_NE(line, lines.end());
      EXPECT_EQ(line->level, 8u);
      EXPECT_EQ(line->line, c.line);
      EXPECT_EQ(line->function, String(c.name));
      EXPECT_EQ(line->unit, String("LfibStatusSm"));
      auto const& sites = rings.file().registrations();
      auto const site = std::find_if(sites.begin(), sites.end(), [&](Scribo::MsgDesc const* d) { return d->format() == c.signature; });
      ASSERT_NE(site, sites.end());
      EXPECT_EQ((*site)->unit(), "LfibStatusSm");
      EXPECT_EQ((*site)->line(), c.line);
      auto const texts = rings.texts();
      EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("open ") + c.signature), texts.end());
      EXPECT_NE(std::find(texts.begin(), texts.end(), std::string("close ") + c.signature), texts.end());
   }
   // One registration per call site, one timed record per call.
   Scribo::TestCapture rings;
   s().dot1qTagToVlanCompositeIs(row(1, 100, 13));
   s().dot1qTagToVlanCompositeIs(row(1, 100, 14));
   auto const texts = rings.texts();
   EXPECT_EQ(std::count(texts.begin(), texts.end(),
                        "open void Mpls::LfibStatusConsumerSm::handleDot1qTagToVlanComposite(const "
                        "Mpls::LfibDot1qTagToVlanCompositeKey&)"),
             2);
   EXPECT_EQ(rings.file().registrations().size(), 1u);
}

TEST(Dot1qDeathTest, AConsumerNeedsAnEmptyCollection) {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Lfib lfib;
   lfib.status->dot1qTagToVlanCollIs(mk(1));
   EXPECT_DEATH(Mpls::lfibStatusConsumerSmFactory(lfib.status),
                "LfibStatusSm:102: void Mpls::LfibStatusConsumerSm::handleInitialized\\(\\): Assertion "
                "`!lfibStatus\\(\\)->dot1qTagToVlanColls\\(\\) && \"This sm should not have been created with a "
                "filled dot1qTagToVlanColl\"' failed");
}

} // namespace
