// L3::VrfName: the name of a VRF, a string of at most maxLength() (100) bytes. Construction and
// parsing refuse a longer name with Kiv::RangeException "VrfName::bytes > VrfName::maxLength not
// allowed". Text form: the framework's quoted string form ('default'). Hash: the framework's
// string hash of the text (0 for the empty name).
#pragma once
#include "Kiv/String.h"
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>

namespace L3 {

class VrfName {
public:
   static constexpr std::size_t maxLength() { return 100; }

   VrfName() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   VrfName(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   explicit VrfName(Kiv::String const& name);
   explicit VrfName(char const* name) : VrfName(Kiv::String(name)) {}

   Kiv::String const& str() const { return name_; }
   operator Kiv::String const&() const { return name_; }
   char const* c_str() const { return name_.c_str(); }
   std::size_t size() const { return name_.size(); }
   bool empty() const { return name_.empty(); }

   U32 hash() const { return name_.hash(); }

   friend bool operator==(VrfName const& a, VrfName const& b) { return a.name_ == b.name_; }
   friend std::strong_ordering operator<=>(VrfName const& a, VrfName const& b) { return a.name_ <=> b.name_; }

   [[noreturn]] static void throwTooLong();

private:
   Kiv::String name_;
};

Kiv::String valueToStrep(VrfName const& name);
// Reads a quoted string (the framework's string parser) and refuses one longer than maxLength().
VrfName sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, VrfName*);
std::ostream& operator<<(std::ostream& os, VrfName const& name);

} // namespace L3

template <> struct std::hash<L3::VrfName> {
   std::size_t operator()(L3::VrfName const& n) const noexcept { return n.hash(); }
};
