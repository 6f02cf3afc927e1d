// Slab files: size classes, the header byte for byte, allocation, growth and shrink with entry
// moves, lazy attach, validation, and the slab reader's checks against damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <unistd.h>
#include <vector>
#include "support/EngineTestSupport.h"
#include "support/FileBytes.h"
#include "support/Raised.h"
#include "Mem/Local.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"
#include "Trund/SlabReader.h"
#include "Trund/WriterAllocator.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("slab-test", 0);
   return h;
}

constexpr Trund::SizeClasses via{124};
SharedMem::GorvaId const gorvaA = SharedMem::GorvaId::make(1234, 1);
SharedMem::GorvaId const gorvaB = SharedMem::GorvaId::make(1234, 2);

struct Moves {
   std::vector<std::pair<U32, U32>> list; // owner, new index
   Trund::SlabWriter::EntryMoved callback() {
      return [this](U32 owner, U32 to, U32, U32) { list.emplace_back(owner, to); };
   }
};

class SlabTest : public ::testing::Test {
protected:
   void SetUp() override {
      if (Mem::pageSize_ != 4096) GTEST_SKIP() << "figures assume 4096-byte pages";
   }
   TableBaseDir dir;
   Glima::RootPath root{handler(), "table4"};
   std::string file(U32 cls) const { return root.file("slab" + std::to_string(cls)); }
};

// Payload `n` bytes of pattern `seed`.
std::vector<unsigned char> payload(U32 n, U32 seed) {
   std::vector<unsigned char> p(n);
   for (U32 i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(seed * 31 + i);
   return p;
}

unsigned char* allocWith(Trund::WriterAllocator& a, U32 n, U32 seed, Trund::Offset& out) {
   unsigned char* e = a.alloc(n, out);
   auto p = payload(n, seed);
   reinterpret_cast<Trund::SlabEntryHead*>(e)->owner = seed;
   std::memcpy(e + 8, p.data(), n);
   return e;
}

using TestSupport::raised;

} // namespace

TEST(SlabSizeClasses, LinearConfigurationOfBothVariableSizeTables) {
   static_assert(Trund::LinearSizeConfig<124>::step == 4);
   static_assert(Trund::LinearSizeConfig<1576>::step == 50);
   static_assert(Trund::LinearSizeConfig<124>::entrySize(30) == 132);
   struct Case {
      U32 maxSize, payload, cls;
   };
   // A 124-byte payload goes to class 30 ((124 - 1) / 4); class 31 is never chosen.
   for (Case c : {Case{124, 1, 0}, Case{124, 4, 0}, Case{124, 5, 1}, Case{124, 120, 29},
                  Case{124, 121, 30}, Case{124, 124, 30}, Case{1576, 50, 0}, Case{1576, 51, 1},
                  Case{1576, 1576, 31}}) {
      Trund::SizeClasses sc{c.maxSize};
      EXPECT_EQ(sc.classOf(c.payload), c.cls) << c.maxSize << "/" << c.payload;
   }
   EXPECT_EQ(via.maxPayload(0), 4u);
   EXPECT_EQ(via.maxPayload(30), 124u);
   EXPECT_EQ(via.maxPayload(31), 124u);
   EXPECT_FALSE(via.accepts(0));
   EXPECT_FALSE(via.accepts(125));
}

TEST(SlabOffset, WordLayoutDefaultAndText) {
   Trund::Offset none;
   EXPECT_EQ(none.word(), ~0u);
   EXPECT_EQ(none.slab(), 31u);
   EXPECT_EQ(none.index(), (1u << 27) - 1);
   Trund::Offset o(30, 7);
   EXPECT_EQ(o.word(), 30u | (7u << 5));
   std::ostringstream os;
   os << o;
   EXPECT_EQ(os.str(), "Offset{ slab: 30 index: 7 }");
}

