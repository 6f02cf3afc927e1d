/*
 * Takes one writer table through its basic life: create, write 1000 entries, look one up, remove
 * it, validate and detach.
 */
#include <gtest/gtest.h>
#include "WriterFixture.h"

using namespace WriterTest;

TEST(WriterBasic, WriteLookupRemove) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("t");
   ViaWriter w(h, "basic", writerDescriptor(), ViaOps(), "Test::ViaTable");
   ASSERT_TRUE(w.initialize());
   EXPECT_EQ(w.mountStatus(), 1);
   for (U32 i = 0; i < 1000; ++i) w.write(via(i), true);
   EXPECT_EQ(w.members(), 1000u);
   bool found = false;
   w.lookup(ViaKey(1, 2, 7), found, nullptr);
   EXPECT_TRUE(found);
   // Receives the entry that remove() takes out, so its value can be compared with what was
   // written.
   ViaWrapper removed;
   EXPECT_TRUE(w.remove(ViaKey(1, 2, 7), removed));
   EXPECT_EQ(removed, via(7));
   w.lookup(ViaKey(1, 2, 7), found, nullptr);
   EXPECT_FALSE(found);
   EXPECT_TRUE(w.validate());
   w.detach();
}
