// Routing::Isis::SystemId: the six-byte IS-IS system id. Text form: three dot-separated groups of
// four lower-case hexadecimal digits, "0102.0304.abcd" (the parser also takes upper-case digits).
// The default is all zero ("0000.0000.0000"). Byte-aligned six-byte image.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <cstring>
#include <ostream>
#include <type_traits>

namespace Routing::Isis {

class SystemId {
public:
   SystemId() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   SystemId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   explicit SystemId(U8 const (&bytes)[6]) { std::memcpy(bytes_, bytes, 6); }
   // Parses the whole text; raises Kiv::RangeException otherwise.
   explicit SystemId(Kiv::String const& text);

   U8 const* bytes() const { return bytes_; }
   // Byte `i` (0 the first); raises Kiv::RangeException for i above 5.
   U8 byte(unsigned i) const;
   void byteIs(unsigned i, U8 value);
   Kiv::String stringValue() const;

   // One-at-a-time hash of the six bytes.
   U32 hash() const;

   friend bool operator==(SystemId const& a, SystemId const& b) { return std::memcmp(a.bytes_, b.bytes_, 6) == 0; }
   friend std::strong_ordering operator<=>(SystemId const& a, SystemId const& b) {
      return std::memcmp(a.bytes_, b.bytes_, 6) <=> 0;
   }

private:
   U8 bytes_[6] = {};
};

static_assert(sizeof(SystemId) == 6 && alignof(SystemId) == 1 && std::is_trivially_copyable_v<SystemId>);

Kiv::String valueToStrep(SystemId const& id);
SystemId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, SystemId*);
std::ostream& operator<<(std::ostream& os, SystemId const& id);

} // namespace Routing::Isis
