/*
 * Turns changes to LFIB routes, via sets and vias into entries of the tracking status' two
 * backlogs, so that their consumers know what to look at again. Two pairs of maps carry this, each
 * kept in both directions: route to via set and via set to via. A route or via set is handled by
 * dropping its old mapping, reading the table again, mapping what is there now and then adding to
 * the backlog. A via change climbs the reverse maps, from via to via sets and from each via set to
 * its routes. handleInitialized has to run first: before it handleViaSet and handleVia do nothing,
 * and the other steps assert.
 */
#include "lfibsm/LfibTrackingSm.h"

#include "Kiv/TraceHandle.h"
#include "Scribo/Scribo.h"
#include "core/Assert.h"

#include <vector>

namespace Mpls {

namespace {

constexpr char const unit[] = "LfibTrackingSm";

// The handle is a function-local static, so it is constructed on the first trace and does not
// depend on the initialization order of other sources.
Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle h(unit);
   return h;
}

} // namespace

// Every function of the state machine opens a timed ring-buffer record and writes its signature
// at level 8 before anything else.
#define LFIB_TRACKING_PROLOGUE()                                                                 \
   SCRIBO_BLOCK_TIMER(unit, 8, __PRETTY_FUNCTION__);                                             \
   KIV_TRACE(traceHandle(), 8, __PRETTY_FUNCTION__)

#define LFIB_TRACKING_ASSERT_INITIALIZED() MPLS_ASSERT(unit, initialized())

// The level-1 line: "[<smTraceName>] <function>" and the arguments.
#define LFIB_TRACKING_LINE(streamExpr)                                                           \
   KIV_TRACE(traceHandle(), 1, "[" << smTraceName() << "] " << streamExpr)

