// Kiv::Clock: monotonic seconds from std::chrono::steady_clock, or the time a test set.
#include "Kiv/Clock.h"

#include <chrono>

namespace Kiv {

Clock::~Clock() = default;

Seconds Clock::now() const {
   if (set_) return at_;
   return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Clock::nowIs(Seconds t) {
   set_ = true;
   at_ = t;
}

Ptr<Clock> clockFactory() { return allocate<Clock>(); }

} // namespace Kiv
