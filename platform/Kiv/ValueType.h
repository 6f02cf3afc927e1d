// The algorithms of the framework's value types, written once.
//
// A generated value type C lists its stored attributes, in declaration order, through
//    static constexpr auto kivFields();   // std::tuple of Kiv::ValueField<C, T>
// and names itself through `static constexpr char const kivTypeName[]` ("Mpls::Via"). Its
// equality, order, hash, default test, text form and parser are one-line calls into the templates
// below, so every value type behaves the same way and the rules live in one place:
//
//   equality   every stored attribute equal, compared in declaration order (stops at the first
//              difference)
//   order      the first attribute that differs decides, by its own operator<; all equal: false
//   hash       Kiv::Hash from zero, fed with each attribute's contribution in declaration order:
//              a bool its byte, an enumeration or a 32-bit number its 4 bytes, a 64-bit number
//              its 8 bytes, anything with hash() (strings, labels, addresses, interface ids,
//              nested values) the 4 bytes of that hash; then result()
//   default    the value equals a default-constructed one
//   text       two or more stored attributes: "Value('<type>', ** {'<attr>': <text>, ...})";
//              exactly one: that attribute's own text form; none: the empty text
//   parser     the same text read back; each attribute through Kiv::deserializeAttr (bounded to
//              its extent, errors named after the attribute)
//
// Attribute-log layout: every value type also lists, as data, the fields its attribute-log codec
// carries (kivAttrLogFields: name and encoding, in declaration order). The codec itself works
// from that list.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/Hash.h"
#include "Kiv/String.h"
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <array>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>

namespace Kiv {

// One stored attribute of a value type C: its name and its member.
template <typename C, typename T>
struct ValueField {
   using Type = T;
   char const* name;
   T C::*member;
};

template <typename C, typename T>
constexpr ValueField<C, T> valueField(char const* name, T C::*member) {
   return ValueField<C, T>{name, member};
}

// How one field of a value travels in the attribute log.
enum class AttrLogEncoding : U8 {
   u8,        // 8 bits
   u32,       // 32 bits (also enumerations)
   s32,       // signed 32 bits
   u64,       // 64 bits
   boolean,   // the stream's bool
   string,    // the stream's string
   label,     // 32 bits; on reading, a label above MplsLabel::luWithdraw is refused
   platform,  // the platform type's own writer and reader
   value,     // a nested value type's codec
   checkedValue,   // a nested bounded integer's codec, its bounds checked on reading
   collection,   // the members (key, then value) in key order, then the default key as end marker
   array,   // every slot of an array attribute in index order, each in its type's codec
};

struct AttrLogField {
   char const* name;
   AttrLogEncoding encoding;
};

// The text form of an array attribute: "[", every slot's text form, ", "-separated, "]".
template <typename T, std::size_t N>
String valueToStrep(std::array<T, N> const& slots) {
   std::string out = "[";
   for (std::size_t i = 0; i < N; ++i) {
      if (i) out += ", ";
      out += valueToStrep(slots[i]).str();
   }
   out += "]";
   return String(std::move(out));
}

namespace ValueType {

// Array attributes: whether an index (a bounded integer or a plain number) names one of N slots,
// and the slot it names. An index outside the slots is refused with the index type's own range
// error (its kivCheck), else with a generic one; the array is never addressed outside its slots.
template <std::size_t N, typename I>
bool validSlot(I const& idx) {
   if constexpr (std::is_integral_v<I>) return static_cast<std::size_t>(idx) < N;
   else return static_cast<std::size_t>(idx.value()) < N;
}
template <std::size_t N, typename I>
std::size_t arraySlot(I const& idx) {
   if (!validSlot<N>(idx)) {
      if constexpr (requires { idx.kivCheck(); }) idx.kivCheck();
      throw RangeException("array index out of range");
   }
   if constexpr (std::is_integral_v<I>) return static_cast<std::size_t>(idx);
   else return static_cast<std::size_t>(idx.value());
}

// A read-only position over the N slots of an array attribute, from slot 0 (or a given index)
// upward, empty slots included: key() is the slot's index (as the array's index type I), value()
// what the slot holds. A position started at an index outside the slots is exhausted at once and
// keeps that index, so a delete through it is refused with the index type's range error.
template <typename T, typename I, std::size_t N>
class ArraySlotIterator {
public:
   ArraySlotIterator(std::array<T, N> const* slots, I const& idx)
      : slots_(slots), key_(idx),
        pos_(validSlot<N>(idx) ? static_cast<std::size_t>(indexValue(idx)) : N) {}

