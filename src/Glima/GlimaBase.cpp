/*
 * Throws the Tolo exceptions behind the interface's default bodies, passing the given text through
 * unchanged.
 */
#include "Glima/GlimaBase.h"

#include "Tolo/Exception.h"

namespace Glima {

void GlimaBaseRefusal::noPermission(char const* text) { throw Tolo::NoPermissionException(text); }

void GlimaBaseRefusal::unimplemented(char const* text) { throw Tolo::UnimplementedException(text); }

} // namespace Glima
