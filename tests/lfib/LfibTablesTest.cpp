// The LFIB values in the shared-memory table engine: via sets and IP-lookup vias in variable-size
// tables (slab entries of at most 1576 and 124 bytes), MPLS vias in a fixed-size table, written by
// this process and read back equal by a direct reader in a forked process; a stored via set with
// a damaged count, or an entry shorter than its count needs, is reported as corruption.
#include "lfib/LfibTestValues.h"

#include "Glima/ConquerWriter.h"
#include "Glima/GlimaReader.h"
#include "Glima/GlimaWriter.h"
#include "Tolo/Exception.h"
#include "support/GlimaFrontTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace LfibTest;

// A table value: the LFIB value with the engine's key accessor. (Named outside the anonymous
// namespace: the table header records the value's type name, at most 64 characters.)
namespace Lt {

// The value a table builds from a key alone.
template <typename V, typename K>
V fromKey(K const& k) {
   if constexpr (std::is_constructible_v<V, K const&>) {
      return V(k);
   } else if constexpr (std::is_same_v<V, Mpls::LfibIpLookupVia>) {
      return V(k, L3::VrfName(), Mpls::undefinedPayload_);
   } else {
      V v;
      v.keyIs(k);
      return v;
   }
}

#define LFIB_ENTRY(Name, V, K)                                                                     \
   struct Name : V {                                                                               \
      Name() = default;                                                                            \
      Name(V const& v) : V(v) {}                                                                   \
      explicit Name(K const& k) : V(fromKey<V>(k)) {}                                              \
      K fwkKey() const { return this->key(); }                                                     \
   }
LFIB_ENTRY(ViaSetEntry, Mpls::LfibViaSet, Mpls::LfibViaSetKey);
LFIB_ENTRY(IpLookupEntry, Mpls::LfibIpLookupVia, Mpls::LfibViaKey);
LFIB_ENTRY(MplsViaEntry, Mpls::LfibMplsVia, Mpls::LfibViaKey);
#undef LFIB_ENTRY

} // namespace Lt

namespace {

using Lt::IpLookupEntry;
using Lt::MplsViaEntry;
using Lt::ViaSetEntry;
static_assert(std::is_trivially_copyable_v<MplsViaEntry>);

using ViaSetOps = Glima::VariableSizeOps<Mpls::LfibViaSetKey, Mpls::LfibViaSet, ViaSetEntry, 1576, Glima::ConquerWriter>;
using IpLookupOps =
   Glima::VariableSizeOps<Mpls::LfibViaKey, Mpls::LfibIpLookupVia, IpLookupEntry, 124, Glima::ConquerWriter>;
using MplsViaOps = Glima::FixedSizeOps<Mpls::LfibViaKey, MplsViaEntry, Glima::ConquerWriter>;

constexpr U32 entries = 130;

// Entry i of each table, the same in every process. Via sets hold 0 to 128 keys, names 0 to 100
// bytes, so every size class is used.
Mpls::LfibViaSetKey setKey(U32 i) { return viaSetKey(7, i + 1, 1); }
ViaSetEntry viaSetEntry(U32 i) {
   Mpls::LfibViaSet s(setKey(i));
   U32 const n = i == 0 ? 128 : i % 129;
   for (U32 p = 0; p < n; ++p) s.viaKeyIs(Mpls::LfibViaIndexRange(static_cast<U8>(p)), viaKey(7, 1, i * 1000 + p));
   s.isUsableAsPrimaryViaIs(i % 3 != 0);
   if (i % 5 == 0) s.backupViaSetKeyIs(setKey(i + 1));
   return s;
}
Mpls::LfibViaKey ipKey(U32 i) { return viaKey(7, 3, i + 1); }
IpLookupEntry ipEntry(U32 i) {
   return Mpls::LfibIpLookupVia(ipKey(i), L3::VrfName(std::string(i % 101, char('a' + i % 26)).c_str()),
                                i % 2 ? Mpls::ipv4_ : Mpls::ipv6_);
}
Mpls::LfibViaKey mplsKey(U32 i) { return viaKey(7, 1, i + 1); }
MplsViaEntry mplsEntry(U32 i) { return mplsVia(mplsKey(i), i + 1); }

template <typename V, typename K, typename Ops>
std::string mismatches(char const* table, K (*key)(U32), V (*expected)(U32)) {
   Tolo::Platform::DebugHandler handler("lfib-reader");
   Ops ops;
   Glima::GlimaReader<K, V, Ops> r(handler, table, ops);
   if (!r.initialize()) return std::string(table) + ": not attached";
   if (r.members() != entries) return std::string(table) + ": " + std::to_string(r.members()) + " members";
   for (U32 i = 0; i < entries; ++i) {
      bool found = false;
      V const* v = r.lookup(key(i), found, nullptr);
      if (!found) return std::string(table) + ": entry " + std::to_string(i) + " missing";
      if (!(*v == expected(i))) return std::string(table) + ": entry " + std::to_string(i) + " differs";
   }
   return "";
}

struct LfibTables : ::testing::Test {
   EngineTest::TableBaseDir dir;
   Tolo::Platform::DebugHandler handler{"lfib-writer"};

