// Writer operations and the hash index, case by case: overwrites, absent keys, direct-write
// pairing, bucket order and its checks, keys with equal reversed hashes, bucket growth and
// shrink thresholds, and the index's corruption reports.
#include <gtest/gtest.h>
#include "WriterFixture.h"

using namespace WriterTest;

namespace {

// A key whose hash takes few values, so that many keys share one reversed hash.
struct FewKey {
   U32 id = 0;
   FewKey() = default;
   explicit FewKey(U32 i) : id(i) {}
   // The hash is 0, 1 or 2, whose reversed forms are 0, 0x80000000 and 0x40000000, so table order
   // takes ids with remainder 0 first, then remainder 2, then remainder 1.
   U32 hash() const { return id % 3; }
   bool operator==(FewKey const& o) const { return id == o.id; }
   // Breaks the tie between keys of equal reversed hash. It must agree with operator==, or a chain
   // walk could not tell an absent key from a present one.
   bool operator<(FewKey const& o) const { return id < o.id; }
};
std::ostream& operator<<(std::ostream& os, FewKey const& k) { return os << "FewKey(" << k.id << ")"; }

struct FewEntry {
   FewKey k;
   U32 payload = 0;
   FewEntry() = default;
   explicit FewEntry(FewKey const& key) : k(key) {}
   FewEntry(FewKey const& key, U32 p) : k(key), payload(p) {}
   FewKey key() const { return k; }
   bool operator==(FewEntry const& o) const { return k == o.k && payload == o.payload; }
};
std::ostream& operator<<(std::ostream& os, FewEntry const& e) { return os << "FewEntry(" << e.k << "," << e.payload << ")"; }

using FewWrapper = KivGlima::KivGlimaMapValueWrapper<FewEntry, FewKey, &FewEntry::key>;
using FewOps = Glima::FixedSizeOps<FewKey, FewWrapper, Glima::ConquerWriter>;
using FewWriter = Glima::GlimaWriter<FewKey, FewWrapper, FewOps>;

// A label table of its own for one test. Members are destroyed in reverse order, so the writer
// goes before the handler it was given and before the directory; keep dir and h declared ahead of
// w.
struct Label {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h{"ops"};
   LabelWriter w;
   explicit Label(U32 flags = Glima::MapDescriptor::defaultFlags, U32 buckets = 8)
      : w(h, "ops", writerDescriptor(100000, false, flags, buckets), LabelOps(), "Test::Ops") {
      w.initialize();
   }
   ~Label() { w.detach(); }
   // Finds a key's slot by walking the whole table instead of asking the index for the key, and
   // reads it from the hint, which names the slot of the entry just answered. Answers ~0u when the
   // key is absent.
   U32 slotOf(LabelKey const& k) {
      LabelWrapper v;
      Glima::IterHint hint;
      // The key is passed from v while v is also the output, so each step starts from the entry
      // the last one stored there.
      for (bool more = w.first(v, hint); more; more = w.next(v.fwkKey(), v, hint)) {
         if (v.fwkKey() == k) return hint.slot;
      }
      return ~0u;
   }
};

// Runs f and returns the text of the assertion it raised, or an empty string if it raised none,
// which then fails the caller's comparison. Other exception types pass through and fail the test.
std::string assertText(std::function<void()> f) {
   try {
      f();
   } catch (Tolo::AssertException const& e) {
      return e.what();
   }
   return "";
}

} // namespace

