// Unit Mpls (lfibdb): the hand-written parts of the state-database LFIB model (see Mpls.h).
#include "lfibdb/Mpls.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/Exception.h"
#include "core/Assert.h"

#include <sstream>
#include <string>

namespace Mpls::LFib {

// Key and metric come first, then the tail that routeStringCommon builds for both kinds of route
// from adjacency key, source and FEC.
Kiv::String Route::stringValue() const {
   std::string out = "labelStack: ";
   out += Ulvix::valueToStrep(routeKey_.labelStack()).str();
   out += ", metric: ";
   out += valueToStrep(metric_).str();
   out += ", ";
   out += routeStringCommon(adjKey_, source_, fec_).str();
   return out;
}

// The metric stands inside the parentheses because it is part of this route's key. Only the top
// label of the stack is written, so two routes that differ in deeper labels alone can read the
// same up to the shared tail.
Kiv::String ProtocolRoute::stringValue() const {
   std::string out = "routeKey: (";
   out += Ulvix::valueToStrep(routeKey_.routeKey().topLabel()).str();
   out += ", ";
   out += valueToStrep(routeKey_.metric()).str();
   out += "), ";
   out += routeStringCommon(adjKey_, source_, fec_).str();
   return out;
}

// The index alone does not identify an adjacency, as each of the four collections has its own
// index space; the type added here tells getAdjacencyBase which one to search.
AdjacencyKey AdjacencyBase::adjKey() const { return AdjacencyKey(index_, adjType()); }

void Adjacency::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx, U32 indentCount) const {
   auto const index = static_cast<unsigned long long>(index_);
   // Indent 0 needs formats of its own: "%*c" with width 0 still prints one blank, so the padded
   // form would shift the line by a column. With indent 4 it prints exactly four blanks.
   if (indentCount == 0) {
      Omb::objDumpPrintf(dumpCtx, "index: %llu, adjType: %s\n", index, "mplsIp");
      Omb::objDumpPrintf(dumpCtx, "viaSet:\n");
   } else {
      int const indent = int(indentCount);
      Omb::objDumpPrintf(dumpCtx, "%*cindex: %llu, adjType: %s\n", indent, ' ', index, "mplsIp");
      Omb::objDumpPrintf(dumpCtx, "%*cviaSet:\n", indent, ' ');
   }
   // The via set writes its own lines two columns deeper, under the "viaSet:" heading.
   viaSet_.dumpState(dumpCtx, indentCount + 2);
}

void PwAdjacency::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx,
                            U32 indentCount) const {
   auto const index = static_cast<unsigned long long>(index_);
   // The text is kept in a local string so that the pointer from c_str() stays valid through the
   // print call.
   std::string const via = via_.stringValue().str();
   if (indentCount == 0) {
      Omb::objDumpPrintf(dumpCtx, "index: %llu, adjType: %s\n", index, "mplsPseudowire");
      Omb::objDumpPrintf(dumpCtx, "via: %s\n", via.c_str());
   } else {
      int const indent = int(indentCount);
      Omb::objDumpPrintf(dumpCtx, "%*cindex: %llu, adjType: %s\n", indent, ' ', index,
                         "mplsPseudowire");
      Omb::objDumpPrintf(dumpCtx, "%*cvia: %s\n", indent, ' ', via.c_str());
   }
}

// Gives the whole adjacency on one line, without indent or newline; LfibBase::dumpState adds both
// when it prints the external-FEC table.
Kiv::String ExtFecAdjacency::stringValue() const {
   std::ostringstream os;
   os << "index: " << index_ << ", fecId: " << fecId_.toStrep().str() << ", labelAction: "
      << labelAction_ << ", payloadType: " << payloadType_ << ", adjType: "
      << "mplsExternalFec";
   return os.str();
}

} // namespace Mpls::LFib

