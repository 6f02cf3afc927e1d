// Reflection of the LFIB values: construction from arguments, arrays by position and their
// iteration, the marshalling functions called with caller buffers, keyIs and hash calls, the
// unhashable error of values without a hash, the index sums, and the descriptor flag words.
#include "lfib/LfibTestValues.h"
#include "lfib/MplsLfibStatic.h"

#include "core/ValueTypeCheck.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfValue.h"

#include <gtest/gtest.h>

using namespace ValueTypeCheck;
using namespace LfibTest;
using Kiv::GenericIf;
using Kiv::Ptr;

namespace {

// Drives the LFIB value types by name and by runtime descriptor, then compares the outcome with
// the same values built directly in C++. A test wraps a value in a GenericIf handle, sends it
// generic get, set, delete, call or operator requests, and unwraps it with held() to see the
// effect. Steps on one handle build on each other: the marshalling expectations, for instance,
// describe the via set as the earlier writes and deletions left it. The helpers unwrap a U32
// result, compare descriptor words and run the addition operator.
U32 u32(Ptr<GenericIf> const& g) { return g->value<U32>(&Kiv::Builtin<U32>::_kivType); }

// The count is asserted first so that flags[i] can't run past the vector. A failed ASSERT returns
// from this helper only, and the calling test goes on. Attribute ids must be consecutive from 2 in
// descriptor order, so a type with thirteen attributes ends at id 14.
void expectFlags(Kiv::KivType const& t, std::vector<U32> const& flags) {
   ASSERT_EQ(t.attrCount, flags.size()) << t.name;
   for (U32 i = 0; i < t.attrCount; ++i) {
      EXPECT_EQ(t.attrs[i].id, 2 + i) << t.name;
      EXPECT_EQ(t.attrs[i].flags, flags[i]) << t.name << "::" << t.attrs[i].name;
   }
}

// Operator 12 on two indexes of type T, through reflection.
template <typename T>
U8 sumOf(U8 a, U8 b) {
   T const x(a), y(b);
   // The wrapped right operand is a temporary; it lives until the full call expression ends, which
   // is long enough for the raw pointer taken from it.
   Ptr<GenericIf> const r = Kiv::genericAttributeOp(*wrap(x), static_cast<Kiv::KivAttr const*>(nullptr),
                                                    GenericIf::opAdd, wrap(y).ptr(), nullptr, nullptr);
   return held<T>(r).value();
}

} // namespace

TEST(LfibReflection, IndexSumsAreTheTypesOwn) {
   // 100 + 27 gives 127, the last sum accepted; one more gives 128, which raises instead of
   // wrapping.
   EXPECT_EQ(sumOf<Mpls::LfibViaIndexRange>(100, 27), 127);
   EXPECT_THROW(sumOf<Mpls::LfibViaIndexRange>(100, 28), Kiv::RangeException);
   EXPECT_EQ(sumOf<Mpls::LfibVrfNameIndexRange>(50, 50), 100);
   EXPECT_EQ(sumOf<Mpls::LfibOrreryViaIndexRange>(7, 1), 8);   // the static index's sum wraps unchecked
   Mpls::LfibOrreryViaIndexRange const top(255, true);
   Ptr<GenericIf> const r = Kiv::genericAttributeOp(*wrap(top), static_cast<Kiv::KivAttr const*>(nullptr),
                                                    GenericIf::opAdd, wrap(Mpls::LfibOrreryViaIndexRange(1)).ptr(),
                                                    nullptr, nullptr);
   // 255 + 1 is 256, which leaves 0 in eight bits, and no range error is raised on the way.
   EXPECT_EQ(held<Mpls::LfibOrreryViaIndexRange>(r).value(), 0);
}

