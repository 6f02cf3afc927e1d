/*
 * Packs an interface name into a 64-bit number and unpacks it again. encode and decode are the two
 * directions, and both take the part positions from partWidth and partShift, so a layout change
 * must keep them in step. IntfId's members wrap the pair and fall back to raw hexadecimal for
 * numbers that decode cannot name. GenericIntfId reads a single part or returns a copy of an id
 * with one field replaced, using the same layout.
 */
#include "Ulvix/IntfId.h"

#include "Kiv/Hash.h"
#include "Ulvix/TextUtil.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace Ulvix {

namespace {

struct Kind {
   U8 typeId;
   char const* name;
   char const* shortName;
};

// Both directions search this table and take the first match, so type ids and prefixes must stay
// unique, the prefixes even without regard to case.
constexpr Kind kinds[] = {
   {1, "Ethernet", "Et"},        {2, "Port-Channel", "Po"},   {3, "Vlan", "Vl"},
   {4, "Loopback", "Lo"},        {5, "Management", "Ma"},     {6, "Tunnel", "Tu"},
   {7, "Vxlan", "Vx"},           {8, "Recirc-Channel", "Rc"}, {9, "Pseudowire", "Pw"},
   {60, "tunnelTap", "tunnelTap"},
};

constexpr unsigned maxParts = 4;
constexpr U32 maxSubintf = 0xfff;

// Width in bits of part `index` of an id with `count` parts.
unsigned partWidth(unsigned count, unsigned index) {
   switch (count) {
   case 1: return 32;
   case 2: return 16;
   case 3: return index == 0 ? 12 : 10;
   // Callers rule out counts above 4 first: they would land here too, and partShift could then
   // wrap below zero.
   default: return 8;
   }
}

// Bit position of the lowest bit of part `index` of an id with `count` parts.
unsigned partShift(unsigned count, unsigned index) {
   // For three parts the shifts come out as 20, 10 and 0: 32 less 12, then 10 less each time.
   unsigned shift = 32;
   for (unsigned i = 0; i <= index; ++i) shift -= partWidth(count, i);
   return shift;
}

// The result is 64 bits wide because partIs inverts the shifted mask; an inverted 32-bit mask
// would clear the upper half of the id.
U64 partMask(unsigned width) { return width == 32 ? 0xFFFFFFFFull : ((1ull << width) - 1); }

bool equalNoCase(std::string_view a, char const* b) {
   std::string_view bv(b);
   if (a.size() != bv.size()) return false;
   for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = bv[i];
      if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
      if (x != y) return false;
   }
   return true;
}

Kind const* kindOf(U8 typeId) {
   for (auto const& k : kinds) {
      if (k.typeId == typeId) return &k;
   }
   return nullptr;
}

[[noreturn]] void badName(std::string_view name) {
   throw Kiv::RangeException("Invalid interface name '" + std::string(name) + "'");
}

// Reads a decimal number of at most `max`; false when there is none or it is too large.
bool readNumber(std::string_view& rest, U64 max, U64& out) {
   std::size_t i = 0;
   U64 v = 0;
   while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      v = v * 10 + unsigned(rest[i] - '0');
      // Checking after each digit keeps v from overflowing: the limits passed fit in 32 bits, so v
      // * 10 + 9 fits in 64. On failure neither rest nor out has changed.
      if (v > max) return false;
      ++i;
   }
   if (i == 0) return false;
   out = v;
   rest.remove_prefix(i);
   return true;
}

U64 encode(std::string_view name) {
   if (name.empty()) return IntfId::emptyIntfId;
   // Raw ids are taken as they are, with no check against the kinds. A bare "0x" does not enter
   // this branch and is refused below for want of a prefix.
   if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
      std::string_view hex = name.substr(2);
      if (hex.size() > 16) badName(name);
      U64 v = 0;
      for (char c : hex) {
         int d = TextUtil::hexDigit(c);
         if (d < 0) badName(name);
         v = v << 4 | unsigned(d);
      }
      return v;
   }
   std::size_t prefixLen = 0;
   while (prefixLen < name.size() && !(name[prefixLen] >= '0' && name[prefixLen] <= '9')) ++prefixLen;
   std::string_view prefix = name.substr(0, prefixLen);
   Kind const* kind = nullptr;
   for (auto const& k : kinds) {
      if (equalNoCase(prefix, k.name) || equalNoCase(prefix, k.shortName)) {
         kind = &k;
         break;
      }
   }
   if (!kind) badName(name);

   std::string_view rest = name.substr(prefixLen);
   U64 parts[maxParts];
   unsigned count = 0;
   for (;;) {
      // Tested before the read, so that a fifth number, as in "Et1/2/3/4/5", is refused and not
      // written past the end of parts.
      if (count == maxParts) badName(name);
      if (!readNumber(rest, 0xFFFFFFFFull, parts[count])) badName(name);
      ++count;
      if (rest.empty() || rest[0] != '/') break;
      rest.remove_prefix(1);
   }
   // The subtype keeps "Et1.0" apart from "Et1", since both have subinterface number 0.
   U64 subType = 0, subintf = 0;
   if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      if (!readNumber(rest, maxSubintf, subintf)) badName(name);
      subType = 1;
   }
   if (!rest.empty()) badName(name);

   // "Ethernet1/2.100" ends up as 0x0101206400010002: type 1, subtype 1, count 2, subinterface
   // 0x064, then the parts 1 and 2 in 16 bits each.
   U64 id = U64(kind->typeId) << 56 | subType << 48 | U64(count) << 44 | subintf << 32;
   for (unsigned i = 0; i < count; ++i) {
      // The width depends on the count, which is known only now, so the parts were read with a
      // 32-bit limit and are checked again here: "Et1/65536" is refused, "Et65536" is not.
      unsigned width = partWidth(count, i);
      if (parts[i] > partMask(width)) badName(name);
      id |= parts[i] << partShift(count, i);
   }
   return id;
}

