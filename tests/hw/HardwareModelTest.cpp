// The hardware model's entities: the status root (instantiating collections, routes, the
// adjacency of a key, destruction), the adjacency family (vias, the layer-2 link, subclass-only
// notification, keys and names), the pseudowire, external-FEC and multicast adjacencies, the
// adjacency set (with its reflection) and the capability entity.
#include "HwFixture.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"

#include <functional>

using namespace HwFixture;

namespace {

TEST(HardwareStatus, InstantiatingCollectionsAnswerTheMemberAndNotifyOnlyOnCreation) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   StatusRecorder seen(s);
   Ptr<Hw::Adjacency> a = s->adjacencyIs(5);
   // The second call finds the member, so it answers the same entity and stays silent.
   EXPECT_EQ(s->adjacencyIs(5), a);
   EXPECT_EQ(a->parent(), s.ptr());
   EXPECT_EQ(a->parentAttrId(), 0x103);
   EXPECT_EQ(a->index(), 5u);
   EXPECT_EQ(a->name(), Kiv::Name());
   // Index 5 is already used by an IP adjacency. Each kind has its own collection, so the two
   // don't collide.
   Ptr<Hw::MulticastAdjacency> m = s->multicastAdjacencyIs(5, viaSet({"10.0.0.1"}));
   EXPECT_EQ(s->multicastAdjacencyIs(5, viaSet({"10.0.0.1"})), m);
   // Four calls were made, but only the two that created a member are heard.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 5", "mcast 5"}));
   try {
      // The via set is a constructor parameter fixed at creation. Asking for index 5 with another
      // one throws instead of replacing or ignoring it.
      s->multicastAdjacencyIs(5, viaSet({"10.0.0.2"}));
      ADD_FAILURE() << "re-instantiated with another via set";
   } catch (Kiv::NameInUseException const& e) {
      std::string const what = e.what();
      EXPECT_NE(what.find("Reinstantiating the entity with fullName "), std::string::npos) << what;
      // Both values read None because a via set's text form is None whatever it holds, so the
      // message names the attribute but can't show the difference.
      EXPECT_NE(what.find("where constructor parameter attribute 'viaSet' has a different value of None "
                          "than the current value of None not allowed"),
                std::string::npos)
         << what;
   }
   // The refused call left the member, its via set and the observer's record as they were.
   EXPECT_EQ(s->multicastAdjacency(5), m);
   EXPECT_EQ(m->viaSet(), viaSet({"10.0.0.1"}));
   EXPECT_EQ(seen.heard.size(), 2u);
   // A via set that its creation record could not carry is refused before anything is stored.
   Mpls::ViaSet bad;
   bad.viaIs(Mpls::Via(), 1);
   EXPECT_ANY_THROW(s->multicastAdjacencyIs(6, bad));
   // Checks that the refusal came before the insertion, leaving no half-made member at index 6.
   EXPECT_FALSE(s->multicastAdjacency(6));

   // Deleting an absent index answers null and notifies nobody.
   EXPECT_EQ(s->l2AdjacencyDel(9), nullptr);
   EXPECT_EQ(seen.heard.size(), 2u);
   // Removal hands the entity back. The references held here keep it alive, but it no longer has a
   // parent.
   Ptr<Hw::Adjacency> removed = s->adjacencyDel(5);
   EXPECT_EQ(removed, a);
   EXPECT_EQ(a->parent(), nullptr);
   // The recorder writes the same text for a removal as for a creation. The last entry was "mcast
   // 5" before, so this one is new.
   EXPECT_EQ(seen.heard.back(), "adj 5");
}

