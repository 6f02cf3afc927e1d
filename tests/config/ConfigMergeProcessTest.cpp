// Both configuration merges against real processes: an Orrery server and the merging agent in
// this process (one event loop), two source agents forked, each publishing a route input and a
// VRF-label input named after itself. Scripted changes (add, change, remove, conflict and
// release, bad records, a broken frame, a source exiting) each end in the outputs the merge rules
// give; both merged configurations are ready only after both first mounts.
#include "config/MplsRouteConfigMergeSm.h"
#include "config/VrfLabelConfigMergeSm.h"

#include "Kiv/LogHandle.h"
#include "Kiv/TraceHandle.h"
#include "Orrery/EntityManager.h"
#include "Orrery/Server.h"
#include "Tolo/EventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Kiv;
using Mpls::VrfLabel;
using Orrery::EntityManager;

namespace {

char const routeDir[] = "routing/mpls/route/input/dynamic";
char const vrfDir[] = "routing/mpls/vrfLabel/input/dynamic";

Mpls::RouteKeyAndMetric key(U32 label) {
   return Mpls::RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel(label), Mpls::RouteMetric(0));
}

VrfLabel entry(U32 label, std::string const& vrf, bool dynamic) {
   VrfLabel v(Ulvix::MplsLabel(label), L3::VrfName(vrf.c_str()));
   v.dynamicIs(dynamic);
   return v;
}

