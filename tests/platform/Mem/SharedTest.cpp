// Shared regions between real processes: a writer that creates, grows and shrinks a file and a
// reader that maps it read-only.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "Mem/Local.h"
#include "Mem/RootPath.h"
#include "Mem/Shared.h"
#include "support/TempDir.h"

namespace {

struct TempDir : TestSupport::TempDir {
   TempDir() : TestSupport::TempDir("mpls-mem") {}
};

// One-byte messages between parent and child.
struct Channel {
   Channel() {
      if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
   }
   void send(int fd, char c) {
      if (::write(fd, &c, 1) != 1) std::abort();
   }
   char receive(int fd) {
      char c = 0;
      if (::read(fd, &c, 1) != 1) return 0;
      return c;
   }
   int toChild[2];
   int toParent[2];
};

int waitChild(pid_t pid) {
   int status = 0;
   ::waitpid(pid, &status, 0);
   return status;
}

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("mem-test", 1);
   return h;
}

void fill(void* base, std::size_t from, std::size_t to, unsigned char seed) {
   auto* p = static_cast<unsigned char*>(base);
   for (std::size_t i = from; i < to; ++i) p[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(void const* base, std::size_t from, std::size_t to, unsigned char seed) {
   auto const* p = static_cast<unsigned char const*>(base);
   for (std::size_t i = from; i < to; ++i) {
      if (p[i] != static_cast<unsigned char>(seed + i * 7)) return false;
   }
   return true;
}

TEST(SharedRegion, WriterGrowsAndShrinksWhileAReaderMapsItReadOnly) {
   TempDir dir;
   std::size_t const page = Mem::pageSize_;
   Mem::Shared writer(handler(), dir.path, "slots");
   void* base = writer.attach(100, Mem::readWrite);
   ASSERT_NE(base, nullptr) << writer.lastError();
   EXPECT_EQ(writer.memSize(), page); // whole pages
   EXPECT_EQ(writer.fileSize(), page);
   fill(base, 0, page, 1);

   Channel ch;
   pid_t pid = ::fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      // Reader process.
      int rc = 0;
      Mem::Shared reader(handler(), dir.path, "slots");
      void* r = reader.attach(page, Mem::readOnly);
      if (!r || !holds(r, 0, page, 1)) rc = 10;
      ch.send(ch.toParent[1], 'a');
      // The writer grew the file to 4 pages: remap and see the new contents.
      if (ch.receive(ch.toChild[0]) != 'g') _exit(11);
      if (reader.resize(4 * page) == nullptr) _exit(12);
      r = reader.base();
      if (!holds(r, 0, page, 1) || !holds(r, 3 * page, 4 * page, 3)) rc = 13;
      ch.send(ch.toParent[1], 'r');
      // The writer shrinks to one page: keep reading the old tail while it does.
      if (ch.receive(ch.toChild[0]) != 's') _exit(14);
      volatile unsigned sum = 0;
      auto const* bytes = static_cast<unsigned char const volatile*>(r);
      for (int round = 0; round < 200; ++round) {
         for (std::size_t i = page; i < 4 * page; i += 64) sum = sum + bytes[i];
      }
      if (ch.receive(ch.toChild[0]) != 'd') rc = 15;
      for (std::size_t i = page; i < 4 * page; i += 64) sum = sum + bytes[i];
      // The first page is intact.
      if (!holds(r, 0, page, 1)) rc = 16;
      _exit(rc);
   }
   ASSERT_EQ(ch.receive(ch.toParent[0]), 'a');
   base = writer.resize(4 * page);
   ASSERT_NE(base, nullptr) << writer.lastError();
   EXPECT_TRUE(holds(base, 0, page, 1)); // contents kept, wherever the mapping moved
   fill(base, 3 * page, 4 * page, 3);
   ch.send(ch.toChild[1], 'g');
   ASSERT_EQ(ch.receive(ch.toParent[0]), 'r');
   ch.send(ch.toChild[1], 's');
   base = writer.resize(page);
   ASSERT_NE(base, nullptr) << writer.lastError();
   EXPECT_EQ(writer.memSize(), page);
   // The file keeps its length: the reader's old mapping stays valid.
   EXPECT_EQ(writer.fileSize(), 4 * page);
   ch.send(ch.toChild[1], 'd');
   int status = waitChild(pid);
   ASSERT_TRUE(WIFEXITED(status)) << "reader killed by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
   // Growing again after the shrink reads zeros in the released tail, then new contents.
   base = writer.resize(2 * page);
   ASSERT_NE(base, nullptr);
   EXPECT_TRUE(holds(base, 0, page, 1));
}

extern "C" void exitOnSegv(int) { _exit(77); }

TEST(SharedRegion, AWriteThroughAReaderMappingFaults) {
   TempDir dir;
   Mem::Shared writer(handler(), dir.path, "slots");
   ASSERT_NE(writer.attach(Mem::pageSize_, Mem::readWrite), nullptr);
   pid_t pid = ::fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      struct sigaction sa {};
      sa.sa_handler = exitOnSegv;
      ::sigaction(SIGSEGV, &sa, nullptr);
      Mem::Shared reader(handler(), dir.path, "slots");
      auto* p = static_cast<unsigned char volatile*>(reader.attach(Mem::pageSize_, Mem::readOnly));
      if (!p) _exit(2);
      p[10] = 1; // must fault
      _exit(0);
   }
   int status = waitChild(pid);
   bool faulted = (WIFEXITED(status) && WEXITSTATUS(status) == 77) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
   EXPECT_TRUE(faulted) << "status " << status;
   EXPECT_EQ(static_cast<unsigned char*>(writer.base())[10], 0);
}

