// Mpls::MplsConfigCopyHandler and Mpls::CopyHandlerDir: the route configuration copy (removals,
// creations, generic copies under their paths, the answer), the filter and the directory's
// handler, refusals, trace lines and reflection; with the CLI session library's generic copy.
#include "config/MplsCopy.h"

#include "Cli/Session/EntityCopy.h"
#include "Kiv/Dir.h"
#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/TraceHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kiv;
using Cli::Session::EntityCopy;
using Mpls::CopyHandlerDir;
using Mpls::MplsConfigCopyHandler;
using Mpls::Route;
using Mpls::RouteConfigInput;
using Mpls::RouteKeyAndMetric;
using Ulvix::MplsLabel;

namespace {

// The metric is fixed at 0, so equal labels give equal keys. That is how a route of the source and
// one of the destination count as the same route in these tests.
RouteKeyAndMetric key(U32 label) {
   return RouteKeyAndMetric::fromLabel(MplsLabel(label), Mpls::RouteMetric(0));
}

// Only the outgoing label varies, so via(3) built again later equals the one stored earlier and
// viaContains can look it up by value.
Mpls::Via via(U32 outLabel) {
   return Mpls::Via(Ulvix::IpGenAddr(), Ulvix::MplsLabelAction::swap, MplsLabel(outLabel), false);
}

std::string text(RouteKeyAndMetric const& k) { return Mpls::valueToStrep(k).str(); }

// An empty vias list leaves the route with its flag alone; the tests use that where a route must
// exist but its vias do not matter.
Ptr<Route> addRoute(Ptr<RouteConfigInput> const& in, U32 label, bool dynamic, std::vector<U32> vias) {
   Ptr<Route> r = in->routeIs(key(label));
   r->dynamicIs(dynamic);
   for (U32 v : vias) r->viaIs(via(v), true);
   return r;
}

// The route keys an input's observers hear about, "+" for a present route, "-" for a removed one.
class InputEvents : public RouteConfigInput::NotifieeConst {
public:
   explicit InputEvents(Ptr<RouteConfigInput> const& in) {
      notifierIs(in);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
   }
   // Unregisters while events still exists: members are destroyed after this body, so a
   // notification arriving later would write into a dead vector.
   ~InputEvents() override { isRegisteredNotifieeIs(false); }
   void onRoute(RouteKeyAndMetric const& k) override {
      // The callback carries only the key, so the sign comes from asking the input at that moment.
      // A removal shows as "-" because the route is already gone when observers are told.
      events.push_back(std::to_string(k.topLabel().value()) + (notifier()->routeContains(k) ? "+" : "-"));
   }
   std::vector<std::string> events;
};

// The test framework builds a new fixture for every test, so the inputs start without routes and
// the calls recorded by ec start empty.
class CopyHandler : public ::testing::Test {
protected:
   Ptr<MplsConfigCopyHandler> handler = Mpls::mplsConfigCopyHandlerFactory();
   Ptr<EntityCopy> ec = Cli::Session::entityCopyFactory();
   Ptr<RouteConfigInput> dest = Mpls::routeConfigInputFactory("dest");
   Ptr<RouteConfigInput> src = Mpls::routeConfigInputFactory("src");
};

TEST_F(CopyHandler, RemovesStaleKeepsDynamicCreatesAndCopiesUnderRoutePaths) {
   handler->initialize();
   addRoute(dest, 100, false, {1});        // A: static, absent from the source: removed
   addRoute(dest, 200, true, {2});         // B: dynamic: kept
   addRoute(dest, 300, false, {3, 4});     // C: copied onto (via 3 kept, 4 removed, 5 added)
   addRoute(src, 300, true, {3, 5});
   addRoute(src, 400, false, {6});         // D: created and copied
   // Registered after the setup, so the routes added above leave no events and the list holds just
   // what handleEntity does.
   InputEvents events(dest);

   EXPECT_TRUE(handler->handleEntity(ec, dest, src, "P"));

   // Labels 200 and 300 are absent: the dynamic route is left alone, and 300 is changed in place
   // rather than removed and created again, so its presence never changes.
   EXPECT_EQ(events.events, (std::vector<std::string>{"100-", "400+"}));   // removal before creation
   EXPECT_FALSE(dest->routeContains(key(100)));
   ASSERT_TRUE(dest->route(key(200)));
   EXPECT_TRUE(dest->route(key(200))->viaContains(via(2)));
   Ptr<Route> c = dest->route(key(300)), d = dest->route(key(400));
   ASSERT_TRUE(c && d);
   EXPECT_TRUE(c->dynamic());              // the source's flag is copied, dynamic or not
   EXPECT_TRUE(c->viaContains(via(3)) && c->viaContains(via(5)) && !c->viaContains(via(4)));
   EXPECT_EQ(c->viaSize(), 2u);
   EXPECT_TRUE(d->viaContains(via(6)) && !d->dynamic());

   // The input first, with the handler's filter, then each source route, without one.
   auto const& calls = ec->calls();
   // One call for the input plus one for each of the source's two routes, 300 and 400. Destination
   // route 200 has no source counterpart and so causes no call.
   ASSERT_EQ(calls.size(), 3u);
   EXPECT_EQ(calls[0].dest, dest);
   EXPECT_EQ(calls[0].src, src);
   EXPECT_EQ(calls[0].path, "P");
   EXPECT_EQ(calls[0].filter, handler->filteredAttribute());
   // The route differences are withheld from this call by the filter, and it reports no change
   // even though the two inputs have different names.
   EXPECT_FALSE(calls[0].changed);
   std::vector<std::string> paths;
   for (std::size_t i = 1; i < calls.size(); ++i) {
      EXPECT_FALSE(calls[i].filter);
      // Both route copies change something: 300 gains the dynamic flag and swaps via 4 for via 5,
      // and the newly created 400 receives via 6.
      EXPECT_TRUE(calls[i].changed);
      // The cast is unchecked and relies on the loop starting at 1: the source of call 0 is the
      // input, not a Route. The key read from the source route then finds the destination route
      // that must have been passed.
      EXPECT_EQ(calls[i].dest, dest->route(static_cast<Route const&>(*calls[i].src).key()));
      paths.push_back(calls[i].path.str());
   }
   std::vector<std::string> expected;
   // The expected paths are built by walking the source, so the test demands the source's own
   // iteration order without assuming that it is ascending by label.
   for (auto i = src->routeIteratorConst(); i; ++i) expected.push_back("P.route/" + text(i->key()));
   EXPECT_EQ(paths, expected);
}

TEST_F(CopyHandler, AnswerFollowsWhatChanged) {
   handler->initialize();
   struct Case {
      char const* what;
      std::vector<std::pair<U32, bool>> destRoutes, srcRoutes;   // label, dynamic (via = label)
      bool changed;
      std::vector<U32> after;
   };
   // The fourth case separates creation from copying. Label 0 is static and has no vias, so its
   // copy brings nothing new, and the true answer can come only from the route having been
   // created.
   std::vector<Case> const cases = {
      {"empty source: static routes go, dynamic ones stay", {{1, false}, {2, true}}, {}, true, {2}},
      {"identical trees", {{1, false}, {2, true}}, {{1, false}, {2, true}}, false, {1, 2}},
      {"only a dynamic route the source lacks", {{2, true}}, {}, false, {2}},
      {"a created route whose copy changes nothing", {}, {{0, false}}, true, {0}},
      {"both empty", {}, {}, false, {}},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      // Only the inputs are new for each case. The handler, its filter and ec carry over, so the
      // answer must reflect this call's changes and not those of earlier cases.
      Ptr<RouteConfigInput> d = Mpls::routeConfigInputFactory("d"), s = Mpls::routeConfigInputFactory("s");
      // The label doubles as the outgoing label of the single via, and 0 means no via. The source
      // loop uses the same rule, so equal label and flag pairs describe identical routes.
      for (auto [l, dyn] : c.destRoutes) addRoute(d, l, dyn, l ? std::vector<U32>{l} : std::vector<U32>{});
      for (auto [l, dyn] : c.srcRoutes) addRoute(s, l, dyn, l ? std::vector<U32>{l} : std::vector<U32>{});
      EXPECT_EQ(handler->handleEntity(ec, d, s, "x"), c.changed);
      std::vector<U32> after;
      // Covers labels 0 to 2, the range the table uses. A case with a higher label needs a higher
      // bound, or its route would go unseen.
      for (U32 l = 0; l < 3; ++l) {
         if (d->routeContains(key(l))) after.push_back(l);
      }
      EXPECT_EQ(after, c.after);
   }
}

TEST_F(CopyHandler, RefusesOtherEntitiesAndCopiesNothing) {
   handler->initialize();
   // The source stays empty, so a copy that got started would remove this static route. Its
   // survival at the end shows that the arguments are checked before anything is removed.
   addRoute(dest, 100, false, {});
   Ptr<Mpls::RouteConfig> merged = Mpls::routeConfigFactory("merged");
   struct Case {
      Ptr<Entity> d;
      Ptr<Entity const> s;
      std::string text;
   };
   // Each case has one bad argument, so the texts say which side was refused, and a missing entity
   // reads differently from one of the wrong type. Which side is checked first is not covered.
   std::vector<Case> const cases = {
      {Ptr<Entity>(), src, "dest: nothing given where Mpls::RouteConfigInput is expected"},
      {merged, src, "dest: Mpls::RouteConfig given where Mpls::RouteConfigInput is expected"},
      {dest, Ptr<Entity const>(), "src: nothing given where Mpls::RouteConfigInput is expected"},
      {dest, merged, "src: Mpls::RouteConfig given where Mpls::RouteConfigInput is expected"},
   };
   for (Case const& c : cases) {
      try {
         handler->handleEntity(ec, c.d, c.s, "P");
         // Reached only when nothing was thrown; without it, an accepted bad argument would pass
         // silently.
         ADD_FAILURE() << "no error for " << c.text;
      } catch (TypeException const& e) {
         EXPECT_EQ(std::string(e.what()), c.text);
      }
   }
   EXPECT_TRUE(ec->calls().empty());
   EXPECT_TRUE(dest->routeContains(key(100)));
}

TEST_F(CopyHandler, WithoutInitializeTheRoutesNeverReachTheGenericCopy) {
   addRoute(src, 100, false, {1});
   EXPECT_FALSE(handler->filteredAttribute());
   EXPECT_TRUE(handler->handleEntity(ec, dest, src, "P"));
   // handleEntity has made the filter itself, with "route" in it. Without that, the generic copy
   // of the input would throw as in the block below.
   ASSERT_TRUE(handler->filteredAttribute());
   EXPECT_TRUE(handler->filteredAttribute()->attributeName("route"));
   EXPECT_TRUE(dest->route(key(100))->viaContains(via(1)));
   // The generic copy on its own refuses what it cannot copy, by name.
   try {
      ec->doCopyEntityAttrs(dest, src, "Q", Ptr<Cli::Session::AttributeFilter const>());
      ADD_FAILURE() << "the child collection was copied";
   } catch (InternalException const& e) {
      EXPECT_EQ(std::string(e.what()), "cannot copy Mpls::RouteConfigInput::route at Q: not a value attribute");
   }
   Ptr<Mpls::RouteConfig> m1 = Mpls::routeConfigFactory("m1"), m2 = Mpls::routeConfigFactory("m2");
   // Neither configuration was given a route, so the refusal depends on the type's attributes and
   // not on what they hold.
   EXPECT_THROW(ec->doCopyEntityAttrs(m1, m2, "R", Ptr<Cli::Session::AttributeFilter const>()), InternalException);
}

// Observers of the handler and of the directory: each creation and removal notified once.
class HandlerEvents : public MplsConfigCopyHandler::NotifieeConst {
public:
   explicit HandlerEvents(Ptr<MplsConfigCopyHandler> const& h) {
      notifierIs(h);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      isWeakNotifierIs(true);
   }
   ~HandlerEvents() override { isRegisteredNotifieeIs(false); }
   // Creation and removal both arrive here and are not told apart, so the tests check the running
   // count after each step.
   void onFilteredAttribute() override { ++count; }
   int count = 0;
};

class DirEvents : public CopyHandlerDir::NotifieeConst {
public:
   explicit DirEvents(Ptr<CopyHandlerDir> const& d) {
      notifierIs(d);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
      // The observer must not keep the directory alive: the next test drops its last strong
      // reference while one of these is still registered and expects the destruction to happen and
      // be reported.
      isWeakNotifierIs(true);
   }
   ~DirEvents() override { isRegisteredNotifieeIs(false); }
   void onCopyHandler() override { events.push_back(notifier()->copyHandler() ? "+" : "-"); }
   std::vector<std::string> events;
};

TEST_F(CopyHandler, FilterAndDirectoryHandlerAreMadeOnce) {
   HandlerEvents he(handler);
   handler->initialize();
   Ptr<Cli::Session::AttributeFilter> filter = handler->filteredAttribute();
   // The second call must reuse the filter: same object, still one name, and still one
   // notification.
   handler->initialize();
   EXPECT_EQ(handler->filteredAttribute(), filter);
   EXPECT_EQ(filter->attributeNames(), 1u);
   EXPECT_TRUE(filter->attributeName("route"));
   EXPECT_EQ(he.count, 1);
   EXPECT_EQ(filter->parent(), handler.ptr());
   // 514 is the id of filteredAttribute in the handler's type record, so the child knows which
   // attribute of its parent holds it.
   EXPECT_EQ(filter->parentAttrId(), 514u);
   EXPECT_EQ(handler->filteredAttributeDel(), filter);
   EXPECT_FALSE(filter->parent());
   EXPECT_FALSE(handler->filteredAttributeDel());
   // One creation and one removal make two. The second delete found nothing, returned null and
   // notified nobody.
   EXPECT_EQ(he.count, 2);

   Ptr<CopyHandlerDir> dir = Mpls::copyHandlerDirFactory("copy");
   EXPECT_FALSE(dir->copyHandler());
   {
      DirEvents de(dir);
      Ptr<MplsConfigCopyHandler> h = dir->copyHandlerIs();
      // Asking again returns the existing handler without an event, which is why the list below
      // has one "+" before the "-".
      EXPECT_EQ(dir->copyHandlerIs(), h);
      EXPECT_FALSE(h->filteredAttribute());   // no initialize() on creation
      EXPECT_EQ(h->parent(), dir.ptr());
      EXPECT_EQ(h->parentAttrId(), 258u);
      EXPECT_EQ(h->fullName(), "copy/");
      EXPECT_EQ(dir->copyHandlerDel(), h);
      EXPECT_FALSE(h->parent());
      // Creates a handler again after the removal; it is the one the directory still owns when it
      // is destroyed below.
      dir->copyHandlerIs();
      EXPECT_EQ(de.events, (std::vector<std::string>{"+", "-", "+"}));
   }
   // Destroying the directory removes its handler, observers told.
   Ptr<MplsConfigCopyHandler> h = dir->copyHandler();
   DirEvents last(dir);
   // h keeps the handler alive past its directory, so its cleared parent can still be read
   // afterwards.
   dir = nullptr;
   EXPECT_FALSE(h->parent());
   EXPECT_EQ(last.events, std::vector<std::string>{"-"});
}

TEST_F(CopyHandler, TraceLinesAtLevel8) {
   handler->initialize();
   Ptr<Kiv::Dir> top = allocate<Kiv::Dir>("top");
   top->entryIs(dest);
   top->entryIs(src);
   addRoute(src, 100, false, {});
   addRoute(src, 200, false, {});
   // This untraced run already creates both routes in the destination. The traced run therefore
   // has nothing to create, yet still writes a line per source route.
   TraceCapture capture;
   handler->handleEntity(ec, dest, src, "P");
   EXPECT_TRUE(capture.records().empty());   // off by default
   // The mask has one bit per level, so 1 shifted by 8 enables level 8 alone. It is set by handle
   // name outside the fixture, hence the reset to 0 after the call.
   TraceHandle::levelMaskIs("MplsCopy", 1u << 8);
   handler->handleEntity(ec, dest, src, "P");
   TraceHandle::levelMaskIs("MplsCopy", 0);
   std::vector<std::string> expected = {
      "virtual bool Mpls::MplsConfigCopyHandler::handleEntity(const Ptr&, const Ptr&, const PtrConst&, "
      "Kiv::String): top/src-->top/dest"};
   for (auto i = src->routeIteratorConst(); i; ++i) expected.push_back("Copying route" + text(i->key()));
   EXPECT_EQ(capture.texts(), expected);
   for (auto const& r : capture.records()) {
      EXPECT_EQ(r.level, 8u);
      EXPECT_EQ(r.unit, "MplsCopy");
      EXPECT_EQ(r.function, "handleEntity");
   }
}

class Raw : public GenericIf::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   // Keeps the attribute id and whether the notification was keyed, and ignores the value pointer,
   // so 392 with a key becomes "392k".
   void onRawAttribute(U32 id, void const*, bool keyed) override {
      events.push_back(std::to_string(id) + (keyed ? "k" : ""));
   }
   std::vector<std::string> events;
};

