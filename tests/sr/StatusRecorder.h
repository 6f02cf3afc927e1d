// An observer of Glima::SegmentRouting::Status that records every handler call as one line
// ("prefixSegment:10.0.0.0/8", "srRoute:immediate", "v6AdjSegment:whole"), and the test values of
// the five tables.
#pragma once
#include "sr/SegmentRouting.h"

#include "Kiv/Ptr.h"

#include <sstream>
#include <string>
#include <vector>

namespace SrStatusTest {

using namespace Glima::SegmentRouting;

// Gives the status tests an observer whose log can be compared as plain text, and builders that
// make table entries from small numbers. recorderOn hooks a Recorder to a status; after that the
// keyed handlers pass through saw, while the others append a fixed word, and all share one log in
// call order. The builders depend on nothing but their arguments, so separate processes can each
// compute the same expected entries without exchanging them.
class Recorder : public Status::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   ~Recorder() override = default;

   void onPrefixSegment(Ulvix::IpGenPrefix const& k) override { saw("prefixSegment", k); }
   void onPrefixSegmentkivImmediate() override { log.push_back("prefixSegment:immediate"); }
   void onPrefixSegment() override { log.push_back("prefixSegment:whole"); }
   void onGlobalBlock(Mpls::RouterId const& k) override { saw("globalBlock", k); }
   void onGlobalBlockkivImmediate() override { log.push_back("globalBlock:immediate"); }
   void onSrRoute(Ulvix::IpGenPrefix const& k) override { saw("srRoute", k); }
   void onSrRoutekivImmediate() override { log.push_back("srRoute:immediate"); }
   void onV4AdjSegment(AdjacencySegmentKey const& k) override { saw("v4AdjSegment", k); }
   void onV6AdjSegment(AdjacencySegmentKey const& k) override { saw("v6AdjSegment", k); }
   void onV6AdjSegment() override { log.push_back("v6AdjSegment:whole"); }

   std::vector<std::string> log;

private:
   template <typename K>
   void saw(char const* table, K const& key) {
      std::ostringstream os;
      os << table << ":" << key;
      log.push_back(os.str());
   }
};

inline Kiv::Ptr<Recorder> recorderOn(Kiv::Ptr<Status> const& s) {
   auto r = Kiv::allocate<Recorder>();
   r->notifierIs(s);
   r->isRegisteredNotifieeIs(true);
   return r;
}

inline Ulvix::IpGenPrefix prefix(std::string const& text) { return Ulvix::IpGenPrefix(Kiv::String(text)); }

// Both numbers follow n: router(999) has 0x0a0003e7 and 999. The last one is cut to 16 bits and
// repeats from n = 65536, while the second still differs.
inline Mpls::RouterId router(U32 n) { return Mpls::RouterId(Mpls::isis_, 0x0a000000 + n, U16(n)); }

inline PrefixSegment prefixSegment(U32 n) {
   PrefixSegment p(prefix("10." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".0/24"));
   p.sidIs(Mpls::SegmentRouting::SegmentIdentifier(n, false));
   p.rtridIs(router(n));
   p.levelIs(U8(n));
   p.protectionModeIs(n % 2 ? Mpls::SegmentRouting::link_ : Mpls::SegmentRouting::disabled_);
   return p;
}

inline GlobalBlock globalBlock(U32 n) {
   GlobalBlock g(router(n));
   g.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(16000 + n), 8000));
   return g;
}

inline SrRoute srRoute(U32 n) {
   SrRoute r(prefix("20." + std::to_string(n / 256) + "." + std::to_string(n % 256) + ".0/24"));
   r.viaSetKeyIs(Routing::Rib::ViaSetKey(n, n + 1, n + 2));
   // n is widened before the shift, since shifting a 32-bit value by 40 is undefined. For n = 7
   // the route type is 2 and the metric 70.
   r.fecIdIs(Glima::Fib::FecId((U64(n) << 40) | 7));
   r.routeTypeIs(Routing::Fib::RouteType(n % 5));
   r.metricPrefIs(Routing::MetricPref(n * 10, U8(n % 200)));
   r.srcVrfIdIs(Vrf::VrfIdMap::VrfId(n));
   r.deferredForMicroloopPreventionIs(n % 3 == 0);
   return r;
}

// An adjacency segment with `neighbours` router ids (every seventh a hole).
inline AdjacencySegment adjacencySegment(U32 n, U32 neighbours, bool v6 = false) {
   // The key depends on n alone, so adjacencySegment(n, 0).key() finds an entry built with any
   // neighbour count or v6 setting.
   AdjacencySegment a(AdjacencySegmentKey(Mpls::SegmentRouting::SegmentIdentifier(n, n % 2 == 0), router(n)));
   a.flagsIs(Mpls::SegmentRouting::AdjacencySegmentFlags(v6 ? 0x11 : 0x10));
   for (U32 i = 0; i < neighbours; ++i) {
      // The last index is never a hole: with 5 neighbours index 3 is blank and 4 is filled, with 4
      // neighbours index 3 is filled.
      a.ngbIdIs(AdjSegmentNbrIdx(U16(i)), i % 7 == 3 && i + 1 < neighbours ? Mpls::RouterId() : router(1000 + i));
   }
   return a;
}

} // namespace SrStatusTest
