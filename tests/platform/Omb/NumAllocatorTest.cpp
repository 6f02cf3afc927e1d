// Omb::NumAllocator with its configuration and status, and the clock it is built with: numbers
// handed out lowest first within the current range, taken numbers kept across range changes,
// the status's exhaustion true at every moment and notified only on a change while notification
// is on, tolerated releases and reservations, refused null arguments.
#include "Omb/NumAllocator.h"
#include "Omb/TimerWheel.h"

#include "Kiv/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Kiv::Ptr;
using Omb::NumAllocator;
using Omb::NumAllocatorConfig;
using Omb::NumAllocatorStatus;
using Omb::Range;

namespace {

class StatusEvents : public NumAllocatorStatus::Notifiee {
public:
   explicit StatusEvents(Ptr<NumAllocatorStatus> const& s) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   ~StatusEvents() override { isRegisteredNotifieeIs(false); }
   void onRangeExhausted() override { events.push_back(notifier()->rangeExhausted() ? "exhausted" : "free"); }
   void onAllFree() override { events.push_back("all free"); }
   std::vector<std::string> events;
};

struct Fixture {
   Ptr<Omb::TimerWheel> wheel = Omb::timerWheelFactory();
   Ptr<NumAllocatorConfig> config = Kiv::allocate<NumAllocatorConfig>(Range{0, 2});
   Ptr<NumAllocatorStatus> status = Kiv::allocate<NumAllocatorStatus>();
   Ptr<NumAllocator> alloc = NumAllocator::NumAllocatorIs(config, status, wheel->clock());
};

TEST(NumAllocator, LowestFreeFirstAndExhaustionNotifiedOnChange) {
   Fixture f;
   StatusEvents seen(f.status);
   EXPECT_FALSE(f.status->rangeExhausted());
   EXPECT_EQ(f.alloc->getNumber(), 0);
   EXPECT_EQ(f.alloc->getNumber(), 1);
   EXPECT_TRUE(seen.events.empty());
   EXPECT_EQ(f.alloc->getNumber(), 2);
   EXPECT_TRUE(f.status->rangeExhausted());
   EXPECT_EQ(f.alloc->getNumber(), -1);
   f.alloc->releaseNumber(1);
   EXPECT_FALSE(f.status->rangeExhausted());
   EXPECT_EQ(f.alloc->getNumber(), 1);   // the released number, at once
   f.alloc->releaseNumber(0);
   f.alloc->releaseNumber(1);
   f.alloc->releaseNumber(1);   // free already: tolerated
   f.alloc->releaseNumber(2);
   EXPECT_EQ(seen.events, (std::vector<std::string>{"exhausted", "free", "exhausted", "free", "all free"}));
   EXPECT_EQ(f.alloc->config(), f.config);
   EXPECT_EQ(f.alloc->status(), f.status);
   EXPECT_EQ(f.alloc->clock(), f.wheel->clock());
}

// Range changes follow at once, keep what is taken and never hand out a number outside the
// range; (0, 0) and back keeps every taken number taken.
TEST(NumAllocator, TakenNumbersSurviveRangeChanges) {
   Fixture f;
   f.config->rangeIs(Range{0, 4});
   f.alloc->reserveNumber(3);
   EXPECT_EQ(f.alloc->getNumber(), 0);
   f.config->rangeIs(Range{0, 0});
   EXPECT_TRUE(f.status->rangeExhausted());   // 0 is taken
   EXPECT_EQ(f.alloc->getNumber(), -1);
   EXPECT_TRUE(f.alloc->isReserved(3));       // outside the range, still taken
   f.config->rangeIs(Range{0, 4});
   EXPECT_FALSE(f.status->rangeExhausted());
   EXPECT_EQ(f.alloc->getNumber(), 1);
   EXPECT_EQ(f.alloc->getNumber(), 2);
   EXPECT_EQ(f.alloc->getNumber(), 4);        // 3 stays taken
   EXPECT_TRUE(f.status->rangeExhausted());
   f.config->rangeIs(Range{5, 4});            // empty
   EXPECT_TRUE(f.status->rangeExhausted());
   f.alloc->reserveNumber(100);               // outside the range: held, no effect on the range
   EXPECT_TRUE(f.alloc->isReserved(100));
   f.config->rangeIs(Range{0xFFFFFFFE, 0xFFFFFFFF});
   EXPECT_EQ(f.alloc->getNumber(), 0xFFFFFFFE);
   EXPECT_EQ(f.alloc->getNumber(), 0xFFFFFFFF);
   EXPECT_EQ(f.alloc->getNumber(), -1);       // no wrap past the top
}

// The status is set when an allocator is built, silently, replacing what an earlier one left;
// with notification off it still changes, unheard.
TEST(NumAllocator, StatusSetAtCreationAndQuietWhileNotificationIsOff) {
   Fixture f;
   f.config->rangeIs(Range{0, 0});
   EXPECT_EQ(f.alloc->getNumber(), 0);
   EXPECT_TRUE(f.status->rangeExhausted());
   StatusEvents seen(f.status);
   Ptr<NumAllocator> next = NumAllocator::NumAllocatorIs(Kiv::allocate<NumAllocatorConfig>(Range{0, 7}), f.status,
                                                         f.wheel->clock());
   EXPECT_FALSE(f.status->rangeExhausted());
   EXPECT_TRUE(seen.events.empty());
   f.alloc = nullptr;
   next->hasNotificationActiveIs(false);
   for (int i = 0; i < 8; ++i) next->getNumber();
   EXPECT_TRUE(f.status->rangeExhausted());
   EXPECT_TRUE(seen.events.empty());
   next->hasNotificationActiveIs(true);
   next->releaseNumber(7);
   EXPECT_EQ(seen.events, std::vector<std::string>{"free"});
}

TEST(NumAllocator, NullArgumentsAndTheClock) {
   Fixture f;
   struct Case {
      char const* arg;
      Ptr<NumAllocatorConfig> config;
      Ptr<NumAllocatorStatus> status;
      Ptr<Kiv::Clock> clock;
   } const cases[] = {
      {"config", nullptr, f.status, f.wheel->clock()},
      {"status", f.config, nullptr, f.wheel->clock()},
      {"clock", f.config, f.status, nullptr},
   };
   for (Case const& c : cases) {
      try {
         NumAllocator::NumAllocatorIs(c.config, c.status, c.clock);
         ADD_FAILURE() << c.arg;
      } catch (Kiv::RangeException const& e) {
         EXPECT_EQ(std::string(e.what()),
                   std::string("null _") + c.arg + " parameter to constructor for Omb::NumAllocator not allowed");
      }
   }
   Ptr<Kiv::Clock> clock = f.wheel->clock();
   Kiv::Seconds const a = clock->now();
   EXPECT_GE(clock->now(), a);
   clock->nowIs(42.5);
   EXPECT_EQ(clock->now(), 42.5);
   f.config->expiryTimeIs(1.0);
   EXPECT_EQ(f.config->expiryTime(), 1.0);
   EXPECT_THROW(Kiv::allocate<Omb::TimerWheel>(Ptr<Kiv::Clock>()), Kiv::RangeException);
}

} // namespace
