// Mpls::VrfLabel, Mpls::VrfLabelConfigInput and Mpls::VrfLabelConfig: the null value, entries filed
// under their own label, notification rules, text form, reflection, and replication (the
// codec's bounds, resynchronisation, the read-only refusal).
#include "config/VrfLabel.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::Replicated;
using Mpls::VrfLabel;
using Mpls::VrfLabelConfig;
using Mpls::VrfLabelConfigInput;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

// The constructor used here takes only label and name, so the dynamic flag is set on the value
// afterwards; leaving the argument out gives a non-dynamic entry.
VrfLabel entry(U32 label, char const* vrf, bool dynamic = false) {
   VrfLabel v{MplsLabel(label), L3::VrfName(vrf)};
   v.dynamicIs(dynamic);
   return v;
}

// Written once for both entity types, since the input and the merged configuration report a label
// through a handler of the same form. The inherited constructor attaches the recorder to the
// entity it is given.
template <typename E>
class LabelEvents : public Recorder<typename E::NotifieeConst> {
public:
   using Recorder<typename E::NotifieeConst>::Recorder;
   // The handler is told the label but not what happened to it, so it asks the entity. An added
   // and a replaced entry therefore both read "16+", and a removed one reads "16-".
   void onVrfLabel(MplsLabel l) override {
      bool const present = this->notifier()->vrfLabelContains(l);
      this->heard.push_back(std::to_string(l.value()) + (present ? "+" : "-"));
   }
};

// Adds the ready flag to the label events, so label and flag changes land in one list in the order
// they were heard.
class ConfigEvents : public LabelEvents<VrfLabelConfig> {
public:
   using LabelEvents::LabelEvents;
   // Records the value found at the time of the call, not just that something changed.
   void onReady() override { heard.push_back(notifier()->ready() ? "ready+" : "ready-"); }
};

// Renders a collection as sorted text, one row an entry, so that a writer and a replica holding
// the same entries compare equal even if they iterate in different orders. The ready flag is not
// part of the result and needs its own check.
template <typename E>
std::string state(E const& in) {
   std::vector<std::string> rows;
   for (auto i = in.vrfLabelIteratorConst(); i; ++i) rows.push_back(valueToStrep(i->value()).str());
   std::sort(rows.begin(), rows.end());
   std::string out;
   for (auto const& r : rows) out += r + "\n";
   return out;
}

// A generic observer: "<id>" or "<id>k" for a keyed call.
class Raw : public GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   // The value pointer is ignored: a keyed attribute leaves "258k" and a plain one "259", without
   // the key itself.
   void onRawAttribute(U32 id, void const*, bool keyed) override { heard.push_back(std::to_string(id) + (keyed ? "k" : "")); }
   std::vector<std::string> heard;
};

class VrfLabels : public ::testing::Test {
protected:
   // Runs after the test body's locals are destroyed, so a tracked object that still lives here
   // has leaked, through a reference cycle for instance, and its name shows up in the failure.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(VrfLabels, TheNullValueAndEquality) {
   VrfLabel const null;
   EXPECT_TRUE(!null);
   // The null label is 0x100000, or 1048576, one more than the largest 20-bit MPLS label 0xFFFFF,
   // so no label that fits in a packet can be mistaken for it.
   EXPECT_EQ(null.label(), MplsLabel(0x100000));
   EXPECT_EQ(null.vrfName(), L3::VrfName());
   // Null means that the flag is clear as well: the null label with an empty name but dynamic set
   // counts as a real value.
   EXPECT_FALSE(!entry(0x100000, "", true));
   EXPECT_FALSE(entry(16, "red", true) == entry(16, "red", false));
   EXPECT_TRUE(entry(16, "red") == entry(16, "red"));
   Ptr<VrfLabelConfigInput> in = Mpls::vrfLabelConfigInputFactory("static");
   // Looking up a missing label yields the null value and does not throw.
   VrfLabel const absent = in->vrfLabel(MplsLabel(16));
   EXPECT_TRUE(!absent);
   EXPECT_EQ(absent.label(), MplsLabel(0x100000));
}

