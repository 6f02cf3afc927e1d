// The small pieces the hardware-model tests share: sample values, observers that record what
// they hear as text lines, the replicated state of a tree as text and one random change of it.
#pragma once
#include "hw/Mpls.h"

#include "Kiv/Text.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace HwFixture {

using Kiv::Ptr;
namespace Hw = Mpls::Hardware;

// Both next hops get the same address, and the VLAN id follows from the label (100 % 7 = 2, 101
// gives 3). Equal arguments therefore build equal vias, so randomStep can name a via for removal
// by building it again.
inline Hw::Via hwVia(char const* nextHop, U32 outLabel = 100) {
   Hw::Via v;
   v.recursiveNextHopIs(Ulvix::IpGenAddr(Kiv::String(nextHop)));
   v.resolvedNextHopIs(Ulvix::IpGenAddr(Kiv::String(nextHop)));
   v.l3IntfIs(Ulvix::IntfId(Kiv::String("Ethernet1")));
   Hw::L2Via l2;
   l2.outLabelIs(Ulvix::MplsLabel(outLabel));
   l2.vlanIdIs(outLabel % 7);
   v.l2ViaIs(l2);
   return v;
}

// The flag stored with each via follows the parity of its label: {16, 21} stores 16 with true and
// 21 with false, which state() prints as "16+" and "21-".
inline Hw::L2ViaSet l2ViaSet(std::vector<U32> const& labels) {
   Hw::L2ViaSet s;
   for (U32 l : labels) {
      Hw::L2Via v;
      v.outLabelIs(Ulvix::MplsLabel(l));
      s.l2ViaIs(v, l % 2 == 0);
   }
   return s;
}

using ModelFixture::key;
using ModelFixture::pwVia;
using ModelFixture::Recorder;
using ModelFixture::viaSet;

inline Hw::Route route(U32 label, U64 index, Mpls::AdjacencyType type = Mpls::mplsIp_, U8 metric = 0) {
   Hw::Route r(key(label), Hw::AdjacencyBaseKey(index, type), false);
   r.metricIs(Mpls::RouteMetric(metric));
   return r;
}

// What a status observer hears: "l2 5", "adj 5", "pw 7", "extFec 9", "mcast 3", "route <key>",
// "resolution".
class StatusRecorder : public Recorder<Hw::Status::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onL2Adjacency(U64 const& i) override { heard.push_back("l2 " + std::to_string(i)); }
   void onAdjacency(U64 const& i) override { heard.push_back("adj " + std::to_string(i)); }
   void onPwAdjacency(U64 const& i) override { heard.push_back("pw " + std::to_string(i)); }
   void onExtFecAdjacency(U64 const& i) override { heard.push_back("extFec " + std::to_string(i)); }
   void onMulticastAdjacency(U64 const& i) override { heard.push_back("mcast " + std::to_string(i)); }
   void onRoute(Mpls::RouteKey const& k) override { heard.push_back("route " + k.stringValue().str()); }
   void onNexthopResolutionAllowDefaultRoute() override { heard.push_back("resolution"); }
};

// What an adjacency-set observer hears: "unprogrammed", "adj <metric>", "best".
class SetRecorder : public Recorder<Hw::AdjacencySet::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onUnprogrammed() override { heard.push_back("unprogrammed"); }
   void onAdjacency(Mpls::RouteMetric m) override { heard.push_back("adj " + std::to_string(m.value())); }
   void onBestMetric() override { heard.push_back("best"); }
};

inline std::string adjBaseState(Hw::AdjacencyBase const& a) {
   return std::to_string(a.index()) + (a.unprogrammed() ? " unprogrammed" : "");
}

