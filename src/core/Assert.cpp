/*
 * Reports a failed assertion on stderr and aborts, flushing stdout first so that earlier output is
 * not lost.
 */
#include "core/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace Mpls {

void assertionFailed(char const* expression, char const* unit, int line, char const* signature) {
   std::fflush(stdout);
   std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", unit, line, signature, expression);
   std::fflush(stderr);
   std::abort();
}

} // namespace Mpls
