// The small pieces the state-database LFIB tests share: sample values and observers that record
// what they hear as text lines.
#pragma once
#include "lfibdb/Mpls.h"

#include "Kiv/AllocTrack.h"
#include "Kiv/GenericIf.h"
#include "Omb/Dump.h"

#include <gtest/gtest.h>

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

inline Mpls::Via via(char const* nextHop, U32 outLabel = 100) {
   return Mpls::Via(Ulvix::IpGenAddr(Kiv::String(nextHop)), Ulvix::MplsLabelAction::swap,
                    Ulvix::MplsLabel(outLabel), false);
}

inline Mpls::ViaSet viaSet(std::vector<char const*> const& nextHops) {
   Mpls::ViaSet s;
   S32 count = 1;
   for (char const* h : nextHops) s.viaIs(via(h), count++);
   return s;
}

inline Mpls::PwVia pwVia(char const* intf) { return Mpls::PwVia(Ulvix::IntfId(Kiv::String(intf))); }

inline Mpls::RouteKey key(U32 label) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label)); }

inline Mpls::LFib::Route route(U32 label, U8 metric, U64 index,
                               Mpls::LFib::Source source = Mpls::LFib::lfibSourceLdp_) {
   return Mpls::LFib::Route(key(label), Mpls::RouteMetric(metric),
                            Mpls::AdjacencyKey(index, Mpls::mplsIp_), source, Mpls::FwdEqvClass());
}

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

// Registers itself with `notifier` while it lives, as a weak observer.
template <typename Base>
class Recorder : public Base {
public:
   explicit Recorder(Kiv::Ptr<Kiv::PtrInterface const> const& n) {
      this->notifierIs(n);
      this->isRegisteredNotifieeIs(true);
      this->hasNotificationActiveIs(true);
      this->isWeakNotifierIs(true);
   }
   ~Recorder() override { this->isRegisteredNotifieeIs(false); }
   std::vector<std::string> heard;
};

// What an LFIB base observer hears: "adj 5", "pw 7", "extFec 9", "mcast 3", flags.
template <typename Base = Mpls::LfibBase::NotifieeConst>
class LfibRecorder : public Recorder<Base> {
public:
   using Recorder<Base>::Recorder;
   void onAgentEnabled() override { this->heard.push_back("agentEnabled"); }
   void onNexthopResolutionAllowDefaultRoute() override { this->heard.push_back("resolution"); }
   void onLfibAdjacency(U64 i) override { this->heard.push_back("adj " + std::to_string(i)); }
   void onLfibPwAdjacency(U64 i) override { this->heard.push_back("pw " + std::to_string(i)); }
   void onLfibExtFecAdjacency(U64 i) override {
      this->heard.push_back("extFec " + std::to_string(i));
   }
   void onLfibMulticastAdjacency(U64 i) override {
      this->heard.push_back("mcast " + std::to_string(i));
   }
};

class StatusRecorder : public LfibRecorder<Mpls::Status::NotifieeConst> {
public:
   using LfibRecorder::LfibRecorder;
   void onLfibRoute(Mpls::RouteKey k) override {
      heard.push_back("route " + k.stringValue().str());
   }
};

class ProtocolRecorder : public LfibRecorder<Mpls::ProtocolLfib::NotifieeConst> {
public:
   using LfibRecorder::LfibRecorder;
   void onLfibRoute(Mpls::RouteKeyAndMetric k) override {
      heard.push_back("route " + k.stringValue().str());
   }
};

// Every test leaves no object alive.
class LfibTest : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), ""); }
};

} // namespace LfibFixture
