// The value types of the static LFIB: defaults, text forms and parsers, the external-FEC order,
// the mLDP via set's count rule and its refusals, the via index, and the attribute-log readers'
// checks field by field.
#include "lfib/MplsLfibStatic.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/Exception.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogRoundTrip.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Mpls;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::roundTrip;
using TestSupport::raised;
using Ulvix::MplsLabel;

namespace {

// The upper limit itself is allowed: the reader cases below accept 0x800000 and refuse 0x800001
// with this text.
constexpr char const labelText[] = "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed";
// The same range error is expected from the parser, from the checked constructor and from each
// slot operation given index 8, so one constant serves them all.
constexpr char const indexText[] =
   "LfibOrreryViaIndexRange::value < LfibOrreryViaIndexRange::min or > LfibOrreryViaIndexRange::max not allowed";
// Compared as a whole, so any change to the assertion's wording or tag must be repeated here.
// Stores, deletes and the attribute-log reader are all expected to end in this one text.
constexpr char const countText[] =
   "MplsLfibStatic:11 void Mpls::LfibOrreryStaticMldpViaSet::handleMplsVia(U8) -- assertion "
   "failed(idx < viaCount_()): via slots must be filled from index 0 upward";

LfibOrreryMplsVia via(U32 label, char const* hop, U32 out) {
   return LfibOrreryMplsVia(MplsLabel(label), Ulvix::IpGenAddr(Kiv::String(hop)),
                            Ulvix::MplsLabelOperation(Ulvix::MplsLabelAction::swap, {MplsLabel(out)}));
}
// This goes through the range-checked constructor, so at(8) would throw. Tests that need an index
// outside the slots build it as at(7) + at(1), because the sum is not checked.
LfibOrreryViaIndexRange at(U8 i) { return LfibOrreryViaIndexRange(i); }

// Reads a T from a record whose payload is `bytes`.
template <typename T>
T readPayload(std::vector<U8> const& bytes) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   // The payload is framed as a complete record by hand and its bytes are written raw. Values that
   // no constructor would accept can therefore still reach the reader.
   Ptr<Out> out = allocate<Out>();
   out->recordHeaderIs(2, 258);
   out->writeToken(Connection::Out::transactBegin);
   out->writeBytes(bytes.data(), bytes.size());
   out->writeToken(Connection::Out::transactEnd);
   std::vector<U8> all = out->takeAll();
   Ptr<In> in = allocate<In>();
   in->feed(all.data(), all.size());
   // ASSERT_TRUE cannot be used here, since it returns without a value and this function returns a
   // T.
   EXPECT_TRUE(in->nextRecord());
   in->openPayload();
   // A refused field leaves by exception at this point, so endOfPayload is reached only when every
   // field was accepted. Callers wrap the call in raised to compare the error text.
   T v = read<T>(*in);
   in->endOfPayload();
   return v;
}

// Joins the parts in the order given, which must be the order in which the reader takes the
// fields.
std::vector<U8> cat(std::vector<std::vector<U8>> const& parts) {
   std::vector<U8> out;
   for (auto const& p : parts) out.insert(out.end(), p.begin(), p.end());
   return out;
}
// High byte first: be16(4095) gives 0x0f, 0xff.
std::vector<U8> be16(U16 v) { return {U8(v >> 8), U8(v)}; }

