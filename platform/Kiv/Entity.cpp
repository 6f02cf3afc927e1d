/*
 * Links entities into a tree through raw pointers: a parent holds the head of a doubly linked
 * sibling list, and neither side keeps the other alive. parentIs() moves an entity between lists,
 * and the destructor cuts the links in both directions so that none dangles. handleParent() tells
 * a subclass of a new or lost parent once the links are updated.
 */
#include "Kiv/Entity.h"

#include "Kiv/Exception.h"

namespace Kiv {

Entity::Entity(Name const& name) : name_(name) {}

Entity::~Entity() {
   unlinkFromParent();
   // Orphan the children that outlive this entity.
   while (Entity* child = firstChild_) {
      // The child is taken off the list before its hook runs, so the hook sees a consistent list
      // and the loop rereads the head.
      firstChild_ = child->nextSibling_;
      if (firstChild_) firstChild_->prevSibling_ = nullptr;
      child->parent_ = nullptr;
      child->nextSibling_ = child->prevSibling_ = nullptr;
      child->handleParent(Ptr<Entity>());
   }
}

void Entity::unlinkFromParent() noexcept {
   if (!parent_) return;
   if (prevSibling_) {
      prevSibling_->nextSibling_ = nextSibling_;
   } else {
      parent_->firstChild_ = nextSibling_;
   }
   if (nextSibling_) nextSibling_->prevSibling_ = prevSibling_;
   nextSibling_ = prevSibling_ = nullptr;
   parent_ = nullptr;
}

std::vector<Entity*> Entity::children() const {
   std::vector<Entity*> out;
   // New children go in at the head, so attaching a and then b yields b, a.
   for (Entity* c = firstChild_; c; c = c->nextSibling_) out.push_back(c);
   return out;
}

void Entity::nameIsFromBackup(Name const& name) { name_ = name; }

Name Entity::name() const { return name_; }

void Entity::handleParent(Ptr<Entity> const&) {}

bool Entity::kivHasAttrLogInterface() const { return false; }

void Entity::parentIs(Ptr<Entity> const& parent) {
   Entity* next = parent.ptr();
   if (next == parent_) return;
   // Checked before any link changes: if b is under a, a->parentIs(b) walks b, then a, meets
   // itself and throws with the tree untouched.
   for (Entity const* e = next; e; e = e->parent_) {
      if (e == this) {
         throw RangeException("parentIs(" + next->fullName().str() + ") would make " +
                              fullName().str() + " its own ancestor, not allowed");
      }
   }
   unlinkFromParent();
   if (next) {
      parent_ = next;
      nextSibling_ = next->firstChild_;
      if (nextSibling_) nextSibling_->prevSibling_ = this;
      next->firstChild_ = this;
   }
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