TEST_F(SlabTest, FreshSlabHeaderAndFreeListByteForByte) {
   Moves moves;
   Trund::WriterAllocator alloc(handler(), root, via, false, moves.callback());
   alloc.gorvaIs(gorvaA);
   Trund::Offset off;
   allocWith(alloc, 124, 9, off);
   EXPECT_EQ(off, Trund::Offset(30, 0));
   EXPECT_EQ(alloc.slab(30).name(), "SlabWriter-30-132");

   auto b = fileBytes(file(30));
   ASSERT_GE(b.size(), 40u + 30 * 132);
   EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 8), "TRUNDSLB");
   EXPECT_EQ(wordAt(b, 8), 1u);
   EXPECT_EQ(wordAt(b, 12), gorvaA.value());
   EXPECT_EQ(wordAt(b, 16), 0u);  // numEntries version
   EXPECT_EQ(wordAt(b, 20), 30u); // (4096 - 40) / 132 entries on the first page
   EXPECT_EQ(wordAt(b, 24), 1u);
   EXPECT_EQ(wordAt(b, 28), 132u);
   U32 es = 132;
   EXPECT_EQ(wordAt(b, 32), Tolo::Util::hash(&es, 4));
   EXPECT_EQ(wordAt(b, 36), 1u); // entry 0 was taken; the list runs 1, 2, ..., 29
   EXPECT_EQ(wordAt(b, 40), 124u);
   EXPECT_EQ(wordAt(b, 44), 9u);
   for (U32 i = 1; i < 29; ++i) EXPECT_EQ(wordAt(b, 40 + i * 132), (i + 1) | 0x80000000u) << i;
   EXPECT_EQ(wordAt(b, 40 + 29 * 132), ~0u);
   std::string reason;
   EXPECT_TRUE(alloc.slab(30).validate(gorvaA, reason)) << reason;
}

TEST_F(SlabTest, AllocationRefusesImpossibleSizesAndGrowsByDoubling) {
   Trund::WriterAllocator alloc(handler(), root, via, false, {});
   alloc.gorvaIs(gorvaA);
   Trund::Offset off;
   EXPECT_EQ(raised([&] { alloc.alloc(0, off); }),
             "WriterAllocator::alloc() doing an allocation of size 0 is forbidden");
   EXPECT_EQ(raised([&] { alloc.alloc(125, off); }), "Unhandled allocation size: 125");
   allocWith(alloc, 3, 1, off);
   EXPECT_EQ(off, Trund::Offset(0, 0));

   for (U32 i = 0; i < 30; ++i) allocWith(alloc, 121, i, off);
   EXPECT_EQ(off, Trund::Offset(30, 29));
   EXPECT_EQ(alloc.slab(30).numEntries(), 30u);
   allocWith(alloc, 122, 30, off); // the 31st grows the slab to 60
   EXPECT_EQ(off, Trund::Offset(30, 30));
   EXPECT_EQ(alloc.slab(30).numEntries(), 60u);
   auto b = fileBytes(file(30));
   EXPECT_EQ(wordAt(b, 16), 1u);
   EXPECT_EQ(wordAt(b, 20), 60u);
   EXPECT_EQ(wordAt(b, 36), 31u);
   std::string reason;
   EXPECT_TRUE(alloc.slab(30).validate(gorvaA, reason)) << reason;
}