// The replicated state of a status tree as text, members sorted by key.
inline std::string state(Hw::Status const& s) {
   std::vector<std::string> lines;
   lines.push_back(std::string("resolution ") + (s.nexthopResolutionAllowDefaultRoute() ? "1" : "0"));
   for (auto i = s.l2AdjacencyIteratorConst(); i; ++i) {
      std::string l = "l2 " + std::to_string(i->key()) + " " + std::to_string(i->value()->index());
      auto const& set = i->value()->l2ViaSet();
      for (auto m = set.l2ViaIteratorConst(); m; ++m) {
         l += " " + std::to_string(m->key().outLabel().value()) + (m->value() ? "+" : "-");
      }
      lines.push_back(l);
   }
   for (auto i = s.adjacencyIteratorConst(); i; ++i) {
      Hw::Adjacency const& a = *i->value();
      std::string l = "adj " + std::to_string(i->key()) + " " + adjBaseState(a);
      std::vector<std::string> vias;
      for (auto v = a.viaIteratorConst(); v; ++v) {
         vias.push_back(Hw::valueToStrep(v->key()).str() + (v->value() ? "=1" : "=0"));
      }
      // Sorted so that two adjacencies holding the same vias give the same text whatever order
      // their collections iterate in.
      std::sort(vias.begin(), vias.end());
      for (auto const& v : vias) l += " " + v;
      // The link is written as the index plus the hash of the linked via set, so a link to an
      // object with the right index but other vias still shows up as a difference.
      l += a.l2Adjacency() ? " link " + std::to_string(a.l2Adjacency()->index()) + " " +
                                std::to_string(a.l2Adjacency()->l2ViaSet().hash())
                           : " nolink";
      lines.push_back(l);
   }
   for (auto i = s.pwAdjacencyIteratorConst(); i; ++i) {
      lines.push_back("pw " + std::to_string(i->key()) + " " + adjBaseState(*i->value()) + " " +
                      Mpls::valueToStrep(i->value()->via()).str());
   }
   for (auto i = s.extFecAdjacencyIteratorConst(); i; ++i) {
      Hw::ExtFecAdjacency const& e = *i->value();
      lines.push_back("extFec " + std::to_string(i->key()) + " " + adjBaseState(e) + " " +
                      e.fecId().toStrep().str() + " " + std::to_string(int(e.labelAction())) + " " +
                      std::to_string(int(e.payloadType())));
   }
   for (auto i = s.multicastAdjacencyIteratorConst(); i; ++i) {
      Hw::MulticastAdjacency const& m = *i->value();
      std::string l = "mcast " + std::to_string(i->key()) + " " + adjBaseState(m);
      for (auto v = m.viaSet().viaIteratorConst(); v; ++v) {
         l += " " + v->key().stringValue().str() + "x" + std::to_string(v->value());
      }
      lines.push_back(l);
   }
   for (auto i = s.routeIteratorConst(); i; ++i) {
      lines.push_back("route " + Hw::valueToStrep(i->value()).str());
   }
   // The "resolution" line is pushed unconditionally, so begin() + 1 is valid even for an empty
   // tree and that line stays first. The order of the rest is textual ("adj 10" would precede "adj
   // 2"), which is enough for comparing two trees.
   std::sort(lines.begin() + 1, lines.end());
   std::string out;
   for (auto const& l : lines) out += l + "\n";
   return out;
}

// The replicated state of an adjacency set as text: its base, best metric and, per metric in
// order, the referred adjacency's index, flag and via count.
inline std::string state(Hw::AdjacencySet const& set) {
   std::string out = "set " + adjBaseState(set) + " best " + std::to_string(set.bestMetric().value());
   // The metric is kept as a number beside its text so that the sort is numeric: metric 10 comes
   // after 2, where the text alone would put it before.
   std::vector<std::pair<U8, std::string>> members;
   for (auto i = set.adjacencyIteratorConst(); i; ++i) {
      members.emplace_back(i->key().value(), " " + std::to_string(i->key().value()) + "=" +
                                                 adjBaseState(*i->value()) + "/" +
                                                 std::to_string(i->value()->viaSize()));
   }
   std::sort(members.begin(), members.end());
   for (auto const& m : members) out += m.second;
   return out + "\n";
}