namespace Mpls {

namespace {

// A via set that holds the default via cannot be written to the attribute log (the default via
// ends the set there): refused with the codec's own text.
void refuseDefaultVia(ViaSet const& viaSet) {
   if (viaSet.viaContains(Via())) Kiv::NboAttrLog::detail::refuseDefaultCollectionKey();
}

// The report of a typed lookup given a key of another adjacency type: a direct call asserts,
// a call through reflection raises the same text.
struct TypedLookup {
   // These fields are fixed texts and a fixed number quoted in the report, not taken from the
   // place of the check, so editing this unit does not change what a caller sees.
   char const* expression;
   int line;
   char const* signature;
};

// Each entry serves both forms of its lookup: a failure through the kivGet form also reports the
// signature of the plain getter.
constexpr TypedLookup adjacencyLookup = {
   "adjKey.adjType() == mplsIp_", 70,
   "Mpls::LFib::Adjacency::PtrConst Mpls::LfibBase::getAdjacency(const Mpls::AdjacencyKey&) const"};
constexpr TypedLookup pwAdjacencyLookup = {
   "adjKey.adjType() == mplsPseudowire_", 80,
   "Mpls::LFib::PwAdjacency::PtrConst Mpls::LfibBase::getPwAdjacency(const Mpls::AdjacencyKey&) "
   "const"};
constexpr TypedLookup extFecAdjacencyLookup = {
   "adjKey.adjType() == mplsExternalFec_", 90,
   "Mpls::LFib::ExtFecAdjacency::PtrConst Mpls::LfibBase::getExtFecAdjacency(const "
   "Mpls::AdjacencyKey&) const"};
constexpr TypedLookup multicastAdjacencyLookup = {
   "adjKey.adjType() == mplsMulticast_", 100,
   "Mpls::LFib::MulticastAdjacency::PtrConst Mpls::LfibBase::getMulticastAdjacency(const "
   "Mpls::AdjacencyKey&) const"};

// Whether the lookup goes on: false for the default key (the result is null); for a key of
// another type than `type` the report above, stopping the process or raising.
bool typedLookupGoesOn(AdjacencyKey const& adjKey, AdjacencyType type, TypedLookup const& l,
                       bool raise) {
   // Tested before the type, so the default key gives a null result in all four lookups, whatever
   // type it carries, instead of being reported as a mismatch.
   if (adjKey == AdjacencyKey()) return false;
   if (adjKey.adjType() == type) return true;
   if (!raise) Mpls::assertionFailed(l.expression, "Mpls", l.line, l.signature);
   // Reached only with raise set, as the direct form has stopped in the assertion. For an IP
   // lookup the text starts with "Mpls:70: " and ends with "Assertion `adjKey.adjType() ==
   // mplsIp_' failed."
   throw Kiv::RangeException("Mpls:" + std::to_string(l.line) + ": " + l.signature +
                             ": Assertion `" + l.expression + "' failed.");
}

// The member class is deduced from the collection's pointer type, so one helper serves all four
// tables. The result points to const: callers of the lookups can read an adjacency but not change
// it through this pointer.
template <typename Coll>
auto memberOf(Coll const& coll, U64 index) {
   using Member = typename Coll::ValueType::ElementType;
   return Kiv::Ptr<Member const>(coll.value(index));
}

} // namespace

// This check and its multicast twin exist because these two adjacency classes are created from a
// whole via set; they must run before the set is stored.
void LfibBase::lfibAdjacencyCheck(ViaSet const& viaSet) const { refuseDefaultVia(viaSet); }

void LfibBase::lfibMulticastAdjacencyCheck(ViaSet const& viaSet) const {
   refuseDefaultVia(viaSet);
}

// The untyped lookup: the key's type selects the table and the result is converted to the common
// base. A key with index 7 and type mplsPseudowire_ is looked up among the pseudowires only, even
// if an IP adjacency 7 exists. It asserts nothing, unlike the typed lookups.
Kiv::Ptr<LFib::AdjacencyBase const> LfibBase::getAdjacencyBase(AdjacencyKey const& adjKey) const {
   U64 const index = adjKey.index();
   switch (adjKey.adjType()) {
   case mplsIp_: return memberOf(lfibAdjacency_, index);
   case mplsPseudowire_: return memberOf(lfibPwAdjacency_, index);
   case mplsExternalFec_: return memberOf(lfibExtFecAdjacency_, index);
   case mplsMulticast_: return memberOf(lfibMulticastAdjacency_, index);
   // A type without a table, whatever its index, gives a null pointer.
   default: return Kiv::Ptr<LFib::AdjacencyBase const>();
   }
}

// The form for direct C++ callers, who must pass an IP key or the default key; a mismatch ends in
// the assertion.
Kiv::Ptr<LFib::Adjacency const> LfibBase::getAdjacency(AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsIp_, adjacencyLookup, false)) return {};
   return memberOf(lfibAdjacency_, adjKey.index());
}

// The reflection form of the same lookup: the last argument turns a mismatch into an exception, so
// a wrong key from outside does not stop the process.
Kiv::Ptr<LFib::Adjacency const> LfibBase::kivGetAdjacency(AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsIp_, adjacencyLookup, true)) return {};
   return memberOf(lfibAdjacency_, adjKey.index());
}

// Without the type check, a key of another class could hit an unrelated pseudowire with the same
// index.
Kiv::Ptr<LFib::PwAdjacency const> LfibBase::getPwAdjacency(AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsPseudowire_, pwAdjacencyLookup, false)) return {};
   return memberOf(lfibPwAdjacency_, adjKey.index());
}

Kiv::Ptr<LFib::PwAdjacency const> LfibBase::kivGetPwAdjacency(AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsPseudowire_, pwAdjacencyLookup, true)) return {};
   return memberOf(lfibPwAdjacency_, adjKey.index());
}

// The check and its report come from extFecAdjacencyLookup; type, report and table must be changed
// together in each of these pairs.
Kiv::Ptr<LFib::ExtFecAdjacency const> LfibBase::getExtFecAdjacency(
   AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsExternalFec_, extFecAdjacencyLookup, false)) return {};
   return memberOf(lfibExtFecAdjacency_, adjKey.index());
}

Kiv::Ptr<LFib::ExtFecAdjacency const> LfibBase::kivGetExtFecAdjacency(
   AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsExternalFec_, extFecAdjacencyLookup, true)) return {};
   return memberOf(lfibExtFecAdjacency_, adjKey.index());
}