TEST_F(VrfLabels, EntriesAreFiledUnderTheirLabelAndNotifyOnlyOnAChange) {
   Ptr<VrfLabelConfigInput> in = Mpls::vrfLabelConfigInputFactory("static");
   Ptr<VrfLabelConfig> merged = Mpls::vrfLabelConfigFactory("merged");
   LabelEvents<VrfLabelConfigInput> seen(in);
   ConfigEvents mergedSeen(merged);
   // The steps share one collection and build on each other, so their order matters: the second is
   // silent because it repeats the first, and the last expects the "blue" entry left by the
   // fourth.
   struct Step {
      std::function<void()> change;
      std::vector<std::string> heard;
   } const steps[] = {
      {[&] { in->vrfLabelIs(entry(16, "red")); }, {"16+"}},
      {[&] { in->vrfLabelIs(entry(16, "red")); }, {}},
      {[&] { in->vrfLabelIs(entry(16, "red", true)); }, {"16+"}},
      {[&] { in->vrfLabelIs(entry(16, "blue", true)); }, {"16+"}},
      {[&] { in->vrfLabelIs(VrfLabel()); }, {"1048576+"}},
      {[&] { EXPECT_TRUE(!in->vrfLabelDel(MplsLabel(17))); }, {}},
      {[&] { EXPECT_EQ(in->vrfLabelDel(MplsLabel(16)), entry(16, "blue", true)); }, {"16-"}},
   };
   for (Step const& s : steps) {
      seen.heard.clear();
      s.change();
      EXPECT_EQ(seen.heard, s.heard);
   }
   // The null value was filed under 1048576 like any other entry. The getter answers null for a
   // stored null and for a missing entry alike, so only the contains call tells them apart.
   EXPECT_TRUE(!in->vrfLabel(MplsLabel(0x100000)));
   EXPECT_TRUE(in->vrfLabelContains(MplsLabel(0x100000)));
   for (U32 l = 20; l < 23; ++l) in->vrfLabelIs(entry(l, "green"));
   seen.heard.clear();
   in->vrfLabelDelAll();
   // Labels 20, 21 and 22 plus the null entry still stored make four removals, each with its own
   // notification.
   EXPECT_EQ(seen.heard.size(), 4u);
   EXPECT_EQ(in->vrfLabelSize(), 0u);
   // The flag starts out false, so of these three calls only the second changes it and is heard.
   merged->readyIs(false);
   merged->readyIs(true);
   merged->readyIs(true);
   EXPECT_EQ(mergedSeen.heard, std::vector<std::string>{"ready+"});
   // Destruction calls no handler.
   merged->vrfLabelIs(entry(30, "red"));
   // Adding label 30 was itself heard, so the list is emptied before the reference goes.
   mergedSeen.heard.clear();
   merged = nullptr;
   EXPECT_TRUE(mergedSeen.heard.empty());
}

TEST_F(VrfLabels, TextFormRoundTripsAndEveryLiteralMustMatch) {
   for (VrfLabel const& v : {VrfLabel(), entry(16, "red", true), entry(0x800000, "a-very-long-vrf")}) {
      String const text = valueToStrep(v);
      // The parsing constructor moves this iterator forward as it reads; finding it at the end
      // afterwards shows that the whole text was consumed.
      String::IteratorConst pos = text.begin();
      VrfLabel const back(pos, text.end());
      EXPECT_EQ(back, v) << text.str();
      EXPECT_TRUE(pos == text.end());
   }
   std::string text = valueToStrep(entry(16, "red")).str();
   EXPECT_EQ(text.rfind("Value('Mpls::VrfLabel', ** {'label': ", 0), 0u) << text;
   EXPECT_NE(text.find(", 'vrfName': "), std::string::npos);
   EXPECT_NE(text.find(", 'dynamic': "), std::string::npos);
   EXPECT_EQ(text.substr(text.size() - 2), "})");
   // Swaps the nine characters of the label literal for the same eight without the trailing blank,
   // leaving the rest of the text valid, so the missing blank is the sole reason to fail.
   std::string const noBlank = std::string(text).replace(text.find("'label': "), 9, "'label':");
   String const bad(noBlank.c_str());
   String::IteratorConst pos = bad.begin();
   EXPECT_ANY_THROW(VrfLabel(pos, bad.end()));
}