// Writes the same key twice with overwrite and once without, comparing slot version, sequence and
// queue after each step. The slot and version are read after the first write, because the key has
// no slot before it.
TEST(WriterOperations, OverwriteAndNoOverwrite) {
   Label t;
   t.w.write(label(1), true);
   U32 s = t.slotOf(label(1).fwkKey());
   U32 v1 = t.w.slotTable().versionWord(s);
   U64 seq = t.w.sequence();
   LabelWrapper const* p = t.w.write(label(1), true);
   EXPECT_EQ(t.w.members(), 1u);
   // An overwrite moves the version by 4, which leaves the two lowest bits as they were; the
   // lowest is the OCCUPIED bit tested in AbsentKeys.
   EXPECT_EQ(t.w.slotTable().versionWord(s), v1 + 4);
   EXPECT_EQ(t.w.sequence(), seq + 1);
   Glima::ConquerWriter& q = t.w.conquer();
   // The two writes queued one notification each, so the last entry belongs to the overwrite and
   // the one before it to the insert.
   EXPECT_EQ(q.entry(q.count() - 1).slot, s);
   EXPECT_EQ(q.entry(q.count() - 2).slot, 0xFFFFFFFFu); // the earlier notification of the slot, cancelled
   // The lookaside image holds the slot's rhash and the new value.
   EXPECT_EQ(t.w.slotTable().header()->lookaside.rhash, t.w.slotTable().rhashWord(s));
   // Without overwrite: the stored value's address, nothing changed, no notification.
   LabelWrapper const* again = t.w.write(label(1), false);
   EXPECT_EQ(again, p);
   EXPECT_EQ(t.w.slotTable().versionWord(s), v1 + 4);
   EXPECT_EQ(t.w.sequence(), seq + 1);
}

TEST(WriterOperations, AbsentKeys) {
   // The flags given here replace the defaults instead of adding to them, so no shrink flag is set
   // and the slot freed at the end stays where it can be inspected.
   Label t(Glima::MapDescriptor::notifyReaders);
   t.w.write(label(1), true);
   U32 s = t.slotOf(label(1).fwkKey());
   U32 v = t.w.slotTable().versionWord(s);
   U64 seq = t.w.sequence();
   LabelWrapper gone;
   EXPECT_FALSE(t.w.remove(label(2).fwkKey(), gone));
   EXPECT_EQ(t.w.sequence(), seq);
   EXPECT_EQ(t.w.slotTable().versionWord(s), v);
   // Starts as true so that the check below proves lookup wrote false to it.
   bool found = true;
   LabelWrapper const* d = t.w.lookup(label(2).fwkKey(), found, nullptr);
   EXPECT_FALSE(found);
   // A miss answers the address of the default value held by the value operations, so the pointer
   // can be read without a null check.
   EXPECT_EQ(d, &t.w.ops().valueOps.defaultValue());
   // Starts as a value other than the default, so that the comparison shows the miss overwrote the
   // caller's copy.
   LabelWrapper out(label(9));
   t.w.lookup(label(2).fwkKey(), found, &out);
   EXPECT_EQ(out, LabelWrapper());
   // The only entry removed with slot shrinking off: head of the free list, OCCUPIED clear.
   EXPECT_TRUE(t.w.remove(label(1).fwkKey(), gone));
   EXPECT_EQ(t.w.slotTable().freeSlots(), s);
   EXPECT_EQ(t.w.slotTable().versionWord(s) & 1u, 0u);
   EXPECT_EQ(t.w.writerCounters().slotFrees, 1u);
}

// Between directWrite or directUpdate and directCommit the writer refuses other changes. The test
// opens one direct write, tries write, remove and directUpdate against it, then commits and checks
// that none of the refused calls left a trace.
TEST(WriterOperations, DirectWritePairing) {
   Label t;
   t.w.write(label(1), true);
   // An update of an absent key answers null and opens nothing, so no commit is owed; the plain
   // write that follows would assert otherwise.
   EXPECT_EQ(t.w.directUpdate(label(2).fwkKey()), nullptr);
   t.w.write(label(3), true); // the writer stayed idle
   // The place handed out for a new key already carries that key, before the caller has stored
   // anything in it.
   LabelWrapper* p = t.w.directWrite(label(4).fwkKey());
   EXPECT_EQ(*p, label(4));
   U32 open = t.w.directSlot();
   std::string text = assertText([&] { t.w.write(label(5), true); });
   // rfind with position 0 can match at the start alone, so this is a prefix test; the value text
   // after the prefix is left open.
   EXPECT_EQ(text.rfind("GlimaWriter::write() unbalanced directSlot:" + std::to_string(open) + " containing value:", 0), 0u)
      << text;
   EXPECT_NE(text.find(" when writing value:LabelEntry(LabelKey(5,21)) - Make sure the DirectIs/Commit are properly paired!"),
             std::string::npos)
      << text;
   EXPECT_NE(assertText([&] { LabelWrapper g; t.w.remove(label(1).fwkKey(), g); }).find(" when removing key:LabelKey(1,17)"),
             std::string::npos);
   EXPECT_NE(assertText([&] { t.w.directUpdate(label(1).fwkKey()); }).find("GlimaWriter::directUpdate() unbalanced"),
             std::string::npos);
   t.w.directCommit();
   // Keys 1, 3 and 4: the refused write of 5 added nothing and the refused remove of 1 took
   // nothing away.
   EXPECT_EQ(t.w.members(), 3u);
   EXPECT_EQ(assertText([&] { t.w.directCommit(); }),
             "GlimaWriter::directCommit() not in direct mode! Make sure the DirectIs/Commit are properly paired!");
   // An update of an existing key goes through the lookaside image and advances the version by 4.
   U32 s = t.slotOf(label(1).fwkKey());
   U32 v = t.w.slotTable().versionWord(s);
   LabelWrapper* u = t.w.directUpdate(label(1).fwkKey());
   // For an existing key the caller edits the lookaside image, not the slot, so the stored value
   // changes at the commit.
   EXPECT_EQ(u, &t.w.slotTable().header()->lookaside.value);
   *u = label(1);
   t.w.directCommit();
   EXPECT_EQ(t.w.slotTable().versionWord(s), v + 4);
   EXPECT_TRUE(t.w.validate());
   Glima::Writer::Counters c = t.w.writerCounters();
   // Counts the directWrite of key 4 and the directUpdate of key 1. The update that answered null
   // and the one that was refused are not counted.
   EXPECT_EQ(c.directWrites, 2u);
   EXPECT_EQ(c.directCommits, 2u);
}

