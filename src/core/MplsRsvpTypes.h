// Unit MplsRsvpTypes (core): RSVP client ids, declared in schema/core/MplsRsvpTypes.kiv and
// generated whole into core/MplsRsvpTypesGen.h.
#pragma once
#include "core/MplsRsvpTypesGen.h"

namespace Rsvp {

static_assert(sizeof(RsvpCliId) == 4 && alignof(RsvpCliId) == 4);

} // namespace Rsvp
