// Label sets: Mpls::MplsLabelSet, Mpls::MplsTimedLabelSet and Mpls::FecLabelSet (three levels of
// derivation), their set rules, notifications, the derived-observer rule, ids, reflection and the
// records of their attribute log.
#include "labelmgr/LabelBindingTable.h"

#include "Kiv/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/LabelBindingChurn.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using Mpls::FecLabelSet;
using Mpls::MplsLabelSet;
using Mpls::MplsTimedLabelSet;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

// Records the handlers of a label-set observer; Base is MplsLabelSet or MplsTimedLabelSet.
template <typename Base>
class SetEvents : public Recorder<typename Base::NotifieeConst> {
public:
   using Recorder<typename Base::NotifieeConst>::Recorder;
   void onLabelSource() override { this->heard.push_back("labelSource"); }
   // The label argument says only which entry changed, so the handler reads the set for the
   // outcome: "+" for a member stored true, "-" for a member stored false, "gone" for no member.
   // Membership is asked first because reading an absent label also gives false. The notifier is
   // taken through the base observer class, which works for a plain set watched by a timed
   // observer, where the typed notifier() is null.
   void onMplsLabel(MplsLabel l) override {
      auto const* s = static_cast<MplsLabelSet const*>(this->MplsLabelSet::NotifieeConst::notifier());
      this->heard.push_back("mplsLabel " + std::to_string(l.value()) + (s->mplsLabelContains(l) ? (s->mplsLabel(l) ? "+" : "-") : " gone"));
   }
};

class TimedEvents : public SetEvents<MplsTimedLabelSet> {
public:
   using SetEvents::SetEvents;
   void onLastUpdate() override { heard.push_back("lastUpdate"); }
};

class LabelSets : public ::testing::Test {
protected:
   // Runs after the test body has released its local Ptrs, so a line in the report is an object
   // that outlived its test. A Ptr kept as a fixture member would still be alive here and would be
   // reported.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(LabelSets, FreshSetsHoldTheirDefaults) {
   Ptr<MplsLabelSet> a = Mpls::mplsLabelSetFactory("a");
   Ptr<MplsTimedLabelSet> b = Mpls::mplsTimedLabelSetFactory("b");
   Ptr<FecLabelSet> c = allocate<FecLabelSet>(LabelBindingChurn::fec(1));
   // The raw pointers own nothing; a, b and c keep the sets alive through the loop.
   for (MplsLabelSet* s : {a.ptr(), static_cast<MplsLabelSet*>(b.ptr()), static_cast<MplsLabelSet*>(c.ptr())}) {
      EXPECT_EQ(s->labelSource(), Mpls::ldpPeer_);
      EXPECT_EQ(s->mplsLabelSize(), 0u);
   }
   EXPECT_EQ(b->lastUpdate(), 0.0);
   EXPECT_EQ(a->name(), Name("a"));
   EXPECT_EQ(c->name(), Name(""));
   EXPECT_EQ(c->fwdEqvClass(), LabelBindingChurn::fec(1));
   EXPECT_EQ(c->lastUpdate(), 0.0);
}