// With variable-size values a direct write hands out a spare object, and the value is serialised
// at the commit. That step can fail, so the test compares members, free list and validation before
// and after each failure.
TEST(WriterOperations, VariableSizeDirectWritesAndFailedStores) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("var");
   ViaWriter w(h, "var", writerDescriptor(), ViaOps(), "Test::Var");
   w.initialize();
   ViaWrapper* p = w.directWrite(via(1).fwkKey());
   EXPECT_EQ(p, &w.ops().valueOps.spare());
   *p = via(1, "vrf-one");
   w.directCommit();
   bool found = false;
   EXPECT_EQ(*w.lookup(via(1).fwkKey(), found, nullptr), via(1, "vrf-one"));
   // Answering the stored value's address without overwriting is not offered for variable-size
   // values; the call throws instead.
   EXPECT_THROW(w.write(via(1), false), Tolo::UnimplementedException);
   // A value whose serialised form is longer than the table allows: the slot taken for it is
   // given back, and the table still validates.
   ViaWrapper big = via(2, std::string(101, 'z'));
   U32 occupied = w.members();
   // Taken before the failing commit: a slot that is properly given back becomes the head of the
   // free list again, so the head must come out equal.
   U32 head = w.slotTable().freeSlots();
   try {
      ViaWrapper* q = w.directWrite(via(3).fwkKey());
      *q = big;
      // Pokes the length straight into the object's memory at byte 16. The offset depends on the
      // layout of the value type, so a change to that type's fields must be matched here and in
      // the loop below.
      reinterpret_cast<U32*>(reinterpret_cast<char*>(q) + 16)[0] = 200; // a name length beyond the largest value
      w.directCommit();
      FAIL() << "an oversized value was stored";
   } catch (Tolo::AssertException const&) {
   }
   EXPECT_EQ(w.members(), occupied);
   EXPECT_EQ(w.slotTable().freeSlots(), head);
   // ~0u means no direct write is open: a failed commit also ends direct mode, and the writes that
   // follow rely on it.
   EXPECT_EQ(w.directSlot(), ~0u);
   EXPECT_TRUE(w.validate());
   // The same through write, for a new key and for an existing one.
   for (U32 key : {4u, 1u}) {
      // Key 4 is new, so its failure must give a slot back; key 1 is stored, so its failure must
      // leave the old value in place, which the lookup after the loop confirms.
      ViaWrapper bad = via(key, std::string(101, 'y'));
      reinterpret_cast<U32*>(reinterpret_cast<char*>(&bad) + 16)[0] = 200;
      EXPECT_THROW(w.write(bad, true), Tolo::AssertException);
      EXPECT_EQ(w.members(), occupied);
      EXPECT_EQ(w.slotTable().freeSlots(), head);
      EXPECT_TRUE(w.validate());
   }
   found = false;
   EXPECT_EQ(*w.lookup(via(1).fwkKey(), found, nullptr), via(1, "vrf-one"));
   w.detach();
}

