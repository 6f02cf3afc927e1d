/*
 * Checks a 64-bit id as a plain number, as text and through its reflection descriptor. The samples
 * include 2 to the power of 32 and the 64-bit maximum, where an id handled as two halves or as a
 * signed number would go wrong. Text that parses must come back unchanged from the three ways of
 * printing.
 */
#include "Glima/Fib/FecId.h"
#include "Kiv/GenericIfPlatform.h"
#include "platform/Ulvix/ValueTestUtil.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

using Glima::Fib::FecId;
using ValueTestUtil::oneAtATime;
using ValueTestUtil::parseError;
using ValueTestUtil::streamed;

namespace {

// A FEC id at offset 4 of a record aligned to 4: the id needs no 8-byte boundary.
struct Packed {
   U32 lead;
   FecId id;
};
// An 8-byte boundary would move the id to offset 8 and the size to 16.
static_assert(offsetof(Packed, id) == 4 && sizeof(Packed) == 12);

} // namespace

TEST(FecId, ValueOrderAndHash) {
   EXPECT_EQ(FecId().value(), 0u);
   U64 const values[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x0123456789abcdefull, ~U64{0}};
   for (U64 v : values) {
      FecId id(v);
      EXPECT_EQ(id.value(), v);
      U8 bytes[8];
      std::memcpy(bytes, &v, 8); // memory order of the native number
      EXPECT_EQ(id.hash(), oneAtATime(bytes, 8)) << v;
   }
   // One 64-bit number: the upper word decides before the lower one.
   EXPECT_LT(FecId(0xFFFFFFFFull), FecId(0x100000000ull));
   EXPECT_NE(FecId(0x100000000ull), FecId(0));
   // The same two halves in swapped places must hash differently.
   EXPECT_NE(FecId(1).hash(), FecId(0x100000000ull).hash());
}

TEST(FecId, TextFormAndParser) {
   struct Case {
      char const* text;
      U64 value;
      char const* error;
   } const cases[] = {
      {"0", 0, ""},
      {"4294967296", 0x100000000ull, ""},
      {"18446744073709551615", ~U64{0}, ""},
      {"18446744073709551616", 0, "Invalid FecId '18446744073709551616'"},
      {"-1", 0, "Invalid FecId '-1'"},
      {"x", 0, "Invalid FecId 'x'"},
   };
   for (auto const& c : cases) {
      EXPECT_EQ(parseError<FecId>(c.text), c.error) << c.text;
      // A refused text has no value, and parsing it again here would throw.
      if (*c.error) continue;
      FecId id = Kiv::strepToValue<FecId>(c.text);
      EXPECT_EQ(id.value(), c.value);
      EXPECT_EQ(id.toStrep(), c.text);
      EXPECT_EQ(Glima::Fib::valueToStrep(id), c.text);
      EXPECT_EQ(streamed(id), c.text);
   }
}

TEST(FecId, ReflectionDescriptor) {
   Kiv::KivType const& t = Kiv::PlatformType<FecId>::_kivType;
   // 4294967297 is 2 to the power of 32 plus 1, so both halves are in use.
   Kiv::Ptr<Kiv::GenericIf> g = Kiv::GenericIfPlatformValue<FecId>::fromText(&t, "4294967297");
   EXPECT_EQ(g->type(), &t);
   EXPECT_EQ(g->strRep(), "4294967297");
   EXPECT_EQ(g->hash(), FecId(0x100000001ull).hash());
   EXPECT_EQ(static_cast<FecId*>(g->voidPtrIs(&t))->value(), 0x100000001ull);
}