// The set rules of mplsLabel: what each call returns, what it leaves and what it notifies.
TEST_F(LabelSets, MplsLabelFollowsTheSetRules) {
   Ptr<MplsTimedLabelSet> s = Mpls::mplsTimedLabelSetFactory("s");
   // A base-class observer on a timed set: the rules of mplsLabel are checked through the type
   // that declares it.
   SetEvents<MplsLabelSet> seen(s);
   MplsLabel const l(100), m(200), n(300);
   // The steps run in order on one set, and each starts from what the previous one left. "delete
   // the false member", for example, needs label 100 still present from "store false". The fields
   // heard and size are the expectations after the step.
   struct Step {
      char const* what;
      std::function<bool()> run;   // the result of a delete, else false
      std::vector<std::string> heard;
      U32 size;
   } const steps[] = {
      {"store true", [&] { s->mplsLabelIs(l, true); return false; }, {"mplsLabel 100+"}, 1},
      {"store true again", [&] { s->mplsLabelIs(l, true); return false; }, {}, 1},
      {"store false", [&] { s->mplsLabelIs(l, false); return false; }, {"mplsLabel 100-"}, 1},
      {"delete the false member", [&] { return s->mplsLabelDel(l); }, {"mplsLabel 100 gone"}, 0},
      {"delete it again", [&] { return s->mplsLabelDel(l); }, {}, 0},
      {"store false when absent", [&] { s->mplsLabelIs(m, false); return false; }, {"mplsLabel 200-"}, 1},
      {"store true over false", [&] { s->mplsLabelIs(m, true); return false; }, {"mplsLabel 200+"}, 1},
      {"delete a true member", [&] { return s->mplsLabelDel(m); }, {"mplsLabel 200 gone"}, 0},
      {"labelSource changed", [&] { s->labelSourceIs(Mpls::staticFecBinding_); return false; }, {"labelSource"}, 0},
      {"labelSource again", [&] { s->labelSourceIs(Mpls::staticFecBinding_); return false; }, {}, 0},
      {"notify without change", [&] { s->mplsLabelNotify(n); return false; }, {"mplsLabel 300 gone"}, 0},
   };
   for (Step const& st : steps) {
      SCOPED_TRACE(st.what);
      // Cleared before each step, so heard holds only what this step caused.
      seen.heard.clear();
      bool const result = st.run();
      EXPECT_EQ(seen.heard, st.heard);
      EXPECT_EQ(s->mplsLabelSize(), st.size);
      // A delete returns the value the member had, not whether something was removed. Deleting
      // 100, stored as false, returns false although it notifies and shrinks the set; deleting
      // 200, stored as true, is the one step that returns true.
      EXPECT_FALSE(st.what == std::string("delete a true member") ? !result : result);
   }
   // Reading an absent label gives false and must not add it: an entry made here would show up as
   // a fourth notification in the DelAll check below.
   EXPECT_FALSE(s->mplsLabel(m));
   for (unsigned i = 0; i < 3; ++i) s->mplsLabelIs(MplsLabel(16 + i), true);
   seen.heard.clear();
   // Emptying the set notifies once for each member, here 16, 17 and 18, and not once for the
   // whole set.
   s->mplsLabelDelAll();
   EXPECT_EQ(seen.heard.size(), 3u);
   EXPECT_EQ(s->mplsLabelSize(), 0u);
}

TEST_F(LabelSets, LastUpdateComparesAsADouble) {
   Ptr<MplsTimedLabelSet> s = Mpls::mplsTimedLabelSetFactory("s");
   TimedEvents seen(s);
   double const nan = std::numeric_limits<double>::quiet_NaN();
   double const inf = std::numeric_limits<double>::infinity();
   struct Step {
      double value;
      bool notifies;
   } const steps[] = {{0.0, false}, {-0.0, false}, {inf, true}, {inf, false}, {nan, true}, {nan, true}, {1.5, true}};
   // Each value is compared with the one stored before it, so the order of the table matters. 0.0
   // equals the default and -0.0 equals 0.0, so both stay silent, as does the second infinity. NaN
   // is unequal even to itself, so storing it twice notifies twice, and 1.5 after NaN notifies as
   // well.
   for (Step const& st : steps) {
      SCOPED_TRACE(st.value);
      seen.heard.clear();
      s->lastUpdateIs(st.value);
      EXPECT_EQ(seen.heard.size(), st.notifies ? 1u : 0u);
   }
   EXPECT_EQ(s->lastUpdate(), 1.5);
}

// One observer list per set: an observer of the base class is visited for the base's handlers
// only; the handler that a derived type adds reaches only observers of the derived class.
TEST_F(LabelSets, AHandlerOfADerivedTypeReachesOnlyObserversOfItsClass) {
   Ptr<FecLabelSet> s = allocate<FecLabelSet>(LabelBindingChurn::fec(0));
   SetEvents<MplsLabelSet> base(s);
   TimedEvents timed(s);
   // Both observers are attached before the first store. The base observer must stay silent for
   // this one, and the timed observer must hear the two stores in the order they were made.
   s->lastUpdateIs(2.0);
   s->mplsLabelIs(MplsLabel(17), true);
   EXPECT_EQ(base.heard, (std::vector<std::string>{"mplsLabel 17+"}));
   EXPECT_EQ(timed.heard, (std::vector<std::string>{"lastUpdate", "mplsLabel 17+"}));
   // Every observer class takes any set as its notifier; a timed observer of a plain set sees its
   // handlers and its notifier() is null as a timed set.
   Ptr<MplsLabelSet> plain = Mpls::mplsLabelSetFactory("plain");
   // The observer's class is more derived than the set it watches. Registration still works, and
   // the handlers inherited from the base are called.
   TimedEvents onPlain(plain);
   plain->labelSourceIs(Mpls::staticFecBinding_);
   EXPECT_EQ(onPlain.heard, (std::vector<std::string>{"labelSource"}));
   EXPECT_EQ(onPlain.notifier(), nullptr);
   EXPECT_EQ(timed.notifier(), s.ptr());
}

