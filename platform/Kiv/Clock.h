// Kiv::Clock: the framework's clock, monotonic seconds. A clock reads the system's monotonic time
// until a test sets it (nowIs), after which it stands at the time set until set again.
#pragma once
#include "Kiv/PtrInterface.h"
#include "Kiv/Types.h"

namespace Kiv {

class Clock : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   Clock() = default;
   ~Clock() override;

   // Seconds since an arbitrary start; never decreases while the clock runs on its own.
   Seconds now() const;
   // Stops the clock at `t` (tests).
   void nowIs(Seconds t);
   bool isSet() const { return set_; }

private:
   bool set_ = false;
   Seconds at_ = 0;
};

Ptr<Clock> clockFactory();

} // namespace Kiv