TEST_F(VrfLabels, Reflection) {
   VrfLabel const v = entry(16, "red");
   Ptr<GenericIf> g = genericIfOf(&VrfLabel::_kivType, &v);
   EXPECT_THROW(g->hash(), UnhashableTypeException);
   Ptr<VrfLabelConfig> merged = Mpls::vrfLabelConfigFactory("merged");
   for (U32 l = 16; l < 20; ++l) merged->vrfLabelIs(entry(l, "red"));
   Ptr<GenericIf> mg = GenericIfImpl::wrap(&VrfLabelConfig::_kivType, static_cast<PtrInterface const*>(merged.ptr()));
   EXPECT_EQ(genericCount(*mg, "vrfLabel"), 4u);
   MplsLabel const l17(17), l99(99);
   Ptr<GenericIf> k17 = GenericIfImpl::wrap(&PlatformType<MplsLabel>::_kivType, &l17);
   Ptr<GenericIf> k99 = GenericIfImpl::wrap(&PlatformType<MplsLabel>::_kivType, &l99);
   EXPECT_TRUE(genericContains(*mg, "vrfLabel", *k17));
   // Iteration from a key walks the rest of the collection's order; from an absent key, nothing.
   std::vector<U32> order;
   // The typed iterator supplies the reference order, so nothing is assumed about how the
   // collection sorts its labels. If it gave 18, 17, 16, 19, the walk from 17 would have to give
   // 17, 16, 19.
   for (auto i = merged->vrfLabelIteratorConst(); i; ++i) order.push_back(i->key().value());
   std::vector<U32> fromKey;
   for (GenericIfIterator i(mg, "vrfLabel", k17.ptr()); i; ++i) {
      fromKey.push_back(i.key()->value<MplsLabel>(&PlatformType<MplsLabel>::_kivType).value());
   }
   auto const at = std::find(order.begin(), order.end(), 17u);
   EXPECT_EQ(fromKey, std::vector<U32>(at, order.end()));
   EXPECT_FALSE(GenericIfIterator(mg, "vrfLabel", k99.ptr()));
   // The generic removal hands back the entry it took out, wrapped, as the typed one does.
   VrfLabel const removed = genericDel(*mg, "vrfLabel", *k17)->value<VrfLabel>(&VrfLabel::_kivType);
   EXPECT_EQ(removed, entry(17, "red"));
   genericSet(*mg, "ready", *genericIfOf(true));
   EXPECT_TRUE(merged->ready());
   // The observer bridge reports 258 (keyed) and 259.
   Ptr<Raw> raw = allocate<Raw>();
   Ptr<PtrInterface::NotifieeConst> bridge = genericObserve(*mg, raw);
   merged->vrfLabelIs(entry(40, "blue"));
   merged->readyIs(false);
   EXPECT_EQ(raw->heard, (std::vector<std::string>{"258k", "259"}));
   bridge = nullptr;
}