TEST(SharedRegion, WriterAttachNeverTruncatesAndReaderAttachNeedsTheBytes) {
   TempDir dir;
   std::size_t const page = Mem::pageSize_;
   {
      Mem::Shared first(handler(), dir.path, "slab0");
      void* b = first.attach(3 * page, Mem::readWrite);
      ASSERT_NE(b, nullptr);
      fill(b, 0, 3 * page, 9);
   }
   Mem::Shared again(handler(), dir.path, "slab0");
   void* b = again.attach(40, Mem::readWrite);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(again.fileSize(), 3 * page);
   b = again.resize(3 * page);
   ASSERT_NE(b, nullptr);
   EXPECT_TRUE(holds(b, 0, 3 * page, 9));

   Mem::Shared reader(handler(), dir.path, "slab0");
   EXPECT_EQ(reader.attach(3 * page + 1, Mem::readOnly), nullptr);
   EXPECT_NE(reader.lastError().find("fewer than"), std::string::npos) << reader.lastError();
   ASSERT_NE(reader.attach(3 * page, Mem::readOnly), nullptr);
   EXPECT_EQ(reader.resize(5 * page), nullptr); // beyond the file
   EXPECT_NE(reader.base(), nullptr);           // the old mapping stays
   EXPECT_EQ(reader.getFilename(), dir.path + "/slab0");

   Mem::Shared missing(handler(), dir.path, "slab7");
   EXPECT_EQ(missing.attach(page, Mem::readOnly), nullptr);
   EXPECT_FALSE(missing.lastError().empty());
   EXPECT_EQ(missing.fileSize(), 0u);
   EXPECT_FALSE(missing.removeFile());

   EXPECT_TRUE(Mem::validateFile(handler(), dir.path + "/slab0", 3 * page));
   std::string reason;
   EXPECT_FALSE(Mem::validateFile(handler(), dir.path + "/slab0", 3 * page + 1, &reason));
   EXPECT_NE(reason.find("slab0"), std::string::npos);
   EXPECT_FALSE(Mem::validateFile(handler(), dir.path + "/slab7", 1, &reason));
   EXPECT_TRUE(Mem::validateFile(handler(), Mem::Local::HEAP, 1));
   EXPECT_TRUE(again.removeFile());
   EXPECT_FALSE(again.fileExists());
}