TEST(HardwareStatus, RoutesAnswerTheDefaultForAnAbsentKeyAndNotifyOnChange) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   StatusRecorder seen(s);
   // Reading an absent label answers a default route, whose key is the default key and not the one
   // asked for.
   EXPECT_EQ(s->route(key(16)), Hw::Route());
   EXPECT_EQ(s->route(key(16)).routeKey(), Mpls::RouteKey());
   EXPECT_EQ(s->route(key(16)).adjBaseKey(), Hw::AdjacencyBaseKey(0, Mpls::mplsUnknown_));
   s->routeIs(route(16, 7));
   s->routeIs(route(16, 7));
   s->routeIs(route(16, 7, Mpls::mplsIp_, 3));
   // Three writes give two notices: the second equals the stored route, while the third differs in
   // its metric.
   EXPECT_EQ(seen.heard.size(), 2u);
   EXPECT_EQ(s->route(key(16)).metric(), Mpls::RouteMetric(3));
   // The default route answered for an absent key comes without a notice; the count below rises by
   // one for the real removal alone.
   EXPECT_EQ(s->routeDel(key(17)), Hw::Route());
   EXPECT_EQ(s->routeDel(key(16)), route(16, 7, Mpls::mplsIp_, 3));
   EXPECT_EQ(seen.heard.size(), 3u);
   // The flag starts false, so this write is silent. Of the two writes of true that follow, the
   // first is heard, taking the total from 3 to 4.
   s->nexthopResolutionAllowDefaultRouteIs(false);
   s->nexthopResolutionAllowDefaultRouteIs(true);
   s->nexthopResolutionAllowDefaultRouteIs(true);
   EXPECT_EQ(seen.heard.back(), "resolution");
   EXPECT_EQ(seen.heard.size(), 4u);
}

TEST(HardwareStatus, AdjacencyBaseLooksInTheCollectionOfTheKeysType) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> ip = s->adjacencyIs(3);
   Ptr<Hw::PwAdjacency> pw = s->pwAdjacencyIs(7);
   Ptr<Hw::ExtFecAdjacency> fec = s->extFecAdjacencyIs(8);
   Ptr<Hw::MulticastAdjacency> mc = s->multicastAdjacencyIs(9, Mpls::ViaSet());
   // Shares index 3 with the IP adjacency. The lookups below must answer the IP one or null, never
   // this one, as no key type leads to the layer-2 collection.
   s->l2AdjacencyIs(3);
   struct Case {
      U64 index;
      U32 type;
      Hw::AdjacencyBase const* expected;
   } const cases[] = {
      {3, Mpls::mplsIp_, ip.ptr()},        {7, Mpls::mplsPseudowire_, pw.ptr()},
      {8, Mpls::mplsExternalFec_, fec.ptr()}, {9, Mpls::mplsMulticast_, mc.ptr()},
      {7, Mpls::mplsIp_, nullptr},         {3, Mpls::mplsPseudowire_, nullptr},
      {0, Mpls::mplsUnknown_, nullptr},    {3, Mpls::mplsUnknown_, nullptr},
      {3, 9, nullptr},                     {4, Mpls::mplsIp_, nullptr},
   };
   // The null cases pair an index that exists with the wrong type (7 as IP, 3 as pseudowire), use
   // the unknown type or the number 9, which select no collection, or use an index that is absent
   // (4 as IP).
   for (Case const& c : cases) {
      SCOPED_TRACE(std::to_string(c.index) + "/" + std::to_string(c.type));
      EXPECT_EQ(s->adjacencyBase(Hw::AdjacencyBaseKey(c.index, Mpls::AdjacencyType(c.type))).ptr(), c.expected);
   }
   EXPECT_EQ(pw->adjKey(), Hw::AdjacencyBaseKey(7, Mpls::mplsPseudowire_));
   // Called through the base reference, adjKey must still carry the type of the derived kind.
   Hw::AdjacencyBase const& base = *ip;
   EXPECT_EQ(base.adjKey(), Hw::AdjacencyBaseKey(3, Mpls::mplsIp_));
}

