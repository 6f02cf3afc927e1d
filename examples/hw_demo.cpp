// The hardware forwarding model replicated to a second process: a forked writer builds a
// hardware status tree and a capability entity, publishes both through the attribute log over a
// Unix-domain socket, then changes them in a few steps (adjacencies of every kind, a via, a
// layer-2 link, routes, removals). This process keeps the replicas and prints each change as its
// observers hear it, then the replicated tree. The last line says whether the replica ended as
// the writer's tree.
//
// Usage: hw_demo
#include "DemoProcess.h"
#include "hw/Mpls.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace Hw = Mpls::Hardware;
using Kiv::Ptr;

// Uses one address as both the recursive and the resolved next hop. The label sits in the nested
// layer-2 part, which script also takes out on its own for the layer-2 adjacency.
Hw::Via via(char const* nextHop, U32 label) {
   Hw::Via v;
   v.recursiveNextHopIs(Ulvix::IpGenAddr(Kiv::String(nextHop)));
   v.resolvedNextHopIs(Ulvix::IpGenAddr(Kiv::String(nextHop)));
   v.l3IntfIs(Ulvix::IntfId(Kiv::String("Ethernet1")));
   Hw::L2Via l2;
   l2.outLabelIs(Ulvix::MplsLabel(label));
   v.l2ViaIs(l2);
   return v;
}

// A route names its adjacency by index and type, not by pointer: label 17 with index 7 and the
// pseudowire type refers to pwAdjacency 7.
Hw::Route route(U32 label, U64 index, Mpls::AdjacencyType type) {
   return Hw::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label)), Hw::AdjacencyBaseKey(index, type), false);
}

// The writer's script: each step changes the tree, then the link is drained.
void script(Hw::Status& s, Hw::Capability& c, int step) {
   // The steps build on each other and must run in order on one tree: case 2 uses the adjacency 5
   // that case 0 made. Both processes run them, so a step may depend on nothing but its arguments,
   // or the two trees would differ.
   switch (step) {
   case 0: {
      c.mplsSupportedIs(true);
      c.mplsLookupLabelMaxCountIs(3);
      Ptr<Hw::L2Adjacency> l2 = s.l2AdjacencyIs(1);
      // The set is filled first and then assigned as a whole.
      Hw::L2ViaSet set;
      set.l2ViaIs(via("10.0.0.1", 2000).l2Via(), true);
      l2->l2ViaSetIs(set);
      Ptr<Hw::Adjacency> a = s.adjacencyIs(5);
      a->viaIs(via("10.0.0.1", 1000), true);
      // This link is what case 3 relies on: the adjacency still reaches the layer-2 adjacency
      // after the status has dropped it.
      a->l2AdjacencyIs(l2);
      s.routeIs(route(16, 5, Mpls::mplsIp_));
      break;
   }
   case 1: {
      s.pwAdjacencyIs(7)->viaIs(Mpls::PwVia(Ulvix::IntfId(Kiv::String("Ethernet2"))));
      Ptr<Hw::ExtFecAdjacency> e = s.extFecAdjacencyIs(8);
      e->fecIdIs(Glima::Fib::FecId(4242));
      e->payloadTypeIs(Mpls::ipv4_);
      Mpls::ViaSet vs;
      vs.viaIs(Mpls::Via(Ulvix::IpGenAddr(Kiv::String("10.0.0.3")), Ulvix::MplsLabelAction::swap,
                         Ulvix::MplsLabel(3000), false),
               2);
      s.multicastAdjacencyIs(9, vs);
      s.routeIs(route(17, 7, Mpls::mplsPseudowire_));
      s.routeIs(route(18, 9, Mpls::mplsMulticast_));
      break;
   }
   case 2:
      s.adjacency(5)->unprogrammedIs(true);
      s.adjacency(5)->viaIs(via("10.0.0.2", 1001), false);
      s.nexthopResolutionAllowDefaultRouteIs(true);
      // The route for label 17 goes before the pseudowire adjacency it names, so no route is left
      // naming a removed one.
      s.routeDel(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(17)));
      s.pwAdjacencyDel(7);
      break;
   default:
      // The layer-2 adjacency leaves its status; the link keeps it.
      s.l2AdjacencyDel(1);
      break;
   }
}

// Must match the cases of script, 0 to 3. Writer and replica both count with it, one control byte
// for each step.
constexpr int steps = 4;

// Turns the loop until nothing is queued or pending. The test for a closed link is needed because
// data for a lost peer might never leave the queue.
void drain(Tolo::Platform::EventLoop& loop, Kiv::NboAttrLog::SocketLink& link) {
   while (!link.closed() && (link.demuxer()->out()->queued() || link.demuxer()->flowOutsPending())) {
      loop.runOnce(0.05);
   }
}

