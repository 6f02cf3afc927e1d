// The steps the two configuration merge state machines share (route and VRF-label merge):
// start-up, mounting a directory entry, a mount's completion, taking a source in whole, one key of
// one source, and a source leaving the merge. Written once here as templates over the state
// machine and a traits class; each merge unit supplies what differs:
//
//    struct Traits {
//       using Sm = ...; using Input = ...; using Key = ...; using Mounter = ...;
//       static constexpr char const* unit;                 // trace handle and records
//       static Kiv::TraceHandle& traceHandle();
//       static constexpr char const* inputType;            // the mount request's type name
//       static constexpr char const* keyWord;              // ", key " / ", label "
//       static constexpr char const* entriesAssertion;     // "!mergedConfig()->routes()"
//       static constexpr char const* missingInputAssertion; // "routeConfig"
//       static bool outputHasEntries(Sm const&);
//       static bool holds(Input const&, Key const&);       // the input holds an entry for the key
//       template <typename F> static void forEachKey(Input const&, F&&);
//       static Kiv::Ptr<Mounter> mounter(Kiv::Name const&, Sm*);
//    };
//
// Rules kept here for both machines (beyond the plain merge): a replaced input is taken in
// whole (every key the source held and every key of the new input); a removed directory entry
// takes its source out (pendingMount, input and reactor, every key it held decided again) and a
// completion arriving after its entry went is dropped; a failed mount or one without an input of
// the right type leaves pendingMount; null mergedConfig or entityManager are refused.
#pragma once
#include "Kiv/Dir.h"
#include "Kiv/Exception.h"
#include "Kiv/TraceHandle.h"
#include "Orrery/EntityManager.h"
#include "Scribo/Scribo.h"
#include "core/Assert.h"

#include <string>
#include <vector>

