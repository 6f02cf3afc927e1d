/*
 * Lets generic code handle typed values and objects through wrappers, using only type descriptors.
 * Values enter through wrap or, from text, through genericIfFromText; both prefer the descriptor's
 * own hook and then choose by kind. Attribute operations and iterators start at the object's type
 * and climb the base chain until one level's hook takes the request. A flag travels with each
 * request and marks it as const, and results of reads through a const wrapper are meant to carry
 * it on. Unsupported requests raise exceptions, while a null object wraps to a null pointer, which
 * callers have to expect.
 */
#include "Kiv/GenericIf.h"

#include "Kiv/Entity.h"
#include "Kiv/EnumType.h"
#include "Kiv/HashTable.h"
#include "Kiv/Text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace Kiv {

// ---- GenericIf

GenericIf::~GenericIf() = default;

// Null marks a wrapper that holds a plain value; isEqual and genericObserve rely on this to tell
// values from objects.
PtrInterface* GenericIf::ptrInterface() const { return nullptr; }

// Types must match first, so a U8 7 and a U32 7 differ. Objects are then compared by identity,
// even if their texts agree, and plain values by their text form, which is why strRep must tell
// different values apart.
bool GenericIf::isEqual(GenericIf const& other) const {
   if (type() != other.type()) return false;
   if (ptrInterface() || other.ptrInterface()) return ptrInterface() == other.ptrInterface();
   return strRep() == other.strRep();
}

GenericIf::NotifieeConst::~NotifieeConst() = default;

GenericIf::Notifier::~Notifier() = default;

// ---- the framework's reference bases

namespace {

// The two framework descriptors are recognised by address, whatever their kind says; other types
// need the reference bit in their kind. The descriptor must not be null.
bool isReferenceKind(KivType const* t) noexcept {
   return t == &Entity::_kivType || t == &PtrInterface::_kivType || (t->kind & 0x2000000u);
}

// The kind is consulted as well as the base chain, so a descriptor counts as an entity even when
// its chain does not reach Entity.
bool isEntityKind(KivType const* t) noexcept {
   return kivTypeIsA(t, &Entity::_kivType) || t->kind == KindWord::entityWithAttrLog ||
          t->kind == KindWord::entityWithAttrLogOnPlatformBase || t->kind == KindWord::entity;
}

// Returns null for an unknown code, and the caller then prints the number instead.
char const* opName(U32 code) {
   switch (code) {
   case GenericIf::opGet: return "get";
   case GenericIf::opSet: return "set";
   case GenericIf::opDel: return "delete";
   case GenericIf::opCount: return "count";
   case GenericIf::opSizeFigure: return "size";
   case GenericIf::opContains: return "contains";
   case GenericIf::opCall: return "call";
   case GenericIf::opNot: return "operator!";
   case GenericIf::opEqual: return "operator==";
   case GenericIf::opLess: return "operator<";
   case GenericIf::opAdd: return "operator+";
   case GenericIf::opWithout: return "operator-";
   case GenericIf::opAnd: return "operator&";
   case GenericIf::opOr: return "operator|";
   case GenericIf::opXor: return "operator^";
   case GenericIf::opComplement: return "operator~";
   default: return nullptr;
   }
}

char const* typeName(KivType const* t) { return t && t->name ? t->name : "(none)"; }

} // namespace

// Every reference type counts as a PtrInterface, even if its base chain does not list it. For
// other bases the chain is walked by address: Dir leads to Entity and then to PtrInterface. A null
// type is never a match.
bool kivTypeIsA(KivType const* type, KivType const* base) noexcept {
   if (base == &PtrInterface::_kivType && type) return isReferenceKind(type);
   for (KivType const* t = type; t; t = t->base) {
      if (t == base) return true;
   }
   return false;
}

// ---- wrappers

void* GenericIfImpl::GenericIfBuiltinBase::voidPtrIs(KivType const* t) const {
   // Only the exact type is accepted, with no step to a base, because the caller will read the
   // untyped address as that type.
   if (t != type_) throwTypeException(t, type_);
   return address();
}

