// Kiv::GenericIf: the framework's reflection interface, and Kiv::GenericIfImpl, the helpers that
// generated reflection classes are written with.
//
// A GenericIf is a counted handle on one framework value or object, seen only through its type
// descriptor (Kiv::KivType). Generic code builds objects by type name, reads and changes any
// attribute, walks any collection and observes any attribute with it, knowing nothing but the
// descriptor. The descriptor's function fields (see Kiv/KivType.h) hold the type's reflection
// entry points; their signatures are the GenericIfFn types below. Generated descriptors fill the
// fields with reinterpret_cast<Kiv::KivFn>(&function), which keeps them constant-initialised;
// callers read them back with Kiv::kivFnAs<GenericIfFn::...>(field).
//
// Kinds of wrapper:
//  - values (value types, bounded integers, flag sets): a copy of the value, built by the value
//    type's own GenericIf_ (Kiv/GenericIfValue.h);
//  - builtins (bool, integers, double, Kiv::String, Kiv::Name) and enumerations: a copy of the
//    value, built by the framework (GenericIfImpl::GenericIfBuiltin, GenericIfEnum);
//  - entities and other counted objects: a counted pointer to the object
//    (GenericIfImpl::GenericIfEntity, GenericIfPtr);
//  - platform value types without a schema (Ulvix::IntfId ...): Kiv/GenericIfPlatform.h.
// voidPtrIs(type) hands out the address of the wrapped thing as `type` (for an object: the address
// of the complete object) and raises Kiv::TypeException when it is not one.
//
// Every wrapper carries an "is const" flag (isConst(), fixed when it is built; the framework's
// U32 flag words: non-zero is const). A caller that holds an object as const receives what the
// object answers as const: the entities and values an attribute operation answers carry the
// call's flag, apart from the answers that are const whatever the call (the entity read from a
// collection of references, a function's entity result); an iterator answers its members with
// the flag of the object it walks. The flag is carried, not enforced: writes through a const
// wrapper are not refused.
//
// Operation codes (GenericIf::AttributeOp::code):
//   0 get, 1 set, 2 delete, 3 count, 4 size figure, 5 contains, 8 call,
//   9 operator!, 10 ==, 11 <, 12 +, 13 without the other's bits, 17 and, 18 or, 19 xor,
//   20 complement.
// An attribute operation names an attribute record, or none for the operators.
//
// Generic entry points for hosts and tests are at the end of this file (genericIfNew,
// genericGet, genericSet, ..., GenericIfIterator, genericObserve).
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <boost/container/small_vector.hpp>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Kiv {

class Dir;
class Entity;
class GenericIf;

// Tells a counted pointer (Kiv::Ptr<X>) from other types: Element is X for a Ptr, T otherwise.
template <typename T>
struct PtrTraitsOf {
   using Element = T;
   static constexpr bool isPtr = false;
};
template <typename X>
struct PtrTraitsOf<Ptr<X>> {
   using Element = std::remove_const_t<X>;
   static constexpr bool isPtr = true;
};

// The argument list of a reflection construction or call.
using GenericIfArgs = boost::container::small_vector<Ptr<GenericIf const>, 8>;

class GenericIf : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class Notifier;

   // Operation codes of the framework.
   enum OpCode : U32 {
      opGet = 0,
      opSet = 1,
      opDel = 2,
      opCount = 3,
      opSizeFigure = 4,
      opContains = 5,
      opCall = 8,
      opNot = 9,
      opEqual = 10,
      opLess = 11,
      opAdd = 12,
      opWithout = 13,
      opAnd = 17,
      opOr = 18,
      opXor = 19,
      opComplement = 20,
   };

   // One reflection operation: the attribute it acts on (null for the operators) and its code;
   // isConst is the call's const flag, which a type's attributeOp takes from its flag argument
   // and its answers carry.
   struct AttributeOp {
      KivAttr const* attr = nullptr;
      U32 code = opGet;
      bool isConst = false;
   };

   // The descriptor of what is wrapped (for an object: its most derived framework type).
   virtual KivType const* type() const = 0;
   // The address of the wrapped value or object as a `type`; raises Kiv::TypeException when it
   // is not one (an object is one of its own type and of every base type).
   virtual void* voidPtrIs(KivType const* type) const = 0;
   // The wrapped value's hash (an object's address hash).
   virtual U32 hash() const = 0;
   // The wrapped value's text form (an entity's full name, "<Type>@<address>" for other objects).
   virtual String strRep() const = 0;

   // The same wrapped value or object: equal text forms for values of one type, the same object
   // for objects.
   virtual bool isEqual(GenericIf const& other) const;

   // The wrapped value read as a T of the given descriptor (checked by voidPtrIs).
   template <typename T>
   T const& value(KivType const* t) const { return *static_cast<T const*>(voidPtrIs(t)); }
   // The wrapped object when it is (derived from) a T; null otherwise.
   template <typename T>
   Ptr<T> object() const;
   // The wrapped counted object, or null for values.
   virtual PtrInterface* ptrInterface() const;

   // Whether the wrapper was built as const (see above).
   bool isConst() const noexcept { return isConst_; }

   ~GenericIf() override;

protected:
   explicit GenericIf(bool isConst = false) noexcept : isConst_(isConst) {}

private:
   friend class GenericIfIterator;
   bool isConst_;
};