// The entry record's codec: a label up to 0x800000 is accepted, above it refused before the name
// is read; a name above 100 bytes is refused; nothing is applied either way.
TEST_F(VrfLabels, IncomingEntriesAreCheckedBeforeAnythingIsApplied) {
   Replicated<VrfLabelConfigInput> r(Mpls::vrfLabelConfigInputFactory("dyn"));
   ASSERT_TRUE(r.replica);
   LabelEvents<VrfLabelConfigInput> seen(r.replica);
   EntityId const id = r.sa->entityId();
   // Builds the bytes of one record by hand, so that values can be sent which a writer's own types
   // might not let through.
   auto record = [&](AttributeId attr, U32 label, std::string const& name) {
      Ptr<Out> o = allocate<Out>();
      o->recordHeaderIs(id, attr, 0, Connection::Out::recordKindAttribute);
      o->writeToken(Connection::Out::transactBegin);
      o->writeU32(label);
      // A negative attribute id stands for a removal, which carries the key alone; name and flag
      // follow only for an entry that is set.
      if (attr > 0) {
         o->writeString(String(name.c_str()));
         o->writeBool(false);
      }
      o->writeToken(Connection::Out::transactEnd);
      return o->takeAll();
   };
   // The highest accepted label goes first. It proves that the hand-built record is well formed,
   // so the refusals below are due to their values.
   r.apply(record(258, 0x800000, "red"));
   EXPECT_EQ(r.replica->vrfLabel(MplsLabel(0x800000)), entry(0x800000, "red"));
   // Each case is one step past a limit: 0x800001 against 0x800000, for a set and for a removal,
   // and 101 characters against 100.
   struct Case {
      AttributeId attr;
      U32 label;
      std::string name;
      char const* text;
   } const cases[] = {
      {258, 0x800001, "red", "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed"},
      {-258, 0x800001, "", "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed"},
      {258, 16, std::string(101, 'x'), "VrfName::bytes > VrfName::maxLength not allowed"},
   };
   for (Case const& c : cases) {
      try {
         r.apply(record(c.attr, c.label, c.name));
         ADD_FAILURE() << c.text;
      } catch (RangeException const& e) {
         EXPECT_EQ(std::string(e.what()), c.text);
      }
   }
   // The single entry and the single event, 8388608 being 0x800000, both come from the accepted
   // record.
   EXPECT_EQ(r.replica->vrfLabelSize(), 1u);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"8388608+"});
}

// A replica holding {a, b} resynchronised to {b, c}: a goes at the end marker with its own
// notification, b sent again unchanged notifies nobody. Local changes of the replica are refused
// before anything changes.
TEST_F(VrfLabels, ResyncAndTheReadOnlyReplica) {
   Ptr<VrfLabelConfig> w = Mpls::vrfLabelConfigFactory("merged");
   w->vrfLabelIs(entry(16, "a"));
   w->vrfLabelIs(entry(17, "b"));
   Replicated<VrfLabelConfig> r(w);
   ASSERT_TRUE(r.replica);
   ConfigEvents seen(r.replica);
   // With output off, the two changes below are neither sent nor owed, so the replica still holds
   // 16 and 17 when the new copy starts.
   r.sa->flagIs(StreamAdapter::noOutput, true);
   w->vrfLabelDel(MplsLabel(16));
   w->vrfLabelIs(entry(18, "c"));
   r.sa->flagIs(StreamAdapter::noOutput, false);
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(state(*r.replica), state(*w));
   // Sorted so that the check covers which labels were reported, not in what order.
   std::sort(seen.heard.begin(), seen.heard.end());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"16-", "18+"}));
   seen.heard.clear();
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"vrfLabel", [&] { r.replica->vrfLabelIs(entry(19, "d")); }},
      {"vrfLabel", [&] { r.replica->vrfLabelDel(MplsLabel(17)); }},
      {"ready", [&] { r.replica->readyIs(true); }},
   };
   std::string const before = state(*r.replica);
   AttrLogTestSupport::expectRefused(cases);
   EXPECT_EQ(state(*r.replica), before);
   EXPECT_FALSE(r.replica->ready());
   EXPECT_TRUE(seen.heard.empty());
   // The refusals leave the replica usable: a change made by the writer still arrives and is
   // heard.
   w->readyIs(true);
   r.link->pump();
   EXPECT_EQ(seen.heard, std::vector<std::string>{"ready+"});
}

} // namespace
