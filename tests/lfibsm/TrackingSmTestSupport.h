// Shared by the tracking and IP-lookup state machine tests: an LFIB status with process-local
// tables in a base directory of the test's own, short keys, entries and a text of the tracking
// state machine's maps and the tracking status.
#pragma once
#include "lfib/MplsLfib.h"
#include "lfibsm/LfibTrackingSm.h"
#include "support/EngineTestSupport.h"
#include "support/TableMount.h"
#include "Tolo/EventLoop.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

namespace TrackingTest {

using Mpls::LfibViaKey;
using Mpls::LfibViaSetKey;
using Mpls::RouteKey;

inline RouteKey rk(U32 label) { return RouteKey::fromLabel(Ulvix::MplsLabel(label)); }
// Via set i and via i of one via type (MPLS by default).
inline LfibViaSetKey vsk(U32 i, Mpls::LfibViaType type = Mpls::viaTypeMplsIp_) {
   return LfibViaSetKey(Mpls::LFib::Source(1), i, type);
}
inline LfibViaKey vk(U32 i, Mpls::LfibViaType type = Mpls::viaTypeMplsIp_) {
   return LfibViaKey(Mpls::LFib::Source(1), type, i);
}
inline Mpls::LfibRoute route(U32 label, LfibViaSetKey const& viaSet) {
   return Mpls::LfibRoute(rk(label), viaSet, Mpls::LFib::Source(1), Mpls::FwdEqvClass(), Mpls::RouteMetric(0));
}
inline Mpls::LfibViaSet viaSet(LfibViaSetKey const& key, std::initializer_list<LfibViaKey> vias) {
   Mpls::LfibViaSet s(key);
   U8 i = 0;
   for (LfibViaKey const& v : vias) s.viaKeyIs(Mpls::LfibViaIndexRange(i++), v);
   return s;
}
inline Mpls::LfibMplsVia mplsVia(LfibViaKey const& key, U32 weight = 1) {
   Mpls::LfibMplsVia v(key, Ulvix::IpGenAddr(Kiv::String("10.0.0.1")), Ulvix::MplsLabelAction::push,
                       Ulvix::MplsLabelOperation(), false);
   v.weightIs(weight);
   return v;
}

inline std::string text(RouteKey const& k) { return "R" + std::to_string(k.topLabel().value()); }
inline std::string text(LfibViaSetKey const& k) { return "S" + std::to_string(k.index()); }
inline std::string text(LfibViaKey const& k) { return "V" + std::to_string(k.index()); }

template <typename It>
std::string keys(It i) {
   std::vector<std::string> out;
   for (; i; ++i) out.push_back(text(i->key()));
   std::sort(out.begin(), out.end());
   std::string s;
   for (auto const& k : out) s += (s.empty() ? "" : ",") + k;
   return s;
}

// The state machine's three maps, then the tracking status' map and backlogs, in key order.
inline std::string state(Mpls::LfibTrackingSm const& sm) {
   std::vector<std::string> rows;
   for (auto i = sm.routeKeyToViaSetKeyIteratorConst(); i; ++i) rows.push_back(text(i->key()) + "->" + text(i->value()));
   for (auto i = sm.viaSetKeyToViaKeySetIteratorConst(); i; ++i) {
      rows.push_back(text(i->key()) + ":{" + keys(i->value()->viaKeyIteratorConst()) + "}");
   }
   for (auto i = sm.viaKeyToViaSetKeySetIteratorConst(); i; ++i) {
      rows.push_back(text(i->key()) + ":{" + keys(i->value()->viaSetKeyIteratorConst()) + "}");
   }
   for (auto i = sm.lfibTrackingStatus()->viaSetKeyToRouteKeySetIteratorConst(); i; ++i) {
      rows.push_back("status " + text(i->key()) + ":{" + keys(i->value()->routeKeyIteratorConst()) + "}");
   }
   std::sort(rows.begin(), rows.end());
   std::string s;
   for (auto const& r : rows) s += r + " ";
   return s;
}
inline std::string backlogs(Mpls::LfibTrackingStatus const& t) {
   return "routes{" + keys(t.routeKeyBacklogIteratorConst()) + "} viaSets{" + keys(t.viaSetKeyBacklogIteratorConst()) + "}";
}

// An LFIB status whose tables are process-local writers.
struct Lfib {
   EngineTest::TableBaseDir dir;
   Kiv::Ptr<Mpls::LfibStatus> status = Mpls::lfibStatusFactory("lfib");
   Lfib() { TestSupport::mountTables(*status, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 400); }
   ~Lfib() {
      status = nullptr;
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
   }
};

} // namespace TrackingTest
