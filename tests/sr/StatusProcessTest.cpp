// The shared-memory segment-routing status across processes: this process mounts it as writer
// from its mount description and writes, commits, deletes and clears all five tables (an
// adjacency segment of 512 neighbours among them); a shadow process hears every changed key and
// ends with the writer's contents, and a direct reader ends with them too and finds a written
// entry's bytes at the binding offsets of its slot. The followers mount from the description
// that srStatusInfo answers through reflection.
#include "sr/SegmentRouting.h"
#include "sr/SegmentRoutingTableInfo.h"
#include "sr/StatusRecorder.h"

#include "Glima/SlotTable.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfPlatform.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/GlimaFrontTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace SrStatusTest;

namespace {

char const* const tables[] = {"prefixSegment", "globalBlock", "srRoute", "v4AdjSegment", "v6AdjSegment"};

KivGlima::CollectionControl& control(Status& s, std::string const& t) {
   if (t == "prefixSegment") return s.prefixSegmentControl();
   if (t == "globalBlock") return s.globalBlockControl();
   if (t == "srRoute") return s.srRouteControl();
   if (t == "v4AdjSegment") return s.v4AdjSegmentControl();
   return s.v6AdjSegmentControl();
}

void mount(Status& s, KivGlima::KivGlimaType mode) {
   KivGlima::MountInfo const info = TableInfo().srStatusInfo(mode);
   for (char const* t : tables) control(s, t).mount(info.descriptor(t), nullptr);
}

// Mounts the tables as a host does that knows the status only by reflection: srStatusInfo called
// by name with the wrapped mode, every collection of the wrapped answer mounted as it describes.
void mountFromReflection(Status& s, KivGlima::KivGlimaType mode) {
   TableInfo const info;
   Kiv::GenericIfArgs const args{Kiv::genericIfOf(&Kiv::PlatformType<KivGlima::KivGlimaType>::_kivType, &mode)};
   Kiv::Ptr<Kiv::GenericIf> const answer =
      Kiv::genericCall(*Kiv::genericIfOf(&TableInfo::_kivType, &info), "srStatusInfo", args);
   auto const& m = answer->value<KivGlima::MountInfo>(&Kiv::PlatformType<KivGlima::MountInfo>::_kivType);
   for (KivGlima::CollectionInfo const& c : m.collections()) control(s, c.name).mount(m.descriptor(c.name), nullptr);
}

// What the writer leaves: the changes below, applied in order.
struct Final {
   std::vector<PrefixSegment> prefixes;
   std::vector<GlobalBlock> blocks;
   std::vector<SrRoute> routes;
   std::vector<AdjacencySegment> v4, v6;
};
Final finalContents() {
   Final f;
   for (U32 i = 0; i < 20; ++i) {
      if (i != 5) f.prefixes.push_back(prefixSegment(i));
   }
   for (U32 i = 0; i < 10; ++i) f.blocks.push_back(globalBlock(i));
   for (U32 i = 100; i < 105; ++i) f.routes.push_back(srRoute(i));
   f.v4 = {adjacencySegment(1, 3), adjacencySegment(3, 40)};
   f.v6 = {adjacencySegment(1, 512, true), adjacencySegment(2, 7, true)};
   f.blocks.push_back(globalBlock(999));   // written last
   return f;
}

// `synced` waits until the shadow holds the 30 routes, so that it hears them go again.
void writeAll(Status& s, std::function<void()> const& turn, std::function<void()> const& synced) {
   for (U32 i = 0; i < 20; ++i) s.prefixSegmentIs(prefixSegment(i));
   s.prefixSegmentDel(prefixSegment(5).key());
   for (U32 i = 0; i < 10; ++i) s.globalBlockIs(globalBlock(i));
   turn();
   for (U32 i = 0; i < 30; ++i) s.srRouteIs(srRoute(i));
   turn();
   synced();
   s.srRouteDelAll();
   for (U32 i = 100; i < 105; ++i) s.srRouteIs(srRoute(i));
   s.v4AdjSegmentIs(adjacencySegment(1, 3));
   s.v4AdjSegmentIs(adjacencySegment(2, 9));
   s.v4AdjSegmentDel(adjacencySegment(2, 0).key());
   s.v6AdjSegmentIs(adjacencySegment(1, 512, true));
   s.v6AdjSegmentIs(adjacencySegment(2, 7, true));
   // A commit of a value written in place.
   auto* place = s.kivV4AdjSegmentTable().directWrite(adjacencySegment(3, 0).key());
   *place = adjacencySegment(3, 40);
   s.v4AdjSegmentCommit(place);
   turn();
   s.globalBlockIs(globalBlock(999));
}

template <typename Values, typename Lookup>
bool holds(Values const& expected, U32 members, Lookup&& lookup) {
   if (members != expected.size()) return false;
   for (auto const& v : expected) {
      if (!(lookup(v.key()) == v)) return false;
   }
   return true;
}

bool equalsFinal(Status const& s, Final const& f) {
   return holds(f.prefixes, s.prefixSegmentMembers(), [&](auto const& k) { return s.prefixSegment(k); }) &&
          holds(f.blocks, s.globalBlockMembers(), [&](auto const& k) { return s.globalBlock(k); }) &&
          holds(f.routes, s.srRouteMembers(), [&](auto const& k) { return s.srRoute(k); }) &&
          holds(f.v4, s.v4AdjSegmentMembers(), [&](auto const& k) { return s.v4AdjSegment(k); }) &&
          holds(f.v6, s.v6AdjSegmentMembers(), [&](auto const& k) { return s.v6AdjSegment(k); });
}

// Runs the event loop until `done` or about 30 seconds have passed.
bool runUntil(std::function<bool()> const& done) {
   auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.01);
   }
   return true;
}

