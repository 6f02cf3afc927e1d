// Reflection of every registered type of the hardware, tunnel-interface and segment-routing
// models, driven by name through the registry alone: each type is built from generic arguments
// (or refused where it cannot be), every attribute its descriptor declares is asked every
// operation code and must answer or refuse as its kind says (a creating write takes the child's
// constructor arguments and answers the child), base and framework attributes are left to the
// framework, collections are walked (an absent key gives an ended iterator), values
// come from a null pointer as their default and refuse text with characters left over, a generic
// observer hears the ids of changes, and the child-bearing entities attach their members' logs.
// Answers carry the const flag of the call (const whatever the call for a collection of
// references' entity and a function's entity result); iterators answer members with the flag of
// the object they walk; values and entities are built with the flag they are given.
#include "hw/Mpls.h"
#include "hw/MplsIntf.h"
#include "sr/Mpls.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfEntity.h"
#include "Kiv/GenericIfPlatform.h"
#include "Kiv/KivType.h"
#include "Kiv/StreamAdapter.h"
#include "support/AttrLogRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::GenericIfArgs;
using Kiv::KivAttr;
using Kiv::KivType;
using Kiv::Ptr;
using namespace Kiv::KindWord;

bool swept(std::string const& n) {
   for (char const* prefix : {"Mpls::Hardware::", "Mpls::SegmentRouting::", "Glima::SegmentRouting::"}) {
      if (n.rfind(prefix, 0) == 0) return true;
   }
   return n == "Ulvix::TunnelTapIntfId" || n == "Ulvix::MplsTapIntfConstants" || n == "Mpls::MtiStatus" ||
          n == "Mpls::MtiStatusDir";
}

std::vector<KivType const*> sweptTypes() {
   std::vector<KivType const*> out;
   for (KivType const* t : Kiv::typeNodes()) {
      if (swept(t->name)) out.push_back(t);
   }
   return out;
}

bool isEntity(KivType const* t) {
   return t->kind == entityWithAttrLog || t->kind == entityWithAttrLogOnPlatformBase || t->kind == entity;
}

// The attribute record of a name in the type or its bases.
KivAttr const* attrOf(KivType const* t, std::string_view name) {
   for (; t; t = t->base) {
      if (KivAttr const* a = t->attr(name)) return a;
   }
   return nullptr;
}

// A generic value of the type: its default (through the descriptor's null pointer), a name for
// Kiv::Name, null for a reference kind.
Ptr<GenericIf> defaultOf(KivType const* t) {
   if (!t) return nullptr;
   if (t == &Kiv::Builtin<Kiv::Name>::_kivType) return Kiv::genericIfOf(Kiv::Name("sweep"));
   if (t == &Kiv::Builtin<Kiv::String>::_kivType) return Kiv::genericIfOf(Kiv::String("tunnelTap0"));
   if (isEntity(t) || t->kind == object || t->kind == stateMachine) return nullptr;
   if (t->kind == builtin) {
      U64 const zero[2] = {0, 0};   // the largest builtin is 8 bytes
      return Kiv::genericIfOf(t, zero);
   }
   if (t->kind == enumeration) {
      unsigned const zero = 0;
      return Kiv::genericIfOf(t, &zero);
   }
   return Kiv::kivFnAs<Kiv::GenericIfFn::FromPointer>(t->fromPointer)(t, nullptr, 0);
}

// The constructor arguments of a type, each its default.
GenericIfArgs defaultArgs(KivType const* t) {
   GenericIfArgs args;
   for (Kiv::KivParam const* p = t->ctorArgs; p && p->name; ++p) {
      KivAttr const* a = attrOf(t, p->name);
      KivType const* pt = std::string(p->type) == "Kiv::Name" ? &Kiv::Builtin<Kiv::Name>::_kivType
                          : a                                  ? a->type
                                                               : Kiv::typeNode(p->type);
      args.push_back(defaultOf(pt));
   }
   return args;
}

// The types that cannot be built through reflection.
std::set<std::string> const notConstructible = {
   "Mpls::SegmentRouting::PrefixList", "Mpls::SegmentRouting::AdjacencySegment", "Mpls::Hardware::AdjacencyBase",
   "Mpls::Hardware::PwAdjacency", "Mpls::Hardware::ExtFecAdjacency"};

