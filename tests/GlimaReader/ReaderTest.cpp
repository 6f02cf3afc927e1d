// The direct reader against a writer of the same process: lookups, iteration order, remapping
// after the writer grew or shrank its regions, stale iteration hints and the corruption texts.
#include <gtest/gtest.h>
#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>
#include "Glima/GlimaReader.h"
#include "Tolo/Exception.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;
using Reader = Glima::GlimaReader<Key, Entry, Ops>;

// Members are destroyed in reverse order, so the writer goes before the ops and the handler it was
// built with, and the directory goes last. Readers local to a test body are gone before any of
// them.
struct DirectReader : ::testing::Test {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler handler{"reader-test"};
   // The value answered for a miss. No test writes generation 0, so this entry can't be mistaken
   // for a stored one.
   Ops ops{Entry(Key(0xdead), 0)};
   std::unique_ptr<Writer> writer;

   void startWriter(char const* name, U32 size = 100000) {
      writer = std::make_unique<Writer>(handler, name, writerDescriptor(size), ops, "FrontTest");
      // A failed ASSERT leaves this helper, not the calling test, which would then go on with a
      // writer that did not initialize.
      ASSERT_TRUE(writer->initialize());
   }
   void write(U32 from, U32 to, U32 gen = 1) {
      for (U32 i = from; i < to; ++i) writer->write(Entry(Key(i), gen), true);
   }
   void remove(U32 from, U32 to) {
      Entry removed;
      for (U32 i = from; i < to; ++i) writer->remove(Key(i), removed);
   }
   // Takes the common base, so one walk serves writer and reader and their orders can be compared
   // directly. The entry in v gives the key to continue from and is then overwritten with the
   // following entry. An empty table gives an empty vector.
   static std::vector<Key> keysOf(Glima::GlimaBase<Key, Entry, Ops> const& impl) {
      std::vector<Key> keys;
      Entry v;
      Glima::IterHint hint;
      for (bool more = impl.first(v, hint); more; more = impl.next(v.key(), v, hint)) keys.push_back(v.key());
      return keys;
   }
};

TEST_F(DirectReader, LooksUpWhatTheWriterHolds) {
   startWriter("r/basic");
   write(0, 500);
   Reader r(handler, "r/basic", ops);
   EXPECT_EQ(r.mountStatus(), 0);
   ASSERT_TRUE(r.initialize());
   // A repeated initialize() on an attached reader answers true, so callers need not check the
   // mount status first.
   EXPECT_TRUE(r.initialize()); // already attached
   EXPECT_EQ(r.mountStatus(), 1);
   EXPECT_TRUE(r.quiesced());
   EXPECT_EQ(r.gorvaId(), writer->gorvaId());
   EXPECT_EQ(r.members(), 500u);
   EXPECT_EQ(r.capacity(), writer->capacity());
   EXPECT_EQ(r.maxSize(), 100000u);
   EXPECT_EQ(r.type(), Glima::reader);
   for (U32 i = 0; i < 500; ++i) {
      bool found = false;
      Entry const* v = r.lookup(Key(i), found, nullptr);
      ASSERT_TRUE(found) << i;
      EXPECT_EQ(*v, Entry(Key(i), 1));
   }
   // Into a caller's buffer.
   Entry buffer;
   bool found = false;
   r.lookup(Key(42), found, &buffer);
   EXPECT_TRUE(found);
   EXPECT_EQ(buffer, Entry(Key(42), 1));
   // A lookup leaves behind an anchor for the slot it read. It validates until that slot is
   // written again: the rewrite of Key(42) below moves the version, and a caller that relied on
   // the earlier value learns of it through the exception.
   Mem::CacheVersionAnchor hit = r.getCacheVersionAnchor();
   EXPECT_NE(hit.offset, 0xFFFFFFFEu);
   EXPECT_NO_THROW(r.validateVersionAnchor());
   writer->write(Entry(Key(42), 2), true);
   EXPECT_THROW(r.validateVersionAnchor(), Mem::VersionMismatchException);
   // Absent: the default value, the anchor reset, the buffer holding the default.
   Entry const* v = r.lookup(Key(100000), found, &buffer);
   // found starts out true from the hit above, so the miss has to clear it.
   EXPECT_FALSE(found);
   EXPECT_EQ(*v, Entry(Key(0xdead), 0));
   EXPECT_EQ(buffer, Entry(Key(0xdead), 0));
   EXPECT_EQ(r.getCacheVersionAnchor(), (Mem::CacheVersionAnchor{0, 0xFFFFFFFEu}));
}

