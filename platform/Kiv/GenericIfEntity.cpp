/*
 * Builds the error texts for refused mutator, constructor and keyed writes, and wraps counted
 * objects as generic values. The templates in the header turn keys and values into text before
 * calling the throw helpers, so one compiled body serves every type. Wrapping picks between an
 * entity wrapper and a plain pointer wrapper by the object's dynamic type.
 */
#include "Kiv/GenericIfEntity.h"

#include "Kiv/Entity.h"
#include "Kiv/Exception.h"

namespace Kiv {

void throwNullMutatorParameter(char const* attrName, char const* className) {
   throw RangeException(std::string("null _") + attrName + " parameter to mutator for " + className +
                        "::" + attrName + " not allowed\"");
}

void throwNullConstructorParameter(char const* argName, char const* className) {
   throw RangeException(std::string("null _") + argName + " parameter to constructor for " +
                        className + " not allowed");
}

void throwReinstantiationException(Entity const& existing, char const* argName,
                                   String const& given, String const& current) {
   throw NameInUseException("Reinstantiating the entity with fullName " +
                            valueToStrep(existing.fullName()).str() +
                            " where constructor parameter attribute '" + argName +
                            "' has a different value of " + given.str() +
                            " than the current value of " + current.str() + " not allowed");
}

void throwKeyNotConstructorArgument(char const* attrName, char const* argName, String const& key,
                                    String const& value) {
   throw RangeException(std::string(attrName) + ": key " + key.str() +
                        " differs from constructor argument '" + argName + "' " + value.str());
}

void throwKeyNotMemberKey(KivAttr const* attr, String const& key, String const& own) {
   // Without a keyAttr the word key stands in: attribute "peer", key 5 and own key 7 give "peer:
   // key 5 differs from the member's key 'key' 7".
   throw TypeException(std::string(attr->name) + ": key " + key.str() + " differs from the member's key '" +
                       (attr->keyAttr ? attr->keyAttr : "key") + "' " + own.str());
}

Ptr<GenericIf> GenericIfEntityOps::nullEntity(bool isConst) {
   return allocate<GenericIfImpl::GenericIfEntity>(Ptr<PtrInterface>(), isConst ? 1u : 0u);
}

Ptr<GenericIf> GenericIfEntityOps::fromPointer(KivType const*, void const* object, U32 flag) {
   // The void pointer must hold the address of the PtrInterface part, since this cast adjusts
   // nothing; wrapValue converts to PtrInterface before passing it on.
   auto* p = const_cast<PtrInterface*>(static_cast<PtrInterface const*>(object));
   // A null object gives a null Ptr, whereas nullEntity gives a wrapper holding null.
   if (!p) return Ptr<GenericIf>();
   if (dynamic_cast<Entity*>(p)) return allocate<GenericIfImpl::GenericIfEntity>(Ptr<PtrInterface>(p), flag);
   return allocate<GenericIfImpl::GenericIfPtr>(Ptr<PtrInterface>(p), flag);
}

Ptr<GenericIf> GenericIfEntityOps::fromText(KivType const* type, String const&, U32) {
   // A null descriptor and a null name share the fallback wording.
   throw NotSupportedException(std::string("no text reader for the type ") +
                               (type && type->name ? type->name : "of an unknown descriptor"));
}

} // namespace Kiv
