// Interface::IntfStatus and Interface::EthIntfStatus: the status entity of one interface and of
// one Ethernet-style interface, the bases of the MPLS tunnel interface status. Each attribute has
// an accessor named after it and, when settable, a setter named after it followed by Is that
// compares first: an unchanged value stores nothing and notifies nobody; a changed one is stored
// and the observers' handler (on + the attribute's name) runs. Attributes of EthIntfStatus notify
// only observers of EthIntfStatus (Kiv::notifyDerived). A setter of a replicated status whose
// adapter refuses local changes (a read-only replica) raises that adapter's read-only error before
// anything changes.
//
// Attribute ids (the attribute log and the descriptors use them): IntfStatus 0x102 intfId,
// 0x103 intfConfig, 0x104 handleIntfConfig, 0x105 defaultConfig, 0x106 deviceName,
// 0x107 forwardingModel, 0x108 mtu, 0x109 maxMtu, 0x10a operStatus, 0x10b operStatusChange,
// 0x10c genId, 0x10d intfAclDrops, 0x10e counter, 0x10f active, 0x110 activeStatusChanges;
// EthIntfStatus 0x182 addr, 0x183 routedAddr, 0x184 rawLinkStatus, 0x185 debouncedLinkStatus,
// 0x186 linkStatus, 0x187 lastLinkStatusChangeTime, 0x188 linkStatusChanges, 0x189 portId,
// 0x18a portIdMin, 0x18b portIdMax, 0x18c l2Mtu, 0x18d macRxRemoteFault,
// 0x18e macRxRemoteFaultChanges, 0x18f lastMacRxRemoteFaultChange, 0x190 macRxLocalFault,
// 0x191 macRxLocalFaultChanges, 0x192 lastMacRxLocalFaultChange, 0x193 macLayerAdditionalStatus
// (a collection of strings keyed by string).
//
// Defaults: every number 0, every bool false, strings empty, enumerations their 0 enumerator,
// addresses zero, no references; intfId and genId fixed by the constructor. The entity's name is
// the interface's name (Ulvix::IntfId::stringValue()). The constants portIdMin and portIdMax are
// 1 and 0xffff; a port id outside them is still stored (the status reports what it is told).
// intfConfigIs(c) stores the reference, runs the virtual handleIntfConfig(previous) (which does
// nothing here), then notifies.
//
// Attribute-log adapters (Interface::IntfStatus::KivNboAttrLogSa and
// Interface::EthIntfStatus::KivNboAttrLogSa, the bases of a derived type's adapter): they hold
// the sending side of the base attributes — a send handler per settable attribute (the same
// names as the observer's handlers), the flow-out pass over them in id order (a derived adapter's
// pass runs it first), the begin and end markers of macLayerAdditionalStatus, and the flow-out
// state with its dirty-key set. Their records: intfConfig as the referenced configuration's
// entity id on the same output (eight zero bytes for none), strings as strings, numbers and
// enumerators as 32-bit words, bools as bools, times as seconds (Interface/IntfTypes.h), the
// address and the two value types in their codecs; +0x193 the key and the value string, -0x193
// the key. The receiving side is the derived adapter's: it decodes each record and applies it
// through the setters here. intfId and genId travel only in the derived type's creation records.
#pragma once
#include "Interface/IntfBaseAdapter.h"
#include "Interface/IntfConfig.h"
#include "Interface/IntfTypes.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/GenericIfValue.h"
#include "Kiv/Entity.h"
#include "Kiv/HashMap2018.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/StreamAdapter.h"
#include "Kiv/String.h"
#include "Ulvix/EthAddr.h"
#include "Ulvix/IntfId.h"

