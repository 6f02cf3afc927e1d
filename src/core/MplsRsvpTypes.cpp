// Unit MplsRsvpTypes (core): everything of Rsvp::RsvpCliId is generated; this unit only anchors
// its header in the library.
#include "core/MplsRsvpTypes.h"
