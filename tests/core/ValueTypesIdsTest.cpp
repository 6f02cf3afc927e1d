// Router ids, LDP identifiers, RSVP client ids and forwarding equivalence classes: their own text
// forms and parsers, hashes, orders and layouts; values that hold them in the wrapped text form.
#include "core/Mpls.h"
#include "core/MplsLdpTypes.h"
#include "core/MplsRsvpTypes.h"
#include "core/ValueTypeCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <tuple>
#include <vector>

using namespace ValueTypeCheck;
using Ldp::LdpIdentifier;
using Mpls::FwdEqvClass;
using Mpls::RouterId;
using Rsvp::RsvpCliId;

namespace {

// One text serves the constructor, the number parser and the forwarding class parser, since all
// three end in the same bound check: 0 and 0xFFFFF are accepted, 0x100000 is not.
constexpr char const rsvpError[] = "RsvpCliId::value < RsvpCliId::errorValue or > RsvpCliId::maxValue not allowed";

// Builds an address in host order: ip(10, 0, 0, 1) is 0x0a000001. Each byte is widened before the
// shift, as a U8 would be promoted to a signed int and 128 or more shifted by 24 would not fit it.
U32 ip(U8 a, U8 b, U8 c, U8 d) { return U32(a) << 24 | U32(b) << 16 | U32(c) << 8 | d; }

// Takes the stringValueIs path, while parse goes through the framework's text entry. The two
// differ on an empty text, so the tests use both.
RouterId routerId(std::string const& text) {
   RouterId r;
   r.stringValueIs(Kiv::String(text));
   return r;
}

// ---- Mpls::RouterId

TEST(RouterId, ParsesAndPrintsItsForms) {
   struct Case {
      char const* text;
      Mpls::Protocol protocol;
      U32 rtrId;
      U16 lblSpace;
   } const cases[] = {
      {"1.2.3.4", Mpls::mplste_, ip(1, 2, 3, 4), 0},
      {"1.2.3.4:0", Mpls::ldp_, ip(1, 2, 3, 4), 0},
      {"1.2.3.4:65535", Mpls::ldp_, ip(1, 2, 3, 4), 65535},
      {"0102.0304.abcd", Mpls::isis_, ip(1, 2, 3, 4), 0xabcd},
   };
   for (auto const& c : cases) {
      RouterId r = parse<RouterId>(c.text);
      EXPECT_EQ(r.protocol(), c.protocol) << c.text;
      EXPECT_EQ(r.rtrIdValue(), c.rtrId) << c.text;
      EXPECT_EQ(r.lblSpaceValue(), c.lblSpace) << c.text;
      EXPECT_EQ(r.stringValue(), c.text);
      EXPECT_EQ(strep(r), c.text);
      EXPECT_EQ(routerId(c.text), r);
   }
   // Only mplste ids with label space 0, ldp and isis ids survive printing and parsing.
   RouterId rsvp(Mpls::rsvp_, ip(10, 0, 0, 1), 7);
   // Neither the protocol nor the label space 7 is printed here, so reading the text back gives an
   // mplste_ id with label space 0.
   EXPECT_EQ(rsvp.stringValue(), "10.0.0.1");
   EXPECT_EQ(parse<RouterId>("10.0.0.1"), RouterId(Mpls::mplste_, ip(10, 0, 0, 1), 0));
   // Printing leaves the stream's formatting as it found it.
   std::ostringstream os;
   // If the stream's hex mode reached the label space, 10 would print as "a". The 255 that follows
   // must still print as "ff", which shows that the mode is in force again afterwards.
   os << std::hex << std::setfill('x');
   os << RouterId(Mpls::ldp_, ip(10, 0, 0, 1), 10) << " " << 255;
   EXPECT_EQ(os.str(), "10.0.0.1:10 ff");
}

TEST(RouterId, RefusedTexts) {
   // The two errors come from different stages. A text that has none of the three shapes gets the
   // RouterId error: 1.2.3:4 has a colon but only three octets before it. Once a full address and
   // a colon are found, the rest is judged as an LDP identifier, so a missing or too large label
   // space gets that error.
   struct Case {
      char const* text;
      char const* error;
   } const cases[] = {
      {"1.2.3:4", "Invalid Mpls::RouterId"},   {"1.2.3.4.5", "Invalid Mpls::RouterId"},
      {"1.2", "Invalid Mpls::RouterId"},       {"1.2.3.4 ", "Invalid Mpls::RouterId"},
      {"1.2.3.4:70000", "Invalid LdpIdentifier"}, {"1.2.3.4:65536", "Invalid LdpIdentifier"},
      {"1.2.3.4:", "Invalid LdpIdentifier"},
   };
   for (auto const& c : cases) {
      EXPECT_EQ(errorOf([&] { parse<RouterId>(c.text); }), c.error) << c.text;
      // In place: the parser marks the target unknown; stringValueIs keeps the old value.
      RouterId target(Mpls::isis_, 5, 6);
      Kiv::String text(c.text);
      Kiv::Cursor it = text.begin();
      // This parser writes into an existing object, so a failure can leave a mark on it;
      // stringValueIs below must not let that reach its own object.
      EXPECT_NE(errorOf([&] { Mpls::sequenceToValueCopy(it, text.end(), target); }), "");
      // The unknown_ mark is expected only when no shape matched. For texts refused at the label
      // space, nothing is asserted about the target.
      if (std::string(c.error) == "Invalid Mpls::RouterId") {
         EXPECT_EQ(target.protocol(), Mpls::unknown_);
      }
      RouterId kept(Mpls::isis_, 5, 6);
      EXPECT_NE(errorOf([&] { kept.stringValueIs(text); }), "");
      EXPECT_EQ(kept, RouterId(Mpls::isis_, 5, 6)) << c.text;
   }
   // The platform's own parser errors pass through unchanged.
   EXPECT_EQ(errorOf([] { parse<RouterId>("1.2.3.400"); }),
             errorOf([] { parse<Ulvix::IpAddr>("1.2.3.400"); }));
   // An empty text: the zero id from the parser; stringValueIs changes nothing.
   EXPECT_EQ(parse<RouterId>(""), RouterId::rtrIdZero());
   // Starts from an id that is not zero, so that leaving it unchanged can be told apart from
   // setting the zero id.
   RouterId r(Mpls::ldp_, 1, 2);
   r.stringValueIs("");
   EXPECT_EQ(r, RouterId(Mpls::ldp_, 1, 2));
}

TEST(RouterId, IsisConstructorsAndAccessor) {
   // The first four bytes become the id and the last two the label space, most significant byte
   // first: 05 06 gives 0x0506.
   U8 bytes[6] = {1, 2, 3, 4, 5, 6};
   RouterId fromBytes(Mpls::isis_, bytes);
   EXPECT_EQ(fromBytes, RouterId(Mpls::isis_, ip(1, 2, 3, 4), 0x0506));
   Routing::Isis::SystemId sys(bytes);
   EXPECT_EQ(RouterId(sys), fromBytes);
   EXPECT_EQ(fromBytes.isisSystemId(), sys);
   // The exception class must be named, because errorOf catches RangeException by default and
   // would let another kind escape from the test.
   EXPECT_EQ(errorOf<Kiv::TypeException>([] { RouterId::ldpIdZero().isisSystemId(); }),
             "Accessor can only be used when protocol_ is IS-IS");
   // Passing any protocol but IS-IS with raw bytes breaks a precondition and ends the process; it
   // raises no exception a caller could catch. The check therefore runs in a child process.
   EXPECT_DEATH(RouterId(Mpls::ldp_, bytes), "Only ISIS system IDs are handled by this constructor");
}

TEST(RouterId, LayoutHashOrderAndConstants) {
   RouterId r(Mpls::ldp_, ip(10, 0, 0, 1), 0x0102);
   U8 image[12];
   // Copying the object's bytes shows how it is stored, whatever its accessors convert. The
   // protocol takes four bytes, the id four and the label space two; the last two of the twelve
   // are not compared.
   std::memcpy(image, &r, sizeof image);
   U32 protocol;
   std::memcpy(&protocol, image, 4);
   EXPECT_EQ(protocol, 2u);                                         // host order
   EXPECT_EQ(std::memcmp(image + 4, "\x0a\x00\x00\x01\x01\x02", 6), 0);   // network order

   // The expected hash is worked out here on its own, from host-order values, so it does not
   // depend on the byte order in storage. The steps rely on unsigned arithmetic wrapping at 32
   // bits.
   auto wang = [](U32 x) {
      U32 h = (x ^ 61) ^ (x >> 16);
      h *= 9, h ^= h >> 4, h *= 0x27D4EB2Du, h ^= h >> 15;
      return h;
   };
   Kiv::Hash h;
   // The order of mixing is part of the result: the protocol number goes in as it is, then the
   // scrambled id, then the scrambled label space.
   h.mix(U32(2)), h.mix(wang(ip(10, 0, 0, 1))), h.mix(wang(0x0102));
   EXPECT_EQ(r.hash(), h.result());

   // The order compares protocol, then id, then label space. Each line gives the smaller value
   // larger later fields where it has any, so comparing in another order would fail.
   EXPECT_TRUE(RouterId(Mpls::mplste_, ip(9, 0, 0, 0), 9) < RouterId(Mpls::ldp_, 0, 0));
   EXPECT_TRUE(RouterId(Mpls::ldp_, ip(1, 0, 0, 0), 9) < RouterId(Mpls::ldp_, ip(2, 0, 0, 0), 0));
   EXPECT_TRUE(RouterId(Mpls::ldp_, 1, 1) < RouterId(Mpls::ldp_, 1, 2));
   EXPECT_TRUE(!RouterId());
   EXPECT_EQ(RouterId(), RouterId::rtrIdZero());
   EXPECT_EQ(RouterId::ldpIdZero(), RouterId(Mpls::ldp_, 0, 0));
   RouterId s;
   s.rtrIdIs(7);
   s.lblSpaceIs(8);
   EXPECT_EQ(s.rtrIdValue(), 7u);
   EXPECT_EQ(s.lblSpaceValue(), 8u);
   EXPECT_EQ(s.rtrIdCtor(), 7u);
   // Attribute log: the protocol as a signed 32-bit number, then the two network-order fields.
   ASSERT_EQ(RouterId::kivAttrLogFields.size(), 3u);
   EXPECT_EQ(RouterId::kivAttrLogFields[0].encoding, Kiv::AttrLogEncoding::s32);
   EXPECT_EQ(RouterId::kivAttrLogFields[2].encoding, Kiv::AttrLogEncoding::platform);
   EXPECT_EQ(RouterId::_kivType.attrCount, 14u);
   // With ids running on from 2, fourteen attributes end at 15, so the hash is the last one.
   // Adding an attribute changes the count above and may move this id.
   EXPECT_EQ(RouterId::_kivType.attr("hash")->id, 15u);
   EXPECT_EQ(Kiv::sizeAndAlignmentOf<RouterId>(), 0x4000000cu);
}

// ---- Ldp::LdpIdentifier

TEST(LdpIdentifier, TextParserAndRefusals) {
   // The label space is printed even when it is 0, because the LDP parser refuses an address
   // without one.
   EXPECT_EQ(LdpIdentifier(ip(10, 0, 0, 1), 0).stringValue(), "10.0.0.1:0");
   EXPECT_EQ(parse<LdpIdentifier>("10.0.0.1:0"), LdpIdentifier(ip(10, 0, 0, 1), 0));
   EXPECT_EQ(parse<LdpIdentifier>("0.0.0.0:1"), LdpIdentifier::allLdpNeighborIdentifier());
   expectRoundTrip(LdpIdentifier(ip(192, 168, 1, 1), 65535));
   // The last text is too long for 64 bits, so it must be refused while its digits are read and
   // not wrapped into a small number. Unlike RouterId, an empty text is an error here.
   for (char const* bad : {"", "10.0.0.1", "10.0.0.1:", "10.0.0.1:x", "10.0.0.1:5x", "10.0.0.1:65536",
                           "10.0.0.1:99999999999999999999999"}) {
      LdpIdentifier id(1, 2);
      EXPECT_EQ(errorOf([&] { id.stringValueIs(bad); }), "Invalid LdpIdentifier") << bad;
      EXPECT_EQ(id, LdpIdentifier(1, 2)) << bad;
   }
   // The label space is checked before the address is converted; the address error passes.
   EXPECT_EQ(errorOf([] { parse<LdpIdentifier>("10.0.0.300:70000"); }), "Invalid LdpIdentifier");
   // Compared with what the address type itself raises, so the test does not fix the platform's
   // wording.
   EXPECT_EQ(errorOf([] { parse<LdpIdentifier>("10.0.0.300:7"); }),
             errorOf([] { Ulvix::IpAddr a; a.stringValueIs("10.0.0.300"); }));
   Kiv::String text("10.0.0.1:5x");
   Kiv::Cursor it = text.begin();
   // The parser stops at the x and returns label space 5, though stringValueIs refuses the same
   // text above: only the latter demands that the whole text be used.
   LdpIdentifier id = Ldp::sequenceToValue(it, text.end(), static_cast<LdpIdentifier*>(nullptr));
   EXPECT_EQ(id.lblSpace(), 5u);
   EXPECT_EQ(*it, 'x');
}

TEST(LdpIdentifier, HashOrderAccessorsAndLayout) {
   LdpIdentifier a(ip(10, 0, 0, 1), 3), b(ip(10, 0, 0, 1), 10);
   EXPECT_EQ(a.lsrIdCtor(), ip(10, 0, 0, 1));
   EXPECT_EQ(a.lblSpaceCtor(), 3u);
   // Both have the same address, and the label space is added after the address is scrambled, so
   // the hashes differ by exactly 10 - 3.
   EXPECT_EQ(b.hash() - a.hash(), 7u);
   U32 x = ip(10, 0, 0, 1);
   // In wrapping arithmetic ~x equals -x - 1, so this is the same first step as ~x + (x << 15),
   // and multiplying by 5 is the same as adding h << 2.
   U32 h = (x << 15) - x - 1;
   h ^= h >> 12, h *= 5, h ^= h >> 4, h *= 2057, h ^= h >> 16;
   EXPECT_EQ(a.hash(), h + 3);
   EXPECT_TRUE(a < b);
   EXPECT_TRUE(LdpIdentifier(ip(9, 0, 0, 0), 99) < a);
   EXPECT_TRUE(!LdpIdentifier());
   EXPECT_EQ(LdpIdentifier(), LdpIdentifier::ldpIdZero());
   EXPECT_EQ(LdpIdentifier::defaultAttribute(), "stringValue");
   LdpIdentifier c;
   c.tmpLsrIdIs(5);
   c.tmpLblSpaceIs(6);
   EXPECT_EQ(c, LdpIdentifier(5, 6));
   // Six bytes hold the whole value, address and then label space, both in network order whatever
   // the host.
   U8 image[6];
   std::memcpy(image, &a, 6);
   EXPECT_EQ(std::memcmp(image, "\x0a\x00\x00\x01\x00\x03", 6), 0);
   EXPECT_EQ(LdpIdentifier::_kivType.attr("stringValue")->id, 14u);
}

// ---- Rsvp::RsvpCliId

TEST(RsvpCliId, BoundsTextAndHash) {
   EXPECT_EQ(errorOf([] { RsvpCliId(0); }), "");
   EXPECT_EQ(errorOf([] { RsvpCliId(0xFFFFF); }), "");
   EXPECT_EQ(errorOf([] { RsvpCliId(0x100000); }), rsvpError);
   // 1048576 fits a U32, so the number itself reads well and it is the id's bound that refuses it,
   // with the constructor's text.
   EXPECT_EQ(errorOf([] { parse<RsvpCliId>("1048576"); }), rsvpError);
   EXPECT_EQ(strep(RsvpCliId(5)), "5");
   expectRoundTrip(RsvpCliId(0xFFFFF));
   Kiv::Hash h;
   h.mix(U32(5));
   EXPECT_EQ(RsvpCliId(5).hash(), h.result());
   EXPECT_TRUE(RsvpCliId(4) < RsvpCliId(5));
   EXPECT_TRUE(!RsvpCliId());
   EXPECT_EQ(RsvpCliId::_kivType.kind, Kiv::KindWord::boundedWithCodec);
}

// ---- Mpls::FwdEqvClass

FwdEqvClass prefixFec(char const* text) { return FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String(text))); }

