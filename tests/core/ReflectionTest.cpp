// Reflection of the settings entities through the generic interface: construction by type name,
// attribute operations by name, collections, iteration, the generic observer bridge and every
// refusal with its exception.
#include "core/Mpls.h"

#include "Kiv/GenericIfEntity.h"
#include "Kiv/GenericIfPlatform.h"
#include "Omb/Dump.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::GenericIfArgs;
using Kiv::Name;
using Kiv::Ptr;
using Ulvix::IntfId;

// Goes through the same lookup and argument checks as any generic caller: the name is wrapped as a
// Kiv::Name, since a Kiv::String in its place is refused.
Ptr<GenericIf> newByName(std::string_view type, char const* name) {
   GenericIfArgs args{Kiv::genericIfOf(Name(name))};
   return Kiv::genericIfNew(type, args);
}

// Builds a key for mplsRoutingDisabledIntf. The wrapper must carry the IntfId descriptor, because
// a Name with the same text is refused as a key.
Ptr<GenericIf> intf(char const* name) {
   IntfId const id{Kiv::String(name)};
   return Kiv::genericIfOf(&Kiv::PlatformType<IntfId>::_kivType, &id);
}

// Wraps an enumerator from its text; an unknown text throws RangeException, and a plain number
// cannot stand in for the result.
Ptr<GenericIf> ttl(char const* mode) { return Kiv::genericIfFromText(&Mpls::_kivType_TtlMode, mode); }

// Unwraps a result and reports a null one twice: EXPECT_TRUE records the failure without stopping,
// then unwrap throws TypeException with "result" as the label.
template <typename T>
T as(Ptr<GenericIf> const& g, Kiv::KivType const* t) {
   EXPECT_TRUE(g);
   return Kiv::GenericIfImpl::unwrap<T>(g.ptr(), t, "result");
}
bool asBool(Ptr<GenericIf> const& g) { return as<bool>(g, &Kiv::Builtin<bool>::_kivType); }
U32 asU32(Ptr<GenericIf> const& g) { return as<U32>(g, &Kiv::Builtin<U32>::_kivType); }

// A generic observer that records "<id>" or "<id>:<key>" for every call.
class RawRecorder : public GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   ~RawRecorder() override = default;
   // The key arrives untyped, so the cast has to follow from the id. An observer that gets another
   // keyed attribute needs a further case here, or its key would be read as a Name.
   void onRawAttribute(U32 id, void const* key, bool keyed) override {
      std::string line = std::to_string(id);
      // The flag is tested before the id because ids repeat between types: 262 carries a name in a
      // Config but is the unkeyed labelPhpTtlMode in a RoutingInfo.
      if (keyed) {
         // The key's type follows from the attribute: interfaces (259) or names (262, 263).
         line += ":" + (id == 259 ? static_cast<IntfId const*>(key)->stringValue().str()
                                  : static_cast<Name const*>(key)->str());
      }
      // Calls are kept in order and with repeats, so comparing the whole vector also proves that
      // no extra notification came.
      events.push_back(line);
   }
   std::vector<std::string> events;
};

class ReflectionTest : public Kiv::AllocCheckedTest {};

