// The library's assertion report: a broken invariant in hand-written code names the expression,
// the source unit, the line and the function's signature on stderr, then stops the process
// (abort, so a death test or a core dump sees it).
//
//    MPLS_ASSERT("LfibStatusSm", initialized());
// prints
//    LfibStatusSm:<line>: <signature>: Assertion `initialized()' failed.
// The expression is printed as written at the call site. Code that must report a given line or
// signature calls Mpls::assertionFailed itself.
#pragma once

namespace Mpls {

[[noreturn]] void assertionFailed(char const* expression, char const* unit, int line,
                                  char const* signature);

} // namespace Mpls

#define MPLS_ASSERT(unit, expr)                                                                  \
   ((expr) ? static_cast<void>(0)                                                                \
           : ::Mpls::assertionFailed(#expr, (unit), __LINE__, __PRETTY_FUNCTION__))
