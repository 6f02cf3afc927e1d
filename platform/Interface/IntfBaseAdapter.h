// Interface::KivIntfDetail::BaseAdapter<Self, E>: the set-up every first-level attribute-log
// adapter of the library's base entities shares (IntfStatusDirBase::KivNboAttrLogSa,
// IntfStatus::KivNboAttrLogSa). Self is the adapter deriving from it, E its entity type. Self
// declares its send handlers and its flow steps in id order (Self::kivFlowSteps, every step of
// its level); this piece runs the flow-out pass over them, makes the flow-out state (FlowOut,
// which declares those steps) and reaches the entity. A derived type's adapter derives from Self
// and its flow-out state from Self::FlowOut.
#pragma once
#include "Kiv/AttrLogAdapter.h"
#include "Kiv/Entity.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/StreamAdapter.h"

namespace Interface::KivIntfDetail {

template <typename Self, typename E>
class BaseAdapter : public Kiv::Entity::KivNboAttrLogSa {
public:
   class FlowOut;
   using EntityType = E;

   BaseAdapter(Kiv_BitSet flags, U32 number, Kiv::Ptr<Kiv::NboAttrLog::Out> const& out)
      : Kiv::Entity::KivNboAttrLogSa(flags, number, out) {}

   Kiv::AttributeId handleAttrFlowOut(Kiv::AttributeId id) override {
      return Kiv::AttrLog::flowOutPass(static_cast<Self&>(*this), id, Self::kivFlowSteps);
   }
   Kiv::Ptr<Kiv::NboAttrLog::FlowOut> flowOutIs(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out,
                                                Kiv::ConnectDesc const& desc, bool skipFull,
                                                Kiv::AttributeId start) override {
      return Kiv::allocate<FlowOut>(out, this, desc, skipFull, start);
   }

   E* kivEntity() const { return static_cast<E*>(const_cast<Kiv::Entity*>(kivNotifierEntity())); }
   FlowOut* flowOut() const { return static_cast<FlowOut*>(kivRawFlowOut()); }
};

template <typename Self, typename E>
class BaseAdapter<Self, E>::FlowOut : public Kiv::NboAttrLog::FlowOut {
public:
   FlowOut(Kiv::Ptr<Kiv::NboAttrLog::Out> const& out, Kiv::StreamAdapter* sa, Kiv::ConnectDesc const& desc,
           bool skipFull, Kiv::AttributeId start)
      : Kiv::NboAttrLog::FlowOut(out, sa, desc, skipFull, start) {
      Kiv::AttrLog::flowOutDeclare(*this, Self::kivFlowSteps);
   }
};

} // namespace Interface::KivIntfDetail
