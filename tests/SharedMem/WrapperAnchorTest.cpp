/*
 * Exercises a memory wrapper that puts a named region either in process memory or in a table's
 * file, and an anchor that detects when a remembered version word has changed. The wrapper tests
 * redirect the table base directory first, because the root paths built afterwards depend on it.
 * That redirection is declared before the wrappers, so it is undone only after they have released
 * their regions. The anchor test works on a plain array and needs no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include "Glima/RootPath.h"
#include "SharedMem/SharedMemWrapper.h"
#include "SharedMem/VersionAnchor.h"
#include "Tolo/Exception.h"
#include "support/TempDir.h"

namespace {

// A temporary directory made the table base directory while the test runs.
struct TempBase : TestSupport::TempDir {
   // The old directory is saved in the initializer list, before the body replaces it; reading it
   // later would save the temporary path instead.
   TempBase() : TestSupport::TempDir("mpls-wrap"), saved(Glima::RootPath::baseDirectory()) {
      Glima::RootPath::baseDirectoryIs(path);
   }
   // This body runs before the TempDir destructor, so the base directory is switched back before
   // the temporary one is dropped.
   ~TempBase() { Glima::RootPath::baseDirectoryIs(saved); }
   std::string saved;
};

TEST(SharedMemWrapper, LocalModeUsesProcessMemory) {
   TempBase base;
   Tolo::Platform::DebugHandler h("wrap", 0);
   // The trace comes from the wrapper's constructor, so the sink must be in place before it.
   Tolo::Platform::CaptureSink sink(h);
   Glima::RootPath root(h, "route");
   Mem::SharedMemWrapper w(h, root, "slots", true);
   EXPECT_TRUE(sink.contains("SharedMemWrapper::SharedMemWrapper() prefix:" + root.path() + " name:slots localMem:1"));
   EXPECT_EQ(sink.records()[0].source, "SharedMem/SharedMemWrapper");
   EXPECT_EQ(sink.records()[0].level, 5u);
   EXPECT_EQ(w.getFilename(), Mem::Local::ANONYMOUS);
   w.useHeapIs(true);
   EXPECT_EQ(w.getFilename(), Mem::Local::HEAP);
   auto* p = static_cast<char*>(w.attach(200, Mem::readWrite));
   ASSERT_NE(p, nullptr);
   p[0] = 'z';
   // Growing may move the region, so the old pointer is replaced by the returned one; the 'z'
   // shows that the contents came along.
   p = static_cast<char*>(w.resize(3 * Mem::pageSize_));
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p[0], 'z');
   EXPECT_FALSE(std::filesystem::exists(root.path())); // no file anywhere
   w.detach();
   EXPECT_FALSE(w.attached());
}

TEST(SharedMemWrapper, SharedModeUsesTheTableFile) {
   TempBase base;
   Tolo::Platform::DebugHandler h("wrap", 0);
   Tolo::Platform::CaptureSink sink(h);
   Glima::RootPath root(h, "route");
   {
      Mem::SharedMemWrapper w(h, root, "slots", false);
      EXPECT_TRUE(sink.contains("localMem:0"));
      EXPECT_EQ(w.getFilename(), root.path() + "/slots");
      auto* p = static_cast<char*>(w.attach(200, Mem::readWrite));
      ASSERT_NE(p, nullptr);
      // Written before the resize and read back later through a second wrapper, so this byte has
      // to survive both the growth and the release.
      p[5] = 'q';
      ASSERT_NE(w.resize(2 * Mem::pageSize_), nullptr);
      EXPECT_EQ(w.fileSize(), 2 * Mem::pageSize_);
   } // released once by the destructor; the file stays
   Mem::SharedMemWrapper r(h, root, "slots", false);
   auto* q = static_cast<char const*>(r.attach(2 * Mem::pageSize_, Mem::readOnly));
   ASSERT_NE(q, nullptr);
   EXPECT_EQ(q[5], 'q');
   EXPECT_EQ(r.memSize(), 2 * Mem::pageSize_);
   // No file of this name was made, and a read-only attach answers null instead of creating one or
   // throwing.
   Mem::SharedMemWrapper missing(h, root, "slab3", false);
   EXPECT_EQ(missing.attach(40, Mem::readOnly), nullptr);
}

TEST(VersionAnchor, ValidatesTheRememberedVersion) {
   alignas(8) U32 region[16] = {};
   region[6] = 0x25; // a slot's version word
   Mem::VersionAnchor a;
   EXPECT_EQ(a.offset, Mem::VersionAnchor::offsetUnset);
   EXPECT_EQ(a.offset, 0xFFFFFFFEu);
   try {
      // An anchor that was never set counts as misuse and raises an assertion, whereas none()
      // below, with its own offset 0xFFFFFFFF, raises the version mismatch.
      a.validate();
      FAIL();
   } catch (Tolo::AssertException const& e) {
      EXPECT_EQ(e.message(), "VersionAnchor::validate() should not be called on a default-constructed VersionAnchor");
      EXPECT_EQ(e.source(), "SharedMem/VersionAnchor");
   }
   // The offset is the distance in bytes from the base: element 6 of 4-byte words gives 24.
   a.set(region, &region[6], 0x25);
   EXPECT_EQ(a.offset, 24u);
   EXPECT_NO_THROW(a.validate());
   // The anchor still remembers 0x25, so the changed word no longer matches.
   region[6] = 0x29; // rewritten
   try {
      a.validate();
      FAIL();
   } catch (Mem::VersionMismatchException const& e) {
      EXPECT_STREQ(e.what(), "");
   }
   a.none();
   EXPECT_EQ(a.offset, 0xFFFFFFFFu);
   EXPECT_THROW(a.validate(), Mem::VersionMismatchException);
   Mem::VersionAnchor b(0x29, 24, region);
   EXPECT_NO_THROW(b.validate());
   // The cached form keeps version and offset but not the base pointer.
   EXPECT_EQ(b.cache(), (Mem::CacheVersionAnchor{0x29, 24}));
   Mem::CacheVersionAnchor c;
   EXPECT_EQ(c, (Mem::CacheVersionAnchor{0, 0xFFFFFFFEu}));
   // Resetting brings back the default state: version 0, the unset offset and a null base.
   b.reset();
   EXPECT_EQ(b.cache(), c);
   EXPECT_EQ(b.base, nullptr);
}

} // namespace
