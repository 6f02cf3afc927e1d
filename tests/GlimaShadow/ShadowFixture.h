// A table front stand-in for shadow tests, and helpers shared by them.
//
// FakeFront records what the shadow tells its front and keeps a mirror of the owner's view: every
// onValue / onKey / onKeyDel callback updates it, so a test can check that the callbacks alone
// leave the owner with the writer's contents.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "Glima/GlimaReader.h"
#include "Glima/GlimaShadow.h"
#include "Glima/IterHint.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/GlimaFrontTest.h"

namespace ShadowTest {

template <typename K, typename VW>
struct Callbacks {
   std::function<void()> notifyCollection = [] {};
   std::function<void(VW const&)> notifyValue = [](VW const&) {};
   std::function<void(K const&)> notifyKey = [](K const&) {};
   std::function<void(K const&)> notifyKeyDel = [](K const&) {};
   std::function<void()> notifyMountStatus = [] {};
};

template <typename K, typename VW>
class FakeFront {
public:
   FakeFront() {
      notify_.notifyValue = [this](VW const& v) {
         ++values;
         K const k = v.fwkKey();
         keyEvents[k] += 1;
         mirror[k] = v;
         if (onValue) onValue(v);
      };
      notify_.notifyKey = [this](K const& k) {
         ++keys;
         keyEvents[k] += 1;
         keySet[k] = true;
         if (onKey) onKey(k);
      };
      notify_.notifyKeyDel = [this](K const& k) {
         ++dels;
         keyEvents[k] += 1;
         mirror.erase(k);
         keySet.erase(k);
         if (onKeyDel) onKeyDel(k);
      };
      notify_.notifyMountStatus = [this] { ++mountStatusCalls; };
   }
   Callbacks<K, VW> const& activeNotify() const { return notify_; }
   void corruptionDetected(std::string const& reason) {
      corruption.push_back(reason);
      if (onCorruption) onCorruption(reason);
   }
   void handleDisconnect() { ++disconnects; }
   void collectionReadyIs(bool ready) { readyCalls.push_back(ready); }

   std::map<K, VW> mirror;      // value shadows
   std::map<K, bool> keySet;    // key shadows
   std::map<K, int> keyEvents;  // callbacks per key
   int values = 0;
   int keys = 0;
   int dels = 0;
   int mountStatusCalls = 0;
   int disconnects = 0;
   std::vector<bool> readyCalls;
   std::vector<std::string> corruption;
   std::function<void(VW const&)> onValue;
   std::function<void(K const&)> onKey;
   std::function<void(K const&)> onKeyDel;
   std::function<void(std::string const&)> onCorruption;

private:
   Callbacks<K, VW> notify_;
};

// Turns the event loop until nothing is left to do now (bounded).
inline void pump(int maxTurns = 200, double wait = 0.0) {
   auto& loop = Tolo::Platform::EventLoop::instance();
   for (int i = 0; i < maxTurns; ++i) {
      if (!loop.runOnce(wait) && i > 2) break;
   }
}

using EngineTest::pumpUntil;

// The keys of a table implementation in iteration order.
template <typename Impl, typename K, typename VW>
std::vector<K> iterationOrder(Impl const& impl) {
   std::vector<K> out;
   VW v;
   Glima::IterHint hint;
   for (bool more = impl.first(v, hint); more; more = impl.next(v.fwkKey(), v, hint)) out.push_back(v.fwkKey());
   return out;
}

// The contents of a table implementation, by iteration.
template <typename Impl, typename K, typename VW>
std::map<K, VW> contents(Impl const& impl) {
   std::map<K, VW> out;
   VW v;
   Glima::IterHint hint;
   for (bool more = impl.first(v, hint); more; more = impl.next(v.fwkKey(), v, hint)) out[v.fwkKey()] = v;
   return out;
}

using FrontTest::Entry;
using FrontTest::Key;
using ValueFront = FakeFront<Key, Entry>;
using ValueShadow = Glima::GlimaShadow<Key, Entry, ValueFront, FrontTest::Ops>;
using ValueReader = Glima::GlimaReader<Key, Entry, FrontTest::Ops>;

using FrontTest::ViaOps;
using ViaWriter = Glima::GlimaWriter<EngineTest::ViaKey, EngineTest::ViaWrapper, ViaOps>;
using ViaFront = FakeFront<EngineTest::ViaKey, EngineTest::ViaWrapper>;
using ViaShadow = Glima::GlimaShadow<EngineTest::ViaKey, EngineTest::ViaWrapper, ViaFront, ViaOps>;

constexpr U32 keyShadow = Glima::GlimaShadowBase::keyShadowFlag;
constexpr U32 asynchronous = Glima::GlimaShadowBase::asynchronousFlag;
constexpr U32 reportRemovals = Glima::GlimaShadowBase::reportRemovalsFlag;

} // namespace ShadowTest

// Compiled once, in Instantiation.cpp.
GLIMA_SHADOW_INSTANCES(extern, FrontTest::Key, FrontTest::Entry, ShadowTest::ValueFront, FrontTest::Ops);
GLIMA_SHADOW_INSTANCES(extern, EngineTest::ViaKey, EngineTest::ViaWrapper, ShadowTest::ViaFront, FrontTest::ViaOps);
