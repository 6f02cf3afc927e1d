// Mpls::Route, Mpls::RouteConfigInput and Mpls::RouteConfig: ownership and notification rules of
// the three entities, and their replication (child routes with their own streams, references
// sent as the route's entity id, resynchronisation, refusals, read-only replicas).
#include "config/Mpls.h"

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
using AttrLogTestSupport::be64;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using Mpls::Route;
using Mpls::RouteConfig;
using Mpls::RouteConfigInput;
using Mpls::RouteKeyAndMetric;
using Ulvix::MplsLabel;

namespace {

using ModelFixture::Recorder;

RouteKeyAndMetric key(U32 label, U8 metric = 0) {
   return RouteKeyAndMetric::fromLabel(MplsLabel(label), Mpls::RouteMetric(metric));
}

Mpls::Via via(U32 outLabel) {
   return Mpls::Via(Ulvix::IpGenAddr(), Ulvix::MplsLabelAction::swap, MplsLabel(outLabel), false);
}

// Records the handlers an entity's observers receive, with what the entity holds at the time.
template <typename E>
class Events : public Recorder<typename E::NotifieeConst> {
public:
   using Recorder<typename E::NotifieeConst>::Recorder;
};

class RouteEvents : public Events<Route> {
public:
   using Events::Events;
   void onDynamic() override { heard.push_back(notifier()->dynamic() ? "dynamic+" : "dynamic-"); }
   void onVia(Mpls::Via const& v) override {
      heard.push_back("via " + std::to_string(v.outLabel().value()) + (notifier()->viaContains(v) ? "+" : "-"));
   }
};

class InputEvents : public Events<RouteConfigInput> {
public:
   using Events::Events;
   void onRoute(RouteKeyAndMetric const& k) override {
      Ptr<Route> r = notifier()->route(k);
      heard.push_back("route " + std::to_string(k.routeKey().topLabel().value()) +
                       (r ? (r->parent() == notifier() ? " in" : " unparented") : " gone"));
   }
};

class ConfigEvents : public Events<RouteConfig> {
public:
   using Events::Events;
   void onReady() override { heard.push_back(notifier()->ready() ? "ready+" : "ready-"); }
   void onRoute(RouteKeyAndMetric const& k) override {
      heard.push_back("route " + std::to_string(k.routeKey().topLabel().value()) +
                       (notifier()->route(k) ? "+" : "-"));
   }
};

// The state of an input, comparable: per route its key, dynamic flag and vias.
std::string state(RouteConfigInput const& in) {
   std::vector<std::string> rows;
   for (auto i = in.routeIteratorConst(); i; ++i) {
      Route const& r = *i->value();
      std::string row = valueToStrep(r.key()).str() + (r.dynamic() ? " D" : " S");
      std::vector<std::string> vias;
      for (auto v = r.viaIteratorConst(); v; ++v) vias.push_back(valueToStrep(v->key()).str() + (v->value() ? "=1" : "=0"));
      std::sort(vias.begin(), vias.end());
      for (auto const& v : vias) row += " " + v;
      rows.push_back(row);
   }
   std::sort(rows.begin(), rows.end());
   std::string out;
   for (auto const& r : rows) out += r + "\n";
   return out;
}

std::string state(RouteConfig const& c) {
   std::vector<std::string> rows;
   for (auto i = c.routeIteratorConst(); i; ++i) rows.push_back(valueToStrep(i->key()).str());
   std::sort(rows.begin(), rows.end());
   std::string out = c.ready() ? "ready\n" : "";
   for (auto const& r : rows) out += r + "\n";
   return out;
}

class RouteConfigs : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(RouteConfigs, AnInputOwnsItsRoutesAndARemovedRouteLivesOnInTheMergedConfiguration) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   InputEvents seen(in);
   ConfigEvents mergedSeen(merged);
   Ptr<Route> r = in->routeIs(key(16));
   EXPECT_EQ(in->routeIs(key(16)), r);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"route 16 in"});
   EXPECT_EQ(r->parent(), in.ptr());
   EXPECT_EQ(r->parentAttrId(), 258u);
   EXPECT_EQ(r->name(), Name(""));
   EXPECT_EQ(r->key(), key(16));
   r->dynamicIs(true);
   r->viaIs(via(100), true);
   merged->routeIs(r);
   merged->routeIs(r);   // the same entity: nobody hears it
   EXPECT_EQ(mergedSeen.heard, std::vector<std::string>{"route 16+"});
   seen.heard.clear();
   EXPECT_EQ(in->routeDel(key(16)), r);
   EXPECT_EQ(in->routeDel(key(16)), nullptr);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"route 16 gone"});
   EXPECT_EQ(r->parent(), nullptr);
   EXPECT_TRUE(r->dynamic());
   EXPECT_TRUE(r->via(via(100)));
   EXPECT_EQ(merged->route(key(16)), r);
   // Another route of the same key replaces the reference, once.
   Ptr<Route> other = in->routeIs(key(16));
   mergedSeen.heard.clear();
   merged->routeIs(other);
   EXPECT_EQ(merged->route(key(16)), other);
   EXPECT_EQ(mergedSeen.heard, std::vector<std::string>{"route 16+"});
   EXPECT_EQ(merged->routeDel(key(17)), nullptr);
   EXPECT_EQ(merged->routeDel(key(16)), other);
   EXPECT_EQ(other->parent(), in.ptr());   // the merged configuration never touches a parent
   EXPECT_EQ(mergedSeen.heard, (std::vector<std::string>{"route 16+", "route 16-"}));
}

