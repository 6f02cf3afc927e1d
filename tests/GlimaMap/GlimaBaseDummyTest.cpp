/*
 * Checks the stand-by implementation that answers for a table when nothing is mounted. Reads
 * behave as on an empty table and give back the default value held by the Ops, while writes and
 * requests for data it does not keep raise exceptions of distinct types. It may be handed a
 * previous implementation, which it then owns: cleanup is passed on to it, and it is destroyed
 * with the stand-by. A small recording subclass makes both visible through counters that live in
 * the test.
 */
#include <gtest/gtest.h>
#include <sstream>
#include "Glima/GlimaBaseDummy.h"
#include "Tolo/Exception.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;
using Dummy = Glima::GlimaBaseDummy<Key, Entry, Ops>;
using Base = Glima::GlimaBase<Key, Entry, Ops>;

// An implementation that records what reaches it.
class Recorder : public Dummy {
public:
   Recorder(Tolo::Platform::DebugHandler& h, int* cleanups, int* destroyed)
      : Dummy(h, "rec/table", Ops(), nullptr, false), cleanups_(cleanups), destroyed_(destroyed) {}
   ~Recorder() override { ++*destroyed_; }
   void cleanup() override { ++*cleanups_; }

private:
   int* cleanups_;
   int* destroyed_;
};

struct StandBy : ::testing::Test {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler handler{"standby-test"};
};

TEST_F(StandBy, AnswersAsAnEmptyTable) {
   // A default unlike Entry() proves that the answers come from the Ops handed in and not from a
   // freshly built value.
   Ops ops(Entry(Key(99), 3));
   Dummy d(handler, "t/empty", ops, nullptr, false);
   bool found = true;
   Entry const* v = d.lookup(Key(1), found, nullptr);
   EXPECT_FALSE(found);
   EXPECT_EQ(*v, Entry(Key(99), 3));
   Entry out(Key(5), 1);
   Glima::IterHint hint;
   EXPECT_FALSE(d.first(out, hint));
   EXPECT_EQ(out, Entry(Key(99), 3));
   // Set back to another value, as first has already left the default in out and a next that wrote
   // nothing would go unnoticed.
   out = Entry(Key(5), 1);
   EXPECT_FALSE(d.next(Key(1), out, hint));
   EXPECT_EQ(out, Entry(Key(99), 3));
   EXPECT_EQ(d.members(), 0u);
   EXPECT_EQ(d.minSize(), 0u);
   EXPECT_EQ(d.maxSize(), 0u);
   EXPECT_EQ(d.capacity(), 0u);
   EXPECT_EQ(d.type(), Glima::reader);
   EXPECT_EQ(d.mountStatus(), 0);
   EXPECT_TRUE(d.initialize());
   EXPECT_TRUE(d.validate());
   EXPECT_TRUE(d.validateFiles());
   EXPECT_EQ(d.readerCounters().members, 0u);
   EXPECT_EQ(d.glimaName(), "t/empty");
   EXPECT_EQ(d.rootPath().path(), dir.path() + "/t/empty");
   EXPECT_EQ(d.gorvaId(), SharedMem::GorvaId());
   EXPECT_EQ(d.sequence(), 0u);
   EXPECT_FALSE(d.quiesced());
   EXPECT_FALSE(d.connected());
}

TEST_F(StandBy, RefusesWritesAndUnkeptCounters) {
   Dummy d(handler, "t/refuse", Ops(), nullptr, false);
   Entry v(Key(1), 1);
   struct Case {
      std::function<void()> op;
      char const* text;
      bool permission;
   } cases[] = {
      {[&] { d.write(v, true); }, "write to read-only Glima table", true},
      {[&] { d.remove(Key(1), v); }, "remove to read-only Glima table", true},
      {[&] { d.directWrite(Key(1)); }, "write to read-only Glima table", true},
      {[&] { d.directUpdate(Key(1)); }, "write to read-only Glima table", true},
      {[&] { d.directCommit(); }, "write to read-only Glima table", true},
      {[&] { d.writerCounters(); }, "writerCounters() not implemented", false},
      {[&] { d.clientQuiesced("r"); }, "clientQuiesced() not implemented", false},
      {[&] { d.getCacheVersionAnchor(); }, "getCacheVersionAnchor() not implemented", false},
   };
   // The flag says which type must be raised: refused writes give NoPermissionException, the other
   // three UnimplementedException. A call that raises a different type leaves the loop and fails
   // the test.
   for (auto const& c : cases) {
      try {
         c.op();
         ADD_FAILURE() << c.text;
      } catch (Tolo::NoPermissionException const& e) {
         EXPECT_TRUE(c.permission) << c.text;
         EXPECT_STREQ(e.what(), c.text);
      } catch (Tolo::UnimplementedException const& e) {
         EXPECT_FALSE(c.permission) << c.text;
         EXPECT_STREQ(e.what(), c.text);
      }
   }
   try {
      d.validateVersionAnchor();
      ADD_FAILURE();
   } catch (Tolo::AssertException const& e) {
      EXPECT_STREQ(e.what(), "GlimaBaseDummy::validateVersionAnchor() should never be called since it's "
                             "impossible for a lookup to succeed");
   }
}

TEST_F(StandBy, OwnsAndCleansUpThePreviousImplementation) {
   int cleanups = 0, destroyed = 0;
   {
      Dummy without(handler, "t/none", Ops(), nullptr, false);
      without.cleanup(); // nothing to reach
      // Built on the heap so that the test decides when it ends. After cleanup the destroyed count
      // is still 0, which separates passing on the call from giving up the object.
      auto* d = new Dummy(handler, "t/prev", Ops(), new Recorder(handler, &cleanups, &destroyed), false);
      d->cleanup();
      EXPECT_EQ(cleanups, 1);
      EXPECT_EQ(destroyed, 0);
      delete d;
      EXPECT_EQ(destroyed, 1);
   }
}

TEST_F(StandBy, NextTracesNextThenFirst) {
   Tolo::Platform::CaptureSink sink(handler);
   Dummy d(handler, "t/trace", Ops(), nullptr, false);
   Entry v;
   Glima::IterHint hint;
   // Drops whatever was logged during construction, so the two records counted below come from
   // next, which calls first to do its work.
   sink.clear();
   d.next(Key(1), v, hint);
   auto records = sink.records();
   ASSERT_EQ(records.size(), 2u);
   EXPECT_EQ(records[0].message, "GlimaBaseDummy::next() t/trace");
   EXPECT_EQ(records[1].message, "GlimaBaseDummy::first() t/trace");
   EXPECT_EQ(records[0].level, 5u);
}

TEST(GlimaType, PrintsItsNamesAndNothingElse) {
   std::ostringstream os;
   // The value 4 has no name and prints nothing, which leaves the last comma directly before the
   // full stop.
   os << Glima::writer << "," << Glima::shadow << "," << Glima::reader << "," << Glima::keyshadow << ","
      << static_cast<Glima::GlimaType>(4) << ".";
   EXPECT_EQ(os.str(), "writer,shadow,reader,keyshadow,.");
}

} // namespace