TEST(SharedRegion, WriterCreatesMissingDirectoriesAndDetachReleases) {
   TempDir dir;
   Mem::Shared w(handler(), dir.path + "/Mpls/route", "gorva-map");
   ASSERT_NE(w.attach(1, Mem::readWrite), nullptr) << w.lastError();
   EXPECT_TRUE(w.attached());
   w.dumpToCoreIs(true);
   EXPECT_TRUE(w.dumpToCore());
   w.detach();
   EXPECT_FALSE(w.attached());
   EXPECT_EQ(w.memSize(), 0u);
   EXPECT_TRUE(w.fileExists()); // releasing the mapping keeps the file
   Mem::Shared bad(handler(), dir.path + "/gorva-map-file", "x");
   std::filesystem::create_directories(dir.path);
   { FILE* f = std::fopen((dir.path + "/gorva-map-file").c_str(), "w"); std::fclose(f); }
   EXPECT_EQ(bad.attach(1, Mem::readWrite), nullptr); // the directory is a plain file
}

// A reader never reaches a file through a symbolic link, wherever on the path it stands, and the
// refusal names the link; through real directories (a ".." on the way included) it attaches.
TEST(SharedRegion, AReaderRefusesALinkOnThePathAndNamesIt) {
   TempDir dir;
   std::string const real = dir.path + "/real/t";
   {
      Mem::Shared w(handler(), real, "slots");
      ASSERT_NE(w.attach(1, Mem::readWrite), nullptr) << w.lastError();
   }
   ASSERT_EQ(::symlink((dir.path + "/real").c_str(), (dir.path + "/inner").c_str()), 0);
   ASSERT_EQ(::symlink(real.c_str(), (dir.path + "/last").c_str()), 0);
   struct Case {
      std::string directory;
      std::string refusal; // empty: attaches
   } const cases[] = {
      {real, ""},
      {dir.path + "/real/../real/t", ""},
      {dir.path + "/inner/t", dir.path + "/inner: is a symbolic link"},
      {dir.path + "/last", dir.path + "/last: is a symbolic link"},
   };
   for (Case const& c : cases) {
      Mem::Shared r(handler(), c.directory, "slots");
      void* b = r.attach(1, Mem::readOnly);
      if (c.refusal.empty()) {
         EXPECT_NE(b, nullptr) << c.directory << ": " << r.lastError();
      } else {
         EXPECT_EQ(b, nullptr) << c.directory;
         EXPECT_NE(r.lastError().find(c.refusal), std::string::npos) << r.lastError();
      }
   }
}

