// Whatever the table files hold, reading them raises the engine's exceptions and never reads
// outside a mapping, an entry or a slot: a table with values in several slab classes is damaged
// at random (words of the slots region and of the slab files overwritten, files cut short), then
// read by a fresh reader and re-attached and read by a fresh writer. Run under AddressSanitizer
// this also proves that no copy leaves its bounds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>
#include "Mem/Local.h"
#include "Tolo/Exception.h"
#include "support/FileBytes.h"
#include "support/SlotHarness.h"

using namespace EngineTest;

namespace {

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("damaged-files-test", 0);
   return h;
}

SharedMem::GorvaId const gorva = SharedMem::GorvaId::make(2024, 7);

void writeFile(std::string const& path, std::vector<unsigned char> const& bytes) {
   int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
   ::close(fd);
}

U32 damagingWord(std::mt19937& rng) {
   switch (rng() % 6) {
   case 0: return 0;
   case 1: return ~0u;
   case 2: return rng() % 256;
   case 3: return 0x80000000u | (rng() % 256);
   case 4: return rng() % 100000;
   default: return static_cast<U32>(rng());
   }
}

// Runs `f`, accepting the engine's reports of damage; anything else fails the test.
template <typename F>
void tolerant(F&& f, std::string const& what) {
   try {
      f();
   } catch (Tolo::CorruptionDetectedException const&) {
   } catch (Tolo::MemoryResourceException const&) {
   } catch (Tolo::InvalidInitializeException const&) {
   } catch (std::exception const& e) {
      ADD_FAILURE() << what << ": " << e.what();
   }
}

} // namespace

TEST(DamagedFiles, RandomDamageIsReportedNeverReadOutOfBounds) {
   if (Mem::pageSize_ != 4096) GTEST_SKIP() << "figures assume 4096-byte pages";
   TableBaseDir dir;
   Glima::SlotWriterTableBase::Config config;
   config.maxSlots = 1024;
   std::vector<std::string> files;
   std::vector<std::vector<unsigned char>> pristine;
   {
      WriterSide<ViaOps> w(handler(), "damaged", config);
      w.table.attach(gorva);
      for (U32 i = 0; i < 100; ++i) w.insert(via(i, i % 7));
      for (U32 i = 0; i < 100; i += 9) w.table.release(i); // free slots and free entries too
      files.push_back(w.root.file("slots"));
      for (U32 c = 0; c < 32; ++c) {
         std::string f = w.root.file("slab" + std::to_string(c));
         if (std::filesystem::exists(f)) files.push_back(f);
      }
   }
   ASSERT_GT(files.size(), 3u);
   for (auto const& f : files) pristine.push_back(fileBytes(f));

   std::mt19937 rng(4711);
   U64 reported = 0;
   for (int iteration = 0; iteration < 300; ++iteration) {
      for (std::size_t i = 0; i < files.size(); ++i) writeFile(files[i], pristine[i]);
      int pokes = 1 + static_cast<int>(rng() % 4);
      for (int p = 0; p < pokes; ++p) {
         std::size_t i = rng() % files.size();
         std::size_t size = pristine[i].size();
         if (rng() % 10 == 0) {
            ASSERT_TRUE(truncateFile(files[i], rng() % size));
            continue;
         }
         // Mostly the headers and the slots in use, sometimes anywhere.
         std::size_t limit = rng() % 3 == 0 ? size : std::min<std::size_t>(size, i == 0 ? 216 + 100 * 24 : 40 + 30 * 132);
         std::size_t offset = (rng() % (limit / 4)) * 4;
         ASSERT_TRUE(pokeWord(files[i], offset, damagingWord(rng)));
      }

      tolerant(
         [&] {
            ReaderSide<ViaOps> r(handler(), "damaged", gorva);
            if (!r.table.attach()) return;
            std::string reason;
            if (!r.table.validate(gorva, reason)) return;
            r.table.doResize();
            for (U32 s = 0; s < r.table.capacity(); ++s) {
               ViaWrapper v;
               unsigned char buf[124];
               try {
                  r.table.getValue(s, v);
                  r.table.getValue(s, v, buf);
               } catch (Tolo::CorruptionDetectedException const&) {
                  ++reported;
               }
            }
         },
         "reader");
      tolerant(
         [&] {
            WriterSide<ViaOps> w(handler(), "damaged", config);
            if (w.table.attach(gorva)) return; // re-formatted: nothing left to read
            for (U32 s = 0; s < w.table.capacity(); ++s) {
               if (!(w.table.versionWord(s) & Glima::slotOccupied)) continue;
               ViaWrapper v;
               unsigned char buf[124];
               try {
                  w.table.copySlotValue(s, v);
                  w.table.getSlotValue(s, buf);
                  w.table.slotKey(s);
               } catch (Tolo::CorruptionDetectedException const&) {
                  ++reported;
               }
            }
         },
         "writer");
   }
   EXPECT_GT(reported, 0u);
}