// A source agent. Commands are three bytes: what, a label, a flag.
//    'r' L  add the route of label L      'd' L  remove it
//    'v' L f  set the VRF entry of L (VRF named after the source, dynamic when f)
//    'u' L  remove the VRF entry of L
//    'b' L  a VRF entry record with label 0x800001, a truncated one, then the good entry of L
//    'f'    a broken frame                'x'    exit
int sourceAgent(std::string const& socketPath, std::string const& name, int control) {
   Tolo::Platform::EventLoop loop;
   Ptr<EntityManager> em = EntityManager::connect(socketPath, loop);
   Ptr<Mpls::RouteConfigInput> routes = Mpls::routeConfigInputFactory(Name(name.c_str()));
   Ptr<Mpls::VrfLabelConfigInput> vrfs = Mpls::vrfLabelConfigInputFactory(Name(name.c_str()));
   em->publish(std::string(routeDir) + "/" + name, routes);
   em->publish(std::string(vrfDir) + "/" + name, vrfs);
   bool done = false;
   loop.fdIs(control, Tolo::Platform::EventLoop::readable, [&](int, unsigned) {
      U8 cmd[3] = {'x', 0, 0};
      if (::read(control, cmd, 3) != 3) cmd[0] = 'x';
      U32 const label = cmd[1];
      NboAttrLog::SocketLink& link = *em->link();
      NboAttrLog::Out& out = *link.demuxer()->out();
      switch (cmd[0]) {
      case 'r': routes->routeIs(key(label)); break;
      case 'd': routes->routeDel(key(label)); break;
      case 'v': vrfs->vrfLabelIs(entry(label, name, cmd[2] != 0)); break;
      case 'u': vrfs->vrfLabelDel(Ulvix::MplsLabel(label)); break;
      case 'b': {
         EntityId const id = vrfs->kivNboAttrLogSa(link.demuxer()->out())->entityId();
         out.recordHeaderIs(id, 258, 0, Connection::Out::recordKindAttribute);
         out.writeToken(Connection::Out::transactBegin);
         out.writeU32(0x800001);
         out.writeString(String("red"));
         out.writeBool(false);
         out.writeToken(Connection::Out::transactEnd);
         out.recordHeaderIs(id, 258, 0, Connection::Out::recordKindAttribute);
         out.writeToken(Connection::Out::transactBegin);
         out.writeU32(label);   // no name, no flag
         out.writeToken(Connection::Out::transactEnd);
         vrfs->vrfLabelIs(entry(label, name, true));
         break;
      }
      case 'f': {
         link.flush();
         U8 const frame[8] = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
         if (::send(link.fd(), frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) done = true;
         break;
      }
      default: done = true; break;
      }
   });
   auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
   while (!done && em->connected() && std::chrono::steady_clock::now() < deadline) loop.runOnce(0.1);
   loop.fdDel(control);
   return 0;
}

// A clock that moves 10 s at every reading: the conflict message is never held back by its rate
// limit, however fast the steps run.
Seconds steppingClock() {
   static double now = 1000.0;
   return now += 10.0;
}

class ConfigMergeProcesses : public ::testing::Test {
protected:
   void SetUp() override {
      LogHandle::clockIs(&steppingClock);
      ASSERT_FALSE(dir.path.empty());
      server = std::make_unique<Orrery::Server>(dir.path, loop);
      em = EntityManager::connect(server->socketPath(), loop);
   }
   void TearDown() override {
      for (auto& s : sources) stop(s);
      routeSm = nullptr;
      vrfSm = nullptr;
      em = nullptr;
      server.reset();
      LogHandle::clockIs(nullptr);
   }

   struct Source {
      std::string name;
      pid_t pid = -1;
      int control = -1;
   };
   void start(std::string const& name) {
      int fds[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      pid_t const pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
         ::close(fds[0]);
         ::_exit(sourceAgent(server->socketPath(), name, fds[1]));
      }
      ::close(fds[1]);
      sources.push_back({name, pid, fds[0]});
   }
   void command(std::size_t s, char what, U8 label = 0, U8 flag = 0) {
      U8 const cmd[3] = {static_cast<U8>(what), label, flag};
      ASSERT_EQ(::send(sources[s].control, cmd, 3, MSG_NOSIGNAL), 3);
   }
   void stop(Source& s) {
      if (s.pid <= 0) return;
      U8 const x[3] = {'x', 0, 0};
      (void)!::send(s.control, x, 3, MSG_NOSIGNAL);
      ::close(s.control);
      int status = 0;
      EXPECT_EQ(::waitpid(s.pid, &status, 0), s.pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      s.pid = -1;
   }
   bool runUntil(std::function<bool()> const& done) {
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done()) {
         if (std::chrono::steady_clock::now() > deadline) return false;
         loop.runOnce(0.05);
      }
      return true;
   }
   // The merged routes as "<label>@<source>" and the merged VRF labels as "<label>:<vrf>/<s|d>",
   // sorted, one text.
   std::string state() const {
      std::vector<std::string> parts;
      for (auto i = routes->routeIteratorConst(); i; ++i) {
         Entity const* owner = i->value()->parent();
         parts.push_back(std::to_string(i->key().topLabel().value()) + "@" +
                         (owner ? owner->name().str() : std::string("-")));
      }
      for (auto i = vrfs->vrfLabelIteratorConst(); i; ++i) {
         parts.push_back(std::to_string(i->key().value()) + ":" + i->value().vrfName().str().str() +
                         (i->value().dynamic() ? "/d" : "/s"));
      }
      std::sort(parts.begin(), parts.end());
      std::string out;
      for (auto const& p : parts) out += (out.empty() ? "" : " ") + p;
      return out;
   }
   bool reaches(std::string const& expected) {
      bool const ok = runUntil([&] { return state() == expected; });
      EXPECT_EQ(state(), expected);
      return ok;
   }

   TestSupport::TempDir dir{"configmerge"};
   Tolo::Platform::EventLoop loop;
   std::unique_ptr<Orrery::Server> server;
   Ptr<EntityManager> em;
   std::vector<Source> sources;
   Ptr<Mpls::RouteConfig> routes = Mpls::routeConfigFactory("merged");
   Ptr<Mpls::VrfLabelConfig> vrfs = Mpls::vrfLabelConfigFactory("merged");
   Ptr<Mpls::RouteConfigInput> cliRoutes = Mpls::routeConfigInputFactory("cli");
   Ptr<Mpls::VrfLabelConfigInput> cliVrfs = Mpls::vrfLabelConfigInputFactory("cli");
   Ptr<Mpls::RouteConfigMergeSm> routeSm;
   Ptr<Mpls::VrfLabelConfigMergeSm> vrfSm;
};

TEST_F(ConfigMergeProcesses, ScriptedChangesEndInTheMergedOutputs) {
   Ptr<Dir> routeEntries = em->directory(routeDir), vrfEntries = em->directory(vrfDir);
   start("a");
   start("b");
   ASSERT_TRUE(runUntil([&] { return routeEntries->entries() == 2 && vrfEntries->entries() == 2; }));
   cliRoutes->routeIs(key(16));
   cliVrfs->vrfLabelIs(entry(16, "cli", false));
   routeSm = Mpls::routeConfigMergeSmFactory(routes, routeEntries, cliRoutes, em);
   vrfSm = Mpls::vrfLabelConfigMergeSmFactory(vrfs, vrfEntries, cliVrfs, em);
   EXPECT_FALSE(routes->ready());   // the mounts are answered from the loop
   EXPECT_FALSE(vrfs->ready());
   ASSERT_TRUE(runUntil([&] { return routes->ready() && vrfs->ready(); }));
   EXPECT_EQ(state(), "16:cli/s 16@cli");

   LogCapture logs;
   struct Step {
      char const* what;
      std::function<void()> act;
      std::string expected;
   };
   std::vector<Step> const steps = {
      {"a adds routes and a dynamic label", [&] { command(0, 'r', 20); command(0, 'r', 21); command(0, 'v', 30, 1); },
       "16:cli/s 16@cli 20@a 21@a 30:a/d"},
      {"b takes route 21 too: withdrawn", [&] { command(1, 'r', 21); command(1, 'r', 22); },
       "16:cli/s 16@cli 20@a 22@b 30:a/d"},
      {"a releases 21: it is b's", [&] { command(0, 'd', 21); }, "16:cli/s 16@cli 20@a 21@b 22@b 30:a/d"},
      {"b's dynamic label conflicts with a's", [&] { command(1, 'v', 30, 1); }, "16:cli/s 16@cli 20@a 21@b 22@b"},
      {"b's entry turns static: it wins", [&] { command(1, 'v', 30, 0); }, "16:cli/s 16@cli 20@a 21@b 22@b 30:b/s"},
      {"a's dynamic entry on the operator's static label", [&] { command(0, 'v', 16, 1); },
       "16:cli/s 16@cli 20@a 21@b 22@b 30:b/s"},
   };
   for (Step const& s : steps) {
      SCOPED_TRACE(s.what);
      s.act();
      if (!reaches(s.expected)) return;
   }
   EXPECT_EQ(logs.records().size(), 1u);   // the one conflict, the handle's first message

   // Bad records from b: refused by the server with their exact texts, nothing of them applied,
   // the good change after them merged.
   Kiv::TraceCapture traces;
   Orrery::traceHandle().levelIs(0, true);
   U64 const before = server->errors();
   command(1, 'b', 40);
   ASSERT_TRUE(reaches("16:cli/s 16@cli 20@a 21@b 22@b 30:b/s 40:b/d"));
   Orrery::traceHandle().levelIs(0, false);
   EXPECT_EQ(server->errors(), before + 2);
   std::vector<std::string> lines;
   for (TraceRecord const& r : traces.records()) {
      if (r.handle == String("Orrery") && r.level == 0) lines.push_back(r.text.str());
   }
   ASSERT_EQ(lines.size(), 2u);
   EXPECT_NE(lines[0].find("MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed"),
             std::string::npos) << lines[0];
   EXPECT_EQ(lines[1], server->lastError());

   // A broken frame from b closes b's link only: b leaves both merges, a's keys stay, what b held
   // alone goes and what it shared returns to the other source (a's dynamic entry of 30).
   command(1, 'f');
   ASSERT_TRUE(reaches("16:cli/s 16@cli 20@a 30:a/d"));
   EXPECT_TRUE(em->connected());
   command(0, 'r', 21);
   ASSERT_TRUE(reaches("16:cli/s 16@cli 20@a 21@a 30:a/d"));

   // a exits: its keys go, the operator's stay.
   stop(sources[0]);
   ASSERT_TRUE(reaches("16:cli/s 16@cli"));
   EXPECT_TRUE(routes->ready() && vrfs->ready());
}

} // namespace