// The default label 1048576 is 2^20, one past the largest 20-bit MPLS label, so an unset label
// cannot be mistaken for one on the wire. The default VLAN is 1 because 0 lies outside the
// accepted range of 1 to 4094.
TEST(LfibStaticValues, DefaultsAndTextForms) {
   struct Case {
      std::string text;
      std::string expected;
   } const cases[] = {
      {valueToStrep(LfibOrreryIpLookupVia()).str(),
       "Value('Mpls::LfibOrreryIpLookupVia', ** {'label': 1048576, 'vrfName': '', 'payloadType': undefinedPayload})"},
      {valueToStrep(LfibOrreryVlanVia()).str(),
       "Value('Mpls::LfibOrreryVlanVia', ** {'label': 1048576, 'vlanId': 1, 'flag': False})"},
      {valueToStrep(LfibOrreryVlanFloodVia(MplsLabel(17), Bridging::VlanId(4094), LfibFlag(1))).str(),
       "Value('Mpls::LfibOrreryVlanFloodVia', ** {'label': 17, 'vlanId': 4094, 'flag': True})"},
      {valueToStrep(LfibOrreryEthernetSegmentFilterVia()).str(),
       "Value('Mpls::LfibOrreryEthernetSegmentFilterVia', ** {'label': 1048576, 'intfId': })"},
      {valueToStrep(LfibOrreryExtFecVia()).str(),
       "Value('Mpls::LfibOrreryExtFecVia', ** {'label': 1048576, 'fecId': 0, 'labelAction': noAction, "
       "'payloadType': autoDecide})"},
      {valueToStrep(LfibOrreryViaIndexRange(7)).str(), "7"},
   };
   for (Case const& c : cases) EXPECT_EQ(c.text, c.expected);
   // A value built from (label, fecId, labelAction) decides its payload type automatically.
   EXPECT_EQ(LfibOrreryExtFecVia(MplsLabel(5), Glima::Fib::FecId(9), Ulvix::MplsLabelAction::pop).payloadType(), autoDecide_);
   // Called on the class, not on a value: the action belongs to the type and is the same for each
   // via.
   EXPECT_EQ(LfibOrreryMplsVia::labelAction(), Ulvix::MplsLabelAction::swap);
   // Operator ! is the test for an empty via; the slot tests below depend on a default-built via
   // answering true.
   EXPECT_TRUE(!LfibOrreryMplsVia());
   EXPECT_EQ(LfibOrreryMplsVia().label().value(), MplsLabel::null);
}

TEST(LfibStaticValues, ParsersReadTheTextFormBackAndNameTheFailingAttribute) {
   LfibOrreryIpLookupVia const ip(MplsLabel(1000), L3::VrfName("red"), ipv6_);
   EXPECT_EQ(Kiv::strepToValue<LfibOrreryIpLookupVia>(valueToStrep(ip)), ip);
   LfibOrreryMplsVia const v = via(20, "10.0.0.1", 30);
   EXPECT_EQ(Kiv::strepToValue<LfibOrreryMplsVia>(valueToStrep(v)), v);
   // The FEC id needs 40 bits, so a parser that cut it to 32 would fail the comparison.
   LfibOrreryExtFecVia fec(MplsLabel(9), Glima::Fib::FecId(0xffffffffffULL), Ulvix::MplsLabelAction::push);
   // The three-argument constructor leaves autoDecide, so a different type is set to show that the
   // parser really reads this field.
   fec.payloadTypeIs(ipv4_);
   EXPECT_EQ(Kiv::strepToValue<LfibOrreryExtFecVia>(valueToStrep(fec)), fec);

   // Each text spoils one attribute and keeps the others valid: 8388609 is 0x800001, one past the
   // highest label, and 4095 is one past the highest VLAN.
   struct Case {
      std::string text;
      char const* attribute;
   } const cases[] = {
      {"Value('Mpls::LfibOrreryVlanVia', ** {'label': 8388609, 'vlanId': 1, 'flag': False})", "label"},
      {"Value('Mpls::LfibOrreryVlanVia', ** {'label': 1, 'vlanId': 4095, 'flag': False})", "vlanId"},
      {"Value('Mpls::LfibOrreryVlanVia', ** {'label': 1, 'vlanId': 1, 'flag': maybe})", "flag"},
   };
   for (Case const& c : cases) {
      // The rfind below, limited to position 0, is a starts-with test: the message must begin with
      // the attribute's name, whatever follows it.
      std::string const text = raised([&] { Kiv::strepToValue<LfibOrreryVlanVia>(Kiv::String(c.text)); });
      EXPECT_EQ(text.rfind(c.attribute, 0), 0u) << c.text << " -> " << text;
   }
   // raised returns an empty string when nothing is thrown, so this only demands some error when
   // the text names another type.
   EXPECT_NE(raised([] { Kiv::strepToValue<LfibOrreryVlanVia>(Kiv::String("Value('Mpls::LfibOrreryVlanFloodVia', ** {})")); }), "");
   EXPECT_EQ(raised([] { Kiv::strepToValue<LfibOrreryStaticMldpViaSet>(Kiv::String("x")); }),
             "No String constructor for LfibOrreryStaticMldpViaSet - has collection");
}

