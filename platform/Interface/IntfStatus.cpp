/*
 * Stores the status of an interface and sends its changes to attribute-log outputs. A generated
 * setter returns early on an equal value, then passes the write gate, stores and notifies; the
 * adapters have send handlers of the same names that write the new value as a record. A flow-out
 * pass instead walks a table of steps in id order. EthIntfStatus adds its attributes to those of
 * IntfStatus and shares its one observer list. The scalar lists in the header generate setters,
 * handlers and steps, so a new entry there also needs the fixed array sizes and the descriptor
 * tables adjusted.
 */
#include "Interface/IntfStatus.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/GenericIfValue.h"

namespace Interface {

// The 20 is the length of kivIntfStatusAttrs: 5 framework attributes and the 15 of this class.
KIV_CONSTINIT Kiv::KivType const IntfStatus::_kivType = {
   "Interface::IntfStatus", &Kiv::Entity::_kivType, kivIntfStatusAttrs, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfStatus>(), 20, Kiv::KindWord::entity};

// The 38 counts inherited rows too, because the table repeats them: 20 from IntfStatus and 18
// added here.
KIV_CONSTINIT Kiv::KivType const EthIntfStatus::_kivType = {
   "Interface::EthIntfStatus", &IntfStatus::_kivType, kivEthIntfStatusAttrs, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<EthIntfStatus>(), 38, Kiv::KindWord::entity};

// ---- IntfStatus

IntfStatus::IntfStatus(Ulvix::IntfId const& intfId, Kiv::Ptr<IntfConfig> const& intfConfig, U32 genId)
   : Kiv::Entity(Kiv::Name(intfId.stringValue())), intfId_(intfId), genId_(genId), intfConfig_(intfConfig) {}

IntfStatus::~IntfStatus() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

IntfStatus::NotifieeConst::~NotifieeConst() = default;
IntfStatus::Notifiee::~Notifiee() = default;

void IntfStatus::intfConfigIs(Kiv::Ptr<IntfConfig> const& config) {
   if (intfConfig_ == config) return;
   Kiv::AttrLog::writeGate(kivNotifieeList_, intfConfigAttrId, "intfConfig");
   // Keeps the old reference across the overwrite: handleIntfConfig() is given the previous
   // configuration at a point where intfConfig_ already holds the new one.
   Kiv::Ptr<IntfConfig> const previous = intfConfig_;
   intfConfig_ = config;
   handleIntfConfig(previous);
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onIntfConfig);
}

