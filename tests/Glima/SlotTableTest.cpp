// The slots region byte for byte: header fields, checksum coverage, the lookaside image, slot
// layout, header validation, name limits and the slot-change protocol.
#include <gtest/gtest.h>

#include "Glima/Compatibility.h"
#include "Mem/Local.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"
#include "support/FileBytes.h"
#include "support/Raised.h"
#include "support/SlotHarness.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("slots-test", 0);
   return h;
}

SharedMem::GorvaId const gorvaA = SharedMem::GorvaId::make(4242, 3);

using ViaTable = Glima::SlotTable<Trund::Offset>;
using LabelTable = Glima::SlotTable<LabelWrapper>;

// The header is 192 fixed bytes followed by one slot-sized lookaside image, so its size depends on
// the slot type: 192 + 24 = 216 and 192 + 80 = 272.
static_assert(ViaTable::slotSize == 24 && ViaTable::headerSize == 216);
static_assert(LabelTable::slotSize == 80 && LabelTable::headerSize == 272);
static_assert(ViaTable::slotKind == 3 && LabelTable::slotKind == 2);
// The value follows 16 bytes of slot bookkeeping, and 16 + 64 gives the 80-byte label slot.
static_assert(offsetof(Glima::SlotWriterEntry<LabelWrapper>, value) == 16);
static_assert(sizeof(ViaTable::Header) == 216 && sizeof(LabelTable::Header) == 272);

// Prints without prefix or leading zeros, as the validation and trace texts do.
std::string hex(U64 v) {
   std::ostringstream os;
   os << std::hex << v;
   return os.str();
}

using TestSupport::raised;

class SlotTableTest : public ::testing::Test {
protected:
   void SetUp() override {
      // Skipping in SetUp keeps the test body from running at all, so no expectation sees a slot
      // count or file size from another page size.
      if (Mem::pageSize_ != 4096) GTEST_SKIP() << "figures assume 4096-byte pages";
   }
   TableBaseDir dir;
   // Positional initialisation: 1024 is maxSlots and every flag is off, so reordering the fields
   // of Config would silently change these tests.
   Glima::SlotWriterTableBase::Config config{1024, false, false, false, false, false};
};

} // namespace

TEST_F(SlotTableTest, VariableSizeRegionByteForByte) {
   WriterSide<ViaOps> w(handler(), "table4", config, "Glima::GlimaWriter<ViaKey>");
   EXPECT_FALSE(w.table.attach(gorvaA));
   // 128 slots need 216 + 128 * 24 = 3288 bytes and fit one 4096-byte page; 256 slots would need
   // 6360.
   EXPECT_EQ(w.table.initialSlots(), 128u);
   auto b = fileBytes(w.root.file("slots"));
   // The 129 counts the lookaside image as one more slot beside the 128 real ones. The file may be
   // longer than this minimum.
   ASSERT_GE(b.size(), 192u + 129 * 24);
   EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 8), "GLIMASLT");
   EXPECT_EQ(wordAt(b, 8), 12u);
   EXPECT_EQ(wordAt(b, 12), gorvaA.value());
   EXPECT_EQ(wordAt(b, 16), 1u);
   EXPECT_STREQ(reinterpret_cast<char*>(b.data() + 20), "EngineTest::ViaValue");
   EXPECT_STREQ(reinterpret_cast<char*>(b.data() + 84), "Glima::GlimaWriter<ViaKey>");
   EXPECT_EQ(wordAt(b, 148), 124u);
   EXPECT_EQ(wordAt(b, 152), 24u);
   EXPECT_EQ(wordAt(b, 156), 1024u);
   EXPECT_EQ(wordAt(b, 160), 3u);
   // The checksum is the wrapping sum of six separate hashes, one for each field. Both names are
   // hashed over their full 64 bytes, so the padding after the NUL must be deterministic too.
   U32 sum = Tolo::Util::hash(b.data() + 20, 64) + Tolo::Util::hash(b.data() + 84, 64) +
             Tolo::Util::hash(b.data() + 148, 4) + Tolo::Util::hash(b.data() + 152, 4) +
             Tolo::Util::hash(b.data() + 156, 4) + Tolo::Util::hash(b.data() + 160, 4);
   EXPECT_EQ(wordAt(b, 164), sum);
   EXPECT_EQ(wordAt(b, 168), 0u);   // occupiedSlots
   EXPECT_EQ(wordAt(b, 172), 0u);   // freeSlots: the list starts at slot 0
   EXPECT_EQ(wordAt(b, 176), 128u); // mostSlots
   // The slot count is a pair, its version at 184 and the number at 188, which lets a change of
   // size be published in one atomic store.
   EXPECT_EQ(wordAt(b, 184), 0u);   // numSlots version
   EXPECT_EQ(wordAt(b, 188), 128u);
   // Lookaside image at 192.
   EXPECT_EQ(wordAt(b, 192), 0u);
   EXPECT_EQ(wordAt(b, 196), ~0u);
   EXPECT_EQ(wordAt(b, 200), 0u);
   EXPECT_EQ(wordAt(b, 204), 0u);
   EXPECT_EQ(wordAt(b, 208), ~0u); // Trund::Offset with every bit set
   // Slots from 216, all free and linked in index order; each link written once (version 4).
   for (U32 i = 0; i < 128; ++i) {
      std::size_t at = 216 + i * 24;
      EXPECT_EQ(wordAt(b, at), 4u) << i;
      // Slot 5, at 216 + 5 * 24 = 336, links to 6; the last slot, 127, ends the list with all bits
      // set.
      EXPECT_EQ(wordAt(b, at + 4), i == 127 ? ~0u : i + 1) << i;
      EXPECT_EQ(wordAt(b, at + 8), 0u) << i;
      EXPECT_EQ(wordAt(b, at + 12), 0u) << i;
      EXPECT_EQ(wordAt(b, at + 16), ~0u) << i;
   }
}

