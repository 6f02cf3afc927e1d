#include "Nerv/Local.h"

namespace Nerv {

// The library's arrays of flags (the validator's marks).
template class Local<bool>;

} // namespace Nerv
