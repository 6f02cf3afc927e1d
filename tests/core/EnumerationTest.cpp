// The shared enumerations: names and numbers, text forms, parsing, and refusals.
#include "core/MplsGen.h"
#include "core/MplsTypesGen.h"

#include "Kiv/Text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Every enumerator of every enumeration, by number and name, through the six functions.
template <typename E>
void checkEnumerators(std::vector<std::string> const& names, unsigned first,
                      E (*byNumber)(unsigned), E (*byName)(Kiv::String const&)) {
   // The list holds the names in number order without gaps, so names[i] belongs to first + i. With
   // first = 1 for LabelSource, names[1], "ldpPeer", must be number 2.
   for (std::size_t i = 0; i < names.size(); ++i) {
      unsigned number = first + static_cast<unsigned>(i);
      SCOPED_TRACE(names[i]);
      E e = byNumber(number);
      EXPECT_EQ(static_cast<unsigned>(e), number);
      EXPECT_EQ(byName(Kiv::String(names[i])), e);
      EXPECT_EQ(valueToStrep(e).str(), names[i]);
      EXPECT_EQ(stringValue(e).str(), names[i]);
      std::ostringstream os;
      os << e;
      EXPECT_EQ(os.str(), names[i]);
      Kiv::String text(names[i]);
      Kiv::Cursor cursor = text.begin();
      // The null pointer carries no data; its type alone tells sequenceToValue which enumeration
      // to read. The call also moves the cursor, so the check that it reached the end has to
      // follow it.
      EXPECT_EQ(sequenceToValue(cursor, text.end(), static_cast<E*>(nullptr)), e);
      EXPECT_EQ(cursor, text.end());
   }
   // One past the last name must be refused, which ties the list's length to the enumeration:
   // TtlMode has three names from 0, so 3 has to throw. An enumerator added at the end makes this
   // fail until its name is listed.
   EXPECT_THROW(byNumber(first + static_cast<unsigned>(names.size())), Kiv::RangeException);
}

// Each call passes the same function name twice; the parameter types, unsigned and Kiv::String
// const&, select the number overload first and the name overload second.
TEST(Enumeration, EveryEnumeratorRoundTrips) {
   using namespace Mpls;
   checkEnumerators<TtlMode>({"undefinedTtlMode", "pipe", "uniform"}, 0, TtlModeInstance,
                             TtlModeInstance);
   checkEnumerators<PayloadType>({"undefinedPayload", "mpls", "ipv4", "ipv6", "ethernet", "autoDecide"},
                                 0, PayloadTypeInstance, PayloadTypeInstance);
   checkEnumerators<AdjacencyType>(
      {"mplsUnknown", "mplsIp", "mplsPseudowire", "mplsExternalFec", "mplsMulticast"}, 0,
      AdjacencyTypeInstance, AdjacencyTypeInstance);
   checkEnumerators<FecType>({"prefixFec", "rsvpFec", "mldpFec"}, 0, FecTypeInstance, FecTypeInstance);
   checkEnumerators<FecFilteredState>(
      {"fecFilteredStateUnknown", "fecFilteredStateFiltered", "fecFilteredStateUnfiltered"}, 0,
      FecFilteredStateInstance, FecFilteredStateInstance);
   checkEnumerators<Protocol>({"unknown", "mplste", "ldp", "isis", "rsvp"}, 0, ProtocolInstance,
                              ProtocolInstance);
   // Numbering starts at 1 here, so the refusal at the upper end is tried with 3. The refusal of 0
   // has its own test below.
   checkEnumerators<LabelSource>({"staticFecBinding", "ldpPeer"}, 1, LabelSourceInstance,
                                 LabelSourceInstance);
   // The list has 19 names, and lfibSourceMax is an ordinary enumerator with number 18 and a text
   // form. The first refused number is therefore 19.
   checkEnumerators<LFib::Source>(
      {"lfibSourceUnknown", "lfibSourceStaticMpls", "lfibSourceStaticL3Vpn", "lfibSourceBgpL2Evpn",
       "lfibSourceBgpL3Vpn", "lfibSourceRsvp", "lfibSourcePseudowire", "lfibSourceLdp",
       "lfibSourceMldp", "lfibSourceIsisSrV4Prefix", "lfibSourceIsisSrV4Adj",
       "lfibSourceIsisSrV6Prefix", "lfibSourceIsisSrV6Adj", "lfibSourceIsisSrToLdp",
       "lfibSourceLdpToIsisSr", "lfibSourceBgpLu", "lfibSourceSrTePolicy", "lfibSourceDebug",
       "lfibSourceMax"},
      0, LFib::SourceInstance, LFib::SourceInstance);
}

// Literal pairs kept apart from the lists above. If a source were inserted before
// lfibSourceSrTePolicy in both the enumeration and its list, the round trip would still pass, but
// 16 would no longer give that name here.
TEST(Enumeration, NamedCases) {
   EXPECT_EQ(valueToStrep(Mpls::TtlModeInstance(2)).str(), "uniform");
   EXPECT_EQ(Kiv::strepToValue<Mpls::TtlMode>("pipe"), 1u);
   EXPECT_EQ(Mpls::pipe_, 1u);
   EXPECT_EQ(valueToStrep(Mpls::LFib::SourceInstance(18)).str(), "lfibSourceMax");
   EXPECT_EQ(valueToStrep(Mpls::LFib::SourceInstance(16)).str(), "lfibSourceSrTePolicy");
   EXPECT_EQ(Mpls::LFib::lfibSourceMax_, 18u);
   EXPECT_EQ(Mpls::mplsIp_, 1u);
   EXPECT_EQ(sizeof(Mpls::TtlMode), 4u);
}