// Returns 2 when the control channel ends before the last step, 3 when the link closed early or
// had errors, and 0 otherwise.
int writer(int fd, int control) {
   Tolo::Platform::EventLoop loop;
   Kiv::NboAttrLog::SocketLink link(fd, loop, 1024);
   Ptr<Hw::Status> s = Hw::statusFactory("hw");
   Ptr<Hw::Capability> c = Hw::capabilityFactory("capability");
   std::vector<Ptr<Kiv::Entity::KivNboAttrLogSa>> sas;
   // The order matters: replicate expects the status as replica 0 and the capability as replica 1.
   for (Ptr<Kiv::Entity> const& e : {Ptr<Kiv::Entity>(s), Ptr<Kiv::Entity>(c)}) {
      sas.push_back(e->kivNboAttrLogSaIs(Kiv::PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.demuxer()->out()));
      sas.back()->kivInstantiateSerialize();
   }
   // Sends the entities before any step is applied, so the other side can attach its printer in
   // time to hear the first change.
   drain(loop, link);
   for (int step = 0; step < steps; ++step) {
      char go = 0;
      // Blocks until the replica's side asks for the next step, which keeps the steps apart; a
      // closed channel reads as 0 bytes and ends the writer.
      if (::read(control, &go, 1) != 1) return 2;
      script(*s, *c, step);
      drain(loop, link);
   }
   // Worked out before the close below, so that the writer's own closing is not taken for a lost
   // link.
   int const rc = link.closed() || link.errors() ? 3 : 0;
   // The serializers were given the link's output, so they are released before the link is closed.
   sas.clear();
   link.close();
   return rc;
}

// Prints what the replica's observers hear.
class StatusPrinter : public Hw::Status::NotifieeConst {
public:
   explicit StatusPrinter(Ptr<Hw::Status> const& s) : status_(s) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   // Unregisters while status_ is still held, since members are destroyed only after this body has
   // run.
   ~StatusPrinter() override { isRegisteredNotifieeIs(false); }
   // The same call reports creation and removal, so the index is looked up again: a null result
   // means the member has gone. The other adjacency callbacks work alike.
   void onL2Adjacency(U64 const& i) override { member("l2Adjacency", i, status_->l2Adjacency(i).ptr()); }
   void onAdjacency(U64 const& i) override { member("adjacency", i, status_->adjacency(i).ptr()); }
   void onPwAdjacency(U64 const& i) override { member("pwAdjacency", i, status_->pwAdjacency(i).ptr()); }
   void onExtFecAdjacency(U64 const& i) override { member("extFecAdjacency", i, status_->extFecAdjacency(i).ptr()); }
   void onMulticastAdjacency(U64 const& i) override {
      member("multicastAdjacency", i, status_->multicastAdjacency(i).ptr());
   }
   void onRoute(Mpls::RouteKey const& k) override {
      // Routes are held as values and give no null pointer to test, so presence has to be asked
      // for before the route is read.
      if (status_->routeContains(k)) {
         std::printf("  route %s: %s\n", k.stringValue().str().c_str(),
                     Hw::valueToStrep(status_->route(k).adjBaseKey()).str().c_str());
      } else {
         std::printf("  route %s removed\n", k.stringValue().str().c_str());
      }
   }
   void onNexthopResolutionAllowDefaultRoute() override {
      std::printf("  nexthopResolutionAllowDefaultRoute: %s\n",
                  status_->nexthopResolutionAllowDefaultRoute() ? "True" : "False");
   }

private:
   static void member(char const* what, U64 i, void const* present) {
      std::printf("  %s %llu %s\n", what, static_cast<unsigned long long>(i), present ? "created" : "removed");
   }
   Ptr<Hw::Status> status_;
};

