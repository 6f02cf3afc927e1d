// Reflection of the core value types: construction from arguments and text, attribute
// operations by kind, the operators, flag-set operations, via-set collections and iteration.
#include "core/Mpls.h"
#include "core/MplsLdpTypes.h"
#include "core/MplsRsvpTypes.h"
#include "core/ValueTypeCheck.h"

#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfValue.h"
#include "Omb/Dump.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using Kiv::GenericIf;
using Kiv::GenericIfArgs;
using Kiv::Ptr;

namespace {

bool boolOf(Ptr<GenericIf> const& g) { return g->value<bool>(&Kiv::Builtin<bool>::_kivType); }

// Runs the type's own attribute operation and reports whether it took the attribute.
bool handles(Kiv::KivType const& t, GenericIf const& g, U32 id, U32 code) {
   // The made-up attribute lets a test present any id, including one the type does not define. Its
   // getters and the like stay null, so the answer has to come from the type's own operation.
   Kiv::KivAttr fake{"fake", &t, &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, nullptr, id, 0};
   // It starts as false, so an operation that takes the attribute need not touch it; one that does
   // not know the id has to set it.
   bool notHandled = false;
   // The type stores the operation as an untyped function pointer, so it is cast back to its
   // signature first. The held value is passed by address, obtained for exactly this type.
   Kiv::kivFnAs<Kiv::GenericIfFn::AttributeOp>(t.attributeOp)(g.voidPtrIs(&t), 0, {&fake, code},
                                                               nullptr, nullptr, nullptr, &notHandled);
   return !notHandled;
}

TEST(ValueReflection, ViaAttributesByKind) {
   // The arguments are matched by position, in the same order as the direct constructor call
   // below: address, action, label, then the flag.
   GenericIfArgs args{platform(Ulvix::IpGenAddr(Kiv::String("10.0.0.1"))),
                      platform(Ulvix::MplsLabelAction::swap), platform(Ulvix::MplsLabel(16)),
                      Kiv::genericIfOf(true)};
   Ptr<GenericIf> g = Kiv::genericIfNew("Mpls::Via", args);
   EXPECT_EQ(held<Mpls::Via>(g),
             Mpls::Via(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")), Ulvix::MplsLabelAction::swap,
                       Ulvix::MplsLabel(16), true));
   EXPECT_EQ(g->strRep(), strep(held<Mpls::Via>(g)));
   EXPECT_EQ(g->hash(), held<Mpls::Via>(g).hash());

   // Get and set of a mutable attribute; an immutable one only reads.
   Kiv::genericSet(*g, "weight", *Kiv::genericIfOf(U32(4)));
   EXPECT_EQ(held<Mpls::Via>(g).weight(), 4u);
   Ptr<GenericIf> action = Kiv::genericGet(*g, "labelAction");
   EXPECT_EQ(action->value<Ulvix::MplsLabelAction>(&Kiv::PlatformType<Ulvix::MplsLabelAction>::_kivType),
             Ulvix::MplsLabelAction::swap);
   // The operand has the right type here, so the refusal comes from the attribute being immutable.
   // A wrongly typed operand for a mutable one, as for weight below, raises a TypeException
   // instead.
   EXPECT_THROW(Kiv::genericSet(*g, "labelAction", *action), Kiv::NotSupportedException);
   // An enum value is boxed from its type descriptor and an address, hence the named local.
   Mpls::TtlMode const uniform = Mpls::uniform_;
   Kiv::genericSet(*g, "ttlMode", *Kiv::genericIfOf(&Mpls::_kivType_TtlMode, &uniform));
   EXPECT_EQ(held<Mpls::Via>(g).ttlMode(), Mpls::uniform_);
   EXPECT_THROW(Kiv::genericSet(*g, "weight", *Kiv::genericIfOf(true)), Kiv::TypeException);
   // Functions are called, not read.
   EXPECT_EQ(Kiv::genericCall(*g, "stringValue", {})->value<Kiv::String>(&Kiv::Builtin<Kiv::String>::_kivType),
             held<Mpls::Via>(g).stringValue());
   EXPECT_EQ(Kiv::genericCall(*g, "hash", {})->value<U32>(&Kiv::Builtin<U32>::_kivType),
             held<Mpls::Via>(g).hash());
   EXPECT_THROW(Kiv::genericGet(*g, "hash"), Kiv::NotSupportedException);
   // Ids beyond the type's attributes are left to others.
   EXPECT_TRUE(handles(Mpls::Via::_kivType, *g, 12, GenericIf::opCall));
   EXPECT_FALSE(handles(Mpls::Via::_kivType, *g, 13, GenericIf::opGet));
   // The held value is reached only as its own type.
   EXPECT_THROW(g->voidPtrIs(&Mpls::PwVia::_kivType), Kiv::TypeException);
}

TEST(ValueReflection, OperatorsOnTheWholeValue) {
   Mpls::Via a, b;
   b.weightIs(2);
   Ptr<GenericIf> ga = wrap(a), gb = wrap(b);
   // A null attribute makes the operation apply to the whole value. The operand is null for a
   // unary operator such as opNot.
   auto op = [](GenericIf const& g, U32 code, GenericIf const* operand) {
      return Kiv::genericAttributeOp(g, nullptr, code, operand, nullptr, nullptr);
   };
   EXPECT_TRUE(boolOf(op(*ga, GenericIf::opNot, nullptr)));
   EXPECT_FALSE(boolOf(op(*gb, GenericIf::opNot, nullptr)));
   EXPECT_FALSE(boolOf(op(*ga, GenericIf::opEqual, gb.ptr())));
   // The two vias differ in weight alone, so the default one sorts below the one with weight 2.
   EXPECT_TRUE(boolOf(op(*ga, GenericIf::opLess, gb.ptr())));
   Ptr<GenericIf> pw = wrap(Mpls::PwVia());
   // The operand has the matching type, so the exception shows that the operator itself is not
   // offered for this type.
   EXPECT_THROW(op(*pw, GenericIf::opLess, pw.ptr()), Kiv::NotSupportedException);   // unordered
   // Equality between different types is an error, not simply false.
   EXPECT_THROW(op(*ga, GenericIf::opEqual, pw.ptr()), Kiv::TypeException);
}

TEST(ValueReflection, ConstructionChecksBounds) {
   // 0xFFFFF is the largest value accepted and 0x100000 the first refused. Construction through
   // reflection reports the same message as the type's own check.
   Ptr<GenericIf> r = Kiv::genericIfNew("Rsvp::RsvpCliId", {Kiv::genericIfOf(U32(0xFFFFF))});
   EXPECT_EQ(held<Rsvp::RsvpCliId>(r).value(), 0xFFFFFu);
   EXPECT_EQ(errorOf([] { Kiv::genericIfNew("Rsvp::RsvpCliId", {Kiv::genericIfOf(U32(0x100000))}); }),
             "RsvpCliId::value < RsvpCliId::errorValue or > RsvpCliId::maxValue not allowed");
   EXPECT_EQ(errorOf([] { Kiv::genericIfNew("Mpls::LfibFlag", {Kiv::genericIfOf(U32(2))}); }),
             "LfibFlag::value > 0x1 not allowed");
   EXPECT_EQ(errorOf([] {
                Kiv::genericIfNew("Mpls::LabelRange", {platform(Ulvix::MplsLabel(0xFFFFF)), Kiv::genericIfOf(U32(2))});
             }),
             "LabelRange::size > Expr @Mpls:135 not allowed");
   // A single number fits neither the count nor the first type of the expected label and size.
   EXPECT_THROW(Kiv::genericIfNew("Mpls::LabelRange", {Kiv::genericIfOf(U32(2))}), Kiv::TypeException);
   // Types without constructor arguments build their default.
   EXPECT_TRUE(held<Mpls::RouteKeyAndMetric>(Kiv::genericIfNew("Mpls::RouteKeyAndMetric", {})) ==
               Mpls::RouteKeyAndMetric());
   Mpls::Protocol const ldp = Mpls::ldp_;
   GenericIfArgs ridArgs{Kiv::genericIfOf(&Mpls::_kivType_Protocol, &ldp), Kiv::genericIfOf(U32(0x0a000001)),
                         Kiv::genericIfOf(U16(3))};
   Ptr<GenericIf> rid = Kiv::genericIfNew("Mpls::RouterId", ridArgs);
   EXPECT_EQ(rid->strRep(), "10.0.0.1:3");
}

TEST(ValueReflection, FromTextConstantsAndOwnForms) {
   Ptr<GenericIf> f = Kiv::genericIfFromText(&Mpls::FwdEqvClass::_kivType, "RSVP[Session=5, SP=7]");
   EXPECT_EQ(held<Mpls::FwdEqvClass>(f), Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(5), Rsvp::RsvpCliId(7)));
   // The text must be used up completely: the valid part parses, and the trailing x alone makes it
   // fail.
   EXPECT_THROW(Kiv::genericIfFromText(&Mpls::FwdEqvClass::_kivType, "RSVP[Session=5, SP=7]x"),
                Kiv::RangeException);
   // The FEC's stringValue reads and parses.
   Kiv::genericSet(*f, "stringValue", *Kiv::genericIfOf(Kiv::String("10.0.0.0/8")));
   EXPECT_EQ(f->strRep(), "10.0.0.0/8");
   EXPECT_EQ(Kiv::genericGet(*f, "stringValue")->value<Kiv::String>(&Kiv::Builtin<Kiv::String>::_kivType),
             "10.0.0.0/8");
   EXPECT_EQ(Kiv::genericGet(*f, "fecType")->strRep(), "prefixFec");

