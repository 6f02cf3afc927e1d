// Mpls::RouteConfigMergeSm on a local entity manager: start-up and readiness, the merge rule (a
// key merged while exactly one source holds it), failed and missing mounts, removed directory
// entries, replaced inputs, refusals, trace lines and records, and the reactors' lifecycle.
#include "config/MplsRouteConfigMergeSm.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"
#include "Orrery/EntityManager.h"
#include "Scribo/Scribo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Kiv;
using Mpls::Route;
using Mpls::RouteConfig;
using Mpls::RouteConfigInput;
using Mpls::RouteConfigMergeSm;
using Mpls::RouteKeyAndMetric;
using Orrery::EntityManager;

namespace {

// Directory that holds the dynamic sources. An entry name is appended after a slash, so entry a is
// mounted from routing/mpls/route/input/dynamic/a, the path the mount checks below spell out.
char const dynamicDir[] = "routing/mpls/route/input/dynamic";

// The metric is fixed at 0, so two keys are equal exactly when their labels are. mergedRoutes()
// can therefore print the label alone without losing anything.
RouteKeyAndMetric key(U32 label) {
   return RouteKeyAndMetric::fromLabel(Ulvix::MplsLabel(label), Mpls::RouteMetric(0));
}

// The trace lines name a key in this printed form, so expected texts are built from it rather than
// written out by hand.
std::string text(RouteKeyAndMetric const& k) { return Mpls::valueToStrep(k).str(); }

// Gives each test its own entity manager, empty output, operator's input and source directory. A
// test usually publishes its sources, chooses whether mounts complete at once or on demand, and
// then calls start(); what is published before start() counts as present at start and can hold
// back readiness.
class RouteMerge : public ::testing::Test {
protected:
   // Must stay ahead of dir: members are initialised in declaration order, and dir is obtained
   // from this manager.
   Ptr<EntityManager> em = EntityManager::local();
   Ptr<RouteConfig> merged = Mpls::routeConfigFactory("merged");
   Ptr<RouteConfigInput> cli = Mpls::routeConfigInputFactory("cli");
   Ptr<Dir> dir = em->directory(dynamicDir);

