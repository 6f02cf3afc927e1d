/*
 * Keeps named entities in an ordered map and tells reactors the name of a changed entry. A change
 * updates the map and version_ first, then the parent links, then runs the handlers, so a handler
 * reading the directory sees the new state. Iterators remember a name and compare version_ to
 * notice changes, so a walk survives entries being removed under it.
 */
#include "Kiv/Dir.h"

namespace Kiv {

Dir::Dir(Name const& name) : Entity(name) {}

Dir::~Dir() {
   NotifieeList::destroy(kivNotifieeList_);
   Entries entries;
   // Emptying entries_ first means that a handleParent() hook looking at the directory finds no
   // entries.
   entries.swap(entries_);
   for (auto const& [name, entity] : entries) {
      if (entity->parent() == this) entity->parentIs(nullptr);
   }
}

Ptr<Entity> Dir::entry(Name const& name) const {
   auto i = entries_.find(name);
   return i == entries_.end() ? Ptr<Entity>() : i->second;
}

void Dir::entryIs(Name const& name, Ptr<Entity> const& entity) {
   if (!entity) {
      entryDel(name);
      return;
   }
   auto i = entries_.find(name);
   Ptr<Entity> old;
   if (i != entries_.end()) {
      if (i->second == entity) return;
      old = i->second;
      i->second = entity;
   } else {
      entries_.emplace(name, entity);
   }
   ++version_;
   if (old && old->parent() == this) old->parentIs(nullptr);
   // An entity that already has a parent keeps it and is only listed here.
   if (!entity->parent()) entity->parentIs(Ptr<Entity>(this));
   notifyEntry(name);
}

void Dir::entryIs(Ptr<Entity> const& entity) {
   if (entity) entryIs(entity->name(), entity);
}

// The name is a copy because the caller may pass the entry's own key, which erase() destroys.
Ptr<Entity> Dir::entryDel(Name name) {
   auto i = entries_.find(name);
   if (i == entries_.end()) return Ptr<Entity>();
   Ptr<Entity> old = i->second;
   entries_.erase(i);
   ++version_;
   if (old->parent() == this) old->parentIs(nullptr);
   notifyEntry(name);
   return old;
}

void Dir::entryDelAll() {
   // With entries a, b and c, deleting a makes the next ++ sync onto b and set ahead_; ++ then
   // just clears the flag, so b is not skipped.
   for (auto i = entryIteratorConst(); i; ++i) entryDel(i.name());
}

void Dir::notifyEntry(Name const& name) {
   notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& n) {
      n.onEntry(name);
      n.onEntityPtr(name);
   });
}

Dir::EntryIteratorConst Dir::entryIteratorConst() const {
   return EntryIteratorConst(this, entries_.begin());
}

Dir::EntryIteratorConst::EntryIteratorConst(Dir const* dir, Entries::const_iterator at)
   : dir_(dir), end_(at == dir->entries_.end()), version_(dir->version_) {
   if (!end_) name_ = at->first;
}

void Dir::EntryIteratorConst::sync() const {
   if (end_ || version_ == dir_->version_) return;
   version_ = dir_->version_;
   auto i = dir_->entries_.lower_bound(name_);
   if (i == dir_->entries_.end()) {
      end_ = true;
      return;
   }
   if (i->first == name_) return;
   // Our entry went away: stand on the next one, not yet visited.
   const_cast<Name&>(name_) = i->first;
   ahead_ = true;
}

bool Dir::EntryIteratorConst::isNull() const {
   if (!dir_) return true;
   sync();
   return end_;
}

Ptr<Entity> Dir::EntryIteratorConst::entity() const {
   if (isNull()) return Ptr<Entity>();
   return dir_->entry(name_);
}

Dir::EntryIteratorConst& Dir::EntryIteratorConst::operator++() {
   if (isNull()) return *this;
   if (ahead_) {
      ahead_ = false;
      return *this;
   }
   // Searching by name needs no stored map iterator that an erase could invalidate.
   auto i = dir_->entries_.upper_bound(name_);
   if (i == dir_->entries_.end()) {
      end_ = true;
   } else {
      name_ = i->first;
   }
   return *this;
}

Dir::NotifieeConst::~NotifieeConst() = default;

} // namespace Kiv
