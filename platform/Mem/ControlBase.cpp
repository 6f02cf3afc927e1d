/*
 * Holds both out-of-line destructors, giving each class's vtable one home.
 */
#include "Mem/ControlBase.h"

namespace Mem {

AnchorValidator::~AnchorValidator() = default;
ControlBase::~ControlBase() = default;

} // namespace Mem