// ---------------------------------------------------------------------------------------------
// Signatures of the descriptor's reflection entry points.

// The five functions that walk one collection, over an iterator state made by the type's
// iterator entry point. Every function takes that state.
struct GenericIfIteratorFns {
   Ptr<GenericIf> (*iterObj)(void* state);   // the current member's value, wrapped
   Ptr<GenericIf> (*iterKey)(void* state);   // the current member's key, wrapped as an index
   bool (*iterNonnull)(void* state);         // whether the state stands on a member
   void (*iterInc)(void* state);             // advance to the next member
   void (*iterDel)(void* state);             // destroy and free the state
};

namespace GenericIfFn {
// attributeOp: one operation on the object at `object` (the complete value or object), held as
// const when `flag` is non-zero. `key` is
// the key of a keyed operation or the operand of a comparison, `value` the new value of a set,
// `args` the argument list of a call (each null when not given). Sets *notHandled when the
// attribute is not one of the type's own. Returns the wrapped result, null when there is none.
using AttributeOp = Ptr<GenericIf> (*)(void* object, U32 flag, GenericIf::AttributeOp op,
                                       GenericIf const* key, GenericIf const* value,
                                       GenericIfArgs const* args, bool* notHandled);
// fromCtorArgs: a new value or object built from the constructor arguments.
using FromCtorArgs = Ptr<GenericIf> (*)(KivType const* type, GenericIfArgs const& args, U32 flag);
// fromPointer: wraps the value at `object` (copying it), or the counted object at `object` (a
// PtrInterface const*).
using FromPointer = Ptr<GenericIf> (*)(KivType const* type, void const* object, U32 flag);
// fromText: a new value parsed from its whole text form.
using FromText = Ptr<GenericIf> (*)(KivType const* type, String const& text, U32 flag);
// iterator: a new iterator state over the collection `attr` at its first member, or null when
// `attr` is not a collection; *fns receives the five functions.
using Iterator = void* (*)(void* object, KivAttr const* attr, GenericIfIteratorFns const** fns);
// iteratorKey: the same, positioned at `key` (exhausted when the key is absent).
using IteratorKey = void* (*)(void* object, KivAttr const* attr, GenericIf const* key,
                              GenericIfIteratorFns const** fns);
// notifiee: a new observer bridge that forwards every handler to the generic observer; it is
// returned with notification on and without a notifier.
using Notifiee = Ptr<PtrInterface::NotifieeConst> (*)(Ptr<GenericIf::NotifieeConst> const& observer);
// newEntityForDir: a new entity with the given name (the directory is not used by the library).
using NewEntityForDir = Ptr<Entity> (*)(Name const& name, Dir* dir);
} // namespace GenericIfFn

// A descriptor's function field holding `fn`.
template <typename Fn>
constexpr KivFn kivFn(Fn fn) noexcept { return reinterpret_cast<KivFn>(fn); }
// A descriptor's function field read back as its own signature (null when absent).
template <typename Fn>
Fn kivFnAs(KivFn fn) noexcept { return reinterpret_cast<Fn>(fn); }

// ---------------------------------------------------------------------------------------------
// Generic observers.

// The observer that generic code registers on an object through the type's notifiee bridge. The
// bridge calls onRawAttribute with the attribute's id for every scalar and whole-collection
// handler, and with the id, the address of the key (valid during the call only) and true for a
// keyed handler.
class GenericIf::NotifieeConst : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   virtual void onRawAttribute(U32 attrId, void const* key = nullptr, bool keyed = false) = 0;
   ~NotifieeConst() override;
};