TEST_F(RouteConfigs, NullReferenceIsRefusedWithTheTrailingQuote) {
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   ConfigEvents seen(merged);
   try {
      merged->routeIs(nullptr);
      ADD_FAILURE() << "no error";
   } catch (RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "null _route parameter to mutator for Mpls::RouteConfig::route not allowed\"");
   }
   EXPECT_EQ(merged->routeSize(), 0u);
   EXPECT_TRUE(seen.heard.empty());
}

TEST_F(RouteConfigs, ScalarsAndViasNotifyOnlyOnAChange) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<Route> r = in->routeIs(key(20));
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   RouteEvents seen(r);
   ConfigEvents mergedSeen(merged);
   struct Step {
      std::function<void()> change;
      std::vector<std::string> heard;
   } const steps[] = {
      {[&] { r->dynamicIs(false); }, {}},
      {[&] { r->dynamicIs(true); }, {"dynamic+"}},
      {[&] { r->viaIs(via(7), true); }, {"via 7+"}},
      {[&] { r->viaIs(via(7), true); }, {}},
      {[&] { r->viaIs(via(7), false); }, {"via 7+"}},   // a member stored with false stays a member
      {[&] { EXPECT_FALSE(r->viaDel(via(7))); }, {"via 7-"}},
      {[&] { EXPECT_FALSE(r->viaDel(via(7))); }, {}},
      {[&] { r->viaIs(via(8), true); }, {"via 8+"}},
   };
   for (Step const& s : steps) {
      seen.heard.clear();
      s.change();
      EXPECT_EQ(seen.heard, s.heard);
   }
   // viaDelAll removes member by member, one notification each.
   r->viaIs(via(9), true);
   seen.heard.clear();
   r->viaDelAll();
   std::sort(seen.heard.begin(), seen.heard.end());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"via 8-", "via 9-"}));
   EXPECT_EQ(r->viaSize(), 0u);
   seen.heard.clear();
   r->viaIs(via(9), true);
   EXPECT_TRUE(r->viaDel(via(9)));   // answers the stored value
   merged->readyIs(false);
   merged->readyIs(true);
   merged->readyIs(true);
   EXPECT_EQ(mergedSeen.heard, std::vector<std::string>{"ready+"});
}

TEST_F(RouteConfigs, DestroyingAnInputRemovesEachRouteAndTheMergedConfigurationNotifiesNobody) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   std::vector<Ptr<Route>> kept;
   for (U32 l = 16; l < 19; ++l) {
      kept.push_back(in->routeIs(key(l)));
      merged->routeIs(kept.back());
   }
   Ptr<InputEvents> inSeen = allocate<InputEvents>(in);
   Ptr<ConfigEvents> mergedSeen = allocate<ConfigEvents>(merged);
   in = nullptr;
   ASSERT_EQ(inSeen->heard.size(), 3u);
   for (auto const& e : inSeen->heard) EXPECT_NE(e.find(" gone"), std::string::npos) << e;
   for (auto const& r : kept) EXPECT_EQ(r->parent(), nullptr);
   merged = nullptr;
   EXPECT_TRUE(mergedSeen->heard.empty());
   inSeen = nullptr;
   mergedSeen = nullptr;
}