// The owned single children of the swept entities.
std::set<std::string> const ownedChildren = {"peerReachabilityTable", "nhIpTable"};

// The attributes whose write creates a child from the child's constructor arguments: owned
// children and instantiating collections.
std::set<std::string> const creating = {
   "Mpls::Hardware::Status::l2Adjacency",       "Mpls::Hardware::Status::adjacency",
   "Mpls::Hardware::Status::pwAdjacency",       "Mpls::Hardware::Status::extFecAdjacency",
   "Mpls::Hardware::Status::multicastAdjacency", "Mpls::MtiStatusDir::mtiStatus",
   "Mpls::SegmentRouting::Status::peerReachabilityTable", "Mpls::SegmentRouting::Status::nhIpTable",
   "Mpls::SegmentRouting::Status::adjacencySegment", "Mpls::SegmentRouting::Status::pfxSegmentFlagsTable",
   "Mpls::SegmentRouting::IpReachabilityTable::ipReachability"};

// What one operation did: "ok", "unsupported" (the framework's operation-not-supported error) or
// another exception's text.
std::string outcome(std::function<void()> const& op) {
   try {
      op();
      return "ok";
   } catch (Kiv::NotSupportedException const&) {
      return "unsupported";
   } catch (std::exception const& e) {
      return e.what();
   }
}

bool isFunction(KivAttr const& a) { return a.params != nullptr || a.flags == 0x101000ff; }
bool isCollection(KivAttr const& a) { return a.keyType != nullptr; }
bool takesNoArguments(KivAttr const& a) { return !a.params || !a.params[0].name; }

// The built object of each swept type (null for those that cannot be built).
Ptr<GenericIf> build(KivType const* t) {
   if (t->kind == enumeration) return nullptr;
   if (notConstructible.count(t->name)) return nullptr;
   return Kiv::genericIfNew(t->name, defaultArgs(t));
}

TEST(ReflectionSweep, EveryTypeOfTheModelsIsReachedByName) {
   std::vector<KivType const*> const types = sweptTypes();
   // 14 hardware types, the tap id and its constants, the two tunnel-interface entities, 11
   // state-database and 8 shared-memory segment-routing types.
   EXPECT_EQ(types.size(), 37u);
   for (KivType const* t : types) {
      SCOPED_TRACE(t->name);
      EXPECT_EQ(Kiv::typeNode(t->name), t);
      if (t->kind == enumeration) {
         EXPECT_EQ(t->attributeOp, nullptr) << "enumerations carry only the framework's hooks";
         EXPECT_NE(t->fromPointer, nullptr);
         EXPECT_NE(t->fromText, nullptr);
         continue;
      }
      EXPECT_NE(t->attributeOp, nullptr);
      if (notConstructible.count(t->name)) {
         EXPECT_EQ(t->fromCtorArgs, nullptr);
         EXPECT_EQ(outcome([&] { Kiv::genericIfNew(t->name, defaultArgs(t)); }), "unsupported");
         continue;
      }
      Ptr<GenericIf> g;
      EXPECT_EQ(outcome([&] { g = build(t); }), "ok");
      ASSERT_TRUE(g);
      EXPECT_EQ(g->type(), t);
   }
}

TEST(ReflectionSweep, ValuesComeFromANullPointerAsTheirDefaultAndRefuseTrailingText) {
   for (KivType const* t : sweptTypes()) {
      if (isEntity(t) || t->kind == enumeration) continue;
      SCOPED_TRACE(t->name);
      Ptr<GenericIf> const d = Kiv::kivFnAs<Kiv::GenericIfFn::FromPointer>(t->fromPointer)(t, nullptr, 0);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->type(), t);
      if (!t->ctorArgs || !t->ctorArgs[0].name) {
         // Without constructor arguments, construction from none gives the same default.
         EXPECT_EQ(Kiv::genericIfNew(t->name, {})->strRep(), d->strRep());
      }
      // A default value's text read back gives it again; a character more is refused.
      std::string const text = d->strRep().str();
      std::string const back = outcome([&] { EXPECT_EQ(Kiv::genericIfFromText(t, text)->strRep().str(), text); });
      if (back == "ok") {
         EXPECT_NE(outcome([&] { Kiv::genericIfFromText(t, text + "x"); }), "ok");
      }
   }
}