TEST_F(CopyHandler, Reflection) {
   Ptr<GenericIf> built = genericIfNew("Mpls::MplsConfigCopyHandler", GenericIfArgs{});
   Ptr<MplsConfigCopyHandler> h = built->object<MplsConfigCopyHandler>();
   ASSERT_TRUE(h);
   EXPECT_FALSE(h->filteredAttribute());
   Ptr<GenericIf> gh = genericIfOf(h);
   // 514: read, create, delete; other operations refused.
   EXPECT_FALSE(genericGet(*gh, "filteredAttribute"));
   // Set takes no value here: it creates the child, as filteredAttributeIs() does. The two methods
   // further down refuse attribute operations and are reached through genericCall instead.
   genericAttributeOp(*gh, "filteredAttribute", GenericIf::opSet);
   EXPECT_TRUE(h->filteredAttribute());
   EXPECT_EQ(genericGet(*gh, "filteredAttribute")->object<Cli::Session::AttributeFilter>(), h->filteredAttribute());
   EXPECT_THROW(genericAttributeOp(*gh, "filteredAttribute", GenericIf::opCount), NotSupportedException);
   EXPECT_THROW(genericAttributeOp(*gh, "initialize", GenericIf::opGet), NotSupportedException);
   EXPECT_THROW(genericAttributeOp(*gh, "handleEntity", GenericIf::opGet), NotSupportedException);
   genericCall(*gh, "initialize", GenericIfArgs{});
   EXPECT_TRUE(h->filteredAttribute()->attributeName("route"));
   // 258 through the base's record: the four arguments unwrapped, the bool answered.
   addRoute(src, 100, false, {});
   GenericIfArgs args{genericIfOf(ec), genericIfOf(dest), genericIfOf(src), genericIfOf("P")};
   EXPECT_TRUE(genericCall(*gh, "handleEntity", args)->value<bool>(&Builtin<bool>::_kivType));
   // The same arguments now answer false, because the first call created route 100 and the trees
   // already match.
   EXPECT_FALSE(genericCall(*gh, "handleEntity", args)->value<bool>(&Builtin<bool>::_kivType));
   EXPECT_TRUE(dest->routeContains(key(100)));
   // Delete hands back the detached filter. It also leaves the handler without one, so
   // filteredAttributeIs() further down really creates a filter and produces the 514 event.
   EXPECT_EQ(genericAttributeOp(*gh, "filteredAttribute", GenericIf::opDel)->object<Cli::Session::AttributeFilter>()->parent(),
             nullptr);
   // Ids of the records.
   KivAttr const* a514 = MplsConfigCopyHandler::_kivType.attr("filteredAttribute");
   ASSERT_TRUE(a514);
   EXPECT_EQ(a514->id, 514u);
   EXPECT_EQ(MplsConfigCopyHandler::_kivType.attr("initialize")->id, 515u);
   EXPECT_EQ(Cli::Session::EntityCopyHandler::_kivType.attr("handleEntity")->id, 258u);
   // Ids count within a type: 258 is handleEntity in the base handler's record and copyHandler
   // here.
   EXPECT_EQ(CopyHandlerDir::_kivType.attr("copyHandler")->id, 258u);

   // The bridge forwards the base's handlers and the handler's own by id.
   Ptr<Raw> raw = allocate<Raw>();
   Ptr<PtrInterface::NotifieeConst> bridge = genericObserve(*gh, raw);
   h->sessionStatusIs(3);
   h->externalDestIs(true);
   h->postAttributeCopyIs("via", true);
   h->filteredAttributeIs();
   EXPECT_EQ(raw->events, (std::vector<std::string>{"386", "390", "392k", "514"}));

   // The directory: built by name for a framework directory; 258 read, create, delete.
   Ptr<Entity> e = genericEntityNewForDir("Mpls::CopyHandlerDir", "copy");
   // The factory answers a plain Entity; the dynamic cast gives null for another type, which the
   // next assertion catches.
   Ptr<CopyHandlerDir> dir(dynamic_cast<CopyHandlerDir*>(e.ptr()));
   ASSERT_TRUE(dir);
   EXPECT_EQ(dir->name(), "copy");
   Ptr<GenericIf> gd = genericIfOf(dir);
   Ptr<Raw> rawDir = allocate<Raw>();
   Ptr<PtrInterface::NotifieeConst> dirBridge = genericObserve(*gd, rawDir);
   genericAttributeOp(*gd, "copyHandler", GenericIf::opSet);
   ASSERT_TRUE(dir->copyHandler());
   EXPECT_EQ(genericGet(*gd, "copyHandler")->object<MplsConfigCopyHandler>(), dir->copyHandler());
   EXPECT_TRUE(genericAttributeOp(*gd, "copyHandler", GenericIf::opDel));
   EXPECT_FALSE(dir->copyHandler());
   // Creation and removal report the same id, so two equal entries are expected. The read between
   // them adds none.
   EXPECT_EQ(rawDir->events, (std::vector<std::string>{"258", "258"}));
}

} // namespace
