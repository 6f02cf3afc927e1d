// The parser constructor T(cursor, end) and the attribute-log reader constructor T(in, bogon) of
// every core value type: each agrees with the free function it stands beside (sequenceToValue,
// read<T>) on what it reads, where it leaves the cursor and what it refuses, with which text.
#include "core/Mpls.h"
#include "core/MplsLdpTypes.h"
#include "core/MplsRsvpTypes.h"
#include "core/MplsTypes.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"
#include "support/AttrLogRecords.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::inputOf;
using TestSupport::raised;

namespace {

// Writes each word with its most significant byte first, so 0x100000 becomes the bytes 00 10 00
// 00. The tests use it to build payloads by hand and to overwrite a field inside a payload that
// the writer made.
std::vector<U8> words(std::vector<U32> const& ws) {
   std::vector<U8> b;
   for (U32 w : ws) {
      // The shift count must be signed: it runs 24, 16, 8, 0 and ends the loop at -8. An unsigned
      // count would wrap and stay above zero.
      for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<U8>(w >> s));
   }
   return b;
}

// The reader constructor reads back what the writer wrote, as read<T> does, using the payload
// whole; every shorter payload is refused by both with the same AttrLogFormatException text.
template <typename T>
void expectReaderAgrees(T const& v) {
   std::string const name = T::kivTypeName;
   std::vector<U8> const bytes = bytesOf(v);
   Ptr<In> in = inputOf(bytes);
   // The input stays in a named Ptr because endOfPayload must be asked of the same input after the
   // constructor has read from it.
   T const byCtor(in.ptr(), StreamBogon());
   EXPECT_NO_THROW(in->endOfPayload()) << name;
   EXPECT_TRUE(byCtor == v) << name << ": " << valueToStrep(byCtor);
   EXPECT_TRUE(read<T>(*inputOf(bytes)) == byCtor) << name;
   // The cut lengths run from the empty payload up to one byte short of the whole. A type that
   // writes no bytes gets no cut at all, and only the full read above checks it.
   for (std::size_t n = 0; n < bytes.size(); ++n) {
      std::vector<U8> const cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      // Reading uses up an input, so each attempt builds a fresh one. The temporary Ptr lives
      // until the end of the full expression, which keeps the raw pointer valid while the
      // constructor runs.
      std::string const fromCtor = raised([&] { T(inputOf(cut).ptr(), StreamBogon()); });
      // Checked before the comparison below, since two readers that both accepted the cut payload
      // would also agree, on the empty text.
      EXPECT_NE(fromCtor, "") << name << " cut at " << n;
      EXPECT_EQ(fromCtor, raised([&] { read<T>(*inputOf(cut)); })) << name << " cut at " << n;
      // The texts alone do not show which exception class was raised, so the class is checked in a
      // separate attempt.
      EXPECT_THROW(T(inputOf(cut).ptr(), StreamBogon()), AttrLogFormatException) << name;
   }
}

// The parser constructor reads the text form back, moves the cursor over all of it, and ends
// where sequenceToValue ends.
template <typename T>
void expectParserAgrees(T const& v) {
   // Both cursors point into this string, so it must stay alive and unchanged until the last
   // comparison.
   Kiv::String const text = valueToStrep(v);
   String::IteratorConst cursor = text.begin();
   T const byCtor(cursor, text.end());
   EXPECT_TRUE(byCtor == v) << T::kivTypeName << ": " << text;
   EXPECT_EQ(cursor, text.end()) << text;
   String::IteratorConst other = text.begin();
   // The null pointer carries no value; its type alone selects the sequenceToValue overload for T.
   EXPECT_TRUE(sequenceToValue(other, text.end(), static_cast<T*>(nullptr)) == byCtor) << text;
}

// For types that have a readable text form. ViaSet does not go through here, because its parser
// refuses every text with an exception; the test calls expectReaderAgrees for it directly.
template <typename T>
void expectBoth(T const& v) {
   expectReaderAgrees(v);
   expectParserAgrees(v);
}

// The label 0x800000 is the highest one accepted: the range test below sees 0x800001 refused.
Mpls::Via sampleVia() {
   Mpls::Via via(Ulvix::IpGenAddr(String("2001:db8::1")), Ulvix::MplsLabelAction::push,
                 Ulvix::MplsLabel(0x800000), true);
   via.nexthopGroupIs("g");
   via.intfIs(Ulvix::IntfId(String("Ethernet3")));
   via.weightIs(7);
   return via;
}