Kiv::Ptr<LFib::MulticastAdjacency const> LfibBase::getMulticastAdjacency(
   AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsMulticast_, multicastAdjacencyLookup, false)) return {};
   return memberOf(lfibMulticastAdjacency_, adjKey.index());
}

// Differs from the direct form only in raising on a key of another type; the default key gives
// null in both.
Kiv::Ptr<LFib::MulticastAdjacency const> LfibBase::kivGetMulticastAdjacency(
   AdjacencyKey const& adjKey) const {
   if (!typedLookupGoesOn(adjKey, mplsMulticast_, multicastAdjacencyLookup, true)) return {};
   return memberOf(lfibMulticastAdjacency_, adjKey.index());
}

// Writes the resolution setting, then the IP, pseudowire and external-FEC tables in that order,
// each as a count line, its members and a closing line. Status and ProtocolLfib call it first and
// append their routes.
void LfibBase::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx, U32 indentCount) const {
   int const indent = int(indentCount);
   char const* const resolution = nexthopResolutionAllowDefaultRoute_ ? "True" : "False";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
   // A line at the dump's own indent: its format with or without the padding.
   auto const line = [&](char const* plain, char const* padded, auto... args) {
      // The formats arrive as variables and the format warnings are off here, so the compiler does
      // not match them with the arguments. Each padded format must start with "%*c", which takes
      // the indent and the blank, and then use the same conversions as the plain one.
      if (indentCount == 0) {
         Omb::objDumpPrintf(dumpCtx, plain, args...);
      } else {
         Omb::objDumpPrintf(dumpCtx, padded, indent, ' ', args...);
      }
   };
   line("nexthopResolutionAllowDefaultRoute: %s\n", "%*cnexthopResolutionAllowDefaultRoute: %s\n",
        resolution);
   line("lfibAdjacencies #%u\n", "%*clfibAdjacencies #%u\n", lfibAdjacencySize());
   // Members go two columns deeper than their heading; an IP adjacency puts its via set two deeper
   // again, so a dump at indent 0 has headings at 0, adjacencies at 2 and via sets at 4.
   for (auto i = lfibAdjacency_.iterator(); i; ++i) i->value()->dumpState(dumpCtx, indentCount + 2);
   line("\n", "%*c\n");
   line("lfibPwAdjacencies #%u\n", "%*clfibPwAdjacencies #%u\n", lfibPwAdjacencySize());
   for (auto i = lfibPwAdjacency_.iterator(); i; ++i) {
      i->value()->dumpState(dumpCtx, indentCount + 2);
   }
   line("\n", "%*c\n");
   line("lfibExtFecAdjacencies #%u\n", "%*clfibExtFecAdjacencies #%u\n",
        lfibExtFecAdjacencySize());
#pragma GCC diagnostic pop
   // The indent here is at least 2, so the padded format serves without a separate case for 0.
   for (auto i = lfibExtFecAdjacency_.iterator(); i; ++i) {
      Omb::objDumpPrintf(dumpCtx, "%*c%s\n", indent + 2, ' ',
                         i->value()->stringValue().c_str());
   }
   // This closing line is padded to the members' indent, unlike those of the two tables before it:
   // at indent 0 it holds two blanks, not an empty line.
   Omb::objDumpPrintf(dumpCtx, "%*c\n", indent + 2, ' ');
}

namespace {

// The route part of a route table's dump, after the base's.
template <typename Table>
void dumpRoutes(Table const& table, Kiv::Ptr<Omb::DumpContext const> const& dumpCtx,
                U32 indentCount) {
   // Works for both route tables because each offers lfibRouteSize, lfibRouteIteratorConst and
   // values with a stringValue; a new table type needs the same three.
   int const indent = int(indentCount);
   if (indentCount == 0) {
      Omb::objDumpPrintf(dumpCtx, "lfibRoutes #%u\n", table.lfibRouteSize());
   } else {
      Omb::objDumpPrintf(dumpCtx, "%*clfibRoutes #%u\n", indent, ' ', table.lfibRouteSize());
   }
   for (auto i = table.lfibRouteIteratorConst(); i; ++i) {
      Omb::objDumpPrintf(dumpCtx, "%*c%s\n", indent + 2, ' ', i->value().stringValue().c_str());
   }
   // Ends the route list in the same form as the external-FEC list, with blanks up to the members'
   // indent.
   Omb::objDumpPrintf(dumpCtx, "%*c\n", indent + 2, ' ');
}

} // namespace

// The adjacencies come before the routes that name them, both at the caller's indent.
void Status::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx, U32 indentCount) const {
   LfibBase::dumpState(dumpCtx, indentCount);
   dumpRoutes(*this, dumpCtx, indentCount);
}

void ProtocolLfib::dumpState(Kiv::Ptr<Omb::DumpContext const> const& dumpCtx,
                             U32 indentCount) const {
   // The qualified name is needed: an unqualified call would run this method again without end.
   LfibBase::dumpState(dumpCtx, indentCount);
   dumpRoutes(*this, dumpCtx, indentCount);
}

} // namespace Mpls
