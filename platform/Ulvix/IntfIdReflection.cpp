/*
 * Lets generic code read, set, call and compare interface ids through type descriptors. Each of
 * the two descriptors at the end ties together an attribute table, a function that builds a value
 * from arguments, and a dispatcher. The dispatcher receives an object pointer and an operation,
 * answers whole-value operators and the attributes its own type owns, and flags the rest as not
 * handled so that the search can go on. Attribute ids, table rows and dispatcher cases describe
 * the same set and must be changed together.
 */
#include "Ulvix/IntfIdReflection.h"

#include "Kiv/GenericIfValue.h"

namespace Ulvix {

namespace {

using Kiv::GenericIf;
using Kiv::GenericIfArgs;
using Kiv::GenericIfImpl;
using Kiv::KivType;
using Kiv::Ptr;
using R = Kiv::ValueReflection;

// The framework's flag words of a computed read-only, a settable, a constant and a function
// attribute of a value.
constexpr U32 computedFlags = 0x500000ff;
constexpr U32 settableFlags = 0x380002ff;
constexpr U32 constantFlags = 0x500800ff;
constexpr U32 functionFlags = 0x101000ff;

// Only addresses are taken here, so the descriptors can be defined further down. The same pointers
// fill the owner column of the tables, and the dispatchers compare them by identity.
constexpr KivType const* intfIdType = &Kiv::PlatformType<IntfId>::_kivType;
constexpr KivType const* genericType = &Kiv::PlatformType<GenericIntfId>::_kivType;

// The whole-value operators of an interface id: ! (the id of the empty name), == and <.
template <typename T>
Ptr<GenericIf> operators(T const& v, GenericIf::AttributeOp op, GenericIf const* operand) {
   KivType const* const own = &Kiv::PlatformType<T>::_kivType;
   switch (op.code) {
   // T() holds emptyIntfId, so ! is true for the id of the empty name and false for an id of 0.
   case GenericIf::opNot: return R::wrapBool(v == T());
   case GenericIf::opEqual: return R::wrapBool(v == GenericIfImpl::unwrap<T>(operand, own, "operand"));
   case GenericIf::opLess: return R::wrapBool(v < GenericIfImpl::unwrap<T>(operand, own, "operand"));
   default: GenericIfImpl::throwOpNotSupportedException(op, own);
   }
}

// A null result with *notHandled set means that the attribute belongs elsewhere; a null result
// without it means that the operation is done and has nothing to return, as after a set.
Ptr<GenericIf> intfIdAttributeOp(void* object, U32, GenericIf::AttributeOp op, GenericIf const* key,
                                 GenericIf const* value, GenericIfArgs const* args, bool* notHandled) {
   auto& v = *static_cast<IntfId*>(object);
   // An operation without an attribute concerns the value as a whole, and its right-hand operand
   // arrives in key, not in value.
   if (!op.attr) return operators(v, op, key);
   // The owner is tested before the id, so the number of another type's attribute can never select
   // one of the cases below.
   if (op.attr->owner != intfIdType) return *notHandled = true, nullptr;
   switch (op.attr->id) {
   case IntfIdAttrId::stringValue:
      if (op.code == GenericIf::opGet) return R::get(op, v.stringValue());
      break;
   case IntfIdAttrId::shortName:
      if (op.code == GenericIf::opGet) return R::get(op, v.shortName());
      break;
   case IntfIdAttrId::handleInitialized:
      if (op.code == GenericIf::opCall) {
         // The lambda holds v by reference, so the call changes the held id itself and not a copy.
         return R::call<Kiv::String>(op, args, {&Kiv::Builtin<Kiv::String>::_kivType},
                                     [&](Kiv::String const& name) { v.handleInitialized(name); });
      }
      break;
   case IntfIdAttrId::defaultAttribute:
      // The text is the name of another attribute as intfIdAttrs spells it, so the two have to be
      // renamed together.
      if (op.code == GenericIf::opGet) return R::get(op, Kiv::String("stringValue"));
      break;
   case IntfIdAttrId::intfId:
      if (op.code == GenericIf::opGet) return R::get(op, v.intfId());
      // The new value is converted before intfIdIs is entered, so a conversion that throws leaves
      // the id as it was. Any 64-bit number is accepted, including one that is no name's id.
      if (op.code == GenericIf::opSet) return v.intfIdIs(R::newValue<U64>(op, value)), nullptr;
      break;
   case IntfIdAttrId::emptyIntfId:
      if (op.code == GenericIf::opGet) return R::get(op, IntfId::emptyIntfId);
      break;
   case IntfIdAttrId::hash:
      if (op.code == GenericIf::opCall) return R::call<>(op, args, {}, [&] { return v.hash(); });
      break;
   default:
      *notHandled = true;
      return nullptr;
   }
   // Reached when the attribute is known but the operation does not suit it, such as a set of
   // stringValue. That is an error, unlike an unknown attribute, which is only reported as not
   // handled.
   GenericIfImpl::throwOpNotSupportedException(op, intfIdType);
}

Ptr<GenericIf> genericAttributeOp(void* object, U32, GenericIf::AttributeOp op, GenericIf const* key,
                                  GenericIf const*, GenericIfArgs const* args, bool* notHandled) {
   // Needed for the whole-value operators alone: the functions below are static and work on the id
   // passed as an argument, not on the held one.
   auto& v = *static_cast<GenericIntfId*>(object);
   if (!op.attr) return operators(v, op, key);
   // Attributes inherited from IntfId have the other owner and are declined here;
   // intfIdAttributeOp is the one that answers them.
   if (op.attr->owner != genericType) return *notHandled = true, nullptr;
   KivType const* const u8 = &Kiv::Builtin<U8>::_kivType;
   bool const call = op.code == GenericIf::opCall;
   switch (op.attr->id) {
   case IntfIdAttrId::typeId:
      if (call) return R::call<IntfId>(op, args, {intfIdType}, &GenericIntfId::typeId);
      break;
   case IntfIdAttrId::typeIdIs:
      // The template arguments and the type list describe the same parameters, so they must keep
      // the same order as each other and as the function's own signature.
      if (call) return R::call<IntfId, U8>(op, args, {intfIdType, u8}, &GenericIntfId::typeIdIs);
      break;
   case IntfIdAttrId::part:
      if (call) return R::call<IntfId, U8>(op, args, {intfIdType, u8}, &GenericIntfId::part);
      break;
   case IntfIdAttrId::partIs:
      if (call) {
         return R::call<IntfId, U8, U32>(op, args, {intfIdType, u8, &Kiv::Builtin<U32>::_kivType},
                                         &GenericIntfId::partIs);
      }
      break;
   case IntfIdAttrId::parts:
      if (call) return R::call<IntfId>(op, args, {intfIdType}, &GenericIntfId::parts);
      break;
   case IntfIdAttrId::subType:
      if (call) return R::call<IntfId>(op, args, {intfIdType}, &GenericIntfId::subType);
      break;
   default:
      *notHandled = true;
      return nullptr;
   }
   GenericIfImpl::throwOpNotSupportedException(op, genericType);
}

// Both are built from the interface name.
template <typename T>
Ptr<GenericIf> fromCtorArgs(KivType const* type, GenericIfArgs const& args, U32) {
   auto [name] = GenericIfImpl::unwrapConstructorArgs<Kiv::String>(type, args, {&Kiv::Builtin<Kiv::String>::_kivType});
   // T(name) is evaluated before the allocation, so a refused name throws with nothing allocated.
   // GenericIntfId accepts a name through the constructors it inherits from IntfId.
   return Kiv::allocate<Kiv::GenericIfPlatformValue<T>>(T(name));
}

// These lists carry no count; the pair of nulls marks the end and must stay last.
constexpr Kiv::KivParam ctorArgs[] = {{"stringValue", "Kiv::String"}, {nullptr, nullptr}};
constexpr Kiv::KivParam stringValueParams[] = {{"stringValue", "Kiv::String"}, {nullptr, nullptr}};
constexpr Kiv::KivParam intfIdParams[] = {{"intfId", "Ulvix::IntfId"}, {nullptr, nullptr}};
constexpr Kiv::KivParam typeIdIsParams[] = {{"intfId", "Ulvix::IntfId"}, {"typeId", "U8"}, {nullptr, nullptr}};
constexpr Kiv::KivParam partParams[] = {{"intfId", "Ulvix::IntfId"}, {"index", "U8"}, {nullptr, nullptr}};
constexpr Kiv::KivParam partIsParams[] = {
   {"intfId", "Ulvix::IntfId"}, {"index", "U8"}, {"part", "U32"}, {nullptr, nullptr}};

// A row starts with name, owner and result type, and ends with parameters, id and flags.
// handleInitialized has a null result type because it returns nothing, and hash has a null
// parameter list because it takes nothing. A new row also needs a case in intfIdAttributeOp, or
// the default branch there reports it as not handled.
constexpr Kiv::KivAttr intfIdAttrs[] = {
   {"stringValue", intfIdType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, nullptr,
    IntfIdAttrId::stringValue, computedFlags},
   {"shortName", intfIdType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, nullptr,
    IntfIdAttrId::shortName, computedFlags},
   {"handleInitialized", intfIdType, nullptr, nullptr, nullptr, stringValueParams,
    IntfIdAttrId::handleInitialized, functionFlags},
   {"defaultAttribute", intfIdType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, nullptr,
    IntfIdAttrId::defaultAttribute, constantFlags},
   {"intfId", intfIdType, &Kiv::Builtin<U64>::_kivType, nullptr, nullptr, nullptr,
    IntfIdAttrId::intfId, settableFlags},
   {"emptyIntfId", intfIdType, &Kiv::Builtin<U64>::_kivType, nullptr, nullptr, nullptr,
    IntfIdAttrId::emptyIntfId, constantFlags},
   {"hash", intfIdType, &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, nullptr, IntfIdAttrId::hash,
    functionFlags},
};

// The owner must be genericType in each row, because genericAttributeOp declines any other owner
// before it looks at the id.
constexpr Kiv::KivAttr genericAttrs[] = {
   {"typeId", genericType, &Kiv::Builtin<U8>::_kivType, nullptr, nullptr, intfIdParams,
    IntfIdAttrId::typeId, functionFlags},
   {"typeIdIs", genericType, intfIdType, nullptr, nullptr, typeIdIsParams, IntfIdAttrId::typeIdIs,
    functionFlags},
   {"part", genericType, &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, partParams, IntfIdAttrId::part,
    functionFlags},
   {"partIs", genericType, intfIdType, nullptr, nullptr, partIsParams, IntfIdAttrId::partIs,
    functionFlags},
   {"parts", genericType, &Kiv::Builtin<U8>::_kivType, nullptr, nullptr, intfIdParams,
    IntfIdAttrId::parts, functionFlags},
   {"subType", genericType, &Kiv::Builtin<U8>::_kivType, nullptr, nullptr, intfIdParams,
    IntfIdAttrId::subType, functionFlags},
};

} // namespace

} // namespace Ulvix