// For the entry mtu this makes mtuIs(U32 const&), which compares and stores mtu_ and calls onMtu.
// The gate stands between the comparison and the store, so an equal value never reaches it and a
// refused write leaves the field as it was.
#define INTERFACE_SETTER(id, name, Name, Type)                            \
   void IntfStatus::name##Is(Type const& v) {                            \
      if (name##_ == v) return;                                          \
      Kiv::AttrLog::writeGate(kivNotifieeList_, id, #name);              \
      name##_ = v;                                                       \
      Kiv::notify(kivNotifieeList_, &NotifieeConst::on##Name);           \
   }
INTERFACE_INTF_STATUS_SCALARS(INTERFACE_SETTER)
#undef INTERFACE_SETTER

void IntfStatus::handleIntfConfig(Kiv::Ptr<IntfConfig> const&) {}
Kiv::Ptr<IntfCounter const> IntfStatus::counter() const { return counter_; }
Kiv::Ptr<IntfCounter> IntfStatus::counter() { return counter_; }
// Unlike the generated setters, this one stores without comparing, gating or notifying, and
// counter has no flow step.
void IntfStatus::counterIs(Kiv::Ptr<IntfCounter> const& counter) { counter_ = counter; }

// ---- EthIntfStatus

EthIntfStatus::EthIntfStatus(Ulvix::IntfId const& intfId, Kiv::Ptr<IntfConfig> const& intfConfig, U32 genId)
   : IntfStatus(intfId, intfConfig, genId) {}

// Empties the map directly, so no removal is announced for its keys. The observer list is released
// later, in ~IntfStatus().
EthIntfStatus::~EthIntfStatus() { macLayerAdditionalStatus_.clear(); }

EthIntfStatus::NotifieeConst::~NotifieeConst() = default;
EthIntfStatus::Notifiee::~Notifiee() = default;

// Goes through notifieeList() because kivNotifieeList_ is private to IntfStatus. The time
// attributes compare as doubles: NaN never equals itself, so setting NaN twice stores and notifies
// twice.
#define INTERFACE_SETTER(id, name, Name, Type)                                              \
   void EthIntfStatus::name##Is(Type const& v) {                                           \
      if (name##_ == v) return;                                                            \
      Kiv::AttrLog::writeGate(*notifieeList(), id, #name);                                 \
      name##_ = v;                                                                         \
      Kiv::notifyDerived(*notifieeList(), &EthIntfStatus::NotifieeConst::on##Name);        \
   }
INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_SETTER)
#undef INTERFACE_SETTER

void EthIntfStatus::macLayerAdditionalStatusIs(Kiv::String const& key, Kiv::String const& value) {
   // Looks for the node instead of asking for the value, since an absent key also answers the
   // empty text. Setting a new key to the empty text therefore still goes on to set().
   if (auto const* n = macLayerAdditionalStatus_.find(key); n && n->value() == value) return;
   Kiv::AttrLog::writeGate(*notifieeList(), macLayerAdditionalStatusAttrId, "macLayerAdditionalStatus");
   if (macLayerAdditionalStatus_.set(key, value) != Kiv::SetResult::unchanged) macLayerAdditionalStatusNotify(key);
}

// Takes the key by value so that it stays usable for the notification even if the caller's string
// lived in the removed member. An empty result means either an absent key or a stored empty text;
// only a macLayerAdditionalStatusContains() call beforehand tells them apart.
Kiv::String EthIntfStatus::macLayerAdditionalStatusDel(Kiv::String key) {
   if (!macLayerAdditionalStatus_.contains(key)) return Kiv::String();
   Kiv::AttrLog::writeGate(*notifieeList(), macLayerAdditionalStatusAttrId, "macLayerAdditionalStatus");
   Kiv::String old;
   if (macLayerAdditionalStatus_.remove(key, old)) macLayerAdditionalStatusNotify(key);
   return old;
}

// Serves both setting and removal. The observer receives the key alone and has to look it up to
// tell a new text from a removed member.
void EthIntfStatus::macLayerAdditionalStatusNotify(Kiv::String const& key) const {
   Kiv::notifyDerived<EthIntfStatus::NotifieeConst>(*notifieeList(), [&](EthIntfStatus::NotifieeConst& n) {
      n.onMacLayerAdditionalStatus(key);
   });
}

// ---- IntfStatus's adapter

Kiv::AttrLog::FlowStep<IntfStatus::KivNboAttrLogSa> const IntfStatus::KivNboAttrLogSa::kivFlowSteps[9] = {
   {0x103, &KivNboAttrLogSa::onIntfConfig, nullptr},
#define INTERFACE_STEP(id, name, Name, Type) {id, &KivNboAttrLogSa::on##Name, nullptr},
   INTERFACE_INTF_STATUS_SCALARS(INTERFACE_STEP)
};

void IntfStatus::KivNboAttrLogSa::onIntfConfig() { Kiv::AttrLog::onReference<KivRefIntfConfig>(*this); }

// The macro parameter also replaces name in kivEntity()->name(): for 0x108 the body calls
// kivEntity()->mtu(), not the accessor of the entity's name.
#define INTERFACE_SEND(id, name, Name, Type)                                                     \
   void IntfStatus::KivNboAttrLogSa::on##Name() {                                               \
      Kiv::AttrLog::sendScalar(*this, id, #name, [this](Kiv::NboAttrLog::Out& o) {               \
         Kiv::NboAttrLog::write(o, kivEntity()->name());                                         \
      });                                                                                        \
   }
INTERFACE_INTF_STATUS_SCALARS(INTERFACE_SEND)
#undef INTERFACE_SEND

// ---- EthIntfStatus's adapter

Kiv::AttrLog::FlowStep<EthIntfStatus::KivNboAttrLogSa> const EthIntfStatus::KivNboAttrLogSa::kivFlowSteps[25] = {
   {0x103, &IntfStatus::KivNboAttrLogSa::onIntfConfig, nullptr},
#define INTERFACE_BASE_STEP(id, name, Name, Type) {id, &IntfStatus::KivNboAttrLogSa::on##Name, nullptr},
   INTERFACE_INTF_STATUS_SCALARS(INTERFACE_BASE_STEP)
#undef INTERFACE_BASE_STEP
   INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_STEP)
   {0x193, nullptr, &KivNboAttrLogSa::kivHandleMacLayerAdditionalStatusSerializeColl},
};
#undef INTERFACE_STEP

EthIntfStatus::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet flags, U32 number,
                                                Kiv::Ptr<Kiv::NboAttrLog::Out> const& out)
   : IntfStatus::KivNboAttrLogSa(flags, number, out) {}

EthIntfStatus::KivNboAttrLogSa::~KivNboAttrLogSa() = default;

// The cast is unchecked and relies on flowOutIs() having allocated this class's FlowOut. A derived
// adapter that overrides flowOutIs() has to allocate a type derived from it.
EthIntfStatus::KivNboAttrLogSa::FlowOut* EthIntfStatus::KivNboAttrLogSa::flowOut() const {
   return static_cast<FlowOut*>(kivRawFlowOut());
}