// A route's own stream on a new connection: dynamic (259), then its vias between the begin and
// end markers of 260; without vias the markers still go out.
TEST_F(RouteConfigs, ARouteSendsDynamicThenItsViasBetweenMarkers) {
   for (int vias : {0, 2}) {
      Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
      Ptr<Route> r = in->routeIs(key(30));
      for (int i = 0; i < vias; ++i) r->viaIs(via(200 + i), true);
      Ptr<Demuxer> d = allocate<Demuxer>();
      Ptr<Entity::KivNboAttrLogSa> sa = r->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
      sa->kivInstantiateSerialize();
      d->runFlowOuts();
      std::vector<Rec> recs = AttrLogTestSupport::decode(d->out()->takeAll());
      std::vector<AttributeId> attrs;
      for (Rec const& rec : recs) attrs.push_back(rec.attr);
      std::vector<AttributeId> expected = {0x88, 259, 260};
      for (int i = 0; i < vias; ++i) expected.push_back(260);
      expected.push_back(260);
      EXPECT_EQ(attrs, expected) << vias;
      ASSERT_EQ(recs.size(), expected.size());
      EXPECT_TRUE(recs[2].isMarker(0));
      EXPECT_TRUE(recs.back().isMarker(2));
   }
}

// An input with its routes and a merged configuration that refers to them, both on one
// connection whose output has almost no room: the replicas end equal, the merged replica's
// references are the input replica's own routes.
TEST_F(RouteConfigs, AnInputAndAMergedConfigurationReplicateUnderATinyRoom) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   for (U32 l = 16; l < 24; ++l) {
      Ptr<Route> r = in->routeIs(key(l, U8(l % 3)));
      r->dynamicIs(l % 2 == 0);
      for (U32 v = 0; v < l % 4; ++v) r->viaIs(via(1000 + v), v % 2 == 0);
      if (l % 3 != 0) merged->routeIs(r);
   }
   Loopback link;
   link.a()->out()->roomIs(1);
   Ptr<Entity::KivNboAttrLogSa> inSa = in->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.a()->out());
   inSa->kivInstantiateSerialize();
   Ptr<Entity::KivNboAttrLogSa> mergedSa = merged->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.a()->out());
   mergedSa->kivInstantiateSerialize();
   for (int i = 0; i < 10000 && (link.a()->flowOutsPending() || link.a()->out()->queued()); ++i) link.pump();
   std::vector<Ptr<Entity>> reps = link.b()->replicas();
   ASSERT_EQ(reps.size(), 2u);
   Ptr<RouteConfigInput> inR = ptrCast<RouteConfigInput>(reps[0]);
   Ptr<RouteConfig> mergedR = ptrCast<RouteConfig>(reps[1]);
   ASSERT_TRUE(inR && mergedR);
   EXPECT_EQ(state(*inR), state(*in));
   EXPECT_EQ(state(*mergedR), state(*merged));
   for (auto i = mergedR->routeIteratorConst(); i; ++i) EXPECT_EQ(i->value(), inR->route(i->key())) << valueToStrep(i->key()).str();
   // Later changes travel as the routes' own records and the references follow.
   link.a()->out()->roomIs(1 << 20);
   InputEvents inSeen(inR);
   ConfigEvents mergedSeen(mergedR);
   in->route(key(17, 2))->viaIs(via(5), true);
   merged->routeDel(key(17, 2));
   in->routeDel(key(17, 2));
   Ptr<Route> fresh = in->routeIs(key(40));
   merged->routeIs(fresh);
   link.pump();
   EXPECT_EQ(state(*inR), state(*in));
   EXPECT_EQ(state(*mergedR), state(*merged));
   EXPECT_EQ(mergedR->route(key(40)), inR->route(key(40)));
   EXPECT_EQ(inSeen.heard, (std::vector<std::string>{"route 17 gone", "route 40 in"}));
   EXPECT_EQ(mergedSeen.heard, (std::vector<std::string>{"route 17-", "route 40+"}));
}