TEST(LfibReflection, ViaSetArrayAndMarshalling) {
   Ptr<GenericIf> g = Kiv::genericIfNew("Mpls::LfibViaSet", {wrap(viaSetKey(7, 3, 1))});
   // Unwraps the handle afresh on each call and returns a copy, so every use of set() shows the
   // state at that moment.
   auto set = [&] { return held<Mpls::LfibViaSet>(g); };
   EXPECT_EQ(set(), Mpls::LfibViaSet(viaSetKey(7, 3, 1)));
   Ptr<GenericIf> p0 = wrap(Mpls::LfibViaIndexRange(0)), p2 = wrap(Mpls::LfibViaIndexRange(2));
   // Position 2 is written before position 0, which leaves a gap at position 1 that the next
   // checks depend on.
   Kiv::genericSet(*g, "viaKey", *p2, *wrap(viaKey(7, 1, 2)));
   Kiv::genericSet(*g, "viaKey", *p0, *wrap(viaKey(7, 1, 0)));
   // The count is the highest written position plus one, 2 + 1 = 3, so the gap is included.
   EXPECT_EQ(Kiv::genericCount(*g, "viaKey"), 3u);
   // Position 1 was not written but lies below the count, so it is contained; position 3 is the
   // first one outside.
   EXPECT_TRUE(Kiv::genericContains(*g, "viaKey", *wrap(Mpls::LfibViaIndexRange(1))));
   EXPECT_FALSE(Kiv::genericContains(*g, "viaKey", *wrap(Mpls::LfibViaIndexRange(3))));
   EXPECT_EQ(held<Mpls::LfibViaKey>(Kiv::genericGet(*g, "viaKey", p2.ptr())), viaKey(7, 1, 2));
   std::vector<std::pair<U8, Mpls::LfibViaKey>> walked;
   // The walk goes by position, not by order of writing, and doesn't skip the gap: position 1
   // yields a default key.
   for (Kiv::GenericIfIterator i(g, "viaKey"); i; ++i) {
      walked.push_back({held<Mpls::LfibViaIndexRange>(i.key()).value(), held<Mpls::LfibViaKey>(i.value())});
   }
   EXPECT_EQ(walked, (std::vector<std::pair<U8, Mpls::LfibViaKey>>{
                        {0, viaKey(7, 1, 0)}, {1, Mpls::LfibViaKey()}, {2, viaKey(7, 1, 2)}}));
   {
      Kiv::GenericIfIterator from(g, "viaKey", p2.ptr());
      EXPECT_TRUE(from);
      // Starting at the count itself gives an iterator that is already at its end, not an error.
      Kiv::GenericIfIterator beyond(g, "viaKey", wrap(Mpls::LfibViaIndexRange(3)).ptr());
      EXPECT_FALSE(beyond);
   }
   EXPECT_THROW(Kiv::GenericIfIterator(g, "backupViaSetKey"), Kiv::NotSupportedException);
   // The deletion returns the removed key. Position 1 holds a default key and is now last, so it
   // goes as well and the count falls from 3 to 1.
   EXPECT_EQ(held<Mpls::LfibViaKey>(Kiv::genericDel(*g, "viaKey", *p2)), viaKey(7, 1, 2));
   EXPECT_EQ(Kiv::genericCount(*g, "viaKey"), 1u) << "the emptied position 1 is trimmed too";
   Kiv::genericSet(*g, "isUsableAsPrimaryVia", *builtin(false));
   EXPECT_FALSE(set().isUsableAsPrimaryVia());
   Mpls::LfibViaType const vlan = Mpls::viaTypeVlan_;
   EXPECT_THROW(Kiv::genericSet(*g, "viaType", *Kiv::genericIfOf(&Mpls::_kivType_LfibViaType, &vlan)),
                Kiv::NotSupportedException);
   // The marshalling functions with caller buffers.
   U32 const n = u32(Kiv::genericCall(*g, "serializeLen", {}));
   EXPECT_EQ(n, 52u);
   // serialize takes a pointer and no size, so the buffer must first be sized from serializeLen.
   // The 0xee fill keeps bytes that were not written from passing as zeros.
   std::vector<U8> buf(n, 0xee);
   Kiv::RawPtr out = buf.data();
   EXPECT_EQ(Kiv::genericCall(*g, "serialize", {builtin(out)}), Ptr<GenericIf>());
   Kiv::RawPtrConst in = buf.data();
   EXPECT_EQ(u32(Kiv::genericCall(*g, "deserializeLen", {builtin(in), builtin(n)})), 1576u);
   // One byte fewer than the 52 that were written gives length 0 rather than an exception, so a
   // caller has to test for 0.
   EXPECT_EQ(u32(Kiv::genericCall(*g, "deserializeLen", {builtin(in), builtin(U32(51))})), 0u);
   // The target starts with a default key, so the equality below holds only if the key itself came
   // out of the buffer.
   Ptr<GenericIf> back = Kiv::genericIfNew("Mpls::LfibViaSet", {wrap(Mpls::LfibViaSetKey())});
   Kiv::genericCall(*back, "deserialize", {builtin(in), builtin(n)});
   EXPECT_EQ(held<Mpls::LfibViaSet>(back), set());
   // The argument's type is checked at run time: a pointer to const bytes isn't converted to the
   // writable pointer that serialize needs.
   EXPECT_THROW(Kiv::genericCall(*g, "serialize", {builtin(in)}), Kiv::TypeException) << "a read-only buffer";
   EXPECT_EQ(errorOf<Kiv::TypeException>([&] { g->hash(); }), "unhashable type: 'Mpls::LfibViaSet'");
   EXPECT_TRUE(Kiv::genericAttributeOp(*g, nullptr, GenericIf::opEqual, back.ptr(), nullptr, nullptr)
                  ->value<bool>(&Kiv::Builtin<bool>::_kivType));
   EXPECT_EQ(errorOf([&] { Kiv::genericIfFromText(&Mpls::LfibViaSet::_kivType, Kiv::String("[]")); }),
             "No String constructor for LfibViaSet - has collection");
   expectFlags(Mpls::LfibViaSet::_kivType, {0x580002ff, 0x500000ff, 0x100000ff, 0x380002ff, 0x380002ff, 0x384106ff,
                                            0x101000ff, 0x101000ff, 0x101000ff, 0x101000ff, 0x101000ff});
   EXPECT_EQ(Mpls::LfibViaSet::_kivType.attr("viaKey")->keyType, &Mpls::LfibViaIndexRange::_kivType);
}

