// Unit MplsCopy (config): the route configuration copy handler and the directory that owns one.
//
// Mpls::MplsConfigCopyHandler is the CLI session library's copy handler for
// Mpls::RouteConfigInput. handleEntity(ec, dest, src, path) copies the input's own attributes
// generically (its filter, made by initialize(), names "route" so the generic copy skips the
// routes), then removes the destination's routes that the source lacks, except those marked
// dynamic, and finally creates every source route in the destination and copies its attributes
// generically under "<path>.route/<key>". It answers whether anything changed: a removal, a
// created route, or a generic copy that changed something. It keeps nothing between calls and
// catches nothing; what was changed before an exception stays.
//
// Rules kept beyond the bare walk:
//  - dest and src must both be route configuration inputs; anything else (null included) is
//    refused with the framework's type error naming Mpls::RouteConfigInput, before anything is
//    copied;
//  - a handler asked to copy before initialize() ran makes its filter first, so the routes are
//    never handed to the generic copy (which cannot copy children).
// Trace handle "MplsCopy": level 8, the entry line and one line per copied route.
//
// Mpls::CopyHandlerDir is a named entity owning one handler (copyHandler, created on demand).
// Both types are declared in schema/config/MplsCopy.kiv and generated into config/MplsCopyGen.h.
#pragma once
#include "config/Mpls.h"
#include "config/MplsCopyGen.h"
