/*
 * Turns route keys from the tracking backlog into label facts in the IP-lookup status. Each key is
 * followed from route to via set to its single via; a key that completes the path publishes
 * {label, VRF name, payload type}, and one that fails a step is withdrawn. Three maps carry the
 * state between calls: the fact published per label, the keys that publish, and the number of such
 * keys per label. The last two must change together, since the count decides when a label's fact
 * may go.
 */
#include "lfibsm/LfibIpLookupSm.h"

#include "Kiv/Exception.h"
#include "Kiv/TraceHandle.h"

namespace Mpls {

namespace {

Kiv::TraceHandle& traceHandle() {
   static Kiv::TraceHandle h("LfibIpLookupSm");
   return h;
}

// The macro puts this signature before each line, so the lines written by withdraw carry it too.
constexpr char const signature[] = "void Mpls::LfibIpLookupSm::handleRouteKeyBacklog(const Mpls::RouteKey&)";

// A line of handleRouteKeyBacklog: its signature, then the text.
#define LFIB_IP_LOOKUP_LINE(level, streamExpr)                                                   \
   do {                                                                                          \
      if (traceHandle().enabled(level)) {                                                        \
         ::Kiv::TraceStream kivLine_;                                                            \
         kivLine_ << signature << streamExpr;                                                    \
         traceHandle().write((level), __LINE__, "handleRouteKeyBacklog", kivLine_.str());        \
      }                                                                                          \
   } while (0)

// The value an ipLookupVia lookup result is compared with to detect an absent via: default key,
// empty VRF name, undefined payload.
LfibIpLookupVia const& absentVia() {
   static LfibIpLookupVia const v(LfibViaKey(), L3::VrfName(), undefinedPayload_);
   return v;
}

} // namespace

// Empties the published facts at the start; the backlog then fills them again key by key.
void LfibIpLookupSm::handleInitialized() { ipLookupStatus()->labelVrfAfDelAll(); }

void LfibIpLookupSm::handleRouteKeyBacklog() {
   Kiv::Ptr<LfibTrackingStatus> const tracking = trackingStatus();
   if (!tracking) return;
   for (auto i = tracking->routeKeyBacklogIteratorConst(); i; ++i) {
      // The handler removes this member from the backlog while the loop stands on it, so the key
      // is copied first.
      RouteKey const key = i->key();
      handleRouteKeyBacklog(key);
   }
}

void LfibIpLookupSm::handleRouteKeyBacklog(RouteKey const& routeKey) {
   Kiv::Ptr<LfibTrackingStatus> const tracking = trackingStatus();
   if (!tracking) return;
   RouteKey const key = routeKey;   // the caller's key may live in the backlog member
   // Nested: with the reactor registered this removal runs the handler again for the key, which
   // then does the work; what follows finds its result.
   tracking->routeKeyBacklogDel(key);
   Ulvix::MplsLabel const label = key.topLabel();
   // Read after the removal above: the nested run may have just changed the label's fact, and a
   // value read earlier would be compared and deleted as if it were still published.
   LfibIpLookupStatusLabelVrfAf const current = vrfAf(label);

   LfibRoute const route = lfibStatus()->lfibRoute(key);
   // A route that is gone reads as the default route, and one that now uses another via type no
   // longer belongs here; both withdraw what the key had published.
   if (route == LfibRoute() || route.viaSetKey().viaType() != viaTypeIpLookup_) {
      withdraw(key, label);
      return;
   }
   LfibViaSet const viaSet = lfibStatus()->viaSet(route.viaSetKey());
   if (viaSet == LfibViaSet(LfibViaSetKey())) {
      withdraw(key, label);
      return;
   }
   // A label maps to one VRF, so a set with no via or with several gives no usable fact.
   if (viaSet.viaKeySize() != 1) {
      LFIB_IP_LOOKUP_LINE(0, " viaSet.viaKeys() == 1 failed for " << key);
      withdraw(key, label);
      return;
   }
   LfibViaKey const viaKey = viaSet.viaKey(LfibViaIndexRange(0));
   if (viaKey == LfibViaKey()) {
      LFIB_IP_LOOKUP_LINE(0, " !!viaKey failed for " << key);
      withdraw(key, label);
      return;
   }
   LfibIpLookupVia const via = lfibStatus()->ipLookupVia(viaKey);
   if (via == absentVia()) {
      withdraw(key, label);
      return;
   }
   L3::VrfName name;
   try {
      // Reading the name can raise; caught here, it costs only this route its fact, and the
      // remaining backlog is still handled.
      name = via.vrfName();
   } catch (Kiv::RangeException const& e) {
      LFIB_IP_LOOKUP_LINE(0, " " << e.what() << " for " << key);
      withdraw(key, label);
      return;
   }
   LfibIpLookupStatusLabelVrfAf const next(label, name, via.payloadType());
   // Counts a key once however often it is handled. Two keys with top label 100 leave the count at
   // 2, and handling either again keeps it there. This comes before the no-change return, so a
   // route that repeats another's fact is counted too.
   if (!publishedRouteContains(key)) {
      publishedRouteIs(key, true);
      labelRoutesIs(label, labelRoutes(label) + 1);
   }
   if (current == next) {
      LFIB_IP_LOOKUP_LINE(8, " no change for label=" << Ulvix::valueToStrep(label));
      return;
   }
   LFIB_IP_LOOKUP_LINE(8, " updating mapping label=" << Ulvix::valueToStrep(label) << " vrfName="
                             << L3::valueToStrep(next.vrfName()) << " af=" << valueToStrep(next.payloadType()));
   // The own map first, then the old triple out, then the new one in: an observer of the status
   // never sees two triples for one label.
   vrfAfIs(next);
   // The default value means the label had no fact yet, so there is nothing to take out.
   if (!(current == LfibIpLookupStatusLabelVrfAf())) ipLookupStatus()->labelVrfAfDel(current);
   ipLookupStatus()->labelVrfAfIs(next, true);
}

// Drops the key's claim on its label and removes the fact only with the last claim. With two
// routes under label 100, the first withdrawal leaves a count of 1 and lets the other route
// publish its own fact; the second removes the entry.
void LfibIpLookupSm::withdraw(RouteKey const& key, Ulvix::MplsLabel const& label) {
   if (publishedRouteDel(key)) {
      // At least 1 before the subtraction, since a key enters the published set together with an
      // increment of its label's count.
      U32 const left = labelRoutes(label) - 1;
      if (left) {
         labelRoutesIs(label, left);
         // Another route still publishes under the label: it decides the entry now.
         for (auto i = publishedRouteIteratorConst(); i; ++i) {
            if (i->key().topLabel() == label) {
               // Copied because the handler may withdraw this key as well and remove the member
               // under the iterator; the return right after keeps the iterator from being used
               // again. The mutual calls end, as each further withdrawal takes one key out of the
               // published set.
               RouteKey const other = i->key();
               handleRouteKeyBacklog(other);
               return;
            }
         }
         return;
      }
      labelRoutesDel(label);
   } else if (labelRoutes(label)) {
      return;   // the label's entry is another route's
   }
   LfibIpLookupStatusLabelVrfAf const current = vrfAf(label);
   if (current == LfibIpLookupStatusLabelVrfAf()) return;
   LFIB_IP_LOOKUP_LINE(8, " updating mapping label=" << Ulvix::valueToStrep(label) << " vrfName="
                             << L3::valueToStrep(current.vrfName()) << " af=" << valueToStrep(current.payloadType()));
   // The own map goes first, as in publication, so a handler run by the status removal already
   // sees the label without a fact.
   vrfAfDel(label);
   ipLookupStatus()->labelVrfAfDel(current);
}

} // namespace Mpls