// A reference to a route that is on the connection by no other way: the route's own orphan
// record and attributes go first, then the reference names its entity id.
TEST_F(RouteConfigs, AReferencedRouteWithoutAStreamIsSentAsAnOrphanFirst) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<Route> r = in->routeIs(key(50));
   r->viaIs(via(9), true);
   Replicated<RouteConfig> rep(Mpls::routeConfigFactory("merged"));
   ASSERT_TRUE(rep.replica);
   rep.writer->routeIs(r);
   rep.link->pump();
   Ptr<Route const> got = rep.replica->route(key(50));
   ASSERT_TRUE(got);
   EXPECT_TRUE(got->via(via(9)));
   StreamAdapter* routeSa = rep.link->a()->adapterFor(r.ptr());
   ASSERT_NE(routeSa, nullptr);
   EXPECT_EQ(rep.link->b()->replica(routeSa->entityId()), got);
}

// Resynchronisation on the receiving side: the end marker removes what the new copy lacks, one
// notification each; a member sent again unchanged notifies nobody; a wrong-type reference and an
// unknown id change nothing.
TEST_F(RouteConfigs, ResyncRemovalsAndRefusedReferences) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<Route> a = in->routeIs(key(60));
   Ptr<Route> b = in->routeIs(key(61));
   a->viaIs(via(1), true);
   a->viaIs(via(2), true);
   Replicated<RouteConfigInput> rep(in);
   ASSERT_TRUE(rep.replica);
   // The merged configuration's replica lives on the input's connection so its ids resolve.
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("m2");
   merged->routeIs(a);
   merged->routeIs(b);
   Ptr<Entity::KivNboAttrLogSa> msa = merged->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, rep.link->a()->out());
   msa->kivInstantiateSerialize();
   rep.link->pump();
   ASSERT_EQ(rep.link->b()->replicas().size(), 2u);
   Ptr<RouteConfig> mergedR = ptrCast<RouteConfig>(rep.link->b()->replicas()[1]);
   ASSERT_TRUE(mergedR);
   ASSERT_EQ(mergedR->routeSize(), 2u);
   Ptr<Route> aR = rep.replica->route(key(60));
   ASSERT_TRUE(aR);
   RouteEvents viaSeen(aR);
   InputEvents inSeen(rep.replica);
   ConfigEvents mergedSeen(mergedR);
   // The writer's state changes without a word on the stream, then a full copy follows.
   rep.link->a()->adapterFor(a.ptr())->flagIs(StreamAdapter::noOutput, true);
   rep.link->a()->adapterFor(in.ptr())->flagIs(StreamAdapter::noOutput, true);
   msa->flagIs(StreamAdapter::noOutput, true);
   a->viaDel(via(1));
   in->routeDel(key(61));
   merged->routeDel(key(61));
   rep.link->a()->adapterFor(a.ptr())->flagIs(StreamAdapter::noOutput, false);
   rep.link->a()->adapterFor(in.ptr())->flagIs(StreamAdapter::noOutput, false);
   msa->flagIs(StreamAdapter::noOutput, false);
   EXPECT_TRUE(rep.sent().empty());
   rep.link->a()->adapterFor(in.ptr())->kivInstantiateSerialize();
   msa->kivInstantiateSerialize();
   rep.link->pump();
   EXPECT_EQ(state(*rep.replica), state(*in));
   EXPECT_EQ(state(*mergedR), state(*merged));
   EXPECT_EQ(viaSeen.heard, std::vector<std::string>{"via 1-"});
   EXPECT_EQ(inSeen.heard, std::vector<std::string>{"route 61 gone"});
   EXPECT_EQ(mergedSeen.heard, std::vector<std::string>{"route 61-"});
   // References naming an entity of another type, or no entity: refused, nothing changes.
   EntityId const mergedId = msa->entityId();
   EntityId const inputId = rep.sa->entityId();
   mergedSeen.heard.clear();
   auto reference = [&](EntityId target) {
      Ptr<Out> o = allocate<Out>();
      o->recordHeaderIs(mergedId, 259, 0, Connection::Out::recordKindAttribute);
      o->writeToken(Connection::Out::transactBegin);
      o->writeEntityId(target);
      o->writeToken(Connection::Out::transactEnd);
      return o->takeAll();
   };
   EXPECT_THROW(rep.apply(reference(inputId)), AttrLogEntityWrongTypeException);
   EXPECT_THROW(rep.apply(reference(9999)), RangeException);
   EXPECT_EQ(state(*mergedR), state(*merged));
   EXPECT_TRUE(mergedSeen.heard.empty());
}