TEST(ValueTypesConstructors, EveryTypeReadsBackThroughBothConstructors) {
   expectBoth(sampleVia());
   expectBoth(Mpls::Via());
   Mpls::PwVia pw(Ulvix::IntfId(String("Pseudowire1")));
   pw.controlWordPresentIs(true);
   expectBoth(pw);
   expectBoth(Mpls::FibVia(Ulvix::IpGenAddr(String("10.0.0.1")), Ulvix::IntfId(String("Vlan2"))));
   Ulvix::BoundedMplsLabelStack const stack{Ulvix::MplsLabel(1), Ulvix::MplsLabel(2)};
   expectBoth(Mpls::RouteKey(stack));
   expectBoth(Mpls::RouteKeyAndMetric::fromLabelStack(stack, Mpls::RouteMetric(9)));
   // 255 is the top of the metric's range, as the text 256 is refused as an invalid U8.
   expectBoth(Mpls::RouteMetric(255));
   expectBoth(Mpls::LfibFlag(1));
   expectBoth(Mpls::LabelRangeInfo::l2evpnDefaultRange());
   expectBoth(Mpls::LabelRangeInfo());
   expectBoth(Mpls::Constants());
   // The key needs 33 bits. A codec or parser that kept only the low 32 would read it back as 1
   // and fail the comparison.
   expectBoth(Mpls::AdjacencyKey(0x100000001ull, Mpls::mplsExternalFec_));
   expectBoth(Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(5), Rsvp::RsvpCliId(7)));
   expectBoth(Mpls::FwdEqvClass::mldpFec(Ulvix::IpGenAddr(String("10.0.0.1")), 0xffffffffu));
   expectBoth(Mpls::FwdEqvClass(Ulvix::IpGenPrefix(String("10.0.0.0/8"))));
   // The protocol is not printed but follows from the shape of the text, so the three router ids
   // use protocols whose shape gives them back: dotted hex groups for isis_, an address with a
   // label space for ldp_, a bare address for mplste_ with label space 0.
   expectBoth(Mpls::RouterId(Mpls::isis_, 0x01020304, 0xabcd));
   expectBoth(Mpls::RouterId(Mpls::ldp_, 0x0a000001, 3));
   expectBoth(Mpls::RouterId(Mpls::mplste_, 0x0a000001, 0));
   expectBoth(Ldp::LdpIdentifier(0x0a000001, 3));
   expectBoth(Rsvp::RsvpCliId(0xFFFFF));
   Mpls::ViaSet set;
   set.viaIs(sampleVia(), 2);
   set.viaIs(Mpls::Via(Ulvix::IpGenAddr(String("10.0.0.2")), Ulvix::MplsLabelAction::swap,
                       Ulvix::MplsLabel(17), false), -1);
   expectReaderAgrees(set);
   expectReaderAgrees(Mpls::ViaSet());
}

// A field out of range: both readers refuse the record with the same text.
TEST(ValueTypesConstructors, OutOfRangeFieldsAreRefusedAsReadRefusesThem) {
   std::string const label = "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed";
   std::string const rsvp = "RsvpCliId::value < RsvpCliId::errorValue or > RsvpCliId::maxValue not allowed";
   Mpls::FwdEqvClass const fec = Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(5), Rsvp::RsvpCliId(7));
   // The bad records start as valid ones and have four bytes overwritten in place. Their length
   // stays right, so a refusal comes from the field's range and not from a short payload.
   std::vector<U8> badFec = bytesOf(fec);
   // The prefix's encoded length is measured, not assumed, so the session id's offset follows from
   // it plus the four bytes of fecType.
   std::vector<U8> const prefixBytes = bytesOf(fec.prefix());
   std::vector<U8> const big = words({0x100000});
   // prefix, fecType (32 bits), then the session id: make it 0x100000
   std::copy(big.begin(), big.end(), badFec.begin() + static_cast<std::ptrdiff_t>(prefixBytes.size() + 4));
   std::vector<U8> badVia = bytesOf(Mpls::Via());
   // This offset holds for a default Via, whose next hop is measured here and whose group takes
   // four bytes. Build the record from another Via and the label may sit elsewhere.
   std::size_t const labelAt = bytesOf(Mpls::Via().nextHop()).size() + 4 + 4;   // + group, action
   std::vector<U8> const over = words({0x800001});
   std::copy(over.begin(), over.end(), badVia.begin() + static_cast<std::ptrdiff_t>(labelAt));
   // Plain function pointers let a single table hold cases for different types, since the type is
   // fixed when each pointer is made.
   struct Case {
      char const* name;
      std::vector<U8> bytes;
      std::string text;
      std::string (*viaCtor)(std::vector<U8> const&);
      std::string (*viaRead)(std::vector<U8> const&);
   };
   // The argument is a null pointer used for its type only and is never dereferenced.
   auto byCtor = [](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      // The unary plus turns the lambda into a function pointer, which works only while it
      // captures nothing; the bytes therefore come in as a parameter.
      return +[](std::vector<U8> const& b) { return raised([&] { T(inputOf(b).ptr(), StreamBogon()); }); };
   };
   auto byRead = [](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      return +[](std::vector<U8> const& b) { return raised([&] { read<T>(*inputOf(b)); }); };
   };
   Case const cases[] = {
      {"label range base", words({0x800001, 1}), label, byCtor((Mpls::LabelRange*)nullptr),
       byRead((Mpls::LabelRange*)nullptr)},
      {"via out label", badVia, label, byCtor((Mpls::Via*)nullptr), byRead((Mpls::Via*)nullptr)},
      {"fec session id", badFec, rsvp, byCtor((Mpls::FwdEqvClass*)nullptr),
       byRead((Mpls::FwdEqvClass*)nullptr)},
   };
   for (Case const& c : cases) {
      // Both readers are held to the literal text and not just to each other, so a change of
      // wording in both is noticed too.
      EXPECT_EQ(c.viaCtor(c.bytes), c.text) << c.name;
      EXPECT_EQ(c.viaRead(c.bytes), c.text) << c.name;
   }
   // Accepted edges: the withdraw label and an RSVP id on its own, stored as read.
   EXPECT_EQ(Mpls::LabelRange(inputOf(words({0x800000, 1})).ptr(), StreamBogon()).baseValue(), 0x800000u);
   // The same number is refused as the session id inside a forwarding class above. The bound is
   // checked there by the holder's reader, not when the id is itself the record.
   EXPECT_EQ(Rsvp::RsvpCliId(inputOf(words({0x100000})).ptr(), StreamBogon()).value(), 0x100000u);
}

