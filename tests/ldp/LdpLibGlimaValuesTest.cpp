// The keys and rows of the shared-memory LDP tables: their byte images (sizes, offsets, the zero
// padding after an LDP identifier), hashes, equality and order, the default test, and their text
// forms with the literal-matching parsers.
#include "ldp/LdpLibGlima.h"

#include "Kiv/Exception.h"
#include "Kiv/Hash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Ldp::LdpGlima;
using Ldp::LdpIdentifier;
using Mpls::FwdEqvClass;
using Ulvix::MplsLabel;

namespace {

FwdEqvClass fec(char const* prefix) { return FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String(prefix))); }

// valueToStrep is found by argument-dependent lookup, so one helper serves each key and row type
// as well as the FEC and identifier types.
template <typename T>
std::string text(T const& v) {
   return valueToStrep(v).str();
}

// The text is copied into a named Kiv::String because both iterators point into it and it has to
// outlive the constructor call. `it` is a separate variable rather than a temporary, and its
// position after the parse is not looked at here, so text left over after a value would go
// unnoticed by this helper.
template <typename T>
T parsed(std::string const& s) {
   Kiv::String const str(s);
   Kiv::String::IteratorConst it = str.begin();
   return T(it, str.end());
}

// Reads a field by copying bytes instead of casting the pointer, because the offsets need not suit
// F: the doubles sit at 60 and 68, neither a multiple of 8. The caller keeps offset + sizeof(F)
// within sizeof(T); for the peer last-update row that is 68 + 8 = 76, exactly its size.
template <typename T, typename F>
F fieldAt(T const& v, std::size_t offset) {
   F f;
   std::memcpy(&f, reinterpret_cast<unsigned char const*>(&v) + offset, sizeof f);
   return f;
}

// Takes v by reference so that the bytes examined are those of the caller's own object. offset + n
// must stay within sizeof(T), and n == 0 yields true.
template <typename T>
bool zeroAt(T const& v, std::size_t offset, std::size_t n) {
   unsigned char const* p = reinterpret_cast<unsigned char const*>(&v) + offset;
   for (std::size_t i = 0; i < n; ++i) {
      if (p[i]) return false;
   }
   return true;
}

// Rebuilds an expected hash independently of the key classes: one mix per word, in the order
// given. A nested field is passed in as its own finished hash, not as its raw bytes.
U32 words(std::initializer_list<U32> ws) {
   Kiv::Hash h;
   for (U32 w : ws) h.mix(w);
   return h.result();
}

// The sizes are plain sums: 60 for the FEC, 4 for a label, 6 + 2 for an identifier with its
// padding, 8 for a time. A peer label key is thus 8 + 60 + 4 = 72. The last-update rows, at 68 and
// 76 bytes, are not multiples of 8, so they carry no tail padding for their double.
TEST(LdpLibGlimaValues, SizesAndTheBytesAtEachOffset) {
   EXPECT_EQ(sizeof(LdpLocalLbtLabelKey), 64u);
   EXPECT_EQ(sizeof(LdpPeerLbtLabelKey), 72u);
   EXPECT_EQ(sizeof(LdpIdentifierFecKey), 68u);
   EXPECT_EQ(sizeof(LdpLocalLbtLabelEntry), 64u);
   EXPECT_EQ(sizeof(LdpPeerLbtLabelEntry), 72u);
   EXPECT_EQ(sizeof(LdpIdentifierFecEntry), 68u);
   EXPECT_EQ(sizeof(LdpFecEntry), 60u);
   EXPECT_EQ(sizeof(LdpLocalLbtLastUpdateEntry), 68u);
   EXPECT_EQ(sizeof(LdpPeerLbtLastUpdateEntry), 76u);

   FwdEqvClass const f = fec("10.1.0.0/16");
   // Each byte has a different value, so a swapped byte order or a shifted field cannot match
   // idBytes by chance.
   LdpIdentifier const id(0x01020304, 0x0506);
   LdpPeerLbtLabelKey const pk(id, f, MplsLabel(77));
   // The identifier in network byte order, two zero bytes, the FEC, the label in host order.
   unsigned char const idBytes[6] = {1, 2, 3, 4, 5, 6};
   EXPECT_EQ(std::memcmp(&pk, idBytes, 6), 0);
   EXPECT_TRUE(zeroAt(pk, 6, 2));
   EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char const*>(&pk) + 8, &f, 60), 0);
   EXPECT_EQ((fieldAt<LdpPeerLbtLabelKey, U32>(pk, 68)), 77u);

   LdpLocalLbtLabelKey const lk(f, MplsLabel(16));
   EXPECT_EQ(std::memcmp(&lk, &f, 60), 0);
   EXPECT_EQ((fieldAt<LdpLocalLbtLabelKey, U32>(lk, 60)), 16u);

   // Both times used here are exact in binary, which lets the stored doubles be compared with
   // plain equality.
   LdpPeerLbtLastUpdateEntry const pu(LdpIdentifierFecKey(id, f), 12.5);
   EXPECT_EQ(std::memcmp(&pu, idBytes, 6), 0);
   EXPECT_TRUE(zeroAt(pu, 6, 2));
   EXPECT_EQ((fieldAt<LdpPeerLbtLastUpdateEntry, double>(pu, 68)), 12.5);
   LdpLocalLbtLastUpdateEntry const lu(f, -3.25);
   EXPECT_EQ((fieldAt<LdpLocalLbtLastUpdateEntry, double>(lu, 60)), -3.25);

   // Every value built has zero padding, the default ones too.
   EXPECT_TRUE(zeroAt(LdpIdentifierFecKey(), 6, 2));
   EXPECT_TRUE(zeroAt(LdpPeerLbtLabelEntry(pk), 6, 2));
   // Default construction followed by assignment covers a second way for a row to get its bytes,
   // besides direct construction.
   LdpIdentifierFecEntry copy;
   copy = LdpIdentifierFecEntry(LdpIdentifierFecKey(id, f));
   EXPECT_TRUE(zeroAt(copy, 6, 2));
}