// The mended refusal: a local change of a read-only replica raises naming the attribute before
// anything changes; the replica keeps its value and no observer runs.
TEST_F(RouteConfigs, LocalChangesOfAReadOnlyReplicaAreRefusedBeforeAnythingChanges) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   in->routeIs(key(70))->viaIs(via(3), true);
   Replicated<RouteConfigInput> rep(in);
   ASSERT_TRUE(rep.replica);
   Replicated<RouteConfig> mrep(Mpls::routeConfigFactory("merged"));
   ASSERT_TRUE(mrep.replica);
   Ptr<Route> r = rep.replica->route(key(70));
   ASSERT_TRUE(r);
   std::string const before = state(*rep.replica);
   RouteEvents routeSeen(r);
   InputEvents inSeen(rep.replica);
   ConfigEvents mergedSeen(mrep.replica);
   std::vector<AttrLogTestSupport::RefusedWrite> const cases = {
      {"dynamic", [&] { r->dynamicIs(true); }},
      {"via", [&] { r->viaIs(via(4), true); }},
      {"via", [&] { r->viaDel(via(3)); }},
      {"route", [&] { rep.replica->routeIs(key(71)); }},
      {"route", [&] { rep.replica->routeDel(key(70)); }},
      {"ready", [&] { mrep.replica->readyIs(true); }},
      {"route", [&] { mrep.replica->routeIs(r); }},
   };
   AttrLogTestSupport::expectRefused(cases);
   EXPECT_EQ(state(*rep.replica), before);
   EXPECT_FALSE(mrep.replica->ready());
   EXPECT_EQ(mrep.replica->routeSize(), 0u);
   EXPECT_TRUE(routeSeen.heard.empty());
   EXPECT_TRUE(inSeen.heard.empty());
   EXPECT_TRUE(mergedSeen.heard.empty());
   // Unchanged writes are no changes: they pass silently.
   r->viaIs(via(3), true);
   r->dynamicIs(false);
   // What the replica's own adapters apply passes.
   in->route(key(70))->dynamicIs(true);
   rep.link->pump();
   EXPECT_TRUE(r->dynamic());
   EXPECT_EQ(routeSeen.heard, std::vector<std::string>{"dynamic+"});
}

} // namespace

namespace {

// A child batch record (attribute 144, either sign) creates and removes an input's routes as its
// entries' child and removal records would; a malformed one is refused whole.
TEST_F(RouteConfigs, AChildBatchRecordIsAppliedWholeOrNotAtAll) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   in->routeIs(key(80));
   Replicated<RouteConfigInput> rep(in);
   ASSERT_TRUE(rep.replica);
   InputEvents seen(rep.replica);
   EntityId const id = rep.sa->entityId();
   struct Entry {
      AttributeId attr;
      U32 word;
      U32 label;
      EntityId peer;
   };
   auto batch = [&](AttributeId attr, U16 count, std::vector<Entry> const& entries) {
      Ptr<Out> o = allocate<Out>();
      o->recordHeaderIs(id, attr, 0, Connection::Out::recordKindAttribute);
      o->writeToken(Connection::Out::transactBegin);
      o->writeU16(count);
      o->writeU16(7);
      for (Entry const& e : entries) {
         o->writeS32(e.attr);
         if (e.attr > 0) o->writeU32(e.word);
         write(*o, key(e.label));
         if (e.attr > 0) o->writeEntityId(e.peer);
      }
      o->writeToken(Connection::Out::transactEnd);
      return o->takeAll();
   };
   struct Bad {
      char const* what;
      AttributeId attr;
      U16 count;
      std::vector<Entry> entries;
   } const bad[] = {
      {"count above the entries", 144, 3, {{258, 151, 81, 900}, {-258, 0, 80, 0}}},
      {"entry of another attribute", 144, 2, {{258, 151, 81, 900}, {259, 151, 82, 901}}},
      {"another header word", -144, 1, {{258, 150, 81, 900}}},
      {"entity id below the first", 144, 1, {{258, 151, 81, 1}}},
   };
   for (Bad const& b : bad) {
      EXPECT_THROW(rep.apply(batch(b.attr, b.count, b.entries)), AttrLogFormatException) << b.what;
      EXPECT_EQ(state(*rep.replica), state(*in)) << b.what;
   }
   EXPECT_TRUE(seen.heard.empty());
   rep.apply(batch(-144, 3, {{258, 151, 81, 900}, {-258, 0, 80, 0}, {258, 151, 82, 901}}));
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"route 81 in", "route 80 gone", "route 82 in"}));
   Ptr<Route> r81 = rep.replica->route(key(81));
   ASSERT_TRUE(r81);
   EXPECT_EQ(rep.link->b()->replica(900), r81);   // bound to the entry's entity id
   EXPECT_EQ(rep.queued().size(), 0u);            // nothing echoed
}

} // namespace