// One random change of an adjacency set whose members refer to the adjacencies of `s`: members
// set, replaced and removed (by null or by removal), the best metric and the flag.
inline void randomSetStep(Hw::AdjacencySet& set, Hw::Status& s, std::mt19937& g) {
   Mpls::RouteMetric const m(U8(g() % 4));
   switch (g() % 6) {
   case 0:
   case 1:
   // Half of the draws land here. The member comes from the status's own adjacencyIs, so this step
   // can also add an adjacency to `s`, and a replay has to run against a status with the same
   // history.
   case 2: set.adjacencyIs(m, s.adjacencyIs(g() % 5)); break;
   case 3: set.adjacencyIs(m, nullptr); break;
   case 4: set.adjacencyDel(m); break;
   default:
      // The best metric is any of 0 to 3, whether or not the set has a member at that metric.
      if (g() % 2) set.bestMetricIs(m);
      else set.unprogrammedIs(g() % 2);
      break;
   }
}

// One random change of a status tree: adjacencies of every kind created, changed and removed,
// links set, moved and cleared, routes and the flag.
inline void randomStep(Hw::Status& s, std::mt19937& g) {
   // The index is drawn before the case, also for cases that ignore it. Some cases draw further
   // numbers only when an object exists, so the sequence of draws depends on the tree: a replay
   // needs the same seed and the same starting state to make the same changes.
   U64 const i = g() % 5;
   switch (g() % 12) {
   case 0: s.nexthopResolutionAllowDefaultRouteIs(g() % 2); break;
   case 1:
      // Two draws in three set the links, one removes the adjacency. The first label lies in 16 to
      // 19 and the second in 20 to 23, so the set has two different vias each time.
      if (g() % 3) s.l2AdjacencyIs(i)->l2ViaSetIs(l2ViaSet({U32(16 + g() % 4), U32(20 + g() % 4)}));
      else s.l2AdjacencyDel(i);
      break;
   case 2: {
      Ptr<Hw::Adjacency> a = s.adjacencyIs(i);
      if (g() % 2) a->viaIs(hwVia(g() % 2 ? "10.0.0.1" : "10.0.0.2", 100 + g() % 3), g() % 2);
      else a->viaDel(hwVia("10.0.0.1", 100 + g() % 3));
      a->unprogrammedIs(g() % 2);
      break;
   }
   case 3:
      // A missing adjacency is skipped, not created. The link is cleared by the explicit null, and
      // also when the drawn L2 adjacency does not exist and the lookup yields null.
      if (auto a = s.adjacency(i)) a->l2AdjacencyIs(g() % 3 ? s.l2Adjacency(g() % 5) : nullptr);
      break;
   case 4: s.adjacencyDel(i); break;
   case 5:
      if (g() % 3) s.pwAdjacencyIs(i)->viaIs(pwVia(g() % 2 ? "Ethernet1" : "Ethernet2"));
      else s.pwAdjacencyDel(i);
      break;
   case 6:
      if (g() % 3) {
         Ptr<Hw::ExtFecAdjacency> e = s.extFecAdjacencyIs(i);
         e->fecIdIs(Glima::Fib::FecId(g() % 4));
         e->labelActionIs(g() % 2 ? Ulvix::MplsLabelAction::pop : Ulvix::MplsLabelAction::swap);
         e->payloadTypeIs(g() % 2 ? Mpls::ipv4_ : Mpls::mpls_);
      } else {
         s.extFecAdjacencyDel(i);
      }
      break;
   case 7:
      // The via set is handed over together with the index, so an existing member is deleted first
      // and then, half of the time, made anew with one via.
      s.multicastAdjacencyDel(i);
      if (g() % 2) s.multicastAdjacencyIs(i, viaSet({g() % 2 ? "10.0.0.1" : "10.0.0.3"}));
      break;
   case 8:
   // Labels run from 16 to 23 here and in case 10, so removals hit routes that were set. The index
   // may name an adjacency that is absent from the tree.
   case 9: s.routeIs(route(16 + g() % 8, i, Mpls::AdjacencyType(g() % 5), U8(g() % 3))); break;
   case 10: s.routeDel(key(16 + g() % 8)); break;
   default:
      if (auto m = s.multicastAdjacency(i)) m->unprogrammedIs(g() % 2);
      break;
   }
}

} // namespace HwFixture