// Keys of one hash share a chain position by rhash and stand in key order: each is found, an
// absent one of the same hash is absent, through the caller's buffer too.
TEST_F(DirectReader, TellsApartKeysOfEqualHash) {
   std::unordered_map<U32, U32> byHash;
   U32 a = 0, b = 0;
   for (U32 i = 0; a == b; ++i) {
      // emplace keeps the first index seen for a hash. If Key(9) had the hash of Key(5), added
      // would be false, at->second 5 and i 9, which ends the loop with a = 5 and b = 9. As i only
      // rises, a is always the smaller.
      auto [at, added] = byHash.emplace(Key(i).hash(), i);
      if (!added) a = at->second, b = i;
   }
   ASSERT_EQ(Key(a).hash(), Key(b).hash());
   ASSERT_LT(Key(a), Key(b));
   startWriter("r/samehash");
   write(0, 200);
   // If the pair lies below 200, these writes replace the generation 1 entries from above, so the
   // generations 3 and 4 tell the two keys apart in either case.
   writer->write(Entry(Key(a), 3), true);
   writer->write(Entry(Key(b), 4), true);
   Reader r(handler, "r/samehash", ops);
   ASSERT_TRUE(r.initialize());
   for (auto [k, gen] : {std::pair{a, 3u}, std::pair{b, 4u}}) {
      bool found = false;
      EXPECT_EQ(*r.lookup(Key(k), found, nullptr), Entry(Key(k), gen)) << k;
      EXPECT_TRUE(found) << k;
      Entry buffer;
      r.lookup(Key(k), found, &buffer);
      EXPECT_TRUE(found) << k;
      EXPECT_EQ(buffer, Entry(Key(k), gen)) << k;
   }
   Entry removed;
   // With a gone, its lookup meets b under the same hash and must not take it for a match. Further
   // down the roles swap: b is removed, and its lookup passes a, which stands before it in key
   // order, and must still end in a miss.
   writer->remove(Key(a), removed);
   // Preset to the wrong answer, so a lookup that left the flag alone would fail the test.
   bool found = true;
   EXPECT_EQ(*r.lookup(Key(a), found, nullptr), Entry(Key(0xdead), 0));
   EXPECT_FALSE(found);
   EXPECT_EQ(*r.lookup(Key(b), found, nullptr), Entry(Key(b), 4));
   EXPECT_TRUE(found);
   writer->write(Entry(Key(a), 5), true);
   writer->remove(Key(b), removed);
   EXPECT_EQ(*r.lookup(Key(b), found, nullptr), Entry(Key(0xdead), 0));
   EXPECT_FALSE(found);
   EXPECT_EQ(*r.lookup(Key(a), found, nullptr), Entry(Key(a), 5));
   EXPECT_TRUE(found);
}

