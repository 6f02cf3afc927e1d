// Unit Mpls (config): the static MPLS route configuration entities. Mpls::RouteConfigInput is the
// configuration of one source and owns its Mpls::Route entities (created by routeIs(key), parented,
// removed by routeDel); Mpls::RouteConfig is the merged configuration, a collection of counted
// references to routes that stay owned by their inputs, so a consumer sees later changes of a
// route without a copy. A route removed from its input lives on, parentless, while the merged
// configuration still refers to it.
//
// The types are declared in schema/config/Mpls.kiv and generated into config/MplsGen.h, with
// their attribute-log adapters: an input announces each route by a child record and the route's
// own records follow on its own stream; the merged configuration sends each reference as the
// route's entity id on the same connection. Nothing here is hand-written.
#pragma once
#include "config/MplsGen.h"