// Runs both ways of building an entity by type name: genericIfNew with an argument list, which
// gives a wrapper, and genericEntityNewForDir with a bare name, which gives the entity itself.
TEST_F(ReflectionTest, EveryEntityIsBuiltByTypeName) {
   for (auto const& [typeName, type] :
        {std::pair{"Mpls::Config", &Mpls::Config::_kivType},
         std::pair{"Mpls::RoutingInfo", &Mpls::RoutingInfo::_kivType},
         std::pair{"Mpls::CliChurnTestHelper", &Mpls::CliChurnTestHelper::_kivType}}) {
      SCOPED_TRACE(typeName);
      Ptr<GenericIf> g = newByName(typeName, "e1");
      ASSERT_TRUE(g);
      EXPECT_EQ(g->type(), type);
      // The wrapper is asked for the base class here, so one loop body serves all three types.
      Ptr<Kiv::Entity> e = g->object<Kiv::Entity>();
      ASSERT_TRUE(e);
      EXPECT_EQ(e->fwkType(), type);
      EXPECT_TRUE(e->hasNotificationActive()) << "the factory switches notification on";
      EXPECT_EQ(g->strRep(), Kiv::String("e1"));
      EXPECT_EQ(Kiv::genericGet(*g, "name")->value<Name>(&Kiv::Builtin<Name>::_kivType), Name("e1"));
      // Without a parent there is no path to put in front, so the full name equals the name.
      EXPECT_EQ(Kiv::genericGet(*g, "fullName")->value<Name>(&Kiv::Builtin<Name>::_kivType), Name("e1"));
      EXPECT_FALSE(Kiv::genericGet(*g, "parent")) << "no parent after construction";
      // The attribute holds an empty name, and names print quoted, which leaves just the two
      // quotes.
      EXPECT_EQ(Kiv::genericGet(*g, "parentAttrName")->strRep(), Kiv::String("''"));

      Ptr<Kiv::Entity> d = Kiv::genericEntityNewForDir(typeName, Name("e2"));
      ASSERT_TRUE(d);
      EXPECT_EQ(d->fwkType(), type);
      EXPECT_EQ(d->name(), Name("e2"));
      EXPECT_TRUE(d->hasNotificationActive());
   }
   // A new Config starts with a lookup label count of 1, not 0.
   EXPECT_EQ(newByName("Mpls::Config", "c")->object<Mpls::Config>()->mplsLookupLabelCount(), 1u);
}

// Each row stores its construction as a callable, so that the exception is thrown inside the try
// block of the loop and not while the table is being built.
TEST_F(ReflectionTest, ConstructionRefusals) {
   using Build = std::function<void()>;
   struct Row {
      char const* what;
      Build build;
      char const* exception;
   };
   // Captures by value because the returned callable runs after byArgs has returned. The
   // string_view still points at the caller's text, which is fine for the literals used here.
   auto byArgs = [](std::string_view type, GenericIfArgs args) {
      return [type, args] { Kiv::genericIfNew(type, args); };
   };
   // The exception tells the cause: wrong count, wrong type or null among the arguments gives
   // "type", an unregistered type name gives "range", and a registered type that cannot be built
   // this way gives "notSupported". The enumeration row passes no arguments and still gets
   // "notSupported", not an argument-count error.
   for (Row const& row : std::vector<Row>{
           {"no argument", byArgs("Mpls::Config", {}), "type"},
           {"two arguments", byArgs("Mpls::Config", {Kiv::genericIfOf(Name("a")), Kiv::genericIfOf(Name("b"))}), "type"},
           {"a number for the name", byArgs("Mpls::RoutingInfo", {Kiv::genericIfOf(U32{5})}), "type"},
           {"a string that is no name", byArgs("Mpls::CliChurnTestHelper", {Kiv::genericIfOf(Kiv::String("x"))}), "type"},
           {"a null argument", byArgs("Mpls::Config", {Ptr<GenericIf const>()}), "type"},
           {"unknown type", byArgs("Mpls::NoSuchType", {Kiv::genericIfOf(Name("a"))}), "range"},
           {"an enumeration", byArgs("Mpls::TtlMode", {}), "notSupported"},
           {"no directory constructor", [] { Kiv::genericEntityNewForDir("Mpls::TtlMode", Name("x")); }, "notSupported"},
        }) {
      SCOPED_TRACE(row.what);
      // Stays empty if nothing is thrown, which then differs from every expected word and fails
      // the row.
      std::string caught;
      try {
         row.build();
      } catch (Kiv::TypeException const&) {
         caught = "type";
      } catch (Kiv::RangeException const&) {
         caught = "range";
      } catch (Kiv::NotSupportedException const&) {
         caught = "notSupported";
      }
      EXPECT_EQ(caught, row.exception);
   }
   try {
      byArgs("Mpls::Config", {Kiv::genericIfOf(U32{5})})();
   } catch (Kiv::TypeException const& e) {
      // The label "name" is the constructor argument's own, so the message points at the argument
      // and not at the type.
      EXPECT_STREQ(e.what(), "name: U32 given where Kiv::Name is expected");
   }
   // Valid only while this test keeps no Config of its own alive.
   EXPECT_EQ(Mpls::Config::kivAllocTrackTypeInfo_.live(), 0u) << "nothing built by a refusal";
}

