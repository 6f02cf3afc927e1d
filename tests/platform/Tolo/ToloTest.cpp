/*
 * Checks the base utilities: exceptions, the debug channel, and the hash, bit and text helpers.
 * The debug tests attach a CaptureSink to a handler, write through the macros and inspect the
 * records it caught. A sink changes its handler's level mask while it lives, so its scope decides
 * what is enabled. The assertion test compares the record written with the exception raised, as
 * both must describe the same event.
 */
#include <gtest/gtest.h>

#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace {

using Tolo::Platform::CaptureSink;
using Tolo::Platform::DebugHandler;

// Throws the concrete kind but catches the base by reference. The dynamic_cast then shows that the
// object is still an E; a kind not derived from Tolo::Exception would escape the catch and fail
// the test.
template <typename E>
void expectCarries(char const* text) {
   try {
      throw E(text);
   } catch (Tolo::Exception const& e) {
      EXPECT_STREQ(e.what(), text);
      EXPECT_EQ(e.message(), text);
      EXPECT_NE(dynamic_cast<E const*>(&e), nullptr);
   }
}

TEST(ToloException, EveryKindCarriesItsTextAndIsCaughtAsTheBase) {
   expectCarries<Tolo::CorruptionDetectedException>("SlotReader::Slots::operator[] out-of-range index:7 numSlots:4");
   expectCarries<Tolo::InvalidInitializeException>("Hardware does not support Atomics");
   expectCarries<Tolo::InvalidSizeException>("PodArray::set expected size <= 128, instead got 129");
   expectCarries<Tolo::MemoryResourceException>("Nerv::Local::doResize( n=5 ) unable to resize");
   expectCarries<Tolo::NoPermissionException>("read-only Nerv");
   expectCarries<Tolo::UnimplementedException>("writerCounters() not implemented");
   expectCarries<Tolo::Exception>("");
}

// Counts how often a message expression really ran. Tests reset it before use because it outlives
// them.
int evaluations = 0;
int sideEffect() {
   ++evaluations;
   return 42;
}

TEST(DebugHandler, MessageIsBuiltOnlyWhenItsLevelIsEnabled) {
   DebugHandler h("test-channel", 0);
   // The mask has one bit for each level, so 1 << 2 enables level 2 alone. Level 5 below finds its
   // bit clear, and sideEffect() is not called.
   CaptureSink sink(h, (1u << 2));
   evaluations = 0;
   TOLO_DEBUG(h, 5, "level five " << sideEffect());
   EXPECT_EQ(evaluations, 0);
   EXPECT_EQ(sink.count(), 0u);
   TOLO_DEBUG(h, 2, "GlimaWriter::attach() success " << sideEffect());
   EXPECT_EQ(evaluations, 1);
   auto records = sink.records();
   ASSERT_EQ(records.size(), 1u);
   EXPECT_EQ(records[0].level, 2u);
   EXPECT_EQ(records[0].handler, "test-channel");
   // Taken from this file's own path, without the leading directories and the extension. TestBody
   // is the method that the TEST macro defines.
   EXPECT_EQ(records[0].source, "Tolo/ToloTest");
   EXPECT_EQ(records[0].function, "TestBody");
   EXPECT_GT(records[0].line, 0);
   EXPECT_EQ(records[0].message, "GlimaWriter::attach() success 42");
   // Levels above 31 are never enabled.
   h.levelMaskIs(~0u);
   // The 32 mask bits stand for levels 0 to 31. Level 32 needs its own bound, because shifting a
   // 32-bit value by 32 is undefined.
   EXPECT_FALSE(h.enabled(32));
}

TEST(DebugHandler, CaptureRestoresTheHandlerAndSourceNamesFollowTheTree) {
   DebugHandler h("x", 1u);
   {
      // Without a mask argument the sink enables every level. Its destructor puts back mask 1 and
      // detaches itself, which the checks after the block rely on.
      CaptureSink sink(h);
      EXPECT_EQ(h.levelMask(), ~0u);
   }
   EXPECT_EQ(h.levelMask(), 1u);
   EXPECT_FALSE(static_cast<bool>(h.sink()));
   static_assert(Tolo::Platform::sourceName("/a/b/src/Glima/GlimaWriter.cpp") == "Glima/GlimaWriter");
   static_assert(Tolo::Platform::sourceName("/w/platform/Mem/Shared.h") == "Mem/Shared");
   // No extension here: the dot in the directory x.d must not be taken for the start of one. As
   // static_asserts, these also require sourceName() to work at compile time.
   static_assert(Tolo::Platform::sourceName("x.d/src/Trund/SlabWriter") == "Trund/SlabWriter");
   EXPECT_EQ(&Tolo::Platform::getDebugHandler("Glima-route"), &Tolo::Platform::getDebugHandler("Glima-route"));
   EXPECT_EQ(Tolo::Platform::getDebugHandler("Glima-route").name(), "Glima-route");
}