bool attached(Status& s) {
   for (char const* t : tables) {
      if (control(s, t).collectionMountStatus() == 0) return false;
   }
   return true;
}

// The raw bytes of the prefix segment's slot in the table file, at the binding offsets.
bool slotBytesMatch(std::string const& base, PrefixSegment const& p) {
   using Slots = Glima::SlotTable<Status::KivPrefixSegmentTable::Value>;
   FrontTest::FileMap map(base + "/sr/prefixSegment/slots");
   if (!map.bytes()) return false;
   for (std::size_t off = Slots::headerSize; off + Slots::slotSize <= map.size(); off += Slots::slotSize) {
      U8 const* value = map.bytes() + off + 16;
      if (std::memcmp(value, &p, 24) != 0) continue;   // the key, bytes 0 to 23
      U32 index, flags;
      std::memcpy(&index, value + 24, 4);
      std::memcpy(&flags, value + 44, 4);
      U32 mode;
      std::memcpy(&mode, value + 52, 4);
      return index == p.sid().index() && value[28] == p.sid().isValue() && std::memcmp(value + 32, &p.rtrid(), 10) == 0 &&
             flags == p.flags().value() && value[48] == p.level() && mode == U32(p.protectionMode());
   }
   return false;
}

// A following process: mounts in `mode` once told, reports its attachment, and exits 0 when it
// ends with the writer's contents (and, as a shadow, has heard every changed key).
int follow(KivGlima::KivGlimaType mode, int go, int ready, std::string const& base) {
   char c;
   if (::read(go, &c, 1) != 1) return 10;
   auto s = statusFactory("sr");
   auto rec = recorderOn(s);
   mountFromReflection(*s, mode);
   if (!runUntil([&] { return attached(*s); })) return 11;
   if (::write(ready, "r", 1) != 1) return 12;
   if (mode == KivGlima::kivGlimaShadow) {
      if (!runUntil([&] { return s->srRouteMembers() == 30; })) return 14;
      if (::write(ready, "s", 1) != 1) return 15;
   }
   Final const f = finalContents();
   if (!runUntil([&] { return equalsFinal(*s, f); })) return 13;
   if (mode == KivGlima::kivGlimaShadow) {
      std::multiset<std::string> heard(rec->log.begin(), rec->log.end());
      auto must = [&](char const* table, auto const& key, std::size_t times = 1) {
         std::ostringstream os;
         os << table << ":" << key;
         return heard.count(os.str()) >= times;
      };
      // Every key of the final contents; each of the 30 routes when it came and when it went.
      for (U32 i = 0; i < 20; ++i) {
         if (i != 5 && !must("prefixSegment", prefixSegment(i).key())) return 20;
      }
      for (U32 i = 0; i < 30; ++i) {
         if (!must("srRoute", srRoute(i).key(), 2)) return 21;
      }
      for (U32 n : {1u, 3u}) {
         if (!must("v4AdjSegment", adjacencySegment(n, 0).key())) return 22;
      }
      if (!must("v6AdjSegment", adjacencySegment(1, 0).key()) || !must("globalBlock", router(999))) return 23;
   } else if (!slotBytesMatch(base, prefixSegment(7))) {
      return 30;
   }
   return 0;
}

TEST(SrStatusProcesses, AShadowAndAReaderFollowTheWriter) {
   EngineTest::TableBaseDir dir;
   struct Child {
      KivGlima::KivGlimaType mode;
      int go[2], ready[2];
      pid_t pid;
   } children[] = {{KivGlima::kivGlimaShadow, {}, {}, 0}, {KivGlima::kivGlimaReader, {}, {}, 0}};
   for (auto& c : children) {
      ASSERT_EQ(::pipe(c.go), 0);
      ASSERT_EQ(::pipe(c.ready), 0);
      c.pid = ::fork();
      ASSERT_GE(c.pid, 0);
      if (c.pid == 0) _exit(follow(c.mode, c.go[0], c.ready[1], dir.path()));
   }
   {
      auto s = statusFactory("sr");
      mount(*s, KivGlima::kivGlimaWriter);
      auto turn = [] {
         for (int i = 0; i < 5; ++i) Tolo::Platform::EventLoop::instance().runOnce(0.001);
      };
      for (auto& c : children) ASSERT_EQ(::write(c.go[1], "g", 1), 1);
      // Waits for one byte from a follower while the writer's loop turns (it answers their hellos
      // and acknowledgements).
      auto await = [&](Child const& c) {
         bool got = runUntil([&] {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(c.ready[0], &set);
            timeval tv{0, 0};
            return ::select(c.ready[0] + 1, &set, nullptr, nullptr, &tv) == 1;
         });
         char r = 0;
         return got && ::read(c.ready[0], &r, 1) == 1;
      };
      for (auto& c : children) ASSERT_TRUE(await(c));
      writeAll(*s, turn, [&] { EXPECT_TRUE(await(children[0])); });
      EXPECT_TRUE(equalsFinal(*s, finalContents()));
      for (auto& c : children) {
         int status = 0;
         ASSERT_TRUE(runUntil([&] { return ::waitpid(c.pid, &status, WNOHANG) == c.pid; }));
         EXPECT_TRUE(WIFEXITED(status)) << status;
         EXPECT_EQ(WEXITSTATUS(status), 0) << (c.mode == KivGlima::kivGlimaShadow ? "shadow" : "reader");
      }
   }
}

} // namespace
