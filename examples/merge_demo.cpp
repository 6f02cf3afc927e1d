// The configuration merge at work across processes: an Orrery server (this process), two source
// agents publishing a route input and a VRF-label input each, and a merge agent running both
// merge state machines over the sources it finds in the state database. After each step of a
// fixed script the merge agent prints both merged configurations; conflict messages are printed
// as the operator would see them. The last line says whether every step ended as the merge rules
// say.
//
// Usage: merge_demo
#include "DemoDir.h"
#include "DemoProcess.h"
#include "Kiv/LogHandle.h"
#include "Orrery/EntityManager.h"
#include "Orrery/Server.h"
#include "Tolo/EventLoop.h"
#include "config/MplsRouteConfigMergeSm.h"
#include "config/VrfLabelConfigMergeSm.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

char const routeDir[] = "routing/mpls/route/input/dynamic";
char const vrfDir[] = "routing/mpls/vrfLabel/input/dynamic";

Mpls::RouteKeyAndMetric key(U32 label) {
   return Mpls::RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel(label), Mpls::RouteMetric(0));
}

Mpls::VrfLabel entry(U32 label, std::string const& vrf, bool dynamic) {
   Mpls::VrfLabel v(Ulvix::MplsLabel(label), L3::VrfName(vrf.c_str()));
   v.dynamicIs(dynamic);
   return v;
}

// Runs the loop until `done` or the deadline.
bool runUntil(Tolo::Platform::EventLoop& loop, std::function<bool()> const& done, double seconds) {
   auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
   while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      loop.runOnce(0.02);
   }
   return true;
}

// A source agent: publishes its inputs, then applies three-byte commands (what, label, flag):
// 'r' add a route, 'd' remove it, 'v' set a VRF entry (dynamic when flag), 'u' remove it, 'x' exit.
int sourceAgent(std::string const& socketPath, std::string const& name, int control) {
   Tolo::Platform::EventLoop loop;
   Kiv::Ptr<Orrery::EntityManager> em = Orrery::EntityManager::connect(socketPath, loop);
   auto routes = Mpls::routeConfigInputFactory(Kiv::Name(name.c_str()));
   auto vrfs = Mpls::vrfLabelConfigInputFactory(Kiv::Name(name.c_str()));
   em->publish(std::string(routeDir) + "/" + name, routes);
   em->publish(std::string(vrfDir) + "/" + name, vrfs);
   bool done = false;
   loop.fdIs(control, Tolo::Platform::EventLoop::readable, [&](int, unsigned) {
      U8 cmd[3] = {'x', 0, 0};
      if (::read(control, cmd, 3) != 3) cmd[0] = 'x';
      switch (cmd[0]) {
      case 'r': routes->routeIs(key(cmd[1])); break;
      case 'd': routes->routeDel(key(cmd[1])); break;
      case 'v': vrfs->vrfLabelIs(entry(cmd[1], name, cmd[2] != 0)); break;
      case 'u': vrfs->vrfLabelDel(Ulvix::MplsLabel(cmd[1])); break;
      default: done = true; break;
      }
      Demo::send(control, char(1));   // the driver may have gone: nothing to tell then
   });
   while (!done && em->connected()) loop.runOnce(0.1);
   loop.fdDel(control);
   return 0;
}

// Prints the operator-visible messages.
class PrintedLog : public Kiv::LogSink {
public:
   void logRecord(Kiv::LogRecord const& r) override {
      std::printf("   log %s: %s\n", r.key.c_str(), r.text.c_str());
      std::fflush(stdout);
   }
};