// The generic side of a notifiee bridge: it holds the generic observer. Bridges derive from the
// observed type's NotifieeConst and from this.
class GenericIf::Notifier {
public:
   explicit Notifier(Ptr<GenericIf::NotifieeConst> const& target) : target_(target) {}
   Notifier(Notifier const&) = delete;
   Notifier& operator=(Notifier const&) = delete;
   virtual ~Notifier();

   GenericIf::NotifieeConst* genericNotifiee() const noexcept { return target_.ptr(); }

protected:
   void forward(U32 attrId) const {
      if (target_) target_->onRawAttribute(attrId, nullptr, false);
   }
   void forward(U32 attrId, void const* key) const {
      if (target_) target_->onRawAttribute(attrId, key, true);
   }

private:
   Ptr<GenericIf::NotifieeConst> target_;
};

// ---------------------------------------------------------------------------------------------
// The framework's own reference bases are described by Kiv::PtrInterface::_kivType and
// Kiv::Entity::_kivType; an entity's attribute table begins with the five framework attributes
// of Kiv::Entity, with these ids.
namespace EntityAttrId {
inline constexpr U32 name = 0x82;
inline constexpr U32 parent = 0x8a;
inline constexpr U32 parentAttrName = 0x8b;
inline constexpr U32 fullName = 0x8d;
inline constexpr U32 entity = 0x8f;
} // namespace EntityAttrId

// Whether `type` is `base` or derives from it (through the descriptors' base chain); every
// entity, object and state machine is a Kiv::PtrInterface.
bool kivTypeIsA(KivType const* type, KivType const* base) noexcept;

// ---------------------------------------------------------------------------------------------
// Helpers of generated reflection classes.

class GenericIfImpl {
public:
   class GenericIfBuiltinBase;
   template <typename T> class GenericIfBuiltin;
   class GenericIfEnum;
   class GenericIfPtr;
   class GenericIfEntity;
   template <typename V, typename G> class GenericIfValue;   // Kiv/GenericIfValue.h

   // Wraps the attribute's value at `value` (of the attribute's type). For an attribute whose
   // type is a reference kind, `value` is the object (PtrInterface const*, null for none: the
   // result is then null). `flag` is the const flag of the wrapper (values are always copied).
   static Ptr<GenericIf> wrapAttrValue(KivAttr const* attr, void const* value, U32 flag = 0);
   // Wraps a collection key at `key` (of the attribute's key type).
   static Ptr<GenericIf> wrapAttrIndex(KivAttr const* attr, void const* key, U32 flag = 0);
   // Wraps the result of an operator (a value of the type `type`).
   static Ptr<GenericIf> wrapOperatorResult(KivType const* type, void const* value);
   // Wraps a value of any type given by its descriptor (builtins, enumerations, values; for
   // reference kinds `value` is the object).
   static Ptr<GenericIf> wrap(KivType const* type, void const* value, U32 flag = 0);

   // Reads one argument as a T of the descriptor `t`; `what` names it in errors. A null argument
   // or one of another type raises Kiv::TypeException; a value of a type derived from `t` (a
   // Ulvix::TunnelTapIntfId where a Ulvix::IntfId is expected) is read as its `t` part.
   template <typename T>
   static T unwrap(GenericIf const* arg, KivType const* t, char const* what);

   // Turns a constructor argument list into the constructor's arguments: one descriptor per
   // argument in `argTypes`, their names from the type's constructor-argument list. A list of
   // another length or an argument of another type raises Kiv::TypeException.
   template <typename... Ts>
   static std::tuple<Ts...> unwrapConstructorArgs(KivType const* type, GenericIfArgs const& args,
                                                  std::array<KivType const*, sizeof...(Ts)> const& argTypes);
   // The same for the arguments of a call of the function attribute `attr` (its parameter list
   // names them).
   template <typename... Ts>
   static std::tuple<Ts...> unwrapFunctionArgs(KivAttr const* attr, GenericIfArgs const* args,
                                               std::array<KivType const*, sizeof...(Ts)> const& argTypes);

   // The same for the mutator arguments of a creating write of the child-bearing attribute
   // `attr` (an owned child or an instantiating collection): the child's constructor arguments,
   // named by the constructor-argument list of the attribute's type.
   template <typename... Ts>
   static std::tuple<Ts...> unwrapMutatorArgs(KivAttr const* attr, GenericIfArgs const* args,
                                              std::array<KivType const*, sizeof...(Ts)> const& argTypes);