TEST(LdpLibGlimaValues, HashesFeedOneWordPerField) {
   EXPECT_EQ(LdpIdentifier(0, 0).hash(), 3399731875u);
   EXPECT_EQ(LdpIdentifier(0x01010101, 2).hash(), 3343382706u);
   FwdEqvClass const f = fec("192.168.1.0/24");
   LdpIdentifier const id(0x01010101, 2);
   MplsLabel const l(300);
   EXPECT_EQ(LdpLocalLbtLabelKey(f, l).hash(), words({f.hash(), l.hash()}));
   EXPECT_EQ(LdpPeerLbtLabelKey(id, f, l).hash(), words({3343382706u, f.hash(), l.hash()}));
   EXPECT_EQ(LdpIdentifierFecKey(id, f).hash(), words({3343382706u, f.hash()}));
   // A default key hashes as identifier 0:0 followed by a default FEC, which ties the default
   // identifier to that value.
   EXPECT_EQ(LdpIdentifierFecKey().hash(), words({3399731875u, FwdEqvClass().hash()}));
}

TEST(LdpLibGlimaValues, PaddingTakesNoPartInEqualityOrderOrHash) {
   LdpPeerLbtLabelKey const a(LdpIdentifier(7, 1), fec("10.0.0.0/8"), MplsLabel(20));
   LdpPeerLbtLabelKey b = a;
   unsigned char const junk[2] = {0xab, 0xcd};
   std::memcpy(reinterpret_cast<unsigned char*>(&b) + 6, junk, 2);
   // Proves that the junk really landed in the object. Without it the comparisons below could pass
   // on two identical images.
   ASSERT_NE(std::memcmp(&a, &b, sizeof a), 0);
   EXPECT_TRUE(a == b);
   EXPECT_FALSE(a < b);
   EXPECT_FALSE(b < a);
   // A hash taken over the raw bytes of the key would differ here.
   EXPECT_EQ(a.hash(), b.hash());
   LdpIdentifierFecKey const c(LdpIdentifier(7, 1), fec("10.0.0.0/8"));
   LdpIdentifierFecKey d = c;
   std::memcpy(reinterpret_cast<unsigned char*>(&d) + 6, junk, 2);
   EXPECT_TRUE(c == d);
   EXPECT_EQ(c.hash(), d.hash());
   EXPECT_TRUE(LdpIdentifierFecEntry(c) == LdpIdentifierFecEntry(d));
}

TEST(LdpLibGlimaValues, KeysOrderByIdentifierThenFecThenLabel) {
   FwdEqvClass const f1 = fec("10.0.0.0/8"), f2 = fec("11.0.0.0/8");
   // The cases below rest on this order of the two FECs.
   ASSERT_TRUE(f1 < f2);
   // The two identifiers differ only in their second part, so that part has to count in the order
   // too.
   LdpIdentifier const i1(1, 0), i2(1, 1);
   struct Case {
      LdpPeerLbtLabelKey lo, hi;
   } const cases[] = {
      {{i1, f2, MplsLabel(99)}, {i2, f1, MplsLabel(16)}},   // identifier first
      {{i1, f1, MplsLabel(99)}, {i1, f2, MplsLabel(16)}},   // then FEC
      {{i1, f1, MplsLabel(16)}, {i1, f1, MplsLabel(17)}},   // then label
   };
   // In the first two cases the later fields run against the expected result, for example label 99
   // in the lower key and 16 in the higher, so a comparison that weighed the fields in another
   // order would fail. Checking both directions also catches an order that calls each key less
   // than the other.
   for (auto const& c : cases) {
      EXPECT_TRUE(c.lo < c.hi) << text(c.lo);
      EXPECT_FALSE(c.hi < c.lo) << text(c.lo);
      EXPECT_FALSE(c.lo == c.hi);
   }
   EXPECT_TRUE(LdpIdentifierFecKey(i1, f2) < LdpIdentifierFecKey(i2, f1));
   EXPECT_TRUE(LdpLocalLbtLabelKey(f1, MplsLabel(99)) < LdpLocalLbtLabelKey(f2, MplsLabel(16)));
   // A key is not less than itself, as a strict order requires.
   EXPECT_FALSE(LdpLocalLbtLabelKey(f1, MplsLabel(5)) < LdpLocalLbtLabelKey(f1, MplsLabel(5)));
}

