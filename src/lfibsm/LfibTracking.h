// Unit LfibTracking (lfibsm): what the LFIB tracking state machine publishes.
//
// Mpls::LfibTrackingStatus holds two change backlogs and the reverse map from via set to routes:
//  - routeKeyBacklog: route keys to look at again, each holding a bool (a member written with
//    false stays a member; the library's writers store true);
//  - viaSetKeyBacklog: via-set keys to look at again, keys alone;
//  - viaSetKeyToRouteKeySet: per via set, an Mpls::LfibViaSetKeyToRouteKeySet with the route keys
//    mapped to it; the status owns and parents its members, which live on when removed while
//    someone holds them.
// Inserts notify only when they change something, removes only when a member went; observers
// run after the change and may call the status' accessors from inside their handlers. Walks run
// in hash order. The status lives in one process: no attribute log, never replicated.
//
// Declared in schema/lfibsm/LfibTracking.kiv and generated into lfibsm/LfibTrackingGen.h.
#pragma once
#include "lfibsm/LfibTrackingGen.h"
