// The operations of a table owner's shared-memory table members, written once. A table owner is
// an entity whose attributes are shared-memory tables (KivGlima::KivGlimaMap members); the
// generator gives every such attribute x the accessors below, each one call into TableOps:
//
//   xIs(value)        count under "xIs"; write the value under its key (insert or overwrite);
//                     run the table's check where it has one; call xNotify(key). A failed check
//                     leaves the value written and is raised after the notify.
//   xCommit(pointer)  count under "xIs"; commit the value the caller wrote in place into the slot
//                     of the front's open direct write; check; xNotify(key). A null pointer raises
//                     the framework's null-mutator error and counts nothing.
//   xIs(value, hash), xDel(key, hash), x(key, hash), xContains(key, hash)
//                     the same for a caller that has the key's hash() already (`hash` must be
//                     it): the engine does not hash the key again.
//   xErase(key, hash) xDel(key, hash) without the removed value (the engine does not copy it
//                     out): whether the key was present.
//   xDel(key)         count under "xDel"; remove the key; when it was present run the table's
//                     key check where it has one, xNotify(key) and answer the removed value (a
//                     failed check is raised after the notify), else the default value without
//                     checking or notifying.
//   xDelAll()         xDel of every entry, walking the table from its first entry and on from the
//                     key just removed; corruption met by the walk is reported through the front
//                     and ends the walk (what was removed stays removed).
//   xNotify(key)      count under "xNotify"; the keyed handler of every observer.
//   xNotifyCollection the kivImmediate handler of every observer (the base handler does nothing).
//   xNotifyMountStatus nothing.
//   xControl()        the member as KivGlima::CollectionControl.
//
// Corruption met by a write, a commit or a removal is reported by the front (safeWrite,
// directCommit, safeRemove: corruptionDetected, then the "GlimaMap::... in no man's land"
// assertion), so the accessor never notifies after it. Every other failure of the engine
// (Glima::TableFullException, a write through a read-only mount) reaches the caller after the
// count and before any notification.
//
// The counters live in the process's Thrum registry: TableCounters registers the three of one
// member and releases them when the owner goes. TableReflection answers the reflection
// interface's operations on a table attribute.
#pragma once
#include <exception>
#include <string>
#include <type_traits>
#include "Glima/IterHint.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfEntity.h"
#include "Kiv/Types.h"
#include "KivGlima/KivGlimaMap.h"
#include "Tolo/Exception.h"

namespace KivGlima {

// The three counters of one table member: "<attribute>Is", "<attribute>Del", "<attribute>Notify".
struct TableCounters {
   U64* is = nullptr;
   U64* del = nullptr;
   U64* notify = nullptr;

   // Registers the three counters with Thrum::writer(), in that order.
   void registerFor(char const* attribute);
   // Releases them (nothing when they were never registered).
   void release();
};

// A value stored in a table member: the value type with the key accessor the engine asks for.
// It adds no data: its bytes are the value's.
template <typename V, typename K>
class TableValue : public V {
public:
   using ValueType = V;
   using V::V;
   TableValue() = default;
   TableValue(V const& v) : V(v) {}
   // The fresh entry of a key: the value built from the key alone, or from the key and every other
   // constructor argument at its default (the engine's direct write starts from it).
   explicit TableValue(K const& k) : V(fromKey(k)) {}
   K fwkKey() const { return this->key(); }

private:
   static V fromKey(K const& k) {
      if constexpr (std::is_constructible_v<V, K const&>) {
         return V(k);
      } else {
         return V::kivFromKey(k);
      }
   }
};

// The check of a table without one.
struct NoCheck {
   template <typename V>
   void operator()(V const&) const {}
};

template <typename Map>
struct TableOps {
   using K = typename Map::Key;
   using VW = typename Map::Value;
   using V = typename VW::ValueType;

   template <typename Write, typename Check, typename Notify>
   static void is(Map& map, U64* counter, V const& value, Write&& write, Check&& check, Notify&& notify) {
      ++*counter;
      write(value);
      checkThenNotify(K(value.key()), value, check, notify);
      (void)map;
   }