// A value counts as default when its fields all hold their defaults; one differing field is enough
// to make `!` false.
TEST(LdpLibGlimaValues, DefaultsAndTheNotOperator) {
   EXPECT_TRUE(!LdpLocalLbtLabelKey());
   EXPECT_EQ(LdpLocalLbtLabelKey().label(), MplsLabel(MplsLabel::null));
   EXPECT_TRUE(!LdpLocalLbtLabelKey(FwdEqvClass(), MplsLabel(MplsLabel::null)));
   // Label 0 is a real value, distinct from the null label, so this key is not a default one even
   // though its FEC is.
   EXPECT_FALSE(!LdpLocalLbtLabelKey(FwdEqvClass(), MplsLabel(0)));
   EXPECT_TRUE(!LdpPeerLbtLabelKey(LdpIdentifier(0, 0), FwdEqvClass(), MplsLabel(MplsLabel::null)));
   EXPECT_FALSE(!LdpIdentifierFecKey(LdpIdentifier(0, 1), FwdEqvClass()));
   EXPECT_TRUE(!LdpPeerLbtLastUpdateEntry());
   EXPECT_EQ(LdpPeerLbtLastUpdateEntry().lastUpdate(), 0.0);
   EXPECT_FALSE(!LdpLocalLbtLastUpdateEntry(FwdEqvClass(), 1.0));
   EXPECT_FALSE(!LdpFecEntry(fec("10.0.0.0/8")));
}

TEST(LdpLibGlimaValues, LastUpdatesCompareAsDoubles) {
   FwdEqvClass const f = fec("10.0.0.0/8");
   double const nan = std::numeric_limits<double>::quiet_NaN();
   LdpLocalLbtLastUpdateEntry const n(f, nan);
   EXPECT_FALSE(n == n);
   EXPECT_TRUE(LdpLocalLbtLastUpdateEntry(f, 0.0) == LdpLocalLbtLastUpdateEntry(f, -0.0));
   EXPECT_FALSE(LdpLocalLbtLastUpdateEntry(f, 1.0) == LdpLocalLbtLastUpdateEntry(fec("11.0.0.0/8"), 1.0));
   LdpIdentifierFecKey const k(LdpIdentifier(3, 0), f);
   EXPECT_FALSE(LdpPeerLbtLastUpdateEntry(k, nan) == LdpPeerLbtLastUpdateEntry(k, nan));
   EXPECT_TRUE(LdpPeerLbtLastUpdateEntry(k, -0.0) == LdpPeerLbtLastUpdateEntry(k, 0.0));
}

