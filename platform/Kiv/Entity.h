// Kiv::Entity: a named, counted framework object with a place in the entity tree.
//
// A generated entity derives from Kiv::Entity, passes its name to the constructor and adds its
// attribute fields and its notifiee-list handle (`mutable Kiv::NotifieeList* kivNotifieeList_`,
// returned by its notifieeList()). Its destructor starts with
// Kiv::NotifieeList::destroy(kivNotifieeList_).
//
// The parent is not counted: an owner orphans its children (child->parentIs(nullptr)) before it
// lets them go or is destroyed. parentIs(p) calls handleParent(p) after the change, so table
// owners can re-derive names from their new place. The full name is the parent's full name, "/"
// and the entity's name; an entity without a parent has its name as its full name.
//
// Observers of entities derive from Kiv::Entity::NotifieeConst (nested NotifieeConst classes of
// generated entities).
#pragma once
#include "Kiv/NotifieeList.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String.h"

#include "Kiv/KivType.h"

namespace Kiv {

class Entity : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;

   // The framework's entity flag word after construction.
   static constexpr U32 kivEntityFlagsDefault = 0x88;

   explicit Entity(Name const& name);
   ~Entity() override;

   KivType const* fwkType() const override;
   // The descriptor "Kiv::Entity": the base of every entity type's descriptor. Its attribute
   // table holds the framework attributes every entity starts with, in this order: name (0x82),
   // fullName (0x8d), parent (0x8a), parentAttrName (0x8b), entity (0x8f); generated attribute
   // tables repeat kivFrameworkAttrs first.
   static KivType const _kivType;
   static KivAttr const kivFrameworkAttrs[5];

   // Slots after those of PtrInterface.
   // Replaces the name without telling any observer (restart backup).
   virtual void nameIsFromBackup(Name const& name);
   virtual Name name() const;
   // Called after the parent changed, with the new parent (null when orphaned).
   virtual void handleParent(Ptr<Entity> const& parent);
   virtual bool kivHasAttrLogInterface() const;

   Entity* parent() const noexcept { return parent_; }
   // Moves the entity under `parent` (null: no parent) and calls handleParent. Raises
   // Kiv::RangeException when the entity would become its own ancestor.
   void parentIs(Ptr<Entity> const& parent);
   // The id of the parent's attribute that holds this entity (0 when none was recorded).
   U32 parentAttrId() const noexcept { return parentAttrId_; }
   void parentAttrIdIs(U32 id) noexcept { parentAttrId_ = id; }
   Name fullName() const;
   U32 kivEntityFlags() const noexcept { return entityFlags_; }

private:
   U32 entityFlags_ = kivEntityFlagsDefault;
   U32 parentAttrId_ = 0;
   Entity* parent_ = nullptr;
   Name name_;
};

// The observer base of every generated entity observer.
class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   ~NotifieeConst() override = 0;
   // Takes the notifier only if it is an entity.
   void notifierIs(Ptr<PtrInterface const> const& notifier) override;
   Entity const* notifier() const noexcept { return kivNotifier<Entity>(); }
};

} // namespace Kiv