TEST(LfibReflection, IpLookupVia) {
   // This needs to be a named variable because genericIfOf is given its address.
   Mpls::PayloadType const ipv6 = Mpls::ipv6_;
   Ptr<GenericIf> g = Kiv::genericIfNew(
      "Mpls::LfibIpLookupVia",
      {wrap(viaKey(7, 3, 1)), platform(L3::VrfName("blue")), Kiv::genericIfOf(&Mpls::_kivType_PayloadType, &ipv6)});
   auto via = [&] { return held<Mpls::LfibIpLookupVia>(g); };
   EXPECT_EQ(via(), Mpls::LfibIpLookupVia(viaKey(7, 3, 1), L3::VrfName("blue"), Mpls::ipv6_));
   EXPECT_EQ(Kiv::genericGet(*g, "vrfName")->value<L3::VrfName>(&Kiv::PlatformType<L3::VrfName>::_kivType),
             L3::VrfName("blue"));
   Kiv::genericCall(*g, "vrfNameIs", {platform(L3::VrfName("red"))});
   EXPECT_EQ(via().vrfName(), L3::VrfName("red"));
   // The count is one more than the three letters of "red".
   EXPECT_EQ(Kiv::genericCount(*g, "vrfNameBuffer"), 4u);
   EXPECT_EQ(Kiv::genericGet(*g, "vrfNameBuffer", wrap(Mpls::LfibVrfNameIndexRange(0)).ptr())
                ->value<U8>(&Kiv::Builtin<U8>::_kivType),
             'r');
   EXPECT_EQ(Kiv::genericCall(*g, "glimaString", {})->value<Kiv::String>(&Kiv::Builtin<Kiv::String>::_kivType),
             via().glimaString());
   // glimaString can be called, as above, but not read like an attribute.
   EXPECT_THROW(Kiv::genericGet(*g, "glimaString"), Kiv::NotSupportedException);
   expectFlags(Mpls::LfibIpLookupVia::_kivType, {0x580002ff, 0x500800ff, 0x500000ff, 0x580002ff, 0x101000ff, 0x384106ff,
                                                 0x101000ff, 0x101000ff, 0x101000ff, 0x101000ff, 0x101000ff});
}

