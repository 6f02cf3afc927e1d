// Test fixture that checks, at the end of every test, that every framework allocation tracker
// used so far is back at zero live objects (nothing leaked, nothing released twice).
//
// #include "support/Kiv/AllocCheck.h"
//    class MyTest : public Kiv::AllocCheckedTest {};
//    TEST_F(MyTest, Something) { ... }
#pragma once
#include "Kiv/AllocTrack.h"

#include <gtest/gtest.h>

namespace Kiv {

class AllocCheckedTest : public ::testing::Test {
protected:
   // Runs after the derived fixture's members are gone.
   ~AllocCheckedTest() override {
      EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), "") << "framework objects still live";
   }
};

} // namespace Kiv