// The table already repeats the inherited steps, so one pass covers all 25: intfConfig, 8 scalars
// of IntfStatus, 15 of EthIntfStatus and the collection at 0x193.
Kiv::AttributeId EthIntfStatus::KivNboAttrLogSa::handleAttrFlowOut(Kiv::AttributeId id) {
   return Kiv::AttrLog::flowOutPass(*this, id, kivFlowSteps);
}

void EthIntfStatus::KivNboAttrLogSa::freeResyncState(Kiv::Ptr<Kiv::NboAttrLog::FlowOut> const& fo) {
   if (!fo) return;
   // The bookmark's type is the collection's key type. The other steps are scalars without keys,
   // so a flow standing at one of them has nothing to dequeue here.
   if (fo->attrId() == macLayerAdditionalStatusAttrId) Kiv::NboAttrLog::kivFlowOutBookmarkDeq<Kiv::String>(fo);
}

void EthIntfStatus::KivNboAttrLogSa::doHandleAttrTransaction(Kiv::AttributeId id, AttrTransactionType type,
                                                             U32 number, Kiv::NboAttrLog::FlowIn* flowIn) {
   if (id == macLayerAdditionalStatusAttrId) {
      Kiv::AttrLog::transaction<KivCollMacLayerAdditionalStatus>(*this, type);
      return;
   }
   // The qualified call goes straight to Kiv::StreamAdapter, past the IntfStatus adapter, whose
   // steps include no collection.
   Kiv::StreamAdapter::doHandleAttrTransaction(id, type, number, flowIn);
}

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> EthIntfStatus::KivNboAttrLogSa::flowOutIs(
   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::ConnectDesc const& desc, bool skipFull, Kiv::AttributeId start) {
   return Kiv::allocate<FlowOut>(out, this, desc, skipFull, start);
}

Kiv::AttributeId const* EthIntfStatus::KivNboAttrLogSa::attrIdsReqSync() const {
   // The 0 ends the list. The array is static because the caller is handed a pointer to it.
   static constexpr Kiv::AttributeId ids[] = {macLayerAdditionalStatusAttrId, 0};
   return ids;
}

#define INTERFACE_SEND(id, name, Name, Type)                                                     \
   void EthIntfStatus::KivNboAttrLogSa::on##Name() {                                            \
      Kiv::AttrLog::sendScalar(*this, id, #name, [this](Kiv::NboAttrLog::Out& o) {               \
         Kiv::NboAttrLog::write(o, kivEntity()->name());                                         \
      });                                                                                        \
   }
INTERFACE_ETH_INTF_STATUS_SCALARS(INTERFACE_SEND)
#undef INTERFACE_SEND

void EthIntfStatus::KivNboAttrLogSa::onMacLayerAdditionalStatus(Kiv::String key) {
   // Only the key arrives, for a set and a removal alike, as in macLayerAdditionalStatusNotify().
   Kiv::AttrLog::onMember<KivCollMacLayerAdditionalStatus>(*this, key);
}

bool EthIntfStatus::KivNboAttrLogSa::kivHandleMacLayerAdditionalStatusSerializeColl() {
   return Kiv::AttrLog::collectionPass<KivCollMacLayerAdditionalStatus>(*this);
}

EthIntfStatus::KivNboAttrLogSa::FlowOut::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa,
                                                 Kiv::ConnectDesc const& desc, bool skipFull,
                                                 Kiv::AttributeId start)
   : IntfStatus::KivNboAttrLogSa::FlowOut(out, sa, desc, skipFull, start) {
   // The base declared IntfStatus's attributes; this level adds its own.
   for (auto const& s : KivNboAttrLogSa::kivFlowSteps) {
      // The limit is 0x182, so 0x103 to 0x110 are skipped, 0x182 to 0x192 are declared as scalars,
      // and 0x193, whose scalar handler is null, as a collection. The qualifier matters:
      // EthIntfStatus's own constant of this name is 0x202 and would skip every step.
      if (s.id < IntfStatus::firstSubclassAttrId) continue;
      if (s.scalar) kivScalarIs(s.id);
      else kivCollectionIs(s.id);
   }
}

EthIntfStatus::KivNboAttrLogSa::FlowOut::~FlowOut() { kivIsMacLayerAdditionalStatusDirty_.clear(); }

bool EthIntfStatus::KivNboAttrLogSa::FlowOut::hasDirtyCollKeys() const {
   // One set is enough to check, because 0x193 is the only collection among the steps.
   return !kivIsMacLayerAdditionalStatusDirty_.empty();
}

} // namespace Interface