   template <typename Check, typename Notify>
   static void commit(Map& map, U64* counter, V const* value, char const* attribute, char const* owner,
                      Check&& check, Notify&& notify) {
      if (!value) Kiv::throwNullMutatorParameter(attribute, owner);
      ++*counter;
      K const key = value->key();
      map.directCommit();
      checkThenNotify(key, *value, check, notify);
   }

   template <typename Notify>
   static V del(Map& map, U64* counter, K const& key, Notify&& notify) {
      return del(map, counter, key, NoCheck(), notify);
   }

   // As above, with the table's check run on the key of a removed entry before the notify.
   template <typename Check, typename Notify>
   static V del(Map& map, U64* counter, K const& key, Check&& check, Notify&& notify) {
      return removeThen(map, counter, key, [&](K const& k, VW& removed) { return map.safeRemove(k, removed); },
                        check, notify);
   }

   // As above, with the key's hash() given (the accessor xDel(key, hash)).
   template <typename Check, typename Notify>
   static V delHashed(Map& map, U64* counter, K const& key, U32 hash, Check&& check, Notify&& notify) {
      return removeThen(map, counter, key,
                        [&](K const& k, VW& removed) { return map.safeRemoveHashed(k, hash, removed); }, check,
                        notify);
   }

   // As delHashed, the removed value not copied out: whether the key was present.
   template <typename Check, typename Notify>
   static bool eraseHashed(Map& map, U64* counter, K const& key, U32 hash, Check&& check, Notify&& notify) {
      ++*counter;
      K const k = key;   // the caller's key may live in the removed entry
      if (!map.safeDiscardHashed(k, hash)) return false;
      checkThenNotify(k, k, check, notify);
      return true;
   }

   template <typename Del>
   static void delAll(Map& map, Del&& del) {
      VW current = map.defaultValue();
      Glima::IterHint hint;
      bool found = guarded(map, [&] { return map.impl()->first(current, hint); });
      while (found) {
         K const key = map.ops().keyOps.key(current);
         del(key);
         found = guarded(map, [&] { return map.impl()->next(key, current, hint); });
      }
   }

   // The stored value of `key`, or the default value.
   static V lookup(Map const& map, K const& key, bool* present = nullptr) {
      bool found = false;
      V const v = *map.safeLookup(key, found, nullptr);
      if (present) *present = found;
      return v;
   }

   // The same with the key's hash() given.
   static V lookupHashed(Map const& map, K const& key, U32 hash, bool* present = nullptr) {
      bool found = false;
      V const v = *map.safeLookupHashed(key, hash, found, nullptr);
      if (present) *present = found;
      return v;
   }

   // Whether `key` is stored (nothing is copied), with the key's hash() given.
   static bool containsHashed(Map const& map, K const& key, U32 hash) {
      bool found = false;
      map.safeLookupHashed(key, hash, found, nullptr);
      return found;
   }

private:
   template <typename Remove, typename Check, typename Notify>
   static V removeThen(Map& map, U64* counter, K const& key, Remove&& remove, Check& check, Notify& notify) {
      ++*counter;
      K const k = key;   // the caller's key may live in the removed entry
      VW removed = map.defaultValue();
      if (!remove(k, removed)) return V(map.defaultValue());
      checkThenNotify(k, k, check, notify);
      return V(removed);
   }

   template <typename Checked, typename Check, typename Notify>
   static void checkThenNotify(K const& key, Checked const& value, Check& check, Notify& notify) {
      std::exception_ptr failed;
      try {
         check(value);
      } catch (...) {
         failed = std::current_exception();
      }
      notify(key);
      if (failed) std::rethrow_exception(failed);
   }

   template <typename Step>
   static bool guarded(Map& map, Step&& step) {
      try {
         return step();
      } catch (Tolo::CorruptionDetectedException const& e) {
         std::string const text = e.what();
         map.corruptionDetected(text);
         return false;
      }
   }
};

// Reflection of a table attribute: 0 get (safeLookup: the default value when absent), 1 set (the
// Is operation), 2 delete (the Del operation, yielding the removed value), 3 count (entries),
// 4 size figure (0: a table has no size word), 5 contains; iteration from the first entry or
// from a key (exhausted at once when the key is absent), yielding (key, value).
template <typename Map>
class TableReflection {
public:
   using Op = Kiv::GenericIf::AttributeOp;
   using K = typename Map::Key;
   using VW = typename Map::Value;
   using V = typename VW::ValueType;

