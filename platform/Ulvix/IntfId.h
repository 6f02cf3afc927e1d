// Ulvix::IntfId: the 64-bit id of a network interface, and Ulvix::GenericIntfId, the generic view
// of the same id (type id, subtype, numbered parts).
//
// The id is derived from the interface name alone, by a fixed reversible encoding, so every process
// builds the same id for the same name and can turn any id back into its name without a shared
// table:
//
//   bits 56..63  type id: the interface kind named by the name's alphabetic prefix (kinds below)
//   bits 48..55  subtype: 0 a plain interface, 1 a subinterface ("Ethernet1/2.100")
//   bits 44..47  number of parts, 1 to 4 (the "/"-separated numbers after the prefix)
//   bits 32..43  subinterface number (0 .. 4095) when the subtype is 1, else 0
//   bits  0..31  the parts, the first part most significant, packed by count:
//                1 part: 32 bits; 2 parts: 16 + 16; 3 parts: 12 + 10 + 10; 4 parts: 8 bits each
//
// The empty name has the id emptyIntfId (0x00000000FFFFFFFF), which is also the default value.
// Kinds (type id, name prefix, short prefix): 1 Ethernet Et, 2 Port-Channel Po, 3 Vlan Vl,
// 4 Loopback Lo, 5 Management Ma, 6 Tunnel Tu, 7 Vxlan Vx, 8 Recirc-Channel Rc, 9 Pseudowire Pw,
// 60 tunnelTap tunnelTap. Prefixes match without regard to case; names print with the long
// prefix. A name that fits no kind, or whose numbers do not fit their fields, is refused with
// Kiv::RangeException.
//
// An id that is no name's id (only reachable by setting the raw number) prints as "0x" followed
// by its 16 hexadecimal digits, and that text parses back to the same id.
//
// The image is 8 bytes with 4-byte alignment (two 32-bit words, the low word first), so the id sits
// at any 4-byte boundary of a shared-memory entry.
#pragma once
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <compare>
#include <ostream>
#include <type_traits>

namespace Ulvix {

class IntfId {
public:
   static constexpr U64 emptyIntfId = 0xFFFFFFFFull;

   IntfId() = default;
   // Reads the value from the attribute-log record in hand (Kiv/AttrLogCodec.h).
   IntfId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon);
   // The id of an interface name; raises Kiv::RangeException for a name that has none.
   explicit IntfId(Kiv::String const& name) { handleInitialized(name); }
   static IntfId fromIntfId(U64 id) {
      IntfId i;
      i.intfIdIs(id);
      return i;
   }

   // Sets the id from an interface name (or the raw "0x..." form); raises Kiv::RangeException and
   // keeps the old value for a name that has no id.
   void handleInitialized(Kiv::String const& name);

   U64 intfId() const { return U64(hi_) << 32 | lo_; }
   void intfIdIs(U64 id) {
      lo_ = U32(id);
      hi_ = U32(id >> 32);
   }
   bool isEmpty() const { return intfId() == emptyIntfId; }

   // The interface name ("Ethernet1/2"); the empty text for the empty id.
   Kiv::String stringValue() const;
   // The name with the short prefix ("Et1/2").
   Kiv::String shortName() const;

   // One-at-a-time hash of the 8 bytes of the id, least significant first.
   U32 hash() const;

   friend bool operator==(IntfId const& a, IntfId const& b) { return a.lo_ == b.lo_ && a.hi_ == b.hi_; }
   friend std::strong_ordering operator<=>(IntfId const& a, IntfId const& b) {
      return a.intfId() <=> b.intfId();
   }

private:
   U32 lo_ = U32(emptyIntfId);
   U32 hi_ = U32(emptyIntfId >> 32);
};

static_assert(sizeof(IntfId) == 8 && alignof(IntfId) == 4);
static_assert(std::is_trivially_copyable_v<IntfId> && std::is_standard_layout_v<IntfId>);

// The generic view of an interface id. Adds no state: a GenericIntfId is an IntfId.
class GenericIntfId : public IntfId {
public:
   using IntfId::IntfId;
   GenericIntfId() = default;
   GenericIntfId(IntfId const& id) : IntfId(id) {}

   static U8 typeId(IntfId const& id) { return U8(id.intfId() >> 56); }
   static U8 subType(IntfId const& id) { return U8(id.intfId() >> 48); }
   // The number of "/"-separated parts.
   static U8 parts(IntfId const& id) { return U8((id.intfId() >> 44) & 0xf); }
   // Part `index` (0 the first); raises Kiv::RangeException for an index at or above parts(id).
   static U32 part(IntfId const& id, U8 index);
   // The id with another type id.
   static IntfId typeIdIs(IntfId const& id, U8 typeId);
   // The id with part `index` replaced; raises Kiv::RangeException for an index at or above
   // parts(id) or a part too wide for its field.
   static IntfId partIs(IntfId const& id, U8 index, U32 part);
   // Equality and order are IntfId's: those of the 64-bit ids.
};

static_assert(sizeof(GenericIntfId) == 8 && std::is_trivially_copyable_v<GenericIntfId>);

// Text form: the interface name, unquoted ("Ethernet1"; the empty text for the empty id).
Kiv::String valueToStrep(IntfId const& id);
// Reads the longest run of name characters (letters, digits, "/", ".", "-") at the cursor and
// builds the id of that name; an empty run gives the empty id.
IntfId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IntfId*);
std::ostream& operator<<(std::ostream& os, IntfId const& id);

} // namespace Ulvix

template <> struct std::hash<Ulvix::IntfId> {
   std::size_t operator()(Ulvix::IntfId const& i) const noexcept { return i.hash(); }
};