TEST(ReflectionSweep, EveryDeclaredAttributeAnswersOrRefusesEachCodeAsItsKindSays) {
   unsigned own = 0, inherited = 0, calls = 0, collections = 0, created = 0;
   for (KivType const* t : sweptTypes()) {
      Ptr<GenericIf> const g = t->kind == enumeration ? nullptr : build(t);
      if (!g) continue;
      void* const self = g->voidPtrIs(t);
      auto const hook = Kiv::kivFnAs<Kiv::GenericIfFn::AttributeOp>(t->attributeOp);
      for (U32 i = 0; i < t->attrCount; ++i) {
         KivAttr const& a = t->attrs[i];
         SCOPED_TRACE(std::string(t->name) + "::" + a.name);
         if (a.owner != t) {
            // A framework or base attribute: the type's own hook leaves it to the framework.
            bool notHandled = false;
            Ptr<GenericIf> r = hook(self, 0, GenericIf::AttributeOp{&a, GenericIf::opGet}, nullptr, nullptr, nullptr,
                                    &notHandled);
            EXPECT_TRUE(notHandled);
            EXPECT_FALSE(r);
            ++inherited;
            continue;
         }
         ++own;
         Ptr<GenericIf> const key = isCollection(a) ? defaultOf(a.keyType) : nullptr;
         auto run = [&](U32 code) {
            return outcome([&] { Kiv::genericAttributeOp(*g, &a, code, key.ptr(), nullptr, nullptr); });
         };
         if (isFunction(a)) {
            for (U32 code : {0u, 1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(run(code), "unsupported") << code;
            if (takesNoArguments(a)) {
               GenericIfArgs const none;
               EXPECT_EQ(outcome([&] { Kiv::genericAttributeOp(*g, &a, GenericIf::opCall, nullptr, nullptr, &none); }),
                         "ok");
               ++calls;
            }
            continue;
         }
         EXPECT_EQ(run(GenericIf::opCall), "unsupported");
         EXPECT_EQ(run(GenericIf::opGet), "ok");
         if (isCollection(a)) {
            ++collections;
            // A new object's collections are empty: count 0, the default key no member, and both
            // iterators ended.
            Ptr<GenericIf> n;
            EXPECT_EQ(outcome([&] { n = Kiv::genericAttributeOp(*g, &a, GenericIf::opCount, nullptr, nullptr, nullptr); }), "ok");
            if (n) {
               EXPECT_EQ(n->strRep().str(), "0");
            }
            EXPECT_EQ(run(GenericIf::opSizeFigure), "ok");
            EXPECT_EQ(run(GenericIf::opContains), "ok");
            EXPECT_FALSE(Kiv::genericContains(*g, a.name, *key));
            Kiv::GenericIfIterator from(g, a.name);
            EXPECT_FALSE(from);
            Kiv::GenericIfIterator at(g, a.name, key.ptr());
            EXPECT_FALSE(at);
         }
         if (creating.count(std::string(t->name) + "::" + a.name)) {
            // A creating write from the child's default constructor arguments answers the child,
            // and again the same one; a collection then holds it under the first argument.
            ++created;
            GenericIfArgs const args = defaultArgs(a.type);
            Ptr<GenericIf> first, second;
            EXPECT_EQ(outcome([&] { first = Kiv::genericCreate(*g, a.name, args); }), "ok");
            EXPECT_EQ(outcome([&] { second = Kiv::genericCreate(*g, a.name, args); }), "ok");
            ASSERT_TRUE(first && first->ptrInterface());
            EXPECT_EQ(first->type(), a.type);
            EXPECT_EQ(second->ptrInterface(), first->ptrInterface());
            Ptr<GenericIf> const held = Kiv::genericGet(*g, a.name, isCollection(a) ? args[0].ptr() : nullptr);
            EXPECT_EQ(held->ptrInterface(), first->ptrInterface());
         }
         if (!isCollection(a)) {
            // An owned single child also takes a removal (code 2), left out here: it would drop
            // the child the other attributes' answers stand on.
            if (!ownedChildren.count(a.name)) {
               EXPECT_EQ(run(GenericIf::opDel), "unsupported");
            }
            for (U32 code : {3u, 4u, 5u}) EXPECT_EQ(run(code), "unsupported") << code;
         }
      }
   }
   // The walk reached the attributes it is about (guards against a sweep that skips them).
   EXPECT_GE(own, 140u);
   EXPECT_GE(inherited, 90u);
   EXPECT_GE(calls, 13u);
   EXPECT_GE(collections, 20u);
   EXPECT_EQ(created, creating.size());
}

// A generic observer that records the ids it hears, keyed ones with a '*'.
class RawRecorder : public GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   ~RawRecorder() override = default;
   void onRawAttribute(U32 id, void const*, bool keyed) override {
      heard.push_back(std::to_string(id) + (keyed ? "*" : ""));
   }
   std::vector<std::string> heard;
};

TEST(ReflectionSweep, AGenericObserverHearsTheIdOfEachChange) {
   namespace Sr = Mpls::SegmentRouting;
   namespace Hw = Mpls::Hardware;
   struct Case {
      char const* what;
      Ptr<Kiv::Entity> entity;
      std::function<void()> change;
      std::vector<std::string> heard;
   };
   Ptr<Sr::Status> sr = Sr::statusFactory("sr");
   Ptr<Hw::Status> hw = Hw::statusFactory("hw");
   Ptr<Hw::Capability> cap = Hw::capabilityFactory("cap");
   Ptr<Mpls::MtiStatusDir> dir = Mpls::mtiStatusDirFactory("mti");
   Ptr<Mpls::MtiStatus> mti = dir->mtiStatusIs(Ulvix::IntfId(Kiv::String("Ethernet1")), 1);
   Ulvix::IpGenPrefix const p(Kiv::String("10.0.0.0/8"));
   Mpls::RouterId const rid(Mpls::isis_, 1, 0);
   for (Case const& c : std::vector<Case>{
           {"a scalar", sr, [&] { sr->v4FrrEnabledIs(true); }, {"266"}},
           {"a keyed collection", sr, [&] { sr->localReachabilityIs(p, false); }, {"261*"}},
           {"an owned child", sr, [&] { sr->nhIpTableIs("other"); }, {"263"}},
           {"an instantiating collection", sr, [&] { sr->pfxSegmentFlagsTableIs(rid); }, {"265*"}},
           {"an adjacency", hw, [&] { hw->adjacencyIs(4); }, {"259*"}},
           {"a capability", cap, [&] { cap->mplsSupportedIs(true); }, {"258"}},
           {"a base attribute of a tunnel status", mti, [&] { mti->mtuIs(1500); }, {"264"}},
           {"a base collection of a tunnel status", mti, [&] { mti->macLayerAdditionalStatusIs("fec", "rs"); }, {"403*"}},
           {"a tunnel directory's member", dir, [&] { dir->mtiStatusIs(Ulvix::IntfId(Kiv::String("Ethernet2")), 1); },
            {"386*"}},
           {"a tunnel directory's base attribute", dir, [&] { dir->genIdMarkerIs(5); }, {"258"}},
        }) {
      SCOPED_TRACE(c.what);
      Ptr<RawRecorder> rec = Kiv::allocate<RawRecorder>();
      Ptr<Kiv::PtrInterface::NotifieeConst> bridge = Kiv::genericObserve(*Kiv::genericIfOf(c.entity), rec);
      c.change();
      EXPECT_EQ(rec->heard, c.heard);
   }
}

TEST(ReflectionSweep, ChildBearingEntitiesAttachTheirMembersLogs) {
   namespace Sr = Mpls::SegmentRouting;
   namespace Hw = Mpls::Hardware;
   Mpls::RouterId const rid(Mpls::isis_, 1, 0);
   Ptr<Sr::Status> sr = Sr::statusFactory("sr");
   Ptr<Sr::IpReachabilityTable> reach = sr->peerReachabilityTable();
   Ptr<Hw::Status> hw = Hw::statusFactory("hw");
   Ptr<Mpls::MtiStatusDir> dir = Mpls::mtiStatusDirFactory("mti");
   struct Case {
      Ptr<Kiv::Entity> parent;
      char const* attr;
      std::function<Ptr<Kiv::Entity>()> member;
      Kiv::AttributeId id;
   };
   for (Case const& c : std::vector<Case>{
           {sr, "adjacencySegment",
            [&] { return Ptr<Kiv::Entity>(sr->adjacencySegmentIs(Sr::AdjacencySegmentKey(Sr::SegmentIdentifier(16, false), false))); },
            264},
           {sr, "pfxSegmentFlagsTable", [&] { return Ptr<Kiv::Entity>(sr->pfxSegmentFlagsTableIs(rid)); }, 265},
           {sr, "peerReachabilityTable", [&] { return Ptr<Kiv::Entity>(sr->peerReachabilityTable()); }, 262},
           {reach, "ipReachability", [&] { return Ptr<Kiv::Entity>(reach->ipReachabilityIs(rid)); }, 258},
           {hw, "adjacency", [&] { return Ptr<Kiv::Entity>(hw->adjacencyIs(7)); }, 259},
           {dir, "mtiStatus", [&] { return Ptr<Kiv::Entity>(dir->mtiStatusIs(Ulvix::IntfId(Kiv::String("Ethernet3")), 2)); },
            386},
        }) {
      SCOPED_TRACE(c.attr);
      Kiv::NboAttrLog::Loopback link;
      Ptr<Kiv::Entity::KivNboAttrLogSa> sa =
         c.parent->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.a()->out());
      sa->kivInstantiateSerialize();
      link.pump();
      Ptr<Kiv::Entity> member = c.member();
      link.pump();
      link.a()->out()->takeAll();
      ASSERT_TRUE(link.a()->adapterFor(member.ptr()));
      // Attached again through the type's hook: the member's adapter stays and its child record
      // goes out once more.
      KivType const* t = c.parent->fwkType();
      Kiv::AttrLog::childAttrLogIs(t, c.attr, member.ptr(), link.a()->out());
      std::vector<AttrLogTestSupport::Rec> const recs = AttrLogTestSupport::decode(link.a()->out()->takeAll());
      ASSERT_FALSE(recs.empty());
      EXPECT_EQ(recs[0].attr, c.id);
      EXPECT_EQ(recs[0].kind, 0x97);
      // Another name goes to the framework's default, which refuses it.
      EXPECT_ANY_THROW(Kiv::AttrLog::childAttrLogIs(t, "noSuchAttribute", member.ptr(), link.a()->out()));
   }
}