TEST(LfibStaticValues, ExtFecViasOrderByLabelFecIdLabelActionThenPayloadType) {
   auto fec = [](U32 label, U64 id, Ulvix::MplsLabelAction a, PayloadType p) {
      LfibOrreryExtFecVia v(MplsLabel(label), Glima::Fib::FecId(id), a);
      v.payloadTypeIs(p);
      return v;
   };
   using A = Ulvix::MplsLabelAction;
   // Each pair: the first is less than the second, decided by one field.
   struct Case {
      // Later fields must not override earlier ones: in the first pair label 1 against 2 decides
      // although FEC id 99 is above 0. In the second, 0x8000000000000000 has its top bit set and
      // would sort below 5 if ids were compared as signed.
      LfibOrreryExtFecVia less, more;
   } const cases[] = {
      {fec(1, 99, A::pop, ipv6_), fec(2, 0, A::noAction, undefinedPayload_)},
      {fec(1, 5, A::pop, ipv6_), fec(1, 0x8000000000000000ULL, A::noAction, undefinedPayload_)},
      {fec(1, 5, A::push, ipv6_), fec(1, 5, A::swap, undefinedPayload_)},
      {fec(1, 5, A::swap, ipv4_), fec(1, 5, A::swap, ipv6_)},
   };
   for (Case const& c : cases) {
      // Both directions are checked, because a faulty operator could call each value less than the
      // other.
      EXPECT_TRUE(c.less < c.more) << valueToStrep(c.less);
      EXPECT_FALSE(c.more < c.less) << valueToStrep(c.less);
      EXPECT_FALSE(c.less == c.more);
   }
   // A value must not be less than itself, or the order is unusable for sorted containers.
   EXPECT_FALSE(fec(1, 5, A::swap, ipv4_) < fec(1, 5, A::swap, ipv4_));
}

TEST(LfibStaticValues, ViaSetCountOnlyGrowsAndSlotsFillFromZeroUpward) {
   LfibOrreryMplsVia const a = via(1, "10.0.0.1", 100), b = via(2, "10.0.0.2", 200),
                           c = via(3, "10.0.0.3", 300), d = via(4, "10.0.0.4", 400);
   LfibOrreryStaticMldpViaSet s(MplsLabel(50));
   // Expected state after one step. The steps share s and build on each other, so their order
   // matters and the numbers are running totals. The count grows only when a via enters the slot
   // at the count. The counter moves on each store that alters a slot and on each delete, so
   // mplsViaDelAll takes it from 5 to 13.
   struct Step {
      std::function<void()> change;
      U8 count;
      U32 changes;
   };
   // Declared outside the steps so that the via returned by the delete can be examined after its
   // lambda has run.
   LfibOrreryMplsVia removed;
   Step const steps[] = {
      {[&] { s.mplsViaIs(at(0), a); }, 1, 1},
      {[&] { s.mplsViaIs(at(1), b); }, 2, 2},
      {[&] { s.mplsViaIs(at(0), c); }, 2, 3},
      {[&] { s.mplsViaIs(at(0), c); }, 2, 3},   // equal: nothing changes
      {[&] { removed = s.mplsViaDel(at(1)); }, 2, 4},
      {[&] { s.mplsViaIs(at(2), LfibOrreryMplsVia()); }, 2, 4},   // default into an empty slot
      {[&] { s.mplsViaIs(at(1), d); }, 2, 5},
      {[&] { s.mplsViaDelAll(); }, 2, 13},   // eight deletes, each counted
   };
   for (std::size_t i = 0; i < std::size(steps); ++i) {
      steps[i].change();
      EXPECT_EQ(s.viaCount_(), steps[i].count) << "step " << i;
      EXPECT_EQ(s.getViaCount(), steps[i].count) << "step " << i;
      EXPECT_EQ(s.mplsViaChangeCount(), steps[i].changes) << "step " << i;
      // Index 4 is the delete of slot 1. It has to be checked now, because a later step fills that
      // slot again with d.
      if (i == 4) {
         EXPECT_EQ(removed, b);
         EXPECT_TRUE(!s.mplsVia(at(1)));
      }
   }
   // The count is still 2 here although all slots are empty, so it must not be read as the number
   // of stored vias.
   for (U8 i = 0; i < 8; ++i) EXPECT_TRUE(!s.mplsVia(at(i)));

   // Equality takes the count and the slots, not the change counter.
   LfibOrreryStaticMldpViaSet x(MplsLabel(50)), y(MplsLabel(50));
   // x reaches its content in one change and y in two, so their counters differ while label, count
   // and slots agree.
   x.mplsViaIs(at(0), a);
   y.mplsViaIs(at(0), b);
   y.mplsViaIs(at(0), a);
   EXPECT_EQ(x, y);
   // Sets the count directly without touching a slot, which leaves 1 against 3 as the only
   // difference that equality can see.
   y.viaCount_Is(3);
   EXPECT_FALSE(x == y);
   std::string const text = valueToStrep(x).str();
   EXPECT_EQ(text.rfind("Value('Mpls::LfibOrreryStaticMldpViaSet', ** {'label': 50, 'viaCount_': 1, 'mplsVia': [", 0), 0u)
      << text;
   std::size_t vias = 0;
   // The search resumes one character past the last match, otherwise it would find the same via
   // forever. Empty slots are printed too, hence eight matches for one stored via.
   for (std::size_t p = text.find("Value('Mpls::LfibOrreryMplsVia'"); p != std::string::npos;
        p = text.find("Value('Mpls::LfibOrreryMplsVia'", p + 1)) {
      ++vias;
   }
   EXPECT_EQ(vias, 8u);
}

