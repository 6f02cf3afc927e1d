// Test types and helpers for the table front, the direct reader and the owner adapter.
//
// FrontTest::Key / FrontTest::Entry: a 16-byte key (two 32-bit words and a 64-bit tag) and a
// 64-byte fixed-size value whose payload words all derive from the key and a generation, so that a
// reader can tell a whole value from a torn one (wellFormed). FrontTest::Ops bundles them with
// the table's notification queue writer. FrontTest::ProbeFront<F>: a front of type F that counts
// its owner's mount-status notifications.
#pragma once
#include <cstring>
#include <ostream>
#include <string>
#include "Glima/ConquerWriter.h"
#include "Glima/GlimaMap.h"
#include "Glima/Instances.h"
#include "Glima/Operations.h"
#include "Kiv/Hash.h"
#include "Kiv/Types.h"
#include "support/EngineTestSupport.h"

namespace FrontTest {

struct Key {
   U32 id = 0;
   U32 group = 0;

   Key() = default;
   explicit Key(U32 i, U32 g = 7) : id(i), group(g) {}

   U32 hash() const {
      Kiv::Hash h;
      h.mix(id);
      h.mix(group);
      return h.result();
   }
   bool operator==(Key const& o) const { return id == o.id && group == o.group; }
   bool operator<(Key const& o) const { return group != o.group ? group < o.group : id < o.id; }
};

inline std::ostream& operator<<(std::ostream& os, Key const& k) {
   return os << "Key(" << k.id << "," << k.group << ")";
}

class Entry {
public:
   static constexpr unsigned words = 13;

   Entry() = default;
   explicit Entry(Key const& k) : key_(k) {}
   Entry(Key const& k, U32 gen) : key_(k), gen_(gen) {
      for (unsigned i = 0; i < words; ++i) payload_[i] = pattern(k, gen, i);
   }

   Key key() const { return key_; }
   Key fwkKey() const { return key_; }
   U32 gen() const { return gen_; }
   // Every payload word agrees with the key and the generation.
   bool wellFormed() const {
      for (unsigned i = 0; i < words; ++i) {
         if (payload_[i] != pattern(key_, gen_, i)) return false;
      }
      return true;
   }
   bool operator==(Entry const& o) const {
      return key_ == o.key_ && gen_ == o.gen_ && std::memcmp(payload_, o.payload_, sizeof(payload_)) == 0;
   }

private:
   static U32 pattern(Key const& k, U32 gen, unsigned i) {
      return gen == 0 ? 0 : (k.id * 2654435761u) ^ (gen * 40503u) ^ (i * 0x9E3779B9u);
   }

   Key key_;
   U32 gen_ = 0;
   U32 payload_[words] = {};
};
static_assert(sizeof(Entry) == 64);

inline std::ostream& operator<<(std::ostream& os, Entry const& e) {
   return os << "Entry(" << e.key() << "," << e.gen() << ")";
}

using Ops = Glima::FixedSizeOps<Key, Entry, Glima::ConquerWriter>;
} // namespace FrontTest

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "Glima/GlimaWriter.h"
#include "Glima/MapDescriptor.h"
#include "Glima/SlotTable.h"

namespace FrontTest {

using Writer = Glima::GlimaWriter<Key, Entry, Ops>;

inline Glima::MapDescriptor writerDescriptor(U32 size = 100000, U32 buckets = 8,
                                             U32 flags = Glima::MapDescriptor::defaultFlags) {
   return Glima::MapDescriptor(Glima::writer, size, false, flags, buckets);
}

// A writable mapping of a table file, to damage it the way a faulty writer would.
class FileMap {
public:
   explicit FileMap(std::string const& path) {
      fd_ = ::open(path.c_str(), O_RDWR);
      struct stat st;
      if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
      if (size_) base_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (base_ == MAP_FAILED) base_ = nullptr;
   }
   ~FileMap() {
      if (base_) ::munmap(base_, size_);
      if (fd_ >= 0) ::close(fd_);
   }
   FileMap(FileMap const&) = delete;
   FileMap& operator=(FileMap const&) = delete;

   unsigned char* bytes() const { return static_cast<unsigned char*>(base_); }
   std::size_t size() const { return size_; }

private:
   int fd_ = -1;
   std::size_t size_ = 0;
   void* base_ = nullptr;
};

// Slot `s` of a slots file of FrontTest entries: its link, version word, rhash and value.
struct SlotView {
   static constexpr std::size_t slotSize = Glima::SlotTable<Entry>::slotSize;
   static constexpr std::size_t first = Glima::SlotTable<Entry>::headerSize;