// A slot in its LOOKASIDE window (the writer stopped between its version steps): the lookup
// answers the image's value, counted as a lookaside read, and the slot's own once the window
// closes.
TEST_F(DirectReader, ALookupInsideARewriteReadsTheLookasideImage) {
   startWriter("r/lookaside");
   write(0, 50);
   Reader r(handler, "r/lookaside", ops);
   ASSERT_TRUE(r.initialize());
   FileMap map(writer->rootPath().file("slots"));
   SlotView view{map};
   U32 s = view.find(Key(7), r.capacity());
   ASSERT_NE(s, ~0u);
   // The image lies straight after the fixed header of the slots file. It is filled in before the
   // slot's version moves, because from then on a reader takes its value from here.
   auto* image = reinterpret_cast<Glima::SlotWriterEntry<Entry>*>(map.bytes() + Glima::SlotFormat::fixedHeaderSize);
   // Copies the slot's own four bytes at offset 12 into the image's rhash, so that the image
   // belongs to this slot and not to one written earlier.
   std::memcpy(&image->rhash, view.slot(s) + 12, sizeof(U32));
   image->value = Entry(Key(7), 2);
   U32 const v = view.version(s);
   // Opens the window by hand. From here the image holds generation 2 and the slot generation 9,
   // so the value returned shows which of the two was read.
   view.version(s) = v + 2;
   view.value(s) = Entry(Key(7), 9); // half written, as far as a reader can tell
   U64 const before = r.readerCounters().lookasideReads;
   bool found = false;
   EXPECT_EQ(*r.lookup(Key(7), found, nullptr), Entry(Key(7), 2));
   EXPECT_TRUE(found);
   EXPECT_EQ(r.readerCounters().lookasideReads, before + 1);
   EXPECT_EQ(r.getCacheVersionAnchor().version, v + 2);
   // A second step of two closes the window. The lookup now returns generation 9 from the slot,
   // the lookaside counter stays where it was, and the anchor carries v + 4.
   view.version(s) = (v + 4) | Glima::slotOccupied;
   EXPECT_EQ(*r.lookup(Key(7), found, nullptr), Entry(Key(7), 9));
   EXPECT_TRUE(found);
   EXPECT_EQ(r.readerCounters().lookasideReads, before + 1);
   EXPECT_EQ(r.getCacheVersionAnchor().version, v + 4);
}

TEST_F(DirectReader, IteratesInTheWritersOrderFromBucketZero) {
   startWriter("r/iter");
   Reader r(handler, "r/iter", ops);
   ASSERT_TRUE(r.initialize());
   // Starts with a value that is not the default, so the check after first() proves that an empty
   // table overwrites the output as well as answering false.
   Entry v(Key(3), 3);
   Glima::IterHint hint;
   EXPECT_FALSE(r.first(v, hint));
   EXPECT_EQ(v, Entry(Key(0xdead), 0));
   write(0, 300);
   std::vector<Key> expected = keysOf(*writer);
   ASSERT_EQ(expected.size(), 300u);
   EXPECT_EQ(keysOf(r), expected);
   // From a key that is absent, next answers the entry after where it would stand in table order
   // (bit-reversed hash, then key).
   std::vector<std::pair<U32, U32>> order;
   for (Key const& k : expected) order.push_back({Tolo::Util::reverse(k.hash()), k.id});
   EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
   for (U32 probe = 1000; probe < 1040; ++probe) {
      // The probes 1000 to 1039 were not written, so upper_bound gives the entry that would follow
      // the probe if it were present. A probe that sorts after all 300 entries gives end(), and
      // next must then answer false.
      auto after = std::upper_bound(order.begin(), order.end(), std::make_pair(Tolo::Util::reverse(Key(probe).hash()), probe));
      // A fresh hint for each probe makes next find its place from the key alone, not from where
      // an earlier call stopped.
      Glima::IterHint none;
      Entry a;
      bool got = r.next(Key(probe), a, none);
      ASSERT_EQ(got, after != order.end()) << probe;
      if (got) {
         EXPECT_EQ(a.key(), Key(after->second)) << probe;
      }
   }
}

TEST_F(DirectReader, FollowsTheWriterThroughGrowthAndShrink) {
   startWriter("r/grow");
   write(0, 10);
   Reader r(handler, "r/grow", ops);
   ASSERT_TRUE(r.initialize());
   // Taken while the table holds ten entries. The reader is not initialized again afterwards, so
   // larger figures later on show that it followed the writer during its own lookups.
   U32 slots0 = r.capacity(), buckets0 = r.bucketTable().numBuckets();
   write(10, 20000);
   for (U32 i = 0; i < 20000; i += 7) {
      bool found = false;
      ASSERT_EQ(*r.lookup(Key(i), found, nullptr), Entry(Key(i), 1));
      ASSERT_TRUE(found);
   }
   EXPECT_GT(r.capacity(), slots0);
   EXPECT_GT(r.bucketTable().numBuckets(), buckets0);
   EXPECT_EQ(keysOf(r).size(), 20000u);
   U32 grownBuckets = r.bucketTable().numBuckets();
   // Leaves the keys 0 to 99. No reader call comes between this and the walk below, so the walk
   // itself has to cope with regions that shrank since the last read.
   remove(100, 20000);
   std::vector<Key> keys = keysOf(r);
   EXPECT_EQ(keys, keysOf(*writer));
   EXPECT_EQ(keys.size(), 100u);
   // Read after the walk and not straight after the removal, when the reader had not yet touched
   // the smaller table.
   EXPECT_LT(r.bucketTable().numBuckets(), grownBuckets);
   bool found = true;
   r.lookup(Key(5000), found, nullptr);
   EXPECT_FALSE(found);
   EXPECT_GT(r.readerCounters().bucketResizes, 0u);
}