TEST(DebugHandler, AssertionIsWrittenThenRaisedWithTheSameRecord) {
   DebugHandler h("assert-channel", 0); // even with every level off the assertion is written
   CaptureSink sink(h, 0);
   try {
      TOLO_ASSERT_FAIL(&h, "SlotWriterTable::addFreeSlots() bad index range, start: " << 4 << " end: " << 2);
      FAIL() << "no exception";
   } catch (Tolo::AssertException const& e) {
      EXPECT_EQ(e.message(), "SlotWriterTable::addFreeSlots() bad index range, start: 4 end: 2");
      EXPECT_EQ(e.source(), "Tolo/ToloTest");
      EXPECT_EQ(e.function(), "TestBody");
      // ASSERT and not EXPECT, because the next line indexes the first record.
      ASSERT_EQ(sink.count(), 1u);
      auto r = sink.records()[0];
      EXPECT_EQ(r.level, 0u);
      EXPECT_EQ(r.message, e.message());
      // The two lines are compared with each other, not with a fixed number, so edits above do not
      // break the test.
      EXPECT_EQ(r.line, e.line());
   }
   // Without a handler the default one receives it; still an exception, never a stop.
   CaptureSink def(DebugHandler::defaultHandler());
   EXPECT_THROW(Tolo::debugAndThrowAssertException(nullptr, "no handler", "Nerv/Local", "write", 3),
                Tolo::AssertException);
   EXPECT_TRUE(def.contains("no handler"));
}

TEST(ToloUtil, HashIsFixed) {
   // Stored in shared headers: these values must never change.
   EXPECT_EQ(Tolo::Util::hash("", 0), 0u);
   U32 entrySize = 132;
   U32 a = Tolo::Util::hash(&entrySize, 4);
   EXPECT_EQ(a, Tolo::Util::hash(&entrySize, 4));
   // With the empty input this is the only absolute value pinned; the other checks only show that
   // equal bytes agree and one changed letter does not.
   EXPECT_EQ(Tolo::Util::hash("a", 1), 0xca2e9442u);
   EXPECT_EQ(Tolo::Util::hash("slots", 5), Tolo::Util::hash("slots", 5));
   EXPECT_NE(Tolo::Util::hash("slots", 5), Tolo::Util::hash("slotz", 5));
}

// Bit i moves to bit 31 - i. For 6, bits 1 and 2 go to 30 and 29, giving 0x60000000. Reversing
// twice restores the input, hence the check in both directions.
TEST(ToloUtil, ReverseMirrorsTheBits) {
   struct Case {
      U32 in, out;
   } cases[] = {{0, 0}, {1, 0x80000000u}, {0x80000000u, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu},
                {0x12345678u, 0x1E6A2C48u}, {0x0000FFFFu, 0xFFFF0000u}, {6, 0x60000000u}};
   for (auto const& c : cases) {
      EXPECT_EQ(Tolo::Util::reverse(c.in), c.out) << std::hex << c.in;
      EXPECT_EQ(Tolo::Util::reverse(c.out), c.in);
   }
}

TEST(ToloUtil, DumpHexAndTypeNames) {
   unsigned char bytes[18];
   // The largest value is 17 * 15 = 255, so every product fits a byte.
   for (int i = 0; i < 18; ++i) bytes[i] = static_cast<unsigned char>(i * 15);
   EXPECT_EQ(Tolo::dumpHex(bytes, 0), "");
   EXPECT_EQ(Tolo::dumpHex(bytes, 3), "00 0f 1e");
   std::string full = Tolo::dumpHex(bytes, 18);
   // A row holds 16 bytes: 32 digits and 15 spaces make 47 characters. A newline then takes the
   // place of the space before the 17th byte.
   EXPECT_EQ(full.substr(0, 47), "00 0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 d2 e1");
   EXPECT_EQ(full.substr(47), "\nf0 ff");
   EXPECT_EQ(Tolo::typeName<bool>(), "bool");
   EXPECT_EQ(Tolo::typeName<Tolo::CorruptionDetectedException>(), "Tolo::CorruptionDetectedException");
}

} // namespace