// Writes through the generic interface and reads back through the typed getters, to show that both
// reach the same state and that observers are told exactly as often as a value changes.
TEST_F(ReflectionTest, ScalarsGetAndSetThroughTheSetters) {
   Ptr<GenericIf> g = newByName("Mpls::Config", "c");
   Ptr<Mpls::Config> c = g->object<Mpls::Config>();
   auto raw = Kiv::allocate<RawRecorder>();
   // The bridge has to be kept in a variable: observation lasts only as long as it is held.
   auto bridge = Kiv::genericObserve(*g, raw);

   EXPECT_FALSE(asBool(Kiv::genericGet(*g, "mplsRouting")));
   Kiv::genericSet(*g, "mplsRouting", *Kiv::genericIfOf(true));
   Kiv::genericSet(*g, "mplsRouting", *Kiv::genericIfOf(true));   // stored already: nobody
   EXPECT_TRUE(c->mplsRouting());
   EXPECT_EQ(Kiv::genericGet(*g, "mplsRouting")->strRep(), Kiv::String("True"));

   Kiv::genericSet(*g, "mplsLookupLabelCount", *Kiv::genericIfOf(U32{7}));
   EXPECT_EQ(asU32(Kiv::genericGet(*g, "mplsLookupLabelCount")), 7u);

   EXPECT_EQ(Kiv::genericGet(*g, "labelTerminationTtlMode")->strRep(), Kiv::String("uniform"));
   // Only the PHP mode is written, so the event list below must show 265 and not 264, the id of
   // the termination mode.
   Kiv::genericSet(*g, "labelPhpTtlMode", *ttl("pipe"));
   EXPECT_EQ(c->labelPhpTtlMode(), Mpls::pipe_);
   EXPECT_EQ(Kiv::genericGet(*g, "labelPhpTtlMode")->type(), &Mpls::_kivType_TtlMode);

   // A value of the wrong type changes nothing.
   EXPECT_THROW(Kiv::genericSet(*g, "mplsLookupLabelCount", *Kiv::genericIfOf(true)), Kiv::TypeException);
   // A U32 is refused for an enumeration attribute; the value must carry the TtlMode descriptor,
   // as the one from ttl() does.
   EXPECT_THROW(Kiv::genericSet(*g, "labelPhpTtlMode", *Kiv::genericIfOf(U32{1})), Kiv::TypeException);
   EXPECT_EQ(c->mplsLookupLabelCount(), 7u);
   // Five accepted or repeated writes and refusals leave three events: 258 once for mplsRouting
   // although it was set twice, 261 for the count and 265 for the PHP mode. The two refused writes
   // add none.
   EXPECT_EQ(raw->events, (std::vector<std::string>{"258", "261", "265"}));

   Ptr<GenericIf> h = newByName("Mpls::CliChurnTestHelper", "h");
   // 2^40 needs more than 32 bits; a path that narrowed it to U32 would read back 0.
   Kiv::genericSet(*h, "flushCount", *Kiv::genericIfOf(U64{1} << 40));
   EXPECT_EQ(as<U64>(Kiv::genericGet(*h, "flushCount"), &Kiv::Builtin<U64>::_kivType), U64{1} << 40);
}