TEST_F(SlotTableTest, FixedSizeRegionHoldsTheDefaultValueInEverySlot) {
   WriterSide<LabelOps> w(handler(), "table19", config);
   EXPECT_FALSE(w.table.attach(gorvaA));
   // 272 + 32 * 80 = 2832 bytes fit one page, while 64 slots would need 5392.
   EXPECT_EQ(w.table.initialSlots(), 32u);
   auto b = fileBytes(w.root.file("slots"));
   EXPECT_STREQ(reinterpret_cast<char*>(b.data() + 20), "EngineTest::LabelEntry");
   EXPECT_EQ(wordAt(b, 148), 64u);
   EXPECT_EQ(wordAt(b, 152), 80u);
   EXPECT_EQ(wordAt(b, 160), 2u);
   EXPECT_EQ(wordAt(b, 188), 32u);
   // The default entry: an empty class and label 0x100000, in the lookaside and every slot.
   for (std::size_t at : {std::size_t(192), std::size_t(272), std::size_t(272 + 31 * 80)}) {
      for (std::size_t j = 0; j < 60; ++j) EXPECT_EQ(b[at + 16 + j], 0) << at;
      EXPECT_EQ(wordAt(b, at + 16 + 60), 0x100000u) << at;
   }
   EXPECT_EQ(wordAt(b, 272 + 31 * 80 + 4), ~0u);
}

