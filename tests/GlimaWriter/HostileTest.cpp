// A writer under hostile conditions: links planted in or above its table directory, directories
// of another user or open to others, queue header bytes changed while it runs, a full file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Mem/WriterSentry.h"
#include "Glima/GlimaReader.h"
#include "GlimaWriter/WriterFixture.h"
#include "support/Raised.h"
#include "support/TempDir.h"
#include "Tolo/Exception.h"

namespace {

using namespace WriterTest;
using TestSupport::raised;

// Changes the byte at `offset` of a table file (XOR 0x5A); false when the file has no such byte.
bool flipByte(std::string const& path, std::size_t offset) {
   unsigned char byte = 0;
   {
      std::ifstream in(path, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(offset));
      in.read(reinterpret_cast<char*>(&byte), 1);
      if (!in.good()) return false;
   }
   byte ^= 0x5A;
   pokeFile(path, offset, &byte, 1);
   return true;
}

std::string contentsOf(std::string const& path) {
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file outside the base directory that a planted link points at.
struct Victim {
   TestSupport::TempDir dir{"mpls-victim"};
   std::string path = dir.path + "/precious";
   Victim() { std::ofstream(path) << "precious contents"; }
   bool untouched() const { return contentsOf(path) == "precious contents"; }
};

TEST(WriterHostile, PlantedLinksAreRefusedAndTheirTargetsUntouched) {
   for (std::string name : {"glima.lock", "slots", "buckets", "conquer0", "conquer1"}) {
      SCOPED_TRACE(name);
      EngineTest::TableBaseDir dir;
      Victim victim;
      std::string table = dir.path() + "/t";
      ASSERT_EQ(::mkdir(table.c_str(), 0755), 0);
      ASSERT_EQ(::symlink(victim.path.c_str(), (table + "/" + name).c_str()), 0);
      Tolo::Platform::DebugHandler h("t");
      std::string text;
      bool refused = false;
      try {
         if (name == "glima.lock") {
            Glima::RootPath root(h, "t");
            Mem::WriterSentry sentry(h, nullptr, root);
         } else {
            ViaWriter w(h, "t", writerDescriptor(), ViaOps(), "Test::Hostile");
            w.initialize();
            w.detach();
         }
      } catch (Tolo::InvalidInitializeException const& e) {
         refused = true;
         text = e.what();
      }
      EXPECT_TRUE(refused);
      EXPECT_NE(text.find(table + "/" + name + ": is a symbolic link"), std::string::npos) << text;
      EXPECT_TRUE(victim.untouched());
   }
}

TEST(WriterHostile, ALinkPlantedAsTheIdentityFileIsReplacedNotFollowed) {
   EngineTest::TableBaseDir dir;
   Victim victim;
   std::string table = dir.path() + "/t";
   ASSERT_EQ(::mkdir(table.c_str(), 0755), 0);
   ASSERT_EQ(::symlink(victim.path.c_str(), (table + "/gorva").c_str()), 0);
   Tolo::Platform::DebugHandler h("t");
   ViaWriter w(h, "t", writerDescriptor(), ViaOps(), "Test::Hostile");
   w.initialize();
   struct stat st;
   ASSERT_EQ(::lstat((table + "/gorva").c_str(), &st), 0);
   EXPECT_TRUE(S_ISREG(st.st_mode));
   EXPECT_EQ(SharedMem::GorvaFile(h, w.rootPath()).read(), w.gorvaId());
   EXPECT_TRUE(victim.untouched());
   w.detach();
}

TEST(WriterHostile, ALinkedDirectoryInTheTableNameIsRefused) {
   EngineTest::TableBaseDir dir;
   TestSupport::TempDir elsewhere("mpls-elsewhere");
   ASSERT_EQ(::symlink(elsewhere.path.c_str(), (dir.path() + "/sub").c_str()), 0);
   Tolo::Platform::DebugHandler h("sub/t");
   ViaWriter w(h, "sub/t", writerDescriptor(), ViaOps(), "Test::Hostile");
   EXPECT_EQ(raised([&] { w.initialize(); }),
             "WriterKickSm::createKickSocket() refused " + dir.path() + "/sub: is a symbolic link");
   EXPECT_TRUE(filesIn(elsewhere.path).empty());
}

TEST(WriterHostile, DirectoriesOfOthersOrOpenToOthersAreRefused) {
   if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory to another user";
   struct Case {
      char const* what;
      std::function<void(std::string const& above, std::string const& base, std::string const& table)> setUp;
      std::function<std::string(std::string const& above, std::string const& base, std::string const& table)> reason;
   };
   Case const cases[] = {
      {"base of another user", [](auto&, auto& base, auto&) { ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0); },
       [](auto&, auto& base, auto&) { return base + ": owned by uid 65534, not by uid 0 or root"; }},
      {"table directory writable by others",
       [](auto&, auto&, auto& table) {
          ASSERT_EQ(::mkdir(table.c_str(), 0755), 0);
          ASSERT_EQ(::chmod(table.c_str(), 0777), 0);
       },
       [](auto&, auto&, auto& table) { return table + ": writable by others"; }},
      {"world-writable directory above the base, not sticky",
       [](auto& above, auto&, auto&) { ASSERT_EQ(::chmod(above.c_str(), 0777), 0); },
       [](auto& above, auto&, auto&) { return above + ": world-writable and not sticky"; }},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      TestSupport::TempDir above("mpls-above");
      std::string base = above.path + "/base";
      std::string table = base + "/t";
      ASSERT_EQ(::mkdir(base.c_str(), 0755), 0);
      c.setUp(above.path, base, table);
      std::string saved = Glima::RootPath::baseDirectory();
      Glima::RootPath::baseDirectoryIs(base);
      Tolo::Platform::DebugHandler h("t");
      ViaWriter w(h, "t", writerDescriptor(), ViaOps(), "Test::Hostile");
      std::string text = raised([&] { w.initialize(); });
      Glima::RootPath::baseDirectoryIs(saved);
      EXPECT_EQ(text, "WriterKickSm::createKickSocket() refused " + c.reason(above.path, base, table));
      // A sticky world-writable directory above the base (as /tmp) is fine.
      if (std::string(c.what).find("sticky") != std::string::npos) {
         ASSERT_EQ(::chmod(above.path.c_str(), 01777), 0);
         Glima::RootPath::baseDirectoryIs(base);
         ViaWriter ok(h, "t", writerDescriptor(), ViaOps(), "Test::Hostile");
         EXPECT_EQ(raised([&] { ok.initialize(); }), "");
         ok.detach();
         Glima::RootPath::baseDirectoryIs(saved);
      }
   }
}

// Every byte of both queue files' header and table fields, changed while the writer runs, is
// found (primary file, but for the version word of its size) or harmless (secondary file), and the table is sound afterwards: found
// damage re-formats under the next identity. Never a signal, never a queue that grows.
TEST(WriterHostile, QueueHeaderBytesChangedWhileTheWriterRuns) {
   EngineTest::TableBaseDir dir;
   for (U32 file = 0; file < 2; ++file) {
      for (std::size_t offset = 0; offset < Glima::Conquer::entriesOffset; ++offset) {
         SCOPED_TRACE("conquer" + std::to_string(file) + " offset " + std::to_string(offset));
         std::string name = "q" + std::to_string(file) + "-" + std::to_string(offset);
         int rc = inChild([&] {
            Tolo::Platform::DebugHandler h(name);
            ViaWriter w(h, name.c_str(), writerDescriptor(), ViaOps(), "Test::Hostile");
            w.initialize();
            for (U32 i = 0; i < 20; ++i) w.write(via(i), true);
            SharedMem::GorvaId before = w.gorvaId();
            std::string path = dir.path() + "/" + name + "/conquer" + std::to_string(file);
            CHILD_CHECK(flipByte(path, offset), 7);
            bool found = false;
            try {
               // Enough changes of the same keys for a swap of the queue.
               for (U32 i = 0; i < 2500; ++i) w.write(via(i % 20, "v" + std::to_string(i)), true);
            } catch (Tolo::CorruptionDetectedException const&) {
               found = true;
            }
            bool valid = w.validate();
            // Found damage has re-formatted the table already.
            CHILD_CHECK(!found || (valid && w.gorvaId() != before), 1);
            // The table size's version word (56..59) only tells readers of a resize.
            if (file == 0 && (offset < 56 || offset >= 60)) CHILD_CHECK(found || !valid, 2);
            if (!valid) {
               w.detach();
               w.initialize();
               CHILD_CHECK(w.gorvaId() != before, 3);
            }
            CHILD_CHECK(w.validate(), 4);
            w.write(via(99), true);
            CHILD_CHECK(w.validate(), 5);
            struct stat st;
            CHILD_CHECK(::stat(path.c_str(), &st) == 0 && st.st_size < 1 << 20, 6);
            w.detach();
            return 0;
         });
         ASSERT_EQ(rc, 0);
      }
   }
}

// Every byte of the slots, bucket and slab headers changed in turn under a running writer (one
// process each). The writer compares every header with what it wrote there before it uses a count
// or an index from it: the change raises one corruption report, and the writer re-formats the
// table under the next identity before the report goes on, so every later operation works. Only
// the slots header's reserved word is read by nobody. Never a file that grows, a signal or a
// writer stuck on every later operation.
TEST(WriterHostile, TableHeaderBytesChangedWhileTheWriterRuns) {
   EngineTest::TableBaseDir dir;
   struct Case {
      std::string file;
      std::size_t headerBytes;
   };
   for (Case const& c : {Case{"slots", sizeof(Glima::SlotRegionHeader)}, Case{"buckets", Glima::BucketTable::headerSize},
                         Case{"slab", Trund::Slab::headerSize}}) {
      for (std::size_t offset = 0; offset < c.headerBytes; ++offset) {
         std::string name = c.file + "-" + std::to_string(offset);
         SCOPED_TRACE(name);
         int rc = inChild([&] {
            Tolo::Platform::DebugHandler h(name);
            ViaWriter w(h, name.c_str(), writerDescriptor(), ViaOps(), "Test::Hostile");
            w.initialize();
            for (U32 i = 0; i < 300; ++i) w.write(via(i), true);
            SharedMem::GorvaId before = w.gorvaId();
            std::string table = dir.path() + "/" + name + "/";
            std::string path = table + c.file;
            if (c.file == "slab") {
               U32 cls = Trund::SizeClasses{124}.classOf(via(0).serializeLen());
               path = table + Trund::Slab::fileNameOf(cls);
            }
            CHILD_CHECK(flipByte(path, offset), 1);
            U32 raised = 0;
            ViaWrapper gone;
            for (U32 i = 0; i < 3000; ++i) {
               U32 k = (i * 7919u) % 600;
               try {
                  if (i % 3 == 2) {
                     w.remove(via(k).fwkKey(), gone);
                  } else {
                     w.write(via(k), true);
                  }
               } catch (Tolo::CorruptionDetectedException const& e) {
                  if (raised++ == 0) std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
               }
            }
            bool reserved = c.file == "slots" && offset >= 180 && offset < 184;
            CHILD_CHECK(raised == (reserved ? 0u : 1u), 2);
            CHILD_CHECK(reserved || w.gorvaId() != before, 3);
            CHILD_CHECK(w.validate(), 4);
            for (std::string const& f : filesIn(table)) {
               struct stat st;
               CHILD_CHECK(::stat((table + f).c_str(), &st) == 0 && st.st_size < (1 << 20), 5);
            }
            w.detach();
            return 0;
         });
         ASSERT_EQ(rc, 0);
      }
   }
}

// How soon a header change is found: a word that each change takes from the header or rewrites
// (the slots counts, the queue's sequence and count) on the next change, any other byte within
// a batch of changes (fullCheckEvery), never later; the write that finds it re-formats.
TEST(WriterHostile, HeaderChangesAreFoundOnTheNextChangeOrWithinABatch) {
   EngineTest::TableBaseDir dir;
   struct Case {
      char const* file;
      std::size_t offset;
      U32 within;
   };
   U32 const slotsBatch = Glima::SlotWriterTableBase::fullCheckEvery;
   U32 const queueBatch = Glima::ConquerWriter::fullCheckEvery;
   for (Case const& c : {Case{"slots", 30, slotsBatch}, Case{"slots", 2, slotsBatch},
                         Case{"slots", offsetof(Glima::SlotRegionHeader, occupiedSlots), 1},
                         Case{"slots", offsetof(Glima::SlotRegionHeader, freeSlots) + 1, 1},
                         Case{"conquer0", offsetof(Glima::Conquer::Header, minSeq), queueBatch},
                         Case{"conquer0", offsetof(Glima::Conquer::Header, corralEnd) + 3, queueBatch},
                         Case{"conquer0", offsetof(Glima::Conquer::Header, sequence), 1},
                         Case{"conquer0", Glima::Conquer::tableOffset + offsetof(Glima::Conquer::Table, count), 1}}) {
      std::string name = std::string(c.file) + "-" + std::to_string(c.offset);
      SCOPED_TRACE(name);
      int rc = inChild([&] {
         Tolo::Platform::DebugHandler h(name);
         ViaWriter w(h, name.c_str(), writerDescriptor(), ViaOps(), "Test::Hostile");
         w.initialize();
         // Some writes first, so that the flip meets the batches anywhere in their course.
         for (U32 i = 0; i < 100 + c.offset; ++i) w.write(via(i % 50), true);
         SharedMem::GorvaId before = w.gorvaId();
         CHILD_CHECK(flipByte(dir.path() + "/" + name + "/" + c.file, c.offset), 1);
         U32 found = 0;
         for (U32 i = 1; i <= 3 * c.within + 3 && found == 0; ++i) {
            try {
               w.write(via(i % 50, "v" + std::to_string(i)), true);
            } catch (Tolo::CorruptionDetectedException const&) {
               found = i;
            }
         }
         CHILD_CHECK(found != 0 && found <= c.within, 2);
         CHILD_CHECK(w.gorvaId() != before && w.validate(), 3);
         w.write(via(1), true);
         CHILD_CHECK(w.validate(), 4);
         w.detach();
         return 0;
      });
      ASSERT_EQ(rc, 0);
   }
}

// A small tmpfs of `size` bytes ("256k") mounted on a directory of its own and made the table
// base directory while it lives; mounted() is false where this process may not mount one (error()
// says why).
class SmallTmpfs {
public:
   explicit SmallTmpfs(std::string const& size) {
      mounted_ = ::mount("tmpfs", dir_.path.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) == 0;
      error_ = mounted_ ? 0 : errno;
      if (mounted_) Glima::RootPath::baseDirectoryIs(dir_.path);
   }
   ~SmallTmpfs() {
      if (!mounted_) return;
      Glima::RootPath::baseDirectoryIs(saved_);
      ::umount(dir_.path.c_str());
   }
   SmallTmpfs(SmallTmpfs const&) = delete;
   SmallTmpfs& operator=(SmallTmpfs const&) = delete;

