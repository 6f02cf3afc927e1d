#include "Interface/IntfStatusDirBase.h"

#include "Kiv/AttrLogCodec.h"

namespace Interface {

KIV_CONSTINIT Kiv::KivType const IntfStatusDirBase::_kivType = {
   "Interface::IntfStatusDirBase", &Kiv::Entity::_kivType, kivIntfStatusDirBaseAttrs, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfStatusDirBase>(), 9, Kiv::KindWord::entity};

IntfStatusDirBase::IntfStatusDirBase(Kiv::Name const& name) : Kiv::Entity(name) {}

IntfStatusDirBase::~IntfStatusDirBase() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

IntfStatusDirBase::NotifieeConst::~NotifieeConst() = default;
IntfStatusDirBase::Notifiee::~Notifiee() = default;

void IntfStatusDirBase::genIdMarkerIs(U32 v) {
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

IntfStatusDirBase::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet flags, U32 number,
                                                    Kiv::Ptr<Kiv::NboAttrLog::Out> const& out)
   : Kiv::Entity::KivNboAttrLogSa(flags, number, out) {}

IntfStatusDirBase::KivNboAttrLogSa::~KivNboAttrLogSa() = default;

IntfStatusDirBase::KivNboAttrLogSa::FlowOut* IntfStatusDirBase::KivNboAttrLogSa::flowOut() const {
   return static_cast<FlowOut*>(kivRawFlowOut());
}

Kiv::AttributeId IntfStatusDirBase::KivNboAttrLogSa::handleAttrFlowOut(Kiv::AttributeId id) {
   return Kiv::AttrLog::flowOutPass(*this, id, kivFlowSteps);
}

Kiv::Ptr<Kiv::NboAttrLog::FlowOut> IntfStatusDirBase::KivNboAttrLogSa::flowOutIs(
   Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::ConnectDesc const& desc, bool skipFull, Kiv::AttributeId start) {
   return Kiv::allocate<FlowOut>(out, this, desc, skipFull, start);
}

void IntfStatusDirBase::KivNboAttrLogSa::onGenIdMarker() {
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

IntfStatusDirBase::KivNboAttrLogSa::FlowOut::FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                     Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
                                                     bool skipFull, Kiv::AttributeId start)
   : Kiv::NboAttrLog::FlowOut(out, sa, desc, skipFull, start) {
   Kiv::AttrLog::flowOutDeclare(*this, KivNboAttrLogSa::kivFlowSteps);
}

IntfStatusDirBase::KivNboAttrLogSa::FlowOut::~FlowOut() = default;

} // namespace Interface
