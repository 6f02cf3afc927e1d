// The version anchor on the writing side: the writer validates the anchor of the entry it read
// last, and keeps the interface's refusal of the cache anchor, which only reading
// implementations answer; a writer front passes that refusal on from compareVersionAnchor. The
// anchor follows the slots region when the writer's growth moves it.
#include <gtest/gtest.h>
#include <string>
#include "Glima/GlimaMap.h"
#include "SharedMem/VersionAnchor.h"
#include "support/GlimaFrontTest.h"
#include "Tolo/Exception.h"

namespace {

using FrontTest::Entry;
using FrontTest::Key;
using Front = Glima::GlimaMap<Key, Entry, FrontTest::Ops>;

class WriterFront : public Front {
public:
   explicit WriterFront(std::string const& name) { nameIs(name); }
};

template <typename F>
std::string unimplementedText(F f) {
   try {
      f();
   } catch (Tolo::UnimplementedException const& e) {
      return e.what();
   }
   return "(nothing raised)";
}

TEST(WriterVersionAnchor, ValidatesTheEntryReadLastAndRefusesTheCacheAnchor) {
   EngineTest::TableBaseDir dir;
   WriterFront front("w/anchor");
   front.init(FrontTest::writerDescriptor(1000), nullptr);
   ASSERT_EQ(front.impl()->type(), Glima::writer);
   for (U32 i = 0; i < 20; ++i) front.safeWrite(Entry(Key(i), 1));

   bool found = false;
   ASSERT_EQ(*front.safeLookup(Key(7), found, nullptr), Entry(Key(7), 1));
   ASSERT_TRUE(found);
   EXPECT_NO_THROW(front.validateVersionAnchor());
   front.safeWrite(Entry(Key(8), 2)); // another entry: the anchor still holds
   EXPECT_NO_THROW(front.validateVersionAnchor());
   front.safeWrite(Entry(Key(7), 2)); // the entry read last changed
   EXPECT_THROW(front.validateVersionAnchor(), Mem::VersionMismatchException);

   std::string const refusal = "getCacheVersionAnchor() not implemented";
   EXPECT_EQ(unimplementedText([&] { front.impl()->getCacheVersionAnchor(); }), refusal);
   EXPECT_EQ(unimplementedText([&] { front.getCacheVersionAnchor(); }), refusal);
   EXPECT_EQ(unimplementedText([&] { front.compareVersionAnchor(Mem::CacheVersionAnchor{0, 0}); }), refusal);
   // Nothing changed by the refusals.
   EXPECT_EQ(front.impl()->members(), 20u);
   EXPECT_EQ(*front.safeLookup(Key(7), found, nullptr), Entry(Key(7), 2));
   EXPECT_NO_THROW(front.validateVersionAnchor());
}

TEST(WriterVersionAnchor, FollowsTheSlotsRegionWhenTheWriterGrows) {
   EngineTest::TableBaseDir dir;
   WriterFront front("w/anchor-grow");
   front.init(FrontTest::writerDescriptor(100000), nullptr);
   front.safeWrite(Entry(Key(1), 1));
   bool found = false;
   front.safeLookup(Key(1), found, nullptr);
   ASSERT_TRUE(found);
   auto const remaps = front.impl()->writerCounters().slotRemaps;
   // Growth until the slots region has moved at least twice (the old mappings are gone).
   for (U32 i = 2; front.impl()->writerCounters().slotRemaps < remaps + 2 && i < 60000; ++i) {
      front.safeWrite(Entry(Key(i), 1));
   }
   ASSERT_GE(front.impl()->writerCounters().slotRemaps, remaps + 2);
   EXPECT_NO_THROW(front.validateVersionAnchor());
   front.safeWrite(Entry(Key(1), 2));
   EXPECT_THROW(front.validateVersionAnchor(), Mem::VersionMismatchException);
}

} // namespace
