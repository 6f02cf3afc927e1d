// Reflection of entities and objects, written once: the attribute operations, collection
// iterators and helpers that the generated reflection classes (_kiv_<Namespace>_<Type>) call.
//
// A generated genericIfAttributeOp is one switch over the type's attribute ids, each case one
// call into GenericIfEntityOps:
//    case 258: return Ops::scalar(op, value, self.mplsRouting(),
//                                 [&](bool v) { self.mplsRoutingIs(v); });
//    case 262: return Ops::collection(op, key, value, self.kivLabelRangeColl(),
//                                     [&](Kiv::Name const& k, Mpls::LabelRange const& v) { self.labelRangeIs(k, v); },
//                                     [&](Kiv::Name const& k) { return self.labelRangeDel(k); });
// and its iterators are HashMap2018IteratorGeneric states over the attribute's hash map.
//
// What each kind answers (operation codes of Kiv::GenericIf):
//   scalar        0 get (the stored value), 1 set (the setter, which notifies)
//   read-only     0 get
//   collection    0 get (the value at the key, the value type's default when absent), 1 set
//                 (insert-or-update), 2 delete (the removed value or the default), 3 count,
//                 4 size figure (the hash map's size word >> 8), 5 contains
//   own-keyed     a collection whose members carry their key (values filed under one of their
//                 attributes, references under the referenced object's key): as a collection,
//                 but 1 set takes the member alone and files it under the member's key; a key
//                 given beside it must be that key (Kiv::TypeException otherwise)
//   set           0 get (membership), 1 set (true inserts; false raises the set-false error
//                 and changes nothing), 2 delete (whether a member went), 3 count, 4 size
//                 figure, 5 contains
//   instantiating 0 get (the member or null), 1 set (the member's constructor arguments, unwrapped
//                 from the argument list by GenericIfImpl::unwrapMutatorArgs, build or keep the
//                 member, which is yielded), 2 delete (the removed member or null), 3 count,
//                 4 size figure, 5 contains
//   reactors      0 get (the input followed under the key), 1 set (follows the input under its
//                 own key; a key given beside it must be that key), 2 delete, 3 count,
//                 5 contains; iterated as the inputs they follow
//   owned child   0 get (the child or null), 1 set (the child's constructor arguments from the
//                 argument list build the child, an equal argument keeps it; the child is
//                 yielded), 2 delete (the removed child, or a wrapped null entity)
//   computed      0 get (the value a virtual function answers)
//   function      8 call
// Everything else raises through GenericIfImpl::throwOpNotSupportedException.
// Answers carry the call's const flag (op.isConst), but for the entity a collection of references
// reads and a function's entity result, which are const whatever the call.
#pragma once
#include "Kiv/GenericIf.h"
#include "Kiv/HashMap2018.h"
#include "Kiv/Text.h"

#include <string>
#include <type_traits>
#include <utility>

namespace Kiv {

class Entity;

// Raises the error of a mutator that stores a reference and was given a null pointer:
//    null _<attr> parameter to mutator for <class>::<attr> not allowed"
// (the text ends in one double-quote character).
[[noreturn]] void throwNullMutatorParameter(char const* attrName, char const* className);

// Raises the error of a factory given a null reference as a constructor argument:
//    null _<arg> parameter to constructor for <class> not allowed
[[noreturn]] void throwNullConstructorParameter(char const* argName, char const* className);

// Raises Kiv::NameInUseException for an instantiating collection asked to rebuild `existing`
// with another value of one of its constructor arguments:
//    Reinstantiating the entity with fullName <full name> where constructor parameter attribute
//    '<arg>' has a different value of <given> than the current value of <current> not allowed
// (one line; the full name and both values in their text forms).
[[noreturn]] void throwReinstantiationException(Entity const& existing, char const* argName,
                                                String const& given, String const& current);

// Raises Kiv::RangeException "<attr>: key <key> differs from constructor argument '<arg>' <value>":
// reflection asked an instantiating collection to file a member under another key than its own.
[[noreturn]] void throwKeyNotConstructorArgument(char const* attrName, char const* argName,
                                                 String const& key, String const& value);

// Compares a constructor argument given to an instantiating collection with the existing
// member's stored value; raises throwReinstantiationException when they differ.
template <typename T>
void checkSameConstructorArgument(Entity const& existing, char const* argName, T const& given,
                                  T const& current) {
   if (given == current) return;
   using Kiv::valueToStrep;
   throwReinstantiationException(existing, argName, valueToStrep(given), valueToStrep(current));
}

// Raises Kiv::TypeException "<attr>: key <key> differs from the member's key '<keyAttr>' <own>":
// reflection asked a collection whose members carry their own key to file a member under another.
[[noreturn]] void throwKeyNotMemberKey(KivAttr const* attr, String const& key, String const& own);

class GenericIfEntityOps {
public:
   using Op = GenericIf::AttributeOp;

