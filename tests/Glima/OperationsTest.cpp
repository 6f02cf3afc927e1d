// The policy bundle: what a copy carries, the storage policies' allocators, and the value
// contract as the bundle calls it.
#include <gtest/gtest.h>

#include "Tolo/Exception.h"
#include "support/SlotHarness.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("ops-test", 0);
   return h;
}

// A variable-size bundle keeps only a Trund::Offset in the slot and the value itself in a slab
// entry, while a fixed-size bundle keeps the whole LabelWrapper in the slot.
static_assert(ViaOps::variableSize && !LabelOps::variableSize);
static_assert(std::is_same_v<ViaOps::Storage::SlotValue, Trund::Offset>);
static_assert(std::is_same_v<LabelOps::Storage::SlotValue, LabelWrapper>);
static_assert(ViaOps::Storage::valueSize == 124 && LabelOps::Storage::valueSize == 64);
static_assert(ViaOps::Storage::slotKind == 3 && LabelOps::Storage::slotKind == 2);

} // namespace

TEST(GlimaOps, ACopyCarriesThePrototypesButNotTheSpares) {
   ViaOps ops(via(1, 1));
   EXPECT_EQ(ops.valueOps.defaultValue(), via(1, 1));
   // The source gets a non-default spare, so the copy constructor and the assignment below would
   // both be caught if they took it along with the default value.
   ops.valueOps.spare() = via(2, 2);
   ViaOps copy(ops);
   EXPECT_EQ(copy.valueOps.defaultValue(), via(1, 1));
   EXPECT_EQ(copy.valueOps.spare(), ViaWrapper());
   copy = ops;
   EXPECT_EQ(copy.valueOps.spare(), ViaWrapper());

   LabelWrapper place;
   ops.keyOps.allocator.construct(nullptr, ViaKey()); // nothing to construct into
   LabelOps labels;
   labels.valueOps.allocator.construct(&place, label(4, 4));
   EXPECT_EQ(place, label(4, 4));
}

TEST(GlimaOps, KeyAndValuePoliciesUseTheTypesOwnOperations) {
   ViaOps ops;
   ViaWrapper v = via(7, 3);
   EXPECT_EQ(ops.keyOps.key(v), ViaKey(1, 3, 7));
   EXPECT_EQ(ops.keyOps.hash(ViaKey(1, 3, 7)), ViaKey(1, 3, 7).hash());
   EXPECT_TRUE(ops.keyOps.less(ViaKey(0, 9, 9), ViaKey(1, 0, 0)));
   EXPECT_TRUE(ops.keyOps.equal(ViaKey(1, 3, 7), v.fwkKey()));
   EXPECT_EQ(ops.keyOps.toString(ViaKey(1, 3, 7)), "ViaKey(1,3,7)");
   EXPECT_TRUE(ops.valueOps.equal(v, via(7, 3)));

   using M = ViaOps::Marshalling;
   unsigned char bytes[124] = {};
   // The length follows the name: 23 fixed bytes plus its characters, so a 101-character name
   // fills the 124-byte value exactly.
   unsigned n = M::serializeLen(v);
   EXPECT_EQ(n, 23 + v.name().size());
   M::serialize(v, bytes);
   EXPECT_EQ(std::memcmp(bytes, &v, 12), 0); // the serialised form starts with the key image
   ViaWrapper back;
   // A successful deserializeLen yields the full value size of 124, not the n bytes read; 0 means
   // the bytes were refused.
   EXPECT_EQ(M::deserializeLen(back, bytes, n), 124u);
   M::deserialize(back, bytes, n);
   EXPECT_EQ(back, v);
   // Taken as a name length, 102 would need 23 + 102 = 125 bytes, one more than the value can
   // hold, so it is the smallest length that must be refused.
   U32 bad = 102;
   std::memcpy(bytes + 16, &bad, 4);
   EXPECT_EQ(M::deserializeLen(back, bytes, n), 0u);
}

TEST(GlimaOps, SlabAllocatorsAreMadeOnceAndDeletedWithTheBundle) {
   TableBaseDir dir;
   Glima::RootPath root(handler(), "ops");
   {
      ViaOps never; // a bundle that never attached has no allocator to delete
      EXPECT_EQ(never.storage.writer(), nullptr);
      EXPECT_EQ(never.storage.reader(), nullptr);
   }
   ViaOps ops;
   ops.storage.initWriter(handler(), root, false, {});
   ops.storage.initReader(handler(), root);
   ASSERT_NE(ops.storage.writer(), nullptr);
   // Slab names are made of the class index and the entry size; the largest entry is 132 bytes, 8
   // ahead of the payload plus the 124-byte value.
   EXPECT_EQ(ops.storage.writer()->slab(0).name(), "SlabWriter-0-12");
   EXPECT_EQ(ops.storage.writer()->slab(31).name(), "SlabWriter-31-132");
   // The bundle deletes its allocators, so a copy has to start with null ones; sharing the
   // pointers would delete them twice.
   ViaOps copy(ops);
   EXPECT_EQ(copy.storage.writer(), nullptr);
   EXPECT_EQ(copy.storage.reader(), nullptr);
   // A second init must raise rather than replace the allocator, which would drop the slabs
   // already in use. FAIL() returns from the test, so the handler runs only for a thrown
   // exception.
   try {
      ops.storage.initWriter(handler(), root, false, {});
      FAIL() << "no assertion";
   } catch (Tolo::AssertException const& e) {
      EXPECT_STREQ(e.what(), "Unexpected non-null allocator when initializing DynamicSlotAllocator::Writer");
      EXPECT_EQ(e.source(), "Glima/Operations");
      EXPECT_EQ(e.function(), "init");
   }
   try {
      ops.storage.initReader(handler(), root);
      FAIL() << "no assertion";
   } catch (Tolo::AssertException const& e) {
      EXPECT_STREQ(e.what(), "Unexpected non-null allocator when initializing DynamicSlotAllocator::Reader");
   }
}

TEST(GlimaOps, CorruptedDataNamesTheCallerTheOffsetAndTheBytes) {
   unsigned char bytes[3] = {0xde, 0xad, 0x01};
   try {
      // The helper never returns normally: it raises with the caller's text, the printed offset
      // and a dump of exactly the bytes it was given, here 3.
      ViaOps::Storage::corruptedData("DynamicSlotAllocator::Reader::retrieve()", Trund::Offset(5, 9), bytes, 3);
      FAIL() << "no exception";
   } catch (Tolo::CorruptionDetectedException const& e) {
      EXPECT_EQ(std::string(e.what()), "DynamicSlotAllocator::Reader::retrieve() Corrupted serialized value "
                                       "detected at offset: Offset{ slab: 5 index: 9 }, contents: " +
                                          Tolo::dumpHex(bytes, 3));
   }
}
