// Omb::TimerWheel: the base library's timer service, as far as the library uses it: the clock it
// runs on, handed to whoever needs the time (number allocators). Its timers are not used here.
#pragma once
#include "Kiv/Clock.h"
#include "Kiv/PtrInterface.h"

namespace Omb {

class TimerWheel : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   // A null clock raises Kiv::RangeException.
   explicit TimerWheel(Kiv::Ptr<Kiv::Clock> const& clock);
   ~TimerWheel() override;

   Kiv::Ptr<Kiv::Clock> const& clock() const { return clock_; }

private:
   Kiv::Ptr<Kiv::Clock> clock_;
};

// A wheel on the given clock, or on a new clock of its own when none is given.
Kiv::Ptr<TimerWheel> timerWheelFactory(Kiv::Ptr<Kiv::Clock> const& clock = nullptr);

} // namespace Omb
