// Bridging::VlanId (an 802.1Q VLAN id, 1 to 4094, default 1) and Bridging::VlanIdOrNone (a VLAN
// id or none: 0 is none and the default, otherwise 1 to 4094). Both are one 16-bit word; text
// form the number in decimal; hash the one-at-a-time hash of the two bytes, least significant
// first. Values out of range are refused with Kiv::RangeException.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Bridging {

class VlanId {
public:
   static constexpr U16 min = 1;
   static constexpr U16 max = 4094;

   constexpr VlanId() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   VlanId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // Raises Kiv::RangeException "VlanId::value < 1 or > 4094 not allowed" outside 1 .. 4094.
   constexpr explicit VlanId(U16 value) : value_(value) {
      if (value < min || value > max) throwRange();
   }

   constexpr U16 value() const { return value_; }
   U32 hash() const;

   friend constexpr bool operator==(VlanId, VlanId) = default;
   friend constexpr auto operator<=>(VlanId, VlanId) = default;

   [[noreturn]] static void throwRange();

private:
   U16 value_ = 1;
};

class VlanIdOrNone {
public:
   static constexpr U16 none = 0;
   static constexpr U16 max = 4094;

   constexpr VlanIdOrNone() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   VlanIdOrNone(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // Raises Kiv::RangeException "VlanIdOrNone::value > 4094 not allowed" above 4094.
   constexpr explicit VlanIdOrNone(U16 value) : value_(value) {
      if (value > max) throwRange();
   }
   constexpr VlanIdOrNone(VlanId id) : value_(id.value()) {}

   constexpr U16 value() const { return value_; }
   constexpr bool isNone() const { return value_ == none; }
   U32 hash() const;

   friend constexpr bool operator==(VlanIdOrNone, VlanIdOrNone) = default;
   friend constexpr auto operator<=>(VlanIdOrNone, VlanIdOrNone) = default;

   [[noreturn]] static void throwRange();

private:
   U16 value_ = none;
};

static_assert(sizeof(VlanId) == 2 && std::is_trivially_copyable_v<VlanId>);
static_assert(sizeof(VlanIdOrNone) == 2 && std::is_trivially_copyable_v<VlanIdOrNone>);

Kiv::String valueToStrep(VlanId v);
Kiv::String valueToStrep(VlanIdOrNone v);
VlanId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VlanId*);
VlanIdOrNone sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VlanIdOrNone*);
std::ostream& operator<<(std::ostream& os, VlanId v);
std::ostream& operator<<(std::ostream& os, VlanIdOrNone v);

} // namespace Bridging

template <> struct std::hash<Bridging::VlanId> {
   std::size_t operator()(Bridging::VlanId v) const noexcept { return v.hash(); }
};
template <> struct std::hash<Bridging::VlanIdOrNone> {
   std::size_t operator()(Bridging::VlanIdOrNone v) const noexcept { return v.hash(); }
};