namespace Interface {

// The settable scalars of IntfStatus: X(id, name, Name, Type).
#define INTERFACE_INTF_STATUS_SCALARS(X)                                        \
   X(0x106, deviceName, DeviceName, Kiv::String)                                \
   X(0x107, forwardingModel, ForwardingModel, Interface::IntfForwardingModel)  \
   X(0x108, mtu, Mtu, U32)                                                       \
   X(0x109, maxMtu, MaxMtu, U32)                                                 \
   X(0x10a, operStatus, OperStatus, Interface::IntfOperStatus)                   \
   X(0x10b, operStatusChange, OperStatusChange, Interface::OperStatusChange)     \
   X(0x10f, active, Active, bool)                                                \
   X(0x110, activeStatusChanges, ActiveStatusChanges, U32)

// The settable scalars of EthIntfStatus.
#define INTERFACE_ETH_INTF_STATUS_SCALARS(X)                                                  \
   X(0x182, addr, Addr, Ulvix::EthAddr)                                                       \
   X(0x183, routedAddr, RoutedAddr, Ulvix::EthAddr)                                           \
   X(0x184, rawLinkStatus, RawLinkStatus, Interface::LinkStatus)                              \
   X(0x185, debouncedLinkStatus, DebouncedLinkStatus, Interface::LinkStatus)                  \
   X(0x186, linkStatus, LinkStatus, Interface::LinkStatus)                                    \
   X(0x187, lastLinkStatusChangeTime, LastLinkStatusChangeTime, double)                       \
   X(0x188, linkStatusChanges, LinkStatusChanges, U32)                                        \
   X(0x189, portId, PortId, Interface::EthPortId)                                             \
   X(0x18c, l2Mtu, L2Mtu, U32)                                                                \
   X(0x18d, macRxRemoteFault, MacRxRemoteFault, bool)                                         \
   X(0x18e, macRxRemoteFaultChanges, MacRxRemoteFaultChanges, U32)                            \
   X(0x18f, lastMacRxRemoteFaultChange, LastMacRxRemoteFaultChange, double)                   \
   X(0x190, macRxLocalFault, MacRxLocalFault, bool)                                           \
   X(0x191, macRxLocalFaultChanges, MacRxLocalFaultChanges, U32)                              \
   X(0x192, lastMacRxLocalFaultChange, LastMacRxLocalFaultChange, double)

class IntfStatus : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class Notifiee;
   class KivNboAttrLogSa;
   using OperStatusChange = Interface::OperStatusChange;

   static constexpr Kiv::AttributeId intfIdAttrId = 0x102;
   static constexpr Kiv::AttributeId intfConfigAttrId = 0x103;
   static constexpr Kiv::AttributeId genIdAttrId = 0x10c;
   static constexpr Kiv::AttributeId firstSubclassAttrId = 0x182;

   IntfStatus(Ulvix::IntfId const& intfId, Kiv::Ptr<IntfConfig> const& intfConfig, U32 genId);
   ~IntfStatus() override;

   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override { return &_kivType; }
   // "Interface::IntfStatus": the framework attributes, then the 15 above.
   static Kiv::KivType const _kivType;

   Ulvix::IntfId const& intfId() const { return intfId_; }
   U32 genId() const { return genId_; }
   Kiv::Ptr<IntfConfig> const& intfConfig() const { return intfConfig_; }
   void intfConfigIs(Kiv::Ptr<IntfConfig> const& config);
   Kiv::Ptr<IntfConfig> const& defaultConfig() const { return defaultConfig_; }
   Kiv::Ptr<IntfAclDrops> const& intfAclDrops() const { return intfAclDrops_; }

#define INTERFACE_ACCESSORS(id, name, Name, Type) \
   Type const& name() const { return name##_; }  \
   void name##Is(Type const& v);
   INTERFACE_INTF_STATUS_SCALARS(INTERFACE_ACCESSORS)

   // Slots after those of Kiv::Entity.
   virtual void handleIntfConfig(Kiv::Ptr<IntfConfig> const& prevIntfConfig);
   virtual Kiv::Ptr<IntfCounter const> counter() const;
   virtual Kiv::Ptr<IntfCounter> counter();
   virtual void counterIs(Kiv::Ptr<IntfCounter> const& counter);

private:
   Ulvix::IntfId intfId_;
   U32 genId_;
   Kiv::Ptr<IntfConfig> intfConfig_;
   Kiv::Ptr<IntfConfig> defaultConfig_;
   Kiv::Ptr<IntfAclDrops> intfAclDrops_;
   Kiv::Ptr<IntfCounter> counter_;
#define INTERFACE_FIELDS(id, name, Name, Type) Type name##_{};
   INTERFACE_INTF_STATUS_SCALARS(INTERFACE_FIELDS)
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class IntfStatus::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override = 0;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<IntfStatus>(n); }
   IntfStatus const* notifier() const noexcept { return kivNotifier<IntfStatus>(); }
   virtual void onIntfConfig() {}
#define INTERFACE_HANDLERS(id, name, Name, Type) virtual void on##Name() {}
   INTERFACE_INTF_STATUS_SCALARS(INTERFACE_HANDLERS)
};

