/*
 * Converts network value types such as labels, addresses, prefixes and VLAN ids to and from a
 * sequential binary stream, with one write and readValue pair per type. Composite types call the
 * pairs of their parts, so a prefix goes through the address code and a label operation through
 * the label stack code. No type tag or field name is written here, so a reader must ask for the
 * same types in the same order as the writer. The stream constructors at the end check their input
 * pointer, then delegate to the matching readValue. Values refused here surface as RangeException.
 */
#include "Kiv/AttrLogCodec.h"

#include "Kiv/Exception.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace Kiv::NboAttrLog {

void write(Out& o, Ulvix::MplsLabel v) { o.writeU32(v.value()); }

// The unnamed pointer parameter only selects the overload by its type, since C++ cannot overload
// on return type alone. Callers pass a typed nullptr and it is never dereferenced.
Ulvix::MplsLabel readValue(In& in, Ulvix::MplsLabel*) { return Ulvix::MplsLabel(in.nextU32()); }

void write(Out& o, Ulvix::IntfId const& v) { o.writeU64(v.intfId()); }

Ulvix::IntfId readValue(In& in, Ulvix::IntfId*) { return Ulvix::IntfId::fromIntfId(in.nextU64()); }

void write(Out& o, Ulvix::IpAddr v) { o.writeU32(v.value()); }

Ulvix::IpAddr readValue(In& in, Ulvix::IpAddr*) { return Ulvix::IpAddr(in.nextU32()); }

void write(Out& o, Ulvix::Ip6Addr const& v) { o.writeBytes(v.bytes(), 16); }

Ulvix::Ip6Addr readValue(In& in, Ulvix::Ip6Addr*) {
   U8 b[16];
   in.nextBytes(b, 16);
   return Ulvix::Ip6Addr(b);
}

// The full 16 address bytes are written whatever the family, so the encoding has one size and the
// reader needs no branch to find its end.
void write(Out& o, Ulvix::IpGenAddr const& v) {
   o.writeU32(static_cast<U32>(v.af()));
   o.writeBytes(v.bytes(), 16);
}

// Family and bytes are both consumed before any check, then the family decides which bytes may be
// nonzero. This keeps one accepted encoding per address: stray bytes are refused rather than
// dropped.
Ulvix::IpGenAddr readValue(In& in, Ulvix::IpGenAddr*) {
   U32 const af = in.nextU32();
   U8 b[16];
   in.nextBytes(b, 16);
   static U8 const zero[16] = {};
   switch (static_cast<Ulvix::AddressFamily>(af)) {
   case Ulvix::AddressFamily::ipUnknown:
      if (std::memcmp(b, zero, 16) != 0) {
         throw RangeException("IpGenAddr: address bytes without an address family not allowed");
      }
      return Ulvix::IpGenAddr();
   case Ulvix::AddressFamily::ipv4:
      // An IPv4 address occupies the first 4 bytes, so the other 12 must be zero.
      if (std::memcmp(b + 4, zero, 12) != 0) {
         throw RangeException("IpGenAddr: IPv4 address with more than 4 address bytes not allowed");
      }
      return Ulvix::IpGenAddr(Ulvix::IpAddr(U32(b[0]) << 24 | U32(b[1]) << 16 | U32(b[2]) << 8 | b[3]));
   case Ulvix::AddressFamily::ipv6:
      return Ulvix::IpGenAddr(Ulvix::Ip6Addr(b));
   }
   // Reached only for a family number with no case above, and the message carries the raw number
   // as read.
   throw RangeException("IpGenAddr::af " + std::to_string(af) + " not allowed");
}

void write(Out& o, Ulvix::IpGenPrefix const& v) {
   write(o, v.addr());
   o.writeU8(v.len());
}

