// The attribute-log codecs of values (the byte forms are listed in Kiv/NboAttrLog.h).
//
//    Kiv::NboAttrLog::write(out, value)          writes one value
//    Kiv::NboAttrLog::read<T>(in)                reads one T (raises before anything is kept)
//    out << value  (out a Kiv::Ptr<Out>)         the value types' writer: write(*out, value)
//
// Builtins: bool as the stream's bool; U8, U16, U32, S32, U64, S64 in their widths; Kiv::String
// and Kiv::Name as the stream's string; an enumeration as a signed 32-bit integer (read back as
// 32 bits). Platform value types, each in its fields: Ulvix::MplsLabel 32 bits, refused above
// MplsLabel::luWithdraw on reading ("MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw
// not allowed"); Ulvix::IntfId its 64-bit id; Ulvix::IpAddr 32 bits; Ulvix::Ip6Addr 16 bytes;
// Ulvix::IpGenAddr the family (32 bits) and 16 address bytes; Ulvix::IpGenPrefix the address and
// the length (8 bits); Ulvix::BoundedMplsLabelStack the depth (8 bits) and the labels below it,
// bottom first; Ulvix::MplsLabelOperation the action and the stack; Ulvix::NetU32 and NetU16
// their number; Ulvix::EthAddr and Routing::Isis::SystemId 6 bytes; L3::VrfName a string;
// Bridging::VlanId and VlanIdOrNone 16 bits. Readers keep each type's own checks.
//
// Generated value types are coded from their field lists: every stored attribute in declaration
// order (kivFields), with the widths of kivAttrLogFields, and nothing else.
#pragma once
#include "Kiv/NboAttrLog.h"
#include "Kiv/String.h"
#include "Kiv/Types.h"
#include "Kiv/ValueType.h"

#include "Bridging/VlanId.h"
#include "L3/VrfName.h"
#include "Routing/Isis/SystemId.h"
#include "Ulvix/BoundedMplsLabelStack.h"
#include "Ulvix/EthAddr.h"
#include "Ulvix/IntfId.h"
#include "Ulvix/IpAddr.h"
#include "Ulvix/MplsLabel.h"
#include "Ulvix/MplsLabelOperation.h"
#include "Ulvix/NetInt.h"

#include <tuple>
#include <type_traits>
#include <utility>