// Runs against both types, since each declares mplsRoutingDisabledIntf itself, under the same id
// 259.
TEST_F(ReflectionTest, KeyedCollectionOperations) {
   for (char const* typeName : {"Mpls::Config", "Mpls::RoutingInfo"}) {
      SCOPED_TRACE(typeName);
      Ptr<GenericIf> g = newByName(typeName, "e");
      auto raw = Kiv::allocate<RawRecorder>();
      auto bridge = Kiv::genericObserve(*g, raw);
      char const* const attr = "mplsRoutingDisabledIntf";

      EXPECT_EQ(Kiv::genericCount(*g, attr), 0u);
      // An absent key reads as false, the same as a stored false, so only count or contains can
      // tell the two apart.
      EXPECT_FALSE(asBool(Kiv::genericGet(*g, attr, intf("Ethernet1").ptr())));
      EXPECT_EQ(Kiv::genericCount(*g, attr), 0u) << "reading an absent key adds nothing";
      EXPECT_FALSE(Kiv::genericContains(*g, attr, *intf("Ethernet1")));

      Kiv::genericSet(*g, attr, *intf("Ethernet1"), *Kiv::genericIfOf(true));
      // Storing false under a new key does add a member and notifies, although a read gave false
      // before. The repeat on the next line finds the value stored already and stays silent.
      Kiv::genericSet(*g, attr, *intf("Ethernet2"), *Kiv::genericIfOf(false));
      Kiv::genericSet(*g, attr, *intf("Ethernet2"), *Kiv::genericIfOf(false));
      Kiv::genericSet(*g, attr, *intf("Ethernet3"), *Kiv::genericIfOf(true));
      EXPECT_EQ(Kiv::genericCount(*g, attr), 3u);
      // The size code must agree with genericCount, and it hands its answer back as a wrapped U32.
      EXPECT_EQ(asU32(Kiv::genericAttributeOp(*g, attr, GenericIf::opSizeFigure)), 3u);
      EXPECT_TRUE(Kiv::genericContains(*g, attr, *intf("Ethernet2")));
      EXPECT_TRUE(asBool(Kiv::genericGet(*g, attr, intf("Ethernet1").ptr())));

      // Delete returns the removed value (or the default) and notifies like the remove operation.
      EXPECT_TRUE(asBool(Kiv::genericDel(*g, attr, *intf("Ethernet3"))));
      EXPECT_FALSE(asBool(Kiv::genericDel(*g, attr, *intf("Ethernet9"))));
      // Returns the stored false, which looks just like the default returned for the absent
      // Ethernet9. The difference shows in the events: this removal notifies, that one does not.
      EXPECT_FALSE(asBool(Kiv::genericDel(*g, attr, *intf("Ethernet2"))));
      // Three events come from the writes, with the repeated Ethernet2 left out, and two from the
      // removals of Ethernet3 and Ethernet2. A removal sends the same id and key as a write, so an
      // observer must look at the collection to learn which it was.
      EXPECT_EQ(raw->events, (std::vector<std::string>{"259:Ethernet1", "259:Ethernet2", "259:Ethernet3",
                                                       "259:Ethernet3", "259:Ethernet2"}));
      EXPECT_EQ(Kiv::genericCount(*g, attr), 1u);

      // A key of the wrong type is refused.
      EXPECT_THROW(Kiv::genericGet(*g, attr, Kiv::genericIfOf(Name("Ethernet1")).ptr()), Kiv::TypeException);
      // A keyed attribute cannot be read as a whole: get without a key is refused rather than
      // answered with a default.
      EXPECT_THROW(Kiv::genericGet(*g, attr), Kiv::TypeException) << "no key";
   }
}

