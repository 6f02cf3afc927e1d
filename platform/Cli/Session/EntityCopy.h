// Cli::Session::EntityCopy and Cli::Session::AttributeFilter: the CLI session library's generic
// copy of an entity's attributes from one configuration tree to another.
//
// doCopyEntityAttrs(dest, src, path, filter) walks the source's own attributes through
// reflection (every declared attribute of its type and bases, the framework's entity attributes
// and functions excluded) and writes each one the filter does not name onto the destination:
//    scalar        set when the destination's value differs from the source's;
//    collection    each source member set when absent or different in the destination, then
//                  each destination member the source lacks removed;
//    anything else (child, instantiating collection, reference, collection of references)
//                  cannot be copied generically: Kiv::InternalException
//                  "cannot copy <Type>::<attr> at <path>: not a value attribute".
// The answer is true when anything was written or removed. An exception leaves what was written
// before it. The destination must be of the source's type or derived from it (Kiv::TypeException
// otherwise); a null destination or source raises Kiv::RangeException.
//
// Every call is recorded (destination, source, path, filter, answer) so that a caller's use of
// the copy can be checked; clearCalls() forgets them.
#pragma once
#include "Kiv/Entity.h"
#include "Kiv/NotifieeList.h"
#include "Kiv/Ptr.h"
#include "Kiv/String.h"

#include <set>
#include <vector>

namespace Cli::Session {

// The names of the attributes that a generic copy leaves alone. An entity built without
// arguments; its own attribute is `attributeName` (258), a set of attribute names.
class AttributeFilter : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   static Kiv::KivType const _kivType;

   AttributeFilter();
   ~AttributeFilter() override;
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }

   // Names (true) or no longer names (false) the attribute; a change notifies onAttributeName.
   void attributeNameIs(Kiv::String const& name, bool filtered);
   bool attributeName(Kiv::String const& name) const { return names_.count(name) != 0; }
   std::size_t attributeNames() const { return names_.size(); }

private:
   std::set<Kiv::String> names_;
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class AttributeFilter::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override {
      kivNotifierIs<AttributeFilter>(n);
   }
   AttributeFilter const* notifier() const noexcept { return kivNotifier<AttributeFilter>(); }
   virtual void onAttributeName(Kiv::String) {}
};

class EntityCopy : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   struct Call {
      Kiv::Ptr<Kiv::Entity> dest;
      Kiv::Ptr<Kiv::Entity const> src;
      Kiv::String path;
      Kiv::Ptr<AttributeFilter const> filter;
      bool changed = false;
   };

   EntityCopy();
   ~EntityCopy() override;

   bool doCopyEntityAttrs(Kiv::Ptr<Kiv::Entity> const& dest, Kiv::Ptr<Kiv::Entity const> const& src,
                          Kiv::String const& path, Kiv::Ptr<AttributeFilter const> const& filter);

   std::vector<Call> const& calls() const { return calls_; }
   void clearCalls() { calls_.clear(); }

private:
   std::vector<Call> calls_;
};

Kiv::Ptr<EntityCopy> entityCopyFactory();

} // namespace Cli::Session