TEST(LfibStaticValues, ViaSetSlotsIterateAndAreRemovedThroughTheirIterator) {
   LfibOrreryMplsVia const a = via(1, "10.0.0.1", 100), b = via(2, "10.0.0.2", 200);
   LfibOrreryStaticMldpViaSet s(MplsLabel(50));
   s.mplsViaIs(at(0), a);
   s.mplsViaIs(at(1), b);
   std::vector<std::string> seen;
   // Dereferencing the iterator gives the via, so "+" marks a filled slot and "-" an empty one.
   // The walk goes on past the count of 2 to slot 7.
   for (auto i = s.mplsViaIteratorConst(); i; ++i) seen.push_back(std::to_string(i.key().value()) + (!*i ? "-" : "+"));
   EXPECT_EQ(seen, (std::vector<std::string>{"0+", "1+", "2-", "3-", "4-", "5-", "6-", "7-"}));
   // The delete through an iterator is the delete at its index: the count stays, the change
   // counter moves, the via comes back.
   auto i = s.mplsViaIteratorConst();
   // Moves from slot 0 to slot 1, where b is stored.
   ++i;
   U32 const changes = s.mplsViaChangeCount();
   EXPECT_EQ(s.mplsViaDel(i), b);
   EXPECT_TRUE(!s.mplsVia(at(1)));
   EXPECT_EQ(s.viaCount_(), 2);
   EXPECT_EQ(s.mplsViaChangeCount(), changes + 1);
   // Deleting from an empty slot returns the default via and still moves the change counter.
   EXPECT_EQ(s.mplsViaDel(s.mplsViaIteratorConst(at(7))), LfibOrreryMplsVia());   // an empty slot
   EXPECT_EQ(s.mplsViaChangeCount(), changes + 2);
   // An iterator from an index outside the slots stands on nothing; a delete through it is
   // refused with the index's range error and changes nothing.
   auto const beyond = s.mplsViaIteratorConst(at(7) + at(1));
   EXPECT_FALSE(beyond);
   // Equality ignores the change counter, so the copy alone cannot show that nothing happened; the
   // counter is compared separately below.
   LfibOrreryStaticMldpViaSet const before = s;
   EXPECT_EQ(raised([&] { s.mplsViaDel(beyond); }), indexText);
   EXPECT_EQ(s, before);
   EXPECT_EQ(s.mplsViaChangeCount(), changes + 2);
}

