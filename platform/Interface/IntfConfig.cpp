/*
 * Defines three named entities and lets one of them, IntfConfig, be rebuilt by name from an
 * attribute log. On the sending side, kivNboAttrLogSaIs() finds or makes the adapter for an
 * output, and doSerializeOrphan() writes the type name and the entity's name. On the receiving
 * side, the descriptor's factory kivNewEntityForAttrLog() reads that name and allocates the
 * entity. registerTypes() makes the descriptor findable by its type name.
 */
#include "Interface/IntfConfig.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"

namespace Interface {

using NewEntityForAttrLog = Kiv::Ptr<Kiv::Entity> (*)(Kiv::Ptr<Kiv::NboAttrLog::In> const&, U32, U32);

// The inner cast fixes the factory's signature before it is stored as a generic Kiv::KivFn; a
// caller has to cast back to exactly that signature.
KIV_CONSTINIT Kiv::KivType const IntfConfig::_kivType = {
   "Interface::IntfConfig", &Kiv::Entity::_kivType, Kiv::Entity::kivFrameworkAttrs, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(static_cast<NewEntityForAttrLog>(&IntfConfig::KivNboAttrLogSa::kivNewEntityForAttrLog)),
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfConfig>(), 5, Kiv::KindWord::entityWithAttrLog};

KIV_CONSTINIT Kiv::KivType const IntfAclDrops::_kivType = {
   "Interface::IntfAclDrops", &Kiv::Entity::_kivType, Kiv::Entity::kivFrameworkAttrs, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfAclDrops>(), 5, Kiv::KindWord::entity};

KIV_CONSTINIT Kiv::KivType const IntfCounter::_kivType = {
   "Interface::IntfCounter", &Kiv::Entity::_kivType, Kiv::Entity::kivFrameworkAttrs, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfCounter>(), 5, Kiv::KindWord::entity};

IntfConfig::IntfConfig(Kiv::Name const& name) : Kiv::Entity(name) {}
IntfConfig::~IntfConfig() { Kiv::NotifieeList::destroy(kivNotifieeList_); }
IntfConfig::NotifieeConst::~NotifieeConst() = default;

// When the lookup finds an adapter for out, that adapter is returned with its flags replaced, and
// number is ignored. A null out gives a null result.
Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> IntfConfig::kivNboAttrLogSaIs(
   Kiv::PtrInterface::NotifieeConst::Kiv_BitSet flags, U32 number, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out) {
   if (!out) return nullptr;
   if (Kiv::Ptr<Kiv::Entity::KivNboAttrLogSa> existing = kivNboAttrLogSa(out)) {
      existing->notificationFlagsIs(flags);
      return existing;
   }
   Kiv::Ptr<KivNboAttrLogSa> sa = Kiv::allocate<KivNboAttrLogSa>(flags, Kiv::Ptr<IntfConfig>(this), number, out);
   // Runs once construction is complete, when virtual calls reach this class's overrides.
   sa->kivOnInit();
   return sa;
}

IntfConfig::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet flags, Kiv::Ptr<IntfConfig> const& entity, U32 number,
                                             Kiv::Ptr<Kiv::NboAttrLog::Out> const& out)
   : Kiv::Entity::KivNboAttrLogSa(flags, number, out) {
   // The adapter holds its entity as its notifier without joining its observer list: the
   // configuration has no attribute whose change it would send.
   if (flags.has(weakReference)) isWeakNotifierIs(true);
   isRegisteredNotifieeIs(false);
   // Comes after the mode switches so that the entity is attached in the chosen mode. Inside a
   // constructor this call resolves to this class's own notifierIs().
   notifierIs(entity);
}

IntfConfig::KivNboAttrLogSa::~KivNboAttrLogSa() {
   if (isWeakNotifier() && kivEntity()) isWeakNotifierIs(false);
}

void IntfConfig::KivNboAttrLogSa::notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) {
   kivNotifierIs<IntfConfig>(n);
   // Cleared again here so that a later change of notifier also stays off the observer list.
   isRegisteredNotifieeIs(false);
}

void IntfConfig::KivNboAttrLogSa::doSerializeOrphan() {
   IntfConfig* e = kivEntity();
   if (!e) return;
   // The type name has to equal _kivType.name, and the lambda has to write just what
   // kivNewEntityForAttrLog() reads.
   Kiv::AttrLog::writeOrphan(*this, {"Interface::IntfConfig"},
                             [&](Kiv::NboAttrLog::Out& o) { Kiv::NboAttrLog::write(o, e->name()); });
}

void IntfConfig::KivNboAttrLogSa::doHandleAttrDeserialization(Kiv::AttributeId id, bool flag, U32 number,
                                                              Kiv::Ptr<Kiv::NboAttrLog::In> const& in) {
   // The gate comes before the record is looked at. IntfConfig adds no attribute ids, so the rest
   // is left to the base handler.
   Kiv::AttrLog::receiveGate(*this, id);
   if (flag) Kiv::AttrLog::refuseChildRecord(*in);
   doBaseKivNboAttrLogSaMsg(id, flag, number, in);
}

Kiv::Ptr<Kiv::StreamAdapter> IntfConfig::KivNboAttrLogSa::cloneSa() {
   Kiv::Ptr<Kiv::NboAttrLog::Out> out = demuxer() ? demuxer()->out() : Kiv::Ptr<Kiv::NboAttrLog::Out>();
   // Only the notification bits carry over, and the number starts at 1 instead of being copied.
   // Without a demuxer the clone gets a null output.
   return Kiv::allocate<KivNboAttrLogSa>(Kiv_BitSet(flags().value & notificationBitMask()),
                                         Kiv::Ptr<IntfConfig>(kivEntity()), 1, out);
}

Kiv::Ptr<Kiv::Entity> IntfConfig::KivNboAttrLogSa::kivNewEntityForAttrLog(Kiv::Ptr<Kiv::NboAttrLog::In> const& in,
                                                                          U32, U32) {
   auto const name = Kiv::NboAttrLog::read<Kiv::Name>(*in);
   return Kiv::allocate<IntfConfig>(name);
}

IntfAclDrops::IntfAclDrops(Kiv::Name const& name) : Kiv::Entity(name) {}
IntfAclDrops::~IntfAclDrops() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

IntfCounter::IntfCounter(Kiv::Name const& name) : Kiv::Entity(name) {}
IntfCounter::~IntfCounter() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

void registerTypes() {
   // Compares addresses, so a different descriptor held under this name also leads to
   // typeNodeIs().
   if (Kiv::typeNode(IntfConfig::_kivType.name) != &IntfConfig::_kivType) Kiv::typeNodeIs(&IntfConfig::_kivType);
}

} // namespace Interface