// The checks run in a fixed order and the first failure decides the text, so each case damages one
// field of an otherwise good header. Moving a check in validate() can change which message appears
// here.
TEST_F(SlotTableTest, HeaderValidationChecksInOrder) {
   WriterSide<ViaOps> w(handler(), "table4", config);
   w.table.attach(gorvaA);
   auto const good = fileBytes(w.root.file("slots"));
   // The smallest accepted size, 3288 bytes; one byte less is refused further down.
   std::size_t const exact = 192 + 129 * 24;
   auto header = [&](std::vector<unsigned char> const& b) {
      ViaTable::Header h = ViaTable::snapshotOf(reinterpret_cast<ViaTable::Header const*>(b.data()));
      return h;
   };
   // The file size is passed apart from the bytes, so a short file can be simulated without
   // cutting one. The 124 is the value size the caller expects.
   auto check = [&](std::vector<unsigned char> const& b, std::size_t size, SharedMem::GorvaId wanted) {
      std::string reason;
      bool ok = header(b).validate(handler(), size, wanted, reason, 124);
      return ok ? std::string("ok") : reason;
   };
   auto poked = [&](std::size_t offset, U32 value) {
      std::vector<unsigned char> b = good;
      std::memcpy(b.data() + offset, &value, 4);
      return b;
   };
   EXPECT_EQ(check(good, good.size(), gorvaA), "ok");
   // Only the first four of the eight magic bytes are overwritten, so the expected number is read
   // back from the damaged copy.
   U64 magic;
   std::memcpy(&magic, poked(0, 0x41414141).data(), 8);
   EXPECT_EQ(check(poked(0, 0x41414141), exact, gorvaA), "SlotTable::Header::validate() bad magic: " + hex(magic));
   EXPECT_EQ(check(poked(8, 11), exact, gorvaA), "SlotTable::Header::validate() bad version: 11");
   EXPECT_EQ(check(poked(12, 7), exact, gorvaA), "SlotTable::validate() bad gorva:7 wanted:" + hex(gorvaA.value()));
   // A default-constructed GorvaId as the wanted one accepts a region of any gorva.
   EXPECT_EQ(check(poked(12, 7), exact, SharedMem::GorvaId()), "ok");
   EXPECT_EQ(check(poked(16, 2), exact, gorvaA),
             "SlotTable::Header::validate() bad platform specification: " +
                Glima::Compatibility::platformType(2) + " expecting: " + Glima::Compatibility::platformType(1));
   // Every byte the checksum covers, including those after a name's NUL.
   for (std::size_t offset : {20u + 63u, 84u + 40u, 148u, 152u, 156u, 160u}) {
      std::vector<unsigned char> b = good;
      b[offset] ^= 0x5a;
      std::string why = check(b, exact, gorvaA);
      EXPECT_EQ(why.rfind("SlotTable::Header::validate() checksum fail: ", 0), 0u) << offset << " " << why;
   }
   // In "0:128" the 0 is the version of numSlots and the 128 its value; at most 128 slots can be
   // occupied.
   EXPECT_EQ(check(poked(168, 129), exact, gorvaA),
             "SlotTable::Header::validate() bad occupiedSlots: 129 num slots: 0:128");
   // Valid list heads are 0 to 127. All bits set is accepted as well, since it marks an empty free
   // list.
   EXPECT_EQ(check(poked(172, 128), exact, gorvaA), "SlotTable::Header::validate() bad freeSlots: 128 slots: 128");
   EXPECT_EQ(check(poked(172, ~0u), exact, gorvaA), "ok");
   EXPECT_EQ(check(poked(176, 127), exact, gorvaA), "SlotTable::Header::validate() bad mostSlots:127 numSlots:128");
   EXPECT_EQ(check(good, 215, gorvaA), "SlotTable::Header::validate() bad header file size: 215 wanted:216");
   EXPECT_EQ(check(good, exact, gorvaA), "ok");
   EXPECT_EQ(check(good, exact - 1, gorvaA),
             "SlotTable::Header::validate() bad shmem size:3287 wanted:3288 for 128 slots");
   // Counts and the free list are outside the checksum.
   EXPECT_EQ(header(poked(168, 5)).computeHash(), header(good).computeHash());
   EXPECT_EQ(header(poked(172, 9)).computeHash(), header(good).computeHash());

   // A consistent header of another layout is refused.
   std::vector<unsigned char> other = poked(152, 32);
   // The checksum is recomputed over the altered field; otherwise validation would stop at the
   // checksum and never reach the layout check.
   U32 sum = header(other).computeHash();
   std::memcpy(other.data() + 164, &sum, 4);
   EXPECT_EQ(check(other, exact, gorvaA), "SlotTable::Header::validate() bad slotSize: 32 wanted: 24");
   other = poked(148, 1576);
   sum = header(other).computeHash();
   std::memcpy(other.data() + 164, &sum, 4);
   EXPECT_EQ(check(other, exact, gorvaA), "SlotTable::Header::validate() bad valueSize: 1576 wanted: 124");
}