TEST(LfibReflection, KeysAndFixedSizeVias) {
   Ptr<GenericIf> k = wrap(viaKey(7, 1, 9));
   // The hash is reached by two routes, as a function called by name and through the handle's own
   // hash(); both must agree with the direct call.
   EXPECT_EQ(u32(Kiv::genericCall(*k, "hash", {})), viaKey(7, 1, 9).hash());
   EXPECT_EQ(k->hash(), viaKey(7, 1, 9).hash());
   // The keys are 7, 1, 9 and 7, 2, 0: the second part decides, although the third would order
   // them the other way.
   EXPECT_TRUE(Kiv::genericAttributeOp(*k, nullptr, GenericIf::opLess, wrap(viaKey(7, 2, 0)).ptr(), nullptr, nullptr)
                  ->value<bool>(&Kiv::Builtin<bool>::_kivType));
   EXPECT_THROW(Kiv::genericSet(*k, "index", *builtin(U32(1))), Kiv::NotSupportedException);
   // The handle refuses to hand out its value under another type's descriptor, which would
   // otherwise let a key be read as a different layout.
   EXPECT_THROW(k->voidPtrIs(&Mpls::LfibViaSetKey::_kivType), Kiv::TypeException);
   // The composite row has no hash.
   EXPECT_EQ(errorOf<Kiv::TypeException>([] { wrap(Mpls::LfibDot1qTagToVlanComposite())->hash(); }),
             "unhashable type: 'Mpls::LfibDot1qTagToVlanComposite'");
   // The external-FEC via built from its three arguments gets payloadType autoDecide.
   Ulvix::MplsLabelAction const swap = Ulvix::MplsLabelAction::swap;
   Ptr<GenericIf> e = Kiv::genericIfNew("Mpls::LfibExtFecVia",
                                         {wrap(Mpls::LfibViaKey()), platform(Glima::Fib::FecId(1ull << 40)), platform(swap)});
   EXPECT_EQ(held<Mpls::LfibExtFecVia>(e).payloadType(), Mpls::autoDecide_);
   Kiv::genericCall(*e, "keyIs", {wrap(viaKey(1, 10, 2))});
   EXPECT_EQ(held<Mpls::LfibExtFecVia>(e).key(), viaKey(1, 10, 2));
   EXPECT_EQ(Kiv::genericGet(*e, "viaType")->strRep(), "viaTypeExternalFec");
   expectFlags(Mpls::LfibMplsVia::_kivType, {0x580002ff, 0x500800ff, 0x580002ff, 0x580002ff, 0x580002ff, 0x380002ff,
                                             0x380002ff, 0x380002ff, 0x380002ff, 0x380002ff, 0x101000ff, 0x101000ff,
                                             0x101000ff});
   expectFlags(Mpls::LfibViaSetKey::_kivType, {0x580002ff, 0x580002ff, 0x580002ff, 0x380002ff, 0x101000ff});
   expectFlags(Mpls::LfibViaIndexRange::_kivType, {0x580002ff, 0x500800ff, 0x500800ff, 0x500800ff});
}
