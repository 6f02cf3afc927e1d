/*
 * Holds the attribute setters of an interface status directory and the sending half of its
 * replication. A setter drops an equal value, lets the write gate refuse, stores, then notifies.
 * The adapter's handler for that attribute hears the notification and sends the new value, or
 * leaves it owed when the output cannot take it. A flow-out pass calls the same handlers through
 * the step table, whose ids must stay ascending because the pass takes its range from the first
 * and last entries.
 */
#include "Interface/IntfStatusDirBase.h"

#include "Kiv/AttrLogCodec.h"

namespace Interface {

// The 9 must match the attribute table's length: five framework records plus the four declared by
// this class.
KIV_CONSTINIT Kiv::KivType const IntfStatusDirBase::_kivType = {
   "Interface::IntfStatusDirBase", &Kiv::Entity::_kivType, kivIntfStatusDirBaseAttrs, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfStatusDirBase>(), 9, Kiv::KindWord::entity};

IntfStatusDirBase::IntfStatusDirBase(Kiv::Name const& name) : Kiv::Entity(name) {}

IntfStatusDirBase::~IntfStatusDirBase() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

// Both destructors are pure virtual yet still need bodies, because every derived observer's
// destructor calls them.
IntfStatusDirBase::NotifieeConst::~NotifieeConst() = default;
IntfStatusDirBase::Notifiee::~Notifiee() = default;

void IntfStatusDirBase::genIdMarkerIs(U32 v) {
   // Equal values return before the gate, so a read-only replica raises nothing when handed the
   // value it already holds.
   if (genIdMarker_ == v) return;
   Kiv::AttrLog::writeGate(kivNotifieeList_, genIdMarkerAttrId, "genIdMarker");
   genIdMarker_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onGenIdMarker);
}

void IntfStatusDirBase::counterDirPathIs(Kiv::String const& v) {
   if (counterDirPath_ == v) return;
   Kiv::AttrLog::writeGate(kivNotifieeList_, counterDirPathAttrId, "counterDirPath");
   counterDirPath_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onCounterDirPath);
}

void IntfStatusDirBase::dropCounterDirPathIs(Kiv::String const& v) {
   if (dropCounterDirPath_ == v) return;
   Kiv::AttrLog::writeGate(kivNotifieeList_, dropCounterDirPathAttrId, "dropCounterDirPath");
   dropCounterDirPath_ = v;
   Kiv::notify(kivNotifieeList_, &NotifieeConst::onDropCounterDirPath);
}

// ---- the adapter

Kiv::AttrLog::FlowStep<IntfStatusDirBase::KivNboAttrLogSa> const IntfStatusDirBase::KivNboAttrLogSa::kivFlowSteps[3] = {
   {genIdMarkerAttrId, &KivNboAttrLogSa::onGenIdMarker, nullptr},
   {counterDirPathAttrId, &KivNboAttrLogSa::onCounterDirPath, nullptr},
   {dropCounterDirPathAttrId, &KivNboAttrLogSa::onDropCounterDirPath, nullptr},
};

void IntfStatusDirBase::KivNboAttrLogSa::onGenIdMarker() {
   // The value is read only when a record is written. If it goes 1, 2, 3 while the output is full,
   // the later pass sends just 3.
   Kiv::AttrLog::sendScalar(*this, genIdMarkerAttrId, "genIdMarker",
                            [this](Kiv::NboAttrLog::Out& o) { Kiv::NboAttrLog::write(o, kivEntity()->genIdMarker()); });
}

void IntfStatusDirBase::KivNboAttrLogSa::onCounterDirPath() {
   Kiv::AttrLog::sendScalar(*this, counterDirPathAttrId, "counterDirPath", [this](Kiv::NboAttrLog::Out& o) {
      Kiv::NboAttrLog::write(o, kivEntity()->counterDirPath());
   });
}

void IntfStatusDirBase::KivNboAttrLogSa::onDropCounterDirPath() {
   Kiv::AttrLog::sendScalar(*this, dropCounterDirPathAttrId, "dropCounterDirPath", [this](Kiv::NboAttrLog::Out& o) {
      Kiv::NboAttrLog::write(o, kivEntity()->dropCounterDirPath());
   });
}

} // namespace Interface
