// The LDP label bindings across processes. An LDP process mounts the tables as writer and runs
// both producers over label binding tables and an advertisement record under random changes; two
// consumer processes mount as shadow and as keyshadow and run both consumers. After every settle
// each consumer's rebuilt tables and record imply the rows the LDP side's imply. Then the LDP
// process is killed and restarted with partly changed bindings (its construction reconciles
// stale and missing rows), and a consumer is killed and restarted (it rebuilds by replay). Last
// the LDP process is killed, a slot of one table file is damaged, and the restarted writer
// re-formats that table: the consumers, mounted with the shadowReportFlush flag, end equal again.
#include "ldp/LdpLibSm.h"

#include "Tolo/EventLoop.h"
#include "Glima/SlotTable.h"
#include "support/EngineTestSupport.h"
#include "support/GlimaFrontTest.h"
#include "support/LdpRows.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <algorithm>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Ldp::LdpGlima;
using LdpRows::Lines;

namespace {

constexpr unsigned seed = 2727;
constexpr int stepsPerPhase = 200;

bool readable(int fd, int timeoutMs) {
   pollfd p{fd, POLLIN, 0};
   return ::poll(&p, 1, timeoutMs) == 1;
}

// Turns the event loop until `done` or about two minutes have passed (a loaded machine).
bool runUntil(std::function<bool()> const& done) {
   auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.005);
   }
   return true;
}

// Reads one byte, turning the event loop meanwhile for as long as it takes; 'q' when the parent
// has gone (end of file).
char await(int fd) {
   char c = 0;
   while (!runUntil([&] { return readable(fd, 0); })) {
   }
   return ::read(fd, &c, 1) == 1 ? c : 'q';
}

std::string joined(Lines const& a, Lines const& b) {
   std::string s;
   for (auto const* l : {&a, &b}) {
      for (auto const& x : *l) s += x + "\n";
   }
   return s;
}

std::string phaseFile(std::string const& dir, int phase) { return dir + "/expected-" + std::to_string(phase); }

struct LdpSide {
   Kiv::Ptr<Mpls::LabelBindingTable> local = Mpls::labelBindingTableFactory(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0));
   Kiv::Ptr<Mpls::LabelBindingTableColl> peers = Mpls::labelBindingTableCollFactory("peers");
   Kiv::Ptr<Ldp::LabelAdvertisementColl> adv = Ldp::labelAdvertisementCollFactory("adv");
   void step(std::mt19937& rng) {
      switch (rng() % 3) {
      case 0: LdpRows::randomStep(*local, rng, 12, 3); break;
      case 1: LdpRows::randomStep(*peers, rng, 4); break;
      default: LdpRows::randomStep(*adv, rng, 12, 4); break;
      }
   }
   std::string state() const {
      return joined(LdpRows::expected(local.ptr(), peers.ptr()), LdpRows::expected(*adv));
   }
};

// The LDP process. `silent` phases are applied before the producers exist (a restart catches up
// with what the killed process had done), then `extra` changes with another seed (the bindings
// changed while it was down), then `silentAfter` more phases; then the producers start and every
// further phase ends with the expected state written to a file and a byte to the parent, which
// answers before the next.
int ldpProcess(std::string const& dir, int silent, int extra, int silentAfter, int firstPhase, int lastPhase,
               int toParent, int fromParent) {
   auto g = ldpLabelBindingTableFactory("ldp");
   TestSupport::mountTables(*g, KivGlima::MountInfo(KivGlima::kivGlimaWriter), false, 2048);
   LdpSide side;
   std::mt19937 rng(seed);
   for (int i = 0; i < silent * stepsPerPhase; ++i) side.step(rng);
   std::mt19937 other(seed + 1);
   for (int i = 0; i < extra; ++i) side.step(other);
   for (int i = 0; i < silentAfter * stepsPerPhase; ++i) side.step(rng);
   auto producer = ldpLibProducerSmFactory(side.local, side.peers, g);
   auto advProducer = ldpLibAdvertisementProducerSmFactory(side.adv, g);
   for (int phase = firstPhase; phase <= lastPhase; ++phase) {
      if (phase > firstPhase || silent + silentAfter == 0) {
         for (int i = 0; i < stepsPerPhase; ++i) {
            side.step(rng);
            if (i % 20 == 0) Tolo::Platform::EventLoop::instance().runOnce(0);
         }
      }
      if (joined(LdpRows::rows(*g), LdpRows::advertisementRows(*g)) != side.state()) return 40 + phase;
      std::ofstream(phaseFile(dir, phase)) << side.state();
      if (::write(toParent, "p", 1) != 1) return 2;
      if (await(fromParent) != 'n') return 3;
   }
   // Stays up (serving its followers) until killed or told to stop.
   for (;;) {
      char const c = await(fromParent);
      if (c == 'q') return 0;
      if (c != 0) return 4;
   }
}

