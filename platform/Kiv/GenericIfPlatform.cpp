#include "Kiv/GenericIfPlatform.h"

#include "Glima/Fib/FecId.h"
#include "Ulvix/IntfId.h"

// The descriptors of the platform value types listed in the header.
KIV_PLATFORM_VALUE_TYPE(Ulvix::IntfId, "Ulvix::IntfId")
KIV_PLATFORM_VALUE_TYPE(Glima::Fib::FecId, "Glima::Fib::FecId")