TEST(HardwareStatus, DestructionRemovesEveryAdjacencyOneByOneAndDropsRoutesSilently) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = s->adjacencyIs(1);
   s->l2AdjacencyIs(2);
   for (U32 l : {16, 17, 18}) s->routeIs(route(l, 1));
   // Attached after the setup, so it records the destruction alone.
   StatusRecorder seen(s);
   // Drops the last owning reference, so the status is destroyed here; the recorder must not keep
   // it alive.
   s = nullptr;
   // The layer-2 adjacency goes before the IP one, and the three routes leave no entry. The
   // adjacency still held in a outlives the status with its parent cleared.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"l2 2", "adj 1"}));
   EXPECT_EQ(a->parent(), nullptr);
}

TEST(HardwareValues, KeysAndRoutesPrintAndParseBack) {
   Hw::AdjacencyBaseKey const k(7, Mpls::mplsPseudowire_);
   std::string const t = Hw::valueToStrep(k).str();
   EXPECT_EQ(t, "Value('Mpls::Hardware::AdjacencyBaseKey', ** {'index': 7, 'adjType': mplsPseudowire})");
   // The string is a named object because the parsing constructor reads through iterators into it,
   // which must stay valid during the parse.
   Kiv::String const ks(t);
   auto c = ks.begin();
   EXPECT_EQ(Hw::AdjacencyBaseKey(c, ks.end()), k);
   Hw::Route const r = route(16, 7, Mpls::mplsPseudowire_, 2);
   Kiv::String const rs = Hw::valueToStrep(r);
   auto rc = rs.begin();
   EXPECT_EQ(Hw::Route(rc, rs.end()), r);
   // The routes share label 16 and differ only in the adjacency index, 7 against 8, so equality
   // must look beyond the key.
   EXPECT_NE(route(16, 7), route(16, 8));
   EXPECT_NE(route(16, 7), route(16, 7, Mpls::mplsIp_, 1));
}

// What an adjacency observer hears; the base-class observer hears only onUnprogrammed.
class AdjacencyRecorder : public Recorder<Hw::Adjacency::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onUnprogrammed() override { heard.push_back("unprogrammed"); }
   // Records the out label, so a test can tell which via a notice was about.
   void onVia(Hw::Via const& v) override { heard.push_back("via " + std::to_string(v.l2Via().outLabel().value())); }
   void onL2Adjacency() override { heard.push_back("link"); }
};

// Subscribes at the level of AdjacencyBase, so the same recorder attaches to an adjacency here and
// to an adjacency set further down.
class BaseRecorder : public Recorder<Hw::AdjacencyBase::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onUnprogrammed() override { heard.push_back("unprogrammed"); }
};

TEST(HardwareAdjacency, ViasLinksAndSubclassOnlyNotification) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = s->adjacencyIs(7);
   EXPECT_EQ(a->adjType(), Mpls::mplsIp_);
   EXPECT_EQ(a->adjKey(), Hw::AdjacencyBaseKey(7, Mpls::mplsIp_));
   AdjacencyRecorder seen(a);
   // Attached to the same entity as the recorder above, to show which notices reach a base-class
   // observer.
   BaseRecorder base(a);
   Hw::Via const v = hwVia("10.0.0.1", 100);
   a->viaIs(v, true);
   a->viaIs(v, true);
   a->viaIs(v, false);
   // The stored value is false but the via is still a member, so reading false doesn't mean
   // absent.
   EXPECT_FALSE(a->via(v));
   EXPECT_TRUE(a->viaContains(v));
   // Both deletions answer false: the first is the stored value, the second the default for an
   // absent via.
   EXPECT_FALSE(a->viaDel(v));
   EXPECT_FALSE(a->viaDel(v));
   // Five calls give three notices: the insertion, the change from true to false, and the first
   // deletion. Writing true again and deleting an absent via are silent.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"via 100", "via 100", "via 100"}));
   for (U32 l : {1, 2, 3}) a->viaIs(hwVia("10.0.0.1", l), true);
   seen.heard.clear();
   a->viaDelAll();
   // Clearing notifies once for each via, so an observer that follows members needs no separate
   // event for it.
   EXPECT_EQ(seen.heard.size(), 3u);
   EXPECT_EQ(a->viaSize(), 0u);

   seen.heard.clear();
   Ptr<Hw::L2Adjacency> l2 = s->l2AdjacencyIs(7);
   l2->l2ViaSetIs(l2ViaSet({16, 17}));
   a->l2AdjacencyIs(l2);
   // Linking the same entity again is silent, as is the repeated flag below.
   a->l2AdjacencyIs(l2);
   a->unprogrammedIs(true);
   a->unprogrammedIs(true);
   // The link keeps the layer-2 adjacency after its owner dropped it.
   s->l2AdjacencyDel(7);
   // With the collection entry and this reference gone, the link is what keeps the layer-2
   // adjacency alive.
   l2 = nullptr;
   ASSERT_TRUE(a->l2Adjacency());
   EXPECT_EQ(a->l2Adjacency()->l2ViaSet(), l2ViaSet({16, 17}));
   a->l2AdjacencyIs(nullptr);
   // The link is already null, so this second clearing adds no notice.
   a->l2AdjacencyIs(nullptr);
   EXPECT_FALSE(a->l2Adjacency());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"link", "unprogrammed", "link"}));
   // The base recorder was attached throughout, yet it heard none of the via or link changes, just
   // the one change of the flag.
   EXPECT_EQ(base.heard, std::vector<std::string>{"unprogrammed"});
}

