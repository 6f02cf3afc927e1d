/*
 * Derives a table's name and class string from its owner entity, and throws when an owner is given
 * a second parent.
 */
#include "KivGlima/KivGlimaMap.h"

namespace KivGlima {

std::string KivGlimaMapBase::tableName(Kiv::Entity const& owner, std::string const& attribute) {
   Kiv::Entity const* parent = owner.parent();
   // Parent "a/b", owner "c" and attribute "t" give "a/b/c/t"; without a parent the result is
   // "c/t".
   std::string name = parent ? parent->fullName().str() + "/" + owner.name().str() : owner.name().str();
   return name + "/" + attribute;
}

std::string KivGlimaMapBase::ownerClass(Kiv::Entity const& owner) {
   return Kiv::demangle(typeid(owner).name()).str();
}

void KivGlimaMapBase::alreadyInitialized(Kiv::Entity const& owner) {
   throw Tolo::InvalidInitializeException("Entity " + owner.name().str() + " already initialized");
}

} // namespace KivGlima