   // Raises Kiv::NotSupportedException for the operation.
   [[noreturn]] static void throwOpNotSupportedException(GenericIf::AttributeOp op,
                                                         KivType const* type = nullptr);
   // Raises Kiv::RangeException "set <Type>::<attr>: a member's value must be True": a set (a
   // collection without mapped values) takes a member only with the value true.
   [[noreturn]] static void throwSetFalseValueException(KivAttr const* attr);
   // Raises Kiv::UnhashableTypeException (a Kiv::TypeException) "unhashable type: '<Type>'" for a
   // value type without a hash.
   [[noreturn]] static void throwUnhashableException(KivType const* type);
   // Raises Kiv::TypeException: `expected` was wanted, `given` (may be null) was handed over.
   [[noreturn]] static void throwTypeException(KivType const* expected, KivType const* given,
                                               char const* what = nullptr);

   // Checks the length of an argument list (Kiv::TypeException otherwise).
   static void checkArgCount(char const* owner, char const* what, KivParam const* params,
                             GenericIfArgs const* args, std::size_t wanted);

private:
   template <typename... Ts, std::size_t... I>
   static std::tuple<Ts...> unwrapList(char const* owner, KivParam const* params,
                                       GenericIfArgs const* args, KivType const* const* argTypes,
                                       std::index_sequence<I...>);
};

// Builtins and enumerations: a copy of the value.
class GenericIfImpl::GenericIfBuiltinBase : public GenericIf {
public:
   KivType const* type() const override { return type_; }
   void* voidPtrIs(KivType const* t) const override;

protected:
   GenericIfBuiltinBase(KivType const* t, bool isConst) : GenericIf(isConst), type_(t) {}
   virtual void* address() const = 0;

private:
   KivType const* type_;
};

template <typename T>
class GenericIfImpl::GenericIfBuiltin final : public GenericIfImpl::GenericIfBuiltinBase {
public:
   GenericIfBuiltin(KivType const* t, T const& v, bool isConst = false)
      : GenericIfBuiltinBase(t, isConst), v_(v) {}
   U32 hash() const override;
   String strRep() const override;

protected:
   void* address() const override { return const_cast<T*>(&v_); }

private:
   T v_;
};

// An enumeration: its number, with the enumeration's descriptor.
class GenericIfImpl::GenericIfEnum final : public GenericIfImpl::GenericIfBuiltinBase {
public:
   GenericIfEnum(KivType const* t, unsigned v, bool isConst = false)
      : GenericIfBuiltinBase(t, isConst), v_(v) {}
   U32 hash() const override;
   String strRep() const override;
   unsigned number() const noexcept { return v_; }

   // The hooks of every enumeration's descriptor (its fromPointer and fromText fields):
   // wraps the number at `value`; reads an enumerator's name (Kiv::RangeException otherwise).
   static Ptr<GenericIf> fromVoidPointer(KivType const* type, void const* value, U32 flag);
   static Ptr<GenericIf> fromStrRep(KivType const* type, String const& text, U32 flag = 0);

protected:
   void* address() const override { return const_cast<unsigned*>(&v_); }

private:
   unsigned v_;
};

// A counted object.
class GenericIfImpl::GenericIfPtr : public GenericIf {
public:
   GenericIfPtr(Ptr<PtrInterface> const& object, U32 flag)
      : GenericIf(flag != 0), object_(object), flag_(flag) {}
   KivType const* type() const override;
   void* voidPtrIs(KivType const* t) const override;
   U32 hash() const override;
   String strRep() const override;
   PtrInterface* ptrInterface() const override { return object_.ptr(); }
   U32 flag() const noexcept { return flag_; }

private:
   Ptr<PtrInterface> object_;
   U32 flag_;
};

// An entity: the framework's generic entity interface.
class GenericIfImpl::GenericIfEntity final : public GenericIfImpl::GenericIfPtr {
public:
   using GenericIfPtr::GenericIfPtr;
   String strRep() const override;
};

// ---------------------------------------------------------------------------------------------
// Generic entry points for hosts and tests.