Ulvix::IpGenPrefix readValue(In& in, Ulvix::IpGenPrefix*) {
   Ulvix::IpGenAddr const addr = readValue(in, static_cast<Ulvix::IpGenAddr*>(nullptr));
   // The length is consumed even when the address has no family, because the writer emits it
   // unconditionally.
   U8 const len = in.nextU8();
   if (addr.af() == Ulvix::AddressFamily::ipUnknown) {
      if (len != 0) throw RangeException("IpGenPrefix: a length without an address family not allowed");
      return Ulvix::IpGenPrefix();
   }
   return Ulvix::IpGenPrefix(addr, len);
}

void write(Out& o, Ulvix::BoundedMplsLabelStack const& v) {
   o.writeU8(v.depth());
   for (U8 i = 0; i < v.depth(); ++i) write(o, v.label(i));
}

// The depth byte says how many labels follow: a depth of 2 is followed by two label values, and a
// depth of 0 by none, giving an empty stack.
Ulvix::BoundedMplsLabelStack readValue(In& in, Ulvix::BoundedMplsLabelStack*) {
   U8 const depth = in.nextU8();
   Ulvix::BoundedMplsLabelStack s;
   // The depth is set before the loop so that an excessive one is refused before any label is read
   // or stored.
   s.depthIs(depth);   // refuses a depth above maxDepth
   for (U8 i = 0; i < depth; ++i) s.labelIs(i, readValue(in, static_cast<Ulvix::MplsLabel*>(nullptr)));
   return s;
}

void write(Out& o, Ulvix::MplsLabelOperation const& v) {
   o.writeS32(static_cast<S32>(v.labelAction()));
   write(o, v.labelStack());
}

Ulvix::MplsLabelOperation readValue(In& in, Ulvix::MplsLabelOperation*) {
   // The action is read in its own statement because C++ does not fix the order in which function
   // arguments are evaluated. With both reads inside the constructor call, the stack could be
   // taken from the stream first.
   auto const action = static_cast<Ulvix::MplsLabelAction>(in.nextS32());
   return Ulvix::MplsLabelOperation(action, readValue(in, static_cast<Ulvix::BoundedMplsLabelStack*>(nullptr)));
}

void write(Out& o, Ulvix::NetU32 v) { o.writeU32(v.value()); }
Ulvix::NetU32 readValue(In& in, Ulvix::NetU32*) { return Ulvix::NetU32(in.nextU32()); }

void write(Out& o, Ulvix::NetU16 v) { o.writeU16(v.value()); }
Ulvix::NetU16 readValue(In& in, Ulvix::NetU16*) { return Ulvix::NetU16(in.nextU16()); }

void write(Out& o, Ulvix::EthAddr const& v) { o.writeBytes(v.bytes(), 6); }

Ulvix::EthAddr readValue(In& in, Ulvix::EthAddr*) {
   U8 b[6];
   in.nextBytes(b, 6);
   return Ulvix::EthAddr(b);
}

void write(Out& o, Routing::Isis::SystemId const& v) { o.writeBytes(v.bytes(), 6); }

Routing::Isis::SystemId readValue(In& in, Routing::Isis::SystemId*) {
   U8 b[6];
   in.nextBytes(b, 6);
   return Routing::Isis::SystemId(b);
}

void write(Out& o, L3::VrfName const& v) { o.writeString(v.str()); }
L3::VrfName readValue(In& in, L3::VrfName*) { return L3::VrfName(in.nextString()); }

void write(Out& o, Bridging::VlanId v) { o.writeU16(v.value()); }
Bridging::VlanId readValue(In& in, Bridging::VlanId*) { return Bridging::VlanId(in.nextU16()); }

void write(Out& o, Bridging::VlanIdOrNone v) { o.writeU16(v.value()); }
// Has the same encoding as VlanId, a single U16, so the stream cannot tell the two apart; the type
// requested by the caller decides.
Bridging::VlanIdOrNone readValue(In& in, Bridging::VlanIdOrNone*) {
   return Bridging::VlanIdOrNone(in.nextU16());
}

void write(Out& o, Glima::Fib::FecId v) { o.writeU64(v.value()); }
Glima::Fib::FecId readValue(In& in, Glima::Fib::FecId*) { return Glima::Fib::FecId(in.nextU64()); }