namespace Kiv::NboAttrLog {

// ---- builtins
inline void write(Out& o, bool v) { o.writeBool(v); }
inline void write(Out& o, U8 v) { o.writeU8(v); }
inline void write(Out& o, U16 v) { o.writeU16(v); }
inline void write(Out& o, U32 v) { o.writeU32(v); }
inline void write(Out& o, S32 v) { o.writeS32(v); }
inline void write(Out& o, U64 v) { o.writeU64(v); }
inline void write(Out& o, S64 v) { o.writeS64(v); }
inline void write(Out& o, String const& v) { o.writeString(v); }
inline void write(Out& o, Name const& v) { o.writeString(v); }

// ---- platform value types
void write(Out& o, Ulvix::MplsLabel v);
void write(Out& o, Ulvix::IntfId const& v);
void write(Out& o, Ulvix::IpAddr v);
void write(Out& o, Ulvix::Ip6Addr const& v);
void write(Out& o, Ulvix::IpGenAddr const& v);
void write(Out& o, Ulvix::IpGenPrefix const& v);
void write(Out& o, Ulvix::BoundedMplsLabelStack const& v);
void write(Out& o, Ulvix::MplsLabelOperation const& v);
void write(Out& o, Ulvix::NetU32 v);
void write(Out& o, Ulvix::NetU16 v);
void write(Out& o, Ulvix::EthAddr const& v);
void write(Out& o, Routing::Isis::SystemId const& v);
void write(Out& o, L3::VrfName const& v);
void write(Out& o, Bridging::VlanId v);
void write(Out& o, Bridging::VlanIdOrNone v);

// The readers of the platform value types, chosen by the pointer type of the tag.
Ulvix::MplsLabel readValue(In& in, Ulvix::MplsLabel*);
Ulvix::IntfId readValue(In& in, Ulvix::IntfId*);
Ulvix::IpAddr readValue(In& in, Ulvix::IpAddr*);
Ulvix::Ip6Addr readValue(In& in, Ulvix::Ip6Addr*);
Ulvix::IpGenAddr readValue(In& in, Ulvix::IpGenAddr*);
Ulvix::IpGenPrefix readValue(In& in, Ulvix::IpGenPrefix*);
Ulvix::BoundedMplsLabelStack readValue(In& in, Ulvix::BoundedMplsLabelStack*);
Ulvix::MplsLabelOperation readValue(In& in, Ulvix::MplsLabelOperation*);
Ulvix::NetU32 readValue(In& in, Ulvix::NetU32*);
Ulvix::NetU16 readValue(In& in, Ulvix::NetU16*);
Ulvix::EthAddr readValue(In& in, Ulvix::EthAddr*);
Routing::Isis::SystemId readValue(In& in, Routing::Isis::SystemId*);
L3::VrfName readValue(In& in, L3::VrfName*);
Bridging::VlanId readValue(In& in, Bridging::VlanId*);
Bridging::VlanIdOrNone readValue(In& in, Bridging::VlanIdOrNone*);

// A generated value type: one with field lists for the framework's algorithms and the codec.
template <typename T>
concept AttrLogValueType = requires {
   T::kivFields();
   T::kivAttrLogFields;
};

template <typename T>
T read(In& in);

template <typename T>
void write(Out& o, T const& v)
   requires std::is_enum_v<T>
{
   o.writeS32(static_cast<S32>(v));
}

template <AttrLogValueType T>
void write(Out& o, T const& v);

template <typename T>
T read(In& in) {
   if constexpr (std::is_same_v<T, bool>) {
      return in.nextbool();
   } else if constexpr (std::is_same_v<T, U8>) {
      return in.nextU8();
   } else if constexpr (std::is_same_v<T, U16>) {
      return in.nextU16();
   } else if constexpr (std::is_same_v<T, U32>) {
      return in.nextU32();
   } else if constexpr (std::is_same_v<T, S32>) {
      return in.nextS32();
   } else if constexpr (std::is_same_v<T, U64>) {
      return in.nextU64();
   } else if constexpr (std::is_same_v<T, S64>) {
      return in.nextS64();
   } else if constexpr (std::is_same_v<T, String>) {
      return in.nextString();
   } else if constexpr (std::is_same_v<T, Name>) {
      return Name(in.nextString());
   } else if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(in.nextU32());
   } else if constexpr (AttrLogValueType<T>) {
      static_assert(std::tuple_size_v<decltype(T::kivFields())> == T::kivAttrLogFields.size(),
                    "every stored attribute travels in the attribute log");
      T v;
      std::apply([&](auto const&... f) {
         ((v.*(f.member) = read<typename std::decay_t<decltype(f)>::Type>(in)), ...);
      }, T::kivFields());
      return v;
   } else {
      return readValue(in, static_cast<T*>(nullptr));
   }
}

template <AttrLogValueType T>
void write(Out& o, T const& v) {
   static_assert(std::tuple_size_v<decltype(T::kivFields())> == T::kivAttrLogFields.size(),
                 "every stored attribute travels in the attribute log");
   std::apply([&](auto const&... f) { (write(o, v.*(f.member)), ...); }, T::kivFields());
}

// The writer of the value types on a counted output log.
template <typename T>
Ptr<Out> const& operator<<(Ptr<Out> const& o, T const& v)
   requires requires(Out& out) { write(out, v); }
{
   write(*o, v);
   return o;
}

} // namespace Kiv::NboAttrLog
