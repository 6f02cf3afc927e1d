// The descriptors and text forms of the interface library's enumerations and value types, and
// the attribute-log codecs of the value types (Interface/IntfTypes.h).
#include "Interface/IntfTypes.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/GenericIfValue.h"
#include "Kiv/Hash.h"
#include "Kiv/NboAttrLog.h"

#include <iterator>
#include <string>

namespace Interface {

namespace {

// An enumerator's record in its enumeration's table: its name, and its number taken from the
// enumerator itself.
#define INTF_ENUMERATOR(type, name) \
   {#name, &_kivType_##type, &_kivType_##type, nullptr, nullptr, nullptr, U32(name), 0}

// An enumerator added to the header needs an entry here too, or its number is refused on reading.
// The descriptor takes its count from this array's size.
Kiv::KivAttr const kivEnumerators_IntfForwardingModel[] = {
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelUnknown),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelRouted),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelBridged),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelDataLink),
   INTF_ENUMERATOR(IntfForwardingModel, intfForwardingModelLayer1Patch),
};
Kiv::KivAttr const kivEnumerators_IntfOperStatus[] = {
   INTF_ENUMERATOR(IntfOperStatus, intfOperUnknown),
   INTF_ENUMERATOR(IntfOperStatus, intfOperUp),
   INTF_ENUMERATOR(IntfOperStatus, intfOperDown),
   INTF_ENUMERATOR(IntfOperStatus, intfOperTesting),
   INTF_ENUMERATOR(IntfOperStatus, intfOperDormant),
   INTF_ENUMERATOR(IntfOperStatus, intfOperNotPresent),
   INTF_ENUMERATOR(IntfOperStatus, intfOperLowerLayerDown),
};
Kiv::KivAttr const kivEnumerators_LinkStatus[] = {
   INTF_ENUMERATOR(LinkStatus, linkUnknown),
   INTF_ENUMERATOR(LinkStatus, linkUp),
   INTF_ENUMERATOR(LinkStatus, linkDown),
   INTF_ENUMERATOR(LinkStatus, linkError),
};

#undef INTF_ENUMERATOR

} // namespace

// An enumeration's descriptor over its enumerator table: "Interface::<type>".
#define INTF_ENUMERATION_TYPE(type)                                                               \
   KIV_CONSTINIT Kiv::KivType const _kivType_##type = {                                           \
      "Interface::" #type, nullptr, kivEnumerators_##type, nullptr,                               \
      nullptr, nullptr, nullptr,                                                                  \
      reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromVoidPointer), nullptr, \
      reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfImpl::GenericIfEnum::fromStrRep),               \
      nullptr, nullptr, nullptr, nullptr,                                                         \
      Kiv::sizeAndAlignmentOf<type>(), U32(std::size(kivEnumerators_##type)),                     \
      Kiv::KindWord::enumeration,                                                                 \
   };

// These expansions must follow the tables, since std::size needs the complete arrays. The header's
// extern declarations give the const descriptors external linkage, which its inline functions rely
// on in other translation units.
INTF_ENUMERATION_TYPE(IntfForwardingModel)
INTF_ENUMERATION_TYPE(IntfOperStatus)
INTF_ENUMERATION_TYPE(LinkStatus)

#undef INTF_ENUMERATION_TYPE

U32 EthPortId::hash() const {
   Kiv::Hash h;
   // Mixes exactly the field that operator== compares, so equal ids hash alike.
   h.mix(value_);
   return h.result();
}

Kiv::String valueToStrep(EthPortId const& v) { return Kiv::valueToStrep(v.value()); }

EthPortId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, EthPortId*) {
   // The null pointer is only a tag that selects the U32 overload by type; the unnamed EthPortId*
   // parameter plays the same part for callers.
   return EthPortId(Kiv::sequenceToValue(cursor, end, static_cast<U32*>(nullptr)));
}

std::ostream& operator<<(std::ostream& os, EthPortId const& v) { return os << v.value(); }

Kiv::String valueToStrep(OperStatusChange const& v) {
   return Kiv::String(Kiv::valueToStrep(v.changes()).str() + "@" + Kiv::valueToStrep(v.lastChangeTime()).str());
}

OperStatusChange sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, OperStatusChange*) {
   Kiv::Cursor const start = cursor;
   U32 const changes = Kiv::sequenceToValue(cursor, end, static_cast<U32*>(nullptr));
   // The end test comes first so that the cursor is not dereferenced past the text, as with a bare
   // "3".
   if (cursor == end || *cursor != '@') {
      // A missing separator puts the cursor back where it began, so the caller sees no text
      // consumed, and the message quotes the whole remaining input.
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
   // Reading into named locals fixes the order, count before time. As constructor arguments in
   // parentheses the two reads could run in either order and misread the record.
   U32 const changes = in.nextU32();
   double const time = Kiv::NboAttrLog::read<double>(in);
   return OperStatusChange(changes, time);
}

} // namespace Interface

// Expanded outside both namespaces, with fully qualified type names. The second descriptor's text
// places the type under IntfStatus, although the C++ type sits directly in Interface, so a lookup
// by name must use the longer form.
KIV_PLATFORM_VALUE_TYPE(Interface::EthPortId, "Interface::EthPortId")
KIV_PLATFORM_VALUE_TYPE(Interface::OperStatusChange, "Interface::IntfStatus::OperStatusChange")

namespace Kiv::NboAttrLog {

// Callers write Kiv::NboAttrLog::write with its qualifier, which switches off argument-dependent
// lookup, so an overload placed in Interface would not be found.
void write(Out& o, Interface::EthPortId const& v) { o.writeU32(v.value()); }

void write(Out& o, Interface::OperStatusChange const& v) {
   // Field order is the wire format and must change together with readValue: the 32-bit count,
   // then the 8-byte double.
   o.writeU32(v.changes());
   // Picks the framework's overload for double; neither value type converts implicitly from a lone
   // double, so this cannot recurse.
   write(o, v.lastChangeTime());
}

} // namespace Kiv::NboAttrLog