template <typename T>
U32 GenericIfImpl::GenericIfBuiltin<T>::hash() const {
   // The bit pattern is hashed, not the converted number: a conversion to U64 would turn 1.25 and
   // 1.5 both into 1 and make them collide.
   if constexpr (std::is_same_v<T, double>) {
      U64 bits;
      std::memcpy(&bits, &v_, sizeof bits);
      return kivKeyHash(bits);
   } else if constexpr (std::is_base_of_v<String, T>) {
      // An empty string is given the hash 0 here, without asking the string.
      return v_.empty() ? 0 : v_.hash();
   } else if constexpr (std::is_pointer_v<T>) {
      // Hashes the address itself; what it points to is not read.
      return kivKeyHash(static_cast<U64>(reinterpret_cast<std::uintptr_t>(v_)));
   } else {
      return kivKeyHash(v_);
   }
}

template <typename T>
String GenericIfImpl::GenericIfBuiltin<T>::strRep() const {
   // Seventeen significant digits are enough to tell any two different finite doubles apart, which
   // the text comparison in isEqual depends on.
   if constexpr (std::is_same_v<T, double>) {
      return format("%.17g", v_);
   } else if constexpr (std::is_same_v<T, S8> || std::is_same_v<T, S16>) {
      // The narrow signed types have no path of their own here; they are widened to S32, which
      // keeps their value, and parseBuiltin reads them through S32 as well.
      return valueToStrep(S32{v_});
   } else if constexpr (std::is_pointer_v<T>) {
      return format("%p", v_);
   } else {
      return valueToStrep(v_);
   }
}

// The template bodies of hash and strRep are in this source file, so each wrapped type needs an
// instantiation here for other files to link. The list matches the types in wrapBuiltin; extend
// both together.
template class GenericIfImpl::GenericIfBuiltin<bool>;
template class GenericIfImpl::GenericIfBuiltin<U8>;
template class GenericIfImpl::GenericIfBuiltin<U16>;
template class GenericIfImpl::GenericIfBuiltin<U32>;
template class GenericIfImpl::GenericIfBuiltin<U64>;
template class GenericIfImpl::GenericIfBuiltin<S8>;
template class GenericIfImpl::GenericIfBuiltin<S16>;
template class GenericIfImpl::GenericIfBuiltin<S32>;
template class GenericIfImpl::GenericIfBuiltin<S64>;
template class GenericIfImpl::GenericIfBuiltin<double>;
template class GenericIfImpl::GenericIfBuiltin<String>;
template class GenericIfImpl::GenericIfBuiltin<Name>;
template class GenericIfImpl::GenericIfBuiltin<RawPtr>;
template class GenericIfImpl::GenericIfBuiltin<RawPtrConst>;

U32 GenericIfImpl::GenericIfEnum::hash() const { return kivKeyHash(v_); }

// A number without an enumerator prints as digits instead of raising, so a wrapper holding an
// unexpected value can still be shown.
String GenericIfImpl::GenericIfEnum::strRep() const {
   if (char const* n = EnumType<unsigned>::nameOrNull(v_, type())) return String(n);
   return valueToStrep(U32{v_});
}

// Copies the bytes, so the value needs no particular alignment, but it must point to a complete
// unsigned.
Ptr<GenericIf> GenericIfImpl::GenericIfEnum::fromVoidPointer(KivType const* type, void const* value, U32 flag) {
   unsigned n;
   std::memcpy(&n, value, sizeof n);
   return allocate<GenericIfEnum>(type, n, flag != 0);
}

// The text has to be an enumerator's name; digits that strRep printed for a number without a name
// are looked up as a name too and raise RangeException.
Ptr<GenericIf> GenericIfImpl::GenericIfEnum::fromStrRep(KivType const* type, String const& text, U32 flag) {
   return allocate<GenericIfEnum>(type, EnumType<unsigned>::instance(text, type), flag != 0);
}

// The object's own descriptor is reported, not the type it was declared with. A null object, or
// one without a descriptor, falls back to PtrInterface, so the result is never null.
KivType const* GenericIfImpl::GenericIfPtr::type() const {
   KivType const* t = object_ ? object_->fwkType() : nullptr;
   return t ? t : &PtrInterface::_kivType;
}