TEST(ReflectionSweep, StatusChildrenThroughReflectionNotifyOnlyRealChanges) {
   namespace Sr = Mpls::SegmentRouting;
   Ptr<Sr::Status> sr = Sr::statusFactory("sr");
   Ptr<GenericIf> g = Kiv::genericIfOf(sr);
   Ptr<RawRecorder> rec = Kiv::allocate<RawRecorder>();
   Ptr<Kiv::PtrInterface::NotifieeConst> bridge = Kiv::genericObserve(*g, rec);
   Mpls::RouterId const rid(Mpls::isis_, 1, 0);
   Sr::AdjacencySegmentKey const k(Sr::SegmentIdentifier(16, false), false);

   // A creating write twice with the same constructor arguments answers the same child; only
   // the first is heard. Owned children take the child's name, instantiating collections the
   // member's key.
   struct Case {
      char const* attr;
      Ptr<GenericIf> arg;
      std::function<Ptr<Kiv::Entity>()> held;
      char const* heard;
   };
   for (Case const& c : std::vector<Case>{
           {"peerReachabilityTable", Kiv::genericIfOf(Kiv::Name("peers")), [&] { return Ptr<Kiv::Entity>(sr->peerReachabilityTable()); },
            "262"},
           {"nhIpTable", Kiv::genericIfOf(Kiv::Name("nh")), [&] { return Ptr<Kiv::Entity>(sr->nhIpTable()); }, "263"},
           {"adjacencySegment", Kiv::genericIfOf(&Sr::AdjacencySegmentKey::_kivType, &k),
            [&] { return Ptr<Kiv::Entity>(sr->adjacencySegment(k)); }, "264*"},
           {"pfxSegmentFlagsTable", Kiv::genericIfOf(&Mpls::RouterId::_kivType, &rid),
            [&] { return Ptr<Kiv::Entity>(sr->pfxSegmentFlagsTable(rid)); }, "265*"},
        }) {
      SCOPED_TRACE(c.attr);
      rec->heard.clear();
      Ptr<GenericIf> const first = Kiv::genericCreate(*g, c.attr, {c.arg});
      Ptr<GenericIf> const second = Kiv::genericCreate(*g, c.attr, {c.arg});
      ASSERT_TRUE(first && first->ptrInterface());
      EXPECT_EQ(first->ptrInterface(), c.held().ptr());
      EXPECT_EQ(second->ptrInterface(), first->ptrInterface());
      EXPECT_EQ(rec->heard, std::vector<std::string>{c.heard});
      // Without its argument, or with one of another type, the write is refused and nothing is heard.
      rec->heard.clear();
      EXPECT_THROW(Kiv::genericCreate(*g, c.attr, {}), Kiv::TypeException);
      EXPECT_THROW(Kiv::genericCreate(*g, c.attr, {Kiv::genericIfOf(U32(1))}), Kiv::TypeException);
      EXPECT_EQ(c.held().ptr(), first->ptrInterface());
      EXPECT_TRUE(rec->heard.empty());
   }
   EXPECT_EQ(sr->peerReachabilityTable()->name(), Kiv::Name("peers")) << "renamed: the table built first was replaced";
   // A segment's sid is read as a value (the key's identifier), not called.
   Ptr<GenericIf> const segment = Kiv::genericIfOf(sr->adjacencySegment(k));
   EXPECT_EQ(Kiv::genericGet(*segment, "sid")->strRep(), Kiv::genericIfOf(&Sr::SegmentIdentifier::_kivType, &k.sid())->strRep());
   EXPECT_THROW(Kiv::genericCall(*segment, "sid", {}), Kiv::NotSupportedException);

   // Removing the owned table answers it; removing it once more, when it is already gone,
   // changes nothing, is not heard and answers a wrapped null entity.
   Ptr<Kiv::Entity> const table = sr->peerReachabilityTable();
   rec->heard.clear();
   Ptr<GenericIf> const removed = Kiv::genericAttributeOp(*g, "peerReachabilityTable", GenericIf::opDel, nullptr, nullptr, nullptr);
   ASSERT_TRUE(removed);
   EXPECT_EQ(removed->ptrInterface(), table.ptr());
   EXPECT_EQ(rec->heard, std::vector<std::string>{"262"});
   rec->heard.clear();
   Ptr<GenericIf> const again = Kiv::genericAttributeOp(*g, "peerReachabilityTable", GenericIf::opDel, nullptr, nullptr, nullptr);
   ASSERT_TRUE(again);
   EXPECT_EQ(again->ptrInterface(), nullptr);
   EXPECT_FALSE(sr->peerReachabilityTable());
   EXPECT_TRUE(rec->heard.empty());
   // An instantiating collection's removal of an absent member answers null.
   EXPECT_TRUE(Kiv::genericDel(*g, "adjacencySegment", *Kiv::genericIfOf(&Sr::AdjacencySegmentKey::_kivType, &k)));
   EXPECT_FALSE(Kiv::genericDel(*g, "adjacencySegment", *Kiv::genericIfOf(&Sr::AdjacencySegmentKey::_kivType, &k)));
}


