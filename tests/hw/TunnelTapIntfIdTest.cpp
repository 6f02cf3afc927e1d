// The tunnel tap interface id and its constants: the id of the tunnel tap's name, the type test,
// the decimal text form and its parser, and reflection through the type's own attributes, the
// inherited ones of the interface id and its generic view, and the three views of a wrapped id.
#include "hw/TunnelTapIntfId.h"

#include "Kiv/GenericIf.h"
#include "Kiv/KivType.h"
#include "Ulvix/IntfIdReflection.h"
#include "Ulvix/MplsLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using Kiv::GenericIf;
using Kiv::GenericIfArgs;
using Kiv::Ptr;
using Ulvix::GenericIntfId;
using Ulvix::IntfId;
using Ulvix::MplsTapIntfConstants;
using Ulvix::TunnelTapIntfId;

namespace {

// Copies the T out of a wrapped value by asking the wrapper for a pointer to it viewed as type t.
// The cast is unchecked, so T and t must name the same type at each call. A view that the wrapped
// value does not have makes voidPtrIs throw a TypeException before anything is read.
template <typename T>
T unwrapped(Ptr<GenericIf> const& g, Kiv::KivType const* t) {
   EXPECT_TRUE(g);
   return *static_cast<T const*>(g->voidPtrIs(t));
}
// These helpers return descriptor addresses. The tests compare descriptors by address, and pass
// each one to unwrapped beside its matching C++ type.
Kiv::KivType const* u8Type() { return &Kiv::Builtin<U8>::_kivType; }
Kiv::KivType const* u32Type() { return &Kiv::Builtin<U32>::_kivType; }
Kiv::KivType const* u64Type() { return &Kiv::Builtin<U64>::_kivType; }
Kiv::KivType const* boolType() { return &Kiv::Builtin<bool>::_kivType; }
Kiv::KivType const* stringType() { return &Kiv::Builtin<Kiv::String>::_kivType; }
Kiv::KivType const* intfIdType() { return &Kiv::PlatformType<IntfId>::_kivType; }
Kiv::KivType const* genericType() { return &Kiv::PlatformType<GenericIntfId>::_kivType; }

// Goes through the default constructor and the setter because the other constructor takes a name;
// this way any 64-bit id can be made, even one that belongs to no interface.
TunnelTapIntfId withId(U64 id) {
   TunnelTapIntfId t;
   t.intfIdIs(id);
   return t;
}

TEST(TunnelTapIntfId, TheTunnelTapNameHasTheTunnelTapTypeAndAnyNameIsTaken) {
   TunnelTapIntfId const tap("tunnelTap0");
   EXPECT_EQ(IntfId(tap), MplsTapIntfConstants::tunnelTapIntfId());
   EXPECT_TRUE(TunnelTapIntfId::isTunnelTapIntfId(MplsTapIntfConstants::tunnelTapIntfId()));
   // The type is read out of the id itself, so the type test needs no name: 60 marks a tunnel tap.
   EXPECT_EQ(GenericIntfId::typeId(tap), 60);
   EXPECT_EQ(tap.stringValue(), "tunnelTap0");
   // Only the type is rewritten here, to both neighbours of 60 and to zero. The test therefore has
   // to match 60 exactly, and neither a range check nor a nonzero check would pass. typeIdIs
   // returns a new id and leaves the const tap alone.
   for (U8 other : {U8(59), U8(61), U8(0)}) {
      EXPECT_FALSE(TunnelTapIntfId::isTunnelTapIntfId(GenericIntfId::typeIdIs(tap, other))) << int(other);
   }
   // Construction does not enforce the type.
   TunnelTapIntfId const eth("Ethernet1/2");
   // The foreign name survives unchanged, so holding a TunnelTapIntfId proves nothing about the
   // type. Code that depends on it has to call isTunnelTapIntfId.
   EXPECT_EQ(eth.stringValue(), "Ethernet1/2");
   EXPECT_FALSE(TunnelTapIntfId::isTunnelTapIntfId(eth));
   // The name must still be one that an interface id can be made from, otherwise the constructor
   // throws and there is no object.
   EXPECT_THROW(TunnelTapIntfId("no such interface"), Kiv::RangeException);

   // The default is the id of the empty name; equality and order are the ids'.
   EXPECT_EQ(TunnelTapIntfId(), TunnelTapIntfId(""));
   // Being unset means holding the id of the empty name, not zero: an id of 0 counts as set, so
   // zero must not be used as a "no interface" mark.
   EXPECT_TRUE(!TunnelTapIntfId());
   EXPECT_FALSE(!tap);
   EXPECT_FALSE(!withId(0));
   EXPECT_NE(tap, eth);
   // The result is compared with the order of the raw ids, since the test does not fix which name
   // has the smaller one. The next check then demands that exactly one direction holds.
   EXPECT_EQ(eth < tap, eth.intfId() < tap.intfId());
   EXPECT_NE(eth < tap, tap < eth);
   EXPECT_FALSE(tap < tap);
   EXPECT_EQ(tap.hash(), IntfId(tap).hash());

   EXPECT_EQ(MplsTapIntfConstants::tunnelTapIntfName(), "tunnelTap0");
   EXPECT_EQ(MplsTapIntfConstants::tunnelTapFdName(), "tunnelTapFd");
   EXPECT_EQ(TunnelTapIntfId::tunnelTapIntfIdType(), 60);
   EXPECT_TRUE(MplsTapIntfConstants() == MplsTapIntfConstants());
   // The constants class has no state, so each instance is equal to any other, counts as empty,
   // and has an empty text that parses back.
   EXPECT_TRUE(!MplsTapIntfConstants());
   EXPECT_EQ(valueToStrep(MplsTapIntfConstants()), "");
   EXPECT_EQ(Kiv::strepToValue<MplsTapIntfConstants>(""), MplsTapIntfConstants());
}

TEST(TunnelTapIntfId, TheTextIsThePlainDecimalIdWhateverItsType) {
   struct Case {
      U64 id;
      char const* text;
   } const cases[] = {{12, "12"}, {0, "0"}, {0xFFFFFFFF, "4294967295"}, {~U64(0), "18446744073709551615"}};
   // Each case runs both ways. 4294967295 is the largest 32-bit value and 18446744073709551615 the
   // largest 64-bit one, so an id squeezed through a narrower or signed type on either path would
   // show.
   for (auto const& c : cases) {
      EXPECT_EQ(valueToStrep(withId(c.id)), c.text);
      EXPECT_EQ(Kiv::strepToValue<TunnelTapIntfId>(c.text).intfId(), c.id) << c.text;
   }
   TunnelTapIntfId const tap("tunnelTap0");
   // The text carries the number and not the name. The name comes from stringValue, and the parser
   // below refuses "tunnelTap0".
   EXPECT_EQ(valueToStrep(tap), std::to_string(tap.intfId()));
   std::ostringstream os;
   os << tap;
   EXPECT_EQ(os.str(), std::to_string(tap.intfId()));

   // The last entry is 2 to the power 64, one more than a U64 can hold; unchecked arithmetic would
   // wrap it to 0. The others cover no digits, a sign, and letters before or after the digits. The
   // error has to name the attribute, intfId.
   for (char const* bad : {"", "tunnelTap0", "12x", "-1", "x12", "18446744073709551616"}) {
      try {
         Kiv::strepToValue<TunnelTapIntfId>(bad);
         ADD_FAILURE() << "parsed '" << bad << "'";
      } catch (Kiv::RangeException const& e) {
         EXPECT_NE(std::string(e.what()).find("intfId"), std::string::npos) << bad << ": " << e.what();
      }
   }
   // A second number after a space is refused as well, so the parser has to consume the whole text
   // and not stop at 12.
   EXPECT_THROW(Kiv::strepToValue<TunnelTapIntfId>("12 13"), Kiv::RangeException);
}

TEST(TunnelTapIntfId, AttributesAndDescriptorsFollowTheBaseChain) {
   Kiv::KivType const& t = TunnelTapIntfId::_kivType;
   // These are assertions because the walk below follows the same base pointers and its expected
   // list depends on them.
   ASSERT_EQ(t.base, genericType());
   ASSERT_EQ(genericType()->base, intfIdType());
   EXPECT_EQ(intfIdType()->base, nullptr);
   std::vector<std::pair<std::string, U32>> ids;
   // The walk starts at the derived type and ends at the null base, so a type's own attributes
   // come before the inherited ones.
   for (Kiv::KivType const* d = &t; d; d = d->base) {
      for (U32 i = 0; i < d->attrCount; ++i) ids.emplace_back(d->attrs[i].name, d->attrs[i].id);
   }
   std::vector<std::pair<std::string, U32>> const expected{
      {"isTunnelTapIntfId", 258}, {"tunnelTapIntfIdType", 259}, {"typeId", 130}, {"typeIdIs", 131},
      {"part", 132},          {"partIs", 133},      {"parts", 134},          {"subType", 135},
      {"stringValue", 2},     {"shortName", 3},     {"handleInitialized", 4}, {"defaultAttribute", 5},
      {"intfId", 6},          {"emptyIntfId", 7},   {"hash", 8}};
   // Comparing whole vectors checks names, ids and order, and fails on an extra attribute too. The
   // levels use separate id ranges, 258 and 259, then 130 to 135, then 2 to 8, so an id stays
   // unique along the chain.
   EXPECT_EQ(ids, expected);

   // Registered in the unit's order; the platform's descriptors are not registered.
   auto const all = Kiv::typeNodes();
   auto const at = std::find(all.begin(), all.end(), &t);
   ASSERT_NE(at, all.end());
   // at[1] is read next, which is valid only if another node follows the one found.
   ASSERT_NE(at + 1, all.end());
   EXPECT_EQ(at[1], &MplsTapIntfConstants::_kivType);
   EXPECT_EQ(Kiv::typeNode("Ulvix::GenericIntfId"), nullptr);
}

TEST(TunnelTapIntfId, ReflectionReachesOwnAndInheritedAttributes) {
   // The object is built from its type name and a string argument, as the name constructor would
   // do it. The writes near the end of the test change this same object, so the reads that expect
   // tunnelTap0 have to come first.
   Ptr<GenericIf> const w = Kiv::genericIfNew("Ulvix::TunnelTapIntfId", {Kiv::genericIfOf("tunnelTap0")});
   ASSERT_EQ(w->type(), &TunnelTapIntfId::_kivType);
   TunnelTapIntfId const tap("tunnelTap0");
   EXPECT_EQ(w->strRep(), valueToStrep(tap));
   EXPECT_EQ(w->hash(), tap.hash());

   auto get = [&](char const* attr) { return Kiv::genericGet(*w, attr); };
   EXPECT_EQ(unwrapped<Kiv::String>(get("stringValue"), stringType()), "tunnelTap0");
   EXPECT_EQ(unwrapped<Kiv::String>(get("shortName"), stringType()), tap.shortName());
   // The default attribute is the name, although the text form prints the id.
   EXPECT_EQ(unwrapped<Kiv::String>(get("defaultAttribute"), stringType()), "stringValue");
   EXPECT_EQ(unwrapped<U64>(get("emptyIntfId"), u64Type()), 4294967295u);
   EXPECT_EQ(unwrapped<U8>(get("tunnelTapIntfIdType"), u8Type()), 60);
   EXPECT_EQ(unwrapped<U64>(get("intfId"), u64Type()), tap.intfId());
   EXPECT_EQ(unwrapped<U32>(Kiv::genericCall(*w, "hash", {}), u32Type()), tap.hash());

   // Class-level functions take an interface id; the wrapped tunnel tap id is one.
   GenericIfArgs self{w};
   // The object w is used to find the function, while the id examined is the argument. Here both
   // are w; the Ethernet argument further down shows that the argument decides.
   EXPECT_TRUE(unwrapped<bool>(Kiv::genericCall(*w, "isTunnelTapIntfId", self), boolType()));
   EXPECT_EQ(unwrapped<U8>(Kiv::genericCall(*w, "typeId", self), u8Type()), 60);
   EXPECT_EQ(unwrapped<U8>(Kiv::genericCall(*w, "parts", self), u8Type()), GenericIntfId::parts(tap));
   EXPECT_EQ(unwrapped<U8>(Kiv::genericCall(*w, "subType", self), u8Type()), GenericIntfId::subType(tap));
   EXPECT_EQ(unwrapped<U32>(Kiv::genericCall(*w, "part", {w, Kiv::genericIfOf(U8(0))}), u32Type()), 0u);
   IntfId const retyped =
      unwrapped<IntfId>(Kiv::genericCall(*w, "typeIdIs", {w, Kiv::genericIfOf(U8(59))}), intfIdType());
   EXPECT_EQ(retyped, GenericIntfId::typeIdIs(tap, 59));
   IntfId const eth = IntfId(Kiv::String("Ethernet3/4"));
   Ptr<GenericIf> const ethArg = Kiv::genericIfOf(intfIdType(), &eth);
   EXPECT_FALSE(unwrapped<bool>(Kiv::genericCall(*w, "isTunnelTapIntfId", {ethArg}), boolType()));
   // Parts count from zero: in Ethernet3/4 part 0 is 3 and part 1 is 4, so setting part 1 to 9
   // gives Ethernet3/9. The index travels as a U8 and the new part as a U32.
   EXPECT_EQ(unwrapped<IntfId>(Kiv::genericCall(*w, "partIs", {ethArg, Kiv::genericIfOf(U8(1)),
                                                               Kiv::genericIfOf(U32(9))}),
                               intfIdType()),
             IntfId(Kiv::String("Ethernet3/9")));
   // An integer is not converted to an interface id on the way in; the argument's type has to fit.
   EXPECT_THROW(Kiv::genericCall(*w, "typeId", {Kiv::genericIfOf(U32(1))}), Kiv::TypeException);

   // Writes change the wrapped value; the read-only and function attributes refuse other codes.
   Kiv::genericSet(*w, "intfId", *Kiv::genericIfOf(U64(12)));
   EXPECT_EQ(w->strRep(), "12");
   // The call replaces the id with that of the given name and returns null because there is no
   // result. The wrapper keeps its tunnel tap type even though it now holds an Ethernet id.
   EXPECT_EQ(Kiv::genericCall(*w, "handleInitialized", {Kiv::genericIfOf("Ethernet7")}), nullptr);
   EXPECT_EQ(unwrapped<Kiv::String>(get("stringValue"), stringType()), "Ethernet7");
   // The refusal is about access, not about the value: stringValue gives NotSupportedException
   // even though a U64 would be the wrong type for it as well.
   for (char const* readOnly : {"stringValue", "shortName", "defaultAttribute", "emptyIntfId",
                                "tunnelTapIntfIdType"}) {
      EXPECT_THROW(Kiv::genericSet(*w, readOnly, *Kiv::genericIfOf(U64(1))), Kiv::NotSupportedException)
         << readOnly;
   }
   for (char const* function : {"hash", "isTunnelTapIntfId", "typeId", "handleInitialized"}) {
      EXPECT_THROW(get(function), Kiv::NotSupportedException) << function;
   }
   // The reverse holds too: a plain attribute can be read and set but not called.
   EXPECT_THROW(Kiv::genericCall(*w, "intfId", {}), Kiv::NotSupportedException);
}

TEST(TunnelTapIntfId, AWrappedIdHasThreeViewsAndTheValueOperators) {
   TunnelTapIntfId const tap("tunnelTap0");
   Ptr<GenericIf> const w = Kiv::genericIfOf(&TunnelTapIntfId::_kivType, &tap);
   // Each view is read back through an IntfId pointer, so all three have to lead to the same
   // stored id.
   for (Kiv::KivType const* view : {&TunnelTapIntfId::_kivType, genericType(), intfIdType()}) {
      EXPECT_EQ(*static_cast<IntfId const*>(w->voidPtrIs(view)), tap) << view->name;
   }
   try {
      w->voidPtrIs(&Kiv::PlatformType<Ulvix::MplsLabel>::_kivType);
      ADD_FAILURE() << "viewed as a label";
   } catch (Kiv::TypeException const& e) {
      // The message must name the wrapped type, which tells the reader of a log what the object
      // really was.
      EXPECT_NE(std::string(e.what()).find("Ulvix::TunnelTapIntfId"), std::string::npos) << e.what();
   }

   // The null attribute applies the operator to the whole value instead of to one attribute of it.
   auto op = [&](U32 code, GenericIf const* other) {
      return unwrapped<bool>(Kiv::genericAttributeOp(*w, static_cast<Kiv::KivAttr const*>(nullptr), code,
                                                     other, nullptr, nullptr),
                             boolType());
   };
   TunnelTapIntfId const eth("Ethernet1");
   // A second wrapper is used so that opEqual has to compare the values and not the identity of
   // the wrappers.
   Ptr<GenericIf> const same = Kiv::genericIfOf(&TunnelTapIntfId::_kivType, &tap);
   Ptr<GenericIf> const other = Kiv::genericIfOf(&TunnelTapIntfId::_kivType, &eth);
   EXPECT_FALSE(op(GenericIf::opNot, nullptr));
   EXPECT_TRUE(op(GenericIf::opEqual, same.ptr()));
   EXPECT_FALSE(op(GenericIf::opEqual, other.ptr()));
   EXPECT_EQ(op(GenericIf::opLess, other.ptr()), tap < eth);
   EXPECT_THROW(op(GenericIf::opAnd, other.ptr()), Kiv::NotSupportedException);
   TunnelTapIntfId const blank;
   EXPECT_TRUE(unwrapped<bool>(Kiv::genericAttributeOp(*Kiv::genericIfOf(&TunnelTapIntfId::_kivType, &blank),
                                                       static_cast<Kiv::KivAttr const*>(nullptr),
                                                       GenericIf::opNot, nullptr, nullptr, nullptr),
                               boolType()));
   // Text through reflection: the decimal id.
   EXPECT_EQ(Kiv::genericIfFromText(&TunnelTapIntfId::_kivType, "12")->strRep(), "12");
}

TEST(TunnelTapIntfId, TheConstantsThroughReflection) {
   Ptr<GenericIf> const c = Kiv::genericIfNew("Ulvix::MplsTapIntfConstants", {});
   EXPECT_EQ(unwrapped<Kiv::String>(Kiv::genericGet(*c, "tunnelTapIntfName"), stringType()), "tunnelTap0");
   EXPECT_EQ(unwrapped<Kiv::String>(Kiv::genericGet(*c, "tunnelTapFdName"), stringType()), "tunnelTapFd");
   EXPECT_EQ(unwrapped<IntfId>(Kiv::genericGet(*c, "tunnelTapIntfId"), intfIdType()),
             IntfId(TunnelTapIntfId("tunnelTap0")));
   EXPECT_EQ(c->strRep(), "");
   Ptr<GenericIf> const d = Kiv::genericIfNew("Ulvix::MplsTapIntfConstants", {});
   auto op = [&](U32 code, GenericIf const* other) {
      return unwrapped<bool>(Kiv::genericAttributeOp(*c, static_cast<Kiv::KivAttr const*>(nullptr), code,
                                                     other, nullptr, nullptr),
                             boolType());
   };
   EXPECT_TRUE(op(GenericIf::opNot, nullptr));
   EXPECT_TRUE(op(GenericIf::opEqual, d.ptr()));
   EXPECT_THROW(Kiv::genericSet(*c, "tunnelTapIntfName", *Kiv::genericIfOf("x")), Kiv::NotSupportedException);
   // One of its attributes returns an interface id, but the constants object itself is not one and
   // offers no such view.
   EXPECT_THROW(c->voidPtrIs(intfIdType()), Kiv::TypeException);
   EXPECT_THROW(Kiv::genericIfNew("Ulvix::MplsTapIntfConstants", {Kiv::genericIfOf("x")}), Kiv::TypeException);
}

} // namespace