// The order of the hash map is not known in advance, so the typed iterator supplies the expected
// sequence and the generic one is compared with it.
TEST_F(ReflectionTest, IterationFromTheStartAndFromAKey) {
   Ptr<GenericIf> g = newByName("Mpls::RoutingInfo", "ri");
   Ptr<Mpls::RoutingInfo> r = g->object<Mpls::RoutingInfo>();
   std::vector<std::string> names;
   // Odd numbers store true and even ones false, so a walk that paired keys with the wrong values
   // would show.
   for (int i = 1; i <= 5; ++i) {
      std::string n = "Ethernet" + std::to_string(i);
      r->mplsRoutingDisabledIntfIs(IntfId(Kiv::String(n)), i % 2 == 1);
   }
   // The generic walk yields the members in the hash map's order, with their values.
   std::vector<std::string> expected;
   for (auto i = r->mplsRoutingDisabledIntfIteratorConst(); i; ++i) {
      expected.push_back(i->key().stringValue().str() + "=" + (i->value() ? "True" : "False"));
   }
   std::vector<std::string> walked;
   for (Kiv::GenericIfIterator i(g, "mplsRoutingDisabledIntf"); i; ++i) {
      walked.push_back(i.key()->strRep().str() + "=" + i.value()->strRep().str());
   }
   EXPECT_EQ(walked, expected);
   // Must be an assertion that stops the test, because expected[2] is read next.
   ASSERT_EQ(walked.size(), 5u);

   // From a key on: that member first, then the rest in order.
   std::string const third = expected[2].substr(0, expected[2].find('='));
   std::vector<std::string> tail;
   for (Kiv::GenericIfIterator i(g, "mplsRoutingDisabledIntf", intf(third.c_str()).ptr()); i; ++i) {
      tail.push_back(i.key()->strRep().str() + "=" + i.value()->strRep().str());
   }
   // Starting at index 2 of five leaves three entries, the starting member included.
   EXPECT_EQ(tail, std::vector<std::string>(expected.begin() + 2, expected.end()));

   // An absent key gives an iterator that is exhausted at once.
   Kiv::GenericIfIterator none(g, "mplsRoutingDisabledIntf", intf("Ethernet99").ptr());
   EXPECT_FALSE(none);
   // An exhausted iterator gives a null key, so key() must not be dereferenced without testing the
   // iterator first.
   EXPECT_FALSE(none.key());

   // The walk tolerates removals of the member it stands on.
   std::size_t n = 0;
   // The removal goes through the typed method, behind the iterator's back. Five steps and an
   // empty collection at the end show that no member was skipped when the current one vanished.
   for (Kiv::GenericIfIterator i(g, "mplsRoutingDisabledIntf"); i; ++i) {
      r->mplsRoutingDisabledIntfDel(i.key()->value<IntfId>(&Kiv::PlatformType<IntfId>::_kivType));
      ++n;
   }
   EXPECT_EQ(n, 5u);
   EXPECT_EQ(r->mplsRoutingDisabledIntfSize(), 0u);

   // Scalars have no members to walk, and the refusal comes from the constructor, before any step.
   EXPECT_THROW(Kiv::GenericIfIterator(g, "mplsRouting"), Kiv::NotSupportedException);
   Ptr<GenericIf> h = newByName("Mpls::CliChurnTestHelper", "h");
   EXPECT_THROW(Kiv::GenericIfIterator(h, "flushCount"), Kiv::NotSupportedException);
}

// Each row names an operation that exists for some kind of attribute but not for this one. The
// calls pass no key, value or arguments, and the expected answer is still NotSupportedException
// and not a complaint about what is missing.
TEST_F(ReflectionTest, OperationsTheAttributeKindDoesNotSupportAreRefused) {
   Ptr<GenericIf> c = newByName("Mpls::Config", "c");
   Ptr<GenericIf> h = newByName("Mpls::CliChurnTestHelper", "h");
   struct Row {
      // A borrowed pointer: c and h above own the objects and outlive the table.
      GenericIf const* object;
      char const* attr;
      U32 code;
   };
   // Single values refuse the operations on members, collections refuse a call, and the method
   // dumpState refuses get, set and count. The inherited name cannot be set and parent cannot be
   // deleted.
   for (Row const& row : {Row{c.ptr(), "mplsRouting", GenericIf::opDel},
                          Row{c.ptr(), "mplsRouting", GenericIf::opCount},
                          Row{c.ptr(), "mplsRouting", GenericIf::opSizeFigure},
                          Row{c.ptr(), "mplsRouting", GenericIf::opContains},
                          Row{c.ptr(), "labelPhpTtlMode", GenericIf::opCall},
                          Row{c.ptr(), "mplsRoutingDisabledIntf", GenericIf::opCall},
                          Row{c.ptr(), "labelRange", GenericIf::opNot},
                          Row{c.ptr(), "dumpState", GenericIf::opGet},
                          Row{c.ptr(), "dumpState", GenericIf::opSet},
                          Row{c.ptr(), "dumpState", GenericIf::opCount},
                          Row{c.ptr(), "name", GenericIf::opSet},
                          Row{c.ptr(), "parent", GenericIf::opDel},
                          Row{h.ptr(), "flushCount", GenericIf::opDel},
                          Row{h.ptr(), "flushCount", GenericIf::opCall}}) {
      SCOPED_TRACE(std::string(row.attr) + " " + std::to_string(row.code));
      EXPECT_THROW(Kiv::genericAttributeOp(*row.object, row.attr, row.code), Kiv::NotSupportedException);
   }
   try {
      Kiv::genericAttributeOp(*c, "mplsRouting", GenericIf::opDel);
   } catch (Kiv::NotSupportedException const& e) {
      // The message spells the operation in words and qualifies the attribute with its type.
      EXPECT_STREQ(e.what(), "delete of Mpls::Config::mplsRouting not supported");
   }
   // An unknown attribute is a RangeException, which keeps it apart from a known attribute that
   // lacks the operation.
   EXPECT_THROW(Kiv::genericGet(*c, "noSuchAttribute"), Kiv::RangeException);
   // The flushCount increment has no reflection operation.
   EXPECT_THROW(Kiv::genericGet(*h, "flushCountInc"), Kiv::RangeException);
}