TEST_F(SlotTableTest, NamesMustFitTheirFields) {
   alignas(8) unsigned char buf[sizeof(ViaTable::Header)];
   std::string n63(63, 'v'), n64(64, 'v');
   auto build = [&](std::string const& value, std::string const& cls) {
      // Constructs the header in place in the buffer; raised() gives the exception's text, or an
      // empty string if nothing was thrown.
      return raised([&] { new (buf) ViaTable::Header(handler(), 0, 8, 3, gorvaA, value, 124, cls); });
   };
   // 63 characters and the NUL fill the 64-byte field exactly, so 64 characters are already too
   // many.
   EXPECT_EQ(build(n63, n63), "");
   EXPECT_STREQ(reinterpret_cast<char*>(buf + 20), n63.c_str());
   EXPECT_EQ(build(n64, "x"), "SlotTable::Header() value typename " + n64 + " exceeds 64 characters");
   EXPECT_EQ(build("x", n64), "SlotTable::Header() class typename: " + n64 + " exceeds 64 characters");
}

TEST_F(SlotTableTest, OverwritingAnOccupiedSlotGoesThroughTheLookaside) {
   WriterSide<LabelOps> fixed(handler(), "table19", config);
   fixed.table.attach(gorvaA);
   U32 s = fixed.insert(label(7, 1));
   // This refers to the live slot in the region, so the expectations after store() see the new
   // state without another lookup.
   auto& slot = fixed.table.slot(s);
   EXPECT_EQ(slot.version, 5u); // free slot: 0 -> 2 -> 4 | OCCUPIED
   U32 rhash = slot.rhash;
   EXPECT_EQ(rhash, Tolo::Util::reverse(label(7, 1).key().hash()));
   fixed.table.store(s, label(7, 2));
   // The rewrite takes the version from 5 to 7, which sets LOOKASIDE, and then to 9, which clears
   // it again. OCCUPIED stays set throughout, and a reader can tell from the version that the slot
   // changed.
   EXPECT_EQ(slot.version, 9u);
   EXPECT_EQ(slot.version & Glima::slotLookaside, 0u);
   // The lookaside keeps the last image after the store has finished; the clear LOOKASIDE bit is
   // what sends readers back to the slot.
   EXPECT_EQ(fixed.table.header()->lookaside.rhash, rhash);
   EXPECT_EQ(fixed.table.header()->lookaside.value, label(7, 2));
   EXPECT_EQ(slot.value, label(7, 2));

   WriterSide<ViaOps> variable(handler(), "table4", config);
   variable.table.attach(gorvaA);
   s = variable.insert(via(3, 1));
   // Copied by value, because store() replaces the offset in the slot.
   Trund::Offset first = variable.table.slot(s).value;
   variable.table.store(s, via(3, 2));
   auto& vs = variable.table.slot(s);
   EXPECT_EQ(vs.version, 9u);
   EXPECT_EQ(variable.table.header()->lookaside.value, vs.value);
   EXPECT_EQ(variable.table.header()->lookaside.rhash, vs.rhash);
   // The new value goes to another slab entry instead of over the old one, so a reader still
   // holding the old offset does not see it half overwritten by this store.
   EXPECT_FALSE(vs.value == first);
   LabelWrapper unused;
   (void)unused;
   ViaWrapper back;
   variable.table.copySlotValue(s, back);
   EXPECT_EQ(back, via(3, 2));
}

TEST_F(SlotTableTest, HeaderTracesAtLevelThree) {
   WriterSide<ViaOps> w(handler(), "table4", config, "Cls");
   // The sink must exist before attach(), which builds the header and emits the trace; the mask
   // selects level 3 alone.
   Tolo::Platform::CaptureSink sink(handler(), 1u << 3);
   w.table.attach(gorvaA);
   std::ostringstream expected;
   // The magic is the text GLIMASLT read as a little-endian 64-bit number, hence the reversed byte
   // order. The hash is taken from the live header.
   expected << "SlotTable::Header()  magic:" << hex(0x544c53414d494c47ull) << " version:12 gorva:"
            << hex(gorvaA.value()) << " valueSize:124 valueType:EngineTest::ViaValue classType:Cls"
            << " maxSlots:1024 hash:" << hex(w.table.regionHeader()->hash)
            << " slotSize: 24 occupiedSlots:0 freeSlots: 0 mostSlots:128 numSlots:0:128";
   bool found = false;
   // Searches by full text, since attaching may log other records at this level.
   for (auto const& r : sink.records()) {
      if (r.message == expected.str()) {
         found = true;
         EXPECT_EQ(r.level, 3u);
         EXPECT_EQ(r.source, "Glima/SlotTable");
      }
   }
   EXPECT_TRUE(found) << expected.str();
}