// The entries are positional. The casts to KivFn hide the real signatures from the compiler, so a
// changed parameter list in fromCtorArgs or a dispatcher must be matched by hand with what the
// framework calls. The null second entry means that there is no base. The row count is computed
// from the table and follows additions by itself.
template <>
KIV_CONSTINIT Kiv::KivType const Kiv::PlatformType<Ulvix::IntfId>::_kivType = {
   "Ulvix::IntfId", nullptr, Ulvix::intfIdAttrs, Ulvix::ctorArgs, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfPlatformValue<Ulvix::IntfId>::fromVoidPointer),
   reinterpret_cast<Kiv::KivFn>(&Ulvix::fromCtorArgs<Ulvix::IntfId>),
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfPlatformValue<Ulvix::IntfId>::fromText),
   reinterpret_cast<Kiv::KivFn>(&Ulvix::intfIdAttributeOp),
   nullptr, nullptr, nullptr, Kiv::sizeAndAlignmentOf<Ulvix::IntfId>(),
   sizeof(Ulvix::intfIdAttrs) / sizeof(Ulvix::intfIdAttrs[0]), Kiv::KindWord::value};

// The second entry links to the descriptor of IntfId, where the search for inherited attributes
// continues. Both types share ctorArgs, since each is built from a name alone.
template <>
KIV_CONSTINIT Kiv::KivType const Kiv::PlatformType<Ulvix::GenericIntfId>::_kivType = {
   "Ulvix::GenericIntfId", &Kiv::PlatformType<Ulvix::IntfId>::_kivType, Ulvix::genericAttrs,
   Ulvix::ctorArgs, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfPlatformValue<Ulvix::GenericIntfId>::fromVoidPointer),
   reinterpret_cast<Kiv::KivFn>(&Ulvix::fromCtorArgs<Ulvix::GenericIntfId>),
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfPlatformValue<Ulvix::GenericIntfId>::fromText),
   reinterpret_cast<Kiv::KivFn>(&Ulvix::genericAttributeOp), nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<Ulvix::GenericIntfId>(),
   sizeof(Ulvix::genericAttrs) / sizeof(Ulvix::genericAttrs[0]), Kiv::KindWord::value};
