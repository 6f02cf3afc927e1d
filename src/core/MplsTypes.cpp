// Unit MplsTypes (core): the hand-written parts of FECs, router ids and IP vias.
#include "core/MplsTypes.h"

#include "core/Assert.h"
#include "core/MplsLdpTypes.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace Mpls {

namespace {

constexpr char const invalidRouterId[] = "Invalid Mpls::RouterId";
constexpr char const invalidFec[] = "Invalid FwdEqvClass";
constexpr char const rsvpCliIdError[] =
   "RsvpCliId::value < RsvpCliId::errorValue or > RsvpCliId::maxValue not allowed";

} // namespace

// ---- Mpls::FibVia -----------------------------------------------------------------------------

U32 FibVia::hash() const { return hop_.v6Addr().hash() ^ intfId_.hash(); }

Kiv::String FibVia::stringValue() const {
   return hop_.stringValue().str() + "-" + intfId_.stringValue().str();
}

// ---- Mpls::RouterId ---------------------------------------------------------------------------

RouterId::RouterId(Protocol protocol, U32 rtrIdCtor, U16 lblSpaceCtor)
   : protocol_(protocol), rtrIdNbo_(rtrIdCtor), lblSpaceNbo_(lblSpaceCtor) {}

// Packs the six bytes of an IS-IS system id into the two number fields: the first four become the
// router id, the last two the label space. 0102.0304.abcd is kept as 0x01020304 and 0xabcd.
RouterId::RouterId(Protocol proto, U8* systemId) {
   if (!(proto == isis_)) {
      assertionFailed("proto == isis() && \"Only ISIS system IDs are handled by this constructor\"",
                      "MplsTypes", __LINE__, "Mpls::RouterId::RouterId(Mpls::Protocol, U8*)");
   }
   protocol_ = isis_;
   // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would be
   // shifted into the sign bit.
   rtrIdNbo_ = Ulvix::NetU32(U32(systemId[0]) << 24 | U32(systemId[1]) << 16 |
                             U32(systemId[2]) << 8 | systemId[3]);
   lblSpaceNbo_ = Ulvix::NetU16(U16(U16(systemId[4]) << 8 | systemId[5]));
}

RouterId::RouterId(Routing::Isis::SystemId const& systemId) {
   U8 bytes[6];
   for (unsigned i = 0; i < 6; ++i) bytes[i] = systemId.byte(i);
   *this = RouterId(isis_, bytes);
}

// Nothing reads the constructor arguments back; they answer with the stored values, as the LDP
// identifier's do.
U32 RouterId::rtrIdCtor() const { return rtrIdNbo_.value(); }
U16 RouterId::lblSpaceCtor() const { return lblSpaceNbo_.value(); }

U32 RouterId::rtrIdValue() const { return rtrIdNbo_.value(); }
void RouterId::rtrIdValueIs(U32 rtrIdValue) { rtrIdNbo_ = Ulvix::NetU32(rtrIdValue); }
U16 RouterId::lblSpaceValue() const { return lblSpaceNbo_.value(); }
void RouterId::lblSpaceValueIs(U16 lblSpaceValue) { lblSpaceNbo_ = Ulvix::NetU16(lblSpaceValue); }
// The rtrId and lblSpace accessors are second names for the rtrIdValue and lblSpaceValue ones and
// reach the same fields.
U32 RouterId::rtrId() const { return rtrIdValue(); }
void RouterId::rtrIdIs(U32 rtrId) { rtrIdValueIs(rtrId); }
U16 RouterId::lblSpace() const { return lblSpaceValue(); }
void RouterId::lblSpaceIs(U16 lblSpace) { lblSpaceValueIs(lblSpace); }

// The reverse of the system-id constructors. For another protocol the six bytes are an address and
// a label space, so the call is refused with an exception.
Routing::Isis::SystemId RouterId::isisSystemId() const {
   if (!(protocol_ == isis_)) {
      throw Kiv::TypeException("Accessor can only be used when protocol_ is IS-IS");
   }
   // The zero text only provides a well-formed id to start from; the loop below overwrites all six
   // bytes.
   Routing::Isis::SystemId id(Kiv::String("0000.0000.0000"));
   U8 const* r = rtrIdNbo_.bytes();
   U8 const* l = lblSpaceNbo_.bytes();
   // The fields are read in network order, most significant byte first, which is the order in
   // which the constructor packed them.
   U8 const bytes[6] = {r[0], r[1], r[2], r[3], l[0], l[1]};
   for (unsigned i = 0; i < 6; ++i) id.byteIs(i, bytes[i]);
   return id;
}