TEST(LfibStaticValues, ViaSetRefusalsChangeNothing) {
   LfibOrreryMplsVia const a = via(1, "10.0.0.1", 100);
   LfibOrreryStaticMldpViaSet s(MplsLabel(50));
   s.mplsViaIs(at(0), a);
   LfibOrreryStaticMldpViaSet const before = s;
   U32 const changes = s.mplsViaChangeCount();
   LfibOrreryViaIndexRange const eight = at(7) + at(1);
   struct Case {
      char const* what;
      std::function<void()> call;
      std::string text;
   } const cases[] = {
      {"store above the count", [&] { s.mplsViaIs(at(2), a); }, countText},
      {"store at index 8", [&] { s.mplsViaIs(eight, a); }, indexText},
      {"read at index 8", [&] { (void)s.mplsVia(eight); }, indexText},
      {"delete at index 8", [&] { s.mplsViaDel(eight); }, indexText},
   };
   // The cases can share one set because each must leave it as it was. Storing at index 2 while
   // the count is 1 would skip slot 1, which is why the count rule refuses it.
   for (Case const& c : cases) {
      EXPECT_EQ(raised(c.call), c.text) << c.what;
      EXPECT_EQ(s, before) << c.what;
      EXPECT_EQ(s.mplsViaChangeCount(), changes) << c.what;
   }
   // A slot filled above the count (a count set directly) cannot be emptied either.
   s.mplsViaIs(at(1), a);
   // Lowering the count leaves both vias in place. Slot 1 is now filled but not below the count of
   // 0, so the delete fails the same assertion as a store, and the via must survive.
   s.viaCount_Is(0);
   EXPECT_EQ(raised([&] { s.mplsViaDel(at(1)); }), countText);
   EXPECT_EQ(s.mplsVia(at(1)), a);
   // The validity check answers false for a bad index instead of throwing.
   EXPECT_FALSE(LfibOrreryStaticMldpViaSet::mplsViaValidIndex(eight));
   EXPECT_TRUE(LfibOrreryStaticMldpViaSet::mplsViaValidIndex(at(7)));
}

TEST(LfibStaticValues, ViaIndexIsBoundedButItsSumWraps) {
   EXPECT_EQ(Kiv::strepToValue<LfibOrreryViaIndexRange>(Kiv::String("7")).value(), 7);
   EXPECT_EQ(raised([] { Kiv::strepToValue<LfibOrreryViaIndexRange>(Kiv::String("8")); }), indexText);
   EXPECT_EQ(raised([] { LfibOrreryViaIndexRange(8); }), indexText);
   EXPECT_EQ((at(7) + at(1)).value(), 8);
   // The second argument lets 255 past the range check. Adding 1 then wraps in eight bits to 0,
   // without a range error.
   LfibOrreryViaIndexRange x(255, true);
   x += at(1);
   EXPECT_EQ(x.value(), 0);
   EXPECT_EQ(at(5).hash(), 5u);
   EXPECT_EQ(LfibOrreryViaIndexRange::min(), 0);
   EXPECT_EQ(LfibOrreryViaIndexRange::max(), 7);
}

TEST(LfibStaticValues, AttributeLogRoundTripsEveryType) {
   // The two vias carry an IPv4 and an IPv6 hop, so both address forms pass through the codec.
   LfibOrreryStaticMldpViaSet s(MplsLabel(70));
   s.mplsViaIs(at(0), via(1, "10.0.0.1", 100));
   s.mplsViaIs(at(1), via(2, "2001:db8::1", 200));
   // The FEC id is wider than 32 bits, so a truncated write or read would show up as inequality.
   LfibOrreryExtFecVia fec(MplsLabel(9), Glima::Fib::FecId(0x123456789abcULL), Ulvix::MplsLabelAction::forward);
   fec.payloadTypeIs(ethernet_);
   EXPECT_EQ(roundTrip(s), s);
   EXPECT_EQ(roundTrip(fec), fec);
   EXPECT_EQ(roundTrip(LfibOrreryIpLookupVia(MplsLabel(3), L3::VrfName("blue"), mpls_)),
             LfibOrreryIpLookupVia(MplsLabel(3), L3::VrfName("blue"), mpls_));
   // 0x800000 is the highest label allowed, so the limit must survive writing as well as reading.
   EXPECT_EQ(roundTrip(LfibOrreryVlanVia(MplsLabel(0x800000), Bridging::VlanId(7), LfibFlag(1))),
             LfibOrreryVlanVia(MplsLabel(0x800000), Bridging::VlanId(7), LfibFlag(1)));
   EXPECT_EQ(roundTrip(LfibOrreryEthernetSegmentFilterVia(MplsLabel(4), Ulvix::IntfId(Kiv::String("Ethernet3")))),
             LfibOrreryEthernetSegmentFilterVia(MplsLabel(4), Ulvix::IntfId(Kiv::String("Ethernet3"))));
   EXPECT_EQ(roundTrip(at(6)), at(6));
}

