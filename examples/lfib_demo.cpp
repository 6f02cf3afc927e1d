// lfib_demo: an agent's view of the state-database LFIB. Builds a status LFIB, takes the indices
// of its adjacencies from an adjacency index allocator over that LFIB, adds routes that name the
// adjacencies by key, and prints the LFIB's state dump.
#include "lfibdb/LfibIndexAllocator.h"
#include "lfibdb/Mpls.h"

#include "Omb/Dump.h"

#include <cstdio>

int main() {
   Kiv::Ptr<Mpls::Status> status = Mpls::statusFactory("status");
   Kiv::Ptr<MplsHelper::LfibGenAdjIdxAllocator> allocator =
      MplsHelper::lfibGenAdjIdxAllocatorFactory(status);
   status->nexthopResolutionAllowDefaultRouteIs(true);

   // Two LDP adjacencies over IP next hops, one pseudowire, one external FEC.
   Mpls::FwdEqvClass const fec;
   U32 label = 16;
   for (char const* nextHop : {"10.0.0.1", "10.0.0.2"}) {
      Mpls::ViaSet vias;
      vias.viaIs(Mpls::Via(Ulvix::IpGenAddr(Kiv::String(nextHop)), Ulvix::MplsLabelAction::swap,
                           Ulvix::MplsLabel(1000 + label), false),
                 1);
      U64 const index = allocator->getAdjacencyIndex(Mpls::LFib::lfibSourceLdp_);
      Kiv::Ptr<Mpls::LFib::Adjacency> adj = status->lfibAdjacencyIs(index, vias);
      status->lfibRouteIs(Mpls::LFib::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label++)),
                                            Mpls::RouteMetric(1), adj->adjKey(),
                                            Mpls::LFib::lfibSourceLdp_, fec));
   }
   U64 const pwIndex = allocator->getAdjacencyIndex(Mpls::LFib::lfibSourcePseudowire_);
   Kiv::Ptr<Mpls::LFib::PwAdjacency> pw =
      status->lfibPwAdjacencyIs(pwIndex, Mpls::PwVia(Ulvix::IntfId(Kiv::String("Ethernet4"))));
   status->lfibRouteIs(Mpls::LFib::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label++)),
                                         Mpls::RouteMetric(1), pw->adjKey(),
                                         Mpls::LFib::lfibSourcePseudowire_, fec));
   U64 const fecIndex = allocator->getAdjacencyIndex(Mpls::LFib::lfibSourceStaticMpls_);
   Kiv::Ptr<Mpls::LFib::ExtFecAdjacency> ext = status->lfibExtFecAdjacencyIs(
      fecIndex, Glima::Fib::FecId(77), Ulvix::MplsLabelAction::pop);
   ext->payloadTypeIs(Mpls::ipv4_);
   status->lfibRouteIs(Mpls::LFib::Route(Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label++)),
                                         Mpls::RouteMetric(1), ext->adjKey(),
                                         Mpls::LFib::lfibSourceStaticMpls_, fec));

   Kiv::Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   status->dumpState(ctx, 0);
   std::fputs(ctx->text().c_str(), stdout);
   return 0;
}
