// lfib_tracking_demo: an LFIB reader's view of IP lookups. The writer (this process) mounts the
// shared-memory LFIB and changes a few routes that end in IP lookups; the reader (a child
// process) mounts the same LFIB as shadow, runs the tracking and the IP-lookup state machines on
// it and prints every published (label, VRF, payload type) triple as it comes and goes, then the
// final set.
#include "lfibsm/LfibIpLookupSm.h"
#include "lfibsm/LfibTrackingSm.h"

#include "DemoDir.h"
#include "DemoProcess.h"
#include "Tolo/EventLoop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/select.h>
#include <unistd.h>

namespace {

using Mpls::LfibIpLookupStatus;
using Mpls::LfibIpLookupStatusLabelVrfAf;

Mpls::LfibViaSetKey ipSet(U32 i) { return Mpls::LfibViaSetKey(Mpls::LFib::Source(1), i, Mpls::viaTypeIpLookup_); }
Mpls::LfibViaKey ipKey(U32 i) { return Mpls::LfibViaKey(Mpls::LFib::Source(1), Mpls::viaTypeIpLookup_, i); }
Mpls::RouteKey label(U32 l) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(l)); }
Mpls::LfibRoute route(U32 l, U32 set) {
   return Mpls::LfibRoute(label(l), ipSet(set), Mpls::LFib::Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
}

std::string text(LfibIpLookupStatusLabelVrfAf const& v) {
   return "(" + Ulvix::valueToStrep(v.label()).str() + ", " + L3::valueToStrep(v.vrfName()).str() + ", " +
          Mpls::valueToStrep(v.payloadType()).str() + ")";
}

// Prints each change of the published triples.
class Printer : public LfibIpLookupStatus::NotifieeConst {
public:
   explicit Printer(Kiv::Ptr<LfibIpLookupStatus> const& s) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      isWeakNotifierIs(true);
   }
   ~Printer() override { isRegisteredNotifieeIs(false); }
   void onLabelVrfAf(LfibIpLookupStatusLabelVrfAf const& v) override {
      std::printf("reader: %s %s\n", notifier()->labelVrfAfContains(v) ? "published" : "withdrawn", text(v).c_str());
      std::fflush(stdout);
   }
};

bool runUntil(std::function<bool()> const& done) {
   auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
   while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Tolo::Platform::EventLoop::instance().runOnce(0.01);
   }
   return true;
}

bool readable(int fd) {
   fd_set set;
   FD_ZERO(&set);
   FD_SET(fd, &set);
   timeval tv{0, 0};
   return ::select(fd + 1, &set, nullptr, nullptr, &tv) == 1;
}

void mount(Mpls::LfibStatus& s, bool writer) {
   for (KivGlima::CollectionControl* c :
        {&s.lfibRouteControl(), &s.viaSetControl(), &s.mplsViaControl(), &s.pwViaControl(), &s.ipLookupViaControl(),
         &s.vlanViaControl(), &s.evpnVlanAwareViaControl(), &s.evpnEthernetSegmentFilterViaControl(),
         &s.evpnVlanFloodViaControl(), &s.evpnVlanAwareFloodViaControl(), &s.dot1qTagToVlanCompositeControl(),
         &s.extFecViaControl()}) {
      bool const variable = c == &s.viaSetControl() || c == &s.ipLookupViaControl();
      Glima::GlimaType const type = writer ? Glima::writer : variable ? Glima::keyshadow : Glima::shadow;
      c->mount(Glima::MapDescriptor(type, 100), nullptr);
   }
}