TEST(HardwareAdjacency, KindsAnswerTheirTypeAndNotifyOnlyOnChange) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::PwAdjacency> pw = s->pwAdjacencyIs(2);
   Ptr<Hw::ExtFecAdjacency> fec = s->extFecAdjacencyIs(3);
   Ptr<Hw::MulticastAdjacency> mc = s->multicastAdjacencyIs(4, viaSet({"10.0.0.1", "10.0.0.2"}));
   EXPECT_EQ(pw->adjType(), Mpls::mplsPseudowire_);
   EXPECT_EQ(fec->adjKey(), Hw::AdjacencyBaseKey(3, Mpls::mplsExternalFec_));
   EXPECT_EQ(mc->adjType(), Mpls::mplsMulticast_);
   EXPECT_EQ(fec->fecId(), Glima::Fib::FecId(0));
   EXPECT_EQ(int(fec->labelAction()), 0);
   EXPECT_EQ(fec->payloadType(), Mpls::undefinedPayload_);
   EXPECT_EQ(mc->viaSet(), viaSet({"10.0.0.1", "10.0.0.2"}));

   struct PwSeen : Recorder<Hw::PwAdjacency::NotifieeConst> {
      using Recorder::Recorder;
      void onVia() override { heard.push_back("via"); }
   } pwSeen(pw);
   Mpls::PwVia v = pwVia("Ethernet1");
   pw->viaIs(v);
   pw->viaIs(v);
   // Flipping the control word is enough to make the value differ, so three writes give two
   // notices.
   v.controlWordPresentIs(true);
   pw->viaIs(v);
   EXPECT_EQ(pwSeen.heard.size(), 2u);

   struct FecSeen : Recorder<Hw::ExtFecAdjacency::NotifieeConst> {
      using Recorder::Recorder;
      void onFecId() override { heard.push_back("fecId"); }
      void onLabelAction() override { heard.push_back("labelAction"); }
      void onPayloadType() override { heard.push_back("payloadType"); }
   } fecSeen(fec);
   fec->fecIdIs(Glima::Fib::FecId(5));
   // This id has the same low 32 bits as the 5 before it. A comparison cut to 32 bits would find
   // them equal and lose the second fecId notice.
   fec->fecIdIs(Glima::Fib::FecId(5 | (U64(1) << 40)));
   fec->fecIdIs(Glima::Fib::FecId(5 | (U64(1) << 40)));
   fec->labelActionIs(Ulvix::MplsLabelAction::pop);
   fec->payloadTypeIs(Mpls::ipv6_);
   fec->payloadTypeIs(Mpls::ipv6_);
   // Six writes, four notices: the repeated FEC id and the repeated payload type are silent.
   EXPECT_EQ(fecSeen.heard, (std::vector<std::string>{"fecId", "fecId", "labelAction", "payloadType"}));
}

