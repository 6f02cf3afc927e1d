// Kiv::Entity: a named, counted framework object with a place in the entity tree.
//
// A generated entity derives from Kiv::Entity, passes its name to the constructor and adds its
// attribute fields and its notifiee-list handle (`mutable Kiv::NotifieeList* kivNotifieeList_`,
// returned by its notifieeList()). Its destructor starts with
// Kiv::NotifieeList::destroy(kivNotifieeList_).
//
// The parent is not counted. A parent knows its children: a child that goes away leaves its
// parent, and a parent that goes away orphans its remaining children first (each gets
// handleParent(null)), so no parent pointer ever dangles. parentIs(p) calls handleParent(p) after
// the change, so table owners can re-derive names from their new place. The full name is the parent's full name, "/"
// and the entity's name; an entity without a parent has its name as its full name.
//
// Observers of entities derive from Kiv::Entity::NotifieeConst (nested NotifieeConst classes of
// generated entities).
//
// The shape of a generated entity on this layer (Mpls::Config, abridged):
//    class Config : public Kiv::Entity {
//       KIV_ALLOC_TRACKED()
//    public:
//       class NotifieeConst; class Notifiee;
//       class KivLabelRange : public Kiv::HashMap2018NodeExternKey<Kiv::Name, LabelRange> { ... };
//       explicit Config(Kiv::Name const& name) : Kiv::Entity(name) {}
//       ~Config() override { Kiv::NotifieeList::destroy(kivNotifieeList_); }
//       Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
//       Kiv::KivType const* fwkType() const override { return &_kivType; }
//       void mplsRoutingIs(bool v) {
//          if (mplsRouting_ == v) return;
//          mplsRouting_ = v;
//          Kiv::notify(kivNotifieeList_, &NotifieeConst::onMplsRouting);
//       }
//       void labelRangeNotify(Kiv::Name key) {
//          Kiv::notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& n) { n.onLabelRange(key); });
//       }
//       ... (collection mutators: Kiv/HashMap2018.h)
//    private:
//       bool mplsRouting_ = false;
//       Kiv::HashMap2018<KivLabelRange, Kiv::Name, LabelRange> labelRange_;
//       mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
//    };
//    class Config::NotifieeConst : public Kiv::Entity::NotifieeConst {
//    public:
//       ~NotifieeConst() override = 0;
//       void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<Config>(n); }
//       Config const* notifier() const { return kivNotifier<Config>(); }
//       virtual void onMplsRouting() {}
//       virtual void onLabelRange(Kiv::Name) {}
//       virtual void onLabelRangekivImmediate() {}
//       virtual void onLabelRange() {}
//    };
// and the factory is `return Kiv::allocate<Config>(name);`.
#pragma once
#include "Kiv/NotifieeList.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String.h"

#include "Kiv/KivType.h"

#include <vector>

namespace Kiv {

namespace NboAttrLog {
class Out;
}

class Entity : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   // The base of the generated attribute-log adapters (Kiv/StreamAdapter.h).
   class KivNboAttrLogSa;

   // The framework's entity flag word after construction.
   static constexpr U32 kivEntityFlagsDefault = 0x88;

   explicit Entity(Name const& name);
   Entity(Entity const&) = delete;
   Entity& operator=(Entity const&) = delete;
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
   // The entity's attribute-log adapter on an output log (Kiv/StreamAdapter.h): the existing one,
   // its notification flags replaced by `flags`, or a new one; null for a null log and for
   // entities without an attribute log (this base).
   virtual Ptr<KivNboAttrLogSa> kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                  U32 number, Ptr<NboAttrLog::Out> const& out);
   // The adapter the entity has on that output log, or null.
   Ptr<KivNboAttrLogSa> kivNboAttrLogSa(Ptr<NboAttrLog::Out> const& out) const;

   Entity* parent() const noexcept { return parent_; }
   // Moves the entity under `parent` (null: no parent) and calls handleParent. Raises
   // Kiv::RangeException when the entity would become its own ancestor.
   void parentIs(Ptr<Entity> const& parent);
   // The id of the parent's attribute that holds this entity (0 when none was recorded).
   U32 parentAttrId() const noexcept { return parentAttrId_; }
   void parentAttrIdIs(U32 id) noexcept { parentAttrId_ = id; }
   Name fullName() const;
   U32 kivEntityFlags() const noexcept { return entityFlags_; }

   // Raises the Kiv::RangeException of a reference mutator given a null pointer:
   // "null _<attr> parameter to mutator for <className>::<attr> not allowed" and a double quote.
   [[noreturn]] static void throwNullMutatorArgument(char const* attr, char const* className);

   // The children, most recently parented first.
   std::vector<Entity*> children() const;

private:
   void unlinkFromParent() noexcept;

   U32 entityFlags_ = kivEntityFlagsDefault;
   U32 parentAttrId_ = 0;
   Entity* parent_ = nullptr;
   Name name_;
   Entity* firstChild_ = nullptr;
   Entity* nextSibling_ = nullptr;
   Entity* prevSibling_ = nullptr;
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
