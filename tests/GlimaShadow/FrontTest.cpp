// The shadow behind the real table front: the front's change callbacks reach the owner, its mount
// status and connection follow the shadow's, a lost writer connection reaches the owner's
// mount-status callback, and corruption found by the shadow detaches the front to its stand-by.
#include <gtest/gtest.h>
#include "Glima/GlimaMap.h"
#include "Glima/GlimaShadow.h"
#include "ShadowFixture.h"

namespace {

using FrontTest::Entry;
using FrontTest::Key;
using FrontTest::Ops;
using Front = Glima::GlimaMap<Key, Entry, Ops>;
using Shadow = Glima::GlimaShadow<Key, Entry, Front, Ops>;

} // namespace

// Every operation of the shadow compiles against the front's interface.
template class Glima::GlimaShadow<Key, Entry, Front, Ops>;

namespace {

constexpr char const* table = "shadow/front";

class ShadowFront : public Front {
public:
   ShadowFront() {
      nameIs(table);
      ownerNotifyIs(NotifyT([] {}, [this](Entry const& e) { values[e.fwkKey()] = e; },
                            [](Key const&) {}, [this](Key const& k) { values.erase(k); },
                            [this] { ++mountStatusCalls; }));
   }
   // Mounts a shadow over the front's stand-by, as the front's attach does.
   Shadow* installShadow(U32 flags) {
      auto s = std::make_unique<Shadow>(debugHandler(), table, ops(), *this, flags);
      Shadow* raw = s.get();
      implIs(std::move(s));
      return raw;
   }
   std::map<Key, Entry> values;
   int mountStatusCalls = 0;
};

TEST(ShadowBehindTheFront, CallbacksMountStatusDisconnectAndCorruption) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler handler("Glima-shadow/front-writer");
   FrontTest::Writer writer(handler, table, FrontTest::writerDescriptor(1000), Ops(), "Entry");
   ASSERT_TRUE(writer.initialize());
   for (U32 i = 0; i < 100; ++i) writer.write(Entry(Key(i), 1), true);

   ShadowFront front;
   front.init(Glima::MapDescriptor(Glima::shadow, 0), nullptr);
   Shadow* shadow = front.installShadow(0);
   front.mountStatusCalls = 0;
   ASSERT_TRUE(shadow->initialize());
   EXPECT_EQ(front.mountStatus(), 2);
   EXPECT_TRUE(front.connected());
   EXPECT_EQ(front.mountStatusCalls, 1); // the first completed synchronisation
   EXPECT_EQ(front.values.size(), 100u);
   bool found = false;
   Entry const* e = front.safeLookup(Key(7), found, nullptr);
   EXPECT_TRUE(found);
   EXPECT_EQ(*e, Entry(Key(7), 1));

   ASSERT_TRUE(ShadowTest::pumpUntil([&] { return shadow->conquer().enabled(); }));
   writer.write(Entry(Key(7), 2), true);
   Entry removed;
   writer.remove(Key(8), removed);
   ASSERT_TRUE(ShadowTest::pumpUntil([&] { return front.sequence() == writer.conquer().sequence(); }));
   EXPECT_EQ(front.values.at(Key(7)), Entry(Key(7), 2));
   EXPECT_EQ(front.values.count(Key(8)), 0u);
   EXPECT_TRUE(front.quiesced());

   // The writer's kick socket goes away: the owner hears of the mount status.
   int calls = front.mountStatusCalls;
   writer.conquer().deleteKickSocket();
   ASSERT_TRUE(ShadowTest::pumpUntil([&] { return !front.connected(); }));
   EXPECT_GT(front.mountStatusCalls, calls); // once here, and as the front's mounter sees fit
   EXPECT_EQ(front.mountStatus(), 2);

   // Corruption found by the shadow: the front detaches to its stand-by and leaves the marker.
   shadow->counters().sequence = writer.conquer().sequence() + 10;
   writer.conquer().createKickSocket();
   writer.conquer().doEnableListen();
   EXPECT_FALSE(shadow->initialize());
   EXPECT_EQ(front.mountStatus(), 0);
   std::string marker;
   EXPECT_TRUE(Mem::readFile(dir.path() + "/" + table + "/corruption-detected", marker));
   EXPECT_NE(marker.find("GlimaShadow::doInitialize() bad reader sequence:"), std::string::npos) << marker;
   for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
}

} // namespace