TEST(FwdEqvClass, TextFormsReadBack) {
   FwdEqvClass rsvp = FwdEqvClass::rsvpFec(RsvpCliId(5), RsvpCliId(7));
   EXPECT_EQ(rsvp.stringValue(), "RSVP[Session=5, SP=7]");
   FwdEqvClass mldp = FwdEqvClass::mldpFec(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")), 9);
   EXPECT_EQ(mldp.stringValue(), "MLDP[Root=10.0.0.1, ID=9]");
   // An opaque id from 2^31 up prints negative, and reads back.
   FwdEqvClass big = FwdEqvClass::mldpFec(Ulvix::IpGenAddr(Kiv::String("2001:db8::1")), 0x80000001u);
   // The id is printed as a signed 32-bit number: 0x80000001 is 2147483649, and taking away 2^32
   // leaves -2147483647.
   EXPECT_EQ(big.stringValue(), "MLDP[Root=2001:db8::1, ID=-2147483647]");
   // Each value goes through the text entry and through stringValueIs. The list takes in the
   // default value, both address families and both ends of the RSVP id range.
   for (auto const& f : {rsvp, mldp, big, FwdEqvClass(), prefixFec("10.0.0.0/8"), prefixFec("2001:db8::/32"),
                         FwdEqvClass::rsvpFec(RsvpCliId(0xFFFFF), RsvpCliId(0))}) {
      expectRoundTrip(f);
      FwdEqvClass g;
      g.stringValueIs(f.stringValue());
      EXPECT_EQ(g, f);
   }
   // Type 3 has no text form and prints as nothing. Such a value cannot be read back, because an
   // empty text is refused.
   FwdEqvClass odd;
   odd.fecTypeIs(Mpls::FecType(3));
   EXPECT_EQ(odd.stringValue(), "");
}

TEST(FwdEqvClass, RefusedTexts) {
   // The numbers sit just beyond a limit or far past it. 4294967301 is 2^32 + 5, so a parser that
   // wrapped at 32 bits would take it for a valid 5. For the opaque id, 4294967296 is one more
   // than a U32 holds and -2147483649 one less than the lowest signed 32-bit number. The blank
   // after the comma is required too.
   struct Case {
      char const* text;
      char const* error;   // nullptr: any error
   } const cases[] = {
      {"", "Invalid FwdEqvClass"},
      {"RSVP[Session=1048576, SP=1]", rsvpError},
      {"RSVP[Session=4294967301, SP=1]", rsvpError},   // not read as 5
      {"RSVP[Session=99999999999999999999999, SP=1]", rsvpError},
      {"RSVP[Session=-1, SP=1]", rsvpError},
      {"RSVP[Session=1, SP=1] ", "Invalid FwdEqvClass"},
      {"RSVP[Session=1,SP=1]", nullptr},
      {"RSVP[Session=x, SP=1]", nullptr},
      {"MLDP[Root=10.0.0.1, ID=4294967296]", "Invalid FwdEqvClass"},
      {"MLDP[Root=10.0.0.1, ID=-2147483649]", "Invalid FwdEqvClass"},
      {"MLDP[Root=10.0.0.x, ID=1]", nullptr},
      {"MLDP[Root=10.0.0.1 ID=1]", nullptr},
      {"10.0.0.0/33", nullptr},
      {"bogus", nullptr},
   };
   for (auto const& c : cases) {
      // Every case starts from a real prefix, so a refused text that had already changed some
      // fields would show in the last comparison.
      FwdEqvClass f = prefixFec("10.0.0.0/8");
      std::string e = errorOf([&] { f.stringValueIs(c.text); });
      if (c.error) {
         EXPECT_EQ(e, c.error) << c.text;
      } else {
         EXPECT_NE(e, "") << c.text;
      }
      EXPECT_EQ(f, prefixFec("10.0.0.0/8")) << c.text;
   }
   EXPECT_EQ(parse<FwdEqvClass>("RSVP[Session=1048575, SP=0]"),
             FwdEqvClass::rsvpFec(RsvpCliId(0xFFFFF), RsvpCliId(0)));
}

TEST(FwdEqvClass, AttributeLogFields) {
   // The stored attributes in order; the reader checks the two RSVP ids' bound.
   ASSERT_EQ(FwdEqvClass::kivAttrLogFields.size(), 6u);
   // The two arrays run in parallel with the field list. A new or moved field needs the same
   // change in both, and it also changes the layout of the log record.
   char const* names[] = {"prefix", "fecType", "rsvpSessionCliId", "rsvpSpCliId", "mldpRootIp", "mldpOpaqueId"};
   Kiv::AttrLogEncoding encodings[] = {Kiv::AttrLogEncoding::platform,     Kiv::AttrLogEncoding::u32,
                                       Kiv::AttrLogEncoding::checkedValue, Kiv::AttrLogEncoding::checkedValue,
                                       Kiv::AttrLogEncoding::platform,     Kiv::AttrLogEncoding::u32};
   for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_STREQ(FwdEqvClass::kivAttrLogFields[i].name, names[i]);
      EXPECT_EQ(FwdEqvClass::kivAttrLogFields[i].encoding, encodings[i]) << names[i];
   }
   // The size is asserted first, so the test stops before indexing a list that is too short.
   ASSERT_EQ(LdpIdentifier::kivAttrLogFields.size(), 2u);
   EXPECT_STREQ(LdpIdentifier::kivAttrLogFields[0].name, "lsrIdNbo");
}