TEST(HardwareAdjacencySet, MembersNotifyOnlyOnChangeAndNullRemoves) {
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = s->adjacencyIs(1), b = s->adjacencyIs(2);
   // The set comes from its own factory and not from the status, but holds references to
   // adjacencies the status created.
   Ptr<Hw::AdjacencySet> set = Hw::adjacencySetFactory(1);
   EXPECT_EQ(set->index(), 1u);
   EXPECT_EQ(set->name(), Kiv::Name());
   EXPECT_EQ(set->bestMetric(), Mpls::RouteMetric(0));
   EXPECT_EQ(set->adjType(), Mpls::mplsIp_);
   EXPECT_EQ(set->adjKey(), a->adjKey()) << "an adjacency set has the key of the IP adjacency of its index";
   // The recorded "adj N" gives the metric a member is stored under, not the index of its
   // adjacency: below, putting a, whose index is 1, under metric 2 is heard as "adj 2".
   SetRecorder seen(set);
   BaseRecorder base(set);
   Mpls::RouteMetric const m1(1), m2(2);
   // The steps run in order on one set, and each relies on the state left by those before.
   // Reordering or inserting one changes the expected notices and sizes after it.
   struct Step {
      char const* what;
      std::function<void()> change;
      std::vector<std::string> heard;   // what the set observer hears
      U32 size;
   } const steps[] = {
      {"null on an absent metric", [&] { set->adjacencyIs(m1, nullptr); }, {}, 0},
      {"insert", [&] { set->adjacencyIs(m1, a); }, {"adj 1"}, 1},
      {"the same entity again", [&] { set->adjacencyIs(m1, a); }, {}, 1},
      {"replace", [&] { set->adjacencyIs(m1, b); }, {"adj 1"}, 1},
      {"a second metric", [&] { set->adjacencyIs(m2, a); }, {"adj 2"}, 2},
      {"null removes", [&] { set->adjacencyIs(m1, nullptr); }, {"adj 1"}, 1},
      {"deleting an absent metric", [&] { EXPECT_EQ(set->adjacencyDel(m1), nullptr); }, {}, 1},
      {"deleting answers the reference", [&] { EXPECT_EQ(set->adjacencyDel(m2), a); }, {"adj 2"}, 0},
      {"the stored best metric", [&] { set->bestMetricIs(Mpls::RouteMetric(0)); }, {}, 0},
      {"a new best metric", [&] { set->bestMetricIs(m2); }, {"best"}, 0},
      {"the base's flag", [&] { set->unprogrammedIs(true); }, {"unprogrammed"}, 0},
   };
   // The record is cleared before each step, so a step expecting nothing fails on any stray
   // notice.
   for (Step const& step : steps) {
      SCOPED_TRACE(step.what);
      seen.heard.clear();
      step.change();
      EXPECT_EQ(seen.heard, step.heard);
      EXPECT_EQ(set->adjacencySize(), step.size);
   }
   EXPECT_EQ(base.heard, std::vector<std::string>{"unprogrammed"}) << "a base observer hears only the base";
   // The best metric is stored, not worked out from the members: it stayed 0 while they came and
   // went, and now holds 2 with the set empty.
   EXPECT_EQ(set->bestMetric(), m2);

   // A member keeps its adjacency after the status dropped it; removing every member notifies each.
   set->adjacencyIs(m1, a);
   set->adjacencyIs(m2, b);
   // The status lets go of the adjacency and the next line drops the test's own reference, so the
   // set is its sole holder.
   s->adjacencyDel(1);
   a = nullptr;
   ASSERT_TRUE(set->adjacency(m1));
   EXPECT_EQ(set->adjacency(m1)->index(), 1u);
   EXPECT_EQ(set->adjacency(m1)->parent(), nullptr);
   seen.heard.clear();
   set->adjacencyDelAll();
   EXPECT_EQ(set->adjacencySize(), 0u);
   // Sorted because the order in which members are removed is not part of what is checked.
   std::sort(seen.heard.begin(), seen.heard.end());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 1", "adj 2"}));
}