// Wraps builtin values.
Ptr<GenericIf> genericIfOf(bool v);
Ptr<GenericIf> genericIfOf(U8 v);
Ptr<GenericIf> genericIfOf(U16 v);
Ptr<GenericIf> genericIfOf(U32 v);
Ptr<GenericIf> genericIfOf(U64 v);
Ptr<GenericIf> genericIfOf(S32 v);
Ptr<GenericIf> genericIfOf(S64 v);
Ptr<GenericIf> genericIfOf(double v);
Ptr<GenericIf> genericIfOf(String const& v);
Ptr<GenericIf> genericIfOf(Name const& v);
Ptr<GenericIf> genericIfOf(char const* v);   // a Kiv::String
// Wraps a value of the type `type` (for reference kinds, `value` is the object).
inline Ptr<GenericIf> genericIfOf(KivType const* type, void const* value) {
   return GenericIfImpl::wrap(type, value);
}
template <typename T, typename = std::enable_if_t<std::is_base_of_v<PtrInterface, T>>>
Ptr<GenericIf> genericIfOf(Ptr<T> const& object) {
   return object ? GenericIfImpl::wrap(object->fwkType(), static_cast<PtrInterface const*>(object.ptr()))
                 : Ptr<GenericIf>();
}
// Parses a value of the type `type` from its text form (types with a text reader).
Ptr<GenericIf> genericIfFromText(KivType const* type, String const& text, U32 flag = 0);

// Builds a registered type by its full name from constructor arguments. Raises
// Kiv::RangeException for an unknown name, Kiv::NotSupportedException for a type that cannot be
// built that way; errors of the construction pass unchanged.
Ptr<GenericIf> genericIfNew(std::string_view typeName, GenericIfArgs const& args, U32 flag = 0);
// Builds an entity by type name through the type's directory constructor.
Ptr<Entity> genericEntityNewForDir(std::string_view typeName, Name const& name, Dir* dir = nullptr);

// One attribute operation by attribute name on a wrapped object or value. Looks the attribute up
// in the type and its bases (Kiv::RangeException when none has it), runs the type's operation and,
// when the type leaves it to the framework, the framework's own attributes.
Ptr<GenericIf> genericAttributeOp(GenericIf const& object, std::string_view attrName, U32 code,
                                  GenericIf const* key = nullptr, GenericIf const* value = nullptr,
                                  GenericIfArgs const* args = nullptr, U32 flag = 0);
// The same by attribute record.
Ptr<GenericIf> genericAttributeOp(GenericIf const& object, KivAttr const* attr, U32 code,
                                  GenericIf const* key, GenericIf const* value,
                                  GenericIfArgs const* args, U32 flag = 0);

inline Ptr<GenericIf> genericGet(GenericIf const& o, std::string_view attr, GenericIf const* key = nullptr) {
   return genericAttributeOp(o, attr, GenericIf::opGet, key);
}
inline void genericSet(GenericIf const& o, std::string_view attr, GenericIf const& value) {
   genericAttributeOp(o, attr, GenericIf::opSet, nullptr, &value);
}
inline void genericSet(GenericIf const& o, std::string_view attr, GenericIf const& key, GenericIf const& value) {
   genericAttributeOp(o, attr, GenericIf::opSet, &key, &value);
}
inline Ptr<GenericIf> genericDel(GenericIf const& o, std::string_view attr, GenericIf const& key) {
   return genericAttributeOp(o, attr, GenericIf::opDel, &key);
}
U32 genericCount(GenericIf const& o, std::string_view attr);
bool genericContains(GenericIf const& o, std::string_view attr, GenericIf const& key);
// A creating write (code 1) of an owned child or an instantiating collection from the child's
// constructor arguments; answers the child.
inline Ptr<GenericIf> genericCreate(GenericIf const& o, std::string_view attr, GenericIfArgs const& args) {
   return genericAttributeOp(o, attr, GenericIf::opSet, nullptr, nullptr, &args);
}
inline Ptr<GenericIf> genericCall(GenericIf const& o, std::string_view attr, GenericIfArgs const& args) {
   return genericAttributeOp(o, attr, GenericIf::opCall, nullptr, nullptr, &args);
}

// Walks one collection of a wrapped object through the type's iterator functions; holds the
// object while it lives and answers its members with the object's const flag.
class GenericIfIterator {
public:
   // At the first member; at `key` when given (exhausted when the key is absent). Raises
   // Kiv::RangeException when the attribute is unknown and Kiv::NotSupportedException when it is
   // not a collection.
   GenericIfIterator(Ptr<GenericIf const> const& object, std::string_view attrName,
                     GenericIf const* key = nullptr);
   GenericIfIterator(GenericIfIterator const&) = delete;
   GenericIfIterator& operator=(GenericIfIterator const&) = delete;
   ~GenericIfIterator();