TEST_F(SlabTest, ShrinkMovesEveryEntryAboveTheHalfAndReportsEachMove) {
   Moves moves;
   Trund::WriterAllocator alloc(handler(), root, via, false, moves.callback());
   alloc.gorvaIs(gorvaA);
   std::map<U32, Trund::Offset> where; // owner -> offset
   for (U32 i = 0; i < 120; ++i) {
      Trund::Offset off;
      allocWith(alloc, 121 + i % 4, i, off);
      where[i] = off;
   }
   Trund::SlabWriter& s = alloc.slab(alloc.classes().classOf(124));
   ASSERT_EQ(s.numEntries(), 120u);
   EXPECT_EQ(s.shrinkThresholdEntries(), 30u);
   // Free from the bottom so that the survivors live high up.
   U32 freed = 0;
   for (U32 i = 0; i < 90; ++i) {
      alloc.dealloc(where[i]);
      where.erase(i);
      ++freed;
   }
   EXPECT_EQ(s.numEntries(), 60u);
   EXPECT_EQ(s.numOccupied(), 30u);
   for (auto [owner, to] : moves.list) {
      ASSERT_TRUE(where.count(owner));
      EXPECT_GE(where[owner].index(), 60u);
      EXPECT_LT(to, 60u);
      where[owner] = Trund::Offset(30, to);
   }
   // Every survivor at index 60 or above moved exactly once, and keeps its payload.
   EXPECT_EQ(moves.list.size(), 30u);
   for (auto [owner, off] : where) {
      unsigned char* e = alloc.lookup(off);
      U32 n = 121 + owner % 4;
      EXPECT_EQ(reinterpret_cast<Trund::SlabEntryHead*>(e)->word, n);
      EXPECT_EQ(reinterpret_cast<Trund::SlabEntryHead*>(e)->owner, owner);
      EXPECT_EQ(std::memcmp(e + 8, payload(n, owner).data(), n), 0) << owner;
   }
   std::string reason;
   EXPECT_TRUE(s.validate(gorvaA, reason)) << reason;

   // One page of entries never shrinks.
   Trund::WriterAllocator small(handler(), Glima::RootPath(handler(), "small"), via, false, {});
   small.gorvaIs(gorvaA);
   Trund::Offset off;
   allocWith(small, 124, 1, off);
   EXPECT_EQ(small.slab(30).shrinkThresholdEntries(), 0u);
   small.dealloc(off);
   EXPECT_EQ(small.slab(30).numEntries(), 30u);
}

TEST_F(SlabTest, ReattachKeepsASlabOfTheSameGenerationAndLazyAttachRefusesAReformat) {
   Trund::Offset off;
   {
      Trund::WriterAllocator alloc(handler(), root, via, false, {});
      alloc.gorvaIs(gorvaA);
      allocWith(alloc, 50, 5, off);
   }
   {
      Trund::WriterAllocator alloc(handler(), root, via, false, {});
      alloc.gorvaIs(gorvaA);
      unsigned char* e = alloc.lookup(off);
      EXPECT_EQ(std::memcmp(e + 8, payload(50, 5).data(), 50), 0);
   }
   Trund::WriterAllocator other(handler(), root, via, false, {});
   other.gorvaIs(gorvaB);
   EXPECT_EQ(raised([&] { other.lookup(off); }),
             "SlabWriter::maybeAttach() corrupted slab: SlabWriter-12-60 was detected when lazily attaching");
   // By then the file has been re-formatted under the new identity.
   EXPECT_EQ(wordAt(fileBytes(file(12)), 12), gorvaB.value());
}

TEST_F(SlabTest, ValidateUnattachedWipesOlderGenerationsAndRefusesOccupiedOnes) {
   Trund::Offset off;
   {
      Trund::WriterAllocator alloc(handler(), root, via, false, {});
      alloc.gorvaIs(gorvaA);
      allocWith(alloc, 124, 1, off);
      Trund::Offset o2;
      allocWith(alloc, 8, 1, o2);
      alloc.dealloc(o2); // slab1 is left empty
   }
   Trund::SlabWriter s30(handler(), root, 30, 124, false);
   Trund::SlabWriter s1(handler(), root, 1, 8, false);
   std::string reason;
   EXPECT_EQ(raised([&] { s30.validateUnattached(gorvaA, reason); }),
             "SlabWriter-30-132::validateUnattached() a slab with a matching gorvaId is not empty, "
             "numOccupied: 1");
   EXPECT_EQ(raised([&] { s1.validateUnattached(gorvaA, reason); }), "");
   EXPECT_TRUE(std::filesystem::exists(file(1)));
   EXPECT_EQ(raised([&] { s30.validateUnattached(gorvaB, reason); }), "");
   EXPECT_FALSE(std::filesystem::exists(file(30)));
}