class IntfStatus::Notifiee : public IntfStatus::NotifieeConst {
public:
   ~Notifiee() override = 0;
};

class EthIntfStatus : public IntfStatus {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class Notifiee;
   class KivNboAttrLogSa;
   class KivMacLayerAdditionalStatus : public Kiv::HashMap2018NodeExternKey<Kiv::String, Kiv::String> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };
   using KivMacLayerAdditionalStatusColl = Kiv::HashMap2018<KivMacLayerAdditionalStatus, Kiv::String, Kiv::String>;

   static constexpr Kiv::AttributeId macLayerAdditionalStatusAttrId = 0x193;
   static constexpr Kiv::AttributeId firstSubclassAttrId = 0x202;

   EthIntfStatus(Ulvix::IntfId const& intfId, Kiv::Ptr<IntfConfig> const& intfConfig, U32 genId);
   ~EthIntfStatus() override;

   Kiv::KivType const* fwkType() const override { return &_kivType; }
   // "Interface::EthIntfStatus": the framework attributes, IntfStatus's, then the 18 above.
   static Kiv::KivType const _kivType;

   INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_ACCESSORS)
   static EthPortId portIdMin() { return EthPortId(1); }
   static EthPortId portIdMax() { return EthPortId(0xffff); }

   // The additional MAC-layer status texts by name; an absent key answers the empty text.
   Kiv::String macLayerAdditionalStatus(Kiv::String const& key) const { return macLayerAdditionalStatus_.value(key); }
   U32 macLayerAdditionalStatusSize() const { return static_cast<U32>(macLayerAdditionalStatus_.size()); }
   bool macLayerAdditionalStatusContains(Kiv::String const& key) const { return macLayerAdditionalStatus_.contains(key); }
   KivMacLayerAdditionalStatusColl::IteratorConst macLayerAdditionalStatusIteratorConst() const {
      return macLayerAdditionalStatus_.iterator();
   }
   KivMacLayerAdditionalStatusColl const& kivMacLayerAdditionalStatusColl() const { return macLayerAdditionalStatus_; }
   KivMacLayerAdditionalStatusColl& kivMacLayerAdditionalStatusColl() { return macLayerAdditionalStatus_; }
   void macLayerAdditionalStatusIs(Kiv::String const& key, Kiv::String const& value);
   // Removes the member and answers its text (the empty text when absent: nothing changes).
   Kiv::String macLayerAdditionalStatusDel(Kiv::String key);
   void macLayerAdditionalStatusNotify(Kiv::String const& key) const;

private:
   INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_FIELDS)
   KivMacLayerAdditionalStatusColl macLayerAdditionalStatus_;
};

class EthIntfStatus::NotifieeConst : public IntfStatus::NotifieeConst {
public:
   ~NotifieeConst() override = 0;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<EthIntfStatus>(n); }
   EthIntfStatus const* notifier() const noexcept { return kivNotifier<EthIntfStatus>(); }
   INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_HANDLERS)
   virtual void onMacLayerAdditionalStatus(Kiv::String) {}
   virtual void onMacLayerAdditionalStatuskivImmediate() {}
   virtual void onMacLayerAdditionalStatus() {}
};

class EthIntfStatus::Notifiee : public EthIntfStatus::NotifieeConst {
public:
   ~Notifiee() override = 0;
};

#undef INTERFACE_ACCESSORS
#undef INTERFACE_FIELDS
#undef INTERFACE_HANDLERS

