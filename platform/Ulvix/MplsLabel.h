// Ulvix::MplsLabel and Ulvix::MplsLabelAction: an MPLS label and what a next hop does with the
// label stack.
//
// A label is a 32-bit word holding a 20-bit label value (0 .. max) or one of the special values
// above it: `null` (0x100000, no label; the default) and values up to `luWithdraw` (0x800000),
// which label-update messages use to withdraw a binding. Construction refuses anything above
// luWithdraw. The type is a plain 4-byte image, so it is stored as-is in shared-memory entries.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Ulvix {

class MplsLabel {
public:
   static constexpr U32 min = 0;
   static constexpr U32 max = 0xFFFFF;
   static constexpr U32 null = 0x100000;
   static constexpr U32 luWithdraw = 0x800000;

   constexpr MplsLabel() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   MplsLabel(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // Raises Kiv::RangeException for a value above luWithdraw.
   constexpr explicit MplsLabel(U32 value) : value_(value) {
      if (value > luWithdraw) throwRange();
   }

   constexpr U32 value() const { return value_; }
   // True for the "no label" value.
   constexpr bool isNull() const { return value_ == null; }
   // True for a real 20-bit label (0 .. max).
   constexpr bool isLabel() const { return value_ <= max; }

   // One-at-a-time hash of the 4 bytes of the value, least significant first.
   U32 hash() const;

   friend constexpr bool operator==(MplsLabel, MplsLabel) = default;
   friend constexpr std::strong_ordering operator<=>(MplsLabel a, MplsLabel b) {
      return a.value_ <=> b.value_;
   }

   [[noreturn]] static void throwRange();

private:
   U32 value_ = null;
};

static_assert(sizeof(MplsLabel) == 4 && alignof(MplsLabel) == 4);
static_assert(std::is_trivially_copyable_v<MplsLabel>);

// Text form: the value in decimal ("16", "1048576" for no label).
Kiv::String valueToStrep(MplsLabel label);
// Reads a decimal label; raises Kiv::RangeException on no digits or a value above luWithdraw.
MplsLabel sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MplsLabel*);
std::ostream& operator<<(std::ostream& os, MplsLabel label);

// What a next hop does to the label stack of a packet. A 32-bit enumeration.
enum class MplsLabelAction : S32 {
   noAction = 0,
   push = 1,
   swap = 2,
   pop = 3,
   forward = 4,
};

static_assert(sizeof(MplsLabelAction) == 4);

// The enumerator's name; a value without a name prints as its decimal number.
char const* mplsLabelActionName(MplsLabelAction action); // nullptr for a value without a name
Kiv::String valueToStrep(MplsLabelAction action);
// Reads an enumerator name, or a decimal number (what an unnamed value prints as).
MplsLabelAction sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, MplsLabelAction*);
std::ostream& operator<<(std::ostream& os, MplsLabelAction action);

} // namespace Ulvix

template <> struct std::hash<Ulvix::MplsLabel> {
   std::size_t operator()(Ulvix::MplsLabel l) const noexcept { return l.hash(); }
};
