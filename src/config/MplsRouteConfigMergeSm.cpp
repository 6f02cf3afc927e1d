// Unit MplsRouteConfigMergeSm (config): the merge steps and the mounter's completion; the
// accessors, reactors and reflection are generated (config/MplsRouteConfigMergeSmGen.cpp).
#include "config/MplsRouteConfigMergeSm.h"

#include "config/ConfigMerge.h"

namespace Mpls {

namespace {

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle handle("MplsRouteConfigMergeSm");
   return handle;
}

// What the shared ConfigMerge templates need to know about routes: the types, the words for traces
// and assertions, and the few operations that depend on the kind of entry. VrfLabelMerge is its
// counterpart for labels, so a member the templates come to need has to be added to both.
struct RouteMerge {
   using Sm = RouteConfigMergeSm;
   using Input = RouteConfigInput;
   using Key = RouteKeyAndMetric;
   static constexpr char const* unit = "MplsRouteConfigMergeSm";
   static Kiv::TraceHandle& traceHandle() { return Mpls::traceHandle(); }
   static constexpr char const* inputType = "Mpls::RouteConfigInput";
   static constexpr char const* keyWord = ", key ";
   static constexpr char const* entriesAssertion = "!mergedConfig()->routes()";
   static constexpr char const* missingInputAssertion = "routeConfig";
   static bool outputHasEntries(Sm const& sm) { return sm.mergedConfig()->routeSize() != 0; }
   // The presence of the key decides, whatever the route's attributes are.
   static bool holds(Input const& input, Key const& key) { return input.routeContains(key); }
   template <typename F>
   static void forEachKey(Input const& input, F&& f) {
      for (auto i = input.routeIteratorConst(); i; ++i) f(i->key());
   }
   static Kiv::Ptr<RouteConfigMounter> mounter(Kiv::Name const& name, Sm* sm) {
      return routeConfigMounterFactory(name, Kiv::Ptr<Sm>(sm));
   }
};

} // namespace

Kiv::String RouteConfigMergeSm::configPath(Kiv::Name const& name) const {
   return Kiv::String(std::string("routing/mpls/route/input/dynamic/") + name.c_str());
}

void RouteConfigMergeSm::handleInitialized() {
   ConfigMerge::handleInitialized<RouteMerge>(*this, "Mpls::RouteConfigMergeSm");
}

void RouteConfigMergeSm::handlePendingMount() {
   // Before initialization an empty pendingMount does not yet mean that the inputs are merged, so
   // it must not set ready. Once set, ready is never taken back here: a mount that starts later
   // leaves it true.
   if (!initialized() || mergedConfig()->ready()) return;
   KIV_TRACE(traceHandle(), 8, "handlePendingMount" << " pendingMounts " << pendingMountSize());
   if (pendingMountSize() == 0) mergedConfig()->readyIs(true);
}

void RouteConfigMergeSm::handleConfigDirEntry(Kiv::Name const& name) {
   ConfigMerge::handleConfigDirEntry<RouteMerge>(*this, name);
}

void RouteConfigMergeSm::handleConfigSource(Kiv::Name const& source) {
   ConfigMerge::handleConfigSource<RouteMerge>(*this, source);
}

void RouteConfigMergeSm::handleConfigEntry(Kiv::Name const& source, RouteKeyAndMetric const& key) {
   ConfigMerge::handleConfigEntry<RouteMerge>(*this, source, key);
}

// Works out the key's output afresh from the present source set, so the order in which sources
// came and went does not matter. Example: source A alone holds the key, n is 1 and A's route is
// referenced; B adds the same key, n is 2 and the key is withdrawn; B drops it, n is 1 again and
// A's route returns.
void RouteConfigMergeSm::setOutputForEntry(RouteKeyAndMetric const& key) {
   KIV_TRACE(traceHandle(), 8, "setOutputForEntry" << " for key " << key);
   MPLS_ASSERT(RouteMerge::unit, initialized());
   Kiv::Ptr<SourceSet> const set = sourceSet(key);
   // A key without a source set counts as having no sources and takes the removal path.
   U32 const n = set ? set->sourceSize() : 0;
   if (n == 1) {
      // The first element is the only one because n is 1, so the iterator needs no test.
      Kiv::Name const source = set->sourceIteratorConst()->key();
      Kiv::Ptr<RouteConfigInput const> const input = config(source);
      Kiv::Ptr<Route> const route = input ? input->route(key) : Kiv::Ptr<Route>();
      if (route) {
         mergedConfig()->routeIs(route);
         KIV_TRACE(traceHandle(), 1, "setOutputForEntry" << " add merged config entry for " << key
                                                         << " from source " << source);
         return;
      }
      // The only source no longer holds the route (or has no input stored): the key goes.
      SCRIBO_RECORD(RouteMerge::unit, 0, ("missing expected key ", "/", " from "), "icp",
                    key.topLabel().value(), key.metric().value(), source);
   }
   KIV_TRACE(traceHandle(), 1, "setOutputForEntry" << " removed merge confict entry for " << key
                                                   << " with source count " << n);
   // Reached with no source, with two or more, or with a single one whose route could not be
   // found. The key may have no entry in the merged configuration at this point.
   mergedConfig()->routeDel(key);
}

void RouteConfigMounter::doMountsComplete(Orrery::MountStatus mountStatus,
                                          Kiv::Ptr<Orrery::EntityManager> const& em) {
   ConfigMerge::doMountsComplete<RouteMerge>(*mergeSm(), name(), mountStatus, em);
}

} // namespace Mpls
