// Interface::IntfStatusDirBase: the base of a directory of interface statuses. It owns four
// attributes that mean something to the interface library only: 0x102 genIdMarker (U32),
// 0x103 counterDir (a reference to an entity, set without notification), 0x104 counterDirPath and
// 0x105 dropCounterDirPath (strings). Setters compare first and notify onGenIdMarker,
// onCounterDirPath and onDropCounterDirPath; a derived type's members start at 0x182. A setter of
// a replicated directory whose adapter refuses local changes raises its read-only error first.
//
// Its attribute-log adapter (Interface::IntfStatusDirBase::KivNboAttrLogSa, the base of a derived
// directory's adapter) holds the sending side of the three notified attributes: send handlers
// named as the observer's, the flow-out pass over them in id order, and the flow-out state
// (Interface::IntfStatusDirBase::KivNboAttrLogSa::FlowOut; both from Interface/IntfBaseAdapter.h). genIdMarker travels as a 32-bit word,
// the paths as strings; counterDir does not travel. The receiving side is the derived adapter's.
#pragma once
#include "Interface/IntfBaseAdapter.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/String.h"

namespace Interface {

class IntfStatusDirBase : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class Notifiee;
   class KivNboAttrLogSa;

   static constexpr Kiv::AttributeId genIdMarkerAttrId = 0x102;
   static constexpr Kiv::AttributeId counterDirAttrId = 0x103;
   static constexpr Kiv::AttributeId counterDirPathAttrId = 0x104;
   static constexpr Kiv::AttributeId dropCounterDirPathAttrId = 0x105;
   static constexpr Kiv::AttributeId firstSubclassAttrId = 0x182;

   explicit IntfStatusDirBase(Kiv::Name const& name);
   ~IntfStatusDirBase() override;

   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }
   // "Interface::IntfStatusDirBase": the framework attributes, then the four above.
   static Kiv::KivType const _kivType;

   U32 genIdMarker() const { return genIdMarker_; }
   void genIdMarkerIs(U32 v);
   Kiv::Ptr<Kiv::Entity> const& counterDir() const { return counterDir_; }
   void counterDirIs(Kiv::Ptr<Kiv::Entity> const& dir) { counterDir_ = dir; }
   Kiv::String const& counterDirPath() const { return counterDirPath_; }
   void counterDirPathIs(Kiv::String const& v);
   Kiv::String const& dropCounterDirPath() const { return dropCounterDirPath_; }
   void dropCounterDirPathIs(Kiv::String const& v);

private:
   U32 genIdMarker_ = 0;
   Kiv::Ptr<Kiv::Entity> counterDir_;
   Kiv::String counterDirPath_;
   Kiv::String dropCounterDirPath_;
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class IntfStatusDirBase::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override = 0;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<IntfStatusDirBase>(n); }
   IntfStatusDirBase const* notifier() const noexcept { return kivNotifier<IntfStatusDirBase>(); }
   virtual void onGenIdMarker() {}
   virtual void onCounterDirPath() {}
   virtual void onDropCounterDirPath() {}
};

class IntfStatusDirBase::Notifiee : public IntfStatusDirBase::NotifieeConst {
public:
   ~Notifiee() override = 0;
};

// The descriptor table: the framework attributes, then the four above (a derived type's
// descriptor copies it before its own attributes).
inline constexpr Kiv::KivAttr kivIntfStatusDirBaseAttrs[9] = {
   {"name", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, nullptr, nullptr, nullptr, 0x82, 0x180002ff},
   {"fullName", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, nullptr, nullptr, nullptr, 0x8d, 0x100000ff},
   {"parent", &Kiv::Entity::_kivType, &Kiv::Entity::_kivType, nullptr, nullptr, nullptr, 0x8a, 0x382002ff},
   {"parentAttrName", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, nullptr,
    0x8b, 0x100000ff},
   {"entity", &Kiv::Entity::_kivType, &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr,
    nullptr, 0x8f, 0x102100ff},
   {"genIdMarker", &IntfStatusDirBase::_kivType, &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, nullptr,
    IntfStatusDirBase::genIdMarkerAttrId, 0xb80003ff},
   {"counterDir", &IntfStatusDirBase::_kivType, &Kiv::Entity::_kivType, nullptr, nullptr, nullptr,
    IntfStatusDirBase::counterDirAttrId, 0xb80003ff},
   {"counterDirPath", &IntfStatusDirBase::_kivType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr,
    nullptr, IntfStatusDirBase::counterDirPathAttrId, 0xb80003ff},
   {"dropCounterDirPath", &IntfStatusDirBase::_kivType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr,
    nullptr, IntfStatusDirBase::dropCounterDirPathAttrId, 0xb80003ff},
};

class IntfStatusDirBase::KivNboAttrLogSa
   : public KivIntfDetail::BaseAdapter<IntfStatusDirBase::KivNboAttrLogSa, IntfStatusDirBase> {
public:
   using BaseAdapter::BaseAdapter;

   virtual void onGenIdMarker();
   virtual void onCounterDirPath();
   virtual void onDropCounterDirPath();

   static Kiv::AttrLog::FlowStep<KivNboAttrLogSa> const kivFlowSteps[3];
};

} // namespace Interface