// Calls Config's own operation function directly. Such a function answers only for attributes
// whose record belongs to its type and flags the others, so that the caller can look elsewhere.
TEST_F(ReflectionTest, AttributesOfOtherTypesAreLeftToTheFramework) {
   Ptr<GenericIf> g = newByName("Mpls::Config", "c");
   auto op = Kiv::kivFnAs<Kiv::GenericIfFn::AttributeOp>(Mpls::Config::_kivType.attributeOp);
   // The function takes an untyped object pointer, so it has to come from voidPtrIs with the same
   // descriptor that supplied the function.
   void* self = g->voidPtrIs(&Mpls::Config::_kivType);
   // A record of another type is not this type's, even under an id this type declares.
   Kiv::KivAttr const foreign{"mplsLookupLabelCount", &Mpls::RoutingInfo::_kivType,
                              &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, nullptr, 260, 0xb80003ff};
   // Config's lookup finds records for the first two ids, yet its function does not handle them.
   // The third has id 260, which Config also uses, so a function that compared ids alone would
   // answer wrongly.
   for (Kiv::KivAttr const* a : {Mpls::Config::_kivType.attr(0x82u), Mpls::Config::_kivType.attr(0x8au), &foreign}) {
      // Set anew for each record, so a flag raised by one cannot hide a miss on the next.
      bool notHandled = false;
      Ptr<GenericIf> result = op(self, 0, GenericIf::AttributeOp{a, GenericIf::opGet}, nullptr, nullptr,
                                 nullptr, &notHandled);
      // The flag is needed because a null result alone is ambiguous: reading the parent of an
      // unattached entity also gives null.
      EXPECT_TRUE(notHandled) << a->name;
      EXPECT_FALSE(result);
   }
   // The id 260 is mplsLookupLabelCount in a RoutingInfo and nexthopResolutionAllowDefaultRoute in a
   // Config: each type answers its own.
   Ptr<GenericIf> r = newByName("Mpls::RoutingInfo", "ri");
   r->object<Mpls::RoutingInfo>()->mplsLookupLabelCountIs(9);
   EXPECT_EQ(asU32(Kiv::genericAttributeOp(*r, Mpls::RoutingInfo::_kivType.attr(260u), GenericIf::opGet,
                                           nullptr, nullptr, nullptr)), 9u);
   EXPECT_FALSE(asBool(Kiv::genericAttributeOp(*g, Mpls::Config::_kivType.attr(260u), GenericIf::opGet,
                                               nullptr, nullptr, nullptr)));
   // A wrapper handed to voidPtrIs with another type is refused.
   EXPECT_THROW(g->voidPtrIs(&Mpls::RoutingInfo::_kivType), Kiv::TypeException);
   // A base class descriptor is accepted where the unrelated RoutingInfo was refused, and it
   // yields the address of the same object.
   EXPECT_EQ(g->voidPtrIs(&Kiv::Entity::_kivType), static_cast<void*>(g->object<Mpls::Config>().ptr()));
}

