/*
 * Builds the dump texts and byte forms of routes, vias and via sets, checks the rules of the LFIB
 * tables and picks unused indices for new keys. A variable-length entry is serialized as a raw
 * copy of its leading fields, an element count and the elements; deserializeLen judges whether
 * such a record is acceptable and deserialize reads it back. The checks look at a key or a stored
 * entry and throw Kiv::InternalException when a rule is broken. The allocator steps a counter in
 * LfibViaIndexAllocator and probes the LfibStatus tables, so counter and tables together decide
 * the next key.
 */
#include "lfib/MplsLfib.h"

#include "Kiv/Exception.h"
#include "core/Assert.h"

#include <cstring>
#include <sstream>

namespace Mpls {

namespace {

// "[<key>] " -- the opening of every compact dump text.
template <typename K>
std::ostringstream opened(K const& key) {
   std::ostringstream os;
   os << '[' << key << "] ";
   return os;
}

// Booleans print as 0 or 1 in the dump texts.
int bit(bool b) { return b ? 1 : 0; }

// "Operation: <action> Stack Size: <n> MPLS Label Stack: TOP ( <labels top first> ) BOTTOM".
// A stack image that claims more than seven labels (a damaged entry) is refused before any
// label is printed.
void printLabelOperation(std::ostream& os, Ulvix::MplsLabelOperation const& op) {
   unsigned const depth = op.stackSize();
   // The depth comes from the entry itself and drives the loop below, so it must be bounded before
   // label() is indexed with it. A throw here abandons the whole dump, since the text so far sits
   // in the caller's local stream.
   if (depth > Ulvix::BoundedMplsLabelStack::maxDepth) {
      throw Kiv::RangeException("MplsStackEntryIndex::value < MplsStackEntryIndex::min or > "
                                "MplsStackEntryIndex::max not allowed");
   }
   os << "Operation: " << op.labelAction() << " Stack Size: " << depth << " MPLS Label Stack: TOP ( ";
   // Index 0 is the bottom of the stack: a depth of 3 prints label(2), label(1), label(0). The
   // test decrements after comparing, so the unsigned index ends cleanly at 0 and a depth of 0
   // prints nothing.
   for (unsigned i = depth; i-- > 0;) os << op.labelStack().label(static_cast<U8>(i)).value() << ' ';
   os << ") BOTTOM";
}

// Copies `n` bytes into the serialized form and zeros `pad` bytes after them.
unsigned char* put(unsigned char* out, void const* from, std::size_t n, std::size_t pad = 0) {
   // Memmove tolerates a destination that overlaps the object, and an identical address needs no
   // copy. The zeroed padding keeps leftover buffer bytes out of the record. The result points
   // past the padding, where the next piece goes.
   if (n && out != from) std::memmove(out, from, n);
   if (pad) std::memset(out + n, 0, pad);
   return out + n + pad;
}

// Reads an element count at byte offset `at`, in host byte order. Memcpy is used because the
// buffer need not be aligned for a U32. The caller must already know that at + 4 bytes are
// present.
U32 storedCount(void const* buf, std::size_t at) {
   U32 n;
   std::memcpy(&n, static_cast<unsigned char const*>(buf) + at, sizeof n);
   return n;
}

} // namespace

// ---- routes -----------------------------------------------------------------------------------

Kiv::String LfibRoute::glimaString() const {
   std::ostringstream os = opened(key_);
   os << viaSetKey_ << ' ' << source_ << ' ' << fec_;
   return Kiv::String(os.str());
}

// ---- fixed-size vias --------------------------------------------------------------------------

void LfibMplsVia::keyIs(LfibViaKey const& vk) { key_ = vk; }
void LfibPwVia::keyIs(LfibViaKey const& vk) { key_ = vk; }
void LfibExtFecVia::keyIs(LfibViaKey const& vk) { key_ = vk; }

Kiv::String LfibMplsVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << nextHop_ << ' ' << labelAction_ << ' ';
   // This can throw on an excessive stack depth, in which case the via yields no text at all.
   printLabelOperation(os, labelStack_);
   os << ' ' << intf_ << ' ' << payloadType_ << ' ' << bit(skipEgressAcl_) << ' ' << ttlMode_ << ' '
      << viaType() << ' ' << weight_;
   return Kiv::String(os.str());
}

