// Unit MplsRouteConfigMergeSm (config): the merge steps and the mounter's completion; the
// accessors, reactors and reflection are generated (config/MplsRouteConfigMergeSmGen.cpp).
#include "config/MplsRouteConfigMergeSm.h"

#include "Kiv/Exception.h"
#include "Kiv/TraceHandle.h"
#include "Orrery/EntityManager.h"
#include "Scribo/Scribo.h"
#include "core/Assert.h"

#include <vector>

namespace Mpls {

namespace {

char const unit[] = "MplsRouteConfigMergeSm";

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle handle(unit);
   return handle;
}

// Takes a source whose input is gone out of every key's source set and decides those keys again.
void dropSource(RouteConfigMergeSm& sm, Kiv::Name const& source) {
   std::vector<RouteKeyAndMetric> keys;
   for (auto i = sm.sourceSetIteratorConst(); i; ++i) {
      if (i->value()->sourceContains(source)) keys.push_back(i->key());
   }
   for (RouteKeyAndMetric const& key : keys) {
      Kiv::Ptr<RouteConfigMergeSm::SourceSet> const set = sm.sourceSet(key);
      set->sourceDel(source);
      if (!set->sourceSize()) sm.sourceSetDel(key);
      sm.setOutputForEntry(key);
   }
}

} // namespace

Kiv::String RouteConfigMergeSm::configPath(Kiv::Name const& name) const {
   return Kiv::String(std::string("routing/mpls/route/input/dynamic/") + name.c_str());
}

void RouteConfigMergeSm::handleInitialized() {
   KIV_TRACE(traceHandle(), 8, "handleInitialized");
   if (!mergedConfig()) {
      throw Kiv::RangeException(
         "null _mergedConfig parameter to constructor for Mpls::RouteConfigMergeSm not allowed");
   }
   if (!entityManager()) {
      throw Kiv::RangeException(
         "null _entityManager parameter to constructor for Mpls::RouteConfigMergeSm not allowed");
   }
   if (mergedConfig()->routeSize()) {
      SCRIBO_RECORD(unit, 0, ("merged config should not have any routes on startup"), "");
      assertionFailed("!mergedConfig()->routes()", unit, __LINE__, __PRETTY_FUNCTION__);
   }
   if (mergedConfig()->ready()) {
      SCRIBO_RECORD(unit, 0, ("merged config should not be ready on startup"), "");
      assertionFailed("!mergedConfig()->ready()", unit, __LINE__, __PRETTY_FUNCTION__);
   }
   initializedIs(true);
   configIs(cliConfig());
   Kiv::Ptr<Kiv::Dir const> const dir = configDir();
   if (dir) {
      for (auto i = dir->entryIteratorConst(); i; ++i) pendingMountIs(i.name(), true);
   }
   handlePendingMount();
   if (dir) {
      for (auto i = dir->entryIteratorConst(); i; ++i) handleConfigDirEntry(i.name());
   }
}

void RouteConfigMergeSm::handlePendingMount() {
   if (!initialized() || mergedConfig()->ready()) return;
   KIV_TRACE(traceHandle(), 8, "handlePendingMount" << " pendingMounts " << pendingMountSize());
   if (pendingMountSize() == 0) mergedConfig()->readyIs(true);
}

void RouteConfigMergeSm::handleConfigDirEntry(Kiv::Name const& name) {
   if (!initialized()) return;
   KIV_TRACE(traceHandle(), 8, "handleConfigDirEntry" << " for " << name);
   Kiv::Ptr<Kiv::Dir const> const dir = configDir();
   if (!dir || !dir->entry(name)) {
      SCRIBO_RECORD(unit, 0, ("unhandled config-input removal of entry "), "p", name);
      // The source leaves the merge: ready is no longer held for it, and every key it held is
      // decided again by the sources that remain.
      pendingMountDel(name);
      if (configDel(name)) dropSource(*this, name);
      return;
   }
   Kiv::Ptr<RouteConfigMounter> const mounter = routeConfigMounterFactory(name, Kiv::Ptr<RouteConfigMergeSm>(this));
   Kiv::Ptr<Orrery::MountGroup> const group = entityManager()->getMountGroup(mounter);
   group->doMount(Orrery::MountRequest{configPath(name), "Mpls::RouteConfigInput", "r",
                                       Orrery::MountFilter(false)});
   group->doClose(false, "", 0.0);
}