// Unlike the value wrappers, this accepts a base of the object's type. The cast to void yields the
// start of the complete object, whichever base was asked for, and not the address of its
// PtrInterface part.
void* GenericIfImpl::GenericIfPtr::voidPtrIs(KivType const* t) const {
   if (!kivTypeIsA(type(), t)) throwTypeException(t, type());
   return dynamic_cast<void*>(object_.ptr());
}

// Hashes the address, in step with isEqual, which compares objects by identity.
U32 GenericIfImpl::GenericIfPtr::hash() const {
   return kivKeyHash(static_cast<U64>(reinterpret_cast<std::uintptr_t>(object_.ptr())));
}

String GenericIfImpl::GenericIfPtr::strRep() const {
   return format("%s@%p", typeName(type()), static_cast<void const*>(object_.ptr()));
}

// An entity "b" under a parent "a" reads as "a/b". If the object is null or turns out not to be an
// Entity, the form with type and address is used.
String GenericIfImpl::GenericIfEntity::strRep() const {
   auto* e = dynamic_cast<Entity const*>(ptrInterface());
   return e ? String(e->fullName()) : GenericIfPtr::strRep();
}

// ---- GenericIfImpl

namespace {

// The cast is unchecked: value must be non-null and point to a T, which callers ensure by pairing
// T with its own descriptor.
template <typename T>
Ptr<GenericIf> builtin(KivType const* t, void const* value, U32 flag = 0) {
   return allocate<GenericIfImpl::GenericIfBuiltin<T>>(t, *static_cast<T const*>(value), flag != 0);
}

// Descriptors are matched by address, and each match fixes the C++ type that value is read as. A
// builtin type missing from this list raises NotSupportedException.
Ptr<GenericIf> wrapBuiltin(KivType const* t, void const* value, U32 flag) {
   if (t == &Builtin<bool>::_kivType) return builtin<bool>(t, value, flag);
   if (t == &Builtin<U8>::_kivType) return builtin<U8>(t, value, flag);
   if (t == &Builtin<U16>::_kivType) return builtin<U16>(t, value, flag);
   if (t == &Builtin<U32>::_kivType) return builtin<U32>(t, value, flag);
   if (t == &Builtin<U64>::_kivType) return builtin<U64>(t, value, flag);
   if (t == &Builtin<S8>::_kivType) return builtin<S8>(t, value, flag);
   if (t == &Builtin<S16>::_kivType) return builtin<S16>(t, value, flag);
   if (t == &Builtin<S32>::_kivType) return builtin<S32>(t, value, flag);
   if (t == &Builtin<S64>::_kivType) return builtin<S64>(t, value, flag);
   if (t == &Builtin<double>::_kivType) return builtin<double>(t, value, flag);
   if (t == &Builtin<String>::_kivType) return builtin<String>(t, value, flag);
   if (t == &Builtin<Name>::_kivType) return builtin<Name>(t, value, flag);
   if (t == &Builtin<RawPtr>::_kivType) return builtin<RawPtr>(t, value, flag);
   if (t == &Builtin<RawPtrConst>::_kivType) return builtin<RawPtrConst>(t, value, flag);
   throw NotSupportedException(std::string("no generic wrapper for the builtin type ") + typeName(t));
}

template <typename T>
Ptr<GenericIf> parseBuiltin(KivType const* t, String const& text, U32 flag) {
   if constexpr (std::is_same_v<T, S8> || std::is_same_v<T, S16>) {
      // Read as S32 and checked before narrowing. For an S8, "200" parses to 200, exceeds 127 and
      // raises; a bare cast would turn it into -56.
      S32 v = strepToValue<S32>(text);
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
         throw RangeException(std::string(typeName(t)) + " value " + text.str() + " not allowed");
      }
      T narrow = static_cast<T>(v);
      return builtin<T>(t, &narrow, flag);
   } else if constexpr (std::is_same_v<T, double>) {
      char* end = nullptr;
      double v = std::strtod(text.c_str(), &end);
      // All of the text must be consumed: "1.5x" stops at the x and raises. Empty text needs its
      // own test, because there the end pointer already rests on the terminator and the result
      // would pass as 0.
      if (text.empty() || *end) throw RangeException("Invalid double '" + text.str() + "'");
      return builtin<double>(t, &v, flag);
   } else {
      T v = strepToValue<T>(text);
      return builtin<T>(t, &v, flag);
   }
}