TEST_F(DirectReader, NextWithAStaleHintStillAnswersTheFollowingEntry) {
   startWriter("r/stale");
   write(0, 200);
   Reader r(handler, "r/stale", ops);
   ASSERT_TRUE(r.initialize());
   std::vector<Key> order = keysOf(r);
   Entry v;
   Glima::IterHint hint;
   ASSERT_TRUE(r.first(v, hint));
   ASSERT_TRUE(r.next(v.key(), v, hint)); // on order[1]
   // Same key, new generation: the entry keeps its place in the order while the slot's version
   // changes, so the hint no longer fits. next counts it as stale and finds the place again from
   // the key, which is why order[2] still follows.
   writer->write(Entry(v.key(), 9), true); // the hinted slot is rewritten
   U64 stale = r.readerCounters().staleHints;
   ASSERT_TRUE(r.next(v.key(), v, hint));
   EXPECT_EQ(v.key(), order[2]);
   EXPECT_EQ(r.readerCounters().staleHints, stale + 1);
   // The entry after the last one: none, and the default value.
   Glima::IterHint none;
   EXPECT_FALSE(r.next(order.back(), v, none));
   EXPECT_EQ(v, Entry(Key(0xdead), 0));
}

TEST_F(DirectReader, ADetachedReaderFindsNothing) {
   startWriter("r/detach");
   write(0, 5);
   Reader r(handler, "r/detach", ops);
   ASSERT_TRUE(r.initialize());
   r.detach();
   EXPECT_EQ(r.mountStatus(), 0);
   // The sink is created after the first detach and reads its records right after one lookup, so a
   // single record means that the lookup itself logs once.
   Tolo::Platform::CaptureSink sink(handler);
   bool found = true;
   EXPECT_EQ(*r.lookup(Key(1), found, nullptr), Entry(Key(0xdead), 0));
   EXPECT_FALSE(found);
   auto records = sink.records();
   // An ASSERT, because the lines below index records[0].
   ASSERT_EQ(records.size(), 1u);
   EXPECT_EQ(records[0].level, 5u);
   EXPECT_EQ(records[0].message, "GlimaReader::doLookup() bucket table detached");
   Entry v;
   Glima::IterHint hint;
   EXPECT_FALSE(r.first(v, hint));
   EXPECT_FALSE(r.next(Key(1), v, hint));
   r.detach(); // again: only traced
}

TEST_F(DirectReader, RefusesToAttachWithoutAWriterOrToAChangedTable) {
   // Constructing a reader needs no table. The absence of one shows up in initialize(), as false
   // and a log text instead of an exception.
   Reader none(handler, "r/none", ops);
   Tolo::Platform::CaptureSink sink(handler);
   EXPECT_FALSE(none.initialize());
   EXPECT_TRUE(sink.contains("GlimaReader::initialize() failed to attach to buckets"));
   startWriter("r/refuse");
   write(0, 3);
   // An identity file that names another writer generation: the regions do not validate.
   SharedMem::GorvaFile(handler, writer->rootPath()).write(writer->gorvaId().nextInstance());
   Reader r(handler, "r/refuse", ops);
   sink.clear();
   // The failed attempt leaves the reader unmounted and a corruption-detected file in the table's
   // directory, which is checked below.
   EXPECT_FALSE(r.initialize());
   EXPECT_TRUE(sink.contains("GlimaReader::initialize() failed to validate buckets"));
   EXPECT_EQ(r.mountStatus(), 0);
   std::string marker;
   EXPECT_TRUE(Mem::readFile(writer->rootPath().file("corruption-detected"), marker));
   SharedMem::GorvaFile(handler, writer->rootPath()).remove();
   // Dropping the earlier records ties the next text to the last attempt, where the regions exist
   // but no identity can be read.
   sink.clear();
   EXPECT_FALSE(r.initialize());
   EXPECT_TRUE(sink.contains("GlimaReader::initialize() failed to read gorva file"));
}