// Serves both as the printed result and as the test of equality, so an attribute is compared only
// if it is written here. For an adjacency that means the number of its vias, not their contents.
std::string tree(Hw::Status const& s, Hw::Capability const& c) {
   std::string out = "  capability: mplsSupported " + std::string(c.mplsSupported() ? "True" : "False") +
                     ", mplsLookupLabelMaxCount " + std::to_string(c.mplsLookupLabelMaxCount()) +
                     ", mplsMultiLabelLookupSupported " + (c.mplsMultiLabelLookupSupported() ? "True" : "False") +
                     "\n";
   out += "  nexthopResolutionAllowDefaultRoute " +
          std::string(s.nexthopResolutionAllowDefaultRoute() ? "True" : "False") + "\n";
   for (auto i = s.adjacencyIteratorConst(); i; ++i) {
      Hw::Adjacency const& a = *i->value();
      out += "  adjacency " + std::to_string(i->key()) + (a.unprogrammed() ? " unprogrammed" : "") + ", " +
             std::to_string(a.viaSize()) + " vias, link " +
             (a.l2Adjacency() ? "to layer-2 adjacency " + std::to_string(a.l2Adjacency()->index()) + " (" +
                                   std::to_string(a.l2Adjacency()->l2ViaSet().l2ViaSize()) + " layer-2 vias)"
                              : std::string("none")) +
             "\n";
   }
   for (auto i = s.l2AdjacencyIteratorConst(); i; ++i) out += "  l2Adjacency " + std::to_string(i->key()) + "\n";
   for (auto i = s.pwAdjacencyIteratorConst(); i; ++i) out += "  pwAdjacency " + std::to_string(i->key()) + "\n";
   for (auto i = s.extFecAdjacencyIteratorConst(); i; ++i) {
      out += "  extFecAdjacency " + std::to_string(i->key()) + ", fecId " + i->value()->fecId().toStrep().str() + "\n";
   }
   for (auto i = s.multicastAdjacencyIteratorConst(); i; ++i) {
      out += "  multicastAdjacency " + std::to_string(i->key()) + ", " +
             std::to_string(i->value()->viaSet().viaSize()) + " vias\n";
   }
   std::vector<std::string> routes;
   for (auto i = s.routeIteratorConst(); i; ++i) {
      routes.push_back("  route " + i->key().stringValue().str() + " -> " +
                       Hw::valueToStrep(i->value().adjBaseKey()).str() + "\n");
   }
   // Sorted as text so that two trees holding the same routes give the same string whatever order
   // their iterators follow.
   std::sort(routes.begin(), routes.end());
   for (auto const& r : routes) out += r;
   return out;
}

// The replica's side, in this process: false when the replica does not equal the writer's tree.
bool replicate(int readerFd, int goWrite) {
   Tolo::Platform::EventLoop loop;
   Kiv::NboAttrLog::SocketLink link(readerFd, loop);
   // One limit of 30 seconds for the whole exchange, not for each step.
   auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   // Does not say why it stopped: the condition may hold, the link may have closed or the time may
   // be up, so callers test the outcome themselves.
   auto until = [&](auto done) {
      while (!done() && !link.closed() && std::chrono::steady_clock::now() < deadline) loop.runOnce(0.05);
   };
   until([&] { return link.demuxer()->replicas().size() >= 2; });
   if (link.demuxer()->replicas().size() < 2) {
      std::printf("hw_demo: the replicas did not arrive\n");
      return false;
   }
   Ptr<Hw::Status> s = Kiv::ptrCast<Hw::Status>(link.demuxer()->replicas()[0]);
   Ptr<Hw::Capability> c = Kiv::ptrCast<Hw::Capability>(link.demuxer()->replicas()[1]);
   if (!s || !c) return false;
   std::printf("hw_demo: replica of %s and %s arrived\n", s->fwkType()->name, c->fwkType()->name);
   // Attached before the first step is requested, so its changes are printed too.
   StatusPrinter printer(s);
   // The same script replayed here, to compare the replica with.
   Ptr<Hw::Status> expectedS = Hw::statusFactory("hw");
   Ptr<Hw::Capability> expectedC = Hw::capabilityFactory("capability");
   for (int step = 0; step < steps; ++step) {
      std::printf("step %d:\n", step + 1);
      // Sent after the heading is printed, so the changes appear below their step. The writer acts
      // on the arrival of a byte and ignores its value.
      if (!Demo::send(goWrite, 'g')) {
         std::printf("hw_demo: the writer has gone\n");
         return false;
      }
      script(*expectedS, *expectedC, step);
      std::string const want = tree(*expectedS, *expectedC);
      // Waits for the replica to catch up before the next step is asked for. A timeout here does
      // not end the loop; the comparison at the end decides.
      until([&] { return tree(*s, *c) == want; });
   }
   // The condition is never true, so this ends when the link closes or the deadline passes, and
   // errors that arrive late are still counted below.
   until([&] { return false; });   // the writer closes the link when it is done
   std::printf("replicated tree:\n%s", tree(*s, *c).c_str());
   return tree(*s, *c) == tree(*expectedS, *expectedC) && link.errors() == 0;
}

int demo() {
   auto [readerFd, writerFd] = Kiv::NboAttrLog::SocketLink::socketPair();
   auto [goRead, goWrite] = Kiv::NboAttrLog::SocketLink::socketPair();
   // Each side closes the ends it does not use; a copy left open would keep the other side from
   // seeing the end of the channel.
   pid_t const pid = Demo::spawn([&] {
      ::close(readerFd);
      ::close(goWrite);
      return writer(writerFd, goRead);
   });
   ::close(writerFd);
   ::close(goRead);
   bool const same = replicate(readerFd, goWrite);
   ::close(goWrite);   // a writer still waiting for its next step reads the end and leaves
   // Waits for the writer even when the trees differ, so the child is collected in both cases.
   bool const clean = Demo::wait(pid, "the writer", 30) == 0;
   std::printf("hw_demo: %s\n", same && clean ? "the replica equals the writer's tree" : "FAILED");
   return same && clean ? 0 : 1;
}

} // namespace

int main() { return Demo::run(demo); }