// A wrapper of `object` built with the const flag `flag`.
Ptr<GenericIf> wrapped(Ptr<Kiv::PtrInterface> const& object, U32 flag) {
   return Kiv::GenericIfImpl::wrap(object->fwkType(), static_cast<Kiv::PtrInterface const*>(object.ptr()), flag);
}

TEST(ReflectionConst, AnswersCarryTheCallsConstFlagButForTheAlwaysConstOnes) {
   namespace Hw = Mpls::Hardware;
   namespace Sr = Mpls::SegmentRouting;
   Ptr<Hw::Status> hw = Hw::statusFactory("hw");
   Ptr<Hw::Adjacency> adj = hw->adjacencyIs(4);
   Ptr<Hw::L2Adjacency> l2 = hw->l2AdjacencyIs(4);
   adj->l2AdjacencyIs(l2);
   Ptr<Hw::AdjacencySet> set = Hw::adjacencySetFactory(4);
   Mpls::RouteMetric const m1(1);
   set->adjacencyIs(m1, adj);
   Ptr<Sr::Status> sr = Sr::statusFactory("sr");
   Ptr<Kiv::Entity> const peers(sr->peerReachabilityTableIs("peers"));
   Hw::AdjacencyBaseKey const adjKey(4, Mpls::mplsIp_);
   Ptr<GenericIf> const metric = Kiv::genericIfOf(&Mpls::RouteMetric::_kivType, &m1);
   Ptr<GenericIf> const index = Kiv::genericIfOf(U64(4));

   struct Case {
      char const* what;
      Ptr<Kiv::PtrInterface> object;   // what the call is made on
      std::function<Ptr<GenericIf>(GenericIf const&)> op;
      Kiv::PtrInterface const* answers;   // the entity answered, null for a value
      bool alwaysConst;
   };
   std::vector<Case> const cases{
      {"owned child read", sr, [](GenericIf const& g) { return Kiv::genericGet(g, "peerReachabilityTable"); }, peers.ptr(), false},
      {"owned child created again", sr,
       [](GenericIf const& g) { return Kiv::genericCreate(g, "peerReachabilityTable", {Kiv::genericIfOf(Kiv::Name("peers"))}); },
       peers.ptr(), false},
      {"member read", hw, [&](GenericIf const& g) { return Kiv::genericGet(g, "adjacency", index.ptr()); }, adj.ptr(), false},
      {"member created again", hw, [&](GenericIf const& g) { return Kiv::genericCreate(g, "adjacency", {index}); }, adj.ptr(),
       false},
      {"reference read", adj, [](GenericIf const& g) { return Kiv::genericGet(g, "l2Adjacency"); }, l2.ptr(), false},
      {"parent read", adj, [](GenericIf const& g) { return Kiv::genericGet(g, "parent"); }, hw.ptr(), false},
      {"value read", set, [](GenericIf const& g) { return Kiv::genericGet(g, "bestMetric"); }, nullptr, false},
      {"function's value result", adj, [](GenericIf const& g) { return Kiv::genericCall(g, "adjKey", {}); }, nullptr, false},
      {"reference collection read", set, [&](GenericIf const& g) { return Kiv::genericGet(g, "adjacency", metric.ptr()); },
       adj.ptr(), true},
      {"function's entity result", hw,
       [&](GenericIf const& g) {
          return Kiv::genericCall(g, "adjacencyBase", {Kiv::genericIfOf(&Hw::AdjacencyBaseKey::_kivType, &adjKey)});
       },
       adj.ptr(), true},
   };
   for (Case const& c : cases) {
      for (U32 const flag : {0u, 1u}) {
         SCOPED_TRACE(std::string(c.what) + (flag ? " through a const wrapper" : ""));
         Ptr<GenericIf> const g = wrapped(c.object, flag);
         ASSERT_EQ(g->isConst(), flag != 0);
         Ptr<GenericIf> const answer = c.op(*g);
         ASSERT_TRUE(answer);
         EXPECT_EQ(answer->ptrInterface(), c.answers);
         EXPECT_EQ(answer->isConst(), flag != 0 || c.alwaysConst);
      }
   }
   // The flag of the call itself, given to a non-const wrapper, is the call's too.
   EXPECT_TRUE(Kiv::genericAttributeOp(*wrapped(sr, 0), "peerReachabilityTable", GenericIf::opGet, nullptr, nullptr, nullptr, 1)
                  ->isConst());
   // Removing through a const wrapper answers the removed entities as const (a wrapped null
   // entity when there was none).
   for (Kiv::PtrInterface const* const was : {static_cast<Kiv::PtrInterface const*>(peers.ptr()),
                                              static_cast<Kiv::PtrInterface const*>(nullptr)}) {
      Ptr<GenericIf> const removed =
         Kiv::genericAttributeOp(*wrapped(sr, 1), "peerReachabilityTable", GenericIf::opDel, nullptr, nullptr, nullptr);
      ASSERT_TRUE(removed);
      EXPECT_EQ(removed->ptrInterface(), was);
      EXPECT_TRUE(removed->isConst());
   }
   Ptr<GenericIf> const removedRef = Kiv::genericDel(*wrapped(set, 1), "adjacency", *metric);
   ASSERT_TRUE(removedRef);
   EXPECT_EQ(removedRef->ptrInterface(), adj.ptr());
   EXPECT_TRUE(removedRef->isConst());
}