   FileMap& map;
   unsigned char* slot(U32 s) const { return map.bytes() + first + std::size_t(s) * slotSize; }
   U32& linkVersion(U32 s) const { return *reinterpret_cast<U32*>(slot(s)); }
   U32& linkRef(U32 s) const { return *reinterpret_cast<U32*>(slot(s) + 4); }
   U32& version(U32 s) const { return *reinterpret_cast<U32*>(slot(s) + 8); }
   Entry& value(U32 s) const { return *reinterpret_cast<Entry*>(slot(s) + 16); }
   // The slot holding `key` (by a scan of the occupied slots), or ~0.
   U32 find(Key const& key, U32 slots) const {
      for (U32 s = 0; s < slots; ++s) {
         if ((version(s) & Glima::slotOccupied) && value(s).key() == key) return s;
      }
      return ~0u;
   }
};
} // namespace FrontTest

#include <poll.h>
#include <sys/wait.h>

namespace FrontTest {

// Variable-size values for the reader tests: vias whose name derives from their index and a
// generation, with a length that changes with both (so successive generations move between size
// classes).
using ViaOps = Glima::VariableSizeOps<EngineTest::ViaKey, EngineTest::ViaValue, EngineTest::ViaWrapper, 124,
                                      Glima::ConquerWriter>;
using ViaWriter = Glima::GlimaWriter<EngineTest::ViaKey, EngineTest::ViaWrapper, ViaOps>;
// Fixed-size 64-byte keys with the notification queue, for the writer tests.
using LabelOps = Glima::FixedSizeOps<EngineTest::LabelKey, EngineTest::LabelWrapper, Glima::ConquerWriter>;

} // namespace FrontTest

// The engine over these types is compiled once, in GlimaFrontTest.cpp and GlimaFrontTestVia.cpp
// (the test support library); every test unit links to that copy.
GLIMA_TABLE_INSTANCES(extern, FrontTest::Key, FrontTest::Entry, FrontTest::Ops);
GLIMA_TABLE_INSTANCES(extern, EngineTest::ViaKey, EngineTest::ViaWrapper, FrontTest::ViaOps);
GLIMA_WRITER_INSTANCES(extern, EngineTest::LabelKey, EngineTest::LabelWrapper, FrontTest::LabelOps);

namespace FrontTest {

inline std::string viaName(U32 index, U32 gen) {
   std::string s = std::to_string(index) + ":" + std::to_string(gen) + ":";
   std::size_t room = EngineTest::ViaValue::maxName - s.size();
   s.append((std::size_t(index) * 7 + std::size_t(gen) * 13) % (room + 1), static_cast<char>('a' + (index + gen) % 26));
   return s;
}
inline EngineTest::ViaWrapper viaOf(U32 index, U32 gen) {
   return EngineTest::ViaWrapper(EngineTest::ViaValue(EngineTest::ViaKey(1, 3, index), viaName(index, gen), gen));
}
inline bool wellFormed(EngineTest::ViaValue const& v) {
   return v.key().source == 1 && v.key().viaType == 3 && v.name() == viaName(v.key().index, v.payloadType());
}

// A child process: runs `body` and exits with its answer (0 for success), never returning.
template <typename Body>
pid_t forkChild(Body body) {
   pid_t pid = ::fork();
   if (pid == 0) {
      int rc = 1;
      try {
         rc = body();
      } catch (std::exception const& e) {
         std::fprintf(stderr, "child: %s\n", e.what());
         rc = 2;
      }
      ::_exit(rc);
   }
   return pid;
}

// The exit status of a child, or -1 when it did not exit normally.
inline int waitChild(pid_t pid) {
   int status = 0;
   if (::waitpid(pid, &status, 0) != pid) return -1;
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A one-way pipe between parent and child carrying single command bytes.
class Channel {
public:
   Channel() {
      if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
   }
   ~Channel() {
      for (int fd : fds_) {
         if (fd >= 0) ::close(fd);
      }
   }
   void send(char c) { [[maybe_unused]] auto n = ::write(fds_[1], &c, 1); }
   // The next byte, waiting at most `ms` milliseconds; 0 when none came.
   char receive(int ms = 20000) {
      pollfd p{fds_[0], POLLIN, 0};
      if (::poll(&p, 1, ms) <= 0) return 0;
      char c = 0;
      return ::read(fds_[0], &c, 1) == 1 ? c : 0;
   }
   bool pending() {
      pollfd p{fds_[0], POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
   }

private:
   int fds_[2];
};

// A table front of type F (a Glima::GlimaMap) whose owner hooks do nothing but count the
// mount-status notifications; its implementation can be replaced (implIs).
template <typename F>
class ProbeFront : public F {
public:
   explicit ProbeFront(std::string const& name) {
      this->nameIs(name);
      this->ownerNotifyIs(typename F::NotifyT([] {}, [](Entry const&) {}, [](Key const&) {}, [](Key const&) {},
                                              [this] { ++mountStatusCalls; }));
   }
   using F::implIs;
   int mountStatusCalls = 0;
};

} // namespace FrontTest