// While a directory is held, a writer's files are opened in the directory the hold checked, even
// when its path comes to name another directory meanwhile; a directory that fails the writer's
// checks is not held, and a writer under that hold is refused with the same reason as without it.
// Once the hold ends, every opening walks the path again.
TEST(SharedRegion, AHeldDirectoryServesItsFilesFromTheDirectoryItChecked) {
   TempDir dir;
   std::string const table = dir.path + "/t";
   {
      Mem::DirectoryHold hold(table, dir.path, Mem::DirAccess::writer, true);
      ASSERT_TRUE(std::filesystem::is_directory(table)); // made by the hold
      std::filesystem::rename(table, dir.path + "/moved");
      ASSERT_TRUE(std::filesystem::create_directory(table));
      Mem::Shared w(handler(), table, "slots");
      w.trustedBaseIs(dir.path); // the hold's base: a writer with another base walks and checks
      ASSERT_NE(w.attach(1, Mem::readWrite), nullptr) << w.lastError();
      Mem::Shared r(handler(), table, "slots");
      EXPECT_NE(r.attach(1, Mem::readOnly), nullptr) << r.lastError();
      EXPECT_TRUE(std::filesystem::exists(dir.path + "/moved/slots"));
      EXPECT_FALSE(std::filesystem::exists(table + "/slots"));
      std::vector<std::string> names;
      ASSERT_TRUE(Mem::listDirectory(table, names));
      EXPECT_EQ(names, std::vector<std::string>{"slots"});
      // The openings borrowed the hold's own descriptor, which is still open after them; a
      // reader's opening is served too, a writer's with another base is not.
      int const lent = Mem::DirectoryHold::lent(table, dir.path, Mem::DirAccess::writer);
      ASSERT_GE(lent, 0);
      EXPECT_GE(::fcntl(lent, F_GETFD), 0);
      EXPECT_EQ(Mem::DirectoryHold::lent(table, "", Mem::DirAccess::reader), lent);
      EXPECT_EQ(Mem::DirectoryHold::lent(table, table, Mem::DirAccess::writer), -1);
      EXPECT_EQ(Mem::DirectoryHold::lent(dir.path, dir.path, Mem::DirAccess::writer), -1);
   }
   EXPECT_EQ(Mem::DirectoryHold::lent(table, dir.path, Mem::DirAccess::writer), -1);
   Mem::Shared after(handler(), table, "slots");
   ASSERT_NE(after.attach(1, Mem::readWrite), nullptr) << after.lastError();
   EXPECT_TRUE(std::filesystem::exists(table + "/slots"));
   std::vector<std::string> names;
   ASSERT_TRUE(Mem::listDirectory(table, names));
   EXPECT_EQ(names, std::vector<std::string>{"slots"});
   // Listing refuses a link as an attach does.
   ASSERT_EQ(::symlink(table.c_str(), (dir.path + "/link").c_str()), 0);
   EXPECT_FALSE(Mem::listDirectory(dir.path + "/link", names));
   EXPECT_FALSE(Mem::listDirectory(dir.path + "/missing", names));

   std::string const open = dir.path + "/open";
   ASSERT_TRUE(std::filesystem::create_directory(open));
   ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
   std::string without;
   {
      Mem::Shared w(handler(), open, "slots");
      w.trustedBaseIs(dir.path);
      EXPECT_EQ(w.attach(1, Mem::readWrite), nullptr);
      without = w.lastError();
   }
   EXPECT_NE(without.find(open + ": writable by others"), std::string::npos) << without;
   Mem::DirectoryHold hold(open, dir.path, Mem::DirAccess::writer, true);
   Mem::Shared w(handler(), open, "slots");
   w.trustedBaseIs(dir.path);
   EXPECT_EQ(w.attach(1, Mem::readWrite), nullptr);
   EXPECT_EQ(w.lastError(), without);
}

// A writer's file removed with its directory while mapped is made again from the mapping: same
// address, same bytes, and stores after the move reach the new file (a reader mapping it sees
// them). A file still in place is left alone.
TEST(SharedRegion, ARemovedFileIsMadeAgainFromTheMapping) {
   TempDir dir;
   std::string const table = dir.path + "/Mpls/route";
   Mem::Shared w(handler(), table, "slots");
   auto* p = static_cast<unsigned char*>(w.attach(3 * 4096, Mem::readWrite));
   ASSERT_NE(p, nullptr) << w.lastError();
   for (std::size_t i = 0; i < 3 * 4096; ++i) p[i] = static_cast<unsigned char>(i * 7);
   EXPECT_TRUE(w.fileIsMapped());
   EXPECT_TRUE(w.rehome()); // in place: nothing to do
   std::filesystem::remove_all(dir.path + "/Mpls");
   EXPECT_FALSE(w.fileIsMapped());
   ASSERT_TRUE(w.rehome()) << w.lastError();
   EXPECT_TRUE(w.fileIsMapped());
   EXPECT_EQ(w.base(), p);
   EXPECT_EQ(w.fileSize(), 3u * 4096);
   p[5000] = 0xAB;
   Mem::Shared r(handler(), table, "slots");
   auto const* q = static_cast<unsigned char const*>(r.attach(3 * 4096, Mem::readOnly));
   ASSERT_NE(q, nullptr) << r.lastError();
   bool same = true;
   for (std::size_t i = 0; i < 3 * 4096; ++i) same = same && q[i] == (i == 5000 ? 0xAB : static_cast<unsigned char>(i * 7));
   EXPECT_TRUE(same);
   r.detach();
   w.detach();
}

} // namespace