   explicit operator bool() const { return fns_->iterNonnull(state_); }
   GenericIfIterator& operator++() { fns_->iterInc(state_); return *this; }
   Ptr<GenericIf> key() const { return fns_->iterKey(state_); }
   Ptr<GenericIf> value() const;

private:
   Ptr<GenericIf const> object_;
   void* state_ = nullptr;
   GenericIfIteratorFns const* fns_ = nullptr;
};

// Registers a generic observer on a wrapped object through its type's notifiee bridge; returns the
// bridge, which observes while the caller holds it. Raises Kiv::NotSupportedException for a type
// without observers.
Ptr<PtrInterface::NotifieeConst> genericObserve(GenericIf const& object,
                                                Ptr<GenericIf::NotifieeConst> const& observer);

// ---------------------------------------------------------------------------------------------
// Templates.

template <typename T>
Ptr<T> GenericIf::object() const {
   return Ptr<T>(dynamic_cast<T*>(ptrInterface()));
}

template <typename T>
T GenericIfImpl::unwrap(GenericIf const* arg, KivType const* t, char const* what) {
   if (!arg) throwTypeException(t, nullptr, what);
   if constexpr (PtrTraitsOf<T>::isPtr) {
      using E = typename PtrTraitsOf<T>::Element;
      if (!kivTypeIsA(arg->type(), t)) throwTypeException(t, arg->type(), what);
      E* e = dynamic_cast<E*>(arg->ptrInterface());
      if (!e) throwTypeException(t, arg->type(), what);
      return T(e);
   } else {
      // A value of a type derived from `t` is one too (its wrapper hands out its `t` part).
      if (!kivTypeIsA(arg->type(), t)) throwTypeException(t, arg->type(), what);
      if constexpr (std::is_enum_v<T>) {
         unsigned n;
         std::memcpy(&n, arg->voidPtrIs(t), sizeof n);
         return static_cast<T>(n);
      } else {
         return *static_cast<T const*>(arg->voidPtrIs(t));
      }
   }
}

template <typename... Ts, std::size_t... I>
std::tuple<Ts...> GenericIfImpl::unwrapList(char const* owner, KivParam const* params,
                                            GenericIfArgs const* args,
                                            KivType const* const* argTypes,
                                            std::index_sequence<I...>) {
   (void)owner;
   (void)params;
   (void)args;
   (void)argTypes;
   // Braces: the arguments are read in order.
   return std::tuple<Ts...>{unwrap<Ts>((*args)[I].ptr(), argTypes[I],
                                       params && params[I].name ? params[I].name : owner)...};
}

template <typename... Ts>
std::tuple<Ts...> GenericIfImpl::unwrapConstructorArgs(KivType const* type, GenericIfArgs const& args,
                                                       std::array<KivType const*, sizeof...(Ts)> const& argTypes) {
   checkArgCount(type->name, "constructor arguments", type->ctorArgs, &args, sizeof...(Ts));
   return unwrapList<Ts...>(type->name, type->ctorArgs, &args, argTypes.data(),
                            std::index_sequence_for<Ts...>());
}

template <typename... Ts>
std::tuple<Ts...> GenericIfImpl::unwrapFunctionArgs(KivAttr const* attr, GenericIfArgs const* args,
                                                    std::array<KivType const*, sizeof...(Ts)> const& argTypes) {
   checkArgCount(attr->name, "arguments", attr->params, args, sizeof...(Ts));
   return unwrapList<Ts...>(attr->name, attr->params, args, argTypes.data(),
                            std::index_sequence_for<Ts...>());
}

template <typename... Ts>
std::tuple<Ts...> GenericIfImpl::unwrapMutatorArgs(KivAttr const* attr, GenericIfArgs const* args,
                                                   std::array<KivType const*, sizeof...(Ts)> const& argTypes) {
   KivParam const* const params = attr->type ? attr->type->ctorArgs : nullptr;
   checkArgCount(attr->name, "mutator arguments", params, args, sizeof...(Ts));
   return unwrapList<Ts...>(attr->name, params, args, argTypes.data(), std::index_sequence_for<Ts...>());
}

} // namespace Kiv