// The slab files a validation finds, and those a clean-up removes, come from one listing of the
// table's directory: every entry named as a slab's file counts (as a look-up of the name would),
// look-alike names do not, and a directory that cannot be listed falls back to each slab's own
// look-up.
TEST_F(SlabTest, FilesPresentNamesTheSlabFilesInTheDirectory) {
   Trund::WriterAllocator alloc(handler(), root, via, false, {});
   ASSERT_TRUE(root.create());
   EXPECT_EQ(alloc.filesPresent(), 0u);
   for (char const* name : {"slab0", "slab5", "slab31", "slab05", "slab32", "slab5x", "slab", "xslab1", "gorva"}) {
      FILE* f = std::fopen(root.file(name).c_str(), "w");
      ASSERT_NE(f, nullptr) << name;
      std::fclose(f);
   }
   std::filesystem::create_directory(root.file("slab7"));
   ASSERT_EQ(::symlink("nowhere", root.file("slab12").c_str()), 0);
   U32 const expected = 1u << 0 | 1u << 5 | 1u << 7 | 1u << 12 | 1u << 31;
   EXPECT_EQ(alloc.filesPresent(), expected);
   // The same answer from the slabs' own look-ups.
   U32 looked = 0;
   for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
      if (alloc.slab(i).region().fileExists()) looked |= 1u << i;
   }
   EXPECT_EQ(looked, expected);
   // A directory the listing refuses (here: the table's name is a link to it) gets each slab's
   // own look-up, with that look-up's answer.
   Glima::RootPath linked{handler(), "table4link"};
   ASSERT_EQ(::symlink(root.path().c_str(), linked.path().c_str()), 0);
   Trund::WriterAllocator viaLink(handler(), linked, via, false, {});
   EXPECT_EQ(viaLink.filesPresent(), expected);
   Trund::WriterAllocator local(handler(), root, via, true, {});
   EXPECT_EQ(local.filesPresent(), 0u);
   // A clean-up removes what the listing names as slab files (a link itself, not what it names;
   // a directory stays, as its removal as a file fails) and nothing else.
   alloc.cleanup();
   auto there = [&](char const* name) { return std::filesystem::exists(std::filesystem::symlink_status(root.file(name))); };
   for (char const* name : {"slab0", "slab5", "slab31", "slab12"}) EXPECT_FALSE(there(name)) << name;
   for (char const* name : {"slab7", "slab05", "slab32", "slab5x", "slab", "xslab1", "gorva"}) EXPECT_TRUE(there(name)) << name;
}

// A table's slab storage builds the slab of a class on its first use, the writer's and a reader's
// alike: a class never used has nothing built or mapped. A clean-up still traces every class, and
// with traces at level 5 on (which trace the making of each slab) all 32 are built up front.
TEST_F(SlabTest, SlabsAreBuiltOnFirstUse) {
   Trund::WriterAllocator alloc(handler(), root, via, false, {});
   Trund::ReaderAllocator readers(handler(), root, via);
   for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
      EXPECT_EQ(alloc.built(i), nullptr) << i;
      EXPECT_EQ(readers.built(i), nullptr) << i;
   }
   alloc.gorvaIs(gorvaA);
   readers.gorvaIs(gorvaA);
   Trund::Offset off;
   allocWith(alloc, 124, 1, off);
   EXPECT_EQ(readers.ready(off.slab()).entrySize(), 132u);
   for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
      EXPECT_EQ(alloc.built(i) != nullptr, i == off.slab()) << i;
      EXPECT_EQ(readers.built(i) != nullptr, i == off.slab()) << i;
   }
   readers.detach();
   alloc.detach();
   EXPECT_FALSE(alloc.slab(off.slab()).attached());
   {
      Tolo::Platform::CaptureSink traces(handler(), 1u << 3);
      alloc.cleanup();
      EXPECT_EQ(traces.count(), Trund::numSizeClasses);
      EXPECT_TRUE(traces.contains("SlabWriter-0-12::cleanup() removing file: " + file(0)));
      EXPECT_TRUE(traces.contains("SlabWriter-30-132::cleanup() removing file: " + file(30)));
   }
   EXPECT_FALSE(std::filesystem::exists(file(30)));
   {
      Tolo::Platform::CaptureSink traces(handler(), 1u << 5);
      Trund::WriterAllocator eager(handler(), root, via, false, {});
      Trund::ReaderAllocator eagerReaders(handler(), root, via);
      for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
         EXPECT_NE(eager.built(i), nullptr) << i;
         EXPECT_NE(eagerReaders.built(i), nullptr) << i;
      }
      std::size_t made = 0;
      for (auto const& r : traces.records()) made += r.message.find("SharedMemWrapper::SharedMemWrapper()") == 0;
      EXPECT_EQ(made, 2 * Trund::numSizeClasses);
   }
}

