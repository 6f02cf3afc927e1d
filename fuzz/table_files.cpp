// Fuzzes a table's files: the input changes the files of a real table (slots, buckets, both queue
// files, slab headers and bodies, "gorva"), then, as the input chooses, a direct reader attaches,
// looks up and walks the table, or a writer attaches (validating, keeping or re-formatting) and
// perhaps changes it and validates it. Only the engine's exceptions may come out; nothing may
// crash, read outside a mapping or make a file grow past what the table's contents need.
//
// Input: a sequence of changes, each a file number byte (modulo the file count), a 32-bit offset
// (modulo the file's length), a length byte and that many bytes written there; a length byte of
// 0 cuts the file at the offset instead. The two high bits of the first byte choose what runs on
// the changed files (see Pass): one pass an input instead of all of them takes two thirds of the
// time on average (a reader's pass under a third), and every pass still meets every kind of
// damage across inputs. With the template's eight files the file number of the first change
// takes the byte's three low bits, independent of the choice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "Glima/ConquerWriter.h"
#include "Glima/GlimaReader.h"
#include "Glima/GlimaWriter.h"
#include "Glima/MapDescriptor.h"
#include "Glima/RootPath.h"
#include "Tolo/Exception.h"
#include "support/EngineTestTypes.h"

namespace {

using EngineTest::ViaKey;
using EngineTest::ViaValue;
using EngineTest::ViaWrapper;
using Ops = Glima::VariableSizeOps<ViaKey, ViaValue, ViaWrapper, 124, Glima::ConquerWriter>;
using Writer = Glima::GlimaWriter<ViaKey, ViaWrapper, Ops>;
using Reader = Glima::GlimaReader<ViaKey, ViaWrapper, Ops>;

constexpr char const* tableName = "f";
// Keys the template wrote (three in four removed again). A small table keeps every input cheap and
// still has what a large one has: its slots and buckets grew and its slots were compacted.
constexpr U32 entries = 160;
// No file of this small table may grow beyond this, whatever its headers say.
constexpr std::size_t sizeLimit = 16u << 20;

Tolo::Platform::DebugHandler& handler() {
   static Tolo::Platform::DebugHandler h("fuzz", 0);
   return h;
}

Glima::MapDescriptor descriptor() { return Glima::MapDescriptor(Glima::writer, 100000, false); }

// Values of three sizes: three slab files, one of them holding values up to the largest size.
ViaWrapper via(U32 i) {
   return ViaWrapper(ViaValue(ViaKey(1, 2, i), std::string(1 + (i / 3) % 3 * 50, char('a' + i % 26)), i));
}

struct Template {
   std::string base;
   std::string table;
   std::vector<std::pair<std::string, std::string>> files; // name, contents
};

std::string readAll(std::string const& path) {
   std::string out;
   FILE* f = std::fopen(path.c_str(), "rb");
   if (!f) return out;
   char buf[65536];
   for (std::size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;) out.append(buf, n);
   std::fclose(f);
   return out;
}

// A real table: entries of three value sizes (three slab files), most removed, a compaction.
// Its shape is checked: a smaller table that no longer grew or compacted would fuzz less.
Template const& tableTemplate() {
   static Template const t = [] {
      Template t;
      char dir[] = "/dev/shm/mpls-fuzz-XXXXXX";
      char* p = ::mkdtemp(dir);
      if (!p) std::abort();
      t.base = p;
      Glima::RootPath::baseDirectoryIs(t.base);
      t.table = t.base + "/" + tableName;
      {
         Writer w(handler(), tableName, descriptor(), Ops(), "Fuzz::Table");
         w.initialize();
         for (U32 i = 0; i < entries; ++i) w.write(via(i), true);
         ViaWrapper gone;
         for (U32 i = 0; i < entries; ++i) {
            if (i % 4) w.remove(via(i).fwkKey(), gone);
         }
         // The kept entries are changed and changed back until the notification queue is full
         // and swaps to its other file: the queue then holds about one notification a kept
         // entry, not every change of the table's history, which each validation walks.
         Glima::Writer::Counters const& c = w.counters();
         for (U32 round = 0; c.conquerSwaps == 0 && round < 64; ++round) {
            for (U32 i = 0; i < entries && c.conquerSwaps == 0; i += 4) {
               w.write(ViaWrapper(ViaValue(ViaKey(1, 2, i), std::string(1 + (i / 3) % 3 * 50, 'z'), i + 1)), true);
               w.write(via(i), true);
            }
         }
         if (c.slotGrows == 0 || c.slotShrinks == 0 || c.bucketGrows == 0 || c.conquerSwaps == 0) {
            std::fprintf(stderr, "template: slotGrows:%ju slotShrinks:%ju bucketGrows:%ju conquerSwaps:%ju\n",
                         uintmax_t(c.slotGrows), uintmax_t(c.slotShrinks), uintmax_t(c.bucketGrows),
                         uintmax_t(c.conquerSwaps));
            std::abort();
         }
         w.detach();
      }
      for (auto const& e : std::filesystem::directory_iterator(t.table)) {
         std::string name = e.path().filename().string();
         if (e.is_regular_file() && name != "glima.lock") t.files.emplace_back(name, readAll(e.path().string()));
      }
      // Kept apart from the template, which is destroyed before the exit handlers run.
      static std::string* const base = new std::string(t.base);
      std::atexit([] { std::filesystem::remove_all(*base); });
      return t;
   }();
   return t;
}

// One of the template's files as the harness holds it from one input to the next: a descriptor
// and a shared mapping of the template's length, so that the template's contents and an input's
// changes are written straight into the file with no system call while the file in the directory
// is still the one held and has the template's length. When the engine replaced or removed it, or
// the directory was made again, the file is opened afresh (made when missing) and mapped again; a
// length that differs is cut or extended first, and cut again to an input's length at the end.
struct HeldFile {
   std::string name;
   std::string pristine; // the template's contents
   std::size_t size = 0; // this input's length of the file
   int fd = -1;
   ino_t inode = 0;
   unsigned char* map = nullptr; // pristine.size() bytes
   // What the last pass over the directory found: whether the held file is the one there, and
   // its length.
   bool inPlace = false;
   off_t length = 0;
};

void settleDirectory(Template const& t, std::vector<HeldFile>& held);

std::vector<HeldFile>& heldFiles() {
   static std::vector<HeldFile> held = [] {
      std::vector<HeldFile> h;
      for (auto const& [name, contents] : tableTemplate().files) {
         h.emplace_back();
         h.back().name = name;
         h.back().pristine = contents;
      }
      settleDirectory(tableTemplate(), h);
      return h;
   }();
   return held;
}

// Gives the held file the length `size`.
void cut(HeldFile& f, std::size_t size) {
   off_t const want = static_cast<off_t>(size);
   if (f.length != want && ::ftruncate(f.fd, want) != 0) std::abort();
   f.length = want;
}

// Gives the file the template's contents, as if it had been written afresh.
void restore(std::string const& directory, HeldFile& f) {
   if (!f.inPlace) {
      if (f.map) ::munmap(f.map, f.pristine.size());
      if (f.fd >= 0) ::close(f.fd);
      f.map = nullptr;
      f.fd = ::open((directory + "/" + f.name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
      struct stat st;
      if (f.fd < 0 || ::fstat(f.fd, &st) != 0) std::abort();
      f.inode = st.st_ino;
      f.length = st.st_size;
      if (!f.pristine.empty()) {
         void* m = ::mmap(nullptr, f.pristine.size(), PROT_READ | PROT_WRITE, MAP_SHARED, f.fd, 0);
         if (m == MAP_FAILED) std::abort();
         f.map = static_cast<unsigned char*>(m);
      }
      f.inPlace = true;
   }
   cut(f, f.pristine.size());
   if (!f.pristine.empty()) std::memcpy(f.map, f.pristine.data(), f.pristine.size());
   f.size = f.pristine.size();
}

// What runs on an input's files: a reader alone (attach, lookups, walk), a writer's attach alone,
// a writer's attach with changes and a validation, or the reader and then the changing writer.
enum class Pass { read, attach, change, all };

Pass passOf(uint8_t const* data, size_t size) { return size ? static_cast<Pass>(data[0] >> 6) : Pass::all; }

void readTable() {
   Reader r(handler(), tableName, Ops());
   try {
      if (!r.initialize()) return;
      ViaWrapper v;
      bool found = false;
      for (U32 i = 0; i < entries + 10; i += 7) r.lookup(via(i).fwkKey(), found, &v);
      Glima::IterHint hint;
      U32 steps = 0;
      for (bool more = r.first(v, hint); more && steps < 4 * entries; more = r.next(v.fwkKey(), v, hint)) ++steps;
   } catch (Tolo::Exception const&) {
   } catch (Mem::VersionMismatchException const&) {
   }
}

// `change`: after attaching, the writer writes 40 keys, removes 32 (a quarter of them present)
// and validates the table; otherwise it only attaches (keeping or re-formatting) and detaches.
void writeTable(bool change) {
   Writer w(handler(), tableName, descriptor(), Ops(), "Fuzz::Table");
   try {
      w.initialize();
      if (change) {
         ViaWrapper gone;
         for (U32 i = 0; i < 40; ++i) w.write(via(entries + i), true);
         for (U32 i = 1; i < entries; i += 5) w.remove(via(i).fwkKey(), gone);
         w.validate();
      }
   } catch (Tolo::Exception const&) {
   }
   w.detach();
}

// After an input, in one pass over the table's directory: aborts when a file grew past what the
// table needs, and brings the directory back to the template's names (everything else an input
// left, lock, kick socket, reports, new slab files, is removed), noting for each held file
// whether it is still the one there and its length; the next input gives them their contents.
// Cheaper than removing and re-making the directory for every input.
void settleDirectory(Template const& t, std::vector<HeldFile>& held) {
   for (HeldFile& f : held) f.inPlace = false;
   struct stat st;
   if (::lstat(t.table.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::error_code ec;
      std::filesystem::remove_all(t.table, ec);
      std::filesystem::create_directory(t.table);
      return;
   }
   DIR* dir = ::opendir(t.table.c_str());
   if (!dir) std::abort();
   int const dfd = ::dirfd(dir);
   while (dirent const* e = ::readdir(dir)) {
      std::string_view const name = e->d_name;
      if (name == "." || name == "..") continue;
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) std::abort();
      bool const regular = S_ISREG(st.st_mode);
      if (regular && static_cast<std::size_t>(st.st_size) > sizeLimit) {
         std::fprintf(stderr, "%s/%s grew to %ju bytes\n", t.table.c_str(), e->d_name, static_cast<uintmax_t>(st.st_size));
         std::abort();
      }
      HeldFile* kept = nullptr;
      for (HeldFile& f : held) {
         if (f.name == name) kept = &f;
      }
      if (kept && regular) {
         kept->inPlace = kept->fd >= 0 && kept->inode == st.st_ino;
         kept->length = st.st_size;
      } else if (S_ISDIR(st.st_mode)) {
         std::filesystem::remove_all(t.table + "/" + e->d_name);
      } else if (::unlinkat(dfd, e->d_name, 0) != 0) {
         std::abort();
      }
   }
   ::closedir(dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
   Template const& t = tableTemplate();
   std::vector<HeldFile>& files = heldFiles();
   for (HeldFile& f : files) restore(t.table, f);
   std::size_t pos = 0;
   while (pos + 6 <= size) {
      std::size_t which = data[pos] % files.size();
      U32 offset;
      std::memcpy(&offset, data + pos + 1, 4);
      std::size_t length = data[pos + 5];
      pos += 6;
      HeldFile& f = files[which];
      if (f.size == 0) continue;
      std::size_t at = offset % f.size;
      if (length == 0) {
         f.size = at;
         continue;
      }
      length = std::min(length, size - pos);
      if (at + length > f.size) length = f.size - at;
      std::memcpy(f.map + at, data + pos, length);
      pos += length;
   }
   for (HeldFile& f : files) cut(f, f.size);
   switch (passOf(data, size)) {
   case Pass::read: readTable(); break;
   case Pass::attach: writeTable(false); break;
   case Pass::change: writeTable(true); break;
   case Pass::all:
      readTable();
      writeTable(true);
      break;
   }
   settleDirectory(t, files);
   return 0;
}
