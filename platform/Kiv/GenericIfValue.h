// Reflection of value types (value types, bounded integers, flag sets, constants holders).
//
// Every generated value type X has a reflection class _kiv_<Ns>_X, private to the library, with
//  - the nested GenericIf_, derived from Kiv::GenericIfImpl::GenericIfValue<X, GenericIf_>: a
//    counted wrapper holding one copy of an X (the template brings type, hash (the value's hash,
//    a flag set's word; a type declared without hash raises Kiv::UnhashableTypeException), strRep and the
//    descriptor entries fromVoidPointer and fromStrRep; GenericIf_ adds voidPtrIs);
//  - genericIfAttributeOp and genericIfFromCtorArgs (and, with a collection attribute,
//    genericIfIterator and genericIfIteratorKey), whose bodies are one case per attribute calling
//    the helpers of Kiv::ValueReflection below.
//
// Attribute operations of a value (codes of Kiv::GenericIf::OpCode):
//   no attribute   9 !, 10 ==, 11 < (ordered types), 12 + (types with a sum), for flag sets
//                  13 without, 17 and, 18 or, 19 xor, 20 complement (each result checked as a
//                  value of the set)
//   stored         0 get; 1 set through the setter (mutable attributes only)
//   constant       0 get
//   derived        0 get; 1 set where the type has a setter
//   function       8 call, the arguments unwrapped by GenericIfImpl::unwrapFunctionArgs
//   collection     0 the key's value (the default when absent), 1 set, 2 delete (returns the
//                  value), 3 member count, 4 size figure (the member count), 5 contains
//   array          0 the slot's value, 1 store, 2 delete (returns what the slot held),
//                  3 capacity, 4 the change counter, 5 whether the index names a slot;
//                  iteration over every slot (index, what it holds), from 0 or from an index
//   podarray       by position (the key, the array's index type): 0 the element, 1 set, 2 delete
//                  (returns the element), 3 count, 4 size figure (the count), 5 whether the
//                  position is used; iteration over positions 0 .. count - 1
//   set            keyed by the member: 0 and 5 membership, 1 insert (the value must be true,
//                  else GenericIfImpl::throwSetFalseValueException), 2 remove (whether one was),
//                  3 member count, 4 size figure; iteration with the member as key
// A value type without a hash (kivUnhashable) refuses the wrapper's hash with
// GenericIfImpl::throwUnhashableException.
// An id outside the type's attributes sets the not-handled flag; any other combination raises
// Kiv::NotSupportedException through GenericIfImpl::throwOpNotSupportedException.
//
// Platform value types used as attributes and arguments have descriptors
// Kiv::PlatformType<T>::_kivType (Kiv/GenericIfPlatform.h); those of the core value types'
// platform attributes are declared here and defined in GenericIfValue.cpp.
#pragma once
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfPlatform.h"
#include "Kiv/KivType.h"
#include "Kiv/Text.h"

#include <array>
#include <type_traits>
#include <utility>

namespace Ulvix {
class MplsLabel;
enum class MplsLabelAction : S32;
class IpGenAddr;
class IpGenPrefix;
class BoundedMplsLabelStack;
class NetU32;
class NetU16;
class MplsLabelOperation;
class EthAddr;
} // namespace Ulvix
namespace L3 {
class VrfName;
}
namespace Bridging {
class VlanId;
class VlanIdOrNone;
} // namespace Bridging
namespace Pseudowire {
enum class PseudowireType : S32;
}
namespace Routing::Isis {
class SystemId;
}
namespace Routing::Rib {
class ViaSetKey;
}
namespace Routing::Fib {
class RouteType;
}
namespace Routing {
class MetricPref;
}
namespace Vrf::VrfIdMap {
class VrfId;
}

