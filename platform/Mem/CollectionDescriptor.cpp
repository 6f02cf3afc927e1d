/*
 * Holds the out-of-line destructor, which gives the class's vtable one home.
 */
#include "Mem/CollectionDescriptor.h"

namespace Mem {

CollectionDescriptor::~CollectionDescriptor() = default;

} // namespace Mem
