// Kiv::Dir: a directory entity, a collection of named entries each holding an entity.
//
// Hosts hand directories to state machines (the label-request directory, the configuration
// source directory). A state machine follows one through a reactor derived from
// Kiv::Dir::NotifieeConst, overriding the handlers it needs:
//    onEntry(Kiv::Name)        an entry was added, replaced or removed;
//    onEntityPtr(Kiv::Name)    the entity held under the name changed (same events);
// and reads it with entry(name) (null when absent) and entryIteratorConst() (names and entities
// in name order). Both handlers run, onEntry first, for every change, in one visit.
//
// An entry whose entity has no parent becomes a child of the directory; removing it (or
// destroying the directory) orphans it again.
#pragma once
#include "Kiv/Entity.h"
#include "Kiv/NotifieeList.h"

#include <map>

namespace Kiv {

class Dir : public Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   using Entries = std::map<Name, Ptr<Entity>>;

   explicit Dir(Name const& name);
   ~Dir() override;

   NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   KivType const* fwkType() const override;
   // "Kiv::Dir": an entity with the framework attributes only.
   static KivType const _kivType;

   // The entity under the name, or null.
   Ptr<Entity> entry(Name const& name) const;
   std::size_t entries() const { return entries_.size(); }
   // Adds or replaces the entry; a null entity removes it. The same entity again notifies nobody.
   void entryIs(Name const& name, Ptr<Entity> const& entity);
   // Adds the entity under its own name.
   void entryIs(Ptr<Entity> const& entity);
   // Removes the entry and returns its entity; null (and no notification) when absent.
   Ptr<Entity> entryDel(Name name);
   void entryDelAll();

   // A walk over the entries in name order that tolerates changes of the directory during the
   // walk (it re-finds its place by name).
   class EntryIteratorConst {
   public:
      EntryIteratorConst() = default;
      EntryIteratorConst(Dir const* dir, Entries::const_iterator at);
      explicit operator bool() const { return !isNull(); }
      bool isNull() const;
      Name const& name() const { return name_; }
      Ptr<Entity> entity() const;
      EntryIteratorConst& operator++();

   private:
      void sync() const;
      Dir const* dir_ = nullptr;
      Name name_;
      mutable bool ahead_ = false;
      mutable bool end_ = true;
      mutable U64 version_ = 0;
   };
   EntryIteratorConst entryIteratorConst() const;

private:
   void notifyEntry(Name const& name);

   Entries entries_;
   U64 version_ = 0;
   mutable NotifieeList* kivNotifieeList_ = nullptr;
};

class Dir::NotifieeConst : public Entity::NotifieeConst {
public:
   ~NotifieeConst() override;
   void notifierIs(Ptr<PtrInterface const> const& notifier) override { kivNotifierIs<Dir>(notifier); }
   Dir const* notifier() const noexcept { return kivNotifier<Dir>(); }

   virtual void onEntry(Name) {}
   virtual void onEntrykivImmediate() {}
   virtual void onEntityPtr(Name) {}
   virtual void onEntityPtrkivImmediate() {}
};

} // namespace Kiv
