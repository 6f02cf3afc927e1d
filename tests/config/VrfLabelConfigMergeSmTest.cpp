// Mpls::VrfLabelConfigMergeSm on a local entity manager: the priority rule (static before
// dynamic, two dynamic entries a conflict, withdrawn and logged on every run), the null entry,
// readiness, and the refusals; the lifecycle it shares with the route merge is tested there.
#include "config/VrfLabelConfigMergeSm.h"

#include "Kiv/Exception.h"
#include "Kiv/LogHandle.h"
#include "Orrery/EntityManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kiv;
using Mpls::VrfLabel;
using Mpls::VrfLabelConfig;
using Mpls::VrfLabelConfigInput;
using Mpls::VrfLabelConfigMergeSm;
using Orrery::EntityManager;
using Ulvix::MplsLabel;

namespace {

char const dynamicDir[] = "routing/mpls/vrfLabel/input/dynamic";
// Every entry in these tests that is meant to compete is filed under this one label, so the
// sources differ only in VRF name and dynamic flag.
MplsLabel const L(100);

VrfLabel entry(char const* vrf, bool dynamic) {
   VrfLabel v(L, L3::VrfName(vrf));
   v.dynamicIs(dynamic);
   return v;
}

// Stands still unless outcome() moves it, so the changes inside one step all log at the same
// instant.
double fakeNow = 1000.0;
Seconds fakeClock() { return fakeNow; }

// Installs the fake clock for the length of one test and clears it afterwards, because the clock
// is set through a static call and would otherwise outlive the fixture.
class VrfMerge : public ::testing::Test {
protected:
   VrfMerge() { LogHandle::clockIs(&fakeClock); }
   ~VrfMerge() override { LogHandle::clockIs(nullptr); }

   Ptr<EntityManager> em = EntityManager::local();
   Ptr<VrfLabelConfig> merged = Mpls::vrfLabelConfigFactory("merged");
   Ptr<VrfLabelConfigInput> cli = Mpls::vrfLabelConfigInputFactory("cli");
   Ptr<Dir> dir = em->directory(dynamicDir);
   LogCapture logs;

