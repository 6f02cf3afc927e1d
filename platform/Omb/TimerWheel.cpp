// Omb::TimerWheel: holds its clock.
#include "Omb/TimerWheel.h"

#include "Kiv/Exception.h"

namespace Omb {

TimerWheel::TimerWheel(Kiv::Ptr<Kiv::Clock> const& clock) : clock_(clock) {
   if (!clock_) throw Kiv::RangeException("null _clock parameter to constructor for Omb::TimerWheel not allowed");
}

TimerWheel::~TimerWheel() = default;

// The null case is settled here because the constructor refuses a null clock; a call without
// argument passes the result of Kiv::clockFactory() instead.
Kiv::Ptr<TimerWheel> timerWheelFactory(Kiv::Ptr<Kiv::Clock> const& clock) {
   return Kiv::allocate<TimerWheel>(clock ? clock : Kiv::clockFactory());
}

} // namespace Omb