namespace {

// A generic observer: "<id>" or "<id>k" for a keyed call.
class Raw : public GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   void onRawAttribute(U32 id, void const*, bool keyed) override { heard.push_back(std::to_string(id) + (keyed ? "k" : "")); }
   std::vector<std::string> heard;
};

template <typename E>
Ptr<GenericIf> wrapped(Ptr<E> const& e) {
   return GenericIfImpl::wrap(&E::_kivType, static_cast<PtrInterface const*>(e.ptr()));
}

TEST_F(RouteConfigs, Reflection) {
   Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory("static");
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   for (U32 l = 16; l < 20; ++l) merged->routeIs(in->routeIs(key(l)));
   Ptr<Route> r = in->route(key(17));
   Ptr<GenericIf> gr = wrapped(r), gi = wrapped(in), gm = wrapped(merged);
   // Refusals: the key is read only, a scalar cannot be deleted.
   RouteKeyAndMetric const k18 = key(18), k99 = key(99);
   EXPECT_EQ(genericGet(*gr, "key")->value<RouteKeyAndMetric>(&RouteKeyAndMetric::_kivType), key(17));
   EXPECT_THROW(genericSet(*gr, "key", *genericIfOf(&RouteKeyAndMetric::_kivType, &k18)), NotSupportedException);
   EXPECT_THROW(genericDel(*gr, "dynamic", *genericIfOf(true)), NotSupportedException);
   genericSet(*gr, "dynamic", *genericIfOf(true));
   EXPECT_TRUE(r->dynamic());
   // Lookup, count, membership, removal and iteration from a key (absent key: nothing).
   Ptr<GenericIf> key18 = genericIfOf(&RouteKeyAndMetric::_kivType, &k18);
   Ptr<GenericIf> key99 = genericIfOf(&RouteKeyAndMetric::_kivType, &k99);
   EXPECT_EQ(genericCount(*gi, "route"), 4u);
   EXPECT_TRUE(genericContains(*gm, "route", *key18));
   EXPECT_EQ(genericGet(*gm, "route", key18.ptr())->object<Route>(), in->route(k18));
   std::vector<std::string> order, fromKey;
   for (auto i = in->routeIteratorConst(); i; ++i) order.push_back(valueToStrep(i->key()).str());
   for (GenericIfIterator i(gi, "route", key18.ptr()); i; ++i) fromKey.push_back(i.key()->strRep().str());
   auto const at = std::find(order.begin(), order.end(), valueToStrep(k18).str());
   EXPECT_EQ(fromKey, std::vector<std::string>(at, order.end()));
   EXPECT_FALSE(GenericIfIterator(gm, "route", key99.ptr()));
   EXPECT_EQ(genericDel(*gm, "route", *key18)->object<Route>(), in->route(k18));
   EXPECT_FALSE(merged->route(k18));
   // The observer bridges report the attribute ids, keyed for collection members.
   Ptr<Raw> rawR = allocate<Raw>(), rawI = allocate<Raw>(), rawM = allocate<Raw>();
   Ptr<PtrInterface::NotifieeConst> br = genericObserve(*gr, rawR), bi = genericObserve(*gi, rawI), bm = genericObserve(*gm, rawM);
   r->dynamicIs(false);
   r->viaIs(via(1), true);
   in->routeIs(key(30));
   merged->readyIs(true);
   merged->routeIs(in->route(key(30)));
   EXPECT_EQ(rawR->heard, (std::vector<std::string>{"259", "260k"}));
   EXPECT_EQ(rawI->heard, std::vector<std::string>{"258k"});
   EXPECT_EQ(rawM->heard, (std::vector<std::string>{"258", "259k"}));
}

} // namespace