namespace Mpls::ConfigMerge {

// Start-up: the checks of the host's preconditions, then the operator's input, every entry present
// at start made pending, readiness, and the mounts.
template <typename T>
void handleInitialized(typename T::Sm& sm, char const* smName) {
   KIV_TRACE(T::traceHandle(), 8, "handleInitialized");
   if (!sm.mergedConfig()) {
      throw Kiv::RangeException(std::string("null _mergedConfig parameter to constructor for ") +
                                smName + " not allowed");
   }
   if (!sm.entityManager()) {
      throw Kiv::RangeException(std::string("null _entityManager parameter to constructor for ") +
                                smName + " not allowed");
   }
   if (T::outputHasEntries(sm)) {
      SCRIBO_RECORD(T::unit, 0, ("merged config should not have any routes on startup"), "");
      assertionFailed(T::entriesAssertion, T::unit, __LINE__, __PRETTY_FUNCTION__);
   }
   if (sm.mergedConfig()->ready()) {
      SCRIBO_RECORD(T::unit, 0, ("merged config should not be ready on startup"), "");
      assertionFailed("!mergedConfig()->ready()", T::unit, __LINE__, __PRETTY_FUNCTION__);
   }
   sm.initializedIs(true);
   sm.configIs(sm.cliConfig());
   Kiv::Ptr<Kiv::Dir const> const dir = sm.configDir();
   if (dir) {
      for (auto i = dir->entryIteratorConst(); i; ++i) sm.pendingMountIs(i.name(), true);
   }
   sm.handlePendingMount();
   if (dir) {
      for (auto i = dir->entryIteratorConst(); i; ++i) sm.handleConfigDirEntry(i.name());
   }
}

// A source whose input is gone: out of every key's source set, each of those keys decided again.
template <typename T>
void dropSource(typename T::Sm& sm, Kiv::Name const& source) {
   std::vector<typename T::Key> keys;
   for (auto i = sm.sourceSetIteratorConst(); i; ++i) {
      if (i->value()->sourceContains(source)) keys.push_back(i->key());
   }
   for (auto const& key : keys) {
      auto const set = sm.sourceSet(key);
      set->sourceDel(source);
      if (!set->sourceSize()) sm.sourceSetDel(key);
      sm.setOutputForEntry(key);
   }
}

// A directory entry changed: mount a present entry; a removed one leaves the merge.
template <typename T>
void handleConfigDirEntry(typename T::Sm& sm, Kiv::Name const& name) {
   if (!sm.initialized()) return;
   KIV_TRACE(T::traceHandle(), 8, "handleConfigDirEntry" << " for " << name);
   Kiv::Ptr<Kiv::Dir const> const dir = sm.configDir();
   if (!dir || !dir->entry(name)) {
      SCRIBO_RECORD(T::unit, 0, ("unhandled config-input removal of entry "), "p", name);
      sm.pendingMountDel(name);
      if (sm.configDel(name)) dropSource<T>(sm, name);
      return;
   }
   Kiv::Ptr<Orrery::MountGroup> const group = sm.entityManager()->getMountGroup(T::mounter(name, &sm));
   group->doMount(Orrery::MountRequest{sm.configPath(name), T::inputType, "r", Orrery::MountFilter(false)});
   group->doClose(false, "", 0.0);
}

// The mount of one entry completed.
template <typename T>
void doMountsComplete(typename T::Sm& sm, Kiv::Name const& name, Orrery::MountStatus mountStatus,
                      Kiv::Ptr<Orrery::EntityManager> const& em) {
   KIV_TRACE(T::traceHandle(), 8, "doMountsComplete" << " mountStatus " << mountStatus << " for " << name);
   Kiv::Ptr<Kiv::Dir const> const dir = sm.configDir();
   if (!dir || !dir->entry(name)) return;   // the entry went meanwhile: nothing to merge
   if (!(mountStatus == Orrery::mountSuccess())) {
      SCRIBO_RECORD(T::unit, 0, ("invalid mountStatus ", " for "), "ip", mountStatus.value(), name);
      sm.pendingMountDel(name);
      return;
   }
   Kiv::Ptr<Kiv::Entity> const entity = em->getEntity(sm.configPath(name));
   Kiv::Ptr<typename T::Input const> const input(dynamic_cast<typename T::Input const*>(entity.ptr()));
   if (!input) {
      SCRIBO_RECORD(T::unit, 0, ("internal error for "), "p", name);
      sm.pendingMountDel(name);
      return;
   }
   sm.configIs(input);
   sm.pendingMountDel(name);
}

// A whole source, for a new input or one that replaced the source's earlier input: the keys the source
// held that this input lacks, then every key of the input.
template <typename T>
void handleConfigSource(typename T::Sm& sm, Kiv::Name const& source) {
   KIV_TRACE(T::traceHandle(), 8, "handleConfigSource" << " for " << source);
   MPLS_ASSERT(T::unit, sm.initialized());
   Kiv::Ptr<typename T::Input const> const input = sm.config(source);
   if (!input) {
      SCRIBO_RECORD(T::unit, 0, ("missing expected config from "), "p", source);
      assertionFailed("config( source )", T::unit, __LINE__, __PRETTY_FUNCTION__);
   }
   std::vector<typename T::Key> stale;
   for (auto i = sm.sourceSetIteratorConst(); i; ++i) {
      if (i->value()->sourceContains(source) && !T::holds(*input, i->key())) stale.push_back(i->key());
   }
   for (auto const& key : stale) sm.handleConfigEntry(source, key);
   T::forEachKey(*input, [&](typename T::Key const& key) { sm.handleConfigEntry(source, key); });
}

// One key of one source.
template <typename T>
void handleConfigEntry(typename T::Sm& sm, Kiv::Name const& source, typename T::Key const& key) {
   KIV_TRACE(T::traceHandle(), 8, "handleConfigEntry" << " for " << source << T::keyWord << key);
   MPLS_ASSERT(T::unit, sm.initialized());
   Kiv::Ptr<typename T::Input const> const input = sm.config(source);
   if (!input) {
      SCRIBO_RECORD(T::unit, 0, ("missing expected config from "), "p", source);
      assertionFailed(T::missingInputAssertion, T::unit, __LINE__, __PRETTY_FUNCTION__);
   }
   if (T::holds(*input, key)) {
      sm.sourceSetIs(key)->sourceIs(source, true);
   } else if (auto const set = sm.sourceSet(key)) {
      set->sourceDel(source);
      if (!set->sourceSize()) sm.sourceSetDel(key);
   }
   sm.setOutputForEntry(key);
}

} // namespace Mpls::ConfigMerge
