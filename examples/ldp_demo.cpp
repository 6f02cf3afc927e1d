// The LDP label bindings between processes: an LDP process publishes its local label bindings,
// two peers' bindings and the peers each local binding was advertised to into the shared-memory
// tables (the producer state machines); a consumer process mounts the tables as a shadow and
// rebuilds the tables and the advertisement record (the consumer state machines), printing what
// it rebuilt. Then the LDP process changes some bindings, and last it is killed and restarted
// with other bindings: its construction reconciles the rows, and the consumer follows.
//
// Usage: ldp_demo
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include "DemoDir.h"
#include "DemoProcess.h"
#include "KivGlima/MountInfo.h"
#include "Tolo/EventLoop.h"
#include "ldp/LdpLibSm.h"

namespace {

using namespace Ldp::LdpGlima;

std::string dir;

Mpls::FwdEqvClass fec(char const* p) { return Mpls::FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String(p))); }
Ulvix::MplsLabel label(U32 v) { return Ulvix::MplsLabel(v); }
Mpls::RouterId peer(U32 n) { return Mpls::RouterId(Mpls::ldp_, 0x0a000000 + n, 0); }

bool turnUntil(std::function<bool()> const& done, double seconds) {
   auto const end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.01);
   }
   return true;
}

bool readable(int fd) {
   pollfd p{fd, POLLIN, 0};
   return ::poll(&p, 1, 0) == 1;
}

void mount(LdpLabelBindingTable& g, KivGlima::KivGlimaType mode) {
   for (auto* c : {&g.localLbtLabelControl(), &g.localLbtAdvertisedToControl(), &g.localLbtFilteredFecControl(),
                   &g.localLbtLastUpdateControl(), &g.peerLbtLabelControl(), &g.peerLbtFilteredFecControl(),
                   &g.peerLbtLastUpdateControl()}) {
      c->mount(Glima::MapDescriptor(static_cast<Glima::GlimaType>(mode), 256, false), nullptr);
   }
}

bool attached(LdpLabelBindingTable& g) {
   for (auto* c : {&g.localLbtLabelControl(), &g.localLbtAdvertisedToControl(), &g.localLbtFilteredFecControl(),
                   &g.localLbtLastUpdateControl(), &g.peerLbtLabelControl(), &g.peerLbtFilteredFecControl(),
                   &g.peerLbtLastUpdateControl()}) {
      if (c->collectionMountStatus() == 0) return false;
   }
   return true;
}

// A readable text of label binding tables and an advertisement record, the same on both sides.
std::string text(Mpls::LabelBindingTable const& local, Mpls::LabelBindingTableColl const& peers,
                 Ldp::LabelAdvertisementColl const& adv) {
   std::ostringstream os;
   auto table = [&](char const* who, Mpls::LabelBindingTable const& t) {
      for (auto b = t.bindingIteratorConst(); b; ++b) {
         os << "  " << who << " " << b->key() << " labels";
         for (auto l = b->value()->mplsLabelIteratorConst(); l; ++l) os << " " << l->key();
         double const u = b->value()->lastUpdate();
         if (u != 0 && u < 1e308) os << " lastUpdate " << u;
         os << "\n";
      }
      for (auto f = t.filteredFecIteratorConst(); f; ++f) os << "  " << who << " " << f->key() << " filtered\n";
   };
   table("local", local);
   for (auto p = peers.bindingTableIteratorConst(); p; ++p) {
      std::ostringstream who;
      who << "peer " << p->key();
      table(who.str().c_str(), *p->value());
   }
   for (auto s = adv.advertisedToIteratorConst(); s; ++s) {
      os << "  advertised " << s->key() << " to";
      for (auto i = s->value()->identifierIteratorConst(); i; ++i) os << " " << i->key();
      os << "\n";
   }
   return os.str();
}