void LfibTrackingSm::addRouteKeyBacklog(RouteKey const& routeKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("addRouteKeyBacklog" << " routeKey " << routeKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   // The mode decides here alone whether routes are backlogged, so callers need not test it; the
   // mappings are maintained whatever the mode.
   if (trackingMode().backlogRoutes()) lfibTrackingStatus()->routeKeyBacklogIs(routeKey, true);
}

void LfibTrackingSm::addViaSetKeyBacklog(LfibViaSetKey const& viaSetKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("addViaSetKeyBacklog" << " viaSetKey " << viaSetKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   if (trackingMode().backlogViaSets()) lfibTrackingStatus()->viaSetKeyBacklogIs(viaSetKey);
}

void LfibTrackingSm::maybeAddBacklogByViaSetKey(LfibViaSetKey const& viaSetKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("maybeAddBacklogByViaSetKey" << " viaSetKey " << viaSetKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   LfibViaSetKey const key = viaSetKey;   // the caller's key may live in a member that goes
   // The via set is backlogged even when no route maps to it. With routes R1 and R2 mapped to S,
   // handling S offers S to one backlog and R1 and R2 to the other, each subject to the mode.
   addViaSetKeyBacklog(key);
   Kiv::Ptr<LfibViaSetKeyToRouteKeySet> const routes = lfibTrackingStatus()->viaSetKeyToRouteKeySet(key);
   if (!routes) return;
   for (auto i = routes->routeKeyIteratorConst(); i; ++i) addRouteKeyBacklog(i->key());
}

void LfibTrackingSm::maybeAddBacklogByViaKey(LfibViaKey const& viaKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("maybeAddBacklogByViaKey" << " viaKey " << viaKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   Kiv::Ptr<LfibViaKeyToLfibViaSetKeySet> const viaSets = viaKeyToViaSetKeySet(viaKey);
   if (!viaSets) return;
   // A via that no mapped via set holds has no entry here and backlogs nothing. One held by S1 and
   // S2 brings in both, along with the routes of each.
   for (auto i = viaSets->viaSetKeyIteratorConst(); i; ++i) maybeAddBacklogByViaSetKey(i->key());
}

// Expects the route's former mapping to be gone already, as handleLfibRoute ensures. Otherwise the
// forward entry would be overwritten while the old via set's reverse set still listed the route.
void LfibTrackingSm::addRouteKeyViaSetKeyMapping(RouteKey const& routeKey, LfibViaSetKey const& viaSetKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("addRouteKeyViaSetKeyMapping" << " routeKey " << routeKey << " viaSetKey " << viaSetKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   routeKeyToViaSetKeyIs(routeKey, viaSetKey);
   lfibTrackingStatus()->viaSetKeyToRouteKeySetIs(viaSetKey)->routeKeyIs(routeKey, true);
}

void LfibTrackingSm::delRouteKeyViaSetKeyMapping(RouteKey const& routeKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("delRouteKeyViaSetKeyMapping" << " routeKey " << routeKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   LfibViaSetKey const old = routeKeyToViaSetKeyDel(routeKey);
   // The default key means the route was not mapped, so there is no reverse entry to take out.
   if (old == LfibViaSetKey()) return;
   Kiv::Ptr<LfibViaSetKeyToRouteKeySet> const viaSetToRouteMap = lfibTrackingStatus()->viaSetKeyToRouteKeySet(old);
   // Both directions are written together, so a forward mapping without its reverse set means the
   // two maps have drifted apart.
   MPLS_ASSERT(unit, !!viaSetToRouteMap);
   viaSetToRouteMap->routeKeyDel(routeKey);
   // The set goes with its last route, so via sets that no route uses any more leave no empty
   // entries behind.
   if (!viaSetToRouteMap->routeKeys()) lfibTrackingStatus()->viaSetKeyToRouteKeySetDel(old);
}

void LfibTrackingSm::addViaSetKeyViaKeyMapping(LfibViaSetKey const& viaSetKey, LfibViaKey const& viaKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("addViaSetKeyViaKeyMapping" << " viaSetKey " << viaSetKey << " viaKey " << viaKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   viaSetKeyToViaKeySetIs(viaSetKey)->viaKeyIs(viaKey, true);
   viaKeyToViaSetKeySetIs(viaKey)->viaSetKeyIs(viaSetKey, true);
}

void LfibTrackingSm::delViaSetKeyViaKeyMapping(LfibViaSetKey const& viaSetKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("delViaSetKeyViaKeyMapping" << " viaSetKey " << viaSetKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   LfibViaSetKey const key = viaSetKey;
   Kiv::Ptr<LfibViaSetKeyToLfibViaKeySet> const vias = viaSetKeyToViaKeySet(key);
   if (!vias) return;
   for (auto i = vias->viaKeyIteratorConst(); i; ++i) {
      LfibViaKey const via = i->key();
      Kiv::Ptr<LfibViaKeyToLfibViaSetKeySet> const viaToViaSetMap = viaKeyToViaSetKeySet(via);
      MPLS_ASSERT(unit, !!viaToViaSetMap);
      // If V is held by S1 and S2, removing S1 leaves V mapped to S2 alone; removing S2 as well
      // leaves the set empty, and V's entry is dropped.
      viaToViaSetMap->viaSetKeyDel(key);
      if (!viaToViaSetMap->viaSetKeys()) viaKeyToViaSetKeySetDel(via);
   }
   // Removing the entry does not by itself empty the set, which the local pointer still holds;
   // clearing it first means that a remaining holder finds no via keys in it.
   vias->viaKeyDelAll();
   viaSetKeyToViaKeySetDel(key);
}

// Additions, changes and deletions take the same path, because the table and not the caller says
// what the route is now. If R moves from S1 to S2, it leaves S1's set, enters S2's and is
// backlogged; if it reads as the default route, it stays unmapped but is still backlogged, which
// lets consumers withdraw it.
void LfibTrackingSm::handleLfibRoute(RouteKey const& routeKey) {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("handleLfibRoute" << " routeKey " << routeKey);
   LFIB_TRACKING_ASSERT_INITIALIZED();
   RouteKey const key = routeKey;
   delRouteKeyViaSetKeyMapping(key);
   LfibRoute const route = lfibStatus()->lfibRoute(key);
   // A route that names no via set is not mapped (the default key stands for none), but it is
   // backlogged like any other.
   if (!(route == LfibRoute()) && !(route.viaSetKey() == LfibViaSetKey())) {
      addRouteKeyViaSetKeyMapping(key, route.viaSetKey());
   }
   // Comes last because the insert notifies observers, which may read the reverse map from inside
   // their handlers and should find the route already in its new place.
   addRouteKeyBacklog(key);
}

void LfibTrackingSm::handleLfibRoutes() {
   LFIB_TRACKING_PROLOGUE();
   Kiv::Ptr<LfibStatus const> const status = lfibStatus();
   LFIB_TRACKING_LINE("handleLfibRoutes" << " lfibRoutes: " << status->lfibRouteMembers());
   LFIB_TRACKING_ASSERT_INITIALIZED();
   // Finds only the routes the table holds now; mapped routes that are no longer there are the
   // concern of handleFormerMappings.
   for (auto i = status->kivLfibRouteTable().iterator(); i; ++i) handleLfibRoute(i->key());
}

void LfibTrackingSm::handleViaSet(LfibViaSetKey const& viaSetKey) {
   LFIB_TRACKING_PROLOGUE();
   // Returns quietly where other steps assert. A via set reported this early is not lost if it is
   // still in the table when handleInitialized walks it.
   if (!initialized()) return;
   LFIB_TRACKING_LINE("handleViaSet" << " viaSetKey " << viaSetKey);
   LfibViaSetKey const key = viaSetKey;
   delViaSetKeyViaKeyMapping(key);
   LfibViaSet const viaSet = lfibStatus()->viaSet(key);
   if (!(viaSet == LfibViaSet(LfibViaSetKey())) && viaSet.viaKeySize()) {
      U32 const n = viaSet.viaKeySize();
      for (U32 i = 0; i < n; ++i) addViaSetKeyViaKeyMapping(key, viaSet.viaKey(LfibViaIndexRange(static_cast<U8>(i))));
   }
   // The route mappings are not touched above, so the routes of a via set that has disappeared are
   // still found and backlogged.
   maybeAddBacklogByViaSetKey(key);
}

void LfibTrackingSm::handleViaSets() {
   LFIB_TRACKING_PROLOGUE();
   Kiv::Ptr<LfibStatus const> const status = lfibStatus();
   LFIB_TRACKING_LINE("handleViaSets" << " viaSets: " << status->viaSetMembers());
   LFIB_TRACKING_ASSERT_INITIALIZED();
   for (auto i = status->kivViaSetTable().iterator(); i; ++i) handleViaSet(i->key());
}

// Only the key is used: the via's contents are not read and no mapping changes, since which via
// sets hold a via is learned from the via sets.
void LfibTrackingSm::handleVia(LfibViaKey const& via) {
   LFIB_TRACKING_PROLOGUE();
   if (!initialized()) return;
   LFIB_TRACKING_LINE("handleVia" << " viaKey " << via);
   maybeAddBacklogByViaKey(via);
}

namespace {

// One via table's walk: the level-1 count line, then handleVia for each entry. Corruption ends
// this table's walk only.
template <typename Table, typename Line>
void walkVias(LfibTrackingSm& sm, Table const& table, Line&& line) {
   line(table.members());
   for (auto i = table.iterator(); i; ++i) sm.handleVia(i->key());
}

} // namespace

void LfibTrackingSm::handleVias() {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_ASSERT_INITIALIZED();
   Kiv::Ptr<LfibStatus const> const s = lfibStatus();
   // The outer lambda fixes the table's name and the inner one receives the count from walkVias.
   // The captured pointer refers to a string literal, so it stays valid.
   auto const line = [this](char const* attr) {
      return [this, attr](U32 n) { LFIB_TRACKING_LINE("handleVias" << " " << attr << " vias: " << n); };
   };
   walkVias(*this, s->kivMplsViaTable(), line("mplsVia"));
   walkVias(*this, s->kivPwViaTable(), line("pwVia"));
   walkVias(*this, s->kivIpLookupViaTable(), line("ipLookupVia"));
   walkVias(*this, s->kivVlanViaTable(), line("vlanVia"));
   walkVias(*this, s->kivEvpnVlanAwareViaTable(), line("evpnVlanAwareVia"));
   walkVias(*this, s->kivEvpnEthernetSegmentFilterViaTable(), line("evpnEthernetSegmentFilterVia"));
   walkVias(*this, s->kivEvpnVlanFloodViaTable(), line("evpnVlanFloodVia"));
   walkVias(*this, s->kivEvpnVlanAwareFloodViaTable(), line("evpnVlanAwareFloodVia"));
   walkVias(*this, s->kivExtFecViaTable(), line("extFecVia"));
}

void LfibTrackingSm::handleFormerMappings() {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_ASSERT_INITIALIZED();
   // What the former status left mapped and the new one does not hold is handled as deleted, so
   // that the backlogs' consumers withdraw it.
   Kiv::Ptr<LfibStatus const> const s = lfibStatus();
   // Keys are gathered before any is handled, because handling them removes entries from the very
   // maps being walked.
   std::vector<RouteKey> routes;
   for (auto i = routeKeyToViaSetKeyIteratorConst(); i; ++i) {
      if (!s->lfibRouteContains(i->key())) routes.push_back(i->key());
   }
   std::vector<LfibViaSetKey> viaSets;
   for (auto i = viaSetKeyToViaKeySetIteratorConst(); i; ++i) {
      if (!s->viaSetContains(i->key())) viaSets.push_back(i->key());
   }
   // With R1 and R2 mapped to S and only R1 missing from the new status, R1 is unmapped and
   // backlogged here. If S is missing too, handling it afterwards backlogs S and the still mapped
   // R2.
   for (RouteKey const& k : routes) handleLfibRoute(k);
   for (LfibViaSetKey const& k : viaSets) handleViaSet(k);
}

void LfibTrackingSm::handleInitialized() {
   LFIB_TRACKING_PROLOGUE();
   LFIB_TRACKING_LINE("handleInitialized");
   MPLS_ASSERT(unit, !lfibTrackingStatus()->routeKeyBacklogs());
   MPLS_ASSERT(unit, !lfibTrackingStatus()->viaSetKeyBacklogs());
   MPLS_ASSERT(unit, !lfibTrackingStatus()->viaSetKeyToRouteKeySets());
   // Must precede the two passes: handleLfibRoutes asserts the flag, and handleViaSet would skip
   // each via set without it.
   initializedIs(true);
   // Routes go first so that the reverse map is filled when each via set looks up its routes.
   handleLfibRoutes();
   handleViaSets();
}

} // namespace Mpls
