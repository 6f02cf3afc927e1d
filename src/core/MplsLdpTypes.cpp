// Unit MplsLdpTypes (core part): the hand-written parts of Ldp::LdpIdentifier.
#include "core/MplsLdpTypes.h"

#include "Ulvix/IpAddr.h"

#include <string>

namespace Ldp {

namespace {

// Shared by each refusal this unit raises itself, so a caller sees one message whether the colon,
// the digits or the range was wrong.
constexpr char const invalidLdpIdentifier[] = "Invalid LdpIdentifier";

} // namespace

LdpIdentifier::LdpIdentifier(U32 lsrIdCtor, U16 lblSpaceCtor)
   : lsrIdNbo_(lsrIdCtor), lblSpaceNbo_(lblSpaceCtor) {}

// The member holds network byte order; value() gives the host-order number back, here and in the
// getters below.
U32 LdpIdentifier::lsrIdCtor() const { return lsrIdNbo_.value(); }
U16 LdpIdentifier::lblSpaceCtor() const { return lblSpaceNbo_.value(); }
U32 LdpIdentifier::tmpLsrId() const { return lsrIdNbo_.value(); }
void LdpIdentifier::tmpLsrIdIs(U32 tmpLsrId) { lsrIdNbo_ = Ulvix::NetU32(tmpLsrId); }
U16 LdpIdentifier::tmpLblSpace() const { return lblSpaceNbo_.value(); }
void LdpIdentifier::tmpLblSpaceIs(U16 tmpLblSpace) { lblSpaceNbo_ = Ulvix::NetU16(tmpLblSpace); }
U32 LdpIdentifier::lsrId() const { return lsrIdNbo_.value(); }
void LdpIdentifier::lsrIdIs(U32 lsrId) { tmpLsrIdIs(lsrId); }
U16 LdpIdentifier::lblSpace() const { return lblSpaceNbo_.value(); }
void LdpIdentifier::lblSpaceIs(U16 lblSpace) { tmpLblSpaceIs(lblSpace); }

// Wang's 32-bit shift hash of the LSR id, plus the label space.
U32 LdpIdentifier::hash() const {
   U32 x = lsrIdNbo_.value();
   // In 32-bit wrapping arithmetic this equals ~x + (x << 15). For x = 1 it gives 32768 - 1 - 1 =
   // 32766.
   U32 h = (x << 15) - x - 1;
   h ^= h >> 12;
   h *= 5;
   h ^= h >> 4;
   // 2057 is 1 + 8 + 2048, so the product equals h + (h << 3) + (h << 11).
   h *= 2057;
   h ^= h >> 16;
   // The label space is added after the mixing, so identifiers that differ only in it get hashes
   // that differ by the same amount.
   return h + lblSpaceNbo_.value();
}

Kiv::String LdpIdentifier::stringValue() const {
   return Ulvix::IpAddr(lsrIdNbo_.value()).stringValue().str() + ":" +
          Kiv::format("%d", int(lblSpaceNbo_.value())).str();
}

// The identifier is changed only when the whole text is one identifier.
void LdpIdentifier::stringValueIs(Kiv::String const& stringValue) {
   Kiv::String::IteratorConst it = stringValue.begin();
   LdpIdentifier parsed = sequenceToValue(it, stringValue.end(), static_cast<LdpIdentifier*>(nullptr));
   if (it != stringValue.end()) throw Kiv::RangeException(invalidLdpIdentifier);
   *this = parsed;
}

LdpIdentifier sequenceToValue(Kiv::String::IteratorConst& it, Kiv::String::IteratorConst end,
                              LdpIdentifier*) {
   if (it == end) throw Kiv::RangeException(invalidLdpIdentifier);
   Kiv::String::IteratorConst start = it;
   while (it != end && *it != ':') ++it;
   if (it == end) throw Kiv::RangeException(invalidLdpIdentifier);
   Kiv::String lsrText(start, std::size_t(it - start));
   ++it;   // the colon
   if (it == end || *it < '0' || *it > '9') throw Kiv::RangeException(invalidLdpIdentifier);
   U64 lblSpace;
   try {
      lblSpace = Kiv::dectol(it, end);
   } catch (Kiv::RangeException const&) {
      throw Kiv::RangeException(invalidLdpIdentifier);
   }
   // The label space is stored in 16 bits: 65535 is accepted, while 65536 would be cut to 0 by the
   // cast below.
   if (lblSpace > 0xFFFF) throw Kiv::RangeException(invalidLdpIdentifier);
   Ulvix::IpAddr lsrId;
   // The address is read last, after the cursor has moved past the number; an error raised here is
   // passed on as it is.
   lsrId.stringValueIs(lsrText);
   return LdpIdentifier(lsrId.value(), U16(lblSpace));
}

Kiv::String valueToStrep(LdpIdentifier const& v) { return v.stringValue(); }

std::ostream& operator<<(std::ostream& os, LdpIdentifier const& v) { return os << v.stringValue(); }

} // namespace Ldp