// A consumer process: mounts in `mode`, waits until attached, runs both consumers; on "c<n>"
// checks (turning its loop) that it ends with the state of phase n and answers y or n.
int consumerProcess(std::string const& dir, KivGlima::KivGlimaType mode, int toParent, int fromParent) {
   auto g = ldpLabelBindingTableFactory("ldp");
   // Every key a re-formatted table loses is reported, so the consumers hear it go.
   for (auto* c : TestSupport::tableControls(*g)) {
      c->mount(Glima::MapDescriptor(static_cast<Glima::GlimaType>(mode), 2048, false,
                                    Glima::MapDescriptor::defaultFlags | Glima::MapDescriptor::shadowReportFlush),
               nullptr);
   }
   auto attached = [&] {
      for (auto* c : TestSupport::tableControls(*g)) {
         if (c->collectionMountStatus() == 0) return false;
      }
      return true;
   };
   if (!runUntil(attached)) return 20;
   auto local = Mpls::labelBindingTableFactory(Mpls::RouterId());
   auto peers = Mpls::labelBindingTableCollFactory("rebuilt");
   auto adv = Ldp::labelAdvertisementCollFactory("rebuilt");
   auto consumer = ldpLibConsumerSmFactory(g, local, peers);
   auto advConsumer = ldpLibAdvertisementConsumerSmFactory(g, adv);
   if (::write(toParent, "a", 1) != 1) return 21;
   for (;;) {
      char const c = await(fromParent);
      if (c == 'q') return 0;
      if (c != 'c') continue;
      char phase = 0;
      if (::read(fromParent, &phase, 1) != 1) return 22;
      std::stringstream want;
      want << std::ifstream(phaseFile(dir, phase)).rdbuf();
      std::string const expected = want.str();
      auto state = [&] { return joined(LdpRows::expected(local.ptr(), peers.ptr()), LdpRows::expected(*adv)); };
      bool const ok = runUntil([&] { return state() == expected; });
      if (!ok) std::cerr << "consumer (mode " << int(mode) << ") phase " << int(phase) << " want:\n" << expected << "have:\n" << state() << "shadow:\n" << joined(LdpRows::rows(*g), LdpRows::advertisementRows(*g)) << "end\n";
      if (::write(toParent, ok ? "y" : "n", 1) != 1) return 23;
   }
}

struct Child {
   pid_t pid = -1;
   int up = -1, down = -1;   // child to parent, parent to child

   template <typename F>
   void start(F&& body) {
      int a[2], b[2];
      ASSERT_EQ(::pipe(a), 0);
      ASSERT_EQ(::pipe(b), 0);
      pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         ::close(a[0]);
         ::close(b[1]);
         _exit(body(a[1], b[0]));
      }
      ::close(a[1]);
      ::close(b[0]);
      up = a[0];
      down = b[1];
   }
   char receive() const {
      char c = 0;
      if (!readable(up, 300000)) return 0;
      return ::read(up, &c, 1) == 1 ? c : 0;
   }
   void send(char const* bytes, std::size_t n) const { ASSERT_EQ(::write(down, bytes, n), ssize_t(n)); }
   int stop() {
      send("q", 1);
      return reap();
   }
   void kill() {
      ::kill(pid, SIGKILL);
      reap();
   }
   int reap() {
      int status = 0;
      ::waitpid(pid, &status, 0);
      ::close(up);
      ::close(down);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
   }
};

