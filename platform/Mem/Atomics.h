// Untorn loads and stores of 64-bit words in shared memory. A store has release ordering (all
// earlier stores of the writer are visible before it), a load acquire ordering. The address
// must be 8-byte aligned.
#pragma once
#include "Kiv/Types.h"

namespace Mem {

struct Atomics {
   static U64 load64(void const* address) {
      return __atomic_load_n(static_cast<U64 const volatile*>(address), __ATOMIC_ACQUIRE);
   }
   static void store64(void* address, U64 value) {
      __atomic_store_n(static_cast<U64 volatile*>(address), value, __ATOMIC_RELEASE);
   }
   static U32 load32(void const* address) {
      return __atomic_load_n(static_cast<U32 const volatile*>(address), __ATOMIC_ACQUIRE);
   }
   // Without ordering: for a word read as a hint (what to load next), never for a result.
   static U32 loadRelaxed32(void const* address) {
      return __atomic_load_n(static_cast<U32 const volatile*>(address), __ATOMIC_RELAXED);
   }
   static void store32(void* address, U32 value) {
      __atomic_store_n(static_cast<U32 volatile*>(address), value, __ATOMIC_RELEASE);
   }
   // True when the processor provides lock-free 64-bit atomic loads and stores.
   static bool checkCpuSupport();
};

} // namespace Mem