// A generic observer: "<id>" or "<id>k" for a keyed call.
class Raw : public Kiv::GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   // Keeps the id and whether the call was keyed. The pointer argument is ignored, so the events
   // show which attribute changed but not its value.
   void onRawAttribute(U32 id, void const*, bool keyed) override { events.push_back(std::to_string(id) + (keyed ? "k" : "")); }
   std::vector<std::string> events;
};

TEST(HardwareAdjacencySet, Reflection) {
   using namespace Kiv;
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> a = s->adjacencyIs(4), b = s->adjacencyIs(5);
   // Built by type name from its index, as the factory builds it.
   GenericIfArgs args;
   args.push_back(genericIfOf(U64(9)));
   Ptr<GenericIf> g = genericIfNew("Mpls::Hardware::AdjacencySet", args);
   // Unwraps the typed entity behind the generic handle. From here g and set are two views of one
   // object, so a write through one can be checked through the other.
   Ptr<Hw::AdjacencySet> set = g->object<Hw::AdjacencySet>();
   ASSERT_TRUE(set);
   EXPECT_EQ(set->index(), 9u);
   Mpls::RouteMetric const m1(1), m2(2), m3(3);
   // Wraps a metric for the generic calls, which take keys and values as GenericIf. The returned
   // Ptr is a temporary that lives to the end of the full expression, long enough for the call it
   // is passed to.
   auto metric = [](Mpls::RouteMetric const& m) { return genericIfOf(&Mpls::RouteMetric::_kivType, &m); };
   // The adjacency an answer holds (null for none).
   auto target = [](Ptr<GenericIf> const& g) { return g ? g->object<Hw::Adjacency>() : Ptr<Hw::Adjacency>(); };
   // The metric is the key and the adjacency reference the value, as in the typed adjacencyIs.
   genericSet(*g, "adjacency", *metric(m1), *genericIfOf(a));
   genericSet(*g, "adjacency", *metric(m2), *genericIfOf(b));
   EXPECT_EQ(set->adjacency(m1), a);
   EXPECT_EQ(target(genericGet(*g, "adjacency", metric(m2).ptr())), b);
   EXPECT_FALSE(target(genericGet(*g, "adjacency", metric(m3).ptr()))) << "null when absent";
   EXPECT_EQ(genericCount(*g, "adjacency"), 2u);
   EXPECT_TRUE(genericContains(*g, "adjacency", *metric(m1)));
   EXPECT_FALSE(genericContains(*g, "adjacency", *metric(m3)));
   // Iteration yields metric and reference; from an absent metric it is ended.
   std::vector<std::string> walked;
   for (GenericIfIterator i(g, "adjacency"); i; ++i) {
      // Writes metric=index: metric 1 leads to the adjacency with index 4, giving "1=4".
      walked.push_back(i.key()->strRep().str() + "=" + std::to_string(target(i.value())->index()));
   }
   // The walk order is not relied on.
   std::sort(walked.begin(), walked.end());
   EXPECT_EQ(walked, (std::vector<std::string>{"1=4", "2=5"}));
   EXPECT_FALSE(GenericIfIterator(g, "adjacency", metric(m3).ptr()));
   EXPECT_EQ(target(genericDel(*g, "adjacency", *metric(m1))), a);
   // The first deletion answered the reference; the second finds nothing and answers null without
   // throwing.
   EXPECT_FALSE(target(genericDel(*g, "adjacency", *metric(m1))));
   EXPECT_EQ(set->adjacencySize(), 1u);
   // bestMetric reads and sets; other operations are refused; the base's attributes answer too.
   genericSet(*g, "bestMetric", *metric(m3));
   EXPECT_EQ(set->bestMetric(), m3);
   EXPECT_EQ(genericGet(*g, "bestMetric")->strRep().str(), "3");
   // bestMetric is a single value, not a collection, so there is no member to delete.
   EXPECT_THROW(genericDel(*g, "bestMetric", *metric(m1)), NotSupportedException);
   EXPECT_THROW(genericAttributeOp(*g, "adjacency", GenericIf::opCall), NotSupportedException);
   EXPECT_EQ(genericGet(*g, "index")->value<U64>(&Builtin<U64>::_kivType), 9u);
   // The observer bridge reports the attribute ids, keyed for a member.
   Ptr<Raw> raw = allocate<Raw>();
   Ptr<PtrInterface::NotifieeConst> bridge = genericObserve(*g, raw);
   // Metric 1 was deleted above, so this is an insertion and is heard. The best metric likewise
   // moves from 3 to 1, and the flag is set for the first time.
   set->adjacencyIs(m1, a);
   set->bestMetricIs(m1);
   set->unprogrammedIs(true);
   // 386 is the adjacency collection, keyed by metric; 387 is bestMetric and 259 the base's
   // unprogrammed flag, both without a key.
   EXPECT_EQ(raw->events, (std::vector<std::string>{"386k", "387", "259"}));
}

