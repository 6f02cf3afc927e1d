// Scribo: records go to their level's buffer of the default trace file and only while one exists;
// each call site registers once per file; timed blocks close on return and on unwind.
#include "Scribo/Scribo.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// One call site in one function, so that repeated calls must share a single registration.
void mountFailed(U32 status, std::string const& name) {
   // The letters give the argument kinds: i takes the status as a number, p the name as text.
   SCRIBO_RECORD("ScriboTest", 0, ("invalid mountStatus ", " for "), "ip", status, name);
}

void timedHandler(bool raise) {
   // The timer writes its close record when it leaves scope, by return or by exception; it goes to
   // level 8, the inner record to level 1.
   SCRIBO_BLOCK_TIMER("ScriboTest", 8, "void Test::handler(bool)");
   SCRIBO_RECORD("ScriboTest", 1, ("inside"), "");
   if (raise) throw std::runtime_error("unwind");
}

TEST(Scribo, NothingWithoutADefaultFileThenOneRegistrationPerCallSiteAndFile) {
   // The default file is shared by the whole process, so it is cleared first rather than assumed
   // absent.
   Scribo::defaultTraceFileIs(nullptr);
   mountFailed(0, "lost");   // no file: nothing written, nothing registered anywhere
   timedHandler(false);
   {
      Scribo::TestCapture capture;
      for (U32 i = 0; i < 3; ++i) mountFailed(i, "a");
      EXPECT_EQ(capture.file().registrations().size(), 1u);
      EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                    "invalid mountStatus 0 for a", "invalid mountStatus 1 for a",
                                    "invalid mountStatus 2 for a"}));
      ASSERT_EQ(capture.records(0).size(), 3u);
      EXPECT_TRUE(capture.records(1).empty());
      Scribo::Record const r = capture.records(0)[2];
      EXPECT_EQ(r.desc->unit(), "ScriboTest");
      // Pieces and letters are joined in turn: first piece, %i, second piece, %p.
      EXPECT_EQ(r.desc->format(), "invalid mountStatus %i for %p");
      EXPECT_EQ(r.numbers, std::vector<U64>{2});
      EXPECT_EQ(r.strings, std::vector<std::string>{"a"});
   }
   EXPECT_EQ(Scribo::defaultTraceFile(), nullptr);   // the capture restored "no file"
   Scribo::TestCapture again;
   mountFailed(4, "b");
   EXPECT_EQ(again.file().registrations().size(), 1u);   // a new file: registered again
   EXPECT_EQ(again.texts(), std::vector<std::string>{"invalid mountStatus 4 for b"});
}

TEST(Scribo, ArgumentKindsKeepTheirWidthsAndInterleaveWithThePieces) {
   Scribo::TestCapture capture;
   // Static, so that the lambdas below can use it without a capture.
   static Scribo::MsgDesc const msg("ScriboTest", 7, 3, {"key ", "/", " from ", " q=", " b=", " l="},
                                    "icpqbl");
   // The third argument is text and goes to strings, which leaves five numbers. 0x1FF under c
   // keeps 0xFF, printed as 255, and 2 under b is stored as 1.
   Scribo::record(msg, 0x100000u, 0x1FF, "src", U64(0x123456789ull), 2, Ulvix::MplsLabel(100));
   ASSERT_EQ(capture.records(3).size(), 1u);
   Scribo::Record const r = capture.records(3)[0];
   // The byte keeps its low 8 bits; a boolean is 1 for any non-zero value.
   EXPECT_EQ(r.numbers, (std::vector<U64>{0x100000u, 0xFF, 0x123456789ull, 1, 100}));
   EXPECT_EQ(r.text(), "key 1048576/255 from src q=4886718345 b=True l=100");
   EXPECT_EQ(r.desc->line(), 7);

   struct Bad {
      char const* what;
      std::function<void()> call;
   } const bad[] = {
      {"too few", [] { Scribo::record(msg, 1, 2); }},
      {"text for an integer", [] { Scribo::record(msg, "x", 1, "s", 1, 1, 1); }},
      {"integer for text", [] { Scribo::record(msg, 1, 1, 5, 1, 1, 1); }},
   };
   // A call whose arguments don't match the letters in number or kind throws; the count at the end
   // shows that none of these left a record.
   for (auto const& b : bad) EXPECT_THROW(b.call(), Kiv::InternalException) << b.what;
   // An unknown letter and a level of 32 are refused when the description is made.
   EXPECT_THROW(Scribo::MsgDesc("ScriboTest", 1, 0, {"x"}, "z"), Kiv::InternalException);
   EXPECT_THROW(Scribo::MsgDesc("ScriboTest", 1, 32, {"x"}, ""), Kiv::InternalException);
   EXPECT_EQ(capture.file().recordsWritten(), 1u);
}