Kiv::String LfibPwVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << pwIntfId_ << ' ' << bit(controlWordPresent_) << ' ' << pwType_ << ' ' << viaType();
   return Kiv::String(os.str());
}

Kiv::String LfibVlanVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << vlanId_ << ' ' << viaType();
   return Kiv::String(os.str());
}

// The text has the same shape as that of LfibVlanVia, so the trailing via type is what tells the
// two apart. The two VLAN-aware vias below share a shape in the same way.
Kiv::String LfibEvpnVlanFloodVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << vlanId_ << ' ' << viaType();
   return Kiv::String(os.str());
}

Kiv::String LfibEvpnVlanAwareVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << dot1qTagToVlanKey_ << ' ' << viaType();
   return Kiv::String(os.str());
}

Kiv::String LfibEvpnVlanAwareFloodVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << dot1qTagToVlanKey_ << ' ' << viaType();
   return Kiv::String(os.str());
}

Kiv::String LfibEvpnEthernetSegmentFilterVia::glimaString() const {
   std::ostringstream os = opened(key_);
   os << intfId_ << ' ' << viaType();
   return Kiv::String(os.str());
}

// ---- via set ----------------------------------------------------------------------------------

LfibViaType LfibViaSet::viaType() const { return key_.viaType(); }
// Both types are read from the key rather than stored beside it, so a via set cannot disagree with
// its own key about them.
LfibViaSetType LfibViaSet::viaSetType() const { return key_.viaSetType(); }

Kiv::String LfibViaSet::glimaString() const {
   std::ostringstream os = opened(key_);
   os << viaType();
   return Kiv::String(os.str());
}

// Twelve bytes are counted per via key, which must stay equal to sizeof(LfibViaKey) as used in
// serialize. Two via keys give viaSetHeader + 24.
U32 LfibViaSet::serializeLen() const { return LfibLayout::viaSetHeader + 12 * viaKey_.count(); }

void LfibViaSet::serialize(Kiv::RawPtr buf) const {
   auto* out = static_cast<unsigned char*>(buf);
   // Everything from the start of the object through the flag is copied raw, so the member order
   // of the class is part of the record format. The 3 zero bytes bring the count to offset 36,
   // where both deserializing functions look for it.
   out = put(out, this, offsetof(LfibViaSet, isUsableAsPrimaryVia_) + 1, 3);
   U32 const n = viaKey_.count();
   out = put(out, &n, sizeof n);
   put(out, viaKey_.data(), n * sizeof(LfibViaKey));
}

// Returns 0 for a record that is shorter than its header, claims too many via keys or lacks the
// bytes for them. An accepted record yields the fixed maximum whatever its count, so one key and a
// full array ask for the same size.
U32 LfibViaSet::deserializeLen(Kiv::RawPtrConst buf, U32 serializedLen) const {
   if (serializedLen < LfibLayout::viaSetHeader) return 0;
   U32 const n = storedCount(buf, 36);
   // The capacity test must come first, because it keeps 12 * n from wrapping in 32 bits. A count
   // of 357913942 would otherwise give 8 and pass the length test.
   if (n > ViaKeyArray::capacity || serializedLen < LfibLayout::viaSetHeader + 12 * n) return 0;
   return LfibLayout::viaSetMax;
}

