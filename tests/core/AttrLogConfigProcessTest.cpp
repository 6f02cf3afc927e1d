// Two processes replicate Mpls::Config over a Unix-domain socket: a forked writer changes it at
// random for a few thousand steps; the reader's replica ends equal and its observers saw every
// change, in order.
#include "core/Mpls.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"
#include "support/ConfigChurn.h"
#include "support/AttrLogProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using ConfigChurn::randomStep;
using ConfigChurn::state;
using Mpls::Config;

using AttrLogTestSupport::awaitClosed;
using AttrLogTestSupport::awaitReplicas;
using AttrLogTestSupport::ForkedWriter;

namespace {

constexpr int steps = 4000;
constexpr unsigned seed = 1103;

class Recorder : public Config::NotifieeConst {
public:
   explicit Recorder(Ptr<Config> const& c) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~Recorder() override { isRegisteredNotifieeIs(false); }
   void onMplsRouting() override { add("mplsRouting", notifier()->mplsRouting()); }
   void onMplsRoutingDisabledIntf(Ulvix::IntfId k) override {
      add("disabledIntf " + k.stringValue().str(), notifier()->mplsRoutingDisabledIntf(k));
   }
   void onNexthopResolutionAllowDefaultRoute() override {
      add("nexthop", notifier()->nexthopResolutionAllowDefaultRoute());
   }
   void onMplsLookupLabelCount() override { add("lookupCount", notifier()->mplsLookupLabelCount()); }
   void onLabelRange(Name k) override { add("labelRange " + k.str(), notifier()->labelRange(k).base().value()); }
   void onLabelRangeDefault(Name k) override {
      add("labelRangeDefault " + k.str(), notifier()->labelRangeDefault(k).size());
   }
   void onLabelTerminationTtlMode() override { add("termination", notifier()->labelTerminationTtlMode()); }
   void onLabelPhpTtlMode() override { add("php", notifier()->labelPhpTtlMode()); }
   std::vector<std::string> events;

private:
   void add(std::string what, U64 value) { events.push_back(what + "=" + std::to_string(value)); }
};

void drain(Tolo::Platform::EventLoop& loop, SocketLink& link) {
   while (!link.closed() && (link.demuxer()->out()->queued() || link.demuxer()->flowOutsPending())) {
      loop.runOnce(0.1);
   }
}

int writer(int fd, int control) {
   Tolo::Platform::EventLoop loop;
   SocketLink link(fd, loop, 4096);
   Ptr<Config> c = Mpls::configFactory("mplsConfig");
   Ptr<Entity::KivNboAttrLogSa> sa =
      c->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.demuxer()->out());
   sa->kivInstantiateSerialize();
   drain(loop, link);
   char go = 0;
   if (::read(control, &go, 1) != 1) return 2;
   std::mt19937 rng(seed);
   for (int i = 0; i < steps; ++i) {
      randomStep(*c, rng);
      drain(loop, link);
   }
   int const rc = link.closed() || link.errors() ? 3 : 0;
   sa = nullptr;
   link.close();
   return rc;
}

TEST(AttrLogConfigProcess, WriterChangesConfigAtRandomAndTheReplicaFollows) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      Tolo::Platform::EventLoop loop;
      SocketLink link(w.readerFd(), loop);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      awaitReplicas(loop, link, 1, deadline);
      ASSERT_EQ(link.demuxer()->replicas().size(), 1u);
      Ptr<Config> replica = ptrCast<Config>(link.demuxer()->replicas()[0]);
      ASSERT_TRUE(replica);
      Recorder seen(replica);
      ASSERT_EQ(::write(w.control(), "g", 1), 1);
      awaitClosed(loop, link, deadline);
      EXPECT_TRUE(link.closed());
      EXPECT_EQ(link.errors(), 0u) << link.lastError();

      Ptr<Config> expected = Mpls::configFactory("mplsConfig");
      Recorder expectedEvents(expected);
      std::mt19937 rng(seed);
      for (int i = 0; i < steps; ++i) randomStep(*expected, rng);
      EXPECT_EQ(state(*replica), state(*expected));
      EXPECT_GT(expectedEvents.events.size(), steps / 2u);
      EXPECT_EQ(seen.events, expectedEvents.events);
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