   // A stored scalar with a setter.
   template <typename T, typename Set>
   static Ptr<GenericIf> scalar(Op op, GenericIf const* value, T const& current, Set&& set) {
      switch (op.code) {
      case GenericIf::opGet: return wrapValue(op, current);
      case GenericIf::opSet:
         set(GenericIfImpl::unwrap<T>(value, op.attr->type, op.attr->name));
         return Ptr<GenericIf>();
      default: GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // A stored scalar without a setter reachable by reflection.
   template <typename T>
   static Ptr<GenericIf> readOnly(Op op, T const& current) {
      if (op.code != GenericIf::opGet) GenericIfImpl::throwOpNotSupportedException(op);
      return wrapValue(op, current);
   }

   // A keyed collection over a Kiv::HashMap2018 `map`, changed through the entity's own
   // insert-or-update `set(key, value)` and remove `del(key)`.
   template <typename Map, typename Set, typename Del>
   static Ptr<GenericIf> collection(Op op, GenericIf const* key, GenericIf const* value,
                                    Map const& map, Set&& set, Del&& del) {
      using K = typename Map::KeyType;
      using V = typename Map::ValueType;
      switch (op.code) {
      case GenericIf::opGet: {
         V v = map.value(unwrapKey<K>(op, key));
         // A collection of references reads its entities as const.
         return wrapValue(op.attr, v, PtrTraitsOf<V>::isPtr || op.isConst);
      }
      case GenericIf::opSet: {
         K k = unwrapKey<K>(op, key);
         set(k, GenericIfImpl::unwrap<V>(value, op.attr->type, op.attr->name));
         return Ptr<GenericIf>();
      }
      case GenericIf::opDel: {
         V v = del(unwrapKey<K>(op, key));
         return wrapValue(op, v);
      }
      case GenericIf::opCount: {
         U32 n = static_cast<U32>(map.size());
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opSizeFigure: {
         U32 n = map.sizeWord() >> 8;
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opContains: {
         bool b = map.contains(unwrapKey<K>(op, key));
         return GenericIfImpl::wrap(&Builtin<bool>::_kivType, &b);
      }
      default: GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // A collection over a Kiv::HashMap2018 `map` whose members carry their own key (`keyOf(member)`):
   // set takes the member alone and stores it through the entity's own `set(member)` (a key given
   // beside it must be the member's: sameMemberKey); the other operations are a collection's.
   template <typename Map, typename KeyOf, typename Set, typename Del>
   static Ptr<GenericIf> ownKeyed(Op op, GenericIf const* key, GenericIf const* value, Map const& map,
                                  KeyOf&& keyOf, Set&& set, Del&& del) {
      using K = typename Map::KeyType;
      using V = typename Map::ValueType;
      if (op.code != GenericIf::opSet) {
         auto const none = [](K const&, V const&) {};
         return collection(op, key, value, map, none, del);
      }
      V const v = GenericIfImpl::unwrap<V>(value, op.attr->type, op.attr->name);
      sameMemberKey<K>(op, key, v, keyOf);
      set(v);
      return Ptr<GenericIf>();
   }

   // A write of a member that carries its own key: a key given beside it (none is needed) must be
   // the member's own, `keyOf(member)`. A null reference is left to the mutator, which refuses it.
   template <typename K, typename V, typename KeyOf>
   static void sameMemberKey(Op op, GenericIf const* key, V const& member, KeyOf&& keyOf) {
      if (!key) return;
      K const k = unwrapKey<K>(op, key);
      if constexpr (PtrTraitsOf<V>::isPtr) {
         if (!member) return;
      }
      K const own = keyOf(member);
      if (k == own) return;
      using Kiv::valueToStrep;
      throwKeyNotMemberKey(op.attr, valueToStrep(k), valueToStrep(own));
   }

   // A set over a Kiv::HashMap2018 `map` of keys holding true, changed through the entity's own
   // insert `ins(key)` and remove `del(key)` (answering whether a member went).
   template <typename Map, typename Ins, typename Del>
   static Ptr<GenericIf> set(Op op, GenericIf const* key, GenericIf const* value, Map const& map,
                             Ins&& ins, Del&& del) {
      using K = typename Map::KeyType;
      switch (op.code) {
      case GenericIf::opGet:
      case GenericIf::opContains: {
         bool b = map.contains(unwrapKey<K>(op, key));
         return GenericIfImpl::wrap(&Builtin<bool>::_kivType, &b);
      }
      case GenericIf::opSet: {
         K k = unwrapKey<K>(op, key);
         if (!GenericIfImpl::unwrap<bool>(value, &Builtin<bool>::_kivType, op.attr->name)) {
            GenericIfImpl::throwSetFalseValueException(op.attr);
         }
         ins(k);
         return Ptr<GenericIf>();
      }
      case GenericIf::opDel: {
         bool b = del(unwrapKey<K>(op, key));
         return GenericIfImpl::wrap(&Builtin<bool>::_kivType, &b);
      }
      case GenericIf::opCount:
      case GenericIf::opSizeFigure: {
         auto const none = [](auto const&...) { return false; };
         return collection(op, key, nullptr, map, none, none);
      }
      default: GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // An instantiating collection over a Kiv::HashMap2018 `map` of counted children: set runs
   // the entity's `make()`, which unwraps the member's constructor arguments and answers the
   // member its Is operation yields (an existing member is kept); delete removes the member at
   // the key through `del(key)` and yields it (null when absent); get yields the member or null.
   // A key given with set must be the member's own (sameKey).
   template <typename Map, typename Make, typename Del>
   static Ptr<GenericIf> instantiating(Op op, GenericIf const* key, Map const& map, Make&& make,
                                       Del&& del) {
      using K = typename Map::KeyType;
      switch (op.code) {
      case GenericIf::opGet: return wrapValue(op, map.value(unwrapKey<K>(op, key)));
      case GenericIf::opSet: return wrapValue(op, make());
      case GenericIf::opDel: return wrapValue(op, del(unwrapKey<K>(op, key)));
      case GenericIf::opCount:
      case GenericIf::opSizeFigure:
      case GenericIf::opContains: {
         auto const none = [](auto const&...) { return typename Map::ValueType(); };
         return collection(op, key, nullptr, map, none, none);
      }
      default: GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // A creating write of an instantiating collection names its member by the constructor
   // arguments; a key given as well must be the one they file the member under.
   template <typename K, typename A>
   static void sameKey(Op op, GenericIf const* key, A const& arg, char const* argName) {
      if (!key) return;
      K const k = unwrapKey<K>(op, key);
      if (k == arg) return;
      using Kiv::valueToStrep;
      throwKeyNotConstructorArgument(op.attr->name, argName, valueToStrep(k), valueToStrep(arg));
   }

   // A single owned child: get yields it (or null); set runs the entity's `make()`, which
   // unwraps the child's constructor arguments and answers the child its Is operation yields
   // (an equal argument keeps the child); delete removes it through `del()` and yields it, or a
   // wrapped null entity when there was none.
   template <typename T, typename Make, typename Del>
   static Ptr<GenericIf> owned(Op op, T const& current, Make&& make, Del&& del) {
      switch (op.code) {
      case GenericIf::opGet: return wrapValue(op, current);
      case GenericIf::opSet: return wrapValue(op, make());
      case GenericIf::opDel: {
         auto const removed = del();
         if (!removed) return nullEntity(op.isConst);
         return wrapValue(op, removed);
      }
      default: GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // A state machine's collection of reactors over a Kiv::HashMap2018 `map`, each member shown
   // as the input its reactor follows (`followed(key)`): get by key; set, which follows the
   // value (`follow(input)`: it is filed under its own key, `keyOf(input)`, and a key given with
   // it must be that key: sameMemberKey); delete (`release(key)`, answering the input it
   // followed); count, size figure, contains (iteration: HashMap2018IteratorGeneric<Map,
   // FollowedInput>).
   template <typename Map, typename Followed, typename KeyOf, typename Follow, typename Release>
   static Ptr<GenericIf> followedMembers(Op op, GenericIf const* key, GenericIf const* value, Map const& map,
                                         Followed&& followed, KeyOf&& keyOf, Follow&& follow,
                                         Release&& release) {
      using K = typename Map::KeyType;
      using Input = decltype(followed(std::declval<K const&>()));
      switch (op.code) {
      case GenericIf::opGet: return wrapValue(op, followed(unwrapKey<K>(op, key)));
      case GenericIf::opSet: {
         Input const input = GenericIfImpl::unwrap<Input>(value, op.attr->type, op.attr->name);
         sameMemberKey<K>(op, key, input, keyOf);
         follow(input);
         return Ptr<GenericIf>();
      }
      case GenericIf::opDel: return wrapValue(op, release(unwrapKey<K>(op, key)));
      case GenericIf::opCount: {
         U32 n = static_cast<U32>(map.size());
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opSizeFigure: {
         U32 n = map.sizeWord() >> 8;
         return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &n);
      }
      case GenericIf::opContains: {
         bool b = map.contains(unwrapKey<K>(op, key));
         return GenericIfImpl::wrap(&Builtin<bool>::_kivType, &b);
      }
      default: GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   // A function attribute: only call is supported; `call()` runs it and returns its wrapped
   // result (null for a function without result).
   template <typename Call>
   static Ptr<GenericIf> function(Op op, Call&& call) {
      if (op.code != GenericIf::opCall) GenericIfImpl::throwOpNotSupportedException(op);
      return call();
   }

   // Wraps a value of the attribute's type, const when `isConst`; a counted pointer is wrapped
   // as its object.
   template <typename T>
   static Ptr<GenericIf> wrapValue(KivAttr const* attr, T const& v, bool isConst = false) {
      if constexpr (PtrTraitsOf<T>::isPtr) {
         return GenericIfImpl::wrapAttrValue(attr, static_cast<PtrInterface const*>(v.ptr()), isConst);
      } else {
         return GenericIfImpl::wrapAttrValue(attr, &v, isConst);
      }
   }
   // The same with the call's const flag.
   template <typename T>
   static Ptr<GenericIf> wrapValue(Op op, T const& v) { return wrapValue(op.attr, v, op.isConst); }
   // A function's result: an entity is answered as const whatever the call, a value with the
   // call's flag.
   template <typename T>
   static Ptr<GenericIf> wrapResult(Op op, T const& v) {
      return wrapValue(op.attr, v, PtrTraitsOf<T>::isPtr || op.isConst);
   }

   template <typename K>
   static K unwrapKey(Op op, GenericIf const* key) {
      return GenericIfImpl::unwrap<K>(key, op.attr->keyType, op.attr->name);
   }

   // A generic entity that holds no entity: the answer of a removal that found nothing.
   static Ptr<GenericIf> nullEntity(bool isConst = false);

   // The descriptor's from-pointer function of entities and of other counted objects.
   static Ptr<GenericIf> fromPointer(KivType const* type, void const* object, U32 flag);
   // The descriptor's from-text function of the same kinds: a counted object has no text form
   // to be built from, so it raises Kiv::NotSupportedException naming the type.
   static Ptr<GenericIf> fromText(KivType const* type, String const& text, U32 flag = 0);
};

// What a reflection iterator shows of a member: the stored value itself ...
struct StoredMember {
   template <typename V>
   static V const& apply(V const& v) { return v; }
};
// ... or, for a state machine's collection of reactors, the input the member's reactor follows.
struct FollowedInput {
   template <typename R>
   static auto apply(Ptr<R> const& reactor) {
      return Ptr<std::remove_pointer_t<decltype(reactor->notifier())>>(reactor->notifier());
   }
};

// The reflection iterator state over one keyed collection: a stale-tolerant iterator of the
// attribute's hash map and the attribute record, on the heap between the type's iterator entry
// point and iterDel. `Show` turns a member into what the iterator answers.
template <typename Map, typename Show = StoredMember>
class HashMap2018IteratorGeneric {
public:
   using Iterator = typename Map::IteratorConst;

   HashMap2018IteratorGeneric(Iterator it, KivAttr const* attr) : it_(it), attr_(attr) {}

   // A new state at the first member.
   static void* newIterator(Map const& map, KivAttr const* attr, GenericIfIteratorFns const** fns) {
      *fns = &functions;
      return new HashMap2018IteratorGeneric(map.iterator(), attr);
   }
   // A new state at the key, or an exhausted one when the key is absent.
   static void* newIteratorKey(Map const& map, KivAttr const* attr, GenericIf const* key,
                               GenericIfIteratorFns const** fns) {
      using K = typename Map::KeyType;
      K k = GenericIfImpl::unwrap<K>(key, attr->keyType, attr->name);
      Iterator it = map.iterator(k);
      *fns = &functions;
      if (!it || !(it->key() == k)) return new HashMap2018IteratorGeneric(Iterator(), attr);
      return new HashMap2018IteratorGeneric(it, attr);
   }

   static Ptr<GenericIf> iterObj(void* state) {
      auto* s = static_cast<HashMap2018IteratorGeneric*>(state);
      if (!s->it_) return Ptr<GenericIf>();
      return GenericIfEntityOps::wrapValue(s->attr_, Show::apply(s->it_->value()));
   }
   static Ptr<GenericIf> iterKey(void* state) {
      auto* s = static_cast<HashMap2018IteratorGeneric*>(state);
      if (!s->it_) return Ptr<GenericIf>();
      return GenericIfImpl::wrapAttrIndex(s->attr_, &s->it_->key());
   }
   static bool iterNonnull(void* state) { return bool(static_cast<HashMap2018IteratorGeneric*>(state)->it_); }
   static void iterInc(void* state) { ++static_cast<HashMap2018IteratorGeneric*>(state)->it_; }
   static void iterDel(void* state) { delete static_cast<HashMap2018IteratorGeneric*>(state); }

   static constexpr GenericIfIteratorFns functions = {&iterObj, &iterKey, &iterNonnull, &iterInc,
                                                      &iterDel};

private:
   Iterator it_;
   KivAttr const* attr_;
};

} // namespace Kiv
