/*
 * Checks that printf-style dumping appends to one text, that the text splits into lines, and that
 * the context is freed with its last pointer.
 */
#include "Kiv/Exception.h"
#include "Omb/Dump.h"

#include <gtest/gtest.h>

TEST(Dump, PrintfFormattingWithWidthsAndLines) {
   {
      Kiv::Ptr<Omb::DumpContext> owner = Omb::dumpContextFactory();
      Kiv::Ptr<Omb::DumpContext const> ctx = owner;
      EXPECT_EQ(Omb::DumpContext::kivAllocTrackTypeInfo_.live(), 1u);
      Omb::objDumpPrintf(ctx, "Vias #%u\n", 2u);
      // "%*c" takes a width and a character, so 4 and ' ' print four spaces of indent.
      Omb::objDumpPrintf(ctx, "%*cVia: %s\n", 4, ' ', "nextHop: 10.0.0.1");
      Omb::objDumpPrintf(ctx, "%*cmplsRouting: %s\n", 2, ' ', "True");
      Omb::objDumpPrintf(*ctx, "tail");
      EXPECT_EQ(ctx->text(), "Vias #2\n    Via: nextHop: 10.0.0.1\n  mplsRouting: True\ntail");
      std::vector<Kiv::String> const expected = {"Vias #2", "    Via: nextHop: 10.0.0.1", "  mplsRouting: True",
                                                 "tail"};
      EXPECT_EQ(ctx->lines(), expected);
      ctx->clear();
      EXPECT_TRUE(ctx->lines().empty());
      // The final newline ends "b" without adding an empty line, while the blank line in the
      // middle is kept.
      Omb::objDumpPrintf(ctx, "a\n\nb\n");
      std::vector<Kiv::String> const withBlank = {"a", "", "b"};
      EXPECT_EQ(ctx->lines(), withBlank);
      EXPECT_THROW(Omb::objDumpPrintf(Kiv::Ptr<Omb::DumpContext const>(), "x"), Kiv::InternalException);
   }
   EXPECT_EQ(Omb::DumpContext::kivAllocTrackTypeInfo_.live(), 0u);
}