TEST(WriterOperations, BucketOrderAndChecks) {
   Label t;
   ASSERT_EQ(t.w.hashMap().numBuckets(), 8u);
   std::vector<U32> order;
   // successor adds one to the bucket number read with its bits reversed. For 6 of 8: 110 reversed
   // is 011, plus one is 100, reversed again is 001, so bucket 1 follows 6. After the last bucket,
   // 7, it answers 8, which ends the loop.
   for (U32 b = 0; b < 8; b = Glima::BucketTable::successor(b, 8)) order.push_back(b);
   EXPECT_EQ(order, (std::vector<U32>{0, 4, 2, 6, 1, 5, 3, 7}));
   EXPECT_NO_THROW(t.w.hashMap().verifyNextBucket(6, 1));
   // Bucket 7 is the last in this order, and the check accepts a wrap round to bucket 0.
   EXPECT_NO_THROW(t.w.hashMap().verifyNextBucket(7, 0));
   EXPECT_NO_THROW(t.w.hashMap().verifyNextBucket(2, 6));
   try {
      // The successor of 6 is 1, so 5 must be reported.
      t.w.hashMap().verifyNextBucket(6, 5);
      FAIL();
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_STREQ(e.what(), "WriterHashMap::verifyNextBucket() has bucket: 6 with next bucket: 5 and numBuckets: 8");
   }
   try {
      t.w.hashMap().buckets()[8];
      FAIL();
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_STREQ(e.what(), "BucketWriter::operator[] out-of-range, index:8 max:7");
   }
}

// Starts with 8 buckets and crosses both thresholds, once with bucket shrinking on and once with
// it off. Growth comes with the ninth entry; the shrink is checked at 3 entries, below the
// threshold of 4.
TEST(WriterOperations, BucketGrowthAndShrinkThresholds) {
   for (bool shrink : {true, false}) {
      Label t(shrink ? Glima::MapDescriptor::defaultFlags
                     : (Glima::MapDescriptor::defaultFlags & ~U32(Glima::MapDescriptor::shrinkBuckets)));
      auto& hm = t.w.hashMap();
      for (U32 i = 0; i < 8; ++i) t.w.write(label(i), true);
      EXPECT_EQ(hm.numBuckets(), 8u);
      // The order under 8 buckets, kept to compare with the order under 16.
      std::vector<LabelKey> before = keysInOrder<LabelWriter, LabelWrapper, LabelKey>(t.w);
      U64 seq = t.w.sequence();
      t.w.write(label(8), true);
      EXPECT_EQ(hm.numBuckets(), 16u);
      EXPECT_EQ(hm.bucketGrowThreshold, 16u);
      // A quarter of the bucket count, while the grow threshold equals the count. The gap keeps a
      // table near one limit from resizing back and forth.
      EXPECT_EQ(hm.bucketShrinkThreshold, 4u);
      // Doubling the buckets adds no notification of its own; the one step belongs to the write.
      EXPECT_EQ(t.w.sequence(), seq + 1);
      EXPECT_EQ(hm.buckets().countWord().version, 1u);
      LabelWrapper gone;
      t.w.remove(label(8).fwkKey(), gone);
      EXPECT_EQ((keysInOrder<LabelWriter, LabelWrapper, LabelKey>(t.w)), before); // order independent of n
      for (U32 i = 0; i < 5; ++i) t.w.remove(label(i).fwkKey(), gone);
      EXPECT_EQ(t.w.members(), 3u);
      // Removing key 8 and then keys 0 to 4 leaves 3 entries, so 16 buckets halve to 8 when the
      // flag allows it and stay at 16 when it does not.
      EXPECT_EQ(hm.numBuckets(), shrink ? 8u : 16u);
      if (shrink) {
         EXPECT_EQ(hm.bucketGrowThreshold, 8u);
         EXPECT_EQ(hm.bucketShrinkThreshold, 2u);
      }
      EXPECT_TRUE(t.w.validate());
   }
   // With 2 buckets the count stays at 2 even when the last entry goes.
   Label two(Glima::MapDescriptor::defaultFlags, 2);
   two.w.write(label(1), true);
   LabelWrapper gone;
   two.w.remove(label(1).fwkKey(), gone);
   EXPECT_EQ(two.w.hashMap().numBuckets(), 2u);
}