TEST(BucketOrder, NextBucketMayFollowHalfOrDoubleTheCount) {
   using B = Glima::GlimaReaderBase;
   // Eight buckets in bucket order: 0 4 2 6 1 5 3 7.
   U32 const order[] = {0, 4, 2, 6, 1, 5, 3, 7};
   // The second argument is the number of bucket bits, 3 for eight buckets. The successor adds one
   // to the bit-reversed index: 2 is 010, reversed 010, plus one 011, reversed again 110, which is
   // 6.
   for (U32 i = 0; i < 7; ++i) EXPECT_EQ(B::successor(order[i], 3), order[i + 1]);
   // Bucket 7 is the last in this order, so its successor wraps round to 0, which the check below
   // accepts.
   EXPECT_EQ(B::successor(7, 3), 0u);
   EXPECT_NO_THROW(B::verifyNextBucket(7, 0, 8));
   EXPECT_NO_THROW(B::verifyNextBucket(2, 6, 8));
   EXPECT_NO_THROW(B::verifyNextBucket(2, 1, 8));  // four buckets: 0 2 1 3
   EXPECT_NO_THROW(B::verifyNextBucket(2, 10, 8)); // sixteen: ... 2 10 ...
   try {
      // After bucket 2 the accepted values are 1 with four buckets, 6 with eight and 10 with
      // sixteen. 5 is none of these.
      B::verifyNextBucket(2, 5, 8);
      ADD_FAILURE();
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_STREQ(e.what(), "GlimaReader::verifyNextBucket() has bucket: 2 with next bucket: 5 and numBuckets: 8");
   }
   // Membership: modulo the count, half of it or double of it.
   EXPECT_TRUE(B::member(13, 5, 8));
   EXPECT_TRUE(B::member(13, 1, 8));
   EXPECT_TRUE(B::member(13, 13, 8));
   EXPECT_FALSE(B::member(13, 3, 8));
}

// Damaged chains and slots, as a faulty writer would leave them.
struct DamagedTable : DirectReader {
   std::unique_ptr<Reader> reader;
   std::unique_ptr<FileMap> map;

   // The reader attaches and the slots file is mapped after the 64 writes, so both see the table
   // at the size it has when a test damages it. The tests write nothing more through the writer,
   // which leaves slot indices found through the map valid.
   void SetUp() override {
      startWriter("r/damage", 1000);
      write(0, 64);
      reader = std::make_unique<Reader>(handler, "r/damage", ops);
      ASSERT_TRUE(reader->initialize());
      map = std::make_unique<FileMap>(writer->rootPath().file("slots"));
      ASSERT_NE(map->bytes(), nullptr);
   }
   // Turns the corruption exception into its text, and a lookup without one into an empty string,
   // whether or not the key was found. Other exceptions pass through and fail the test.
   std::string lookupError(Key const& key) {
      try {
         bool found;
         reader->lookup(key, found, nullptr);
      } catch (Tolo::CorruptionDetectedException const& e) {
         return e.what();
      }
      return "";
   }
   std::string key(U32 i) { return "Key(" + std::to_string(i) + ",7)"; }
};

