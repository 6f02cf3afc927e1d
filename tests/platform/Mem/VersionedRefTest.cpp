/*
 * Pins down the text form and memory layout of the version-and-reference pairs in Mem, checking
 * that separate 32-bit words and one 64-bit load show the same state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include "Mem/Atomics.h"
#include "Mem/VersionedRef.h"

namespace {

TEST(VerU32, TextFormIsHexVersionColonDecimalValue) {
   struct Case {
      U32 version, value;
      char const* text;
   } cases[] = {{0, 0, "0:0"}, {0x1f, 31, "1f:31"}, {0xFFFFFFFFu, 0, "ffffffff:0"},
                {10, 4294967295u, "a:4294967295"}, {0xabc, 100, "abc:100"}};
   for (auto const& c : cases) {
      std::ostringstream os;
      // The 255 written afterwards would come out as "ff" if the hexadecimal version left its base
      // behind in the stream.
      os << Mem::VerU32(c.version, c.value) << " " << 255; // the stream is left in decimal
      EXPECT_EQ(os.str(), std::string(c.text) + " 255");
   }
}

TEST(VersionedRef, LayoutIsVersionThenReferenceAndStoresAreWhole) {
   alignas(8) unsigned char raw[8];
   auto* link = new (raw) Mem::VersionedRef<unsigned int>(8, 0xFFFFFFFFu);
   // The second argument is added to the version, 8 + 4 = 12, while the reference is replaced by
   // 5.
   link->setRefAtomic(5, 4);
   U32 words[2];
   std::memcpy(words, raw, 8);
   EXPECT_EQ(words[0], 12u); // version at offset 0
   EXPECT_EQ(words[1], 5u);  // reference at offset 4
   EXPECT_EQ(link->load(), (Mem::VersionedRef<unsigned int>(12, 5)));
   // The reference forms the high half only on a little-endian machine.
   EXPECT_EQ(Mem::Atomics::load64(raw), (U64(5) << 32) | 12u);
   link->setAtomic(1, 0x80000003u);
   auto snapshot = Mem::VersionedRef<unsigned int>::fromWord(Mem::Atomics::load64(raw));
   EXPECT_EQ(snapshot.version, 1u);
   EXPECT_EQ(snapshot.ref, 0x80000003u);
   Mem::VerU32 count(0, 16);
   count.setRefAtomic(32, 1);
   EXPECT_EQ(count.version, 1u);
   EXPECT_EQ(count.ref, 32u);
   EXPECT_TRUE(Mem::Atomics::checkCpuSupport());
}

} // namespace