TEST(ReflectionConst, IteratorsAnswerMembersWithTheFlagOfTheObjectTheyWalk) {
   namespace Hw = Mpls::Hardware;
   Ptr<Hw::Status> hw = Hw::statusFactory("hw");
   hw->adjacencyIs(1);
   hw->adjacencyIs(2);
   Ptr<Hw::AdjacencySet> set = Hw::adjacencySetFactory(1);
   Mpls::RouteMetric const m1(1);
   set->adjacencyIs(m1, hw->adjacency(1));
   struct Case {
      Ptr<Kiv::PtrInterface> object;
      char const* attr;
      std::size_t members;
   };
   for (Case const& c : {Case{hw, "adjacency", 2}, Case{set, "adjacency", 1}}) {
      for (U32 const flag : {0u, 1u}) {
         SCOPED_TRACE(std::string(c.object->fwkType()->name) + "::" + c.attr + (flag ? " const" : ""));
         std::size_t seen = 0;
         for (Kiv::GenericIfIterator i(wrapped(c.object, flag), c.attr); i; ++i, ++seen) {
            Ptr<GenericIf> const member = i.value();
            ASSERT_TRUE(member && member->ptrInterface());
            EXPECT_EQ(member->isConst(), flag != 0);
         }
         EXPECT_EQ(seen, c.members);
      }
   }
}