TEST(WriterOperations, EqualReversedHashesChainInKeyOrder) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("few");
   FewWriter w(h, "few", writerDescriptor(), FewOps(), "Test::Few");
   w.initialize();
   // Every id here leaves remainder 1 when divided by 3, so all ten share one hash and one chain,
   // and their order rests on the key comparison alone: 1, 4, 7, 10, 13, 19, 22, 28, 31, 40.
   std::vector<U32> ids = {40, 7, 13, 1, 22, 4, 31, 10, 19, 28};
   for (U32 id : ids) w.write(FewWrapper(FewEntry(FewKey(id), id * 10)), true);
   std::vector<FewKey> keys = keysInOrder<FewWriter, FewWrapper, FewKey>(w);
   ASSERT_EQ(keys.size(), ids.size());
   for (std::size_t i = 1; i < keys.size(); ++i) {
      U32 ra = Tolo::Util::reverse(keys[i - 1].hash()), rb = Tolo::Util::reverse(keys[i].hash());
      EXPECT_TRUE(ra < rb || (ra == rb && keys[i - 1] < keys[i]));
   }
   for (U32 id : ids) {
      bool found = false;
      EXPECT_EQ(w.lookup(FewKey(id), found, nullptr)->payload, id * 10);
      EXPECT_TRUE(found);
   }
   bool found = true;
   // Key 16 would sit between 13 and 19, so the miss has to be decided by comparing keys, not
   // hashes.
   w.lookup(FewKey(16), found, nullptr); // same hash as 1, 4, 7 ..., absent
   EXPECT_FALSE(found);
   // A stale hint still gives the entry after the key.
   FewWrapper v;
   // The hint is left pointing at the entry for key 1, which is then removed; next from key 1 must
   // still answer key 4.
   Glima::IterHint hint;
   w.first(v, hint);
   FewKey firstKey = v.fwkKey();
   FewWrapper gone;
   w.remove(firstKey, gone);
   ASSERT_TRUE(w.next(firstKey, v, hint));
   EXPECT_EQ(v.fwkKey(), keys[1]);
   EXPECT_TRUE(w.validate());
   w.detach();
}

// The operations that take the key's hash from the caller leave the table exactly as the plain
// ones do: two writers run the same writes, removes and lookups (keys sharing hashes, so chains
// are walked), one each way. A removal that wants no copy of the value removes as the others do;
// each write's mark (lastWrite) is the one the index gives right after it.
TEST(WriterOperations, HashTakingOperationsMatchThePlainOnes) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("few");
   FewWriter plain(h, "plain", writerDescriptor(), FewOps(), "Test::Few");
   FewWriter hashed(h, "hashed", writerDescriptor(), FewOps(), "Test::Few");
   plain.initialize();
   hashed.initialize();
   // 7 and 13 come twice, so the last two writes are overwrites.
   std::vector<U32> ids = {40, 7, 13, 1, 22, 4, 31, 10, 19, 28, 7, 13};
   for (U32 id : ids) {
      // The member count makes a repeated key's value differ: key 7 first gets 70 + 1 = 71 and
      // later 70 + 10 = 80. It is read before either write, so both writers get the same value.
      FewWrapper const v(FewEntry(FewKey(id), id * 10 + U32(plain.members())));
      plain.write(v, true);
      hashed.writeHashed(v, FewKey(id).hash(), true);
      Glima::EntryMark m;
      ASSERT_TRUE(hashed.markOf(FewKey(id), FewKey(id).hash(), m));
      EXPECT_EQ(hashed.lastWrite().slot, m.slot) << id;
      EXPECT_EQ(hashed.lastWrite().version, m.version) << id;
      EXPECT_TRUE(hashed.unchanged(FewKey(id), hashed.lastWrite())) << id;
   }
   // Key 2 is absent and the other two are present; the removed values are compared on a miss as
   // well.
   for (U32 id : {13u, 2u, 40u}) {
      FewWrapper a, b;
      EXPECT_EQ(plain.remove(FewKey(id), a), hashed.removeHashed(FewKey(id), FewKey(id).hash(), b)) << id;
      EXPECT_EQ(a, b) << id;
   }
   // Key 7 is present and key 3 absent. Discarding hands back no value, so the result flag is
   // compared here and the contents by the lookups below.
   for (U32 id : {7u, 3u}) {
      FewWrapper a;
      EXPECT_EQ(plain.remove(FewKey(id), a), hashed.discardHashed(FewKey(id), FewKey(id).hash())) << id;
   }
   // Covers every id written, the highest being 40, along with absent ids of all three hashes.
   for (U32 id = 0; id < 45; ++id) {
      bool fa = false, fb = false;
      FewWrapper const a = *plain.lookup(FewKey(id), fa, nullptr);
      FewWrapper const b = *hashed.lookupHashed(FewKey(id), FewKey(id).hash(), fb, nullptr);
      EXPECT_EQ(fa, fb) << id;
      EXPECT_EQ(a, b) << id;
   }
   EXPECT_EQ((keysInOrder<FewWriter, FewWrapper, FewKey>(plain)), (keysInOrder<FewWriter, FewWrapper, FewKey>(hashed)));
   EXPECT_EQ(plain.sequence(), hashed.sequence());
   EXPECT_TRUE(plain.validate());
   EXPECT_TRUE(hashed.validate());
   plain.detach();
   hashed.detach();
}

