// The value types and enumerations of the interface status library: what an interface status
// holds besides builtins (Interface/IntfStatus.h).
//
// Enumerations are unsigned 32-bit numbers with a framework descriptor (Kiv/EnumType.h): their
// text form is the enumerator's name, and on the attribute log they travel as a 32-bit word; a
// number that names no enumerator is refused on reading ("7 is not an enumerator of
// Interface::LinkStatus").
//
// Interface::EthPortId: the port number of an Ethernet interface (U32). Text form: the decimal
// number. Attribute log: one 32-bit word.
//
// Interface::OperStatusChange (seen as Interface::IntfStatus::OperStatusChange): how often the
// operational state changed and when it last did. `changes` (U32) and `lastChangeTime` (seconds,
// a double). Text form "<changes>@<lastChangeTime>" (the time in the framework's double text, as
// "3@12.5"). Attribute log: the count as a 32-bit word, then the time as seconds.
//
// Seconds on the attribute log (every time attribute of an interface status): one item, the
// 8 bytes of the double's IEEE 754 form, as the framework writes a double.
#pragma once
#include "Kiv/EnumType.h"
#include "Kiv/GenericIfPlatform.h"
#include "Kiv/KivType.h"
#include "Kiv/String.h"
#include "Kiv/Text.h"
#include "Kiv/Types.h"

#include <ostream>

namespace Kiv::NboAttrLog {
class In;
class Out;
}

namespace Interface {

// An enumeration's descriptor (_kivType_<type>, defined with its enumerator table in
// IntfTypes.cpp) and its free functions, which only forward to Kiv::EnumType: the reader's check
// of a number (kivEnumInstance, found by argument-dependent lookup), the text form both ways and
// the stream output.
#define INTERFACE_ENUMERATION(type)                                                              \
   extern Kiv::KivType const _kivType_##type;                                                    \
   inline type kivEnumInstance(unsigned number, type*) {                                         \
      return type(Kiv::EnumType<unsigned>::instance(number, &_kivType_##type));                  \
   }                                                                                             \
   inline Kiv::String valueToStrep(type v) {                                                     \
      return Kiv::EnumType<unsigned>::valueToStrep(v, &_kivType_##type);                         \
   }                                                                                             \
   inline type sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, type*) {                    \
      return type(Kiv::EnumType<unsigned>::sequenceToValue(cursor, end, &_kivType_##type));      \
   }                                                                                             \
   inline std::ostream& operator<<(std::ostream& os, type v) {                                   \
      return Kiv::EnumType<unsigned>::operatorLessLess(os, v, &_kivType_##type);                 \
   }

// How the interface forwards.
enum IntfForwardingModel : U32 {
   intfForwardingModelUnknown = 0,
   intfForwardingModelRouted = 1,
   intfForwardingModelBridged = 2,
   intfForwardingModelDataLink = 3,
   intfForwardingModelLayer1Patch = 4,
};
INTERFACE_ENUMERATION(IntfForwardingModel)

// The operational state of an interface.
enum IntfOperStatus : U32 {
   intfOperUnknown = 0,
   intfOperUp = 1,
   intfOperDown = 2,
   intfOperTesting = 3,
   intfOperDormant = 4,
   intfOperNotPresent = 5,
   intfOperLowerLayerDown = 6,
};
INTERFACE_ENUMERATION(IntfOperStatus)

// The state of an Ethernet link.
enum LinkStatus : U32 {
   linkUnknown = 0,
   linkUp = 1,
   linkDown = 2,
   linkError = 3,
};
INTERFACE_ENUMERATION(LinkStatus)

#undef INTERFACE_ENUMERATION

class EthPortId {
public:
   constexpr EthPortId() = default;
   constexpr explicit EthPortId(U32 value) : value_(value) {}
   constexpr U32 value() const { return value_; }
   void valueIs(U32 value) { value_ = value; }
   U32 hash() const;
   friend constexpr bool operator==(EthPortId, EthPortId) = default;
   friend constexpr auto operator<=>(EthPortId, EthPortId) = default;

private:
   U32 value_ = 0;
};

class OperStatusChange {
public:
   OperStatusChange() = default;
   OperStatusChange(U32 changes, double lastChangeTime) : changes_(changes), lastChangeTime_(lastChangeTime) {}
   U32 changes() const { return changes_; }
   double lastChangeTime() const { return lastChangeTime_; }
   void changesIs(U32 v) { changes_ = v; }
   void lastChangeTimeIs(double v) { lastChangeTime_ = v; }
   friend bool operator==(OperStatusChange const&, OperStatusChange const&) = default;

private:
   U32 changes_ = 0;
   double lastChangeTime_ = 0;
};

Kiv::String valueToStrep(EthPortId const& v);
EthPortId sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, EthPortId*);
std::ostream& operator<<(std::ostream& os, EthPortId const& v);
Kiv::String valueToStrep(OperStatusChange const& v);
OperStatusChange sequenceToValue(Kiv::Cursor& cursor, Kiv::Cursor end, OperStatusChange*);
std::ostream& operator<<(std::ostream& os, OperStatusChange const& v);

// Attribute-log readers (Kiv::NboAttrLog::read<T> finds them by argument-dependent lookup).
EthPortId readValue(Kiv::NboAttrLog::In& in, EthPortId*);
OperStatusChange readValue(Kiv::NboAttrLog::In& in, OperStatusChange*);

} // namespace Interface

// Attribute-log writers, beside the framework's own (called as Kiv::NboAttrLog::write).
namespace Kiv::NboAttrLog {
void write(Out& o, Interface::EthPortId const& v);
void write(Out& o, Interface::OperStatusChange const& v);
} // namespace Kiv::NboAttrLog

// Reflection descriptors of the two value types (kind value, the framework's platform wrapper).
namespace Kiv {
template <> KivType const PlatformType<Interface::EthPortId>::_kivType;
template <> KivType const PlatformType<Interface::OperStatusChange>::_kivType;
} // namespace Kiv