// The LDP side's bindings; `variant` 1 is the change, 2 the bindings after the restart.
void fill(Mpls::LabelBindingTable& local, Mpls::LabelBindingTableColl& peers, Ldp::LabelAdvertisementColl& adv, int variant) {
   auto bind = [](Mpls::LabelBindingTable& t, char const* f, U32 l, double u) {
      auto b = t.bindingIs(fec(f));
      b->mplsLabelIs(label(l), true);
      if (u != 0) b->lastUpdateIs(u);
      t.updateProducer(fec(f), label(l));
   };
   if (variant == 0 || variant == 2) {
      bind(local, "10.1.0.0/16", 100, 12.5);
      bind(local, "10.2.0.0/16", 101, 0);
      local.filteredFecIs(fec("10.9.0.0/16"), true);
      local.updateProducer(fec("10.9.0.0/16"), label(Ulvix::MplsLabel::null));
      bind(*peers.bindingTableIs(peer(1)), "10.1.0.0/16", 2001, 3.0);
      bind(*peers.bindingTableIs(peer(2)), "10.2.0.0/16", 3001, 0);
      adv.advertisedToIs(fec("10.1.0.0/16"))->identifierIs(Ldp::LdpIdentifier(0x0a000001, 0), true);
      adv.advertisedToIs(fec("10.1.0.0/16"))->identifierIs(Ldp::LdpIdentifier(0x0a000002, 0), true);
   }
   if (variant >= 1) {
      bind(local, "10.3.0.0/16", 102, 0);
      local.bindingDel(fec("10.2.0.0/16"));
      local.updateProducer(fec("10.2.0.0/16"), label(101));
      peers.bindingTableDel(peer(2));
      adv.advertisedTo(fec("10.1.0.0/16"))->identifierDel(Ldp::LdpIdentifier(0x0a000002, 0));
   }
   if (variant == 2) {
      bind(local, "10.4.0.0/16", 103, 99.0);
      adv.advertisedToIs(fec("10.4.0.0/16"))->identifierIs(Ldp::LdpIdentifier(0x0a000001, 0), true);
   }
}

// The LDP process: publishes, writes what it holds to a file, and on 'c' changes its bindings.
int runLdp(int variant, int ready, int cmd) {
   auto g = ldpLabelBindingTableFactory("ldp");
   mount(*g, KivGlima::kivGlimaWriter);
   auto local = Mpls::labelBindingTableFactory(Mpls::RouterId(Mpls::ldp_, 0x01010101, 0));
   auto peers = Mpls::labelBindingTableCollFactory("peers");
   auto adv = Ldp::labelAdvertisementCollFactory("adv");
   if (variant == 2) fill(*local, *peers, *adv, 2);   // the restart: bindings before the producers
   auto producer = ldpLibProducerSmFactory(local, peers, g);
   auto advProducer = ldpLibAdvertisementProducerSmFactory(adv, g);
   if (variant == 0) fill(*local, *peers, *adv, 0);
   auto publish = [&] {
      std::ofstream(dir + "/ldp-state") << text(*local, *peers, *adv);
      std::printf("ldp: %u label rows, %u filter rows, %u last-update rows, %u peer label rows, %u advertised-to rows\n",
                  g->localLbtLabelMembers(), g->localLbtFilteredFecMembers(), g->localLbtLastUpdateMembers(),
                  g->peerLbtLabelMembers(), g->localLbtAdvertisedToMembers());
      std::fflush(stdout);
      return Demo::send(ready, 'r');
   };
   if (!publish()) return 1;
   for (;;) {
      char c = 0;
      turnUntil([&] { return readable(cmd); }, 60);
      if (::read(cmd, &c, 1) != 1 || c == 'q') return 0;
      fill(*local, *peers, *adv, 1);
      if (!publish()) return 1;
   }
}

