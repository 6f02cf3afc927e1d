#include "Kiv/Entity.h"

#include "Kiv/Exception.h"

namespace Kiv {

Entity::Entity(Name const& name) : name_(name) {}

Entity::~Entity() = default;

void Entity::nameIsFromBackup(Name const& name) { name_ = name; }

Name Entity::name() const { return name_; }

void Entity::handleParent(Ptr<Entity> const&) {}

bool Entity::kivHasAttrLogInterface() const { return false; }

void Entity::parentIs(Ptr<Entity> const& parent) {
   Entity* next = parent.ptr();
   if (next == parent_) return;
   for (Entity const* e = next; e; e = e->parent_) {
      if (e == this) {
         throw RangeException("parentIs(" + next->fullName().str() + ") would make " +
                              fullName().str() + " its own ancestor, not allowed");
      }
   }
   parent_ = next;
   handleParent(parent);
}

Name Entity::fullName() const {
   if (!parent_) return name();
   return Name(parent_->fullName().str() + "/" + name().str());
}

void Entity::throwNullMutatorArgument(char const* attr, char const* className) {
   throw RangeException(std::string("null _") + attr + " parameter to mutator for " + className +
                        "::" + attr + " not allowed\"");
}

Entity::NotifieeConst::~NotifieeConst() = default;

void Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
   kivNotifierIs<Entity>(notifier);
}

} // namespace Kiv
