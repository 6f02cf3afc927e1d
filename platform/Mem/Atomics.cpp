/*
 * Asks the compiler first, then the runtime about an aligned 8-byte word.
 */
#include "Mem/Atomics.h"

namespace Mem {

bool Atomics::checkCpuSupport() {
   alignas(8) static U64 probe = 0;
   return __atomic_always_lock_free(sizeof(U64), nullptr) || __atomic_is_lock_free(sizeof(U64), &probe);
}

} // namespace Mem