TEST(LdpLibSmProcesses, ConsumersFollowTheLdpProcessThroughRestarts) {
   EngineTest::TableBaseDir base;
   std::string const dir = base.path();
   Child ldp, consumers[2];
   KivGlima::KivGlimaType const modes[2] = {KivGlima::kivGlimaShadow, KivGlima::kivGlimaKeyshadow};
   auto check = [&](int phase) {
      char const cmd[2] = {'c', char(phase)};
      for (auto& c : consumers) c.send(cmd, 2);
      for (int i = 0; i < 2; ++i) EXPECT_EQ(consumers[i].receive(), 'y') << "phase " << phase << " mode " << modes[i];
   };
   auto startConsumer = [&](int i) {
      consumers[i].start([&, i](int up, int down) { return consumerProcess(dir, modes[i], up, down); });
      ASSERT_EQ(consumers[i].receive(), 'a') << modes[i];
   };

   // Phase 1 before the consumers exist (they replay it), phase 2 and 3 followed live.
   ldp.start([&](int up, int down) { return ldpProcess(dir, 0, 0, 0, 1, 3, up, down); });
   ASSERT_EQ(ldp.receive(), 'p');
   for (int i = 0; i < 2; ++i) startConsumer(i);
   check(1);
   ldp.send("n", 1);
   ASSERT_EQ(ldp.receive(), 'p');
   check(2);
   ldp.send("n", 1);
   ASSERT_EQ(ldp.receive(), 'p');
   check(3);
   std::ifstream phase3(phaseFile(dir, 3));
   EXPECT_GT(std::count(std::istreambuf_iterator<char>(phase3), std::istreambuf_iterator<char>(), '\n'), 30);

   // Killed; restarted with what it had done plus changes made while it was down.
   ldp.kill();
   ldp.start([&](int up, int down) { return ldpProcess(dir, 3, 60, 0, 4, 5, up, down); });
   ASSERT_EQ(ldp.receive(), 'p');
   check(4);
   ldp.send("n", 1);
   ASSERT_EQ(ldp.receive(), 'p');
   check(5);

   // A consumer killed and restarted rebuilds by replay.
   consumers[1].kill();
   startConsumer(1);
   check(5);

   // Killed again; a slot of its label table damaged: the restart re-formats that table and the
   // producer's construction writes its rows anew.
   ldp.kill();
   {
      using Slots = Glima::SlotTable<LdpLabelBindingTable::KivLocalLbtLabelTable::Value>;
      FrontTest::FileMap map(dir + "/ldp/localLbtLabel/slots");
      ASSERT_TRUE(map.bytes());
      bool damaged = false;
      for (std::size_t off = Slots::headerSize; !damaged && off + Slots::slotSize <= map.size(); off += Slots::slotSize) {
         U32* version = reinterpret_cast<U32*>(map.bytes() + off + 8);
         if (*version & Glima::slotOccupied) {
            *version &= ~Glima::slotOccupied;
            damaged = true;
         }
      }
      ASSERT_TRUE(damaged);
   }
   ldp.start([&](int up, int down) { return ldpProcess(dir, 3, 60, 1, 6, 6, up, down); });
   ASSERT_EQ(ldp.receive(), 'p');
   check(6);

   ldp.send("n", 1);
   EXPECT_EQ(ldp.stop(), 0);
   for (auto& c : consumers) EXPECT_EQ(c.stop(), 0);
}

} // namespace