   // A dynamic source: its input published under the directory (an entry appears).
   Ptr<RouteConfigInput> source(char const* name, std::vector<U32> labels = {}) {
      Ptr<RouteConfigInput> in = Mpls::routeConfigInputFactory(name);
      for (U32 l : labels) in->routeIs(key(l));
      // The routes are added before the input is published, so a mount that completes
      // synchronously already finds all of them.
      em->publish(std::string(dynamicDir) + "/" + name, in);
      return in;
   }
   // The constructor already looks at the directory and requests mounts, so
   // synchronousCompletionIs and any mount override must be set before this call.
   Ptr<RouteConfigMergeSm> start() {
      return Mpls::routeConfigMergeSmFactory(merged, dir, cli, em);
   }
   // The merged keys, each with the input that owns the referenced route.
   std::vector<std::string> mergedRoutes() const {
      std::vector<std::string> out;
      for (auto i = merged->routeIteratorConst(); i; ++i) {
         // Being referred to by the merged configuration does not change a route's parent, which
         // stays the input that created it. That is what makes the owner readable here; a route
         // with no parent prints as "-".
         Entity const* owner = i->value()->parent();
         out.push_back(std::to_string(i->key().topLabel().value()) + "@" +
                       (owner ? owner->name().str() : std::string("-")));
      }
      // Rows are sorted as text, not by number: "10@a" comes before "2@a". Expected lists must be
      // written in that order.
      std::sort(out.begin(), out.end());
      return out;
   }
};

TEST_F(RouteMerge, WithoutEntriesReadyAtOnceWithTheOperatorsOwnRoutes) {
   cli->routeIs(key(100));
   cli->routeIs(key(200));
   // Each pass has its own output and state machine but shares cli. Key 300 is deleted again at
   // the end of a pass, so the next one also starts with two routes, as the size check needs. The
   // second pass gives a null directory, which is allowed and leaves the operator's input as the
   // one source.
   for (bool withDir : {true, false}) {
      SCOPED_TRACE(withDir);
      Ptr<RouteConfig> out = Mpls::routeConfigFactory("out");
      Ptr<RouteConfigMergeSm> sm = Mpls::routeConfigMergeSmFactory(out, withDir ? Ptr<Dir const>(dir) : Ptr<Dir const>(), cli, em);
      EXPECT_TRUE(out->ready());
      EXPECT_EQ(out->route(key(100)), cli->route(key(100)));   // the very entity, not a copy
      EXPECT_EQ(out->routeSize(), 2u);
      cli->routeIs(key(300));
      EXPECT_EQ(out->route(key(300)), cli->route(key(300)));
      cli->routeDel(key(300));
      EXPECT_FALSE(out->routeContains(key(300)));
   }
   // The operator's input is handed over directly, so with an empty directory there is nothing to
   // mount.
   EXPECT_TRUE(em->mountRequests().empty());
}

TEST_F(RouteMerge, ReadyOnlyOnceEveryEntryPresentAtStartIsMounted) {
   source("a", {1});
   source("b", {2});
   // From here mounts stay queued until completeNext(), which completes one at a time in request
   // order: a, then b. This makes the half-mounted state observable.
   em->synchronousCompletionIs(false);
   Ptr<RouteConfigMergeSm> sm = start();
   ASSERT_EQ(em->mountRequests().size(), 2u);
   EXPECT_EQ(em->mountRequests()[0].request,
             (Orrery::MountRequest{"routing/mpls/route/input/dynamic/a", "Mpls::RouteConfigInput", "r",
                                   Orrery::MountFilter(false)}));
   EXPECT_EQ(em->mountRequests()[1].request.path, "routing/mpls/route/input/dynamic/b");
   for (auto const& c : em->closeCalls()) {
      EXPECT_FALSE(c.flag);
      EXPECT_EQ(c.text, "");
      EXPECT_EQ(c.value, 0.0);
   }
   EXPECT_EQ(sm->pendingMountSize(), 2u);
   EXPECT_FALSE(merged->ready());
   ASSERT_TRUE(em->completeNext());
   // Content and readiness move separately: a's route is merged as soon as a is mounted, while
   // ready stays false until b has completed too.
   EXPECT_FALSE(merged->ready());
   EXPECT_EQ(mergedRoutes(), std::vector<std::string>{"1@a"});
   ASSERT_TRUE(em->completeNext());
   EXPECT_TRUE(merged->ready());
   EXPECT_EQ(mergedRoutes(), (std::vector<std::string>{"1@a", "2@b"}));
}

TEST_F(RouteMerge, SynchronousCompletionInsideTheConstructor) {
   source("a", {1});
   Ptr<RouteConfigMergeSm> sm = start();   // the mounter's reference comes and goes in there
   EXPECT_TRUE(merged->ready());
   EXPECT_EQ(mergedRoutes(), std::vector<std::string>{"1@a"});
   // One reference is the test's own pointer, so no mounter still holds the state machine once its
   // mount is done.
   EXPECT_EQ(sm->references(), 1u);
   source("c", {3});   // added after start: mounted at once, never pending
   EXPECT_EQ(mergedRoutes(), (std::vector<std::string>{"1@a", "3@c"}));
}

TEST_F(RouteMerge, AKeyIsMergedWhileExactlyOneSourceHoldsIt) {
   cli->routeIs(key(10));
   Ptr<RouteConfigInput> a = source("a");
   Ptr<RouteConfigMergeSm> sm = start();
   TraceCapture capture;
   // Switched on after start(), so the merging of key 10 from cli at start-up is not among the
   // captured lines.
   TraceHandle::levelMaskIs("MplsRouteConfigMergeSm", 1u << 1);
   a->routeIs(key(10));   // two sources
   EXPECT_FALSE(merged->routeContains(key(10)));
   cli->routeDel(key(10));   // the other one takes it
   EXPECT_EQ(merged->route(key(10)), a->route(key(10)));
   a->routeDel(key(10));
   EXPECT_FALSE(merged->routeContains(key(10)));
   a->routeIs(key(10));
   // Holding the old route keeps it alive, so its address cannot be reused by the new one and the
   // inequality check below is meaningful.
   Ptr<Route> first = a->route(key(10));
   a->routeDel(key(10));
   a->routeIs(key(10));   // a new entity under the same key
   EXPECT_EQ(merged->route(key(10)), a->route(key(10)));
   EXPECT_NE(merged->route(key(10)), first);
   a->route(key(10))->dynamicIs(true);   // attributes travel through the shared entity
   EXPECT_TRUE(merged->route(key(10))->dynamic());
   // The mask is set by name for the whole process, not for this test, so it has to be cleared or
   // later tests would trace as well.
   TraceHandle::levelMaskIs("MplsRouteConfigMergeSm", 0);
   std::string const k = text(key(10));
   // One line for each change in the number of sources of key 10 after tracing began: 1 to 2
   // removes it, 2 to 1 adds it from a, then 1 to 0 and 0 to 1 twice over. Setting the dynamic
   // flag adds no line, because the merged key set does not change.
   std::vector<std::string> const expected = {
      "setOutputForEntry removed merge confict entry for " + k + " with source count 2",
      "setOutputForEntry add merged config entry for " + k + " from source a",
      "setOutputForEntry removed merge confict entry for " + k + " with source count 0",
      "setOutputForEntry add merged config entry for " + k + " from source a",
      "setOutputForEntry removed merge confict entry for " + k + " with source count 0",
      "setOutputForEntry add merged config entry for " + k + " from source a",
   };
   EXPECT_EQ(capture.texts(), expected);
}

TEST_F(RouteMerge, FailedOrMissingMountsAreRecordedAndReleaseReadiness) {
   struct Case {
      char const* what;
      Orrery::MountStatus status;
      bool nullEntity;
      std::string record;
   };
   // The two ways a mount can yield no input: a status other than success, and success with a null
   // entity. Each leaves its own record.
   std::vector<Case> const cases = {
      {"failed mount", Orrery::MountStatus(0), false, "invalid mountStatus 0 for a"},
      {"no entity", Orrery::mountSuccess(), true, "internal error for a"},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      // A manager for each case keeps the status and entity overrides of one from reaching the
      // next.
      Ptr<EntityManager> m = EntityManager::local();
      Ptr<RouteConfig> out = Mpls::routeConfigFactory("out");
      Ptr<RouteConfigInput> a = Mpls::routeConfigInputFactory("a");
      a->routeIs(key(1));
      m->publish("routing/mpls/route/input/dynamic/a", a);
      m->mountStatusIs("routing/mpls/route/input/dynamic/a", c.status);
      if (c.nullEntity) m->entityOverrideIs("routing/mpls/route/input/dynamic/a", Ptr<Entity>());
      // Capturing must begin before the factory call, since the mount completes, and its failure
      // is recorded, inside the constructor.
      Scribo::TestCapture records;
      Ptr<RouteConfigMergeSm> sm = Mpls::routeConfigMergeSmFactory(out, m->directory(dynamicDir), cli, m);
      EXPECT_EQ(records.texts(), std::vector<std::string>{c.record});
      EXPECT_TRUE(out->ready());   // the failed name no longer holds readiness
      EXPECT_FALSE(out->routeContains(key(1)));
      // The entry's next notification mounts again, and this time it works.
      m->mountStatusDel("routing/mpls/route/input/dynamic/a");
      m->entityOverrideDel("routing/mpls/route/input/dynamic/a");
      // An empty input and then a are published under the same name. The check below passes only
      // if the output ends with a's own route, so the earlier failure must not block the name and
      // the later input must win.
      m->publish("routing/mpls/route/input/dynamic/a", Mpls::routeConfigInputFactory("a"));
      m->publish("routing/mpls/route/input/dynamic/a", a);
      EXPECT_EQ(out->route(key(1)), a->route(key(1)));
   }
}

TEST_F(RouteMerge, ARemovedEntryTakesItsSourceOutOfTheMerge) {
   cli->routeIs(key(1));
   Ptr<RouteConfigInput> a = source("a", {1, 2});
   source("b", {3});
   em->synchronousCompletionIs(false);
   Ptr<RouteConfigMergeSm> sm = start();
   em->completeNext();   // a mounted, b pending
   // Key 1 is held by both cli and a, so it is left out; key 2 has a as its single source.
   EXPECT_EQ(mergedRoutes(), std::vector<std::string>{"2@a"});
   Scribo::TestCapture records;
   em->unpublish("routing/mpls/route/input/dynamic/a");
   EXPECT_EQ(records.texts(), std::vector<std::string>{"unhandled config-input removal of entry a"});
   EXPECT_FALSE(sm->config("a"));
   EXPECT_FALSE(sm->routeConfigContains("a"));
   EXPECT_EQ(mergedRoutes(), std::vector<std::string>{"1@cli"});   // 1 back to the operator, 2 gone
   a->routeIs(key(4));   // no longer followed
   EXPECT_FALSE(merged->routeContains(key(4)));
   // b, pending, goes before its mount completes: readiness no longer waits, the late
   // completion is dropped.
   em->unpublish("routing/mpls/route/input/dynamic/b");
   EXPECT_TRUE(merged->ready());
   // Removing the entry does not withdraw the queued request: it still completes, and the state
   // machine must ignore the result, or b would come back as a source with no entry behind it.
   EXPECT_TRUE(em->completeNext());
   EXPECT_FALSE(sm->config("b"));
   EXPECT_EQ(mergedRoutes(), std::vector<std::string>{"1@cli"});
}

TEST_F(RouteMerge, AReplacedInputIsTakenInWhole) {
   // The operator's input is named like an entry: the mounted input replaces it.
   Ptr<RouteConfigInput> namedA = Mpls::routeConfigInputFactory("a");
   namedA->routeIs(key(1));
   namedA->routeIs(key(2));
   Ptr<RouteConfigInput> a = source("a", {2, 3});
   em->synchronousCompletionIs(false);
   Ptr<RouteConfigMergeSm> sm = Mpls::routeConfigMergeSmFactory(merged, dir, namedA, em);
   // Both inputs are called a, so the printed owner cannot tell them apart. The checks that follow
   // compare route entities instead.
   EXPECT_EQ(mergedRoutes(), (std::vector<std::string>{"1@a", "2@a"}));
   EXPECT_EQ(merged->route(key(2)), namedA->route(key(2)));
   em->completeNext();
   EXPECT_EQ(sm->config("a"), a);
   EXPECT_EQ(sm->routeConfig("a"), a);
   // Each key is now fixed by the mounted input alone.
   EXPECT_FALSE(merged->routeContains(key(1)));
   // Key 2 is in both inputs. Had the replaced one still counted, there would be two sources and
   // no merged route; here the output must also switch to the mounted input's entity.
   EXPECT_EQ(merged->route(key(2)), a->route(key(2)));
   EXPECT_EQ(merged->route(key(3)), a->route(key(3)));
   namedA->routeIs(key(9));   // the replaced input is no longer followed
   EXPECT_FALSE(merged->routeContains(key(9)));
   // The same input again changes nothing.
   sm->configIs(a);
   // Inputs are kept by name, so the mounted one took the place of the other instead of joining
   // it.
   EXPECT_EQ(sm->routeConfigSize(), 1u);
}

TEST_F(RouteMerge, RefusalsAndBrokenPreconditions) {
   struct Case {
      Ptr<RouteConfig> out;
      Ptr<RouteConfigInput const> input;
      Ptr<EntityManager> manager;
      std::string text;
   };
   // A null operator's input is refused by the config mutator, not by the constructor's own
   // parameter checks, so its text names the mutator.
   std::vector<Case> const cases = {
      {Ptr<RouteConfig>(), cli, em,
       "null _mergedConfig parameter to constructor for Mpls::RouteConfigMergeSm not allowed"},
      {merged, cli, Ptr<EntityManager>(),
       "null _entityManager parameter to constructor for Mpls::RouteConfigMergeSm not allowed"},
      {merged, Ptr<RouteConfigInput const>(), em,
       "null _config parameter to mutator for Mpls::RouteConfigMergeSm::config not allowed\""},
   };
   for (Case const& c : cases) {
      try {
         Mpls::routeConfigMergeSmFactory(c.out, dir, c.input, c.manager);
         ADD_FAILURE() << c.text;
      } catch (RangeException const& e) {
         EXPECT_EQ(std::string(e.what()), c.text);
      }
   }
   // Works with the same merged configuration the refused attempts were given, so those must have
   // left it without routes and not ready; start-up asserts both.
   Ptr<RouteConfigMergeSm> sm = start();
   try {
      sm->routeConfigIs(Ptr<RouteConfigInput const>());
      ADD_FAILURE();
   } catch (RangeException const& e) {
      EXPECT_EQ(std::string(e.what()),
                "null _routeConfig parameter to mutator for Mpls::RouteConfigMergeSm::routeConfig not allowed\"");
   }
}

TEST(RouteMergeDeathTest, StartupPreconditions) {
   // In this style the child process runs the test again from its beginning up to the death
   // statement, instead of continuing from a fork of a possibly threaded parent.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   Ptr<EntityManager> em = EntityManager::local();
   Ptr<RouteConfigInput> cli = Mpls::routeConfigInputFactory("cli");
   // Each output breaks one precondition only: m1 has a route but is not ready, m2 is ready but
   // has no routes. The patterns quote the asserted expressions, so rewording those conditions
   // means changing them here.
   Ptr<RouteConfig> withRoute = Mpls::routeConfigFactory("m1");
   withRoute->routeIs(cli->routeIs(key(1)));
   EXPECT_DEATH(Mpls::routeConfigMergeSmFactory(withRoute, Ptr<Dir const>(), cli, em),
                "Assertion `!mergedConfig\\(\\)->routes\\(\\)' failed");
   Ptr<RouteConfig> ready = Mpls::routeConfigFactory("m2");
   ready->readyIs(true);
   EXPECT_DEATH(Mpls::routeConfigMergeSmFactory(ready, Ptr<Dir const>(), cli, em),
                "Assertion `!mergedConfig\\(\\)->ready\\(\\)' failed");
}

TEST_F(RouteMerge, LifecycleTracesAndReflection) {
   Ptr<RouteConfigInput> a = source("a", {1});
   source("b", {2});
   TraceCapture capture;
   TraceHandle::levelMaskIs("MplsRouteConfigMergeSm", 1u << 8);
   // With mounts left pending, the count in the trace climbs to 1 and then 2, and the generic
   // counts further down find two pending mounts and cli as the single followed input.
   em->synchronousCompletionIs(false);
   Ptr<RouteConfigMergeSm> sm = start();
   TraceHandle::levelMaskIs("MplsRouteConfigMergeSm", 0);
   std::vector<std::string> const expected = {
      "handleInitialized", "handleConfigSource for cli", "handlePendingMount pendingMounts 1",
      "handlePendingMount pendingMounts 2", "handlePendingMount pendingMounts 2",
      "handleConfigDirEntry for a", "handleConfigDirEntry for b"};
   EXPECT_EQ(capture.texts(), expected);
   // Reflection: ids from 0x82 with gaps, members and functions by name.
   EXPECT_EQ(RouteConfigMergeSm::_kivType.attr("mergedConfig")->id, 0x82u);
   EXPECT_EQ(RouteConfigMergeSm::_kivType.attr("config")->id, 0x8au);
   EXPECT_EQ(RouteConfigMergeSm::_kivType.attr("routeConfig")->id, 0x8fu);
   EXPECT_EQ(RouteConfigMergeSm::_kivType.attr("initialized")->id, 0x92u);
   EXPECT_EQ(RouteConfigMergeSm::_kivType.attr("handleInitialized")->id, 0x93u);
   EXPECT_EQ(Mpls::RouteConfigMounter::_kivType.attr("mergeSm")->id, 0x182u);
   Ptr<GenericIf> g = genericIfOf(sm);
   EXPECT_EQ(genericCall(*g, "configPath", GenericIfArgs{genericIfOf(Name("x"))})->value<String>(
                &Builtin<String>::_kivType),
             "routing/mpls/route/input/dynamic/x");
   EXPECT_EQ(genericCount(*g, "pendingMount"), 2u);
   EXPECT_EQ(genericGet(*g, "routeConfig", genericIfOf(Name("cli")).ptr())->object<RouteConfigInput>(), cli);
   EXPECT_EQ(genericCount(*g, "routeConfig"), 1u);
   std::vector<std::string> followed;
   for (GenericIfIterator i(g, "routeConfig"); i; ++i) {
      followed.push_back(i.key()->value<Name>(&Builtin<Name>::_kivType).str() + "=" +
                         i.value()->object<RouteConfigInput>()->name().str());
   }
   EXPECT_EQ(followed, std::vector<std::string>{"cli=cli"});   // each member as the input it follows
   // Dropped so that the generic handle cannot keep the state machine alive past the release of sm
   // below.
   g = nullptr;
   // The mounters hold the state machine until their mounts complete.
   U32 const held = sm->references();
   em->completeAll();
   // Two mounts were pending, and each mounter gives up one reference as it completes.
   EXPECT_EQ(sm->references(), held - 2);
   EXPECT_TRUE(merged->ready());
   // Releasing the state machine keeps the output; its reactors stop following.
   sm = nullptr;
   EXPECT_TRUE(merged->ready());
   EXPECT_EQ(mergedRoutes(), (std::vector<std::string>{"1@a", "2@b"}));
   a->routeDel(key(1));
   // The route is gone from a but stays in the output, since nothing is left to pass the deletion
   // on. Whoever needs the merge to stay current must keep the state machine alive.
   EXPECT_TRUE(merged->routeContains(key(1)));
}

} // namespace
