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
#include "Tolo/DebugHandler.h"

namespace WriterTest {

using EngineTest::LabelKey;
using EngineTest::LabelWrapper;
using EngineTest::ViaKey;
using EngineTest::ViaValue;
using EngineTest::ViaWrapper;

using ViaOps = Glima::VariableSizeOps<ViaKey, ViaValue, ViaWrapper, 124, Glima::ConquerWriter>;
using LabelOps = Glima::FixedSizeOps<LabelKey, LabelWrapper, Glima::ConquerWriter>;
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