   template <typename Set, typename Del>
   static Kiv::Ptr<Kiv::GenericIf> op(Op op, Kiv::GenericIf const* key, Kiv::GenericIf const* value,
                                      Map const& map, Set&& set, Del&& del) {
      using Ops = Kiv::GenericIfEntityOps;
      switch (op.code) {
      case Kiv::GenericIf::opGet: {
         V const v = TableOps<Map>::lookup(map, Ops::unwrapKey<K>(op, key));
         return Ops::wrapValue(op, v);
      }
      case Kiv::GenericIf::opSet:
         set(Kiv::GenericIfImpl::unwrap<V>(value, op.attr->type, op.attr->name));
         return Kiv::Ptr<Kiv::GenericIf>();
      case Kiv::GenericIf::opDel: {
         V const v = del(Ops::unwrapKey<K>(op, key));
         return Ops::wrapValue(op, v);
      }
      case Kiv::GenericIf::opCount: {
         U32 n = map.members();
         return Kiv::GenericIfImpl::wrap(&Kiv::Builtin<U32>::_kivType, &n);
      }
      case Kiv::GenericIf::opSizeFigure: {
         U32 n = 0;
         return Kiv::GenericIfImpl::wrap(&Kiv::Builtin<U32>::_kivType, &n);
      }
      case Kiv::GenericIf::opContains: {
         bool found = false;
         TableOps<Map>::lookup(map, Ops::unwrapKey<K>(op, key), &found);
         return Kiv::GenericIfImpl::wrap(&Kiv::Builtin<bool>::_kivType, &found);
      }
      default: Kiv::GenericIfImpl::throwOpNotSupportedException(op);
      }
   }

   static void* newIterator(Map const& map, Kiv::KivAttr const* attr, Kiv::GenericIfIteratorFns const** fns) {
      *fns = &functions;
      return new State(map.iterator(), attr);
   }
   static void* newIteratorKey(Map const& map, Kiv::KivAttr const* attr, Kiv::GenericIf const* key,
                               Kiv::GenericIfIteratorFns const** fns) {
      K const k = Kiv::GenericIfImpl::unwrap<K>(key, attr->keyType, attr->name);
      *fns = &functions;
      bool present = false;
      TableOps<Map>::lookup(map, k, &present);
      // An iteration asked to start at an absent key starts exhausted.
      return new State(present ? map.iterator(k) : typename Map::IteratorConst(nullptr), attr);
   }

private:
   struct State {
      State(typename Map::IteratorConst i, Kiv::KivAttr const* a) : it(i), attr(a) { keep(); }
      void keep() {
         if (it) key = static_cast<VW const&>(*it).fwkKey();
      }
      typename Map::IteratorConst it;
      Kiv::KivAttr const* attr;
      K key{};
   };

   static Kiv::Ptr<Kiv::GenericIf> iterObj(void* state) {
      auto* s = static_cast<State*>(state);
      if (!s->it) return Kiv::Ptr<Kiv::GenericIf>();
      V const v = *s->it;
      return Kiv::GenericIfEntityOps::wrapValue(s->attr, v);
   }
   static Kiv::Ptr<Kiv::GenericIf> iterKey(void* state) {
      auto* s = static_cast<State*>(state);
      if (!s->it) return Kiv::Ptr<Kiv::GenericIf>();
      return Kiv::GenericIfImpl::wrapAttrIndex(s->attr, &s->key);
   }
   static bool iterNonnull(void* state) { return bool(static_cast<State*>(state)->it); }
   static void iterInc(void* state) {
      auto* s = static_cast<State*>(state);
      ++s->it;
      s->keep();
   }
   static void iterDel(void* state) { delete static_cast<State*>(state); }

   static constexpr Kiv::GenericIfIteratorFns functions = {&iterObj, &iterKey, &iterNonnull, &iterInc, &iterDel};
};

} // namespace KivGlima