void LfibViaSet::deserialize(Kiv::RawPtrConst buf, U32 serializedLen) {
   // The count and the fixed fields are read at fixed offsets below, so the header must be
   // complete before any of them is touched.
   if (serializedLen < LfibLayout::viaSetHeader) {
      ViaKeyArray::throwShortSource(LfibLayout::viaSetHeader, serializedLen, buf);
   }
   auto const* in = static_cast<unsigned char const*>(buf);
   std::memcpy(&key_, in, sizeof key_);
   std::memcpy(&backupViaSetKey_, in + 16, sizeof backupViaSetKey_);
   // The byte is compared with 0 instead of being copied into the bool, as a byte other than 0 or
   // 1 would not be a valid bool value.
   isUsableAsPrimaryVia_ = in[32] != 0;
   // The number of bytes left after the header goes along with the count, so setFrom can compare
   // what is claimed with what is there.
   viaKey_.setFrom(storedCount(buf, 36), in + LfibLayout::viaSetHeader,
                   serializedLen - LfibLayout::viaSetHeader);
}

// ---- IP-lookup via ----------------------------------------------------------------------------

LfibIpLookupVia::LfibIpLookupVia() { vrfNameIs(L3::VrfName()); }

LfibIpLookupVia::LfibIpLookupVia(LfibViaKey const& key, L3::VrfName const& vrfName, PayloadType payloadType)
   : key_(key), payloadType_(payloadType) {
   vrfNameIs(vrfName);
}

void LfibIpLookupVia::vrfNameIs(L3::VrfName const& name) {
   if (name.size() > L3::VrfName::maxLength()) {
      assertionFailed("name.size() <= L3::VrfName::maxLength()", "MplsLfib", __LINE__,
                      "void Mpls::LfibIpLookupVia::vrfNameIs(L3::VrfName)");
   }
   // The buffer holds exactly the name and its NUL: a shorter name leaves no tail of an older,
   // longer one, so two vias for the same VRF are equal whatever their history.
   U32 const length = static_cast<U32>(name.size());
   // For the name "red" this stores three bytes and the next line puts the NUL at index 3, giving
   // a count of 4. The length check above leaves room for that extra byte.
   vrfNameBuffer_.set(length, reinterpret_cast<U8 const*>(name.c_str()));
   vrfNameBuffer_.elemIs(length, U8{0});
}

// The name ends at the first NUL or, failing that, at the stored count or the array's capacity. A
// buffer without a NUL can therefore produce a length above the limit, which is refused before the
// string is built. An empty buffer reads as the empty name.
L3::VrfName LfibIpLookupVia::vrfName() const {
   U32 const n = vrfNameBuffer_.count();
   if (n == 0) return L3::VrfName();
   U8 const* bytes = vrfNameBuffer_.data();
   std::size_t length = 0;
   while (length < n && length < VrfNameBufferArray::capacity && bytes[length] != 0) ++length;
   if (length > L3::VrfName::maxLength()) L3::VrfName::throwTooLong();
   return L3::VrfName(Kiv::String(reinterpret_cast<char const*>(bytes), length));
}

Kiv::String LfibIpLookupVia::glimaString() const {
   std::ostringstream os = opened(key_);
   // The opening already ends in a space, so two spaces separate the key from the VRF name.
   // Reading the name can throw if the stored bytes are too long.
   os << ' ' << vrfName().str() << ' ' << viaType();
   return Kiv::String(os.str());
}

// The 3 is a fixed tail of zero bytes, not rounding to a multiple of 4. "red" with its NUL counts
// 4, so the record is ipLookupHeader + 7 bytes long.
U32 LfibIpLookupVia::serializeLen() const { return LfibLayout::ipLookupHeader + 3 + vrfNameBuffer_.count(); }

void LfibIpLookupVia::serialize(Kiv::RawPtr buf) const {
   auto* out = static_cast<unsigned char*>(buf);
   // The raw copy stops where the name buffer begins, so fields placed before the buffer in the
   // class become part of the record. The count follows at offset 16, then the name bytes and the
   // zero tail.
   out = put(out, this, offsetof(LfibIpLookupVia, vrfNameBuffer_));
   U32 const n = vrfNameBuffer_.count();
   out = put(out, &n, sizeof n);
   put(out, vrfNameBuffer_.data(), n, 3);
}