// Arguments of a reflected method are checked for count and type like those of a constructor,
// before the method runs.
TEST_F(ReflectionTest, DumpStateIsCalledWithItsArguments) {
   Ptr<GenericIf> g = newByName("Mpls::Config", "c");
   g->object<Mpls::Config>()->mplsRoutingIs(true);
   Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   // Both arguments must be wrapped, the context as an object and the number as a U32. The lines
   // expected below begin with two spaces, in step with the 2 passed here.
   GenericIfArgs args{Kiv::genericIfOf(ctx), Kiv::genericIfOf(U32{2})};
   EXPECT_FALSE(Kiv::genericCall(*g, "dumpState", args)) << "no result";
   // The interface heading is printed even though the collection is empty, and only mplsRouting
   // differs from a fresh Config.
   EXPECT_EQ(ctx->text(), Kiv::String("  mplsRouting: True\n  nexthopResolutionAllowDefaultRoute: False\n"
                                      "  mplsRoutingDisabledIntfs:\n"));
   EXPECT_THROW(Kiv::genericCall(*g, "dumpState", GenericIfArgs{Kiv::genericIfOf(ctx)}), Kiv::TypeException);
   EXPECT_THROW(Kiv::genericCall(*g, "dumpState", GenericIfArgs{Kiv::genericIfOf(U32{2}), Kiv::genericIfOf(U32{2})}),
                Kiv::TypeException);
   // g is a proper wrapper of an object, so this refusal rests on the object's type and not on its
   // being a plain value.
   EXPECT_THROW(Kiv::genericCall(*g, "dumpState", GenericIfArgs{g, Kiv::genericIfOf(U32{2})}),
                Kiv::TypeException) << "an entity is no dump context";
}

TEST_F(ReflectionTest, TheNotifieeBridgeForwardsAttributeIds) {
   Ptr<GenericIf> g = newByName("Mpls::Config", "c");
   Ptr<Mpls::Config> c = g->object<Mpls::Config>();
   auto raw = Kiv::allocate<RawRecorder>();
   // Taken before the bridge exists, so the check below measures only what the bridge adds.
   U64 const observersBefore = Kiv::Entity::NotifieeConst::kivAllocTrackTypeInfo_.live();
   {
      // Lives in a block of its own, so that its release can be tested after the closing brace.
      auto bridge = Kiv::genericObserve(*g, raw);
      EXPECT_EQ(Kiv::Entity::NotifieeConst::kivAllocTrackTypeInfo_.live(), observersBefore + 1)
         << "counted as an entity observer";
      EXPECT_EQ(bridge->notifier(), c.ptr());
      c->mplsRoutingIs(true);
      c->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet7")), true);
      c->nexthopResolutionAllowDefaultRouteIs(true);
      c->mplsLookupLabelCountIs(4);
      // The notify methods are called directly, without storing a range; the bridge passes the key
      // on all the same.
      c->labelRangeNotify(Name("dynamic"));
      c->labelRangeDefaultNotify(Name("srlb"));
      c->labelTerminationTtlModeIs(Mpls::pipe_);
      c->labelPhpTtlModeIs(Mpls::pipe_);
      EXPECT_EQ(raw->events, (std::vector<std::string>{"258", "259:Ethernet7", "260", "261", "262:dynamic",
                                                       "263:srlb", "264", "265"}));
      // The whole-collection handlers pass the id alone; the immediate ones stay silent.
      raw->events.clear();
      // Handlers are reached through Config's own observer interface, which the bridge implements;
      // the cast must succeed before they can be called by hand.
      auto* typed = dynamic_cast<Mpls::Config::NotifieeConst*>(bridge.ptr());
      ASSERT_NE(typed, nullptr);
      typed->onLabelRange();
      typed->onLabelRangekivImmediate();
      // One entry from two calls, and without a ":" suffix, because the whole-collection handler
      // has no key to pass.
      EXPECT_EQ(raw->events, std::vector<std::string>{"262"});
   }
   raw->events.clear();
   // The value really changes from true to false here, so a bridge still attached would have
   // recorded 258.
   c->mplsRoutingIs(false);
   EXPECT_EQ(raw->events, std::vector<std::string>{}) << "the bridge observes while it is held";

   // The bridge of each type passes that type's ids.
   Ptr<GenericIf> r = newByName("Mpls::RoutingInfo", "ri");
   Ptr<GenericIf> h = newByName("Mpls::CliChurnTestHelper", "h");
   // Both bridges feed one recorder, so the events of the two objects arrive in a single sequence
   // in the order of the calls.
   auto rb = Kiv::genericObserve(*r, raw);
   auto hb = Kiv::genericObserve(*h, raw);
   auto ri = r->object<Mpls::RoutingInfo>();
   ri->mplsRoutingIs(true);
   ri->mplsLookupLabelCountIs(3);
   ri->labelTerminationTtlModeIs(Mpls::pipe_);
   ri->labelPhpTtlModeIs(Mpls::pipe_);
   h->object<Mpls::CliChurnTestHelper>()->flushCountInc(1);
   // The first 258 is mplsRouting of the RoutingInfo and the last is flushCount of the helper. A
   // raw id means something only together with the type of the observed object.
   EXPECT_EQ(raw->events, (std::vector<std::string>{"258", "260", "261", "262", "258"}));

   // From the descriptor the bridge comes without a notifier, notification on.
   auto loose = Kiv::kivFnAs<Kiv::GenericIfFn::Notifiee>(Mpls::Config::_kivType.notifiee)(raw);
   // A bridge built this way observes nothing yet, although its notification is already switched
   // on.
   EXPECT_EQ(loose->notifier(), nullptr);
   EXPECT_TRUE(loose->hasNotificationActive());

   // A wrapped bool has no notifications, so there is nothing to build a bridge for.
   EXPECT_THROW(Kiv::genericObserve(*Kiv::genericIfOf(true), raw), Kiv::NotSupportedException);
}

