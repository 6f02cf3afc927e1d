#include "Interface/IntfTypes.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/GenericIfValue.h"
#include "Kiv/Hash.h"
#include "Kiv/NboAttrLog.h"

#include <string>

namespace Interface {

namespace {

constexpr U32 enumFlags = 0;

extern Kiv::KivAttr const forwardingModelEnumerators[5];
extern Kiv::KivAttr const operStatusEnumerators[7];
extern Kiv::KivAttr const linkStatusEnumerators[4];

} // namespace

KIV_CONSTINIT Kiv::KivType const _kivType_IntfForwardingModel = {
   "Interface::IntfForwardingModel", nullptr, forwardingModelEnumerators, nullptr,
   nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromVoidPointer), nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromStrRep),
   nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfForwardingModel>(), 5, Kiv::KindWord::enumeration,
};
KIV_CONSTINIT Kiv::KivType const _kivType_IntfOperStatus = {
   "Interface::IntfOperStatus", nullptr, operStatusEnumerators, nullptr,
   nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromVoidPointer), nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromStrRep),
   nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<IntfOperStatus>(), 7, Kiv::KindWord::enumeration,
};
KIV_CONSTINIT Kiv::KivType const _kivType_LinkStatus = {
   "Interface::LinkStatus", nullptr, linkStatusEnumerators, nullptr,
   nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromVoidPointer), nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromStrRep),
   nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<LinkStatus>(), 4, Kiv::KindWord::enumeration,
};

namespace {

#define INTF_ENUMERATOR(type, name, number) \
   {#name, &_kivType_##type, &_kivType_##type, nullptr, nullptr, nullptr, number, enumFlags}

Kiv::KivAttr const forwardingModelEnumerators[5] = {
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelUnknown, 0),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelRouted, 1),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelBridged, 2),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelDataLink, 3),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelLayer1Patch, 4),
};
Kiv::KivAttr const operStatusEnumerators[7] = {
   INTF_ENUMERATOR(IntfOperStatus, intfOperUnknown, 0),
   INTF_ENUMERATOR(IntfOperStatus, intfOperUp, 1),
   INTF_ENUMERATOR(IntfOperStatus, intfOperDown, 2),
   INTF_ENUMERATOR(IntfOperStatus, intfOperTesting, 3),
   INTF_ENUMERATOR(IntfOperStatus, intfOperDormant, 4),
   INTF_ENUMERATOR(IntfOperStatus, intfOperNotPresent, 5),
   INTF_ENUMERATOR(IntfOperStatus, intfOperLowerLayerDown, 6),
};
Kiv::KivAttr const linkStatusEnumerators[4] = {
   INTF_ENUMERATOR(LinkStatus, linkUnknown, 0),
   INTF_ENUMERATOR(LinkStatus, linkUp, 1),
   INTF_ENUMERATOR(LinkStatus, linkDown, 2),
   INTF_ENUMERATOR(LinkStatus, linkError, 3),
};

#undef INTF_ENUMERATOR

} // namespace

#define INTF_ENUM_FUNCTIONS(type)                                                               \
   type kivEnumInstance(unsigned number, type*) {                                               \
      return type(Kiv::EnumType<unsigned>::instance(number, &_kivType_##type));                 \
   }                                                                                            \
   Kiv::String valueToStrep(type v) { return Kiv::EnumType<unsigned>::valueToStrep(v, &_kivType_##type); } \
   type sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, type*) {                          \
      return type(Kiv::EnumType<unsigned>::sequenceToValue(cursor, end, &_kivType_##type));     \
   }                                                                                            \
   std::ostream& operator<<(std::ostream& os, type v) {                                         \
      return Kiv::EnumType<unsigned>::operatorLessLess(os, v, &_kivType_##type);                \
   }

INTF_ENUM_FUNCTIONS(IntfForwardingModel)
INTF_ENUM_FUNCTIONS(IntfOperStatus)
INTF_ENUM_FUNCTIONS(LinkStatus)

#undef INTF_ENUM_FUNCTIONS

U32 EthPortId::hash() const {
   Kiv::Hash h;
   h.mix(value_);
   return h.result();
}

Kiv::String valueToStrep(EthPortId const& v) { return Kiv::valueToStrep(v.value()); }

EthPortId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, EthPortId*) {
   return EthPortId(Kiv::sequenceToValue(cursor, end, static_cast<U32*>(nullptr)));
}

std::ostream& operator<<(std::ostream& os, EthPortId const& v) { return os << v.value(); }

Kiv::String valueToStrep(OperStatusChange const& v) {
   return Kiv::String(Kiv::valueToStrep(v.changes()).str() + "@" + Kiv::valueToStrep(v.lastChangeTime()).str());
}

OperStatusChange sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, OperStatusChange*) {
   Kiv::Cursor const start = cursor;
   U32 const changes = Kiv::sequenceToValue(cursor, end, static_cast<U32*>(nullptr));
   if (cursor == end || *cursor != '@') {
      cursor = start;
      throw Kiv::RangeException("Invalid OperStatusChange '" + std::string(start, end) + "'");
   }
   ++cursor;
   double const time = Kiv::sequenceToValue(cursor, end, static_cast<double*>(nullptr));
   return OperStatusChange(changes, time);
}

std::ostream& operator<<(std::ostream& os, OperStatusChange const& v) { return os << valueToStrep(v); }

EthPortId readValue(Kiv::NboAttrLog::In& in, EthPortId*) { return EthPortId(in.nextU32()); }

OperStatusChange readValue(Kiv::NboAttrLog::In& in, OperStatusChange*) {
   U32 const changes = in.nextU32();
   double const time = Kiv::NboAttrLog::read<double>(in);
   return OperStatusChange(changes, time);
}

} // namespace Interface

KIV_PLATFORM_VALUE_TYPE(Interface::EthPortId, "Interface::EthPortId")
KIV_PLATFORM_VALUE_TYPE(Interface::OperStatusChange, "Interface::IntfStatus::OperStatusChange")

namespace Kiv::NboAttrLog {

void write(Out& o, Interface::EthPortId const& v) { o.writeU32(v.value()); }

void write(Out& o, Interface::OperStatusChange const& v) {
   o.writeU32(v.changes());
   write(o, v.lastChangeTime());
}

} // namespace Kiv::NboAttrLog