TEST(LdpLibGlimaValues, TextFormsRoundTrip) {
   FwdEqvClass const f = fec("10.1.0.0/16");
   LdpIdentifier const id(0x01010101, 2);
   LdpLocalLbtLabelKey const lk(f, MplsLabel(16));
   LdpPeerLbtLabelKey const pk(id, f, MplsLabel(17));
   LdpIdentifierFecKey const ik(id, f);
   EXPECT_EQ(text(lk), "Value('Ldp::LdpGlima::LdpLocalLbtLabelKey', ** {'fwdEqvClass': 10.1.0.0/16, 'label': 16})");
   EXPECT_EQ(text(pk), "Value('Ldp::LdpGlima::LdpPeerLbtLabelKey', ** {'ldpIdentifier': 1.1.1.1:2, "
                       "'fwdEqvClass': 10.1.0.0/16, 'label': 17})");
   EXPECT_EQ(text(ik), "Value('Ldp::LdpGlima::LdpIdentifierFecKey', ** {'ldpIdentifier': 1.1.1.1:2, "
                       "'fwdEqvClass': 10.1.0.0/16})");
   EXPECT_EQ(text(LdpLocalLbtLastUpdateEntry(f, 12.5)),
             "Value('Ldp::LdpGlima::LdpLocalLbtLastUpdateEntry', ** {'key': 10.1.0.0/16, 'lastUpdate': 12.5})");
   // A whole number prints without a decimal point. The key of a peer row is itself a composite,
   // so its full text is nested, whereas the local row above shows a bare FEC.
   EXPECT_EQ(text(LdpPeerLbtLastUpdateEntry(ik, 2.0)),
             "Value('Ldp::LdpGlima::LdpPeerLbtLastUpdateEntry', ** {'key': " + text(ik) + ", 'lastUpdate': 2})");
   // Key-only entries print as their key; an LdpFecEntry as its FEC.
   EXPECT_EQ(text(LdpLocalLbtLabelEntry(lk)), text(lk));
   EXPECT_EQ(text(LdpPeerLbtLabelEntry(pk)), text(pk));
   EXPECT_EQ(text(LdpIdentifierFecEntry(ik)), text(ik));
   EXPECT_EQ(text(LdpFecEntry(f)), "10.1.0.0/16");
   std::ostringstream os;
   os << pk;
   EXPECT_EQ(os.str(), text(pk));

   EXPECT_EQ(parsed<LdpLocalLbtLabelKey>(text(lk)), lk);
   EXPECT_EQ(parsed<LdpPeerLbtLabelKey>(text(pk)), pk);
   EXPECT_EQ(parsed<LdpIdentifierFecKey>(text(ik)), ik);
   // Since these entries print under the type name of their key, their parsers have to accept the
   // key's text.
   EXPECT_EQ(parsed<LdpLocalLbtLabelEntry>(text(lk)), LdpLocalLbtLabelEntry(lk));
   EXPECT_EQ(parsed<LdpPeerLbtLabelEntry>(text(pk)), LdpPeerLbtLabelEntry(pk));
   EXPECT_EQ(parsed<LdpIdentifierFecEntry>(text(ik)), LdpIdentifierFecEntry(ik));
   EXPECT_EQ(parsed<LdpFecEntry>("10.1.0.0/16"), LdpFecEntry(f));
   EXPECT_EQ(parsed<LdpLocalLbtLastUpdateEntry>(text(LdpLocalLbtLastUpdateEntry(f, 12.5))).lastUpdate(), 12.5);
   EXPECT_EQ(parsed<LdpPeerLbtLastUpdateEntry>(text(LdpPeerLbtLastUpdateEntry(ik, -1.0))),
             LdpPeerLbtLastUpdateEntry(ik, -1.0));
   // Parsing goes through a different constructor, which must zero the padding as well.
   EXPECT_TRUE(zeroAt(parsed<LdpIdentifierFecKey>(text(ik)), 6, 2));
}

TEST(LdpLibGlimaValues, ParsersRefuseTextThatMissesALiteral) {
   std::string const ik = "Value('Ldp::LdpGlima::LdpIdentifierFecKey', ** {'ldpIdentifier': 1.1.1.1:2, "
                          "'fwdEqvClass': 10.1.0.0/16})";
   // Establishes that the unaltered text is accepted, so that each refusal below comes from the
   // alteration made to it.
   ASSERT_NO_THROW(parsed<LdpIdentifierFecKey>(ik));
   std::string const bad[] = {
      // fields in another order
      "Value('Ldp::LdpGlima::LdpIdentifierFecKey', ** {'fwdEqvClass': 10.1.0.0/16, 'ldpIdentifier': 1.1.1.1:2})",
      // no closing "})"
      ik.substr(0, ik.size() - 2),
      ik.substr(0, ik.size() - 1),
      // another type's opening, a missing blank, a bad field value
      "Value('Ldp::LdpGlima::LdpPeerLbtLabelKey', ** {'ldpIdentifier': 1.1.1.1:2, 'fwdEqvClass': 10.1.0.0/16})",
      "Value('Ldp::LdpGlima::LdpIdentifierFecKey', ** {'ldpIdentifier':1.1.1.1:2, 'fwdEqvClass': 10.1.0.0/16})",
      "Value('Ldp::LdpGlima::LdpIdentifierFecKey', ** {'ldpIdentifier': 1.1.1:2, 'fwdEqvClass': 10.1.0.0/16})",
      "",
   };
   for (auto const& s : bad) EXPECT_THROW(parsed<LdpIdentifierFecKey>(s), Kiv::RangeException) << s;
   EXPECT_THROW(parsed<LdpIdentifierFecEntry>(bad[0]), Kiv::RangeException);
   EXPECT_THROW(parsed<LdpFecEntry>("not a fec"), Kiv::RangeException);
   // The literals match up to the time, so here it is the number's own parse that has to refuse,
   // with the same exception type.
   EXPECT_THROW(parsed<LdpLocalLbtLastUpdateEntry>(
                   "Value('Ldp::LdpGlima::LdpLocalLbtLastUpdateEntry', ** {'key': 10.1.0.0/16, 'lastUpdate': x})"),
                Kiv::RangeException);
}

} // namespace