// Covers the types of wrapBuiltin except the two raw pointer types, which cannot be read from text
// and end in the exception.
Ptr<GenericIf> parseBuiltinText(KivType const* t, String const& text, U32 flag) {
   if (t == &Builtin<bool>::_kivType) return parseBuiltin<bool>(t, text, flag);
   if (t == &Builtin<U8>::_kivType) return parseBuiltin<U8>(t, text, flag);
   if (t == &Builtin<U16>::_kivType) return parseBuiltin<U16>(t, text, flag);
   if (t == &Builtin<U32>::_kivType) return parseBuiltin<U32>(t, text, flag);
   if (t == &Builtin<U64>::_kivType) return parseBuiltin<U64>(t, text, flag);
   if (t == &Builtin<S8>::_kivType) return parseBuiltin<S8>(t, text, flag);
   if (t == &Builtin<S16>::_kivType) return parseBuiltin<S16>(t, text, flag);
   if (t == &Builtin<S32>::_kivType) return parseBuiltin<S32>(t, text, flag);
   if (t == &Builtin<S64>::_kivType) return parseBuiltin<S64>(t, text, flag);
   if (t == &Builtin<double>::_kivType) return parseBuiltin<double>(t, text, flag);
   if (t == &Builtin<String>::_kivType) return parseBuiltin<String>(t, text, flag);
   if (t == &Builtin<Name>::_kivType) return parseBuiltin<Name>(t, text, flag);
   throw NotSupportedException(std::string("no text reader for the builtin type ") + typeName(t));
}

} // namespace

Ptr<GenericIf> GenericIfImpl::wrap(KivType const* type, void const* value, U32 flag) {
   if (!type) throw TypeException("cannot wrap a value without a type descriptor");
   // The type's own hook goes first, so a type can supply its wrapper whatever its kind is.
   if (type->fromPointer) {
      return kivFnAs<GenericIfFn::FromPointer>(type->fromPointer)(type, value, flag);
   }
   if (type->kind == KindWord::builtin) return wrapBuiltin(type, value, flag);
   if (type->kind == KindWord::enumeration) return GenericIfEnum::fromVoidPointer(type, value, flag);
   if (isReferenceKind(type)) {
      // For references, value is the object pointer itself, not the address of a pointer. It must
      // have been converted to PtrInterface before it became void, since the cast back cannot
      // adjust it.
      auto* object = const_cast<PtrInterface*>(static_cast<PtrInterface const*>(value));
      // No object gives a null pointer, not a wrapper around null; reading the parent of a
      // top-level entity ends here.
      if (!object) return Ptr<GenericIf>();
      // The object's actual descriptor decides, and the declared type only fills in when there is
      // none. An entity held by an attribute declared as PtrInterface still gets the entity
      // wrapper.
      if (isEntityKind(object->fwkType() ? object->fwkType() : type)) {
         return allocate<GenericIfEntity>(Ptr<PtrInterface>(object), flag);
      }
      return allocate<GenericIfPtr>(Ptr<PtrInterface>(object), flag);
   }
   throw NotSupportedException(std::string("no generic wrapper for the type ") + typeName(type));
}

Ptr<GenericIf> GenericIfImpl::wrapAttrValue(KivAttr const* attr, void const* value, U32 flag) {
   return wrap(attr->type, value, flag);
}

// Wraps a key with the attribute's key type, not its value type; an attribute without a key type
// is rejected before the key is looked at.
Ptr<GenericIf> GenericIfImpl::wrapAttrIndex(KivAttr const* attr, void const* key, U32 flag) {
   if (!attr->keyType) {
      throw TypeException(std::string(typeName(attr->owner)) + "::" + attr->name +
                          " is not a keyed collection");
   }
   return wrap(attr->keyType, key, flag);
}

Ptr<GenericIf> GenericIfImpl::wrapOperatorResult(KivType const* type, void const* value) {
   return wrap(type, value);
}