// Through reflection a creating write of an adjacency collection takes the member's constructor
// arguments (the index, and for a multicast adjacency its via set) and answers the member; each
// kind answers its type as a read of adjType.
TEST(HardwareStatus, ReflectionCreatesAdjacenciesFromTheirConstructorArgumentsAndReadsTheirType) {
   using namespace Kiv;
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<GenericIf> g = genericIfOf(s);
   StatusRecorder seen(s);
   Mpls::ViaSet const vs = viaSet({"10.0.0.1"});
   auto index = [](U64 i) { return genericIfOf(i); };
   auto vias = [](Mpls::ViaSet const& v) { return genericIfOf(&Mpls::ViaSet::_kivType, &v); };
   // The first argument is the index and serves again as the key when the member is read back;
   // heard is the one notice the creation should give.
   struct Case {
      char const* attr;
      GenericIfArgs args;
      Mpls::AdjacencyType type;
      char const* heard;
   };
   for (Case const& c : std::vector<Case>{
           {"adjacency", {index(1)}, Mpls::mplsIp_, "adj 1"},
           {"pwAdjacency", {index(2)}, Mpls::mplsPseudowire_, "pw 2"},
           {"extFecAdjacency", {index(3)}, Mpls::mplsExternalFec_, "extFec 3"},
           {"multicastAdjacency", {index(4), vias(vs)}, Mpls::mplsMulticast_, "mcast 4"},
        }) {
      SCOPED_TRACE(c.attr);
      seen.heard.clear();
      Ptr<GenericIf> const first = genericCreate(*g, c.attr, c.args);
      Ptr<GenericIf> const second = genericCreate(*g, c.attr, c.args);
      // Checked with ASSERT because the lines below go through this pointer.
      ASSERT_TRUE(first && first->ptrInterface());
      // Compares the entities behind the two answers, not the GenericIf wrappers, which may be
      // different objects.
      EXPECT_EQ(second->ptrInterface(), first->ptrInterface()) << "the same member, kept";
      EXPECT_EQ(genericGet(*g, c.attr, c.args[0].ptr())->ptrInterface(), first->ptrInterface());
      EXPECT_EQ(seen.heard, std::vector<std::string>{c.heard}) << "only the creation is heard";
      // The type is read from the member's virtual operation, through the base's attribute.
      Ptr<GenericIf> const type = genericGet(*first, "adjType");
      EXPECT_EQ(GenericIfImpl::unwrap<Mpls::AdjacencyType>(type.ptr(), &Mpls::_kivType_AdjacencyType, "adjType"), c.type);
      // adjType can be read but neither called nor set, as the type is fixed by the kind of
      // adjacency.
      EXPECT_THROW(genericCall(*first, "adjType", {}), NotSupportedException);
      EXPECT_THROW(genericSet(*first, "adjType", *type), NotSupportedException);
   }
   // The typed accessor must see what reflection created, including the via set passed as second
   // argument.
   Ptr<Hw::MulticastAdjacency> const m = s->multicastAdjacency(4);
   ASSERT_TRUE(m);
   EXPECT_EQ(m->viaSet(), vs);
   seen.heard.clear();
   // Refusals change nothing: another via set for the index, a key that is not the index, a
   // missing constructor argument, an argument of another type.
   EXPECT_THROW(genericCreate(*g, "multicastAdjacency", {index(4), vias(Mpls::ViaSet())}), NameInUseException);
   // Kept in a variable because the same arguments are first refused under key 6 and later
   // accepted under key 5, so the key alone makes the difference.
   GenericIfArgs const args{index(5), vias(vs)};
   EXPECT_THROW(genericAttributeOp(*g, "multicastAdjacency", GenericIf::opSet, index(6).ptr(), nullptr, &args),
                RangeException);
   // Leaving out the via set is a TypeException, the same as passing a via set where the index
   // belongs.
   EXPECT_THROW(genericCreate(*g, "multicastAdjacency", {index(5)}), TypeException);
   EXPECT_THROW(genericCreate(*g, "adjacency", {vias(vs)}), TypeException);
   EXPECT_EQ(s->multicastAdjacency(4), m);
   EXPECT_EQ(m->viaSet(), vs);
   EXPECT_FALSE(s->multicastAdjacency(5));
   // None of the refusals above may notify, just as none may leave a member at index 5.
   EXPECT_TRUE(seen.heard.empty());
   // The matching key is taken; the removal answers the member, then null.
   Ptr<GenericIf> const five = genericAttributeOp(*g, "multicastAdjacency", GenericIf::opSet, index(5).ptr(), nullptr, &args);
   EXPECT_EQ(five->ptrInterface(), s->multicastAdjacency(5).ptr());
   // Index 5 held a member, so its entity is answered; the repeat below answers null.
   EXPECT_EQ(genericDel(*g, "multicastAdjacency", *index(5))->ptrInterface(), five->ptrInterface());
   EXPECT_FALSE(genericDel(*g, "multicastAdjacency", *index(5)));
}