   Ptr<GenericIf> l = wrap(Ldp::LdpIdentifier());
   EXPECT_EQ(Kiv::genericGet(*l, "allLdpNeighborIdentifier")->strRep(), "0.0.0.0:1");
   EXPECT_EQ(Kiv::genericGet(*l, "defaultAttribute")->value<Kiv::String>(&Kiv::Builtin<Kiv::String>::_kivType),
             "stringValue");
   // Setting the label space leaves the address part alone, so just the number after the colon
   // changes.
   Kiv::genericSet(*l, "lblSpace", *Kiv::genericIfOf(U16(9)));
   EXPECT_EQ(l->strRep(), "0.0.0.0:9");
   // Factories are called on an instance, here a default one, and return a new value built from
   // the arguments.
   EXPECT_EQ(Kiv::genericCall(*wrap(Mpls::FwdEqvClass()), "rsvpFec",
                              {wrap(Rsvp::RsvpCliId(1)), wrap(Rsvp::RsvpCliId(2))})->strRep(),
             "RSVP[Session=1, SP=2]");
   EXPECT_EQ(Kiv::genericCall(*wrap(Mpls::RouteKey()), "fromLabel", {platform(Ulvix::MplsLabel(16))})->strRep(),
             "TOP ( 16 ) BOTTOM");
   // Too few arguments are a TypeException, the same as arguments of the wrong type.
   EXPECT_THROW(Kiv::genericCall(*wrap(Mpls::RouteKey()), "fromLabel", {}), Kiv::TypeException);
   Ptr<GenericIf> info = wrap(Mpls::LabelRangeInfo());
   EXPECT_EQ(held<Mpls::LabelRange>(Kiv::genericGet(*info, "srgbDefaultRange")),
             Mpls::LabelRangeInfo::srgbDefaultRange());
   // The limit belongs to the type, so a metric of 7 still answers 255.
   EXPECT_EQ(Kiv::genericGet(*wrap(Mpls::RouteMetric(7)), "max")->value<U8>(&Kiv::Builtin<U8>::_kivType), 255);
   EXPECT_THROW(Kiv::genericCall(*wrap(Mpls::RouterId::ldpIdZero()), "isisSystemId", {}), Kiv::TypeException);
}