// A get on Entity's "entity" attribute reads "get of Kiv::Entity::entity not supported". The
// attribute takes precedence over the type, which is named only for operations without an
// attribute.
void GenericIfImpl::throwOpNotSupportedException(GenericIf::AttributeOp op, KivType const* type) {
   char const* name = opName(op.code);
   std::string what = name ? std::string(name) : "operation " + std::to_string(op.code);
   if (op.attr) {
      what += " of " + std::string(typeName(op.attr->owner)) + "::" + op.attr->name;
   } else if (type) {
      what += " of " + std::string(typeName(type));
   }
   throw NotSupportedException(what + " not supported");
}

void GenericIfImpl::throwSetFalseValueException(KivAttr const* attr) {
   throw RangeException(std::string("set ") + typeName(attr->owner) + "::" + attr->name +
                        ": a member's value must be True");
}

void GenericIfImpl::throwUnhashableException(KivType const* type) {
   throw UnhashableTypeException(std::string("unhashable type: '") + typeName(type) + "'");
}

// Mind the order: the expected type comes first, the given one second. A null given type reads as
// "nothing given", and what, if present, becomes a prefix.
void GenericIfImpl::throwTypeException(KivType const* expected, KivType const* given,
                                       char const* what) {
   std::string text = what ? std::string(what) + ": " : std::string();
   text += given ? std::string(typeName(given)) + " given where " : std::string("nothing given where ");
   text += std::string(typeName(expected)) + " is expected";
   throw TypeException(text);
}

void GenericIfImpl::checkArgCount(char const* owner, char const* what, KivParam const*,
                                  GenericIfArgs const* args, std::size_t wanted) {
   // A null argument list counts as an empty one, so it passes when no arguments are wanted.
   std::size_t const given = args ? args->size() : 0;
   if (given == wanted) return;
   std::string noun(what);   // "arguments", "constructor arguments"
   // Drops the plural for one wanted argument: "takes 1 argument, 2 given", but "takes 2
   // arguments, 1 given".
   if (wanted == 1 && !noun.empty() && noun.back() == 's') noun.pop_back();
   throw TypeException(std::string(owner ? owner : "") + " takes " + std::to_string(wanted) + " " +
                       noun + ", " + std::to_string(given) + " given");
}

// ---- generic entry points