TEST(HardwareCapability, DefaultsSettersAndTheComputedMultiLabelLookup) {
   Ptr<Hw::Capability> c = Hw::capabilityFactory("cap");
   EXPECT_FALSE(c->mplsSupported());
   EXPECT_FALSE(c->mplsMulticastSupported());
   // The count starts at 1, so lookup of several labels is unsupported by default.
   EXPECT_EQ(c->mplsLookupLabelMaxCount(), 1u);
   EXPECT_FALSE(c->mplsMultiLabelLookupSupported());
   // Support is computed as a count above 1, so 1 and 2 are the boundary. The largest U32 guards
   // against a signed comparison, which would read it as -1 and answer false.
   struct Case {
      U32 count;
      bool multi;
   } const cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {0xFFFFFFFF, true}};
   for (Case const& k : cases) {
      c->mplsLookupLabelMaxCountIs(k.count);
      EXPECT_EQ(c->mplsMultiLabelLookupSupported(), k.multi) << k.count;
   }
   struct Seen : Recorder<Hw::Capability::NotifieeConst> {
      using Recorder::Recorder;
      void onMplsSupported() override { heard.push_back("mplsSupported"); }
      void onMplsLookupLabelMaxCount() override { heard.push_back("count"); }
      void onMplsPhpTtlSupported() override { heard.push_back("php"); }
   } seen(c);
   // The flag is already false, so this write is silent.
   c->mplsSupportedIs(false);
   c->mplsSupportedIs(true);
   c->mplsSupportedIs(true);
   c->mplsPhpTtlSupportedIs(true);
   // The loop above left the count at this value, so nothing is heard; the change to 4 gives the
   // one count notice.
   c->mplsLookupLabelMaxCountIs(0xFFFFFFFF);
   c->mplsLookupLabelMaxCountIs(4);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"mplsSupported", "php", "count"}));
}

} // namespace
