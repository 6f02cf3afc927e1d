/*
 * Sets up and tears down the front's shared state.
 */
#include "Glima/ControlBase.h"

namespace Glima {

// debugHandler() dereferences this pointer unchecked, so it starts non-null.
ControlBase::ControlBase() : debugHandler_(&Tolo::Platform::DebugHandler::defaultHandler()) {}

ControlBase::~ControlBase() = default;

} // namespace Glima