Ptr<GenericIf> genericIfOf(bool v) { return GenericIfImpl::wrap(&Builtin<bool>::_kivType, &v); }
// In these overloads the address handed to wrap is that of the parameter and is valid only during
// the call.
Ptr<GenericIf> genericIfOf(U8 v) { return GenericIfImpl::wrap(&Builtin<U8>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(U16 v) { return GenericIfImpl::wrap(&Builtin<U16>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(U32 v) { return GenericIfImpl::wrap(&Builtin<U32>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(U64 v) { return GenericIfImpl::wrap(&Builtin<U64>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(S32 v) { return GenericIfImpl::wrap(&Builtin<S32>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(S64 v) { return GenericIfImpl::wrap(&Builtin<S64>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(double v) { return GenericIfImpl::wrap(&Builtin<double>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(String const& v) { return GenericIfImpl::wrap(&Builtin<String>::_kivType, &v); }
Ptr<GenericIf> genericIfOf(Name const& v) { return GenericIfImpl::wrap(&Builtin<Name>::_kivType, &v); }
// Without this overload a string literal would select the bool version, because the built-in
// pointer conversion is preferred to constructing a String.
Ptr<GenericIf> genericIfOf(char const* v) { return genericIfOf(String(v)); }

// Follows the order of wrap but has no reference case: an object can come from text only if its
// type has a fromText hook.
Ptr<GenericIf> genericIfFromText(KivType const* type, String const& text, U32 flag) {
   if (!type) throw TypeException("cannot read a value without a type descriptor");
   if (type->fromText) return kivFnAs<GenericIfFn::FromText>(type->fromText)(type, text, flag);
   if (type->kind == KindWord::builtin) return parseBuiltinText(type, text, flag);
   if (type->kind == KindWord::enumeration) return GenericIfImpl::GenericIfEnum::fromStrRep(type, text, flag);
   throw NotSupportedException(std::string("no text reader for the type ") + typeName(type));
}

namespace {

// Raises for an unknown name, so callers can use the result without a null test.
KivType const* registered(std::string_view typeName) {
   KivType const* t = typeNode(typeName);
   if (!t) throw RangeException("unknown type '" + std::string(typeName) + "'");
   return t;
}

// Starts at the most derived type, so an attribute there hides one of the same name in a base.
KivAttr const* findAttr(KivType const* type, std::string_view attrName) {
   for (KivType const* t = type; t; t = t->base) {
      if (KivAttr const* a = t->attr(attrName)) return a;
   }
   throw RangeException(std::string(typeName(type)) + " has no attribute '" + std::string(attrName) + "'");
}

// The framework's own attributes of an entity.
Ptr<GenericIf> entityAttributeOp(Entity& e, GenericIf::AttributeOp op) {
   // The framework attributes can only be read on this path; other operations raise. op.attr must
   // be set, which genericAttributeOp has checked.
   if (op.code != GenericIf::opGet) GenericIfImpl::throwOpNotSupportedException(op);
   switch (op.attr->id) {
   case EntityAttrId::name: return genericIfOf(e.name());
   case EntityAttrId::fullName: return genericIfOf(e.fullName());
   case EntityAttrId::parent:
      // The cast to PtrInterface is what wrap expects behind its void pointer. Passing on isConst
      // keeps a const entity from handing out a parent that can be changed.
      return GenericIfImpl::wrap(&Entity::_kivType, static_cast<PtrInterface const*>(e.parent()),
                                 op.isConst);
   case EntityAttrId::parentAttrName: {
      // Stays empty when there is no parent, when the parent has no descriptor, or when the
      // recorded id matches none of its attributes.
      String attrName;
      if (Entity const* p = e.parent()) {
         if (KivType const* pt = p->fwkType()) {
            if (KivAttr const* a = pt->attr(e.parentAttrId())) attrName = a->name;
         }
      }
      return genericIfOf(attrName);
   }
   // The "entity" attribute is in the table but has no case, so reading it ends here.
   default: GenericIfImpl::throwOpNotSupportedException(op);
   }
}

} // namespace

Ptr<GenericIf> genericIfNew(std::string_view typeName, GenericIfArgs const& args, U32 flag) {
   KivType const* t = registered(typeName);
   if (!t->fromCtorArgs) {
      throw NotSupportedException(std::string(t->name) + " cannot be built from constructor arguments");
   }
   return kivFnAs<GenericIfFn::FromCtorArgs>(t->fromCtorArgs)(t, args, flag);
}

// Unlike the hook for constructor arguments, this one is not given the descriptor, only the name
// and the directory.
Ptr<Entity> genericEntityNewForDir(std::string_view typeName, Name const& name, Dir* dir) {
   KivType const* t = registered(typeName);
   if (!t->newEntityForDir) {
      throw NotSupportedException(std::string(t->name) + " cannot be built for a directory");
   }
   return kivFnAs<GenericIfFn::NewEntityForDir>(t->newEntityForDir)(name, dir);
}

Ptr<GenericIf> genericAttributeOp(GenericIf const& object, std::string_view attrName, U32 code,
                                  GenericIf const* key, GenericIf const* value,
                                  GenericIfArgs const* args, U32 flag) {
   // The name is resolved first, so an unknown attribute raises RangeException before any hook has
   // run.
   return genericAttributeOp(object, findAttr(object.type(), attrName), code, key, value, args, flag);
}

Ptr<GenericIf> genericAttributeOp(GenericIf const& object, KivAttr const* attr, U32 code,
                                  GenericIf const* key, GenericIf const* value,
                                  GenericIfArgs const* args, U32 flag) {
   KivType const* const type = object.type();
   // A call through a const wrapper is a const call.
   if (object.isConst()) flag |= 1;
   // Built after the wrapper's constness was merged into flag, so the operation and the flag
   // passed to the hooks agree.
   GenericIf::AttributeOp const op{attr, code, flag != 0};
   // Taken once for the object's own type; the hooks of base types receive this same address.
   void* const self = object.voidPtrIs(type);
   for (KivType const* t = type; t; t = t->base) {
      if (!t->attributeOp) continue;
      bool notHandled = false;
      Ptr<GenericIf> result =
         kivFnAs<GenericIfFn::AttributeOp>(t->attributeOp)(self, flag, op, key, value, args, &notHandled);
      // Only notHandled sends the request on to the base. A null result that was handled is a real
      // answer and is returned.
      if (!notHandled) return result;
   }
   // Reached only when every hook has declined, so a type's hook can answer the framework
   // attributes in its own way. The attribute may be null here, as for an operator on the whole
   // value.
   if (attr && attr->owner == &Entity::_kivType) {
      if (auto* e = dynamic_cast<Entity*>(object.ptrInterface())) return entityAttributeOp(*e, op);
   }
   GenericIfImpl::throwOpNotSupportedException(op, type);
}

// Relies on the hook answering opCount with a U32 wrapper.
U32 genericCount(GenericIf const& o, std::string_view attr) {
   Ptr<GenericIf> n = genericAttributeOp(o, attr, GenericIf::opCount);
   return GenericIfImpl::unwrap<U32>(n.ptr(), &Builtin<U32>::_kivType, "count");
}

bool genericContains(GenericIf const& o, std::string_view attr, GenericIf const& key) {
   Ptr<GenericIf> b = genericAttributeOp(o, attr, GenericIf::opContains, &key);
   return GenericIfImpl::unwrap<bool>(b.ptr(), &Builtin<bool>::_kivType, "contains");
}

GenericIfIterator::GenericIfIterator(Ptr<GenericIf const> const& object, std::string_view attrName,
                                     GenericIf const* key)
   : object_(object) {
   KivType const* type = object_->type();
   KivAttr const* attr = findAttr(type, attrName);
   void* self = object_->voidPtrIs(type);
   // Climbs until a hook returns a state; null means that level does not serve the attribute. With
   // a key only the iteratorKey hooks are asked, without one only the iterator hooks, and neither
   // stands in for the other.
   for (KivType const* t = type; t && !state_; t = t->base) {
      if (key && t->iteratorKey) {
         state_ = kivFnAs<GenericIfFn::IteratorKey>(t->iteratorKey)(self, attr, key, &fns_);
      } else if (!key && t->iterator) {
         state_ = kivFnAs<GenericIfFn::Iterator>(t->iterator)(self, attr, &fns_);
      }
   }
   // Both are needed, since value and the destructor call through the function table with the
   // state.
   if (!state_ || !fns_) {
      state_ = nullptr;
      throw NotSupportedException(std::string(typeName(attr->owner)) + "::" + attr->name +
                                  " is not a collection that can be iterated");
   }
}

GenericIfIterator::~GenericIfIterator() {
   // The state goes back to the function table that came with it, because only that side knows how
   // to release it.
   if (state_) fns_->iterDel(state_);
}

Ptr<GenericIf> GenericIfIterator::value() const {
   Ptr<GenericIf> member = fns_->iterObj(state_);
   // Each answer is a wrapper of its own: it takes the flag of the object walked.
   if (member && object_->isConst()) member->isConst_ = true;
   return member;
}

Ptr<PtrInterface::NotifieeConst> genericObserve(GenericIf const& object,
                                                Ptr<GenericIf::NotifieeConst> const& observer) {
   KivType const* type = object.type();
   // The nearest type in the chain that has an observer hook supplies the bridge, so a type
   // without one is observed as its base.
   KivType const* t = type;
   while (t && !t->notifiee) t = t->base;
   // Plain values are turned away here too, since they have no object to register on.
   if (!t || !object.ptrInterface()) {
      throw NotSupportedException(std::string(typeName(type)) + " has no observers");
   }
   Ptr<PtrInterface::NotifieeConst> bridge = kivFnAs<GenericIfFn::Notifiee>(t->notifiee)(observer);
   // The notifier is set before the bridge is registered; keep this order, so that registration
   // finds the object to observe.
   bridge->notifierIs(Ptr<PtrInterface const>(object.ptrInterface()));
   bridge->isRegisteredNotifieeIs(true);
   // No reference is kept here; the caller receives the bridge and through it can end the
   // observation.
   return bridge;
}

} // namespace Kiv
