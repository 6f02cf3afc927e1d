// The attribute-log codecs of values (the byte forms are listed in Kiv/NboAttrLog.h).
//
//    Kiv::NboAttrLog::write(out, value)          writes one value
//    Kiv::NboAttrLog::read<T>(in)                reads one T (raises before anything is kept)
//    T(in, Kiv::StreamBogon())  (in an In*)     the reader constructor of a value type; read<T>
//                                                and the constructor share one implementation
//                                                (readInto for generated types, readValue for
//                                                platform types), so both refuse the same bytes
//                                                with the same texts
//    out << value  (out a Kiv::Ptr<Out>)         the value types' writer: write(*out, value)
//
// Builtins: bool as the stream's bool; U8, U16, U32, S32, U64, S64 in their widths; double as
// the 64 bits of its IEEE 754 form; Kiv::String
// and Kiv::Name as the stream's string; an enumeration as a signed 32-bit integer (read back as
// 32 bits; a declared enumeration refuses a number that names no enumerator). Platform value types, each in its fields: Ulvix::MplsLabel 32 bits, refused above
// MplsLabel::luWithdraw on reading ("MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw
// not allowed"); Ulvix::IntfId its 64-bit id; Ulvix::IpAddr 32 bits; Ulvix::Ip6Addr 16 bytes;
// Ulvix::IpGenAddr the family (32 bits) and 16 address bytes; Ulvix::IpGenPrefix the address and
// the length (8 bits); Ulvix::BoundedMplsLabelStack the depth (8 bits) and the labels below it,
// bottom first; Ulvix::MplsLabelOperation the action and the stack; Ulvix::NetU32 and NetU16
// their number; Ulvix::EthAddr and Routing::Isis::SystemId 6 bytes; L3::VrfName a string;
// Bridging::VlanId and VlanIdOrNone 16 bits; Glima::Fib::FecId its 64-bit number. Readers keep each type's own checks.
//
// Generated value types are coded from their field lists: every stored attribute in declaration
// order (kivFields), each with the encoding kivAttrLogFields gives it (u8, u32, s32 and u64 in
// those widths whatever the member's own type; checkedValue: the nested bounded value's bounds
// checked on reading; array: every slot in index order), and nothing else. A type with an array
// whose setter keeps an invariant reads through its own kivAttrLogRead, which stores each slot
// through that setter. A value type holding one collection (encoding
// collection, kivAttrLogCollection naming the member) carries its members, key then value, in
// key order, then the default key as end marker.
#pragma once
#include "Kiv/NboAttrLog.h"
#include "Kiv/String.h"
#include "Kiv/Types.h"
#include "Kiv/ValueType.h"

#include "Bridging/VlanId.h"
#include "Glima/Fib/FecId.h"
#include "L3/VrfName.h"
#include "Routing/Isis/SystemId.h"
#include "Ulvix/BoundedMplsLabelStack.h"
#include "Ulvix/EthAddr.h"
#include "Ulvix/IntfId.h"
#include "Ulvix/IpAddr.h"
#include "Ulvix/MplsLabel.h"
#include "Ulvix/MplsLabelOperation.h"
#include "Ulvix/NetInt.h"

#include <bit>
#include <cstddef>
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
// A double travels as the 64 bits of its IEEE 754 form (NaN, infinities and -0.0 keep theirs).
inline void write(Out& o, double v) { o.writeU64(std::bit_cast<U64>(v)); }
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
void write(Out& o, Glima::Fib::FecId v);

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
Glima::Fib::FecId readValue(In& in, Glima::Fib::FecId*);

// A generated value type: one with field lists for the framework's algorithms and the codec.
template <typename T>
concept AttrLogValueType = requires {
   T::kivFields();
   T::kivAttrLogFields;
};

template <typename T>
T read(In& in);

// The input of a reader constructor: a null pointer raises Kiv::RangeException
// "null _in parameter to constructor for <type> not allowed".
In& constructorInput(In* in, char const* typeName);

template <typename T>
void write(Out& o, T const& v)
   requires std::is_enum_v<T>
{
   o.writeS32(static_cast<S32>(v));
}

template <AttrLogValueType T>
void write(Out& o, T const& v);

