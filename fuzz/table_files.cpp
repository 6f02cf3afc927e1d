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
#include <filesystem>
#include <string>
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

void settleDirectory(Template const& t);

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
      settleDirectory(t);
      // Kept apart from the template, which is destroyed before the exit handlers run.
      static std::string* const base = new std::string(t.base);
      std::atexit([] { std::filesystem::remove_all(*base); });
      return t;
   }();
   return t;
}

// Rewrites the file in place with `contents` and cuts it to their length: the file keeps its
// memory pages from one input to the next instead of giving them back and taking new ones.
void writeFile(std::string const& path, std::string const& contents) {
   int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (fd < 0) std::abort();
   if (::pwrite(fd, contents.data(), contents.size(), 0) != static_cast<ssize_t>(contents.size())) std::abort();
   if (::ftruncate(fd, static_cast<off_t>(contents.size())) != 0) std::abort();
   ::close(fd);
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
// left, lock, kick socket, reports, new slab files, is removed); the next input rewrites the
// template's files in place. Cheaper than removing and re-making the directory for every input.
void settleDirectory(Template const& t) {
   std::error_code ec;
   if (!std::filesystem::is_directory(std::filesystem::symlink_status(t.table, ec))) {
      std::filesystem::remove_all(t.table, ec);
      std::filesystem::create_directory(t.table);
      return;
   }
   for (auto const& e : std::filesystem::directory_iterator(t.table)) {
      bool const regular = e.is_regular_file(ec) && !e.is_symlink(ec);
      if (regular && e.file_size() > sizeLimit) {
         std::fprintf(stderr, "%s grew to %ju bytes\n", e.path().c_str(), static_cast<uintmax_t>(e.file_size()));
         std::abort();
      }
      std::string const name = e.path().filename().string();
      bool kept = false;
      for (auto const& f : t.files) kept = kept || f.first == name;
      if (!kept || !regular) std::filesystem::remove_all(e.path());
   }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
   Template const& t = tableTemplate();
   std::vector<std::string> files;
   for (auto const& [name, contents] : t.files) files.push_back(contents);
   std::size_t pos = 0;
   while (pos + 6 <= size) {
      std::size_t which = data[pos] % files.size();
      U32 offset;
      std::memcpy(&offset, data + pos + 1, 4);
      std::size_t length = data[pos + 5];
      pos += 6;
      std::string& f = files[which];
      if (f.empty()) continue;
      std::size_t at = offset % f.size();
      if (length == 0) {
         f.resize(at);
         continue;
      }
      length = std::min(length, size - pos);
      if (at + length > f.size()) length = f.size() - at;
      std::memcpy(f.data() + at, data + pos, length);
      pos += length;
   }
   for (std::size_t i = 0; i < files.size(); ++i) writeFile(t.table + "/" + t.files[i].first, files[i]);
   switch (passOf(data, size)) {
   case Pass::read: readTable(); break;
   case Pass::attach: writeTable(false); break;
   case Pass::change: writeTable(true); break;
   case Pass::all:
      readTable();
      writeTable(true);
      break;
   }
   settleDirectory(t);
   return 0;
}