TEST(FwdEqvClass, OrderAndHash) {
   FwdEqvClass d;
   EXPECT_TRUE(!d);
   EXPECT_TRUE(d < FwdEqvClass::rsvpFec(RsvpCliId(1), RsvpCliId(1)));
   EXPECT_TRUE(d < FwdEqvClass::mldpFec(Ulvix::IpGenAddr(), 0));
   EXPECT_TRUE(FwdEqvClass::rsvpFec(RsvpCliId(9), RsvpCliId(9)) < FwdEqvClass::mldpFec(Ulvix::IpGenAddr(), 0));
   // The prefix class sorts last although its type number is 0 and the MLDP one is 2, as the
   // hashes below show. The type therefore cannot be the first thing compared.
   EXPECT_TRUE(FwdEqvClass::mldpFec(Ulvix::IpGenAddr(), 0) < prefixFec("10.0.0.0/8"));
   EXPECT_TRUE(prefixFec("10.0.0.0/8") < prefixFec("11.0.0.0/8"));

   auto thomasWang = [](U32 k) {
      k = ~k + (k << 15), k ^= k >> 12, k += k << 2, k ^= k >> 4, k *= 2057, k ^= k >> 16;
      return k;
   };
   FwdEqvClass v4 = prefixFec("10.1.0.0/16");
   Kiv::Hash h;
   h.mix(thomasWang(ip(10, 1, 0, 0) ^ 16u));
   // Fields that a prefix class does not use are still mixed in, with their default values and in
   // storage order. Leaving one out would change every hash.
   h.mix(U32(0)), h.mix(RsvpCliId().hash()), h.mix(RsvpCliId().hash());
   h.mix(Ulvix::IpGenAddr().v6Addr().hash()), h.mix(U32(0));
   EXPECT_EQ(v4.hash(), h.result());
   FwdEqvClass v6 = prefixFec("2001:db8::/32");
   Kiv::Hash h6;
   // An IPv6 address is first reduced to its own 32-bit hash and then combined with the length in
   // the same way.
   h6.mix(thomasWang(v6.prefix().addr().v6Addr().hash() ^ 32u));
   h6.mix(U32(0)), h6.mix(RsvpCliId().hash()), h6.mix(RsvpCliId().hash());
   h6.mix(Ulvix::IpGenAddr().v6Addr().hash()), h6.mix(U32(0));
   EXPECT_EQ(v6.hash(), h6.result());
   FwdEqvClass m = FwdEqvClass::mldpFec(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")), 9);
   Kiv::Hash hm;
   // Without a prefix the first word is a plain 0. It does not go through thomasWang, which would
   // turn 0 into something else. The IPv4 root below is mixed in through its v6Addr hash, as an
   // IPv6 root would be.
   hm.mix(U32(0)), hm.mix(U32(2)), hm.mix(RsvpCliId().hash()), hm.mix(RsvpCliId().hash());
   hm.mix(Ulvix::IpGenAddr(Kiv::String("10.0.0.1")).v6Addr().hash()), hm.mix(U32(9));
   EXPECT_EQ(m.hash(), hm.result());
}

// A value that holds FECs, router ids and LDP identifiers in its wrapped text form: each
// attribute reads only its own extent, so the forms with commas and colons read back.
struct Holder {
   // This name appears in the text form and must match when the text is read back.
   static constexpr char const kivTypeName[] = "Test::Holder";
   FwdEqvClass fec;
   RouterId routerId;
   LdpIdentifier ldpId;
   FwdEqvClass last;
   // The name and this list are all that Holder supplies for printing and parsing. The order here
   // is the order of the attributes in the text.
   static constexpr auto kivFields() {
      return std::make_tuple(Kiv::valueField("fec", &Holder::fec), Kiv::valueField("routerId", &Holder::routerId),
                             Kiv::valueField("ldpId", &Holder::ldpId), Kiv::valueField("last", &Holder::last));
   }
   friend bool operator==(Holder const& a, Holder const& b) { return Kiv::ValueType::equal(a, b); }
};

TEST(FwdEqvClass, WrappedInOtherValuesReadsBack) {
   std::vector<FwdEqvClass> fecs = {FwdEqvClass::rsvpFec(RsvpCliId(5), RsvpCliId(7)),
                                    FwdEqvClass::mldpFec(Ulvix::IpGenAddr(Kiv::String("2001:db8::1")), 9),
                                    prefixFec("10.0.0.0/8"), FwdEqvClass()};
   std::vector<RouterId> ids = {parse<RouterId>("1.2.3.4:7"), parse<RouterId>("0102.0304.abcd"),
                                parse<RouterId>("9.8.7.6"), parse<RouterId>("0.0.0.0")};
   for (std::size_t i = 0; i < fecs.size(); ++i) {
      // The last class is taken from the list backwards, so each form is read once before a comma
      // and once before the closing brace.
      Holder h{fecs[i], ids[i], LdpIdentifier(ip(10, 0, 0, U8(i)), U16(i)), fecs[fecs.size() - 1 - i]};
      std::string text = Kiv::ValueType::strep(h).str();
      Holder back{};
      // The cursor points into this string, which therefore has to outlive the parse and the
      // comparison with its end.
      Kiv::String t(text);
      Kiv::Cursor c = t.begin();
      Kiv::ValueType::parse(back, c, t.end());
      EXPECT_EQ(c, t.end()) << text;
      EXPECT_TRUE(back == h) << text;
   }
   EXPECT_EQ(Kiv::ValueType::strep(Holder{fecs[0], ids[0], LdpIdentifier(1, 2), fecs[2]}),
             "Value('Test::Holder', ** {'fec': RSVP[Session=5, SP=7], 'routerId': 1.2.3.4:7, "
             "'ldpId': 0.0.0.1:2, 'last': 10.0.0.0/8})");
}

} // namespace