int reader(int toWriter, int fromWriter) {
   auto lfib = Mpls::lfibStatusFactory("lfib");
   mount(*lfib, false);
   auto tracking = Mpls::lfibTrackingStatusFactory("tracking");
   auto published = Mpls::lfibIpLookupStatusFactory();
   Kiv::Ptr<Printer> printer = Kiv::allocate<Printer>(published);
   auto tracker = Mpls::lfibTrackingSmFactory(lfib, tracking, Mpls::LfibTrackingMode(1), "reader");
   auto ip = Mpls::lfibIpLookupSmFactory(lfib, tracking, published);
   if (!Demo::send(toWriter, 'm')) return 1;
   bool done = false;
   // Each byte from the writer: it made a change ("c"), or it is done ("d"). Acknowledged once
   // this process has caught up, so the printed lines follow the writer's steps.
   runUntil([&] {
      while (readable(fromWriter)) {
         char c = 0;
         if (::read(fromWriter, &c, 1) != 1 || c == 'd') return done = true;
         for (int i = 0; i < 20; ++i) Tolo::Platform::EventLoop::instance().runOnce(0.01);
         if (!Demo::send(toWriter, 'a')) return true;   // the writer has gone
      }
      return false;
   });
   std::printf("reader: final triples:");
   for (auto i = published->labelVrfAfIteratorConst(); i; ++i) std::printf(" %s", text(i->key()).c_str());
   std::printf("\n");
   std::fflush(stdout);
   return done ? 0 : 2;
}

int demo() {
   DemoDir const dir("mpls-tracking-demo", "/tmp");
   if (!dir) return 1;
   int up[2], down[2];
   if (::pipe(up) != 0 || ::pipe(down) != 0) return 1;
   pid_t const pid = Demo::spawn([&] { return reader(up[1], down[0]); });
   ::close(up[1]);   // the reader's: a reader that has gone reads as the end of the pipe
   auto await = [&] {
      char c = 0;
      return runUntil([&] { return readable(up[0]); }) && ::read(up[0], &c, 1) == 1;
   };
   if (!await()) {
      Demo::send(down[1], 'd');
      Demo::wait(pid, "the reader", 30);
      return 1;
   }
   auto lfib = Mpls::lfibStatusFactory("lfib");
   mount(*lfib, true);
   struct Step {
      char const* what;
      std::function<void()> change;
   } const steps[] = {
      {"IP-lookup vias 1 (red, ipv4) and 2 (blue, ipv6), their via sets",
       [&] {
          lfib->ipLookupViaIs(Mpls::LfibIpLookupVia(ipKey(1), L3::VrfName("red"), Mpls::ipv4_));
          lfib->ipLookupViaIs(Mpls::LfibIpLookupVia(ipKey(2), L3::VrfName("blue"), Mpls::ipv6_));
          for (U32 i : {1u, 2u}) {
             Mpls::LfibViaSet s(ipSet(i));
             s.viaKeyIs(Mpls::LfibViaIndexRange(0), ipKey(i));
             lfib->viaSetIs(s);
          }
       }},
      {"routes 16 and 17 to via set 1, route 18 to via set 2",
       [&] {
          lfib->lfibRouteIs(route(16, 1));
          lfib->lfibRouteIs(route(17, 1));
          lfib->lfibRouteIs(route(18, 2));
       }},
      {"via 1 moves to VRF green", [&] { lfib->ipLookupViaIs(Mpls::LfibIpLookupVia(ipKey(1), L3::VrfName("green"), Mpls::ipv4_)); }},
      {"route 17 moves to via set 2", [&] { lfib->lfibRouteIs(route(17, 2)); }},
      {"route 16 goes", [&] { lfib->lfibRouteDel(label(16)); }},
   };
   bool stepsOk = true;
   for (Step const& s : steps) {
      std::printf("writer: %s\n", s.what);
      std::fflush(stdout);
      s.change();
      if (!Demo::send(down[1], 'c') || !await()) {
         std::printf("writer: the reader did not follow\n");
         stepsOk = false;
         break;
      }
   }
   Demo::send(down[1], 'd');   // the reader may have gone already: its code tells
   // Serve the tables while the reader leaves.
   int const rc = Demo::wait(pid, "the reader", 30, [] { Tolo::Platform::EventLoop::instance().runOnce(0.01); });
   return stepsOk && rc == 0 ? 0 : 1;
}

} // namespace

int main() { return Demo::run(demo); }