namespace Kiv {

template <> KivType const PlatformType<Ulvix::MplsLabel>::_kivType;
template <> KivType const PlatformType<Ulvix::MplsLabelAction>::_kivType;
template <> KivType const PlatformType<Ulvix::IpGenAddr>::_kivType;
template <> KivType const PlatformType<Ulvix::IpGenPrefix>::_kivType;
template <> KivType const PlatformType<Ulvix::BoundedMplsLabelStack>::_kivType;
template <> KivType const PlatformType<Ulvix::NetU32>::_kivType;
template <> KivType const PlatformType<Ulvix::NetU16>::_kivType;
template <> KivType const PlatformType<Pseudowire::PseudowireType>::_kivType;
template <> KivType const PlatformType<Routing::Isis::SystemId>::_kivType;
template <> KivType const PlatformType<Ulvix::EthAddr>::_kivType;
template <> KivType const PlatformType<Routing::Rib::ViaSetKey>::_kivType;
template <> KivType const PlatformType<Routing::Fib::RouteType>::_kivType;
template <> KivType const PlatformType<Routing::MetricPref>::_kivType;
template <> KivType const PlatformType<Vrf::VrfIdMap::VrfId>::_kivType;
template <> KivType const PlatformType<Ulvix::MplsLabelOperation>::_kivType;
template <> KivType const PlatformType<L3::VrfName>::_kivType;
template <> KivType const PlatformType<Bridging::VlanId>::_kivType;
template <> KivType const PlatformType<Bridging::VlanIdOrNone>::_kivType;

template <typename V, typename G>
class GenericIfImpl::GenericIfValue : public GenericIf {
public:
   explicit GenericIfValue(V const& v, bool isConst = false) : GenericIf(isConst), v_(v) {}

   KivType const* type() const override { return &V::_kivType; }
   U32 hash() const override {
      if constexpr (requires { V::kivUnhashable; }) {
         GenericIfImpl::throwUnhashableException(&V::_kivType);
      } else if constexpr (requires(V const& x) { x.hash(); }) {
         return v_.hash();
      } else if constexpr (requires(V const& x) { V::kivUniversal(); x.value(); }) {
         return v_.value();   // a flag set: its word
      } else {
         // A value type without a hash (hash=none) is never a key: reflection refuses to make one up.
         GenericIfImpl::throwUnhashableException(&V::_kivType);
      }
   }
   String strRep() const override { return valueToStrep(v_); }

   V const& value() const noexcept { return v_; }

   // The descriptor's fromPointer: a wrapper holding a copy of the value at `value`, or the
   // value type's default for a null pointer.
   static Ptr<GenericIf> fromVoidPointer(KivType const*, void const* value, U32 flag) {
      return allocate<G>(value ? *static_cast<V const*>(value) : V(), flag != 0);
   }
   // The descriptor's fromText: a wrapper holding the value read from the whole text.
   static Ptr<GenericIf> fromStrRep(KivType const*, String const& text, U32 flag = 0) {
      return allocate<G>(strepToValue<V>(text), flag != 0);
   }

protected:
   // voidPtrIs of GenericIf_: the held value, when `t` is the value's own descriptor.
   void* voidPtrOf(KivType const* t) const {
      if (t != &V::_kivType) GenericIfImpl::throwTypeException(&V::_kivType, t);
      return const_cast<V*>(&v_);
   }

private:
   V v_;
};

// The helpers of the generated genericIfAttributeOp bodies.
class ValueReflection {
public:
   using Op = GenericIf::AttributeOp;

   // The descriptor of a builtin, a platform value type or a generated value type.
   template <typename T>
   static KivType const* descriptorOf() {
      if constexpr (requires { T::_kivType; }) {
         return &T::_kivType;
      } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, String> ||
                           std::is_same_v<T, Name>) {
         return &Builtin<T>::_kivType;
      } else {
         return &PlatformType<T>::_kivType;
      }
   }

   static Ptr<GenericIf> wrapBool(bool b) { return GenericIfImpl::wrap(&Builtin<bool>::_kivType, &b); }

   // Reads the attribute: its value wrapped as the attribute's type, with the call's const flag.
   template <typename T>
   static Ptr<GenericIf> get(Op const& op, T const& v) {
      return GenericIfImpl::wrapAttrValue(op.attr, &v, op.isConst);
   }

