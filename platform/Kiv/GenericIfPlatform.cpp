#include "Kiv/GenericIfPlatform.h"

#include "Ulvix/IntfId.h"

// The descriptors of the platform value types listed in the header.
KIV_PLATFORM_VALUE_TYPE(Ulvix::IntfId, "Ulvix::IntfId")