TEST(ValueReflection, FlagSetOperations) {
   Ptr<GenericIf> one = wrap(Mpls::LfibFlag(1)), zero = wrap(Mpls::LfibFlag(0));
   auto op = [](GenericIf const& g, U32 code, GenericIf const* operand) {
      // The result is itself a flag set, so it is unwrapped as one before its bits are compared.
      return held<Mpls::LfibFlag>(Kiv::genericAttributeOp(g, nullptr, code, operand, nullptr, nullptr)).value();
   };
   EXPECT_EQ(op(*one, GenericIf::opComplement, nullptr), 0u);
   EXPECT_EQ(op(*zero, GenericIf::opComplement, nullptr), 1u);
   // Each operation returns a new value and leaves its operands as they were; the later lines rely
   // on one still being 1 and zero still being 0.
   EXPECT_EQ(op(*one, GenericIf::opWithout, one.ptr()), 0u);
   EXPECT_EQ(op(*one, GenericIf::opAnd, zero.ptr()), 0u);
   EXPECT_EQ(op(*one, GenericIf::opOr, zero.ptr()), 1u);
   EXPECT_EQ(op(*one, GenericIf::opXor, one.ptr()), 0u);
   Kiv::genericSet(*zero, "controlWordPresent", *Kiv::genericIfOf(true));
   EXPECT_EQ(held<Mpls::LfibFlag>(zero).value(), 1u);
   EXPECT_TRUE(boolOf(Kiv::genericGet(*one, "controlWordPresent")));
}