TEST_F(SlabTest, HeaderValidationChecksInOrder) {
   {
      Trund::WriterAllocator alloc(handler(), root, via, false, {});
      alloc.gorvaIs(gorvaA);
      Trund::Offset off;
      allocWith(alloc, 124, 1, off);
   }
   auto const good = fileBytes(file(30));
   auto hex = [](U32 v) {
      std::ostringstream os;
      os << std::hex << v;
      return os.str();
   };
   U32 es = 132, bad = 136;
   struct Case {
      std::size_t offset;
      U32 value;
      std::size_t fileSize;
      std::string text;
   };
   std::vector<Case> cases = {
      {0, 0, 39, "SlabHeader::validate() bad header file size: 39 wanted: 40"},
      {0, 0x41414141, 0, "SlabHeader::validate() bad magic: 424c534441414141 wanted: 424c53444e555254"},
      {8, 2, 0, "SlabHeader::validate() bad version: 2 wanted: 1"},
      {12, 7, 0, "SlabHeader::validate() bad gorva:7 wanted:" + hex(gorvaA.value())},
      {28, bad, 0, "SlabHeader::validate() checksum fail: " + hex(Tolo::Util::hash(&bad, 4)) + " != " +
                      hex(Tolo::Util::hash(&es, 4))},
      {24, 31, 0, "SlabHeader::validate() bad numOccupied: 31 but numEntries: 30"},
      {36, 30, 0, "SlabHeader::validate() bad freeList: 30 maxIndex: 29"},
      {20, 31, 0, "SlabHeader::validate() bad shmem size: 4096 wanted: 4132 for 31 entries"},
   };
   for (Case const& c : cases) {
      std::vector<unsigned char> b = good;
      std::memcpy(b.data() + c.offset, &c.value, 4);
      Trund::Slab::SlabHeader h;
      std::memcpy(&h, b.data(), sizeof(h));
      std::string reason;
      std::size_t size = c.fileSize ? c.fileSize : good.size();
      EXPECT_FALSE(h.validate(handler(), size, gorvaA, reason, 132)) << c.offset;
      EXPECT_EQ(reason, c.text);
      if (c.offset == 12) {
         // A wanted identity of 0 accepts any.
         EXPECT_TRUE(h.validate(handler(), size, SharedMem::GorvaId(), reason, 132)) << reason;
      }
   }
   // A header that is consistent but names another entry size is refused as a layout mismatch.
   std::vector<unsigned char> b = good;
   U32 other = 128;
   U32 otherSum = Tolo::Util::hash(&other, 4);
   std::memcpy(b.data() + 28, &other, 4);
   std::memcpy(b.data() + 32, &otherSum, 4);
   Trund::Slab::SlabHeader h;
   std::memcpy(&h, b.data(), sizeof(h));
   std::string reason;
   EXPECT_FALSE(h.validate(handler(), good.size(), gorvaA, reason, 132));
   EXPECT_EQ(reason, "SlabHeader::validate() bad entrySize: 128 wanted: 132");
}