U32 LfibIpLookupVia::deserializeLen(Kiv::RawPtrConst buf, U32 serializedLen) const {
   if (serializedLen < LfibLayout::ipLookupHeader) return 0;
   U32 const n = storedCount(buf, 16);
   // The tail of 3 zero bytes is not demanded here: header plus name bytes is enough. Testing the
   // capacity first keeps the sum from wrapping for a huge count.
   if (n > VrfNameBufferArray::capacity || serializedLen < LfibLayout::ipLookupHeader + n) return 0;
   return LfibLayout::ipLookupMax;
}

void LfibIpLookupVia::deserialize(Kiv::RawPtrConst buf, U32 serializedLen) {
   if (serializedLen < LfibLayout::ipLookupHeader) {
      VrfNameBufferArray::throwShortSource(LfibLayout::ipLookupHeader, serializedLen, buf);
   }
   auto const* in = static_cast<unsigned char const*>(buf);
   std::memcpy(&key_, in, sizeof key_);
   std::memcpy(&payloadType_, in + 12, sizeof payloadType_);
   vrfNameBuffer_.setFrom(storedCount(buf, 16), in + LfibLayout::ipLookupHeader,
                          serializedLen - LfibLayout::ipLookupHeader);
}

} // namespace Mpls

// ---- The LFIB status's consistency checks ----------------------------------------------------

namespace Mpls {

namespace {

// A broken LFIB invariant, reported to the caller of the accessor that made the change.
[[noreturn]] void lfibCheckFailed(int line, char const* signature, char const* expression, char const* message) {
   std::ostringstream text;
   text << "MplsLfib:" << line << ' ' << signature << " -- assertion failed(" << expression << "): " << message;
   throw Kiv::InternalException(text.str());
}

// The via-kind check of one via table: the key alone is looked at.
void verifyViaType(LfibViaKey const& key, LfibViaType wanted, int line, char const* signature,
                   char const* expression) {
   if (key.viaType() != wanted) lfibCheckFailed(line, signature, expression, "via key and via coll type mismatch");
}

} // namespace

// The IP-lookup and VLAN kinds count as EVPN here despite their names, so their via sets are also
// held to one via key and their routes to the null metric. A via type added without a case gets
// neither restriction.
bool LfibStatus::isEvpnViaType(LfibViaType viaType) const {
   switch (viaType) {
   case viaTypeIpLookup_:
   case viaTypeVlan_:
   case viaTypeEvpnVlanAware_:
   case viaTypeEvpnEthernetSegment_:
   case viaTypeEvpnVlanFlood_:
   case viaTypeEvpnVlanAwareFlood_: return true;
   default: return false;
   }
}

void LfibStatus::handleViaSet(LfibViaSetKey const& key) const { handleViaSet(key, key.hash()); }

// The same check for an accessor given the key's hash() (`hash`).
void LfibStatus::handleViaSet(LfibViaSetKey const& key, U32 hash) const {
   // The stored via set, read in place (an absent key passes, as its default value would).
   bool found = false;
   // The result is bound to a reference before `found` is known, so `found` alone decides whether
   // the entry is examined. The hash must be that of the same key, or the lookup may miss a stored
   // entry.
   LfibViaSet const& vs = *viaSet_.safeLookupHashed(key, hash, found, nullptr);
   if (found) handleViaSetWritten(vs);
}

// The same check of the via set just written (the entry as stored).
void LfibStatus::handleViaSetWritten(LfibViaSet const& vs) const {
   char const* const signature = "void Mpls::LfibStatus::handleViaSet(const Mpls::LfibViaSetKey&) const";
   LfibViaType const viaType = vs.key().viaType();
   U32 const count = vs.viaKeySize();
   // Each via key is compared with the type in the set's own key, not with its neighbour, so a set
   // holding a single wrong key fails too. An empty set passes both checks.
   for (U32 i = 0; i < count; ++i) {
      LfibViaType const viaKeyType = vs.viaKey(LfibViaIndexRange(static_cast<U8>(i))).viaType();
      if (viaKeyType != viaType) lfibCheckFailed(44, signature, "viaKeyType == viaType", "Vias in a viaSet must always be homogeneous");
   }
   if (isEvpnViaType(viaType) && count > 1)
      lfibCheckFailed(50, signature, "vs.viaKeys() <= 1", "EVPN via sets must contain at most 1 via key");
}

void LfibStatus::handleRoute(RouteKey const& key) const { handleRoute(key, key.hash()); }

// The same check for an accessor given the key's hash() (`hash`).
void LfibStatus::handleRoute(RouteKey const& key, U32 hash) const {
   // The stored route, read in place (an absent key passes, as its default value would).
   bool found = false;
   LfibRoute const& route = *lfibRoute_.safeLookupHashed(key, hash, found, nullptr);
   if (found) handleRouteWritten(route);
}

// The same check of the route just written (the entry as stored).
void LfibStatus::handleRouteWritten(LfibRoute const& route) const {
   // The kind is taken from the via set key inside the route, so the via set itself need not exist
   // yet. Routes of other kinds may carry any metric.
   if (!isEvpnViaType(route.viaSetKey().viaType())) return;
   if (route.metric() == RouteMetric(RouteMetric::null())) return;
   lfibCheckFailed(65, "void Mpls::LfibStatus::handleRoute(const Mpls::RouteKey&) const", "route.metric() == 0",
                   "EVPN lfib routes must have metric set to 0");
}

// The kind is given without its trailing underscore, which is pasted on for the comparison and
// appended again in the message text. The line argument is printed as given, so moving code leaves
// the messages unchanged.
#define MPLS_LFIB_VERIFY_VIA_TYPE(function, kind, line)                                                          \
   void LfibStatus::function(LfibViaKey const& key) const {                                                      \
      verifyViaType(key, kind##_, line, "void Mpls::LfibStatus::" #function "(const Mpls::LfibViaKey&) const",    \
                    "key.viaType() == " #kind "_");                                                              \
   }

MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeMplsIp, viaTypeMplsIp, 72)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeMplsPseudowire, viaTypeMplsPseudowire, 78)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeIpLookup, viaTypeIpLookup, 84)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeVlan, viaTypeVlan, 90)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeEvpnVlanAware, viaTypeEvpnVlanAware, 96)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeEvpnEthernetSegment, viaTypeEvpnEthernetSegment, 102)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeEvpnVlanFlood, viaTypeEvpnVlanFlood, 108)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeEvpnVlanAwareFlood, viaTypeEvpnVlanAwareFlood, 114)
MPLS_LFIB_VERIFY_VIA_TYPE(verifyViaTypeExternalFec, viaTypeExternalFec, 120)