// Turns the pointer taken by the stream constructors into a reference, throwing on null before
// anything is read. The type name appears only in the message.
In& constructorInput(In* in, char const* typeName) {
   if (!in) {
      throw RangeException(std::string("null _in parameter to constructor for ") + typeName +
                           " not allowed");
   }
   return *in;
}

// Never returns normally. The text goes to stderr before the throw, so it is printed even if a
// caller catches the exception.
void detail::refuseDefaultCollectionKey() {
   static char const text[] = "Default key not supported in collection inside nominal";
   std::fprintf(stderr, "%s\n", text);
   throw RangeException(text);
}

} // namespace Kiv::NboAttrLog

// The reader constructors of the platform value types: each reads through its readValue above.
namespace {

// The unqualified readValue call is resolved by argument-dependent lookup through the stream
// argument, and the typed nullptr picks the overload for T.
template <typename T>
T readPlatformValue(Kiv::NboAttrLog::In* in, char const* typeName) {
   return readValue(Kiv::NboAttrLog::constructorInput(in, typeName), static_cast<T*>(nullptr));
}

} // namespace

// Each of these constructors builds a temporary through readValue and delegates to the copy or
// move constructor. A readValue must therefore create its result with some other constructor,
// since using the stream one would recurse without end.
Ulvix::MplsLabel::MplsLabel(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : MplsLabel(readPlatformValue<MplsLabel>(in, "Ulvix::MplsLabel")) {}

Ulvix::IntfId::IntfId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : IntfId(readPlatformValue<IntfId>(in, "Ulvix::IntfId")) {}

Ulvix::IpAddr::IpAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : IpAddr(readPlatformValue<IpAddr>(in, "Ulvix::IpAddr")) {}

Ulvix::Ip6Addr::Ip6Addr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : Ip6Addr(readPlatformValue<Ip6Addr>(in, "Ulvix::Ip6Addr")) {}

Ulvix::IpGenAddr::IpGenAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : IpGenAddr(readPlatformValue<IpGenAddr>(in, "Ulvix::IpGenAddr")) {}

Ulvix::IpGenPrefix::IpGenPrefix(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : IpGenPrefix(readPlatformValue<IpGenPrefix>(in, "Ulvix::IpGenPrefix")) {}

Ulvix::BoundedMplsLabelStack::BoundedMplsLabelStack(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : BoundedMplsLabelStack(readPlatformValue<BoundedMplsLabelStack>(in, "Ulvix::BoundedMplsLabelStack")) {}

// The nested label stack is read by its readValue directly, not by its own stream constructor, so
// the null check runs once for the whole operation.
Ulvix::MplsLabelOperation::MplsLabelOperation(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : MplsLabelOperation(readPlatformValue<MplsLabelOperation>(in, "Ulvix::MplsLabelOperation")) {}

Ulvix::NetU32::NetU32(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : NetU32(readPlatformValue<NetU32>(in, "Ulvix::NetU32")) {}

Ulvix::NetU16::NetU16(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : NetU16(readPlatformValue<NetU16>(in, "Ulvix::NetU16")) {}

Ulvix::EthAddr::EthAddr(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : EthAddr(readPlatformValue<EthAddr>(in, "Ulvix::EthAddr")) {}

Routing::Isis::SystemId::SystemId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : SystemId(readPlatformValue<SystemId>(in, "Routing::Isis::SystemId")) {}

L3::VrfName::VrfName(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : VrfName(readPlatformValue<VrfName>(in, "L3::VrfName")) {}

Bridging::VlanId::VlanId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : VlanId(readPlatformValue<VlanId>(in, "Bridging::VlanId")) {}

Bridging::VlanIdOrNone::VlanIdOrNone(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : VlanIdOrNone(readPlatformValue<VlanIdOrNone>(in, "Bridging::VlanIdOrNone")) {}

Glima::Fib::FecId::FecId(Kiv::NboAttrLog::In* in, Kiv::StreamBogon)
   : FecId(readPlatformValue<FecId>(in, "Glima::Fib::FecId")) {}
