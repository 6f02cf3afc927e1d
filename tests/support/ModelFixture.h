// The small pieces the tests of the replicated models share (the hardware model, the
// state-database LFIB, segment routing): sample MPLS values and an observer that records what
// it hears as text.
#pragma once
#include "core/Mpls.h"

#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/Text.h"

#include <string>
#include <vector>

namespace ModelFixture {

inline Mpls::Via via(char const* nextHop, U32 outLabel = 100) {
   return Mpls::Via(Ulvix::IpGenAddr(Kiv::String(nextHop)), Ulvix::MplsLabelAction::swap,
                    Ulvix::MplsLabel(outLabel), false);
}

// Vias to the next hops, weighted 1, 2, ... in order.
inline Mpls::ViaSet viaSet(std::vector<char const*> const& nextHops) {
   Mpls::ViaSet s;
   S32 count = 1;
   for (char const* h : nextHops) s.viaIs(via(h), count++);
   return s;
}

inline Mpls::PwVia pwVia(char const* intf) { return Mpls::PwVia(Ulvix::IntfId(Kiv::String(intf))); }

inline Mpls::RouteKey key(U32 label) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(label)); }

// Registers itself with `notifier` while it lives, as a weak observer; what it heard, as text
// lines, is up to the handlers of Base a derived recorder overrides.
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

} // namespace ModelFixture
