// Unit MplsRouteConfigMergeSm (config): the route configuration merge state machine.
//
// Mpls::RouteConfigMergeSm merges the operator's Mpls::RouteConfigInput (cliConfig) and one
// dynamic input per entry of configDir, mounted read-only from the state database under
// "routing/mpls/route/input/dynamic/<entry>", into one Mpls::RouteConfig. For every route key it
// keeps the set of sources (input entity names) that hold a route under it; the merged
// configuration references the source's own route while exactly one source holds the key and
// nothing otherwise, so the result depends only on which sources hold which keys. The merged
// configuration becomes ready once the operator's input and every entry present at start have
// been merged (or their mounts have failed).
//
// Rules kept beyond the plain merge:
//  - an input that replaces a source's stored input (a new mount under the same name, or a
//    mounted input named like the operator's) is taken in whole: every key the source held and
//    every key of the new input is merged again;
//  - a removed directory entry takes its source out of the merge: it leaves pendingMount, its
//    input and reactor go, and every key it held is merged again; a mount that completes after
//    its entry went is dropped;
//  - a failed mount, or one that yields no input of the right type, leaves pendingMount (so the
//    merged configuration can still become ready); the entry's next notification mounts again;
//  - a key whose only source no longer holds the route, or has no stored input, is withdrawn.
// A null configDir leaves the directory unfollowed; a null mergedConfig or entityManager is
// refused with Kiv::RangeException, a null cliConfig by configIs.
//
// Mpls::RouteConfigMounter is the mounter of one request; it holds the state machine until the
// platform completes the mount. Trace handle "MplsRouteConfigMergeSm" (level 8 handler entries,
// level 1 the outcomes of a key), Scribo records at level 0, assertions in this unit's name.
#pragma once
#include "config/Mpls.h"
#include "config/MplsRouteConfigMergeSmGen.h"
