// Values stored through KivGlima::KivGlimaMapValueWrapper: the wrapper adds nothing to the value,
// a table of fixed-size and one of variable-size wrapped values written in this process reads
// back whole in a forked reader, and the slots header names the wrapped value type.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include "Glima/GlimaReader.h"
#include "Glima/SlotTable.h"
#include "KivGlima/KivGlimaMapValueWrapper.h"
#include "support/FileBytes.h"
#include "support/GlimaFrontTest.h"

namespace {

using namespace FrontTest;

// Equal sizes mean the wrapper brings no member or virtual table pointer that enlarges an entry; a
// field that did so would stop the build here.
static_assert(sizeof(EngineTest::ViaWrapper) == sizeof(EngineTest::ViaValue));
static_assert(sizeof(EngineTest::LabelWrapper) == sizeof(EngineTest::LabelEntry));
static_assert(std::is_same_v<EngineTest::ViaWrapper::ValueType, EngineTest::ViaValue>);

using LabelOps = Glima::FixedSizeOps<EngineTest::LabelKey, EngineTest::LabelWrapper, Glima::ConquerWriter>;

// Both key and value follow from the index alone, so the forked reader can recompute what was
// written: entry 0 has the key K(0, 16), entry 499 K(499, 515).
struct FixedKind {
   using K = EngineTest::LabelKey;
   using V = EngineTest::LabelWrapper;
   using OpsT = LabelOps;
   static constexpr char const* valueType = "EngineTest::LabelEntry";
   static K key(U32 i) { return K(i, 16 + i); }
   static V make(U32 i) { return V(key(i)); }
};

// Only the last key part varies. viaOf(i, 1) has to yield a value whose key equals key(i), since
// the reader compares the two.
struct VariableKind {
   using K = EngineTest::ViaKey;
   using V = EngineTest::ViaWrapper;
   using OpsT = ViaOps;
   static constexpr char const* valueType = "EngineTest::ViaValue";
   static K key(U32 i) { return K(1, 3, i); }
   static V make(U32 i) { return viaOf(i, 1); }
};

template <typename Kind>
struct WrappedValues : ::testing::Test {
   EngineTest::TableBaseDir dir;
};
using Kinds = ::testing::Types<FixedKind, VariableKind>;
TYPED_TEST_SUITE(WrappedValues, Kinds);

TYPED_TEST(WrappedValues, WrittenHereReadBackInAForkedReader) {
   using Kind = TypeParam;
   using K = typename Kind::K;
   using V = typename Kind::V;
   constexpr U32 count = 500;
   Tolo::Platform::DebugHandler handler("wrapped-writer");
   typename Kind::OpsT ops;
   Glima::GlimaWriter<K, V, typename Kind::OpsT> w(handler, "w/values", writerDescriptor(4096), ops, "Owner");
   ASSERT_TRUE(w.initialize());
   // A value built from its key alone, as the writer's direct write builds one.
   V const fromKey(Kind::key(7));
   EXPECT_TRUE(fromKey.fwkKey() == Kind::key(7));
   for (U32 i = 0; i < count; ++i) w.write(Kind::make(i), true);

   // The file is read while the writer still has the table open. The size check keeps the memcpy
   // below from reading past the end of a short file.
   std::vector<unsigned char> const header = EngineTest::fileBytes(w.rootPath().file("slots"));
   ASSERT_GE(header.size(), sizeof(Glima::SlotRegionHeader));
   Glima::SlotRegionHeader h;
   std::memcpy(&h, header.data(), sizeof(h));
   // strnlen stops at the end of the field, so a name that fills it without a terminating zero is
   // still read within bounds.
   EXPECT_EQ(std::string(h.valueType, strnlen(h.valueType, sizeof(h.valueType))), Kind::valueType);

   // A failed expectation in the child would not reach the parent's test result, so the child
   // answers with a number that comes back as its exit status.
   pid_t child = forkChild([&] {
      Tolo::Platform::DebugHandler h("wrapped-reader");
      typename Kind::OpsT readerOps;
      Glima::GlimaReader<K, V, typename Kind::OpsT> r(h, "w/values", readerOps);
      if (!r.initialize()) return 3;
      for (U32 i = 0; i < count; ++i) {
         bool found = false;
         V const* v = r.lookup(Kind::key(i), found, nullptr);
         if (!found || !(*v == Kind::make(i)) || !(v->fwkKey() == Kind::key(i))) return 4;
      }
      // The lookups cannot show surplus or repeated entries, so the iteration must also count
      // exactly 500. Each step continues from the key of the entry last copied into v.
      U32 seen = 0;
      V v;
      Glima::IterHint hint;
      for (bool more = r.first(v, hint); more; more = r.next(v.fwkKey(), v, hint)) ++seen;
      return seen == count ? 0 : 5;
   });
   ASSERT_GT(child, 0);
   int status = 0;
   ASSERT_EQ(::waitpid(child, &status, 0), child);
   // A child ended by a signal has no exit status, so this must hold before WEXITSTATUS means
   // anything.
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0) << "3 attach, 4 a lookup, 5 the iteration failed";
}

} // namespace
