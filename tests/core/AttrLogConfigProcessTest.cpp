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

using AttrLogTestSupport::Churn;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;

namespace {

// One plan drives both the forked writer and the replay in the test, so both make the same random
// changes.
constexpr Churn plan{4000, 1103};

// Stores the value read during each notification beside the name, so a change heard late or merged
// with a later one gives a different list.
class Recorder : public Config::NotifieeConst {
public:
   explicit Recorder(Ptr<Config> const& c) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   // Unregisters while the handlers and the event list still exist, before the base class is torn
   // down.
   ~Recorder() override { isRegisteredNotifieeIs(false); }
   void onMplsRouting() override { add("mplsRouting", notifier()->mplsRouting()); }
   void onMplsRoutingDisabledIntf(Ulvix::IntfId k) override {
      add("disabledIntf " + k.stringValue().str(), notifier()->mplsRoutingDisabledIntf(k));
   }
   void onNexthopResolutionAllowDefaultRoute() override {
      add("nexthop", notifier()->nexthopResolutionAllowDefaultRoute());
   }
   void onMplsLookupLabelCount() override { add("lookupCount", notifier()->mplsLookupLabelCount()); }
   // A range is recorded by its base here and by its size in the default's handler below.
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

// Runs in the forked child. The entity is published before the changes begin, and the function's
// result is that of the churn.
int writer(int fd, int control) {
   WriterSide out(fd, 4096);
   Ptr<Config> c = Mpls::configFactory("mplsConfig");
   out.publish({c});
   return out.churn(control, plan, [&](std::mt19937& rng) { randomStep(*c, rng); });
}

TEST(AttrLogConfigProcess, WriterChangesConfigAtRandomAndTheReplicaFollows) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(40));
      ASSERT_EQ(r.awaitReplicas(1), 1u);
      Ptr<Config> replica = r.replica<Config>(0);
      ASSERT_TRUE(replica);
      // The observer has to be in place before go() releases the writer, or the first changes
      // would be missing from its list.
      Recorder seen(replica);
      ASSERT_TRUE(r.go());
      EXPECT_TRUE(r.awaitCleanClose());

      Ptr<Config> expected = Mpls::configFactory("mplsConfig");
      Recorder expectedEvents(expected);
      // Repeats the writer's steps on a local entity, giving the expected state and events without
      // asking the other process.
      plan.replay([&](std::mt19937& rng) { randomStep(*expected, rng); });
      EXPECT_EQ(state(*replica), state(*expected));
      // Guards against an empty comparison: 4000 steps have to give more than 2000 events.
      EXPECT_GT(expectedEvents.events.size(), plan.steps / 2u);
      EXPECT_EQ(seen.events, expectedEvents.events);
   }
   // Checked after the inner block has closed the reader's side.
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