   bool mounted() const { return mounted_; }
   int error() const { return error_; }
   std::string const& path() const { return dir_.path; }

private:
   TestSupport::TempDir dir_{"mpls-tmpfs"};
   std::string saved_ = Glima::RootPath::baseDirectory();
   bool mounted_ = false;
   int error_ = 0;
};

// A writer on a file system that fills up: the write that needs room raises
// Glima::TableFullException naming the file, the table stays as it was and validates, and no store
// ever faults.
TEST(WriterHostile, AFullFileSystemRaisesAndTheTableStaysSound) {
   SmallTmpfs mnt("256k");
   if (!mnt.mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs on " << mnt.path() << ": " << std::strerror(mnt.error());
   }
   int rc = inChild([&] {
      Tolo::Platform::DebugHandler h("full");
      ViaWriter w(h, "full", writerDescriptor(), ViaOps(), "Test::Hostile");
      w.initialize();
      U32 written = 0;
      std::string text;
      try {
         for (; written < 100000; ++written) w.write(via(written, "", written % 100), true);
      } catch (Glima::TableFullException const& e) {
         text = e.what();
      }
      std::fprintf(stderr, "after %u entries: %s\n", written, text.c_str());
      CHILD_CHECK(text.find(mnt.path() + "/full/") != std::string::npos, 1);
      CHILD_CHECK(text.find("No space left on device") != std::string::npos, 2);
      CHILD_CHECK(w.validate(), 3);
      CHILD_CHECK(w.members() == written, 4);
      bool found = false;
      for (U32 i = 0; i < written; ++i) {
         CHILD_CHECK(w.lookup(via(i).fwkKey(), found, nullptr) && found, 5);
      }
      // Further changes raise the same way or go through; the table stays sound either way.
      ViaWrapper gone;
      U32 refused = 0;
      for (U32 i = 0; i < written / 2; ++i) {
         try {
            w.remove(via(i).fwkKey(), gone);
         } catch (Glima::TableFullException const&) {
            ++refused;
         }
      }
      std::fprintf(stderr, "%u of %u removals refused\n", refused, written / 2);
      CHILD_CHECK(w.validate(), 6);
      w.detach();
      return 0;
   });
   EXPECT_EQ(rc, 0);
}

// Fills the file system holding `dir` to its last block (the filler file is `dir`/filler).
static void fillUp(std::string const& dir) {
   int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
   ASSERT_GE(fd, 0);
   std::string const chunk(4096, 'f');
   while (::write(fd, chunk.data(), chunk.size()) > 0) {
   }
   for (std::size_t n = 512; n > 0; n /= 2) {
      while (::write(fd, chunk.data(), n) > 0) {
      }
   }
   ::close(fd);
}

// A change whose notification needs a larger queue table, on a full file system: the queue
// makes its room before the change, so the change raises with nothing applied and nothing
// notified; with room again the same change goes through.
TEST(WriterHostile, AFullQueueTableRaisesBeforeTheChange) {
   SmallTmpfs mnt("512k");
   if (!mnt.mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs on " << mnt.path() << ": " << std::strerror(mnt.error());
   }
   int rc = inChild([&] {
      Tolo::Platform::DebugHandler h("fullqueue");
      // Room for every slot and bucket from the start: only the queue grows.
      LabelWriter w(h, "q", writerDescriptor(4096, false, Glima::MapDescriptor::defaultFlags, 8192), LabelOps(),
                    "Test::Hostile");
      CHILD_CHECK(w.initialize(), 1);
      U32 n = 0;
      while (w.conquer().count() < w.conquer().capacity()) w.write(label(n++), true);
      U64 const sequence = w.conquer().sequence();
      fillUp(mnt.path());
      auto refused = [&](auto change) {
         try {
            change();
         } catch (Glima::TableFullException const& e) {
            std::string const text = e.what();
            return text.find(mnt.path() + "/q/conquer") != std::string::npos &&
                   text.find("No space left on device") != std::string::npos;
         }
         return false;
      };
      LabelWrapper gone;
      CHILD_CHECK(refused([&] { w.write(label(n), true); }), 2);
      CHILD_CHECK(refused([&] { w.write(label(0), true); }), 3);
      CHILD_CHECK(refused([&] { w.remove(label(0).fwkKey(), gone); }), 4);
      CHILD_CHECK(refused([&] { w.directWrite(label(n).fwkKey()); }), 5);
      // Nothing applied, nothing notified.
      CHILD_CHECK(w.members() == n, 6);
      CHILD_CHECK(w.conquer().sequence() == sequence, 7);
      bool found = true;
      w.lookup(label(n).fwkKey(), found, nullptr);
      CHILD_CHECK(!found, 8);
      w.lookup(label(0).fwkKey(), found, nullptr);
      CHILD_CHECK(found, 9);
      CHILD_CHECK(w.validate(), 10);
      ::unlink((mnt.path() + "/filler").c_str());
      w.write(label(n), true);
      CHILD_CHECK(w.remove(label(0).fwkKey(), gone), 11);
      CHILD_CHECK(w.members() == n, 12);
      CHILD_CHECK(w.conquer().sequence() == sequence + 2, 13);
      CHILD_CHECK(w.validate(), 14);
      w.detach();
      return 0;
   });
   EXPECT_EQ(rc, 0);
}

// The same for the bucket growth a new key brings: it is made before the entry is written.
TEST(WriterHostile, AFullBucketRegionRaisesBeforeTheNewEntry) {
   SmallTmpfs mnt("512k");
   if (!mnt.mounted()) {
      GTEST_SKIP() << "cannot mount a small tmpfs on " << mnt.path() << ": " << std::strerror(mnt.error());
   }
   int rc = inChild([&] {
      Tolo::Platform::DebugHandler h("fullbuckets");
      // No queue (nobody is notified): only the buckets grow.
      U32 const flags = Glima::MapDescriptor::shrinkSlots | Glima::MapDescriptor::shrinkBuckets;
      LabelWriter w(h, "b", writerDescriptor(8192, false, flags, 2048), LabelOps(), "Test::Hostile");
      CHILD_CHECK(w.initialize(), 1);
      U32 n = 0;
      while (w.members() < w.hashMap().bucketGrowThreshold) w.write(label(n++), true);
      U32 const buckets = w.hashMap().numBuckets();
      fillUp(mnt.path());
      bool refused = false;
      try {
         w.write(label(n), true);
      } catch (Glima::TableFullException const& e) {
         std::string const text = e.what();
         refused = text.find(mnt.path() + "/b/buckets") != std::string::npos &&
                   text.find("No space left on device") != std::string::npos;
      }
      CHILD_CHECK(refused, 2);
      CHILD_CHECK(w.members() == n, 3);
      CHILD_CHECK(w.hashMap().numBuckets() == buckets, 4);
      bool found = true;
      w.lookup(label(n).fwkKey(), found, nullptr);
      CHILD_CHECK(!found, 5);
      CHILD_CHECK(w.validate(), 6);
      ::unlink((mnt.path() + "/filler").c_str());
      w.write(label(n), true);
      CHILD_CHECK(w.members() == n + 1 && w.hashMap().numBuckets() == 2 * buckets, 7);
      CHILD_CHECK(w.validate(), 8);
      w.detach();
      return 0;
   });
   EXPECT_EQ(rc, 0);
}

// A writer whose table directory was removed makes every file again from its mappings, slabs
// included: a reader mounting afterwards reads every entry, and the writer goes on writing.
TEST(WriterHostile, RemovedTableFilesAreMadeAgainFromTheWritersMappings) {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler h("restore");
   ViaWriter w(h, "r", writerDescriptor(), ViaOps(), "Test::Hostile");
   ASSERT_TRUE(w.initialize());
   for (U32 i = 0; i < 300; ++i) w.write(via(i, std::string(i % 90, 'v'), i), true);
   std::string const table = dir.path() + "/r";
   EXPECT_TRUE(w.filesInPlace());
   std::filesystem::remove_all(table);
   EXPECT_FALSE(w.filesInPlace());
   std::string error;
   ASSERT_TRUE(w.restoreFiles(error)) << error;
   EXPECT_TRUE(w.filesInPlace());
   SharedMem::GorvaFile(h, Glima::RootPath(h, "r")).write(w.gorvaId());
   w.write(via(300, "after", 300), true);
   Glima::GlimaReader<ViaKey, ViaWrapper, ViaOps> r(h, "r", ViaOps());
   ASSERT_TRUE(r.initialize());
   EXPECT_EQ(r.members(), 301u);
   for (U32 i = 0; i <= 300; ++i) {
      bool found = false;
      ViaWrapper const* v = r.lookup(via(i).fwkKey(), found, nullptr);
      ASSERT_TRUE(found) << i;
      EXPECT_EQ(*v, i < 300 ? via(i, std::string(i % 90, 'v'), i) : via(300, "after", 300));
   }
   EXPECT_TRUE(w.validate());
}

} // namespace