TEST_F(SlabTest, ReaderFollowsGrowthAndChecksEveryEntryItReads) {
   Trund::WriterAllocator alloc(handler(), root, via, false, {});
   alloc.gorvaIs(gorvaA);
   std::vector<Trund::Offset> offs;
   for (U32 i = 0; i < 30; ++i) {
      Trund::Offset off;
      allocWith(alloc, 124, i, off);
      offs.push_back(off);
   }
   Trund::ReaderAllocator readers(handler(), root, via);
   readers.gorvaIs(gorvaA);
   EXPECT_FALSE(readers.slab(29).attach(false));
   EXPECT_EQ(raised([&] { readers.slab(29).attach(true); }), "SlabReader-29-?::attach() no shared memory region");
   Trund::SlabReader& r = readers.ready(30);
   EXPECT_EQ(r.name(), "SlabReader-30-132");
   unsigned char buf[124];
   EXPECT_EQ(r.getValue(7, buf), 124u);
   EXPECT_EQ(std::memcmp(buf, payload(124, 7).data(), 124), 0);

   // The writer grows to 60 entries; the reader remaps before the copy.
   for (U32 i = 30; i < 46; ++i) {
      Trund::Offset off;
      allocWith(alloc, 124, i, off);
      offs.push_back(off);
   }
   EXPECT_EQ(r.getValue(45, buf), 124u);
   EXPECT_EQ(std::memcmp(buf, payload(124, 45).data(), 124), 0);
   EXPECT_EQ(r.mapped().ref, 60u);

   EXPECT_EQ(raised([&] { r.getValue(60, buf); }),
             "SlabReader-30-132::getEntry() index: 60 is beyond farthest possible index: 60");
   EXPECT_EQ(raised([&] { r.getValue(50, buf); }),
             "SlabReader-30-132::getValue() encountered unoccupied entry at index: 50");
   // A payload size beyond the entry.
   unsigned char* e = alloc.lookup(offs[3]);
   reinterpret_cast<Trund::SlabEntryHead*>(e)->word = 125;
   EXPECT_EQ(raised([&] { r.getValue(3, buf); }),
             "SlabReader-30-132::getValue() encountered payloadSize:125, but max payloadSize:124 at index: 3");
   reinterpret_cast<Trund::SlabEntryHead*>(e)->word = 124;

   // A count the file cannot hold, while the writer does not change it.
   Trund::Slab::SlabHeader* live = alloc.slab(30).liveHeader();
   live->numEntries.setAtomic(live->numEntries.version + 1, 1000);
   EXPECT_EQ(raised([&] { r.getValue(3, buf); }),
             "SlabReader-30-132::doResize() bad shmem size:" + std::to_string(fileBytes(file(30)).size()) +
                " wanted:132040");
}

TEST_F(SlabTest, ReaderRefusesHeadersThatDoNotValidate) {
   Trund::WriterAllocator alloc(handler(), root, via, false, {});
   alloc.gorvaIs(gorvaA);
   Trund::Offset off;
   allocWith(alloc, 124, 1, off);
   Trund::ReaderAllocator readers(handler(), root, via);
   readers.gorvaIs(gorvaB);
   std::string text = raised([&] { readers.ready(30); });
   EXPECT_EQ(text.rfind("SlabReader-30-132::validate() failed: SlabHeader::validate() bad gorva:", 0), 0u) << text;
   EXPECT_FALSE(readers.slab(30).ready());

   // A file too short for its header is never mapped past its end.
   alloc.detach();
   ASSERT_TRUE(truncateFile(file(30), 20));
   Trund::ReaderAllocator fresh(handler(), root, via);
   fresh.gorvaIs(gorvaA);
   EXPECT_EQ(raised([&] { fresh.ready(30); }), "SlabReader-30-?::attach() cannot attach to shmem size:40");
}

TEST_F(SlabTest, ACyclicFreeListIsReportedNotFollowedForever) {
   Trund::WriterAllocator alloc(handler(), root, via, false, {});
   alloc.gorvaIs(gorvaA);
   std::vector<Trund::Offset> offs;
   for (U32 i = 0; i < 120; ++i) {
      Trund::Offset off;
      allocWith(alloc, 124, i, off);
      offs.push_back(off);
   }
   Trund::SlabWriter& s = alloc.slab(30);
   for (U32 i = 119; i >= 92; --i) alloc.dealloc(offs[i]); // frees 119 .. 92, head 92
   // Entry 93 now leads back to 92: a cycle above the new end.
   reinterpret_cast<Trund::SlabEntryHead*>(s.getEntry(93))->word = 92 | 0x80000000u;
   std::string reason;
   EXPECT_FALSE(s.validate(gorvaA, reason));
   EXPECT_EQ(reason, "SlabWriter-30-132::validate() found free-list longer than numEntries: 120");
   EXPECT_EQ(raised([&] {
                for (U32 i = 0; i < 62; ++i) alloc.dealloc(offs[i]); // reaches the shrink threshold
             }),
             "SlabWriter-30-132::shrink() free-list longer than numEntries: 120");
}