// LabelSource has exactly the enumerators 1 and 2; 0 is not one of them.
TEST(Enumeration, LabelSourceHasNoZero) {
   // A fatal assertion, because the next two lines index attrs[0] and attrs[1] and must not run on
   // a shorter table.
   ASSERT_EQ(Mpls::_kivType_LabelSource.attrCount, 2u);
   EXPECT_EQ(Mpls::_kivType_LabelSource.attrs[0].id, 1u);
   EXPECT_EQ(Mpls::_kivType_LabelSource.attrs[1].id, 2u);
   EXPECT_THROW(Mpls::LabelSourceInstance(0), Kiv::RangeException);
   // The cast builds the value without any check, so the refusal has to come from valueToStrep
   // itself.
   EXPECT_THROW(valueToStrep(Mpls::LabelSource(0)), Kiv::RangeException);
}

TEST(Enumeration, UnknownNumbersAndNamesAreRefused) {
   struct Case {
      char const* what;
      std::function<void()> call;
      char const* text;
   };
   // Refused numbers are printed as unsigned decimals and refused names in quotes. Matching takes
   // the whole name and respects case, so "pipes" and "Pipe" both fail. In " pipe" the leading
   // space is not skipped, so no name is found and the message takes its other form.
   Case const cases[] = {
      {"number", [] { Mpls::TtlModeInstance(3); }, "3 is not an enumerator of Mpls::TtlMode"},
      {"large number", [] { Mpls::LFib::SourceInstance(0xffffffffu); },
       "4294967295 is not an enumerator of Mpls::LFib::Source"},
      {"name", [] { Mpls::TtlModeInstance(Kiv::String("pipes")); },
       "'pipes' is not an enumerator of Mpls::TtlMode"},
      {"name of another enumeration", [] { Mpls::TtlModeInstance(Kiv::String("mpls")); },
       "'mpls' is not an enumerator of Mpls::TtlMode"},
      {"empty name", [] { Mpls::ProtocolInstance(Kiv::String("")); },
       "'' is not an enumerator of Mpls::Protocol"},
      {"text form", [] { valueToStrep(Mpls::PayloadType(6)); },
       "6 is not an enumerator of Mpls::PayloadType"},
      {"stringValue", [] { stringValue(Mpls::FecType(9)); }, "9 is not an enumerator of Mpls::FecType"},
      {"stream", [] { std::ostringstream os; os << Mpls::AdjacencyType(5); },
       "5 is not an enumerator of Mpls::AdjacencyType"},
      {"parse", [] { Kiv::strepToValue<Mpls::TtlMode>("Pipe"); },
       "'Pipe' is not an enumerator of Mpls::TtlMode"},
      {"parse without a name", [] { Kiv::strepToValue<Mpls::TtlMode>(" pipe"); },
       "expected an enumerator of Mpls::TtlMode, found ' pipe'"},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      try {
         // A call that returns is recorded as a non-fatal failure, so the remaining cases still
         // run. An exception of another type is not caught here and ends the test.
         c.call();
         ADD_FAILURE() << "no exception";
      } catch (Kiv::RangeException const& e) {
         EXPECT_EQ(std::string(e.what()), c.text);
      }
   }
}

// A name ends at the first character that cannot be part of an identifier; the cursor stops
// there. A refused parse leaves the cursor where it was.
TEST(Enumeration, ParsingDelimitsTheName) {
   // The digit belongs to the name, the comma does not: "ipv6" is read and the cursor rests on the
   // comma.
   Kiv::String text("ipv6, 'x'");
   Kiv::Cursor cursor = text.begin();
   EXPECT_EQ(sequenceToValue(cursor, text.end(), static_cast<Mpls::PayloadType*>(nullptr)), Mpls::ipv6_);
   EXPECT_EQ(std::string(cursor, text.end()), ", 'x'");

   // "pipe" is a prefix of this text, but the name is delimited before it is looked up, so all of
   // "pipeline" is compared and refused.
   Kiv::String longer("pipeline");
   cursor = longer.begin();
   EXPECT_THROW(sequenceToValue(cursor, longer.end(), static_cast<Mpls::TtlMode*>(nullptr)),
                Kiv::RangeException);
   EXPECT_EQ(cursor, longer.begin());

   // The end cursor bounds the name.
   cursor = longer.begin();
   EXPECT_EQ(sequenceToValue(cursor, longer.begin() + 4, static_cast<Mpls::TtlMode*>(nullptr)), Mpls::pipe_);

   // Inside a wrapped text form the attribute parser names the attribute on failure.
   Kiv::String wrapped("uniformly}");
   cursor = wrapped.begin();
   try {
      Kiv::deserializeAttr<Mpls::TtlMode>(cursor, wrapped.end(), "ttlMode");
      ADD_FAILURE() << "no exception";
   } catch (Kiv::RangeException const& e) {
      // The type name in a message is spelled "TtlMode", so finding "ttlMode" with a small t shows
      // that the attribute's own name was added.
      EXPECT_NE(std::string(e.what()).find("ttlMode"), std::string::npos) << e.what();
   }
   Kiv::String good("uniform}");
   cursor = good.begin();
   EXPECT_EQ(Kiv::deserializeAttr<Mpls::TtlMode>(cursor, good.end(), "ttlMode"), Mpls::uniform_);
   // The closing brace is left for the caller to consume.
   EXPECT_EQ(*cursor, '}');
}

TEST(Enumeration, OrderIsNumeric) {
   EXPECT_LT(Mpls::LFib::lfibSourceUnknown_, Mpls::LFib::lfibSourceMax_);
   EXPECT_LT(Mpls::staticFecBinding_, Mpls::ldpPeer_);
}

} // namespace