TEST_F(DamagedTable, ALoopInAChainIsACycle) {
   SlotView view{*map};
   U32 s = view.find(Key(10), reader->capacity());
   ASSERT_NE(s, ~0u);
   // Slot s links to itself; a key ordered after it walks round until the capacity is exceeded.
   // Find such a key: one of the same bucket, after Key(10) in order.
   view.linkRef(s) = s;
   // The walk gives up at the first count above the capacity, so the text names capacity + 1
   // slots: with a capacity of 128 it would say slotCount:129.
   U32 cap = reader->capacity();
   std::string expected = "GlimaReader::doLookup() hash chain cycle detected, slotCount:" + std::to_string(cap + 1) +
                          " capacity:" + std::to_string(cap);
   bool seen = false;
   // None of the probes is in the table. Those of other buckets, or ordered before Key(10) in its
   // own, end without reaching the loop and give an empty text, so the search goes on until one
   // runs into it.
   for (U32 probe = 100000; probe < 200000 && !seen; ++probe) {
      std::string e = lookupError(Key(probe));
      if (e.empty()) continue;
      EXPECT_EQ(e, expected);
      seen = true;
   }
   // Without this check the test would pass even if no probe had entered the loop.
   EXPECT_TRUE(seen);
}

TEST_F(DamagedTable, AnUnoccupiedLinkedSlotAndAKeyInTheWrongBucket) {
   SlotView view{*map};
   U32 s = view.find(Key(20), reader->capacity());
   ASSERT_NE(s, ~0u);
   // Clears just the occupied bit and leaves the slot linked, so the chain still leads the lookup
   // to it. Setting the bit again restores the same version, and the second lookup shows that the
   // error left no lasting mark on the reader.
   view.version(s) &= ~Glima::slotOccupied;
   EXPECT_EQ(lookupError(Key(20)), "GlimaReader::doLookup() slot:" + std::to_string(s) +
                                       " not marked as occupied key:" + key(20));
   view.version(s) |= Glima::slotOccupied;
   EXPECT_EQ(lookupError(Key(20)), "");
   // Another key in the slot, one whose hash fits neither the bucket count, nor half nor double.
   U32 n = reader->bucketTable().numBuckets();
   // The mask stands for a modulo, as the bucket count is a power of two: with 64 buckets it keeps
   // the low six bits of the hash.
   U32 b = Key(20).hash() & (n - 1);
   U32 other = 100000;
   while (Glima::GlimaReaderBase::member(Key(other).hash(), b, n)) ++other;
   Key wrong(other);
   // Overwrites the key at the start of the stored value and leaves the links and the rest of the
   // slot alone. The lookup of Key(20) therefore still arrives here, finds a key whose hash does
   // not belong to bucket b, and names that key in its text, not the one asked for.
   std::memcpy(static_cast<void*>(&view.value(s)), &wrong, sizeof(wrong));
   EXPECT_EQ(lookupError(Key(20)), "GlimaReader::doLookup() corrupt key detected key:" + key(other) +
                                       " bucketIndex:" + std::to_string(b));
}

} // namespace

namespace {

TEST_F(DirectReader, ReadsSingleSlotsByIndex) {
   startWriter("r/slots");
   write(0, 10);
   Reader r(handler, "r/slots", ops);
   ASSERT_TRUE(r.initialize());
   FileMap map(writer->rootPath().file("slots"));
   SlotView view{map};
   // The index is taken while Key(4) is stored. The same index is used again after the removal,
   // when it names a slot that no longer holds an entry.
   U32 s = view.find(Key(4), r.capacity());
   ASSERT_NE(s, ~0u);
   Entry v;
   EXPECT_TRUE(r.getValue(s, v));
   EXPECT_EQ(v, Entry(Key(4), 1));
   EXPECT_TRUE(r.safeValue(s, v));
   writer->remove(Key(4), v);
   // Starts with a stored-looking entry, so the check below proves that a miss replaces the
   // caller's buffer with the default value.
   Entry buffer(Key(1), 1);
   EXPECT_FALSE(r.safeValue(s, v, &buffer));
   EXPECT_EQ(buffer, Entry(Key(0xdead), 0));
   Tolo::Platform::CaptureSink sink(handler);
   // Slot indices start at 0, so the count itself is the first one out of range: with 128 slots
   // the last valid index is 127. safeValue answers false and logs this instead of reading past
   // the region.
   U32 count = r.writerSlotCount();
   EXPECT_FALSE(r.safeValue(count, v));
   EXPECT_TRUE(sink.contains("GlimaReader::safeValue() slotIndex:" + std::to_string(count) + " shmemCapacity:" +
                             std::to_string(count) + ", returning not found"));
}

} // namespace