TEST(ValueTypesConstructors, NullInputIsRefused) {
   EXPECT_EQ(raised([] { Mpls::Via(nullptr, StreamBogon()); }),
             "null _in parameter to constructor for Mpls::Via not allowed");
   // Constants takes nothing from a text, yet its reader constructor still refuses a null input
   // before anything else.
   EXPECT_EQ(raised([] { Mpls::Constants(nullptr, StreamBogon()); }),
             "null _in parameter to constructor for Mpls::Constants not allowed");
   EXPECT_THROW(Mpls::ViaSet(nullptr, StreamBogon()), RangeException);
}

// Bad text: the constructor raises what sequenceToValue raises and leaves the cursor where it
// leaves it; text behind a generated form is left to the caller.
TEST(ValueTypesConstructors, ParserConstructorRefusesBadTextAsTheFreeFunctionDoes) {
   struct Case {
      std::string text;
      std::string error;   // "" when the text parses
      std::ptrdiff_t cursorAt;   // where the cursor stands afterwards
   };
   // Two cursors over one string let both parsers start at the same place without disturbing each
   // other. The constructor is compared with the table and the free function with the constructor,
   // so the table needs just one expected result.
   auto check = [](auto* tag, Case const& c) {
      using T = std::remove_pointer_t<decltype(tag)>;
      Kiv::String const text(c.text);
      String::IteratorConst a = text.begin();
      String::IteratorConst b = text.begin();
      std::string const fromCtor = raised([&] { T(a, text.end()); });
      std::string const fromFree = raised([&] { sequenceToValue(b, text.end(), static_cast<T*>(nullptr)); });
      EXPECT_EQ(fromCtor, c.error) << T::kivTypeName << " " << c.text;
      EXPECT_EQ(fromFree, fromCtor) << c.text;
      EXPECT_EQ(a - text.begin(), c.cursorAt) << c.text;
      EXPECT_EQ(b, a) << c.text;
   };
   std::string const range = "Value('Mpls::LabelRange', ** {'base': 16, 'size': 5})";
   check((Mpls::LabelRange*)nullptr, {range + " tail", "", static_cast<std::ptrdiff_t>(range.size())});
   // Offset 50 is the x itself: the prefix up to the base takes 38 characters, "16, " four more,
   // and the size's name with its colon eight.
   check((Mpls::LabelRange*)nullptr,
         {"Value('Mpls::LabelRange', ** {'base': 16, 'size': x})", "size: Invalid U32", 50});
   // Here the cursor stands at 58, the end of the text, because the range rule is applied after
   // both fields and the closing brackets have been read.
   check((Mpls::LabelRange*)nullptr, {"Value('Mpls::LabelRange', ** {'base': 1048575, 'size': 2})",
                                      "LabelRange::size > Expr @Mpls:135 not allowed", 58});
   // A number too big for its type leaves the cursor at its first digit. Compare 1048576 below,
   // which fits a U32, is consumed whole and then fails the id's own bound at offset 7.
   check((Mpls::RouteMetric*)nullptr, {"256", "value: Invalid U8", 0});
   check((Mpls::LfibFlag*)nullptr, {"True", "", 4});
   check((Rsvp::RsvpCliId*)nullptr,
         {"1048576", "RsvpCliId::value < RsvpCliId::errorValue or > RsvpCliId::maxValue not allowed", 7});
   check((Mpls::Constants*)nullptr, {"anything", "", 0});
   check((Mpls::RouterId*)nullptr, {"1.2.3:4", "Invalid Mpls::RouterId", 0});
   // The address and colon take 8 characters and the label space 5, so the cursor has passed the
   // whole text when 65536 is refused.
   check((Mpls::RouterId*)nullptr, {"1.2.3.4:65536", "Invalid LdpIdentifier", 13});
   // The digits stop at the x, offset 10, and the parser accepts what it has. Rejecting the rest
   // is up to the caller.
   check((Ldp::LdpIdentifier*)nullptr, {"10.0.0.1:5x", "", 10});
   check((Mpls::ViaSet*)nullptr, {"None", "No String constructor for ViaSet - has collection", 0});
}

} // namespace