// The merge agent: both merges over the operator's inputs and the directories of sources. On each
// byte from the driver (the step's expected text follows, one line) it runs until both merged
// configurations read as expected or two seconds passed, prints them, and answers 1 (as
// expected) or 0.
int mergeAgent(std::string const& socketPath, int control) {
   PrintedLog printed;
   Kiv::logSinkIs(&printed);
   Tolo::Platform::EventLoop loop;
   Kiv::Ptr<Orrery::EntityManager> em = Orrery::EntityManager::connect(socketPath, loop);
   auto routes = Mpls::routeConfigFactory("merged");
   auto vrfs = Mpls::vrfLabelConfigFactory("merged");
   auto cliRoutes = Mpls::routeConfigInputFactory("cli");
   auto cliVrfs = Mpls::vrfLabelConfigInputFactory("cli");
   cliRoutes->routeIs(key(16));
   cliVrfs->vrfLabelIs(entry(16, "cli", false));
   Kiv::Ptr<Kiv::Dir> routeEntries = em->directory(routeDir), vrfEntries = em->directory(vrfDir);
   runUntil(loop, [&] { return routeEntries->entries() == 2 && vrfEntries->entries() == 2; }, 10.0);
   auto routeSm = Mpls::routeConfigMergeSmFactory(routes, routeEntries, cliRoutes, em);
   auto vrfSm = Mpls::vrfLabelConfigMergeSmFactory(vrfs, vrfEntries, cliVrfs, em);
   auto state = [&] {
      std::vector<std::string> r, v;
      for (auto i = routes->routeIteratorConst(); i; ++i) {
         Kiv::Entity const* owner = i->value()->parent();
         r.push_back(std::to_string(i->key().topLabel().value()) + " from " +
                     (owner ? owner->name().str() : std::string("?")));
      }
      for (auto i = vrfs->vrfLabelIteratorConst(); i; ++i) {
         v.push_back(std::to_string(i->key().value()) + " vrf " + i->value().vrfName().str().str() +
                     (i->value().dynamic() ? " dynamic" : " static"));
      }
      std::sort(r.begin(), r.end());
      std::sort(v.begin(), v.end());
      std::string out = std::string("routes") + (routes->ready() ? " (ready)" : "") + ":";
      for (auto const& x : r) out += " [" + x + "]";
      out += std::string(" | vrf labels") + (vrfs->ready() ? " (ready)" : "") + ":";
      for (auto const& x : v) out += " [" + x + "]";
      return out;
   };
   bool done = false;
   std::string pending;
   loop.fdIs(control, Tolo::Platform::EventLoop::readable, [&](int, unsigned) {
      char c = 0;
      if (::read(control, &c, 1) != 1) {
         done = true;
         return;
      }
      if (c != '\n') {
         pending += c;
         return;
      }
      std::string const expected = pending;
      pending.clear();
      bool const ok = runUntil(loop, [&] { return state() == expected; }, 2.0);
      std::printf("   merged %s\n", state().c_str());
      std::fflush(stdout);
      Demo::send(control, char(ok ? 1 : 0));
   });
   while (!done && em->connected()) loop.runOnce(0.1);
   loop.fdDel(control);
   Kiv::logSinkIs(nullptr);
   return 0;
}

// A child process and the driver's end of its control socket; told to exit once only.
struct Child {
   std::string name;
   pid_t pid = -1;
   int control = -1;
   bool told = false;
};

template <typename Body>
Child fork(std::string const& name, Body&& body) {
   int fds[2];
   if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {name};
   pid_t const pid = Demo::spawn([&] {
      ::close(fds[0]);
      return body(fds[1]);
   });
   ::close(fds[1]);
   return {name, pid, fds[0]};
}

// Waits for one answer byte while serving the loop.
int answer(Tolo::Platform::EventLoop& loop, int fd) {
   int got = -1;
   loop.fdIs(fd, Tolo::Platform::EventLoop::readable, [&](int, unsigned) {
      U8 b = 0;
      got = ::read(fd, &b, 1) == 1 ? b : 0;
   });
   runUntil(loop, [&] { return got >= 0; }, 10.0);
   loop.fdDel(fd);
   return got;
}