// Writes the form that sequenceToValueCopy recognises by its dots and colon: grouped hex digits
// for IS-IS, an address with a label space for LDP, and the bare address otherwise.
Kiv::String RouterId::stringValue() const {
   if (protocol_ == isis_) {
      static constexpr char const hex[] = "0123456789abcdef";
      U8 const* r = rtrIdNbo_.bytes();
      U8 const* l = lblSpaceNbo_.bytes();
      U8 const bytes[6] = {r[0], r[1], r[2], r[3], l[0], l[1]};
      std::string out;
      for (unsigned i = 0; i < 6; ++i) {
         out += hex[bytes[i] >> 4];
         out += hex[bytes[i] & 0xf];
         // A dot follows the second and the fourth byte, giving three groups of four digits such
         // as "0102.0304.abcd".
         if (i == 1 || i == 3) out += '.';
      }
      return out;
   }
   std::string out = Ulvix::IpAddr(rtrIdNbo_.value()).stringValue().str();
   // Only LDP shows its label space. An id of unknown protocol prints as a bare address and
   // therefore reads back as MPLS-TE.
   if (protocol_ == ldp_) out += ":" + std::to_string(lblSpaceNbo_.value());
   return out;
}

// The router id itself is changed only when the whole text parses.
void RouterId::stringValueIs(Kiv::String const& stringValue) {
   // Parsing starts from a copy of the present value, because an empty text must leave the id as
   // it was.
   RouterId parsed = *this;
   Kiv::String::IteratorConst it = stringValue.begin();
   sequenceToValueCopy(it, stringValue.end(), parsed);
   *this = parsed;
}

void sequenceToValueCopy(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst const& end,
                         RouterId& target) {
   if (it == end) return;
   bool colon = false;
   unsigned dots = 0;
   for (Kiv::String::IteratorConst p = it; p != end; ++p) {
      if (*p == ':') {
         colon = true;
         break;
      }
      if (*p == '.') ++dots;
   }
   if (colon && dots == 3) {
      target.protocolIs(ldp_);
      Ldp::LdpIdentifier id = Ldp::sequenceToValue(it, end, static_cast<Ldp::LdpIdentifier*>(nullptr));
      target.rtrIdValueIs(id.lsrId());
      target.lblSpaceValueIs(id.lblSpace());
   } else if (!colon && dots == 3) {
      target.protocolIs(mplste_);
      Ulvix::IpAddr addr = sequenceToValue(it, end, static_cast<Ulvix::IpAddr*>(nullptr));
      target.rtrIdValueIs(addr.value());
      // Clears a label space that the target may still hold from an earlier value; the MPLS-TE
      // text has none.
      target.lblSpaceValueIs(0);
   } else if (!colon && dots == 2) {
      Routing::Isis::SystemId id = sequenceToValue(it, end, static_cast<Routing::Isis::SystemId*>(nullptr));
      target = RouterId(id);
   }
   // Catches two cases at once: text that matched no branch, where the cursor has not moved, and
   // text left behind a recognised form.
   if (it != end) {
      // The target is changed before the exception, so a caller that must keep its old value
      // parses into a copy, as stringValueIs does.
      target.protocolIs(unknown_);
      throw Kiv::RangeException(invalidRouterId);
   }
}

// Starts from a default router id, which is also the result for an empty text.
RouterId sequenceToValue(Kiv::String::IteratorConst& cursor, Kiv::String::IteratorConst end, RouterId*) {
   RouterId id;
   sequenceToValueCopy(cursor, end, id);
   return id;
}

Kiv::String valueToStrep(RouterId const& v) { return v.stringValue(); }

std::ostream& operator<<(std::ostream& os, RouterId const& v) { return os << v.stringValue(); }

// ---- Mpls::FwdEqvClass ------------------------------------------------------------------------

namespace {

// A decimal integer with an optional minus sign, at least one digit. Numbers beyond 64 bits are
// refused through `tooLarge` rather than cut short.
S64 readInteger(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst end, char const* tooLarge) {
   bool negative = it != end && *it == '-';
   Kiv::String::IteratorConst start = it;
   if (negative) ++it;
   if (it == end || *it < '0' || *it > '9') {
      it = start;
      Kiv::dectol(it, end);   // raises the framework's error for text without digits
   }
   U64 magnitude = 0;
   while (it != end && *it >= '0' && *it <= '9') {
      U64 digit = U64(*it - '0');
      // Tests before multiplying, so the sum below cannot pass the largest S64,
      // 9223372036854775807. With 922337203685477580 read so far, a next digit 7 is accepted and 8
      // is refused.
      if (magnitude > (U64(std::numeric_limits<S64>::max()) - digit) / 10) {
         throw Kiv::RangeException(tooLarge);
      }
      magnitude = magnitude * 10 + digit;
      ++it;
   }
   // The magnitude is at most the largest S64, so the negation cannot overflow; -2^63 itself is
   // refused as too large.
   return negative ? -S64(magnitude) : S64(magnitude);
}

// An RSVP client id in FEC text: the whole number must lie within the id's bounds.
Rsvp::RsvpCliId readRsvpCliId(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst end) {
   S64 v = readInteger(it, end, rsvpCliIdError);
   // The check is made on the 64-bit number, before the cast could turn -1 or a too large value
   // into some other id.
   if (v < 0 || v > S64(Rsvp::RsvpCliId::maxValue())) throw Kiv::RangeException(rsvpCliIdError);
   return Rsvp::RsvpCliId(U32(v));
}

// An MLDP opaque id prints through "%d", so ids from 2^31 up read back as negative numbers:
// accepted are the numbers that fit 32 bits signed or unsigned, kept as their 32 bits.
U32 readOpaqueId(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst end) {
   S64 v = readInteger(it, end, invalidFec);
   if (v < S64(std::numeric_limits<S32>::min()) || v > S64(std::numeric_limits<U32>::max())) {
      throw Kiv::RangeException(invalidFec);
   }
   // The conversion keeps the low 32 bits, so "-1" and "4294967295" both give 0xFFFFFFFF.
   return U32(v);
}

// The cursor is taken by value, so the test does not move the caller's position. Text shorter than
// the searched prefix does not match.
bool startsWith(Kiv::String::IteratorConst it, Kiv::String::IteratorConst end, std::string_view text) {
   return std::string_view(it, std::size_t(end - it)).starts_with(text);
}

} // namespace

