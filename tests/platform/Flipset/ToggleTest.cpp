/*
 * Checks a toggle lookup whose answers a test can set per name and flag, and which logs the calls
 * made to it. Answers and log outlive a single test, so the fixture clears both before and after
 * one. The last test covers answers taken from an environment variable and does so in a forked
 * child, which hands its verdict back as exit status.
 */
#include "Flipset/Toggle.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ToggleTest : public ::testing::Test {
protected:
   void SetUp() override {
      Flipset::toggleAnswerDelAll();
      Flipset::toggleCallsDelAll();
   }
   void TearDown() override {
      Flipset::toggleAnswerDelAll();
      Flipset::toggleCallsDelAll();
   }
};

} // namespace

TEST_F(ToggleTest, UnknownTogglesAreOffAndSettled) {
   EXPECT_EQ(Flipset::getToggleState("NoSuchToggle", false), Flipset::toggleSettledBit);
   EXPECT_EQ(Flipset::getToggleState("NoSuchToggle", true), Flipset::toggleSettledBit);
}

TEST_F(ToggleTest, AnswersPerFlagAndCallLog) {
   Flipset::toggleAnswerIs("InPlaceMplsAdjacencyUpdate", false, 0x1);
   Flipset::toggleAnswerIs("InPlaceMplsAdjacencyUpdate", true, 0x3);
   EXPECT_EQ(Flipset::getToggleState("InPlaceMplsAdjacencyUpdate", false), 0x1u);
   EXPECT_EQ(Flipset::getToggleState("InPlaceMplsAdjacencyUpdate", true), 0x3u);
   EXPECT_EQ(Flipset::getToggleState("Other", false), Flipset::defaultToggleWord);
   std::vector<Flipset::ToggleCall> const expected = {
      {"InPlaceMplsAdjacencyUpdate", false}, {"InPlaceMplsAdjacencyUpdate", true}, {"Other", false}};
   EXPECT_EQ(Flipset::toggleCalls(), expected);
   Flipset::toggleCallsDelAll();
   EXPECT_TRUE(Flipset::toggleCalls().empty());
}

// Answers that must hold at load come from the environment, read at the first call; this runs
// in a child process so the parent's registry stays untouched.
TEST(Toggle, AnswersFromTheEnvironment) {
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // An entry is name:flag=word. The first two are well formed; bad has no flag or word, B has
      // flag 2 and C a word that is no number, and these must be skipped without harm to A.
      setenv("FLIPSET_TOGGLE_ANSWERS", "A:0=0x1,A:1=3,bad,B:2=1,C:1=x", 1);
      Flipset::toggleAnswerIs("A", false, 7);
      Flipset::toggleAnswerDelAll(); // back to the environment's answers, read anew
      bool ok = Flipset::getToggleState("A", false) == 1 && Flipset::getToggleState("A", true) == 3 &&
                Flipset::getToggleState("B", false) == Flipset::defaultToggleWord &&
                Flipset::getToggleState("C", true) == Flipset::defaultToggleWord;
      // _exit() keeps the child from running the parent's exit handlers and the remaining tests.
      _exit(ok ? 0 : 1);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