TEST(ValueReflection, ViaSetCollection) {
   Ptr<GenericIf> s = wrap(Mpls::ViaSet());
   Mpls::Via v1, v2;
   v1.weightIs(1);
   v2.weightIs(2);
   // For a collection the first operand is the key and the second the value. The heavier via goes
   // in first so that the iteration below can show its order comes from the keys, not from
   // insertion.
   Kiv::genericSet(*s, "via", *wrap(v2), *Kiv::genericIfOf(S32(5)));
   Kiv::genericSet(*s, "via", *wrap(v1), *Kiv::genericIfOf(S32(4)));
   EXPECT_EQ(Kiv::genericCount(*s, "via"), 2u);
   EXPECT_TRUE(Kiv::genericContains(*s, "via", *wrap(v1)));
   EXPECT_EQ(Kiv::genericGet(*s, "via", wrap(v2).ptr())->value<S32>(&Kiv::Builtin<S32>::_kivType), 5);
   Mpls::Via absent;
   absent.weightIs(9);
   // Reading an absent key yields 0 and does not throw, so a via stored with 0 looks the same;
   // genericContains tells them apart.
   EXPECT_EQ(Kiv::genericGet(*s, "via", wrap(absent).ptr())->value<S32>(&Kiv::Builtin<S32>::_kivType), 0);

   std::vector<std::pair<U32, S32>> seen;
   for (Kiv::GenericIfIterator i(s, "via"); i; ++i) {
      seen.emplace_back(held<Mpls::Via>(i.key()).weight(), i.value()->value<S32>(&Kiv::Builtin<S32>::_kivType));
   }
   EXPECT_EQ(seen, (std::vector<std::pair<U32, S32>>{{1, 4}, {2, 5}}));
   // Given a key, the iterator starts at that entry; for a key not in the set, as in the next
   // case, it tests false straight away.
   Kiv::GenericIfIterator at(s, "via", wrap(v2).ptr());
   ASSERT_TRUE(at);
   EXPECT_EQ(held<Mpls::Via>(at.key()), v2);
   Kiv::GenericIfIterator none(s, "via", wrap(absent).ptr());
   EXPECT_FALSE(none);

   // Deleting returns the value that was stored under the key, here the 4 set for v1.
   EXPECT_EQ(Kiv::genericDel(*s, "via", *wrap(v1))->value<S32>(&Kiv::Builtin<S32>::_kivType), 4);
   EXPECT_EQ(Kiv::genericCount(*s, "via"), 1u);
   EXPECT_EQ(Kiv::genericCall(*s, "hash", {})->value<U32>(&Kiv::Builtin<U32>::_kivType),
             held<Mpls::ViaSet>(s).hash());
   // A via set cannot be read from text, not even from the text it prints. That text is None
   // although the set still holds v2, so it says nothing about the content.
   EXPECT_THROW(Kiv::genericIfFromText(&Mpls::ViaSet::_kivType, "None"), Kiv::RangeException);
   EXPECT_EQ(s->strRep(), "None");
}

TEST(ValueReflection, ViaSetDumpStateIsCalledWithItsArguments) {
   Mpls::ViaSet set;
   set.viaIs(Mpls::Via(), 3);
   Ptr<GenericIf> s = wrap(set);
   Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   // The function returns nothing, which shows as a null pointer. Its effect is the text gathered
   // in the context.
   EXPECT_FALSE(Kiv::genericCall(*s, "dumpState", GenericIfArgs{Kiv::genericIfOf(ctx), Kiv::genericIfOf(U32{2})}))
      << "no result";
   // The second argument, 2, shows as the two spaces before the heading, and entries sit two
   // further in. The heading carries the number of vias, 1; the value 3 stored with the via is not
   // printed.
   EXPECT_EQ(ctx->text(), Kiv::String("  Vias #1\n    Via: " + Mpls::Via().stringValue().str() + "\n"));
   // The argument count is checked first here, then in the next case the type: two arguments are
   // given, but the first is a via set.
   EXPECT_THROW(Kiv::genericCall(*s, "dumpState", GenericIfArgs{Kiv::genericIfOf(ctx)}), Kiv::TypeException);
   EXPECT_THROW(Kiv::genericCall(*s, "dumpState", GenericIfArgs{s, Kiv::genericIfOf(U32{2})}), Kiv::TypeException)
      << "a via set is no dump context";
}

} // namespace
