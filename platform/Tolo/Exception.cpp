#include "Tolo/Exception.h"

namespace Tolo {

// Out-of-line destructors anchor the vtables in the platform library, so that an exception
// raised in one shared object is caught by type in another.
Exception::~Exception() = default;
CorruptionDetectedException::~CorruptionDetectedException() = default;
InvalidInitializeException::~InvalidInitializeException() = default;
InvalidSizeException::~InvalidSizeException() = default;
MemoryResourceException::~MemoryResourceException() = default;
NoPermissionException::~NoPermissionException() = default;
UnimplementedException::~UnimplementedException() = default;
AssertException::~AssertException() = default;

} // namespace Tolo