namespace detail {

template <typename T>
concept HasCheck = requires(T const& v) { v.kivCheck(); };

// One field of a value type, by the encoding its field list gives.
template <AttrLogEncoding E, typename F>
void writeField(Out& o, F const& v) {
   if constexpr (E == AttrLogEncoding::u8) {
      o.writeU8(static_cast<U8>(v));
   } else if constexpr (E == AttrLogEncoding::u32) {
      if constexpr (std::is_enum_v<F> || std::is_integral_v<F>) o.writeU32(static_cast<U32>(v));
      else write(o, v);
   } else if constexpr (E == AttrLogEncoding::s32) {
      o.writeS32(static_cast<S32>(v));
   } else if constexpr (E == AttrLogEncoding::u64) {
      o.writeU64(static_cast<U64>(v));
   } else if constexpr (E == AttrLogEncoding::array) {
      for (auto const& slot : v) write(o, slot);
   } else {
      write(o, v);
   }
}

template <AttrLogEncoding E, typename F>
F readField(In& in) {
   if constexpr (E == AttrLogEncoding::u8) {
      return static_cast<F>(in.nextU8());
   } else if constexpr (E == AttrLogEncoding::u32 && (std::is_enum_v<F> || std::is_integral_v<F>)) {
      return static_cast<F>(in.nextU32());
   } else if constexpr (E == AttrLogEncoding::s32) {
      return static_cast<F>(in.nextS32());
   } else if constexpr (E == AttrLogEncoding::u64) {
      return static_cast<F>(in.nextU64());
   } else if constexpr (E == AttrLogEncoding::checkedValue) {
      F v = read<F>(in);
      if constexpr (HasCheck<F>) v.kivCheck();
      return v;
   } else if constexpr (E == AttrLogEncoding::array) {
      F slots;
      for (auto& slot : slots) slot = read<std::decay_t<decltype(slot)>>(in);
      return slots;
   } else {
      return read<F>(in);
   }
}

template <typename T, std::size_t... I>
void writeFields(Out& o, T const& v, std::index_sequence<I...>) {
   [[maybe_unused]] constexpr auto fields = T::kivFields();
   (writeField<T::kivAttrLogFields[I].encoding>(o, v.*(std::get<I>(fields).member)), ...);
}

template <typename T, std::size_t... I>
void readFields(In& in, T& v, std::index_sequence<I...>) {
   [[maybe_unused]] constexpr auto fields = T::kivFields();
   ((v.*(std::get<I>(fields).member) =
        readField<T::kivAttrLogFields[I].encoding,
                  typename std::decay_t<decltype(std::get<I>(fields))>::Type>(in)),
    ...);
}

// Prints "Default key not supported in collection inside nominal" on standard error and raises
// Kiv::RangeException with that text.
[[noreturn]] void refuseDefaultCollectionKey();

// A value type holding one collection: its members (key, then value) in key order, then the
// default key as end marker.
template <typename T>
constexpr bool isCollectionValue() {
   return T::kivAttrLogFields.size() == 1 && std::tuple_size_v<decltype(T::kivFields())> == 0 &&
          T::kivAttrLogFields[0].encoding == AttrLogEncoding::collection;
}

} // namespace detail

// Reads the fields of a generated value type into v, which starts as the default value: the body
// of the type's reader constructor.
template <AttrLogValueType T>
void readInto(In& in, T& v) {
   if constexpr (detail::isCollectionValue<T>()) {
      auto& coll = v.*(T::kivAttrLogCollection());
      using Coll = std::decay_t<decltype(coll)>;
      using K = typename Coll::KeyType;
      for (;;) {
         K key = read<K>(in);
         if (key == K()) break;
         coll.set(key, read<typename Coll::ValueType>(in));
      }
   } else {
      static_assert(std::tuple_size_v<decltype(T::kivFields())> == T::kivAttrLogFields.size(),
                    "every stored attribute travels in the attribute log");
      detail::readFields(in, v, std::make_index_sequence<T::kivAttrLogFields.size()>());
      // Types that refuse on reading what their constructor refuses (kivCheckOnRead).
      if constexpr (requires { T::kivCheckOnRead; }) v.kivCheck();
   }
}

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
   } else if constexpr (std::is_same_v<T, double>) {
      return std::bit_cast<double>(in.nextU64());
   } else if constexpr (std::is_same_v<T, String>) {
      return in.nextString();
   } else if constexpr (std::is_same_v<T, Name>) {
      return Name(in.nextString());
   } else if constexpr (std::is_enum_v<T> && requires { kivEnumInstance(0u, static_cast<T*>(nullptr)); }) {
      // A declared enumeration: a number that names no enumerator is refused.
      return kivEnumInstance(in.nextU32(), static_cast<T*>(nullptr));
   } else if constexpr (std::is_enum_v<T>) {
      return static_cast<T>(in.nextU32());
   } else if constexpr (requires { T::kivAttrLogRead(in); }) {
      return T::kivAttrLogRead(in);   // a value type whose reader stores through its setters
   } else if constexpr (AttrLogValueType<T> && std::is_constructible_v<T, In*, StreamBogon>) {
      return T(&in, StreamBogon());
   } else if constexpr (AttrLogValueType<T>) {
      T v;
      readInto(in, v);
      return v;
   } else {
      return readValue(in, static_cast<T*>(nullptr));
   }
}

template <AttrLogValueType T>
void write(Out& o, T const& v) {
   if constexpr (detail::isCollectionValue<T>()) {
      auto const& coll = v.*(T::kivAttrLogCollection());
      using K = typename std::decay_t<decltype(coll)>::KeyType;
      // The default key ends the member list on the stream, so a member with that key cannot
      // travel: refuse the whole value before writing any of it.
      for (auto i = coll.iterator(); i; ++i) {
         if (i->key() == K()) detail::refuseDefaultCollectionKey();
      }
      for (auto i = coll.iterator(); i; ++i) {
         write(o, i->key());
         write(o, i->value());
      }
      write(o, K());
   } else {
      static_assert(std::tuple_size_v<decltype(T::kivFields())> == T::kivAttrLogFields.size(),
                    "every stored attribute travels in the attribute log");
      detail::writeFields(o, v, std::make_index_sequence<T::kivAttrLogFields.size()>());
   }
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
