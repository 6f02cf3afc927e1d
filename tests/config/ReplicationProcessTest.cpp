// Two processes replicate a route configuration input, a merged route configuration that refers
// to the input's routes, and a VRF-label input over a Unix-domain socket: a forked writer changes
// them at random (routes, their dynamic flags and vias, the references, the VRF labels); the
// reader's replicas end equal, and observers of the replicas, down to each route, saw the same
// changes in the same order as observers of the writer's own entities. And a merged
// configuration that reaches the reader before its input: its routes arrive first as orphans,
// then as the input's children, and stay one replica each, so the merged configuration follows
// every later change of them.
#include "config/Mpls.h"
#include "config/VrfLabel.h"

#include "Kiv/AttrLogTransport.h"
#include "Kiv/StreamAdapter.h"
#include "Tolo/EventLoop.h"
#include "support/AttrLogProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using Mpls::Route;
using Mpls::RouteConfig;
using Mpls::RouteConfigInput;
using Mpls::RouteKeyAndMetric;
using Ulvix::MplsLabel;

using AttrLogTestSupport::Churn;
using AttrLogTestSupport::ForkedWriter;
using AttrLogTestSupport::ReaderSide;
using AttrLogTestSupport::WriterSide;

namespace {

constexpr Churn plan{1200, 6011};

using Log = std::vector<std::string>;

RouteKeyAndMetric key(U32 label) {
   return RouteKeyAndMetric::fromLabel(MplsLabel(16 + label % 12), Mpls::RouteMetric(U8(label % 2)));
}

Mpls::Via via(U32 n) {
   return Mpls::Via(Ulvix::IpGenAddr(), Ulvix::MplsLabelAction::swap, MplsLabel(1000 + n), n % 2 == 0);
}

std::string name(RouteKeyAndMetric const& k) { return valueToStrep(k).str(); }

class RouteRecorder : public Route::NotifieeConst {
public:
   RouteRecorder(Ptr<Route> const& r, Log& log) : log_(log), where_(name(r->key())) {
      notifierIs(r);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~RouteRecorder() override { isRegisteredNotifieeIs(false); }
   void onDynamic() override { log_.push_back(where_ + " dynamic " + (notifier()->dynamic() ? "1" : "0")); }
   void onVia(Mpls::Via const& v) override {
      log_.push_back(where_ + " via " + valueToStrep(v).str() + (notifier()->viaContains(v) ? (notifier()->via(v) ? " =1" : " =0") : " gone"));
   }

private:
   Log& log_;
   std::string where_;
};

// Follows the input and, as routes appear, each route.
class InputRecorder : public RouteConfigInput::NotifieeConst {
public:
   InputRecorder(Ptr<RouteConfigInput> const& in, Log& log) : log_(log) {
      notifierIs(in);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~InputRecorder() override { isRegisteredNotifieeIs(false); }
   void onRoute(RouteKeyAndMetric const& k) override {
      Ptr<Route> r = notifier()->route(k);
      log_.push_back("input " + name(k) + (r ? " +" : " -"));
      routes_.erase(name(k));
      if (r) routes_.emplace(name(k), allocate<RouteRecorder>(r, log_));
   }

private:
   Log& log_;
   std::map<std::string, Ptr<RouteRecorder>> routes_;
};

class MergedRecorder : public RouteConfig::NotifieeConst {
public:
   MergedRecorder(Ptr<RouteConfig> const& c, Log& log) : log_(log) {
      notifierIs(c);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~MergedRecorder() override { isRegisteredNotifieeIs(false); }
   void onReady() override { log_.push_back(std::string("merged ready ") + (notifier()->ready() ? "1" : "0")); }
   void onRoute(RouteKeyAndMetric const& k) override { log_.push_back("merged " + name(k) + (notifier()->route(k) ? " +" : " -")); }

private:
   Log& log_;
};

class VrfRecorder : public Mpls::VrfLabelConfigInput::NotifieeConst {
public:
   VrfRecorder(Ptr<Mpls::VrfLabelConfigInput> const& v, Log& log) : log_(log) {
      notifierIs(v);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~VrfRecorder() override { isRegisteredNotifieeIs(false); }
   void onVrfLabel(MplsLabel l) override { log_.push_back("vrf " + valueToStrep(notifier()->vrfLabel(l)).str() + " @" + std::to_string(l.value())); }

private:
   Log& log_;
};

struct Trees {
   Ptr<RouteConfigInput> input;
   Ptr<RouteConfig> merged;
   Ptr<Mpls::VrfLabelConfigInput> vrf;
};

Trees fresh() {
   return {Mpls::routeConfigInputFactory("static"), Mpls::routeConfigFactory("merged"),
           Mpls::vrfLabelConfigInputFactory("vrf")};
}

void randomStep(Trees& t, std::mt19937& rng) {
   U32 const k = rng() % 24;
   switch (rng() % 8) {
   case 0:
   case 1: t.input->routeIs(key(k)); break;
   case 2:
      t.merged->routeDel(key(k));   // the merged configuration lets go of a route its input drops
      t.input->routeDel(key(k));
      break;
   case 3:
      if (Ptr<Route> r = t.input->route(key(k))) r->dynamicIs(rng() % 2);
      break;
   case 4:
      if (Ptr<Route> r = t.input->route(key(k))) {
         if (rng() % 3) r->viaIs(via(rng() % 6), rng() % 2);
         else r->viaDel(via(rng() % 6));
      }
      break;
   case 5:
      if (Ptr<Route> r = t.input->route(key(k))) t.merged->routeIs(r);
      else t.merged->routeDel(key(k));
      break;
   case 6: {
      Mpls::VrfLabel v{MplsLabel(100 + rng() % 10), L3::VrfName(("vrf" + std::to_string(rng() % 3)).c_str())};
      v.dynamicIs(rng() % 2);
      t.vrf->vrfLabelIs(v);
      break;
   }
   default:
      if (rng() % 4 == 0) t.merged->readyIs(rng() % 2);
      else t.vrf->vrfLabelDel(MplsLabel(100 + rng() % 10));
   }
}

std::string state(Trees const& t) {
   std::vector<std::string> rows;
   for (auto i = t.input->routeIteratorConst(); i; ++i) {
      std::string row = "input " + name(i->key()) + (i->value()->dynamic() ? " D" : " S");
      std::vector<std::string> vias;
      for (auto v = i->value()->viaIteratorConst(); v; ++v) vias.push_back(valueToStrep(v->key()).str() + (v->value() ? "=1" : "=0"));
      std::sort(vias.begin(), vias.end());
      for (auto const& v : vias) row += " " + v;
      rows.push_back(row);
   }
   for (auto i = t.merged->routeIteratorConst(); i; ++i) {
      rows.push_back("merged " + name(i->key()) + (i->value() == t.input->route(i->key()) ? " own" : " other"));
   }
   for (auto i = t.vrf->vrfLabelIteratorConst(); i; ++i) rows.push_back("vrf " + valueToStrep(i->value()).str());
   std::sort(rows.begin(), rows.end());
   std::string out = t.merged->ready() ? "ready\n" : "";
   for (auto const& r : rows) out += r + "\n";
   return out;
}

int writer(int fd, int control) {
   WriterSide out(fd, 2048);
   Trees t = fresh();
   out.publish({t.input, t.merged, t.vrf});
   return out.churn(control, plan, [&](std::mt19937& rng) { randomStep(t, rng); });
}

TEST(RouteConfigReplicationProcess, WriterChurnsRoutesReferencesAndVrfLabelsAndTheReplicasFollow) {
   ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(3), 3u);
      Trees got{r.replica<RouteConfigInput>(0), r.replica<RouteConfig>(1), r.replica<Mpls::VrfLabelConfigInput>(2)};
      ASSERT_TRUE(got.input && got.merged && got.vrf);
      Log seen;
      {
         InputRecorder a(got.input, seen);
         MergedRecorder b(got.merged, seen);
         VrfRecorder c(got.vrf, seen);
         ASSERT_TRUE(r.go());
         EXPECT_TRUE(r.awaitCleanClose());
      }
      Trees expected = fresh();
      Log log;
      {
         InputRecorder a(expected.input, log);
         MergedRecorder b(expected.merged, log);
         VrfRecorder c(expected.vrf, log);
         plan.replay([&](std::mt19937& rng) { randomStep(expected, rng); });
      }
      EXPECT_EQ(state(got), state(expected));
      EXPECT_GT(log.size(), plan.steps / 3u);
      EXPECT_EQ(seen, log);
   }
   EXPECT_TRUE(w.exitedCleanly());
}

constexpr U32 mergedFirstRoutes = 6;

// Publishes the merged configuration first (its routes go out as orphans, their input not being on
// the link yet), then the input (its child records name the same routes), then waits for the go
// byte and changes every route.
int mergedFirstWriter(int fd, int control) {
   WriterSide out(fd, 1 << 16);
   Ptr<RouteConfigInput> input = Mpls::routeConfigInputFactory("static");
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   for (U32 k = 0; k < mergedFirstRoutes; ++k) {
      Ptr<Route> r = input->routeIs(key(k));
      r->viaIs(via(k), true);
      merged->routeIs(r);
   }
   out.publish({merged});
   out.drain();
   out.publish({input});
   out.drain();
   if (!AttrLogTestSupport::awaitGo(control)) return 2;
   for (U32 k = 0; k < mergedFirstRoutes; ++k) {
      Ptr<Route> r = input->route(key(k));
      r->dynamicIs(true);
      r->viaIs(via(k + 1), k % 2 == 0);
      r->viaDel(via(k));
   }
   out.drain();
   return out.finish();
}

TEST(RouteConfigReplicationProcess, AMergedConfigurationSentBeforeItsInputFollowsEveryChangeOfItsRoutes) {
   ForkedWriter w(mergedFirstWriter);
   ASSERT_GE(w.pid(), 0);
   {
      ReaderSide r(w, std::chrono::seconds(60));
      Ptr<RouteConfig> merged;
      Ptr<RouteConfigInput> input;
      while (!(input && input->routeSize() == mergedFirstRoutes) && std::chrono::steady_clock::now() < r.deadline()) {
         r.loop().runOnce(0.1);
         for (Ptr<Entity> const& e : r.link().demuxer()->replicas()) {
            if (!merged) merged = ptrCast<RouteConfig>(e);
            if (!input) input = ptrCast<RouteConfigInput>(e);
         }
      }
      ASSERT_TRUE(merged && input);
      ASSERT_EQ(input->routeSize(), mergedFirstRoutes);
      // One replica per entity id: the merged configuration holds the input's own routes, and the
      // link lists no route of its own any more.
      for (U32 k = 0; k < mergedFirstRoutes; ++k) {
         ASSERT_TRUE(merged->route(key(k))) << k;
         EXPECT_EQ(merged->route(key(k)).ptr(), input->route(key(k)).ptr()) << k;
         EXPECT_EQ(merged->route(key(k))->parent(), input.ptr()) << k;
      }
      EXPECT_EQ(r.link().demuxer()->replicas().size(), 2u);
      ASSERT_TRUE(r.go());
      EXPECT_TRUE(r.awaitCleanClose());
      for (U32 k = 0; k < mergedFirstRoutes; ++k) {
         Ptr<Route const> m = merged->route(key(k));
         ASSERT_TRUE(m) << k;
         EXPECT_TRUE(m->dynamic()) << k;
         EXPECT_FALSE(m->viaContains(via(k))) << k;
         ASSERT_TRUE(m->viaContains(via(k + 1))) << k;
         EXPECT_EQ(m->via(via(k + 1)), k % 2 == 0) << k;
      }
   }
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