   // The regular file under the table directory holding `needle`, and its offset there.
   std::pair<std::string, std::size_t> find(std::vector<U8> const& needle) {
      for (auto const& f : std::filesystem::recursive_directory_iterator(dir.path())) {
         if (!f.is_regular_file()) continue;
         FrontTest::FileMap map(f.path().string());
         if (!map.bytes()) continue;
         auto at = std::search(map.bytes(), map.bytes() + map.size(), needle.begin(), needle.end());
         if (at != map.bytes() + map.size()) return {f.path().string(), std::size_t(at - map.bytes())};
      }
      return {"", 0};
   }
};

} // namespace

TEST_F(LfibTables, WrittenHereReadBackEqualByAForkedDirectReader) {
   ViaSetOps viaSetOps;
   IpLookupOps ipOps;
   MplsViaOps mplsOps;
   Glima::GlimaWriter<Mpls::LfibViaSetKey, ViaSetEntry, ViaSetOps> sets(handler, "lfib/viaSet",
                                                                       FrontTest::writerDescriptor(1000), viaSetOps, "Lfib");
   Glima::GlimaWriter<Mpls::LfibViaKey, IpLookupEntry, IpLookupOps> ips(handler, "lfib/ipLookupVia",
                                                                       FrontTest::writerDescriptor(1000), ipOps, "Lfib");
   Glima::GlimaWriter<Mpls::LfibViaKey, MplsViaEntry, MplsViaOps> mpls(handler, "lfib/mplsVia",
                                                                      FrontTest::writerDescriptor(1000), mplsOps, "Lfib");
   ASSERT_TRUE(sets.initialize());
   ASSERT_TRUE(ips.initialize());
   ASSERT_TRUE(mpls.initialize());
   for (U32 i = 0; i < entries; ++i) {
      sets.write(viaSetEntry(i), true);
      ips.write(ipEntry(i), true);
      mpls.write(mplsEntry(i), true);
   }
   pid_t child = FrontTest::forkChild([] {
      std::string why = mismatches<ViaSetEntry, Mpls::LfibViaSetKey, ViaSetOps>("lfib/viaSet", setKey, viaSetEntry);
      if (why.empty()) why = mismatches<IpLookupEntry, Mpls::LfibViaKey, IpLookupOps>("lfib/ipLookupVia", ipKey, ipEntry);
      if (why.empty()) why = mismatches<MplsViaEntry, Mpls::LfibViaKey, MplsViaOps>("lfib/mplsVia", mplsKey, mplsEntry);
      if (!why.empty()) std::fprintf(stderr, "reader: %s\n", why.c_str());
      return why.empty() ? 0 : 1;
   });
   ASSERT_GT(child, 0);
   EXPECT_EQ(FrontTest::waitChild(child), 0);
}

TEST_F(LfibTables, ADamagedStoredViaSetIsCorruptionNotAnOverread) {
   ViaSetOps ops;
   Glima::GlimaWriter<Mpls::LfibViaSetKey, ViaSetEntry, ViaSetOps> sets(handler, "lfib/damaged",
                                                                       FrontTest::writerDescriptor(100), ops, "Lfib");
   ASSERT_TRUE(sets.initialize());
   // Two sets of two keys each, in the smallest entries.
   Mpls::LfibViaSet a(viaSetKey(9, 0x5a5a0001, 1)), b(viaSetKey(9, 0x5a5a0002, 1));
   for (Mpls::LfibViaSet* s : {&a, &b}) {
      s->viaKeyIs(Mpls::LfibViaIndexRange(0), viaKey(9, 1, 1));
      s->viaKeyIs(Mpls::LfibViaIndexRange(1), viaKey(9, 1, 2));
      sets.write(*s, true);
   }
   ViaSetOps readerOps;
   Glima::GlimaReader<Mpls::LfibViaSetKey, ViaSetEntry, ViaSetOps> r(handler, "lfib/damaged", readerOps);
   ASSERT_TRUE(r.initialize());
   auto lookupError = [&](Mpls::LfibViaSetKey const& k) -> std::string {
      try {
         bool found = false;
         ViaSetEntry const* v = r.lookup(k, found, nullptr);
         return found && v->viaKeySize() == 2 ? "" : "not found";
      } catch (Tolo::CorruptionDetectedException const& e) {
         return e.what();
      }
   };
   ASSERT_EQ(lookupError(a.key()), "");
   struct Case {
      Mpls::LfibViaSet const* set;
      U32 count;   // written over the stored count
   } const cases[] = {{&a, 129}, {&b, 3}};
   for (Case const& c : cases) {
      auto [path, at] = find(image(c.set->key()));
      ASSERT_FALSE(path.empty());
      FrontTest::FileMap map(path);
      std::memcpy(map.bytes() + at + 36, &c.count, 4);
      std::string text = lookupError(c.set->key());
      EXPECT_NE(text.find("Corrupted serialized value detected"), std::string::npos) << c.count << ": " << text;
   }
}
