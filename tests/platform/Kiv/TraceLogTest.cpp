/*
 * Checks tracing and logging through capture objects: a line emitted through a handle lands in the
 * capture, and the tests compare its text, level and key. Trace levels are switched per handle or
 * by name, and the log test swaps in a fake clock so that it can step past the rate limit without
 * waiting. Masks by name and the log clock are static state that outlives a handle, so the tests
 * reset them at their end.
 */
#include "Kiv/LogHandle.h"
#include "Kiv/TraceHandle.h"

#include <gtest/gtest.h>

namespace {

struct Costly {
   int* evaluations;
   // Counts through a pointer because the operand is a const temporary; the counter in the test
   // outlives it.
   friend std::ostream& operator<<(std::ostream& os, Costly const& c) {
      ++*c.evaluations;
      return os << "costly";
   }
};

TEST(KivTrace, LevelTestBeforeAnyTextAndCapturedLines) {
   Kiv::TraceHandle h("KivTraceTest");
   Kiv::TraceCapture capture;
   int evaluations = 0;
   KIV_TRACE(h, 8, "off " << Costly{&evaluations});
   EXPECT_EQ(evaluations, 0);   // level off: the stream expression never ran
   EXPECT_TRUE(capture.records().empty());

   h.levelIs(8, true);
   KIV_TRACE(h, 8, "on " << Costly{&evaluations} << " flag: " << true << " other: " << false);
   KIV_TRACE(h, 9, "still off");
   EXPECT_EQ(evaluations, 1);
   ASSERT_EQ(capture.records().size(), 1u);
   Kiv::TraceRecord const& r = capture.records()[0];
   EXPECT_EQ(r.text, Kiv::String("on costly flag: True other: False"));
   EXPECT_EQ(r.handle, Kiv::String("KivTraceTest"));
   EXPECT_EQ(r.unit, Kiv::String("KivTraceTest"));
   EXPECT_EQ(r.level, 8u);
   // gtest puts a test's code into a method named TestBody, so this shows that the macro records
   // its caller's function.
   EXPECT_EQ(r.function, Kiv::String("TestBody"));
   EXPECT_GT(r.line, 0);
}

TEST(KivTrace, MaskByNameReachesPresentAndFutureHandles) {
   Kiv::TraceCapture capture;
   Kiv::TraceHandle early("KivTraceByName");
   // Bit n of the mask stands for level n: 1u << 1 turns on level 1 and leaves level 0 off.
   Kiv::TraceHandle::levelMaskIs("KivTraceByName", 1u << 1);
   Kiv::TraceHandle late("KivTraceByName");
   EXPECT_TRUE(early.enabled(1));
   EXPECT_TRUE(late.enabled(1));
   EXPECT_FALSE(late.enabled(0));
   // Shifting a 32-bit 1 by 40 would be undefined, so a level this high has to answer false
   // without such a shift.
   EXPECT_FALSE(late.enabled(40));
   KIV_TRACE(late, 1, "x");
   EXPECT_EQ(capture.texts(), (std::vector<std::string>{"x"}));
   Kiv::TraceHandle::levelMaskIs("KivTraceByName", 0);
}

TEST(KivTrace, HelperBuildsALineOnlyWhenEnabled) {
   Kiv::TraceHandle h("KivTraceHelperTest");
   Kiv::TraceCapture capture;
   EXPECT_EQ(Kiv::TraceHelper::createIfEnabled(h, 9, __LINE__, __func__), nullptr);
   h.levelIs(9, true);
   if (auto t = Kiv::TraceHelper::createIfEnabled(h, 9, __LINE__, __func__)) {
      t->trace() << "decision: " << false;
      // A second trace() call continues the same line, so one record comes out, and the U8 prints
      // as the number 7, not as a character.
      t->trace() << " count: " << 3 << " metric: " << U8{7};
   }
   EXPECT_EQ(capture.texts(), (std::vector<std::string>{"decision: False count: 3 metric: 7"}));
   EXPECT_EQ(capture.records()[0].level, 9u);
}

double fakeNow = 100.0;
double fakeClock() { return fakeNow; }

TEST(KivLog, FormatsArgumentTextsAndRateLimits) {
   Kiv::LogHandle h("ROUTING_MPLS_VRF_LABEL_CONFLICT", 4, "VRF label %u cannot be programmed",
                    "VRF label has configuration at multiple sources.",
                    "Remove configuration for this VRF label from all but one source.", 0.0, 1.0, 0);
   EXPECT_EQ(h.severity(), 4u);
   EXPECT_EQ(h.format(), Kiv::String("VRF label %u cannot be programmed"));
   EXPECT_EQ(h.idHash(), Kiv::String("ROUTING_MPLS_VRF_LABEL_CONFLICT").hash());
   Kiv::LogHandle::clockIs(fakeClock);
   Kiv::LogCapture capture;
   Kiv::log(h, U32{16});
   Kiv::log(h, U32{17});   // same key (no argument takes part): refused within the second
   // The calls fall at 100.0, 100.0 and 101.5: 16 is logged, 17 is suppressed and 18 is logged
   // again.
   fakeNow += 1.5;
   Kiv::log(h, U32{18});
   ASSERT_EQ(capture.records().size(), 2u);
   EXPECT_EQ(capture.records()[0].text, Kiv::String("VRF label 16 cannot be programmed"));
   EXPECT_EQ(capture.records()[0].key, Kiv::String("ROUTING_MPLS_VRF_LABEL_CONFLICT"));
   EXPECT_EQ(capture.records()[0].severity, 4u);
   EXPECT_EQ(capture.records()[1].text, Kiv::String("VRF label 18 cannot be programmed"));
   EXPECT_EQ(h.suppressed(), 1u);

   // With an argument in the key, different arguments are limited apart.
   Kiv::LogHandle perArg("PER_ARG", 4, "%s is %d%% %s", "", "", 0.0, 10.0, 1);
   Kiv::log(perArg, Kiv::String("a"), U32{5}, true);
   Kiv::log(perArg, Kiv::String("b"), U32{6}, false);
   // Refused although 7 differs from 5: only the first argument is in the key, and 'a' was logged
   // at this same clock time.
   Kiv::log(perArg, Kiv::String("a"), U32{7}, false);
   ASSERT_EQ(capture.records().size(), 4u);
   EXPECT_EQ(capture.records()[2].text, Kiv::String("'a' is 5% True"));
   EXPECT_EQ(capture.records()[3].text, Kiv::String("'b' is 6% False"));
   Kiv::LogHandle::clockIs(nullptr);
}

} // namespace