namespace KivIntfDetail {

inline constexpr U32 scalarFlags = 0xb80003ff;
inline constexpr U32 collectionFlags = 0xb80103ff;
inline constexpr U32 functionFlags = 0x101000ff;
inline constexpr U32 constFlags = 0x100000ff;

inline constexpr Kiv::KivParam paramsHandleIntfConfig[] = {
   {"prevIntfConfig", "Interface::IntfConfig"},
   {nullptr, nullptr},
};

template <typename T>
constexpr Kiv::KivType const* typeOf() {
   if constexpr (std::is_same_v<T, IntfForwardingModel>) return &_kivType_IntfForwardingModel;
   else if constexpr (std::is_same_v<T, IntfOperStatus>) return &_kivType_IntfOperStatus;
   else if constexpr (std::is_same_v<T, LinkStatus>) return &_kivType_LinkStatus;
   else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, U32> || std::is_same_v<T, double> ||
                      std::is_same_v<T, Kiv::String>)
      return &Kiv::Builtin<T>::_kivType;
   else return &Kiv::PlatformType<T>::_kivType;
}

} // namespace KivIntfDetail

#define INTERFACE_ATTR(owner, id, name, Type) \
   {#name, &owner::_kivType, KivIntfDetail::typeOf<Type>(), nullptr, nullptr, nullptr, id, KivIntfDetail::scalarFlags},
#define INTERFACE_INTF_ATTR(id, name, Name, Type) INTERFACE_ATTR(IntfStatus, id, name, Type)
#define INTERFACE_ETH_ATTR(id, name, Name, Type) INTERFACE_ATTR(EthIntfStatus, id, name, Type)

// IntfStatus's attributes in id order: the settable scalars interleave with the others.
#define INTERFACE_INTF_STATUS_TABLE                                                                        \
   {"intfId", &IntfStatus::_kivType, &Kiv::PlatformType<Ulvix::IntfId>::_kivType, nullptr, nullptr,       \
    nullptr, 0x102, KivIntfDetail::constFlags},                                                                          \
   {"intfConfig", &IntfStatus::_kivType, &IntfConfig::_kivType, nullptr, nullptr, nullptr, 0x103,         \
    KivIntfDetail::scalarFlags},                                                                                         \
   {"handleIntfConfig", &IntfStatus::_kivType, nullptr, nullptr, nullptr, KivIntfDetail::paramsHandleIntfConfig, 0x104,  \
    KivIntfDetail::functionFlags},                                                                                       \
   {"defaultConfig", &IntfStatus::_kivType, &IntfConfig::_kivType, nullptr, nullptr, nullptr, 0x105,      \
    KivIntfDetail::constFlags},                                                                                          \
   INTERFACE_INTF_ATTR(0x106, deviceName, DeviceName, Kiv::String)                                         \
   INTERFACE_INTF_ATTR(0x107, forwardingModel, ForwardingModel, IntfForwardingModel)                       \
   INTERFACE_INTF_ATTR(0x108, mtu, Mtu, U32)                                                               \
   INTERFACE_INTF_ATTR(0x109, maxMtu, MaxMtu, U32)                                                         \
   INTERFACE_INTF_ATTR(0x10a, operStatus, OperStatus, IntfOperStatus)                                      \
   INTERFACE_INTF_ATTR(0x10b, operStatusChange, OperStatusChange, OperStatusChange)                        \
   {"genId", &IntfStatus::_kivType, &Kiv::Builtin<U32>::_kivType, nullptr, nullptr, nullptr, 0x10c,       \
    KivIntfDetail::constFlags},                                                                                          \
   {"intfAclDrops", &IntfStatus::_kivType, &IntfAclDrops::_kivType, nullptr, nullptr, nullptr, 0x10d,     \
    KivIntfDetail::constFlags},                                                                                          \
   {"counter", &IntfStatus::_kivType, &IntfCounter::_kivType, nullptr, nullptr, nullptr, 0x10e,           \
    KivIntfDetail::constFlags},                                                                                          \
   INTERFACE_INTF_ATTR(0x10f, active, Active, bool)                                                        \
   INTERFACE_INTF_ATTR(0x110, activeStatusChanges, ActiveStatusChanges, U32)

// The framework's attributes of every entity, first in each table.
#define INTERFACE_FRAMEWORK_TABLE                                                                          \
   {"name", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, nullptr, nullptr, nullptr, 0x82,  \
    0x180002ff},                                                                                          \
   {"fullName", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, nullptr, nullptr, nullptr,    \
    0x8d, 0x100000ff},                                                                                    \
   {"parent", &Kiv::Entity::_kivType, &Kiv::Entity::_kivType, nullptr, nullptr, nullptr, 0x8a,           \
    0x382002ff},                                                                                          \
   {"parentAttrName", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr,     \
    nullptr, 0x8b, 0x100000ff},                                                                           \
   {"entity", &Kiv::Entity::_kivType, &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::String>::_kivType,       \
    nullptr, nullptr, 0x8f, 0x102100ff},

// IntfStatus's descriptor table: the framework attributes, then its 15.
inline constexpr Kiv::KivAttr kivIntfStatusAttrs[20] = {
   INTERFACE_FRAMEWORK_TABLE
   INTERFACE_INTF_STATUS_TABLE
};

// EthIntfStatus's descriptor table: IntfStatus's, then its 18 (a derived type's descriptor
// copies it before its own attributes).
inline constexpr Kiv::KivAttr kivEthIntfStatusAttrs[38] = {
   INTERFACE_FRAMEWORK_TABLE
   INTERFACE_INTF_STATUS_TABLE
   INTERFACE_ETH_ATTR(0x182, addr, Addr, Ulvix::EthAddr)
   INTERFACE_ETH_ATTR(0x183, routedAddr, RoutedAddr, Ulvix::EthAddr)
   INTERFACE_ETH_ATTR(0x184, rawLinkStatus, RawLinkStatus, LinkStatus)
   INTERFACE_ETH_ATTR(0x185, debouncedLinkStatus, DebouncedLinkStatus, LinkStatus)
   INTERFACE_ETH_ATTR(0x186, linkStatus, LinkStatus, LinkStatus)
   INTERFACE_ETH_ATTR(0x187, lastLinkStatusChangeTime, LastLinkStatusChangeTime, double)
   INTERFACE_ETH_ATTR(0x188, linkStatusChanges, LinkStatusChanges, U32)
   INTERFACE_ETH_ATTR(0x189, portId, PortId, EthPortId)
   {"portIdMin", &EthIntfStatus::_kivType, &Kiv::PlatformType<EthPortId>::_kivType, nullptr, nullptr, nullptr,
    0x18a, KivIntfDetail::constFlags},
   {"portIdMax", &EthIntfStatus::_kivType, &Kiv::PlatformType<EthPortId>::_kivType, nullptr, nullptr, nullptr,
    0x18b, KivIntfDetail::constFlags},
   INTERFACE_ETH_ATTR(0x18c, l2Mtu, L2Mtu, U32)
   INTERFACE_ETH_ATTR(0x18d, macRxRemoteFault, MacRxRemoteFault, bool)
   INTERFACE_ETH_ATTR(0x18e, macRxRemoteFaultChanges, MacRxRemoteFaultChanges, U32)
   INTERFACE_ETH_ATTR(0x18f, lastMacRxRemoteFaultChange, LastMacRxRemoteFaultChange, double)
   INTERFACE_ETH_ATTR(0x190, macRxLocalFault, MacRxLocalFault, bool)
   INTERFACE_ETH_ATTR(0x191, macRxLocalFaultChanges, MacRxLocalFaultChanges, U32)
   INTERFACE_ETH_ATTR(0x192, lastMacRxLocalFaultChange, LastMacRxLocalFaultChange, double)
   {"macLayerAdditionalStatus", &EthIntfStatus::_kivType, &Kiv::Builtin<Kiv::String>::_kivType,
    &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, 0x193, KivIntfDetail::collectionFlags},
};

#undef INTERFACE_ATTR
#undef INTERFACE_INTF_ATTR
#undef INTERFACE_ETH_ATTR
#undef INTERFACE_INTF_STATUS_TABLE
#undef INTERFACE_FRAMEWORK_TABLE


// The sending side of IntfStatus's attributes. The derived adapter provides the entity (its
// kivNotifierEntity()) and receives.
class IntfStatus::KivNboAttrLogSa : public KivIntfDetail::BaseAdapter<IntfStatus::KivNboAttrLogSa, IntfStatus> {
public:
   struct KivRefIntfConfig {
      using Target = IntfConfig;
      static constexpr Kiv::AttributeId id = 0x103;
      static constexpr char const name[] = "intfConfig";
      static Target const* get(IntfStatus& e) { return e.intfConfig().ptr(); }
      static void set(IntfStatus& e, Target const* t) { e.intfConfigIs(Kiv::Ptr<IntfConfig>(const_cast<Target*>(t))); }
   };

   using BaseAdapter::BaseAdapter;

   // Send handlers of the settable attributes, in id order.
   virtual void onIntfConfig();
#define INTERFACE_SEND_HANDLERS(id, name, Name, Type) virtual void on##Name();
   INTERFACE_INTF_STATUS_SCALARS(INTERFACE_SEND_HANDLERS)

   static Kiv::AttrLog::FlowStep<KivNboAttrLogSa> const kivFlowSteps[9];
};

// The sending side of EthIntfStatus's attributes (and IntfStatus's before them).
class EthIntfStatus::KivNboAttrLogSa : public IntfStatus::KivNboAttrLogSa {
public:
   class FlowOut;
   using EntityType = EthIntfStatus;
   struct KivCollMacLayerAdditionalStatus {
      using Key = Kiv::String;
      using Value = Kiv::String;
      static constexpr bool instantiating = false;
      static constexpr Kiv::AttributeId id = 0x193;
      static constexpr char const name[] = "macLayerAdditionalStatus";
      static auto& members(EthIntfStatus& e) { return e.kivMacLayerAdditionalStatusColl(); }
      static void set(EthIntfStatus& e, Key const& k, Value const& v) { e.macLayerAdditionalStatusIs(k, v); }
      static void del(EthIntfStatus& e, Key const& k) { e.macLayerAdditionalStatusDel(k); }
      static auto& dirty(FlowOut& fo);
   };

   KivNboAttrLogSa(Kiv_BitSet flags, U32 number, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out);
   ~KivNboAttrLogSa() override;

   Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId id) override;
   void freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) override;
   void doHandleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type, U32 number,
                                Kiv::NboAttrLog::FlowIn* flowIn) override;
   Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                Kiv::ConnectDesc const& desc, bool skipFull,
                                                Kiv::AttributeId start) override;
   // {0x193}: the collection a new connection copies in full.
   Kiv::AttributeId const* attrIdsReqSync() const override;

   INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_SEND_HANDLERS)
   virtual void onMacLayerAdditionalStatus(Kiv::String key);
   bool kivHandleMacLayerAdditionalStatusSerializeColl();

   EthIntfStatus* kivEntity() const {
      return static_cast<EthIntfStatus*>(const_cast<Kiv::Entity*>(kivNotifierEntity()));
   }
   FlowOut* flowOut() const;
   static Kiv::AttrLog::FlowStep<KivNboAttrLogSa> const kivFlowSteps[25];
};
#undef INTERFACE_SEND_HANDLERS

class EthIntfStatus::KivNboAttrLogSa::FlowOut : public IntfStatus::KivNboAttrLogSa::FlowOut {
public:
   class KivKivIsMacLayerAdditionalStatusDirty : public Kiv::HashMap2018NodeExternKey<Kiv::String, bool> {
   public:
      using HashMap2018NodeExternKey::HashMap2018NodeExternKey;
   };
   FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
           bool skipFull, Kiv::AttributeId start);
   ~FlowOut() override;
   bool hasDirtyCollKeys() const override;
   Kiv::HashMap2018<KivKivIsMacLayerAdditionalStatusDirty, Kiv::String, bool> kivIsMacLayerAdditionalStatusDirty_;
};

inline auto& EthIntfStatus::KivNboAttrLogSa::KivCollMacLayerAdditionalStatus::dirty(FlowOut& fo) {
   return fo.kivIsMacLayerAdditionalStatusDirty_;
}

} // namespace Interface