// The lowest id listed for each level lies 0x80 above that of its base: 0x102, then 0x182, then
// 0x202. The ids also appear in the log records, where the tests below expect 0x103 for mplsLabel
// and 0x182 for lastUpdate, so renumbering an attribute changes the record format.
TEST_F(LabelSets, AttributeIdsGrowByLevelOfDerivation) {
   struct Case {
      KivType const* type;
      char const* attr;
      U32 id;
   } const cases[] = {
      {&MplsLabelSet::_kivType, "labelSource", 0x102},
      {&MplsLabelSet::_kivType, "mplsLabel", 0x103},
      {&MplsTimedLabelSet::_kivType, "lastUpdate", 0x182},
      {&FecLabelSet::_kivType, "fwdEqvClass", 0x202},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.attr);
      KivAttr const* a = c.type->attr(std::string_view(c.attr));
      // Must stop the test on null, since the next line dereferences the result.
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->id, c.id);
   }
   EXPECT_EQ(FecLabelSet::_kivType.base, &MplsTimedLabelSet::_kivType);
   EXPECT_EQ(MplsTimedLabelSet::_kivType.base, &MplsLabelSet::_kivType);
   EXPECT_EQ(MplsLabelSet::_kivType.base, &Entity::_kivType);
   EXPECT_EQ(FecLabelSet::_kivType.fromCtorArgs, nullptr);
}

TEST_F(LabelSets, ReflectionAnswersEachLevelsAttributes) {
   Ptr<FecLabelSet> s = allocate<FecLabelSet>(LabelBindingChurn::fec(2));
   Ptr<GenericIf> g = GenericIfImpl::wrap(&FecLabelSet::_kivType, static_cast<PtrInterface const*>(s.ptr()));
   // The wrapper refers to s itself: what is written through g is read back from s below.
   genericSet(*g, "lastUpdate", *genericIfOf(4.5));
   // An entry of a set needs a key and a value. The key is parsed from the text "20" by the
   // label's own type descriptor, and the value is the flag true.
   genericAttributeOp(*g, "mplsLabel", GenericIf::opSet, genericIfFromText(&PlatformType<MplsLabel>::_kivType, "20").ptr(),
                      genericIfOf(true).ptr());
   EXPECT_EQ(s->lastUpdate(), 4.5);
   EXPECT_TRUE(s->mplsLabel(MplsLabel(20)));
   EXPECT_EQ(genericCount(*g, "mplsLabel"), 1u);
   Mpls::FwdEqvClass const f2 = LabelBindingChurn::fec(2), f3 = LabelBindingChurn::fec(3);
   EXPECT_EQ(genericGet(*g, "fwdEqvClass")->strRep(), GenericIfImpl::wrap(&Mpls::FwdEqvClass::_kivType, &f2)->strRep());
   // The FEC is given at construction and can be read through reflection but not set. The attempt
   // uses a different FEC, f3, and must throw.
   EXPECT_THROW(genericSet(*g, "fwdEqvClass", *GenericIfImpl::wrap(&Mpls::FwdEqvClass::_kivType, &f3)),
                NotSupportedException);
   // Construction by type name takes the constructor arguments as wrapped values, here the name of
   // the set.
   Ptr<GenericIf> made = genericIfNew("Mpls::MplsTimedLabelSet", GenericIfArgs{genericIfOf(Name("byName"))});
   ASSERT_TRUE(made);
   EXPECT_EQ(made->type(), &MplsTimedLabelSet::_kivType);
}