// The keyed collection rules again, this time with a struct as the value and a Name as the key.
TEST_F(ReflectionTest, LabelRangesThroughReflection) {
   Ptr<GenericIf> g = newByName("Mpls::Config", "c");
   Ptr<Mpls::Config> c = g->object<Mpls::Config>();
   auto raw = Kiv::allocate<RawRecorder>();
   auto bridge = Kiv::genericObserve(*g, raw);
   Kiv::KivType const* lr = &Mpls::LabelRange::_kivType;

   // Absent: the default range, and nothing is added.
   Ptr<GenericIf> absent = Kiv::genericGet(*g, "labelRange", Kiv::genericIfOf(Name("dynamic")).ptr());
   // An absent range reads as a default-built LabelRange, so a caller who must know whether one is
   // configured has to ask by count or contains.
   EXPECT_EQ(absent->value<Mpls::LabelRange>(lr), Mpls::LabelRange());
   EXPECT_EQ(Kiv::genericCount(*g, "labelRange"), 0u);

   Mpls::LabelRange const dyn(Ulvix::MplsLabel(100000), 262144);
   // The first write stores and notifies; the second, with an equal range, is silent. Equality is
   // judged on the value, since each call wraps dyn anew.
   Kiv::genericSet(*g, "labelRange", *Kiv::genericIfOf(Name("dynamic")), *Kiv::genericIfOf(lr, &dyn));
   Kiv::genericSet(*g, "labelRange", *Kiv::genericIfOf(Name("dynamic")), *Kiv::genericIfOf(lr, &dyn));
   EXPECT_EQ(c->labelRange(Name("dynamic")), dyn);
   EXPECT_EQ(Kiv::genericGet(*g, "labelRange", Kiv::genericIfOf(Name("dynamic")).ptr())->value<Mpls::LabelRange>(lr), dyn);
   EXPECT_EQ(Kiv::genericDel(*g, "labelRange", *Kiv::genericIfOf(Name("dynamic")))->value<Mpls::LabelRange>(lr), dyn);
   // The second removal finds nothing, so it returns the default range and sends no event.
   EXPECT_EQ(Kiv::genericDel(*g, "labelRange", *Kiv::genericIfOf(Name("dynamic")))->value<Mpls::LabelRange>(lr),
             Mpls::LabelRange());
   // One event for the first write and one for the first removal; the repeated write and the
   // repeated removal add nothing.
   EXPECT_EQ(raw->events, (std::vector<std::string>{"262:dynamic", "262:dynamic"}));
   // labelRangeDefault is a collection of its own, so writes to labelRange must leave it empty.
   EXPECT_EQ(Kiv::genericCount(*g, "labelRangeDefault"), 0u);
}

} // namespace