#undef MPLS_LFIB_VERIFY_VIA_TYPE

} // namespace Mpls

// ---- The via index allocator -------------------------------------------------------------------

namespace Mpls {

namespace {

// Being noreturn lets the refusing cases of the switch below go without a break, and no path
// leaves that switch with null member pointers.
[[noreturn]] void allocatorRefused(char const* message) { throw Kiv::InternalException(message); }

} // namespace

// A search probes at most the table's member count + 1 candidates: among that many distinct
// indices one is free, so a search that finds none (or meets its start again after a wrap)
// reports exhaustion at once. The start (the counter before the first step) is the first
// candidate less one, and the bound is read only once a candidate is taken.
LfibViaKey LfibAllocation::viaKey(LfibViaIndexAllocator& allocator, LfibViaType viaType, U32& hash) {
   // Source and via type stay fixed during a search, so the hasher is built from them once and
   // then applied to each candidate. A caller passing its own hasher must have built it for the
   // same pair.
   return viaKey(allocator, viaType, ViaKeyHash(allocator.source(), viaType), hash);
}

LfibViaKey LfibAllocation::viaKey(LfibViaIndexAllocator& allocator, LfibViaType viaType, ViaKeyHash const& keyHash,
                                  U32& hash) {
   // These pointers select the one table that holds vias of the requested type, so a single loop
   // serves three tables. Adding a type needs both pointers set from the same table, or the bound
   // would not match the probes.
   bool (LfibStatus::*contains)(LfibViaKey const&, U32) const = nullptr;
   U32 (LfibStatus::*members)() const = nullptr;
   switch (viaType) {
   case viaTypeMplsUnknown_: allocatorRefused("Unknown via type");
   case viaTypeMplsIp_:
      contains = &LfibStatus::mplsViaContains;
      members = &LfibStatus::mplsViaMembers;
      break;
   case viaTypeMplsPseudowire_:
      contains = &LfibStatus::pwViaContains;
      members = &LfibStatus::pwViaMembers;
      break;
   case viaTypeExternalFec_:
      contains = &LfibStatus::extFecViaContains;
      members = &LfibStatus::extFecViaMembers;
      break;
   case viaTypeIpLookup_:
   case viaTypeVlan_:
   case viaTypeEvpnVlanAware_:
   case viaTypeEvpnEthernetSegment_:
   case viaTypeEvpnVlanFlood_:
   case viaTypeEvpnVlanAwareFlood_:
   case viaTypeNexthopGroup_: allocatorRefused("Unsupported via type");
   default: allocatorRefused("Via type not supported");
   }
   LfibStatus const& lfib = *allocator.glimaLfib();
   LFib::Source const source = allocator.source();
   U32 start = 0;
   U64 bound = 0;
   // With the counter at 7, indices 8 and 9 taken and two members in the table, the first probe
   // sets start to 7 and bound to 3; the third probe finds 10 free and returns it.
   for (U64 probes = 1;; ++probes) {
      U32 const candidate = allocator.viaKeyIndexInc(viaType, 1);
      LfibViaKey const key(source, viaType, candidate);
      hash = keyHash(key);
      // Nothing is inserted here, so the key is not reserved in the table; the advanced counter is
      // what moves the next search on. The hash of the returned key is left in `hash` for the
      // caller's own table access.
      if (!(lfib.*contains)(key, hash)) return key;
      if (probes == 1) {
         start = candidate - 1;
         // Widening to 64 bits before adding 1 keeps the bound from wrapping to 0 at the largest
         // member count.
         bound = U64((lfib.*members)()) + 1;
      }
      if (candidate == start || probes >= bound) allocatorRefused("No via keys left");
   }
}

LfibViaSetKey LfibAllocation::viaSetKey(LfibViaIndexAllocator& allocator, LfibViaType viaType,
                                        LfibViaSetType viaSetType, U32& hash) {
   LfibStatus const& lfib = *allocator.glimaLfib();
   LFib::Source const source = allocator.source();
   // Each pair of via type and via set type has its own counter, while one table holds the via
   // sets of all pairs. The member count thus covers other pairs too, which makes the bound
   // generous but still sufficient.
   LfibViaIndexAllocator::ViaSetKeyIndexDomain const domain(viaType, viaSetType);
   U32 start = 0;
   U64 bound = 0;
   for (U64 probes = 1;; ++probes) {
      U32 const candidate = allocator.viaSetKeyIndexInc(domain, 1);
      LfibViaSetKey key(source, candidate, viaType);
      // The set type must be in the key before it is hashed and looked up, so that the probe is
      // for the key that will be returned.
      key.viaSetTypeIs(viaSetType);
      hash = key.hash();
      if (!lfib.viaSetContains(key, hash)) return key;
      if (probes == 1) {
         start = candidate - 1;
         bound = U64(lfib.viaSetMembers()) + 1;
      }
      if (candidate == start || probes >= bound) allocatorRefused("No via set keys left");
   }
}

// For callers that do not need the key's hash, which is dropped here. Refused types and exhaustion
// still surface as Kiv::InternalException.
LfibViaKey LfibViaIndexAllocator::getViaKey(LfibViaType viaType) {
   U32 hash = 0;
   return LfibAllocation::viaKey(*this, viaType, hash);
}

LfibViaSetKey LfibViaIndexAllocator::getViaSetKey(LfibViaType viaType, LfibViaSetType viaSetType) {
   U32 hash = 0;
   return LfibAllocation::viaSetKey(*this, viaType, viaSetType, hash);
}

} // namespace Mpls