// Sets the kind and the two ids that belong to it; the prefix and MLDP fields keep their default
// values.
FwdEqvClass FwdEqvClass::rsvpFec(Rsvp::RsvpCliId const& rsvpSessionCliId,
                                 Rsvp::RsvpCliId const& rsvpSpCliId) {
   FwdEqvClass f;
   f.fecType_ = rsvpFec_;
   f.rsvpSessionCliId_ = rsvpSessionCliId;
   f.rsvpSpCliId_ = rsvpSpCliId;
   return f;
}

FwdEqvClass FwdEqvClass::mldpFec(Ulvix::IpGenAddr const& mldpRootIp, U32 mldpOpaqueId) {
   FwdEqvClass f;
   f.fecType_ = mldpFec_;
   f.mldpRootIp_ = mldpRootIp;
   f.mldpOpaqueId_ = mldpOpaqueId;
   return f;
}

Kiv::String FwdEqvClass::stringValue() const {
   switch (fecType_) {
   case prefixFec_:
      return prefix_.stringValue();
   case rsvpFec_:
      return Kiv::format("RSVP[Session=%d, SP=%d]", int(rsvpSessionCliId_.value()),
                         int(rsvpSpCliId_.value()));
   case mldpFec_:
      return Kiv::format("MLDP[Root=%s, ID=%d]", mldpRootIp_.stringValue().c_str(),
                         int(mldpOpaqueId_));
   }
   // Reached only when the stored type is none of the three kinds; such a FEC prints as empty
   // text, which the parser refuses.
   return Kiv::String();
}

// The FEC is changed only when the whole text is one FEC.
void FwdEqvClass::stringValueIs(Kiv::String const& stringValue) {
   Kiv::String::IteratorConst it = stringValue.begin();
   FwdEqvClass parsed = sequenceToValue(it, stringValue.end(), static_cast<FwdEqvClass*>(nullptr));
   // Matters for the bracketed forms, as in "RSVP[Session=1, SP=2]x"; the prefix form takes the
   // whole text and leaves nothing.
   if (it != stringValue.end()) throw Kiv::RangeException(invalidFec);
   *this = parsed;
}

// Chooses the form by the first four characters and reads anything that is neither RSVP nor MLDP
// as a prefix. The fixed pieces must match what stringValue prints, including the spaces after the
// commas.
FwdEqvClass sequenceToValue(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst end, FwdEqvClass*) {
   if (it == end) throw Kiv::RangeException(invalidFec);
   FwdEqvClass f;
   if (startsWith(it, end, "RSVP")) {
      f.fecTypeIs(rsvpFec_);
      Kiv::needString(it, end, "RSVP[Session=");
      f.rsvpSessionCliIdIs(readRsvpCliId(it, end));
      Kiv::needString(it, end, ", SP=");
      f.rsvpSpCliIdIs(readRsvpCliId(it, end));
      Kiv::needString(it, end, "]");
   } else if (startsWith(it, end, "MLDP")) {
      f.fecTypeIs(mldpFec_);
      Kiv::needString(it, end, "MLDP[Root=");
      // The address parser has to stop at the comma, since the next step expects ", ID=" at the
      // cursor.
      f.mldpRootIpIs(sequenceToValue(it, end, static_cast<Ulvix::IpGenAddr*>(nullptr)));
      Kiv::needString(it, end, ", ID=");
      f.mldpOpaqueIdIs(readOpaqueId(it, end));
      Kiv::needString(it, end, "]");
   } else {
      f.fecTypeIs(prefixFec_);
      // A prefix has no closing mark, so everything up to the end is taken as its text. A caller
      // with more text behind the FEC must pass the FEC's own end.
      Kiv::String text(it, std::size_t(end - it));
      it = end;
      Ulvix::IpGenPrefix prefix;
      prefix.handleInitialized(text);
      f.prefixIs(prefix);
   }
   return f;
}

Kiv::String valueToStrep(FwdEqvClass const& v) { return v.stringValue(); }

std::ostream& operator<<(std::ostream& os, FwdEqvClass const& v) { return os << v.stringValue(); }

} // namespace Mpls