// Damages the index by hand in three ways and expects a report rather than an endless walk. Each
// case has its own table, since a damaged one is of no use to the next.
TEST(WriterOperations, IndexCorruptionReports) {
   {
      Label t; // a chain that loops back on itself
      t.w.write(label(1), true);
      U32 s = t.slotOf(label(1).fwkKey());
      // Links the slot to itself, so a walk along this chain has no end.
      t.w.slotTable().link(s).setRefAtomic(s, 4);
      try {
         bool found;
         t.w.lookup(label(1000).fwkKey(), found, nullptr);
         LabelWrapper g;
         t.w.remove(label(1000).fwkKey(), g);
         // Only the bucket of slot s loops; find a key of that bucket.
         for (U32 i = 2; i < 2000; ++i) t.w.remove(label(i).fwkKey(), g);
         FAIL() << "no cycle reported";
      } catch (Tolo::CorruptionDetectedException const& e) {
         // A chain can hold no more entries than the table has slots, so the walk reports a cycle
         // on the step that takes its count to capacity + 1.
         EXPECT_NE(std::string(e.what()).find("hash chain cycle detected, slotCount:" +
                                              std::to_string(t.w.capacity() + 1) + " capacity:" +
                                              std::to_string(t.w.capacity())),
                   std::string::npos)
            << e.what();
      }
   }
   {
      Label t; // bucket references that loop
      // The top bit marks a reference to a bucket and the rest is its number. successor answers 8
      // for bucket 7, and the remainder turns that into 0, so the references form a ring through
      // all the empty buckets with no end mark.
      for (U32 b = 0; b < 8; ++b) t.w.hashMap().buckets()[b].setRefAtomic(0x80000000u | Glima::BucketTable::successor(b, 8) % 8, 4);
      t.w.hashMap().buckets()[7].setRefAtomic(0x80000000u | 0, 4);
      LabelWrapper v;
      Glima::IterHint hint;
      try {
         t.w.first(v, hint);
         FAIL();
      } catch (Tolo::CorruptionDetectedException const& e) {
         EXPECT_NE(std::string(e.what()).find("WriterHashMap::"), std::string::npos) << e.what();
      }
   }
   {
      Label t; // the table ends outside the last bucket
      // 0xFFFFFFFF marks the end of the table and belongs in the last bucket in order, 7 here.
      // Bucket 0 is where first starts, so it meets the mark at once.
      t.w.hashMap().buckets()[0].setRefAtomic(0xFFFFFFFFu, 4);
      LabelWrapper v;
      Glima::IterHint hint;
      try {
         t.w.first(v, hint);
         FAIL();
      } catch (Tolo::CorruptionDetectedException const& e) {
         EXPECT_STREQ(e.what(), "WriterHashMap::first() thinks we've reached the end of the table, but we're in "
                                "bucket 0 when there are numBuckets: 8");
      }
   }
}