int demo() {
   DemoDir const dir("merge-demo", "/tmp");
   if (!dir) return 1;
   Tolo::Platform::EventLoop loop;
   Orrery::Server server(dir.path(), loop);
   std::string const socketPath = server.socketPath();
   Child a = fork("source a", [&](int fd) { return sourceAgent(socketPath, "a", fd); });
   Child b = fork("source b", [&](int fd) { return sourceAgent(socketPath, "b", fd); });
   Child merge = fork("merge agent", [&](int fd) { return mergeAgent(socketPath, fd); });
   bool allOk = a.pid > 0 && b.pid > 0 && merge.pid > 0;

   struct Step {
      char const* what;
      std::vector<std::pair<Child*, std::vector<U8>>> commands;
      std::string expected;
   };
   std::vector<Step> const steps = {
      {"both sources mounted: the operator's route 16 and label 16", {},
       "routes (ready): [16 from cli] | vrf labels (ready): [16 vrf cli static]"},
      {"a adds routes 20 and 21 and a dynamic label 30",
       {{&a, {'r', 20, 0}}, {&a, {'r', 21, 0}}, {&a, {'v', 30, 1}}},
       "routes (ready): [16 from cli] [20 from a] [21 from a] | vrf labels (ready): [16 vrf cli static] [30 vrf a dynamic]"},
      {"b adds routes 21 and 22: 21 is held twice and withdrawn",
       {{&b, {'r', 21, 0}}, {&b, {'r', 22, 0}}},
       "routes (ready): [16 from cli] [20 from a] [22 from b] | vrf labels (ready): [16 vrf cli static] [30 vrf a dynamic]"},
      {"a removes 21: b's route is merged", {{&a, {'d', 21, 0}}},
       "routes (ready): [16 from cli] [20 from a] [21 from b] [22 from b] | vrf labels (ready): [16 vrf cli static] [30 vrf a dynamic]"},
      {"b adds a dynamic label 30: a conflict, withdrawn and logged", {{&b, {'v', 30, 1}}},
       "routes (ready): [16 from cli] [20 from a] [21 from b] [22 from b] | vrf labels (ready): [16 vrf cli static]"},
      {"b's label 30 turns static: it wins", {{&b, {'v', 30, 0}}},
       "routes (ready): [16 from cli] [20 from a] [21 from b] [22 from b] | vrf labels (ready): [16 vrf cli static] [30 vrf b static]"},
      {"b exits: its routes go, a's label 30 returns", {{&b, {'x', 0, 0}}},
       "routes (ready): [16 from cli] [20 from a] | vrf labels (ready): [16 vrf cli static] [30 vrf a dynamic]"},
   };
   int number = 0;
   for (Step const& s : steps) {
      if (!allOk) break;
      std::printf("step %d: %s\n", ++number, s.what);
      std::fflush(stdout);
      for (auto const& [child, cmd] : s.commands) {
         if (!Demo::send(child->control, cmd.data(), 3)) {
            std::printf("merge demo: %s has gone\n", child->name.c_str());
            allOk = false;
            break;
         }
         if (cmd[0] == 'x') {
            child->told = true;
         } else if (answer(loop, child->control) != 1) {
            allOk = false;
            break;
         }
      }
      if (!allOk) break;
      if (!Demo::send(merge.control, s.expected + "\n")) std::printf("merge demo: the merge agent has gone\n");
      if (answer(loop, merge.control) != 1) allOk = false;
   }
   // Tell the children still running to exit (a child that has gone already needs no telling),
   // then serve the loop while they leave (their links close through it).
   for (Child* c : {&a, &b, &merge}) {
      U8 const x[3] = {'x', 0, 0};
      if (c->control >= 0 && !c->told) Demo::send(c->control, x, 3);
      if (c->control >= 0) ::close(c->control);
   }
   for (Child* c : {&a, &b, &merge}) {
      if (Demo::wait(c->pid, c->name, 10.0, [&] { loop.runOnce(0.02); }) != 0) allOk = false;
   }
   std::printf("merge demo: %s\n", allOk ? "every step ended as the merge rules say" : "FAILED");
   return allOk ? 0 : 1;
}

} // namespace

int main() { return Demo::run(demo); }
