/*
 * Defines the interface's destructor out of line, giving its vtable one home.
 */
#include "Glima/GlimaShrinker.h"

namespace Glima {

GlimaShrinker::~GlimaShrinker() = default;

} // namespace Glima