TEST(Scribo, ATimedBlockClosesOnReturnAndOnUnwindAroundItsInnerRecords) {
   Scribo::TestCapture capture;
   timedHandler(false);
   EXPECT_THROW(timedHandler(true), std::runtime_error);
   std::vector<std::string> const once = {"open void Test::handler(bool)", "inside",
                                          "close void Test::handler(bool)"};
   std::vector<std::string> expected = once;
   // The run that throws must leave the same three lines as the one that returns.
   expected.insert(expected.end(), once.begin(), once.end());
   EXPECT_EQ(capture.texts(), expected);
   auto const timed = capture.records(8);
   // Two runs with one open and one close each; the inner records are at level 1.
   ASSERT_EQ(timed.size(), 4u);
   EXPECT_EQ(timed[0].kind, Scribo::Record::open);
   EXPECT_EQ(timed[1].kind, Scribo::Record::close);
   EXPECT_EQ(timed[1].desc, timed[0].desc);
   EXPECT_EQ(capture.file().registrations().size(), 2u);   // the block and the inner record
}

TEST(Scribo, ATimedBlockCarriesItsArgumentsInItsOpenRecord) {
   Scribo::TestCapture capture;
   static Scribo::MsgDesc const used("ScriboTest", 9, 0,
                                     {"getAdjacencyIndex", " index already used ", Scribo::argHere}, "q");
   {
      // The shifted value is the 1152921504606846976 in the open line. The close line shows the
      // pieces without it.
      Scribo::BlockTimerMsg block(used, U64(1) << 60);
      SCRIBO_RECORD("ScriboTest", 1, ("advanced"), "");
   }
   EXPECT_EQ(capture.texts(), (std::vector<std::string>{
                                 "open getAdjacencyIndex index already used 1152921504606846976",
                                 "advanced", "close getAdjacencyIndex index already used "}));
   EXPECT_THROW(Scribo::BlockTimerMsg{used}, Kiv::InternalException);   // its argument is missing
}

TEST(Scribo, ArgumentPlacesPutTheArgumentsWhereTheTextNeedsThem) {
   Scribo::TestCapture capture;
   SCRIBO_RECORD("ScriboTest", 7, ("useAdjacencyIndex", " source: ", Scribo::argHere, ", use idx: ", Scribo::argHere),
                 "iq", 7, U64(12));
   // With places the neighbouring pieces are simply joined: the first two form "handleLabelRange
   // allocate " in front of the 3.
   SCRIBO_RECORD("ScriboTest", 1, ("handleLabelRange", " allocate ", Scribo::argHere, " blocks."), "i", 3);
   SCRIBO_RECORD("ScriboTest", 1, (" allocate ", " blocks."), "i", 3);   // no places: interleaved
   EXPECT_EQ(capture.texts(), (std::vector<std::string>{"useAdjacencyIndex source: 7, use idx: 12",
                                                        "handleLabelRange allocate 3 blocks.",
                                                        " allocate 3 blocks."}));
   EXPECT_EQ(capture.records(7)[0].desc->format(), "useAdjacencyIndex source: %i, use idx: %q");
   // One place can't serve two arguments.
   EXPECT_THROW(Scribo::MsgDesc("ScriboTest", 1, 0, {"a", Scribo::argHere}, "ii"), Kiv::InternalException);
}

TEST(Scribo, AFullBufferDropsItsOldestRecordsOnly) {
   // A buffer too small for twenty of these records, so the early ones must be dropped.
   Scribo::TestCapture capture(200);
   for (U32 i = 0; i < 20; ++i) mountFailed(i, "name");
   // Level 5 has its own buffer, so this record neither suffers from nor adds to the drops at
   // level 0.
   SCRIBO_RECORD("ScriboTest", 5, ("other level"), "");
   auto const kept = capture.records(0);
   ASSERT_FALSE(kept.empty());
   ASSERT_LT(kept.size(), 20u);
   EXPECT_EQ(kept.back().numbers, std::vector<U64>{19});
   // If 6 records are kept, they are 14 to 19, and 14 were dropped.
   EXPECT_EQ(kept.front().numbers[0], 20 - kept.size());   // the newest ones, without a gap
   EXPECT_EQ(capture.file().recordsDropped(), 20 - kept.size());
   EXPECT_EQ(capture.records(5).size(), 1u);
}

} // namespace