// The name of an id, or the empty string when the id is no name's id. `useShort` selects the
// short prefix.
std::string decode(U64 id, bool useShort) {
   if (id == IntfId::emptyIntfId) return std::string();
   Kind const* kind = kindOf(U8(id >> 56));
   unsigned subType = unsigned(id >> 48) & 0xff;
   unsigned count = unsigned(id >> 44) & 0xf;
   U64 subintf = (id >> 32) & 0xfff;
   // A subinterface number without the subtype would vanish from the name, and that name would
   // then parse to a different id.
   if (!kind || subType > 1 || count < 1 || count > maxParts || (subType == 0 && subintf != 0)) {
      return std::string();
   }
   U64 used = 0;
   std::string out = useShort ? kind->shortName : kind->name;
   for (unsigned i = 0; i < count; ++i) {
      unsigned shift = partShift(count, i);
      U64 mask = partMask(partWidth(count, i));
      used |= mask << shift;
      if (i) out += '/';
      out += std::to_string((id >> shift) & mask);
   }
   if ((id & 0xFFFFFFFFull & ~used) != 0) return std::string();
   if (subType == 1) out += '.' + std::to_string(subintf);
   return out;
}

std::string rawText(U64 id) {
   // The prefix, 16 digits and the terminator need 19 bytes.
   char buf[24];
   std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(id));
   return buf;
}

bool nameChar(char c) {
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
          c == '.' || c == '-';
}

} // namespace

// encode throws before intfIdIs runs, which is how a refused name leaves the old id in place.
void IntfId::handleInitialized(Kiv::String const& name) { intfIdIs(encode(name)); }

Kiv::String IntfId::stringValue() const {
   U64 id = intfId();
   // The empty id is handled first because decode also returns an empty string for an id that has
   // no name.
   if (id == emptyIntfId) return Kiv::String();
   std::string name = decode(id, false);
   return name.empty() ? rawText(id) : name;
}

Kiv::String IntfId::shortName() const {
   U64 id = intfId();
   if (id == emptyIntfId) return Kiv::String();
   std::string name = decode(id, true);
   return name.empty() ? rawText(id) : name;
}

U32 IntfId::hash() const {
   Kiv::Hash h;
   h.mix(intfId());
   return h.result();
}

U32 GenericIntfId::part(IntfId const& id, U8 index) {
   unsigned count = parts(id);
   // The count field has four bits, so a raw id can hold up to 15 there; it is checked along with
   // the index. The empty id has count 0, so it refuses every index.
   if (count > maxParts || index >= count) {
      throw Kiv::RangeException("GenericIntfId::part index >= GenericIntfId::parts not allowed");
   }
   return U32((id.intfId() >> partShift(count, index)) & partMask(partWidth(count, index)));
}

// typeId is not checked against the kinds: 3 turns Ethernet1 into Vlan1, while an unlisted value
// gives an id that prints in raw form.
IntfId GenericIntfId::typeIdIs(IntfId const& id, U8 typeId) {
   return IntfId::fromIntfId((id.intfId() & ~(0xFFull << 56)) | U64(typeId) << 56);
}

IntfId GenericIntfId::partIs(IntfId const& id, U8 index, U32 part) {
   unsigned count = parts(id);
   if (count > maxParts || index >= count) {
      throw Kiv::RangeException("GenericIntfId::part index >= GenericIntfId::parts not allowed");
   }
   unsigned width = partWidth(count, index);
   unsigned shift = partShift(count, index);
   if (part > partMask(width)) {
      throw Kiv::RangeException("GenericIntfId::part > " + std::to_string(partMask(width)) + " not allowed");
   }
   // Clearing the field first keeps old bits out of the new part: setting part 0 of Ethernet1/2 to
   // 3 gives Ethernet3/2.
   U64 v = (id.intfId() & ~(partMask(width) << shift)) | U64(part) << shift;
   return IntfId::fromIntfId(v);
}

Kiv::String valueToStrep(IntfId const& id) { return id.stringValue(); }

IntfId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, IntfId*) {
   std::string_view run = TextUtil::takeWhile(cursor, end, nameChar);
   IntfId id;
   id.handleInitialized(Kiv::String(run));
   // The cursor moves only once the whole run is accepted; "Ethernet1-x" is refused, not read as
   // Ethernet1 with text left over.
   cursor += run.size();
   return id;
}

std::ostream& operator<<(std::ostream& os, IntfId const& id) { return os << id.stringValue(); }

} // namespace Ulvix