// The records of a set: the label and its flag, the label alone for a removal, the double of
// lastUpdate; the orphan record names the type and every base.
TEST_F(LabelSets, RecordsCarryTheLabelTheFlagAndTheTypeChain) {
   Replicated<MplsTimedLabelSet> r(Mpls::mplsTimedLabelSetFactory("t"));
   r.writer->mplsLabelIs(MplsLabel(0x800000), true);
   r.writer->mplsLabelDel(MplsLabel(0x800000));
   r.writer->lastUpdateIs(0.5);
   std::vector<Rec> recs = r.sent();
   // Three changes give three records. The store and the later delete of the same label are not
   // merged, although together they leave the set as it was.
   ASSERT_EQ(recs.size(), 3u);
   EXPECT_EQ(recs[0].attr, 0x103);
   std::vector<U8> member = be32(0x800000);
   member.push_back(1);
   EXPECT_EQ(recs[0].payload, member);
   // A removal carries the negated attribute id, and its payload has no flag byte after the label.
   EXPECT_EQ(recs[1].attr, -0x103);
   EXPECT_EQ(recs[1].payload, be32(0x800000));
   EXPECT_EQ(recs[2].attr, 0x182);
   // 0.5 as an IEEE 754 double, most significant byte first: the sign is 0, the biased exponent
   // 1022 is 0x3fe and the fraction is zero.
   EXPECT_EQ(recs[2].payload, (std::vector<U8>{0x3f, 0xe0, 0, 0, 0, 0, 0, 0}));

   Ptr<Demuxer> d = allocate<Demuxer>();
   Ptr<FecLabelSet> f = allocate<FecLabelSet>(LabelBindingChurn::fec(0));
   Ptr<Entity::KivNboAttrLogSa> sa = f->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
   sa->doSerializeOrphan();
   std::vector<Rec> orphan = decode(d->out()->takeAll());
   ASSERT_EQ(orphan.size(), 1u);
   EXPECT_EQ(orphan[0].attr, 0x88);
   // Offset in the payload at which the first type name starts. Each name takes 4 bytes more than
   // its length, so the names start at 2, 23 and 50, and the bytes checked after the loop are at
   // 72 and 73. The list ends with MplsLabelSet; its base Entity is not among the names.
   std::size_t at = 2;
   for (char const* n : {"Mpls::FecLabelSet", "Mpls::MplsTimedLabelSet", "Mpls::MplsLabelSet"}) {
      EXPECT_EQ(orphan[0].stringAt(at), n);
      at += 4 + std::string(n).size();
   }
   EXPECT_EQ(orphan[0].payload[at], 0xF6);
   EXPECT_EQ(orphan[0].payload[at + 1], 2);
   // The FEC follows: the replica is built from it.
   Ptr<Demuxer> rd = allocate<Demuxer>();
   std::vector<U8> bytes;
   // Drains the output so that bytes holds just the record written by the next call. The first
   // record was already taken out for decoding, which is why the set is serialized a second time.
   d->out()->takeAll();
   sa->doSerializeOrphan();
   bytes = d->out()->takeAll();
   rd->in()->feed(bytes.data(), bytes.size());
   rd->processInput();
   ASSERT_EQ(rd->replicas().size(), 1u);
   Ptr<FecLabelSet> replica = ptrCast<FecLabelSet>(rd->replicas()[0]);
   ASSERT_TRUE(replica);
   EXPECT_EQ(replica->fwdEqvClass(), LabelBindingChurn::fec(0));
}

// A received label is refused above 0x800000, and the replica is unchanged; an enumeration
// number that names no LabelSource is refused too.
TEST_F(LabelSets, ReceivedLabelAboveTheLimitIsRefusedWhole) {
   Replicated<MplsLabelSet> r(Mpls::mplsLabelSetFactory("s"));
   // Builds a record by hand, so the payload can hold numbers chosen by the test instead of values
   // from a writer's set. The header addresses the replicated entity by its id, and the payload
   // bytes go between the begin and end tokens.
   auto record = [&](AttributeId attr, std::vector<U8> payload) {
      Ptr<Out> out = allocate<Out>();
      out->recordHeaderIs(r.sa->entityId(), attr, 0, 0);
      out->writeToken(Connection::Out::transactBegin);
      out->writeBytes(payload.data(), payload.size());
      out->writeToken(Connection::Out::transactEnd);
      return out->takeAll();
   };
   std::vector<U8> ok = be32(0x800000);
   ok.push_back(1);
   // The limit itself is accepted; the next value up, 0x800001, is the first one refused.
   r.apply(record(0x103, ok));
   EXPECT_TRUE(r.replica->mplsLabel(MplsLabel(0x800000)));
   std::vector<U8> tooBig = be32(0x800001);
   tooBig.push_back(1);
   // A try block instead of EXPECT_THROW, because the text of the exception is checked too.
   try {
      r.apply(record(0x103, tooBig));
      ADD_FAILURE() << "0x800001 was applied";
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
   }
   // A removal checks its label as a store does, even though no such member could be present.
   EXPECT_THROW(r.apply(record(-0x103, be32(0x800001))), RangeException);
   EXPECT_THROW(r.apply(record(0x102, be32(0))), RangeException);
   // After three refused records the replica still holds the one label applied first, and its
   // source is still the default.
   EXPECT_EQ(r.replica->mplsLabelSize(), 1u);
   EXPECT_EQ(r.replica->labelSource(), Mpls::ldpPeer_);
}

} // namespace
