// The framework's generic wrappers of builtins, enumerations and platform values: text forms,
// parsing from text, type checks when unwrapping, and argument-list checks.
#include "core/Mpls.h"

#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfPlatform.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Kiv::GenericIf;
using Kiv::Ptr;

class ReflectionBuiltinsTest : public Kiv::AllocCheckedTest {};

// Each row pairs a wrapped value with the descriptor and text it must report, and the loop then
// runs the text back through the parser. A new builtin is covered by adding a row.
TEST_F(ReflectionBuiltinsTest, TextFormsAndTypes) {
   struct Row {
      Ptr<GenericIf> value;
      Kiv::KivType const* type;
      char const* text;
   };
   // The rows sit where a text form can go wrong: ~U64{0} must print all 20 digits, -5 must keep
   // its sign, and a quote inside a string is escaped within the outer quotes. Strings and names
   // print quoted, while the enumerator pipe prints bare.
   for (Row const& row : {Row{Kiv::genericIfOf(true), &Kiv::Builtin<bool>::_kivType, "True"},
                          Row{Kiv::genericIfOf(U8{200}), &Kiv::Builtin<U8>::_kivType, "200"},
                          Row{Kiv::genericIfOf(U32{4000000000u}), &Kiv::Builtin<U32>::_kivType, "4000000000"},
                          Row{Kiv::genericIfOf(~U64{0}), &Kiv::Builtin<U64>::_kivType, "18446744073709551615"},
                          Row{Kiv::genericIfOf(S32{-5}), &Kiv::Builtin<S32>::_kivType, "-5"},
                          Row{Kiv::genericIfOf(Kiv::String("it's")), &Kiv::Builtin<Kiv::String>::_kivType, "'it\\'s'"},
                          Row{Kiv::genericIfOf(Kiv::Name("dynamic")), &Kiv::Builtin<Kiv::Name>::_kivType, "'dynamic'"},
                          Row{Kiv::genericIfFromText(&Mpls::_kivType_TtlMode, "pipe"), &Mpls::_kivType_TtlMode, "pipe"}}) {
      SCOPED_TRACE(row.text);
      // The assertion ends the test on a null wrapper, because the checks below dereference it.
      ASSERT_TRUE(row.value);
      EXPECT_EQ(row.value->type(), row.type);
      EXPECT_EQ(row.value->strRep(), Kiv::String(row.text));
      // The text form reads back to an equal value of the same type.
      Ptr<GenericIf> back = Kiv::genericIfFromText(row.type, row.value->strRep());
      EXPECT_TRUE(back->isEqual(*row.value));
      // Equal values must hash alike even when one was built from text and the other from a C++
      // value.
      EXPECT_EQ(back->hash(), row.value->hash());
      EXPECT_FALSE(row.value->ptrInterface());
   }
   {
      // A platform value type.
      Ulvix::IntfId const id{Kiv::String("Ethernet3/1")};
      Ptr<GenericIf> g = Kiv::genericIfOf(&Kiv::PlatformType<Ulvix::IntfId>::_kivType, &id);
      EXPECT_EQ(g->strRep(), Kiv::String("Ethernet3/1"));
      // The wrapper has to give the same hash as the platform type itself.
      EXPECT_EQ(g->hash(), id.hash());
      EXPECT_TRUE(Kiv::genericIfFromText(&Kiv::PlatformType<Ulvix::IntfId>::_kivType, "Ethernet3/1")->isEqual(*g));
   }
}

TEST_F(ReflectionBuiltinsTest, BadTextAndWrongTypesAreRefused) {
   // The whole text must match an enumerator: "pipes" is refused although it begins with the valid
   // "pipe".
   EXPECT_THROW(Kiv::genericIfFromText(&Mpls::_kivType_TtlMode, "pipes"), Kiv::RangeException);
   // One step past the limit is refused rather than wrapped: U8 ends at 255 and S8 starts at -128,
   // which is accepted further down.
   EXPECT_THROW(Kiv::genericIfFromText(&Kiv::Builtin<U8>::_kivType, "256"), Kiv::RangeException);
   EXPECT_THROW(Kiv::genericIfFromText(&Kiv::Builtin<S8>::_kivType, "-129"), Kiv::RangeException);
   EXPECT_THROW(Kiv::genericIfFromText(&Kiv::Builtin<double>::_kivType, "1.5x"), Kiv::RangeException);
   // Only the spelling that strRep prints for a bool, "True", is matched, so case counts.
   EXPECT_THROW(Kiv::genericIfFromText(&Kiv::Builtin<bool>::_kivType, "true"), Kiv::RangeException);
   // A real type without a text form gives NotSupportedException, while a null descriptor gives
   // TypeException.
   EXPECT_THROW(Kiv::genericIfFromText(&Mpls::Config::_kivType, "c"), Kiv::NotSupportedException);
   EXPECT_THROW(Kiv::genericIfFromText(nullptr, "c"), Kiv::TypeException);
   EXPECT_EQ(Kiv::genericIfFromText(&Kiv::Builtin<S8>::_kivType, "-128")->strRep(), Kiv::String("-128"));

   Ptr<GenericIf> n = Kiv::genericIfOf(U32{7});
   EXPECT_THROW(n->voidPtrIs(&Kiv::Builtin<U64>::_kivType), Kiv::TypeException);
   // No widening takes place: the 7 would fit a U64, but the descriptors differ.
   EXPECT_THROW((Kiv::GenericIfImpl::unwrap<U64>(n.ptr(), &Kiv::Builtin<U64>::_kivType, "count")), Kiv::TypeException);
   EXPECT_THROW((Kiv::GenericIfImpl::unwrap<U32>(nullptr, &Kiv::Builtin<U32>::_kivType, "count")), Kiv::TypeException);
   EXPECT_EQ((Kiv::GenericIfImpl::unwrap<U32>(n.ptr(), &Kiv::Builtin<U32>::_kivType, "count")), 7u);
   // An enumeration's number does not pass for the enumeration.
   EXPECT_THROW((Kiv::GenericIfImpl::unwrap<Mpls::TtlMode>(n.ptr(), &Mpls::_kivType_TtlMode, "mode")),
                Kiv::TypeException);
   // The label passed to unwrap opens the message, so a caller learns which argument was wrong.
   try {
      Kiv::GenericIfImpl::unwrap<bool>(n.ptr(), &Kiv::Builtin<bool>::_kivType, "flag");
      FAIL();
   } catch (Kiv::TypeException const& e) {
      EXPECT_STREQ(e.what(), "flag: U32 given where bool is expected");
   }
   // Argument lists of another length.
   Kiv::GenericIfArgs two{n, n};
   // The list is measured against the types passed in: one type against two values is refused
   // before any value is returned.
   try {
      Kiv::GenericIfImpl::unwrapConstructorArgs<U32>(&Mpls::Config::_kivType, two, {&Kiv::Builtin<U32>::_kivType});
      FAIL();
   } catch (Kiv::TypeException const& e) {
      EXPECT_STREQ(e.what(), "Mpls::Config takes 1 constructor argument, 2 given");
   }
   // With two types listed the same arguments pass, and each unwraps to 7, hence 14.
   auto [a, b] = Kiv::GenericIfImpl::unwrapConstructorArgs<U32, U32>(
      &Mpls::Config::_kivType, two, {&Kiv::Builtin<U32>::_kivType, &Kiv::Builtin<U32>::_kivType});
   EXPECT_EQ(a + b, 14u);
}

} // namespace