   // The new value of a set, of the attribute's type.
   template <typename T>
   static T newValue(Op const& op, GenericIf const* value) {
      return GenericIfImpl::unwrap<T>(value, op.attr->type, op.attr->name);
   }
   // The key of a keyed operation, of the collection's key type.
   template <typename K>
   static K key(Op const& op, GenericIf const* key) {
      return GenericIfImpl::unwrap<K>(key, op.attr->keyType, op.attr->name);
   }

   // Calls `fn` with the call's arguments (of the types Ts) and wraps its result as the
   // attribute's type, with the call's const flag; null for a function without result.
   template <typename... Ts, typename Fn>
   static Ptr<GenericIf> call(Op const& op, GenericIfArgs const* args,
                              std::array<KivType const*, sizeof...(Ts)> const& argTypes, Fn&& fn) {
      auto unwrapped = GenericIfImpl::unwrapFunctionArgs<Ts...>(op.attr, args, argTypes);
      if constexpr (std::is_void_v<decltype(std::apply(fn, unwrapped))>) {
         std::apply(fn, unwrapped);
         return Ptr<GenericIf>();
      } else {
         auto result = std::apply(fn, unwrapped);
         return GenericIfImpl::wrapAttrValue(op.attr, &result, op.isConst);
      }
   }

   // The operators on the whole value: !, == and, for ordered types, <.
   template <typename V>
   static Ptr<GenericIf> operators(V const& v, Op const& op, GenericIf const* operand, bool ordered) {
      switch (op.code) {
      case GenericIf::opNot:
         return wrapBool(!v);
      case GenericIf::opEqual:
         return wrapBool(v == GenericIfImpl::unwrap<V>(operand, &V::_kivType, "operand"));
      case GenericIf::opLess:
         if constexpr (requires(V const& a) { a < a; }) {
            if (ordered) return wrapBool(v < GenericIfImpl::unwrap<V>(operand, &V::_kivType, "operand"));
         }
         break;
      default:
         break;
      }
      GenericIfImpl::throwOpNotSupportedException(op, &V::_kivType);
   }

   // The sum (operator 12) of a type that has one: the type's own operator+, whose checks stand.
   template <typename V>
   static Ptr<GenericIf> sum(V const& v, GenericIf const* operand) {
      V const result = v + GenericIfImpl::unwrap<V>(operand, &V::_kivType, "operand");
      return GenericIfImpl::wrapOperatorResult(&V::_kivType, &result);
   }

   // A flag set's operators: the value operators and the set operations.
   template <typename V>
   static Ptr<GenericIf> flagOperators(V const& v, Op const& op, GenericIf const* operand) {
      auto other = [&] { return GenericIfImpl::unwrap<V>(operand, &V::_kivType, "operand"); };
      V result;
      switch (op.code) {
      case GenericIf::opWithout: result = v - other(); break;
      case GenericIf::opAnd: result = v & other(); break;
      case GenericIf::opOr: result = v | other(); break;
      case GenericIf::opXor: result = v ^ other(); break;
      case GenericIf::opComplement: result = ~v; break;
      default: return operators(v, op, operand, true);
      }
      return GenericIfImpl::wrapOperatorResult(&V::_kivType, &result);
   }

   // The operations on an array attribute of a value (defined below).
   template <typename K, typename V, typename Self>
   static Ptr<GenericIf> array(Self& self, Op const& op, GenericIf const* k, GenericIf const* value,
                               V (Self::*getFn)(K const&) const, void (Self::*setFn)(K const&, V const&),
                               V (Self::*delFn)(K const&), U32 capacity, U32 (Self::*changesFn)() const,
                               bool (*validFn)(K const&));