   // Publishes an empty input under the directory that the merge is given. The tests fill the
   // input through the returned pointer, before or after the merge exists.
   Ptr<VrfLabelConfigInput> source(char const* name) {
      Ptr<VrfLabelConfigInput> in = Mpls::vrfLabelConfigInputFactory(name);
      em->publish(std::string(dynamicDir) + "/" + name, in);
      return in;
   }
   // The merged entry of L as "<vrf>/<s|d>", or "-" when absent; then a step of the clock past
   // the handle's limit, so every conflict of the next step reaches the log.
   std::string outcome() {
      // Reading the outcome has this side effect, so call it exactly once per step, after the
      // change.
      fakeNow += 10.0;
      if (!merged->vrfLabelContains(L)) return "-";
      VrfLabel const v = merged->vrfLabel(L);
      return v.vrfName().str().str() + (v.dynamic() ? "/d" : "/s");
   }
   // The total since the fixture was built; nothing resets it between steps.
   std::size_t logged() const { return logs.records().size(); }
};

TEST_F(VrfMerge, StaticBeforeDynamicAndConflictsWithdrawnAndLogged) {
   Ptr<VrfLabelConfigInput> b = source("b"), c = source("c"), d = source("d");
   Ptr<VrfLabelConfigMergeSm> sm = Mpls::vrfLabelConfigMergeSmFactory(merged, dir, cli, em);
   EXPECT_TRUE(merged->ready());
   struct Step {
      char const* what;
      std::function<void()> change;
      std::string outcome;
      std::size_t logs;   // messages logged so far
   };
   // Each step starts from the state the previous one left, so the order matters and the log
   // counts add up. For example, three dynamic entries cost one message, not one per pair (2 to
   // 3). Removing D then leaves B against C2, which logs the fourth message, and removing C2
   // leaves B alone to win.
   std::vector<Step> const steps = {
      {"{static A}", [&] { cli->vrfLabelIs(entry("A", false)); }, "A/s", 0},
      {"{static A, dynamic B}", [&] { b->vrfLabelIs(entry("B", true)); }, "A/s", 0},
      {"{dynamic B}", [&] { cli->vrfLabelDel(L); }, "B/d", 0},
      {"{dynamic B, dynamic C}", [&] { c->vrfLabelIs(entry("C", true)); }, "-", 1},
      {"a change of one of them logs again", [&] { c->vrfLabelIs(entry("C2", true)); }, "-", 2},
      {"adding static D", [&] { d->vrfLabelIs(entry("D", false)); }, "D/s", 2},
      {"D turned dynamic beside two dynamic ones", [&] { d->vrfLabelIs(entry("D", true)); }, "-", 3},
      {"two of the dynamic ones removed", [&] { d->vrfLabelDel(L); c->vrfLabelDel(L); }, "B/d", 4},
      {"static turned dynamic beside a dynamic", [&] {
          // The static A first wins over B without a message; turning it dynamic makes two dynamic
          // entries, hence the fifth.
          cli->vrfLabelIs(entry("A", false));
          cli->vrfLabelIs(entry("A", true));
       }, "-", 5},
      {"the last ones removed", [&] { cli->vrfLabelDel(L); b->vrfLabelDel(L); }, "-", 5},
   };
   for (Step const& s : steps) {
      SCOPED_TRACE(s.what);
      s.change();
      EXPECT_EQ(outcome(), s.outcome);
      EXPECT_EQ(logged(), s.logs);
   }
   // Once the last source drops the label, the state machine must not keep a source set for it.
   EXPECT_FALSE(sm->sourceSetContains(L));
   ASSERT_FALSE(logs.records().empty());
   LogRecord const& r = logs.records().front();
   EXPECT_EQ(r.key, "ROUTING_MPLS_VRF_LABEL_CONFLICT");
   EXPECT_EQ(r.severity, 4u);
   EXPECT_EQ(r.text, "VRF label 100 cannot be programmed");
}

TEST_F(VrfMerge, ANullEntryCountsAsNoneAndReadinessWaitsForTheMounts) {
   Ptr<VrfLabelConfigInput> b = source("b");
   b->vrfLabelIs(VrfLabel());   // filed under 0x100000, equal to the null value
   b->vrfLabelIs(entry("B", true));
   // Has to precede the factory call: the mounts then stay pending until completeAll(), which
   // makes the not-ready state observable.
   em->synchronousCompletionIs(false);
   Ptr<VrfLabelConfigMergeSm> sm = Mpls::vrfLabelConfigMergeSmFactory(merged, dir, cli, em);
   EXPECT_FALSE(merged->ready());
   em->completeAll();
   EXPECT_TRUE(merged->ready());
   EXPECT_EQ(outcome(), "B/d");
   EXPECT_FALSE(sm->sourceSetContains(MplsLabel(0x100000)));
   // The input holds two members, the null one and B, but only B may reach the merged
   // configuration.
   EXPECT_EQ(merged->vrfLabelSize(), 1u);
}

// Each case passes one null argument and valid others, and compares the whole message. The config
// text comes from a mutator and ends in a stray quote; the mergedConfig text comes from the
// constructor and has none.
TEST_F(VrfMerge, Refusals) {
   try {
      Mpls::vrfLabelConfigMergeSmFactory(merged, dir, Ptr<VrfLabelConfigInput const>(), em);
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_EQ(std::string(e.what()),
                "null _config parameter to mutator for Mpls::VrfLabelConfigMergeSm::config not allowed\"");
   }
   try {
      Mpls::vrfLabelConfigMergeSmFactory(Ptr<VrfLabelConfig>(), dir, cli, em);
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_EQ(std::string(e.what()),
                "null _mergedConfig parameter to constructor for Mpls::VrfLabelConfigMergeSm not allowed");
   }
}

TEST(VrfMergeDeathTest, StartupPreconditions) {
   // In this style the child process runs the test again from its start, so the setup below is
   // executed there as well.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Ptr<EntityManager> em = EntityManager::local();
   Ptr<VrfLabelConfigInput> cli = Mpls::vrfLabelConfigInputFactory("cli");
   Ptr<VrfLabelConfig> withEntry = Mpls::vrfLabelConfigFactory("m");
   // A merged configuration that already holds an entry breaks the precondition. The directory
   // passed below is null too, so the expected pattern ties the death to the entry.
   withEntry->vrfLabelIs(entry("A", false));
   EXPECT_DEATH(Mpls::vrfLabelConfigMergeSmFactory(withEntry, Ptr<Dir const>(), cli, em),
                "Assertion `!mergedConfig\\(\\)->vrfLabels\\(\\)' failed");
}

} // namespace
