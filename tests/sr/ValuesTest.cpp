// The segment-routing value types: hashes, orders, text forms and their parsers, the flag sets
// (checks, operators, reflection), prefix segment flags data and the attribute-log codec.
#include "sr/Mpls.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/GenericIf.h"
#include "core/ValueTypeCheck.h"
#include "platform/Ulvix/ValueTestUtil.h"
#include "support/AttrLogRoundTrip.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ValueTypeCheck;
using namespace Mpls::SegmentRouting;
using Kiv::GenericIf;
using Kiv::Ptr;

namespace {

// The expected hash is rebuilt here from bytes with a separate one-at-a-time routine, so a change
// to which bytes go in, or in what order, fails even where no constant is pinned.
TEST(SrValues, HashesFollowTheirByteRecipes) {
   struct Case {
      U32 index;
      bool isValue;
      U32 pinned;   // 0: not pinned
   } const cases[] = {{0, false, 0}, {1, false, 0x30b25d6a}, {0, true, 0x124ea49d}, {16, false, 0x280bcdce},
                      {0xdeadbeef, true, 0}};
   for (auto const& c : cases) {
      SegmentIdentifier sid(c.index, c.isValue);
      // The index goes in lowest byte first, then the flag as one byte: 0xdeadbeef with the flag
      // set is hashed as ef be ad de 01.
      std::vector<U8> bytes{U8(c.index), U8(c.index >> 8), U8(c.index >> 16), U8(c.index >> 24), U8(c.isValue)};
      EXPECT_EQ(sid.hash(), ValueTestUtil::oneAtATime(bytes)) << c.index;
      // A pinned 0 is ambiguous, so the index settles it: for index 0 it is a real expectation,
      // while for 0xdeadbeef it means there is no constant to compare.
      if (c.pinned || c.index == 0) {
         EXPECT_EQ(sid.hash(), c.pinned) << c.index;
      }
      for (bool v6 : {false, true}) {
         // The key's hash runs on over the family byte and does not mix a finished identifier hash
         // with the flag. The byte is popped again after the check, or the second family would be
         // tested on seven bytes.
         bytes.push_back(v6);
         EXPECT_EQ(AdjacencySegmentKey(sid, v6).hash(), ValueTestUtil::oneAtATime(bytes));   // one pass over six bytes
         bytes.pop_back();
      }
   }
   EXPECT_EQ(AdjacencySegmentKey(SegmentIdentifier(1, true), false).hash(), 0xb705057cu);
   // A default key has the same hash, 0, that the first case pins for index 0 with the flag clear.
   EXPECT_EQ(AdjacencySegmentKey().hash(), 0u);
}

// The index decides first. On a tie the identifier with isValue set comes first, and only then
// does IPv4 precede IPv6, so (6, value) still follows both keys of (5, not value). The last row
// needs an unsigned comparison: read as signed, 0xffffffff would be -1 and sort to the front.
TEST(SrValues, OrdersPutValueIdentifiersFirstAndIpv4BeforeIpv6) {
   // Each row strictly before the next.
   std::vector<AdjacencySegmentKey> const ascending = {
      {SegmentIdentifier(5, true), false}, {SegmentIdentifier(5, true), true}, {SegmentIdentifier(5, false), false},
      {SegmentIdentifier(5, false), true}, {SegmentIdentifier(6, true), false}, {SegmentIdentifier(0xffffffff, false), false},
   };
   // Every ordered pair is tried, including a row with itself, so the order must also be false for
   // equal keys and for reversed pairs.
   for (std::size_t i = 0; i < ascending.size(); ++i) {
      for (std::size_t j = 0; j < ascending.size(); ++j) {
         EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
         // Row positions can't serve for the identifiers, since neighbouring rows such as 0 and 1
         // share one and neither may be less. The expected answer is therefore worked out from
         // index and flag.
         EXPECT_EQ(ascending[i].sid() < ascending[j].sid(), ascending[i].sid().index() < ascending[j].sid().index() ||
                                                                (ascending[i].sid().index() == ascending[j].sid().index() &&
                                                                 ascending[i].sid().isValue() && !ascending[j].sid().isValue()));
      }
   }
}

TEST(SrValues, ReflectionComparesWithTheTypesOwnOrder) {
   SegmentIdentifier const v5(5, true), s5(5, false), zero;
   // Wraps the operands as generic values, applies the operator by its code and unwraps the bool.
   // A null b gives the null second operand that the unary opNot is called with.
   auto op = [](SegmentIdentifier const& a, U32 code, SegmentIdentifier const* b) {
      Ptr<GenericIf> wa = Kiv::genericIfOf(&SegmentIdentifier::_kivType, &a);
      Ptr<GenericIf> wb = b ? Kiv::genericIfOf(&SegmentIdentifier::_kivType, b) : Ptr<GenericIf>();
      return Kiv::genericAttributeOp(*wa, nullptr, code, wb.ptr(), nullptr, nullptr)->value<bool>(&Kiv::Builtin<bool>::_kivType);
   };
   // Comparing the bool members directly would put false first and give the opposite answer, so
   // this passes only if reflection uses the type's own less-than.
   EXPECT_TRUE(op(v5, GenericIf::opLess, &s5));
   EXPECT_FALSE(op(s5, GenericIf::opLess, &v5));
   EXPECT_FALSE(op(v5, GenericIf::opEqual, &s5));
   EXPECT_TRUE(op(zero, GenericIf::opNot, nullptr));
   EXPECT_FALSE(op(s5, GenericIf::opNot, nullptr));
}

TEST(SrValues, TextFormsParseBackAndNameTheFailingField) {
   EXPECT_EQ(strep(SegmentIdentifier(7, true)),
             "Value('Mpls::SegmentRouting::SegmentIdentifier', ** {'index': 7, 'isValue': True})");
   // The largest 32-bit index must print as 4294967295 and not as -1, and it must survive the
   // round trip below.
   AdjacencySegmentKey const key(SegmentIdentifier(4294967295u, false), true);
   EXPECT_EQ(strep(key), "Value('Mpls::SegmentRouting::AdjacencySegmentKey', ** {'sid': " +
                            strep(key.sid()) + ", 'isIpV6': True})");
   // 0x25 is binary 100101, so bits 0, 2 and 5 are set: explicitNull, node and isLocal in the
   // text, which lists the flags from bit 0 upwards.
   PfxSegmentFlags flags(0x25);
   EXPECT_EQ(strep(flags), "Value('Mpls::SegmentRouting::PfxSegmentFlags', ** {'explicitNull': True, 'noPhp': False, "
                           "'node': True, 'proxy': False, 'reAdvert': False, 'isLocal': True})");
   EXPECT_EQ(strep(AdjacencySegmentFlags(0x1f)),
             "Value('Mpls::SegmentRouting::AdjacencySegmentFlags', ** {'isIpv6': True, 'backup': True, "
             "'isValue': True, 'isLocal': True, 'isSet': True})");
   PfxSegmentFlagsData data;
   data.pfxSegmentFlagIs(flags);
   data.levelIs(255);
   EXPECT_EQ(strep(data), "Value('Mpls::SegmentRouting::PfxSegmentFlagsData', ** {'pfxSegmentFlag': " + strep(flags) +
                             ", 'level': 255})");
   expectRoundTrip(SegmentIdentifier(0, false));
   expectRoundTrip(key);
   expectRoundTrip(data);
   // Both flag sets are small enough to try every legal word, 64 here and 32 in the next loop, so
   // two flags swapped between printer and parser can't slip through.
   for (U32 w = 0; w <= 0x3f; ++w) expectRoundTrip(PfxSegmentFlags(w));
   for (U32 w = 0; w <= 0x1f; ++w) expectRoundTrip(AdjacencySegmentFlags(w));
   // A nested value that does not parse is reported under its attribute's name.
   std::string const badSid = "Value('Mpls::SegmentRouting::AdjacencySegmentKey', ** {'sid': "
                              "Value('Mpls::SegmentRouting::SegmentIdentifier', ** {'index': x, 'isValue': True}), "
                              "'isIpV6': False})";
   // Searching backwards from position 0 can match only at the start, so a result of 0 means that
   // the message begins with the attribute's name.
   EXPECT_EQ(errorOf([&] { parse<AdjacencySegmentKey>(badSid); }).rfind("sid: ", 0), 0u);
   std::string const badFlags = "Value('Mpls::SegmentRouting::PfxSegmentFlagsData', ** {'pfxSegmentFlag': nonsense, "
                                "'level': 1})";
   EXPECT_EQ(errorOf([&] { parse<PfxSegmentFlagsData>(badFlags); }).rfind("pfxSegmentFlag: ", 0), 0u);
   // Leaving out isValue must be an error and not fall back to a default. Only the presence of a
   // message is checked, not its wording.
   EXPECT_NE(errorOf([] { parse<SegmentIdentifier>("Value('Mpls::SegmentRouting::SegmentIdentifier', ** {'index': 1})"); }), "");
   EXPECT_EQ(strep(FrrProtectionMode::link_), "link");
}

TEST(SrValues, FlagSetsRefuseBitsAboveTheirFlags) {
   EXPECT_EQ(errorOf([] { PfxSegmentFlags(0x40); }), "PfxSegmentFlags::value > 0x3f not allowed");
   EXPECT_EQ(errorOf([] { AdjacencySegmentFlags(0x20); }), "AdjacencySegmentFlags::value > 0x1f not allowed");
   EXPECT_EQ(PfxSegmentFlags(0x3f), PfxSegmentFlags::kivUniversal());
   // The complement has to stay inside the six flags. A plain 32-bit complement of 0 would be
   // 0xffffffff, a word the constructor refuses.
   EXPECT_EQ(~PfxSegmentFlags::kivEmpty(), PfxSegmentFlags::kivUniversal());
   EXPECT_EQ(~AdjacencySegmentFlags::kivEmpty(), AdjacencySegmentFlags::kivUniversal());
   EXPECT_EQ(PfxSegmentFlags(0x15) - PfxSegmentFlags(0x15), PfxSegmentFlags::kivEmpty());
   // Reflection: operators 13 and 17 to 20 on the words, 11 comparing them.
   auto wrap = [](U32 w) {
      PfxSegmentFlags f(w);
      return Kiv::genericIfOf(&PfxSegmentFlags::_kivType, &f);
   };
   // Results are masked to the set as well: 0x3f without 0x05 is 0x3a, and the complement of 0x01
   // is 0x3e. The complement ignores b, which is passed only because all rows share one call.
   struct Case {
      U32 code, a, b, result;
   } const cases[] = {{GenericIf::opWithout, 0x3f, 0x05, 0x3a}, {GenericIf::opAnd, 0x0c, 0x06, 0x04},
                      {GenericIf::opOr, 0x01, 0x20, 0x21},      {GenericIf::opXor, 0x0f, 0x03, 0x0c},
                      {GenericIf::opComplement, 0x01, 0, 0x3e}};
   for (auto const& c : cases) {
      Ptr<GenericIf> a = wrap(c.a), b = wrap(c.b);
      Ptr<GenericIf> r = Kiv::genericAttributeOp(*a, nullptr, c.code, b.ptr(), nullptr, nullptr);
      EXPECT_EQ(r->value<PfxSegmentFlags>(&PfxSegmentFlags::_kivType).value(), c.result) << c.code;
   }
   // Less-than compares the words as numbers: 1 is below 2 although neither set contains the
   // other.
   Ptr<GenericIf> less = Kiv::genericAttributeOp(*wrap(1), nullptr, GenericIf::opLess, wrap(2).ptr(), nullptr, nullptr);
   EXPECT_TRUE(less->value<bool>(&Kiv::Builtin<bool>::_kivType));
   // Construction by type name must meet the same limit, with the same message, as the direct
   // constructor.
   EXPECT_EQ(errorOf([] { Kiv::genericIfNew("Mpls::SegmentRouting::AdjacencySegmentFlags", {Kiv::genericIfOf(U32(0x20))}); }),
             "AdjacencySegmentFlags::value > 0x1f not allowed");
}

TEST(SrValues, AttributeLogRoundTripsAndRefusesFlagWordsAboveTheSet) {
   using AttrLogTestSupport::roundTrip;
   EXPECT_EQ(roundTrip(SegmentIdentifier(0x12345678, true)), SegmentIdentifier(0x12345678, true));
   EXPECT_EQ(roundTrip(AdjacencySegmentKey(SegmentIdentifier(9, false), true)),
             AdjacencySegmentKey(SegmentIdentifier(9, false), true));
   PfxSegmentFlagsData data;
   data.pfxSegmentFlagIs(PfxSegmentFlags(0x3f));
   data.levelIs(200);
   EXPECT_EQ(roundTrip(data), data);
   EXPECT_EQ(roundTrip(AdjacencySegmentFlags(0x1f)), AdjacencySegmentFlags(0x1f));
   // A word above the set, as a damaged or foreign stream holds it, is refused by every reader.
   struct Raw {
      U32 word;
      U8 level;
   };
   // The pointer argument only carries the type to read and is never dereferenced, so callers pass
   // null. The record is written field by field because a flag set holding 0x40 can't be
   // constructed and so can't be written through its own codec.
   auto readBack = [](Raw const& raw, auto* type) {
      using T = std::remove_pointer_t<decltype(type)>;
      using namespace Kiv;
      using namespace Kiv::NboAttrLog;
      Ptr<Out> out = Kiv::allocate<Out>();
      out->recordHeaderIs(2, 258);
      out->writeToken(Connection::Out::transactBegin);
      // The word followed by the level byte is the layout of PfxSegmentFlagsData. A bare flag set
      // reads just the word and leaves the level byte over, which passes because the end of the
      // payload isn't checked.
      out->writeU32(raw.word);
      out->writeU8(raw.level);
      out->writeToken(Connection::Out::transactEnd);
      std::vector<U8> bytes = out->takeAll();
      Ptr<In> in = Kiv::allocate<In>();
      in->feed(bytes.data(), bytes.size());
      in->nextRecord();
      in->openPayload();
      // Only the read is guarded, so an exception from the framing steps fails the test and isn't
      // taken for the expected refusal.
      return errorOf([&] { read<T>(*in); });
   };
   EXPECT_EQ(readBack({0x40, 1}, static_cast<PfxSegmentFlagsData*>(nullptr)), "PfxSegmentFlags::value > 0x3f not allowed");
   EXPECT_EQ(readBack({0x40, 1}, static_cast<PfxSegmentFlags*>(nullptr)), "PfxSegmentFlags::value > 0x3f not allowed");
   // 0x20 is legal for prefix flags but is the first bit above the adjacency set, so each type
   // must apply its own limit.
   EXPECT_EQ(readBack({0x20, 1}, static_cast<AdjacencySegmentFlags*>(nullptr)),
             "AdjacencySegmentFlags::value > 0x1f not allowed");
   // The highest legal word passes through the same framing, which shows that the refusals above
   // come from the word itself.
   EXPECT_EQ(readBack({0x3f, 1}, static_cast<PfxSegmentFlagsData*>(nullptr)), "");
}

} // namespace
