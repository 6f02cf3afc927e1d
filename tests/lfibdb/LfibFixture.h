// The small pieces the state-database LFIB tests share: sample values and observers that record
// what they hear as text lines.
#pragma once
#include "lfibdb/Mpls.h"

#include "Kiv/AllocTrack.h"
#include "Kiv/GenericIf.h"
#include "Omb/Dump.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// Expects `stmt` to raise `Type` with exactly the text `text`.
#define LFIB_EXPECT_RAISES(stmt, Type, text)                                                      \
   do {                                                                                           \
      try {                                                                                       \
         stmt;                                                                                    \
         ADD_FAILURE() << "nothing raised by " #stmt;                                             \
      } catch (Type const& e) {                                                                   \
         EXPECT_EQ(std::string(e.what()), std::string(text));                                     \
      }                                                                                           \
   } while (0)

namespace LfibFixture {

using ModelFixture::key;
using ModelFixture::pwVia;
using ModelFixture::Recorder;
using ModelFixture::via;
using ModelFixture::viaSet;

// The adjacency key is always of type mplsIp and the FEC is the default one, so equal arguments
// give equal routes, which the tests use to repeat an upsert or to compare a removed route. The
// adjacency need not be stored first: the tests add routes to index 5 before any member 5 exists.
inline Mpls::LFib::Route route(U32 label, U8 metric, U64 index,
                               Mpls::LFib::Source source = Mpls::LFib::lfibSourceLdp_) {
   return Mpls::LFib::Route(key(label), Mpls::RouteMetric(metric),
                            Mpls::AdjacencyKey(index, Mpls::mplsIp_), source, Mpls::FwdEqvClass());
}

// The metric is part of the key here, not of the value: label 16 with metrics 1 and 2 makes two
// entries in a protocol LFIB, whereas route() with the same arguments replaces one entry in a
// status LFIB.
inline Mpls::LFib::ProtocolRoute protocolRoute(U32 label, U8 metric, U64 index) {
   return Mpls::LFib::ProtocolRoute(
      Mpls::RouteKeyAndMetric::fromKey(key(label), Mpls::RouteMetric(metric)),
      Mpls::AdjacencyKey(index, Mpls::mplsIp_), Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass());
}

inline std::string dump(auto const& entity, U32 indent) {
   Kiv::Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   entity.dumpState(ctx, indent);
   return ctx->text().str();
}

// A reflection result read as a T of the descriptor `t`.
template <typename T>
T as(Kiv::Ptr<Kiv::GenericIf> const& g, Kiv::KivType const* t) {
   EXPECT_TRUE(g);
   return Kiv::GenericIfImpl::unwrap<T>(g.ptr(), t, "result");
}

template <typename T>
Kiv::Ptr<Kiv::GenericIf> wrapped(T const& v) {
   return Kiv::genericIfOf(&T::_kivType, &v);
}

// What an LFIB base observer hears: "adj 5", "pw 7", "extFec 9", "mcast 3", flags.
template <typename Base = Mpls::LfibBase::NotifieeConst>
class LfibRecorder : public Recorder<Base> {
public:
   using Recorder<Base>::Recorder;
   // The base class depends on a template parameter, so heard is found only through this->.
   void onAgentEnabled() override { this->heard.push_back("agentEnabled"); }
   void onNexthopResolutionAllowDefaultRoute() override { this->heard.push_back("resolution"); }
   void onLfibAdjacency(U64 const& i) override { this->heard.push_back("adj " + std::to_string(i)); }
   void onLfibPwAdjacency(U64 const& i) override { this->heard.push_back("pw " + std::to_string(i)); }
   void onLfibExtFecAdjacency(U64 const& i) override {
      this->heard.push_back("extFec " + std::to_string(i));
   }
   void onLfibMulticastAdjacency(U64 const& i) override {
      this->heard.push_back("mcast " + std::to_string(i));
   }
};

// Adds routes to the base events in the same heard list, so one recorder shows how both kinds
// interleave. Its base is a concrete class, so heard needs no this-> here.
class StatusRecorder : public LfibRecorder<Mpls::Status::NotifieeConst> {
public:
   using LfibRecorder::LfibRecorder;
   void onLfibRoute(Mpls::RouteKey const& k) override {
      heard.push_back("route " + k.stringValue().str());
   }
};

class ProtocolRecorder : public LfibRecorder<Mpls::ProtocolLfib::NotifieeConst> {
public:
   using LfibRecorder::LfibRecorder;
   // The key includes the metric, so the recorded text comes from label stack and metric together.
   void onLfibRoute(Mpls::RouteKeyAndMetric const& k) override {
      heard.push_back("route " + k.stringValue().str());
   }
};

// The replicated state of an LFIB as text: its dump, the flag the dump leaves out and the
// multicast members.
inline std::string state(Mpls::LfibBase const& l) {
   std::string s = dump(l, 0) + "agentEnabled " + (l.agentEnabled() ? "1" : "0") + "\n";
   // Only the number of vias enters the text: member 3 with an empty set reads "mcast 3 0".
   for (auto i = l.lfibMulticastAdjacencyIteratorConst(); i; ++i) {
      s += "mcast " + std::to_string(i->key()) + " " +
           std::to_string(i->value()->viaSet().viaSize()) + "\n";
   }
   return s;
}

// One random change of an LFIB: flags, adjacencies of every kind (removed, created with other
// arguments), payload types, routes (makeRoute(label, metric, index)).
template <typename Table, typename MakeRoute>
void randomStep(Table& t, std::mt19937& g, MakeRoute makeRoute) {
   // Six indices, and with them route labels 16 to 21, keep the key range small, so steps often
   // hit members that earlier steps left.
   U64 const i = g() % 6;
   switch (g() % 10) {
   case 0: t.agentEnabledIs(g() % 2); break;
   case 1: t.nexthopResolutionAllowDefaultRouteIs(g() % 2); break;
   case 2:
      // The removal comes first because creating an existing index with another via set raises
      // NameInUseException.
      t.lfibAdjacencyDel(i);
      t.lfibAdjacencyIs(i, viaSet({g() % 2 ? "10.0.0.1" : "10.0.0.2"}));
      break;
   case 3:
      t.lfibPwAdjacencyDel(i);
      if (g() % 2) t.lfibPwAdjacencyIs(i, pwVia("Ethernet1"));
      break;
   case 4:
      // An existing member is changed in place and a missing one created. The payload type is
      // drawn only in the first case, so the number of draws depends on the table: a replay needs
      // the same seed and the same starting state.
      if (auto e = t.lfibExtFecAdjacency(i)) {
         e->payloadTypeIs(Mpls::PayloadType(g() % 6));
      } else {
         t.lfibExtFecAdjacencyIs(i, Glima::Fib::FecId(i), Ulvix::MplsLabelAction::pop);
      }
      break;
   case 5: t.lfibExtFecAdjacencyDel(i); break;
   case 6:
      t.lfibMulticastAdjacencyDel(i);
      if (g() % 2) t.lfibMulticastAdjacencyIs(i, Mpls::ViaSet());
      break;
   case 7: t.lfibRouteIs(makeRoute(U32(16 + i), U8(1 + g() % 2), i)); break;
   // A whole route is built just to take its key, which lets one line serve both key types. In a
   // protocol LFIB the drawn metric must match too for a route to be removed.
   case 8: t.lfibRouteDel(makeRoute(U32(16 + i), U8(1 + g() % 2), i).routeKey()); break;
   default: t.lfibAdjacencyDelAll(); break;
   }
}

// Every test leaves no object alive.
class LfibTest : public ::testing::Test {
protected:
   // Runs after the test body has returned, so the body's local pointers and recorders are already
   // released and do not show up in the report.
   void TearDown() override { EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), ""); }
};

} // namespace LfibFixture