// The consumer process: on each byte, waits until it has rebuilt what the LDP side holds, prints it.
int runConsumer(int done, int cmd) {
   auto g = ldpLabelBindingTableFactory("ldp");
   mount(*g, KivGlima::kivGlimaShadow);
   if (!turnUntil([&] { return attached(*g); }, 30)) return 1;
   auto local = Mpls::labelBindingTableFactory(Mpls::RouterId());
   auto peers = Mpls::labelBindingTableCollFactory("rebuilt");
   auto adv = Ldp::labelAdvertisementCollFactory("rebuilt");
   auto consumer = ldpLibConsumerSmFactory(g, local, peers);
   auto advConsumer = ldpLibAdvertisementConsumerSmFactory(g, adv);
   for (;;) {
      char c = 0;
      turnUntil([&] { return readable(cmd); }, 60);
      if (::read(cmd, &c, 1) != 1 || c == 'q') return 0;
      auto want = [] {
         std::stringstream s;
         s << std::ifstream(dir + "/ldp-state").rdbuf();
         return s.str();
      };
      bool const same = turnUntil([&] { return text(*local, *peers, *adv) == want(); }, 30);
      std::printf("consumer: rebuilt%s\n%s", same ? "" : " (NOT equal to the LDP side)", text(*local, *peers, *adv).c_str());
      std::fflush(stdout);
      if (!Demo::send(done, same ? 'y' : 'n')) return 1;
   }
}

// A child process and its two pipes: a child that has gone reads as the end of its pipe (this
// process keeps no copy of the child's ends) and refuses what is sent to it.
struct Proc {
   std::string name;
   pid_t pid = -1;
   int up[2] = {-1, -1}, down[2] = {-1, -1};
   bool start(std::function<int(int, int)> const& body) {
      if (::pipe(up) != 0 || ::pipe(down) != 0) return false;
      pid = Demo::spawn([&] {
         ::close(up[0]);
         ::close(down[1]);
         return body(up[1], down[0]);
      });
      ::close(up[1]);
      ::close(down[0]);
      return pid > 0;
   }
   char receive() const {
      char c = 0;
      return ::read(up[0], &c, 1) == 1 ? c : 0;
   }
   bool send(char c) const { return Demo::send(down[1], c); }
   int wait() const { return Demo::wait(pid, name, 60); }
};

int demo() {
   DemoDir const base("ldp-demo");
   if (!base) return 1;
   dir = base.path();
   std::printf("ldp_demo: an LDP process and a consumer process under %s\n", dir.c_str());
   std::fflush(stdout);
   Proc ldp{"the LDP process"}, consumer{"the consumer"};
   bool ok = ldp.start([](int up, int down) { return runLdp(0, up, down); }) && ldp.receive() == 'r';
   ok = ok && consumer.start(runConsumer) && consumer.send('p') && consumer.receive() == 'y';
   std::printf("ldp_demo: the LDP process changes its bindings\n");
   std::fflush(stdout);
   ok = ok && ldp.send('c') && ldp.receive() == 'r' && consumer.send('p') && consumer.receive() == 'y';
   std::printf("ldp_demo: the LDP process is killed and restarted with other bindings\n");
   std::fflush(stdout);
   if (ldp.pid > 0) ::kill(ldp.pid, SIGKILL);
   int status = 0;
   if (ldp.pid > 0) ::waitpid(ldp.pid, &status, 0);   // killed on purpose: its code tells nothing
   Proc again{"the restarted LDP process"};
   ok = ok && again.start([](int up, int down) { return runLdp(2, up, down); }) && again.receive() == 'r';
   ok = ok && consumer.send('p') && consumer.receive() == 'y';
   again.send('q');
   consumer.send('q');
   int const rcLdp = again.wait(), rcConsumer = consumer.wait();
   ok = ok && rcLdp == 0 && rcConsumer == 0;
   std::printf("ldp_demo: %s\n", ok ? "done" : "FAILED");
   return ok ? 0 : 1;
}

} // namespace

int main() { return Demo::run(demo); }
