// Omb::NumAllocator: a number allocator over an inclusive range of 32-bit numbers, with its
// configuration (Omb::NumAllocatorConfig: the range and an expiry time) and its status
// (Omb::NumAllocatorStatus: whether the current range has no free number).
//
// Rules the allocator keeps:
//  - getNumber() takes the lowest free number of the current range (-1 when none is free); it
//    never hands out a taken number or one outside the range;
//  - a taken number stays taken until it is released, whatever the range does: a range change
//    (the configuration's rangeIs, which every allocator built from it follows at once) neither
//    frees nor takes a number; a taken number outside the range does not count towards it;
//  - releaseNumber of a free number and reserveNumber/isReserved of a number outside the range
//    are tolerated (a reserved number outside the range is held like any other); a released
//    number is free at once (the expiry time is stored only);
//  - the status's rangeExhausted is "no free number in the current range" at every moment: set
//    when the allocator is built (replacing what an earlier allocator left), changed
//    synchronously with each change, and notified (onRangeExhausted) only when it changes while
//    the allocator's notification is on; onAllFree runs when the last taken number is released
//    with notification on.
#pragma once
#include "Kiv/Clock.h"
#include "Kiv/NotifieeList.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/Types.h"

#include <set>
#include <vector>

namespace Omb {

// An inclusive range of numbers; a range whose last is below its first is empty.
struct Range {
   U32 first = 0;
   U32 last = 0;
   bool contains(U32 n) const { return first <= n && n <= last; }
   friend bool operator==(Range const&, Range const&) = default;
};

class NumAllocator;

class NumAllocatorConfig : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   explicit NumAllocatorConfig(Range range);
   NumAllocatorConfig(NumAllocatorConfig const&) = delete;
   NumAllocatorConfig& operator=(NumAllocatorConfig const&) = delete;
   ~NumAllocatorConfig() override;

   Range range() const { return range_; }
   // Every allocator built from this configuration follows the new range at once.
   void rangeIs(Range range);
   Kiv::Seconds expiryTime() const { return expiryTime_; }
   void expiryTimeIs(Kiv::Seconds t) { expiryTime_ = t; }

private:
   friend class NumAllocator;
   Range range_;
   Kiv::Seconds expiryTime_ = 0;
   std::vector<NumAllocator*> followers_;
};

class NumAllocatorStatus : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;
   class Notifiee;

   NumAllocatorStatus() = default;
   NumAllocatorStatus(NumAllocatorStatus const&) = delete;
   NumAllocatorStatus& operator=(NumAllocatorStatus const&) = delete;
   ~NumAllocatorStatus() override;

   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   // No free number in the current range of the allocator that reports here.
   bool rangeExhausted() const { return rangeExhausted_; }

private:
   friend class NumAllocator;
   void rangeExhaustedIs(bool exhausted, bool notify);
   void allFree();

   bool rangeExhausted_ = false;
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class NumAllocatorStatus::NotifieeConst : public Kiv::PtrInterface::NotifieeConst {
public:
   ~NotifieeConst() override = 0;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<NumAllocatorStatus>(n); }
   NumAllocatorStatus const* notifier() const noexcept { return kivNotifier<NumAllocatorStatus>(); }

   virtual void onRangeExhausted() {}
   virtual void onAllFree() {}
};

class NumAllocatorStatus::Notifiee : public NumAllocatorStatus::NotifieeConst {
public:
   ~Notifiee() override = 0;
};

class NumAllocator : public Kiv::PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   // A new allocator over the configuration's range reporting into the status; a null argument
   // raises Kiv::RangeException "null _<argument> parameter to constructor for Omb::NumAllocator
   // not allowed".
   static Kiv::Ptr<NumAllocator> NumAllocatorIs(Kiv::Ptr<NumAllocatorConfig> const& config,
                                                Kiv::Ptr<NumAllocatorStatus> const& status,
                                                Kiv::Ptr<Kiv::Clock> const& clock);
   NumAllocator(Kiv::Ptr<NumAllocatorConfig> const& config, Kiv::Ptr<NumAllocatorStatus> const& status,
                Kiv::Ptr<Kiv::Clock> const& clock);
   NumAllocator(NumAllocator const&) = delete;
   NumAllocator& operator=(NumAllocator const&) = delete;
   ~NumAllocator() override;

   // Takes the lowest free number of the current range; -1 when none is free.
   S64 getNumber();
   void releaseNumber(U32 n);
   void reserveNumber(U32 n);
   bool isReserved(U32 n) const { return taken_.count(n) != 0; }
   std::size_t takenCount() const { return taken_.size(); }

   // What the allocator was built from.
   Kiv::Ptr<NumAllocatorConfig> const& config() const { return config_; }
   Kiv::Ptr<NumAllocatorStatus> const& status() const { return status_; }
   Kiv::Ptr<Kiv::Clock> const& clock() const { return clock_; }

private:
   friend class NumAllocatorConfig;
   // The lowest free number of the current range, -1 when none.
   S64 lowestFree() const;
   // Tells the status whether the current range has a free number.
   void report();

   Kiv::Ptr<NumAllocatorConfig> config_;
   Kiv::Ptr<NumAllocatorStatus> status_;
   Kiv::Ptr<Kiv::Clock> clock_;
   std::set<U32> taken_;
};

} // namespace Omb
