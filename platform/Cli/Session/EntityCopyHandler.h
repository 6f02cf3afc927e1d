// Cli::Session::EntityCopyHandler and Cli::Session::EntityCopyGlobalSessionHandler: the bases of a
// type's own copy handler, which the CLI session library asks to copy that type's entities
// instead of copying them generically (Cli/Session/EntityCopy.h).
//
// EntityCopyHandler is an entity built without arguments (its name is empty). It declares the two
// virtual operations the library calls, reachable through reflection as functions:
//    handleEntity(ec, dest, src, path)   258: copies src onto dest; true when anything changed.
//                                        This base copies generically, with no filter.
//    resolveEntityPtr(ec, srcTarget)     259: where a reference to srcTarget points in the
//                                        destination tree (reflection answers the entity).
// It owns the notifiee list of the whole family.
//
// EntityCopyGlobalSessionHandler adds the session's bookkeeping attributes, which handlers
// derived from it leave alone: sessionStatus (386), copied (387), handlerTable (388), handlerDir
// (389), externalDest (390) and the keyed postAttributeCopy (392; 391 is unused), each notifying
// its observer handler. Its resolveEntityPtr answers the source target itself (a copy keeps
// references into the tree it came from) and marks it external when externalDest is set. A type
// derived from it adds its own attributes from 514 (0x202).
#pragma once
#include "Cli/Session/EntityCopy.h"
#include "Kiv/Entity.h"
#include "Kiv/NotifieeList.h"
#include "Kiv/Ptr.h"
#include "Kiv/String.h"

#include <map>

namespace Cli::Session {

// The destination of a copied reference.
struct PtrTarget {
   Kiv::Ptr<Kiv::Entity const> entity;
   bool external = false;
};

class EntityCopyHandler : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   static Kiv::KivType const _kivType;

   EntityCopyHandler();
   ~EntityCopyHandler() override;
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }

   virtual bool handleEntity(Kiv::Ptr<EntityCopy> const& ec, Kiv::Ptr<Kiv::Entity> const& dest,
                             Kiv::Ptr<Kiv::Entity const> const& src, Kiv::String path);
   virtual PtrTarget resolveEntityPtr(Kiv::Ptr<EntityCopy> const& ec,
                                      Kiv::Ptr<Kiv::Entity const> const& srcTarget);

private:
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class EntityCopyHandler::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override {
      kivNotifierIs<EntityCopyHandler>(n);
   }
   EntityCopyHandler const* notifier() const noexcept { return kivNotifier<EntityCopyHandler>(); }
};

class EntityCopyGlobalSessionHandler : public EntityCopyHandler {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   static Kiv::KivType const _kivType;

   EntityCopyGlobalSessionHandler();
   ~EntityCopyGlobalSessionHandler() override;
   Kiv::KivType const* fwkType() const override { return &_kivType; }

   PtrTarget resolveEntityPtr(Kiv::Ptr<EntityCopy> const& ec,
                              Kiv::Ptr<Kiv::Entity const> const& srcTarget) override;

   U32 sessionStatus() const { return sessionStatus_; }
   void sessionStatusIs(U32 v);
   U32 copied() const { return copied_; }
   void copiedIs(U32 v);
   Kiv::Name const& handlerTable() const { return handlerTable_; }
   void handlerTableIs(Kiv::Name const& v);
   Kiv::Name const& handlerDir() const { return handlerDir_; }
   void handlerDirIs(Kiv::Name const& v);
   bool externalDest() const { return externalDest_; }
   void externalDestIs(bool v);
   bool postAttributeCopy(Kiv::String const& attr) const;
   void postAttributeCopyIs(Kiv::String const& attr, bool v);

private:
   U32 sessionStatus_ = 0;
   U32 copied_ = 0;
   Kiv::Name handlerTable_;
   Kiv::Name handlerDir_;
   bool externalDest_ = false;
   std::map<Kiv::String, bool> postAttributeCopy_;
};

class EntityCopyGlobalSessionHandler::NotifieeConst : public EntityCopyHandler::NotifieeConst {
public:
   ~NotifieeConst() override;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override {
      kivNotifierIs<EntityCopyGlobalSessionHandler>(n);
   }
   EntityCopyGlobalSessionHandler const* notifier() const noexcept {
      return kivNotifier<EntityCopyGlobalSessionHandler>();
   }
   virtual void onSessionStatus() {}
   virtual void onCopied() {}
   virtual void onHandlerTable() {}
   virtual void onHandlerDir() {}
   virtual void onExternalDest() {}
   virtual void onPostAttributeCopy(Kiv::String) {}
   virtual void onPostAttributeCopy() {}
};

} // namespace Cli::Session
