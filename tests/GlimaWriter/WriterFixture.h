// Writers over the engine test types with the real notification queue, and helpers shared by the
// writer tests.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "Glima/ConquerWriter.h"
#include "Glima/GlimaWriter.h"
#include "Glima/MapDescriptor.h"
#include "support/EngineTestSupport.h"
#include "support/GlimaFrontTest.h"
#include "Tolo/DebugHandler.h"

namespace WriterTest {

using EngineTest::LabelKey;
using EngineTest::LabelWrapper;
using EngineTest::ViaKey;
using EngineTest::ViaValue;
using EngineTest::ViaWrapper;

// The engine over these is compiled once, in the test support library (see GlimaFrontTest.h).
using FrontTest::LabelOps;
using FrontTest::ViaOps;
using ViaWriter = Glima::GlimaWriter<ViaKey, ViaWrapper, ViaOps>;
using LabelWriter = Glima::GlimaWriter<LabelKey, LabelWrapper, LabelOps>;

inline Glima::MapDescriptor writerDescriptor(U32 size = 100000, bool local = false,
                                             U32 flags = Glima::MapDescriptor::defaultFlags, U32 buckets = 8) {
   return Glima::MapDescriptor(Glima::writer, size, local, flags, buckets);
}

inline ViaWrapper via(U32 i, std::string const& name = "", U32 payload = 0) {
   return ViaWrapper(ViaValue(ViaKey(1, 2, i), name.empty() ? "vrf" + std::to_string(i % 97) : name, payload));
}

inline LabelWrapper label(U32 i) { return LabelWrapper(LabelKey(i, 16 + i)); }

// The files of a directory, by name.
inline std::set<std::string> filesIn(std::string const& dir) {
   std::set<std::string> out;
   std::error_code ec;
   for (auto const& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
   return out;
}

template <typename W, typename VW, typename K>
std::vector<K> keysInOrder(W& w) {
   std::vector<K> keys;
   VW v;
   Glima::IterHint hint;
   for (bool more = w.first(v, hint); more; more = w.next(v.fwkKey(), v, hint)) keys.push_back(v.fwkKey());
   return keys;
}

} // namespace WriterTest

#include <sys/wait.h>
#include <unistd.h>
#include <functional>

namespace WriterTest {

// Runs `body` in a child process and answers its exit status (0 when `body` returned 0; the
// signal number + 128 when it died of one). The child never returns into the test.
inline int inChild(std::function<int()> body) {
   std::fflush(nullptr);
   pid_t pid = ::fork();
   if (pid == 0) {
      int rc = 99;
      try {
         rc = body();
      } catch (std::exception const& e) {
         std::fprintf(stderr, "child: exception: %s\n", e.what());
         rc = 98;
      } catch (...) {
         rc = 97;
      }
      std::fflush(nullptr);
      ::_exit(rc);
   }
   int status = 0;
   ::waitpid(pid, &status, 0);
   if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
   return WEXITSTATUS(status);
}

// Overwrites `length` bytes at `offset` of a table file.
inline void pokeFile(std::string const& path, std::size_t offset, void const* bytes, std::size_t length) {
   std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
   f.seekp(static_cast<std::streamoff>(offset));
   f.write(static_cast<char const*>(bytes), static_cast<std::streamsize>(length));
}

#define CHILD_CHECK(cond, code)                                                                   \
   do {                                                                                           \
      if (!(cond)) {                                                                              \
         std::fprintf(stderr, "child check failed: %s (line %d)\n", #cond, __LINE__);             \
         return (code);                                                                           \
      }                                                                                           \
   } while (0)

} // namespace WriterTest