   explicit operator bool() const { return pos_ < N; }
   I const& key() const { return key_; }
   T const& value() const { return (*slots_)[arraySlot<N>(key_)]; }
   T const& operator*() const { return value(); }
   T const* operator->() const { return &value(); }
   ArraySlotIterator& operator++() {
      if (pos_ < N && ++pos_ < N) key_ = I(static_cast<U8>(pos_));
      return *this;
   }

private:
   static auto indexValue(I const& idx) {
      if constexpr (std::is_integral_v<I>) return idx;
      else return idx.value();
   }

   std::array<T, N> const* slots_;
   I key_;
   std::size_t pos_;
};

template <typename C>
constexpr std::size_t storedCount() {
   return std::tuple_size_v<decltype(C::kivFields())>;
}

template <typename C>
bool equal(C const& a, C const& b) {
   return std::apply([&](auto const&... f) { return ((a.*(f.member) == b.*(f.member)) && ...); },
                     C::kivFields());
}

template <typename C>
bool less(C const& a, C const& b) {
   bool result = false;
   std::apply(
      [&](auto const&... f) {
         (void)(... || (a.*(f.member) == b.*(f.member)
                           ? false
                           : (result = a.*(f.member) < b.*(f.member), true)));
      },
      C::kivFields());
   return result;
}

// The contribution of one attribute to the value hash.
template <typename T>
void hashMix(Hash& h, T const& v) {
   if constexpr (std::is_same_v<T, bool>) {
      h.mix(v);
   } else if constexpr (std::is_enum_v<T>) {
      static_assert(sizeof(T) == 4, "enumerations are 32-bit");
      h.mix(static_cast<U32>(v));
   } else if constexpr (std::is_integral_v<T>) {
      if constexpr (sizeof(T) == 8) h.mix(static_cast<U64>(v));
      else if constexpr (sizeof(T) == 4) h.mix(static_cast<U32>(v));
      else if constexpr (sizeof(T) == 2) h.mix(static_cast<U16>(v));
      else h.mix(static_cast<U8>(v));
   } else {
      h.mix(static_cast<U32>(v.hash()));
   }
}

template <typename C>
U32 hash(C const& v) {
   Hash h;
   std::apply([&](auto const&... f) { (hashMix(h, v.*(f.member)), ...); }, C::kivFields());
   return h.result();
}

// The value hash in two parts, for many values that share their first `n` stored attributes:
// hashPrefix<n>(a) feeds a's first n attributes once, hashFrom<n>(prefix, b) feeds b's others and
// finishes. hashFrom<n>(hashPrefix<n>(a), b) == hash(b) whenever a and b agree on those n.
template <std::size_t n, typename C>
Hash hashPrefix(C const& v) {
   static_assert(n <= storedCount<C>());
   Hash h;
   [&]<std::size_t... i>(std::index_sequence<i...>) {
      constexpr auto fields = C::kivFields();
      (hashMix(h, v.*(std::get<i>(fields).member)), ...);
   }(std::make_index_sequence<n>{});
   return h;
}
template <std::size_t n, typename C>
U32 hashFrom(Hash h, C const& v) {
   static_assert(n <= storedCount<C>());
   [&]<std::size_t... i>(std::index_sequence<i...>) {
      constexpr auto fields = C::kivFields();
      (hashMix(h, v.*(std::get<n + i>(fields).member)), ...);
   }(std::make_index_sequence<storedCount<C>() - n>{});
   return h.result();
}

// Against one default value per type, built once.
template <typename C>
bool isDefault(C const& v) {
   static C const defaultValue{};
   return v == defaultValue;
}

// "Value('<type>', ** {" -- the opening of the wrapped text form.
template <typename C>
std::string wrappedOpening() {
   return std::string("Value('") + C::kivTypeName + "', ** {";
}

template <typename C>
String strep(C const& v) {
   constexpr std::size_t n = storedCount<C>();
   if constexpr (n == 0) {
      return String();
   } else if constexpr (n == 1) {
      auto const f = std::get<0>(C::kivFields());
      return valueToStrep(v.*(f.member));
   } else {
      std::string out = wrappedOpening<C>();
      bool first = true;
      auto one = [&](auto const& f) {
         if (!first) out += ", ";
         first = false;
         out += '\'';
         out += f.name;
         out += "': ";
         out += valueToStrep(v.*(f.member)).str();
      };
      std::apply([&](auto const&... f) { (one(f), ...); }, C::kivFields());
      out += "})";
      return String(std::move(out));
   }
}

// Reads the text form at the cursor into v (which starts as the default value) and moves the
// cursor behind it.
template <typename C>
void parse(C& v, Cursor& cursor, Cursor end) {
   constexpr std::size_t n = storedCount<C>();
   if constexpr (n == 1) {
      auto const f = std::get<0>(C::kivFields());
      using T = typename std::decay_t<decltype(f)>::Type;
      v.*(f.member) = deserializeAttr<T>(cursor, end, f.name);
   } else if constexpr (n > 1) {
      needString(cursor, end, wrappedOpening<C>().c_str());
      bool first = true;
      auto one = [&](auto const& f) {
         using T = typename std::decay_t<decltype(f)>::Type;
         std::string label = first ? "'" : ", '";
         first = false;
         label += f.name;
         label += "': ";
         needString(cursor, end, label.c_str());
         v.*(f.member) = deserializeAttr<T>(cursor, end, f.name);
      };
      std::apply([&](auto const&... f) { (one(f), ...); }, C::kivFields());
      needString(cursor, end, "})");
   }
}

template <typename C>
std::ostream& print(std::ostream& os, C const& v) {
   return os << strep(v);
}

// Collections inside values (Kiv::RbTreeMap). Order: fewer members is less; otherwise the first
// pair that differs decides, by its keys when they differ, else by its values.
template <typename Map>
bool collectionLess(Map const& a, Map const& b) {
   if (&a == &b) return false;
   if (a.size() != b.size()) return a.size() < b.size();
   for (auto i = a.iterator(), j = b.iterator(); i; ++i, ++j) {
      if (!(i->key() == j->key())) return i->key() < j->key();
      if (!(i->value() == j->value())) return i->value() < j->value();
   }
   return false;
}

// Adds `amount` to the member's value (inserting it with the default value first) and returns
// the new value. Integer values wrap around instead of overflowing.
template <typename Map>
typename Map::ValueType collectionInc(Map& m, typename Map::KeyType const& key,
                                      typename Map::ValueType amount) {
   using V = typename Map::ValueType;
   auto* node = m.findOrInsert(key, V());
   if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
      using U = std::make_unsigned_t<V>;
      node->valueIs(static_cast<V>(static_cast<U>(node->value()) + static_cast<U>(amount)));
   } else {
      node->valueIs(node->value() + amount);
   }
   return node->value();
}

// Removes the member and returns its value; the default value when there is no such member.
template <typename Map>
typename Map::ValueType collectionDel(Map& m, typename Map::KeyType const& key) {
   typename Map::ValueType removed{};
   m.remove(key, removed);
   return removed;
}

// Raises the Kiv::RangeException of a refused value.
[[noreturn]] inline void throwRange(char const* text) { throw RangeException(text); }

// A value type whose text form holds a collection (an array, a set, a keyed collection) has no
// parser: raises Kiv::RangeException "No String constructor for <Type> - has collection", the
// type named without its namespace.
[[noreturn]] inline void throwNoStringConstructor(char const* typeName) {
   std::string name(typeName);
   auto colon = name.rfind("::");
   if (colon != std::string::npos) name = name.substr(colon + 2);
   throw RangeException("No String constructor for " + name + " - has collection");
}
template <typename C>
[[noreturn]] void refuseText() {
   throwNoStringConstructor(C::kivTypeName);
}

} // namespace ValueType
} // namespace Kiv