TEST(LfibStaticValues, ReadersCheckEachFieldInStreamOrder) {
   // Fields arrive as label, VLAN, flag. The third case spoils all three, and only the label's
   // error may appear, which shows that each field is checked as it is read.
   struct Case {
      char const* what;
      std::vector<U8> payload;
      std::string text;   // "" accepted
   } const cases[] = {
      {"label 0x800000", cat({be32(0x800000), be16(5), be32(0)}), ""},
      {"label 0x800001", cat({be32(0x800001), be16(5), be32(0)}), labelText},
      {"label first, before a bad VLAN", cat({be32(0x800001), be16(0), be32(2)}), labelText},
      {"VLAN 0", cat({be32(1), be16(0), be32(0)}), "VlanId::value < 1 or > 4094 not allowed"},
      {"VLAN 4095", cat({be32(1), be16(4095), be32(0)}), "VlanId::value < 1 or > 4094 not allowed"},
      {"flag 2", cat({be32(1), be16(4094), be32(2)}), "LfibFlag::value > 0x1 not allowed"},
   };
   for (Case const& c : cases) {
      // Both VLAN types share this layout and these checks, so each payload is fed to both
      // readers.
      EXPECT_EQ(raised([&] { readPayload<LfibOrreryVlanVia>(c.payload); }), c.text) << c.what;
      EXPECT_EQ(raised([&] { readPayload<LfibOrreryVlanFloodVia>(c.payload); }), c.text) << c.what;
   }
   // The name travels as a length followed by its bytes. Length and bytes agree at 101, so the
   // refusal comes from the name's own limit and not from a short payload.
   std::vector<U8> longName = cat({be32(1), be32(101), std::vector<U8>(101, 'a'), be32(2)});
   EXPECT_EQ(raised([&] { readPayload<LfibOrreryIpLookupVia>(longName); }),
             "VrfName::bytes > VrfName::maxLength not allowed");
}

TEST(LfibStaticValues, ViaSetReaderStoresEachSlotThroughTheCountRule) {
   using Kiv::NboAttrLog::write;
   // Written field by field so that the count can disagree with the slots, which the set's own
   // stores would not allow. With an empty slot 0 and a in slot 1, the count is still 0 when a
   // arrives, so the store is refused.
   auto setBytes = [](U8 count, std::vector<LfibOrreryMplsVia> const& slots) {
      Kiv::Ptr<Kiv::NboAttrLog::Out> out = Kiv::allocate<Kiv::NboAttrLog::Out>();
      out->recordHeaderIs(2, 263);
      out->writeToken(Kiv::Connection::Out::transactBegin);
      std::size_t const start = out->queued();
      (void)start;
      write(*out, MplsLabel(60));
      out->writeU8(count);
      // Eight slots go out whatever the count says; those not supplied are written as empty vias.
      for (std::size_t i = 0; i < 8; ++i) write(*out, i < slots.size() ? slots[i] : LfibOrreryMplsVia());
      out->writeToken(Kiv::Connection::Out::transactEnd);
      // The framing must come off again because readPayload adds its own around the bytes it is
      // given.
      std::vector<U8> all = out->takeAll();
      // The payload: after the frame length, the header and token 0, before token 2.
      return std::vector<U8>(all.begin() + 4 + 17 + 2, all.end() - 2);
   };
   LfibOrreryMplsVia const a = via(1, "10.0.0.1", 100), b = via(2, "10.0.0.2", 200);
   // Count 0 with vias in slots 0 and 1 reads as count 2.
   LfibOrreryStaticMldpViaSet s = readPayload<LfibOrreryStaticMldpViaSet>(setBytes(0, {a, b}));
   // Storing a in slot 0 raises the count to 1 and b in slot 1 raises it to 2; the six empty slots
   // after them change nothing.
   EXPECT_EQ(s.viaCount_(), 2);
   EXPECT_EQ(s.mplsVia(at(1)), b);
   // An empty slot at the count before a filled one breaks the rule: refused, nothing results.
   EXPECT_EQ(raised([&] { readPayload<LfibOrreryStaticMldpViaSet>(setBytes(0, {LfibOrreryMplsVia(), a})); }),
             countText);
}

} // namespace
