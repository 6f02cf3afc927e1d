// The library's assertion report: expression, unit, line and signature on stderr, then the process
// stops; a holding assertion does nothing.
#include "core/Assert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int checkedHalf(int v) {
   MPLS_ASSERT("AssertTest", v % 2 == 0 && "odd values are refused");
   return v / 2;
}
int const assertLine = __LINE__ - 3;

TEST(AssertDeathTest, ReportsExpressionUnitLineAndSignatureThenStops) {
   EXPECT_EQ(checkedHalf(8), 4);
   std::string const expected = "AssertTest:" + std::to_string(assertLine) +
                                ": int \\{anonymous\\}::checkedHalf\\(int\\): Assertion `v % 2 == 0 "
                                "&& \"odd values are refused\"' failed.";
   EXPECT_DEATH(checkedHalf(7), expected);
   EXPECT_DEATH(Mpls::assertionFailed("initialized()", "LfibStatusSm", 102,
                                      "void Mpls::LfibStatusConsumerSm::handleInitialized()"),
                "^LfibStatusSm:102: void Mpls::LfibStatusConsumerSm::handleInitialized\\(\\): "
                "Assertion `initialized\\(\\)' failed.\n$");
}

} // namespace