   // The operations on an array attribute (Kivo::PodArray), by position.
   template <typename Arr>
   static Ptr<GenericIf> podArray(Arr& a, Op const& op, GenericIf const* k, GenericIf const* value) {
      using T = typename Arr::ElementType;
      using I = decltype(std::declval<typename Arr::Iterator>().key());
      switch (op.code) {
      case GenericIf::opGet: {
         T r = a.elem(key<I>(op, k));
         return GenericIfImpl::wrapAttrValue(op.attr, &r, op.isConst);
      }
      case GenericIf::opSet:
         a.elemIs(key<I>(op, k), newValue<T>(op, value));
         return Ptr<GenericIf>();
      case GenericIf::opDel: {
         T r = a.elemDel(key<I>(op, k));
         return GenericIfImpl::wrapAttrValue(op.attr, &r, op.isConst);
      }
      case GenericIf::opCount:
      case GenericIf::opSizeFigure: {
         U32 n = a.count();
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opContains:
         return wrapBool(a.isUsed(key<I>(op, k)));
      default:
         GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // The operations on a set attribute of a value: members keyed by themselves, mapped to true.
   template <typename M, typename Self>
   static Ptr<GenericIf> set(Self& self, Op const& op, GenericIf const* k, GenericIf const* value,
                             bool (Self::*hasFn)(M const&) const, void (Self::*insertFn)(M const&),
                             bool (Self::*delFn)(M), U32 (Self::*sizeFn)() const) {
      switch (op.code) {
      case GenericIf::opGet:
      case GenericIf::opContains:
         return wrapBool((self.*hasFn)(key<M>(op, k)));
      case GenericIf::opSet: {
         M const member = key<M>(op, k);
         if (!GenericIfImpl::unwrap<bool>(value, &Builtin<bool>::_kivType, op.attr->name)) {
            GenericIfImpl::throwSetFalseValueException(op.attr);
         }
         (self.*insertFn)(member);
         return Ptr<GenericIf>();
      }
      case GenericIf::opDel:
         return wrapBool((self.*delFn)(key<M>(op, k)));
      case GenericIf::opCount:
      case GenericIf::opSizeFigure: {
         U32 n = (self.*sizeFn)();
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      default:
         GenericIfImpl::throwOpNotSupportedException(op);
      }
   }
   // The operations on a collection attribute of a value (Kiv::RbTreeMap members).
   template <typename K, typename V, typename Self>
   static Ptr<GenericIf> collection(Self& self, Op const& op, GenericIf const* k, GenericIf const* value,
                                    V (Self::*getFn)(K const&) const, void (Self::*setFn)(K const&, V),
                                    V (Self::*delFn)(K const&), U32 (Self::*sizeFn)() const,
                                    bool (Self::*containsFn)(K const&) const) {
      switch (op.code) {
      case GenericIf::opGet: {
         V r = (self.*getFn)(key<K>(op, k));
         return GenericIfImpl::wrapAttrValue(op.attr, &r, op.isConst);
      }
      case GenericIf::opSet:
         (self.*setFn)(key<K>(op, k), newValue<V>(op, value));
         return Ptr<GenericIf>();
      case GenericIf::opDel: {
         V r = (self.*delFn)(key<K>(op, k));
         return GenericIfImpl::wrapAttrValue(op.attr, &r, op.isConst);
      }
      case GenericIf::opCount:
      case GenericIf::opSizeFigure: {
         U32 n = (self.*sizeFn)();
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opContains:
         return wrapBool((self.*containsFn)(key<K>(op, k)));
      default:
         GenericIfImpl::throwOpNotSupportedException(op);
      }
   }
};

// The operations on an array attribute of a value: 0 the slot's value, 1 store, 2 delete
// (returns what the slot held), 3 the capacity, 4 the change counter, 5 whether the index names
// a slot. The index is the key operand.
template <typename K, typename V, typename Self>
Ptr<GenericIf> ValueReflection::array(Self& self, Op const& op, GenericIf const* k, GenericIf const* value,
                                      V (Self::*getFn)(K const&) const, void (Self::*setFn)(K const&, V const&),
                                      V (Self::*delFn)(K const&), U32 capacity, U32 (Self::*changesFn)() const,
                                      bool (*validFn)(K const&)) {
   switch (op.code) {
   case GenericIf::opGet: {
      V r = (self.*getFn)(key<K>(op, k));
      return GenericIfImpl::wrapAttrValue(op.attr, &r, op.isConst);
   }
   case GenericIf::opSet:
      (self.*setFn)(key<K>(op, k), newValue<V>(op, value));
      return Ptr<GenericIf>();
   case GenericIf::opDel: {
      V r = (self.*delFn)(key<K>(op, k));
      return GenericIfImpl::wrapAttrValue(op.attr, &r, op.isConst);
   }
   case GenericIf::opCount:
      return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &capacity);
   case GenericIf::opSizeFigure: {
      U32 n = (self.*changesFn)();
      return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
   }
   case GenericIf::opContains:
      return wrapBool(validFn(key<K>(op, k)));
   default:
      GenericIfImpl::throwOpNotSupportedException(op);
   }
}

// Reflection iteration over positions: the state is a copy of a position iterator `It` (key()
// the position, value() the element, operator bool, ++), which answers the position as its key
// and the element as its value.
template <typename It>
class PositionIteratorGeneric {
public:
   static void* newIterator(It const& it, GenericIfIteratorFns const** fns) {
      *fns = &table;
      return new It(it);
   }

private:
   static It& at(void* state) { return *static_cast<It*>(state); }
   static Ptr<GenericIf> iterObj(void* s) {
      auto v = at(s).value();
      return GenericIfImpl::wrap(ValueReflection::descriptorOf<decltype(v)>(), &v);
   }
   static Ptr<GenericIf> iterKey(void* s) {
      auto k = at(s).key();
      return GenericIfImpl::wrap(ValueReflection::descriptorOf<decltype(k)>(), &k);
   }
   static bool iterNonnull(void* s) { return static_cast<bool>(at(s)); }
   static void iterInc(void* s) { ++at(s); }
   static void iterDel(void* s) { delete static_cast<It*>(s); }

   static constexpr GenericIfIteratorFns table{&iterObj, &iterKey, &iterNonnull, &iterInc, &iterDel};
};

// Reflection iteration over an array attribute (Kivo::PodArray): positions 0 .. count - 1, the
// key the position (as the array's index type), the value the element.
template <typename Arr>
struct PodArrayIteratorGeneric {
   static void* newIterator(Arr const& a, GenericIfIteratorFns const** fns) {
      return PositionIteratorGeneric<typename Arr::Iterator>::newIterator(a.iterator(), fns);
   }
   // At the position; exhausted when it is not used.
   template <typename I>
   static void* newIteratorKey(Arr const& a, I const& position, GenericIfIteratorFns const** fns) {
      return PositionIteratorGeneric<typename Arr::Iterator>::newIterator(a.iterator(position), fns);
   }
};

// Reflection iteration over a collection attribute held in a Kiv::RbTreeMap: the iterator state
// and the five functions of Kiv::GenericIfIteratorFns. The state holds a copy of the map's
// constant iterator.
template <typename Map>
class RbTreeMapIteratorGeneric {
   using It = typename Map::IteratorConst;

public:
   // At the first member.
   static void* newIterator(Map const& map, GenericIfIteratorFns const** fns) {
      *fns = &table;
      return new It(map.iterator());
   }
   // At the member with the key; exhausted when there is none.
   static void* newIteratorKey(Map const& map, typename Map::KeyType const& key,
                               GenericIfIteratorFns const** fns) {
      *fns = &table;
      It i = map.iterator(key);
      if (i && !(i->key() == key)) return new It();
      return new It(i);
   }

private:
   static It& at(void* state) { return *static_cast<It*>(state); }
   static Ptr<GenericIf> iterObj(void* s) {
      auto v = at(s)->value();
      return GenericIfImpl::wrap(ValueReflection::descriptorOf<typename Map::ValueType>(), &v);
   }
   static Ptr<GenericIf> iterKey(void* s) {
      auto const& k = at(s)->key();
      return GenericIfImpl::wrap(ValueReflection::descriptorOf<typename Map::KeyType>(), &k);
   }
   static bool iterNonnull(void* s) { return static_cast<bool>(at(s)); }
   static void iterInc(void* s) { ++at(s); }
   static void iterDel(void* s) { delete static_cast<It*>(s); }

   static constexpr GenericIfIteratorFns table{&iterObj, &iterKey, &iterNonnull, &iterInc, &iterDel};
};

} // namespace Kiv
