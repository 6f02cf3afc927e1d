#include "Kiv/GenericIfPlatform.h"

#include "Glima/Fib/FecId.h"

// The descriptors of the platform value types listed in the header (Ulvix::IntfId and
// Ulvix::GenericIntfId, with their attributes: Ulvix/IntfIdReflection.cpp).
KIV_PLATFORM_VALUE_TYPE(Glima::Fib::FecId, "Glima::Fib::FecId")