TEST(ReflectionConst, BuiltAndReadValuesKeepTheFlagTheyAreGiven) {
   namespace Sr = Mpls::SegmentRouting;
   Sr::SegmentIdentifier const sid(16, true);
   GenericIfArgs sidArgs;
   sidArgs.push_back(Kiv::genericIfOf(U32(16)));
   sidArgs.push_back(Kiv::genericIfOf(true));
   KivType const* const sidType = &Sr::SegmentIdentifier::_kivType;
   struct Case {
      char const* what;
      std::function<Ptr<GenericIf>(U32 flag)> make;
   };
   std::vector<Case> const cases{
      {"entity from constructor arguments", [](U32 f) { return Kiv::genericIfNew("Mpls::SegmentRouting::Status", {Kiv::genericIfOf(Kiv::Name("sr"))}, f); }},
      {"value from constructor arguments", [&](U32 f) { return Kiv::genericIfNew(sidType->name, sidArgs, f); }},
      {"value from a pointer", [&](U32 f) { return Kiv::GenericIfImpl::wrap(sidType, &sid, f); }},
      {"value from text", [&](U32 f) { return Kiv::genericIfFromText(sidType, Kiv::genericIfOf(sidType, &sid)->strRep(), f); }},
      {"builtin from text", [](U32 f) { return Kiv::genericIfFromText(&Kiv::Builtin<U32>::_kivType, "5", f); }},
      {"enumeration from text",
       [](U32 f) {
          unsigned const ip = Mpls::mplsIp_;
          KivType const* const t = &Mpls::_kivType_AdjacencyType;
          return Kiv::genericIfFromText(t, Kiv::genericIfOf(t, &ip)->strRep(), f);
       }},
   };
   for (Case const& c : cases) {
      for (U32 const flag : {0u, 1u}) {
         SCOPED_TRACE(std::string(c.what) + (flag ? " as const" : ""));
         Ptr<GenericIf> const g = c.make(flag);
         ASSERT_TRUE(g);
         EXPECT_EQ(g->isConst(), flag != 0);
      }
   }
   EXPECT_EQ(Kiv::genericIfNew(sidType->name, sidArgs, 1)->strRep(), Kiv::genericIfOf(sidType, &sid)->strRep());
}

} // namespace
