// Out-of-line destructors anchor the exceptions' type information in the platform library, so a
// host that loads the library with dlopen catches them by type.
#include "Kiv/Exception.h"

namespace Kiv {
Exception::~Exception() = default;
RangeException::~RangeException() = default;
TypeException::~TypeException() = default;
UnhashableTypeException::~UnhashableTypeException() = default;
InternalException::~InternalException() = default;
NameInUseException::~NameInUseException() = default;
NotSupportedException::~NotSupportedException() = default;
} // namespace Kiv