void RouteConfigMergeSm::handleConfigSource(Kiv::Name const& source) {
   KIV_TRACE(traceHandle(), 8, "handleConfigSource" << " for " << source);
   MPLS_ASSERT(unit, initialized());
   Kiv::Ptr<RouteConfigInput const> const input = config(source);
   if (!input) {
      SCRIBO_RECORD(unit, 0, ("missing expected config from "), "p", source);
      assertionFailed("config( source )", unit, __LINE__, __PRETTY_FUNCTION__);
   }
   // Keys an input stored earlier under the name gave, which this one lacks: decided again.
   std::vector<RouteKeyAndMetric> stale;
   for (auto i = sourceSetIteratorConst(); i; ++i) {
      if (i->value()->sourceContains(source) && !input->routeContains(i->key())) {
         stale.push_back(i->key());
      }
   }
   for (RouteKeyAndMetric const& key : stale) handleConfigEntry(source, key);
   for (auto i = input->routeIteratorConst(); i; ++i) handleConfigEntry(source, i->key());
}

void RouteConfigMergeSm::handleConfigEntry(Kiv::Name const& source, RouteKeyAndMetric const& key) {
   KIV_TRACE(traceHandle(), 8, "handleConfigEntry" << " for " << source << ", key " << key);
   MPLS_ASSERT(unit, initialized());
   Kiv::Ptr<RouteConfigInput const> const input = config(source);
   if (!input) {
      SCRIBO_RECORD(unit, 0, ("missing expected config from "), "p", source);
      assertionFailed("routeConfig", unit, __LINE__, __PRETTY_FUNCTION__);
   }
   if (input->routeContains(key)) {
      sourceSetIs(key)->sourceIs(source, true);
   } else if (Kiv::Ptr<SourceSet> const set = sourceSet(key)) {
      set->sourceDel(source);
      if (!set->sourceSize()) sourceSetDel(key);
   }
   setOutputForEntry(key);
}

void RouteConfigMergeSm::setOutputForEntry(RouteKeyAndMetric const& key) {
   KIV_TRACE(traceHandle(), 8, "setOutputForEntry" << " for key " << key);
   MPLS_ASSERT(unit, initialized());
   Kiv::Ptr<SourceSet> const set = sourceSet(key);
   U32 const n = set ? set->sourceSize() : 0;
   if (n == 1) {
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
      SCRIBO_RECORD(unit, 0, ("missing expected key ", "/", " from "), "icp",
                    key.topLabel().value(), key.metric().value(), source);
   }
   KIV_TRACE(traceHandle(), 1, "setOutputForEntry" << " removed merge confict entry for " << key
                                                   << " with source count " << n);
   mergedConfig()->routeDel(key);
}

void RouteConfigMounter::doMountsComplete(Orrery::MountStatus mountStatus,
                                          Kiv::Ptr<Orrery::EntityManager> const& em) {
   KIV_TRACE(traceHandle(), 8, "doMountsComplete" << " mountStatus " << mountStatus << " for "
                                                  << name());
   RouteConfigMergeSm& sm = *mergeSm();
   Kiv::Ptr<Kiv::Dir const> const dir = sm.configDir();
   if (!dir || !dir->entry(name())) return;   // the entry went meanwhile: nothing to merge
   if (!(mountStatus == Orrery::mountSuccess())) {
      SCRIBO_RECORD(unit, 0, ("invalid mountStatus ", " for "), "ip", mountStatus.value(), name());
      sm.pendingMountDel(name());
      return;
   }
   Kiv::Ptr<Kiv::Entity> const entity = em->getEntity(sm.configPath(name()));
   Kiv::Ptr<RouteConfigInput const> const input(dynamic_cast<RouteConfigInput const*>(entity.ptr()));
   if (!input) {
      SCRIBO_RECORD(unit, 0, ("internal error for "), "p", name());
      sm.pendingMountDel(name());
      return;
   }
   sm.configIs(input);
   sm.pendingMountDel(name());
}

} // namespace Mpls
