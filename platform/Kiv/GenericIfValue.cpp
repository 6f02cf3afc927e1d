#include "Kiv/GenericIfValue.h"

#include "Bridging/VlanId.h"
#include "L3/VrfName.h"
#include "Pseudowire/PseudowireType.h"
#include "Routing/Fib/RouteType.h"
#include "Routing/Isis/SystemId.h"
#include "Routing/MetricPref.h"
#include "Routing/Rib/ViaSetKey.h"
#include "Ulvix/BoundedMplsLabelStack.h"
#include "Ulvix/EthAddr.h"
#include "Ulvix/IpAddr.h"
#include "Ulvix/MplsLabel.h"
#include "Ulvix/MplsLabelOperation.h"
#include "Ulvix/NetInt.h"
#include "Vrf/VrfIdMap/VrfId.h"

// The descriptors of the platform value types declared in the header.
KIV_PLATFORM_VALUE_TYPE(Ulvix::MplsLabel, "Ulvix::MplsLabel")
KIV_PLATFORM_VALUE_TYPE(Ulvix::MplsLabelAction, "Ulvix::MplsLabelAction")
KIV_PLATFORM_VALUE_TYPE(Ulvix::IpGenAddr, "Ulvix::IpGenAddr")
KIV_PLATFORM_VALUE_TYPE(Ulvix::IpGenPrefix, "Ulvix::IpGenPrefix")
KIV_PLATFORM_VALUE_TYPE(Ulvix::BoundedMplsLabelStack, "Ulvix::BoundedMplsLabelStack")
KIV_PLATFORM_VALUE_TYPE(Ulvix::NetU32, "Ulvix::NetU32")
KIV_PLATFORM_VALUE_TYPE(Ulvix::NetU16, "Ulvix::NetU16")
KIV_PLATFORM_VALUE_TYPE(Pseudowire::PseudowireType, "Pseudowire::PseudowireType")
KIV_PLATFORM_VALUE_TYPE(Routing::Isis::SystemId, "Routing::Isis::SystemId")
KIV_PLATFORM_VALUE_TYPE(Ulvix::EthAddr, "Ulvix::EthAddr")
KIV_PLATFORM_VALUE_TYPE(Routing::Rib::ViaSetKey, "Routing::Rib::ViaSetKey")
KIV_PLATFORM_VALUE_TYPE(Routing::Fib::RouteType, "Routing::Fib::RouteType")
KIV_PLATFORM_VALUE_TYPE(Routing::MetricPref, "Routing::MetricPref")
KIV_PLATFORM_VALUE_TYPE(Vrf::VrfIdMap::VrfId, "Vrf::VrfIdMap::VrfId")
KIV_PLATFORM_VALUE_TYPE(Ulvix::MplsLabelOperation, "Ulvix::MplsLabelOperation")
KIV_PLATFORM_VALUE_TYPE(L3::VrfName, "L3::VrfName")
KIV_PLATFORM_VALUE_TYPE(Bridging::VlanId, "Bridging::VlanId")
KIV_PLATFORM_VALUE_TYPE(Bridging::VlanIdOrNone, "Bridging::VlanIdOrNone")
