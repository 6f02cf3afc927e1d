// The process-wide values set at load: the LFIB writer's toggle word and the VRF-label conflict
// log handle.
#include "config/VrfLabelConfigMergeSm.h"
#include "lfib/MplsLfibWriter.h"

#include "Flipset/Toggle.h"
#include "Kiv/AllocTrack.h"
#include "Kiv/LogHandle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

// Captured while this executable starts, after the library's initializers ran and before any
// test touched the toggle service.
struct AtLoad {
   std::vector<Flipset::ToggleCall> calls = Flipset::toggleCalls();
   U32 word = Mpls::LfibWriterToggle::word();
   std::size_t trackersUsed = Kiv::AllocTrackTypeInfo::trackers().size();
   std::size_t threads = threadCount();

   static std::size_t threadCount() {
      std::size_t n = 0;
      for (auto const& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory();
      return n;
   }
};
AtLoad const atLoad;

// Loading does nothing else: no framework object is built and no thread is started.
TEST(LoadTime, NothingIsCreatedAndNoThreadStarts) {
   EXPECT_EQ(atLoad.trackersUsed, 0u) << Kiv::AllocTrackTypeInfo::liveReport();
   EXPECT_EQ(atLoad.threads, 1u);
}

using Calls = std::vector<Flipset::ToggleCall>;
char const* const toggle = "InPlaceMplsAdjacencyUpdate";

TEST(LfibWriterToggle, ReadOnceAtLoadWithFlagFalse) {
   EXPECT_EQ(atLoad.calls, (Calls{{toggle, false}}));
   EXPECT_EQ(atLoad.word, Flipset::defaultToggleWord);
}

class LfibWriterToggleRule : public ::testing::Test {
protected:
   void TearDown() override {
      Flipset::toggleAnswerDelAll();
      Flipset::toggleCallsDelAll();
   }
   // Loads the word `atLoad`, then lets the service answer `later` to any further question.
   void load(U32 atLoadWord, U32 later) {
      Flipset::toggleAnswerIs(toggle, false, atLoadWord);
      Mpls::LfibWriterToggle::loadTimeRead();
      EXPECT_EQ(Mpls::LfibWriterToggle::word(), atLoadWord);
      Flipset::toggleAnswerIs(toggle, false, later);
      Flipset::toggleAnswerIs(toggle, true, later);
      Flipset::toggleCallsDelAll();
   }
};

// Bit 1 set: the answer is settled; bit 0 is taken and the service is not asked again.
TEST_F(LfibWriterToggleRule, SettledWordIsTakenWithoutAsking) {
   struct Case {
      U32 word;
      bool state;
   };
   for (Case c : {Case{0x3, true}, Case{0x2, false}, Case{0xffffffff, true}}) {
      SCOPED_TRACE(c.word);
      load(c.word, c.state ? 0x2 : 0x3);   // a later answer would flip the state
      EXPECT_EQ(Mpls::LfibWriterToggle::settledState(), c.state);
      EXPECT_EQ(Mpls::LfibWriterToggle::word(), c.word);
      EXPECT_TRUE(Flipset::toggleCalls().empty());
   }
}

// Bit 1 clear: one more question, with the flag true; the new word replaces the stored one.
TEST_F(LfibWriterToggleRule, UnsettledWordAsksOnceMoreWithFlagTrue) {
   struct Case {
      U32 atLoad;
      U32 answer;
      bool state;
   };
   for (Case c : {Case{0x1, 0x2, false}, Case{0x0, 0x3, true}, Case{0x0, 0x1, true}}) {
      SCOPED_TRACE(c.atLoad);
      load(c.atLoad, c.answer);
      EXPECT_EQ(Mpls::LfibWriterToggle::settledState(), c.state);
      EXPECT_EQ(Mpls::LfibWriterToggle::word(), c.answer);
      EXPECT_EQ(Flipset::toggleCalls(), (Calls{{toggle, true}}));
   }
   // A second answer that is still unsettled makes the next initialisation ask again.
   Flipset::toggleCallsDelAll();
   EXPECT_TRUE(Mpls::LfibWriterToggle::settledState());
   EXPECT_EQ(Flipset::toggleCalls(), (Calls{{toggle, true}}));
}

// The conflict message exists from load, with exactly these texts and numbers.
TEST(VrfLabelConflictLog, HandleTextsAndNumbers) {
   Kiv::LogHandle& h = Mpls::VrfLabelConflictLog::handle();
   EXPECT_EQ(h.key().str(), "ROUTING_MPLS_VRF_LABEL_CONFLICT");
   EXPECT_EQ(h.severity(), 4u);
   EXPECT_EQ(h.format().str(), "VRF label %u cannot be programmed");
   EXPECT_EQ(h.explanation().str(), "VRF label has configuration at multiple sources.");
   EXPECT_EQ(h.recommendedAction().str(), "Remove configuration for this VRF label from all but one source.");
   EXPECT_EQ(h.minInterval(), 0.0);
   EXPECT_EQ(h.interval(), 1.0);
   EXPECT_EQ(h.rateLimitArgs(), 0u);
}

Kiv::Seconds fixedClock() { return 1000.0; }

// The format takes one unsigned argument, the label.
TEST(VrfLabelConflictLog, FormatTakesTheLabel) {
   Kiv::LogHandle::clockIs(fixedClock);
   {
      Kiv::LogCapture capture;
      Kiv::log(Mpls::VrfLabelConflictLog::handle(), U32{1048575});
      ASSERT_EQ(capture.records().size(), 1u);
      EXPECT_EQ(capture.records()[0].key.str(), "ROUTING_MPLS_VRF_LABEL_CONFLICT");
      EXPECT_EQ(capture.records()[0].severity, 4u);
      EXPECT_EQ(capture.records()[0].text.str(), "VRF label 1048575 cannot be programmed");
   }
   Kiv::LogHandle::clockIs(nullptr);
}

} // namespace
