// The entities an interface status refers to: Interface::IntfConfig (the interface's
// configuration), Interface::IntfAclDrops (its ACL drop counters) and Interface::IntfCounter (its
// counters). Only what the MPLS library's tunnel-interface status needs of them is here: each is a
// named entity; IntfConfig also replicates through the attribute log, so that a reference to it
// can be resolved by a replica (its orphan record carries the type name and the entity's name; it
// has no attributes of its own on the log).
//
// The interface library registers its replicated type with the framework's registry when a host
// asks for it (Interface::registerTypes()); the MPLS library does not register platform types.
#pragma once
#include "Kiv/AttrLogAdapter.h"
#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/Ptr.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/String.h"

namespace Interface {

class IntfConfig : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class KivNboAttrLogSa;

   explicit IntfConfig(Kiv::Name const& name);
   ~IntfConfig() override;

   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }
   // "Interface::IntfConfig": the framework attributes only; built from an attribute log.
   static Kiv::KivType const _kivType;

   bool kivHasAttrLogInterface() const override { return true; }
   Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags,
                                                           U32 number,
                                                           Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) override;

private:
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class IntfConfig::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<IntfConfig>(n); }
   IntfConfig const* notifier() const noexcept { return kivNotifier<IntfConfig>(); }
};

// The adapter of a configuration on one output: its orphan record, nothing else.
class IntfConfig::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {
public:
   KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<IntfConfig> const& entity, U32 number,
                   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out);
   ~KivNboAttrLogSa() override;

   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override;
   Kiv::Entity const* kivNotifierEntity() const override { return kivEntity(); }
   Kiv::Entity* kivNotifierEntity() override { return kivEntity(); }
   void doSerializeOrphan() override;
   void doHandleAttrDeserialization(Kiv::AttributeId id, bool flag, U32 number,
                                    Kiv::Ptr<Kiv::NboAttrLog::In> const& in) override;
   Kiv::Ptr<Kiv::StreamAdapter> cloneSa() override;

   IntfConfig* kivEntity() const { return const_cast<IntfConfig*>(kivNotifier<IntfConfig>()); }
   static Kiv::Ptr<Kiv::Entity> kivNewEntityForAttrLog(Kiv::Ptr<Kiv::NboAttrLog::In> const& in, U32 flags,
                                                       U32 number);
};

class IntfAclDrops : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   explicit IntfAclDrops(Kiv::Name const& name);
   ~IntfAclDrops() override;
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }
   static Kiv::KivType const _kivType;

private:
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class IntfCounter : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   explicit IntfCounter(Kiv::Name const& name);
   ~IntfCounter() override;
   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }
   static Kiv::KivType const _kivType;

private:
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

// Registers the interface library's replicated types (Interface::IntfConfig) with the framework's
// registry; a second call changes nothing.
void registerTypes();

} // namespace Interface
