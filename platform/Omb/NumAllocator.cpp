// Omb::NumAllocator with its configuration and status: the rules are in the header.
#include "Omb/NumAllocator.h"

#include "Kiv/Exception.h"

#include <algorithm>

namespace Omb {

NumAllocatorConfig::NumAllocatorConfig(Range range) : range_(range) {}

// Allocators hold their configuration: none follows it when it goes.
NumAllocatorConfig::~NumAllocatorConfig() = default;

void NumAllocatorConfig::rangeIs(Range range) {
   if (range == range_) return;
   range_ = range;
   // Walks a copy because report() can run notifiees, and one that builds another allocator on
   // this configuration would grow followers_ during the loop.
   std::vector<NumAllocator*> const followers = followers_;
   for (NumAllocator* a : followers) a->report();
}

NumAllocatorStatus::~NumAllocatorStatus() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

void NumAllocatorStatus::rangeExhaustedIs(bool exhausted, bool notify) {
   if (rangeExhausted_ == exhausted) return;
   // Stored before notifying, so that a notifiee reading rangeExhausted() sees the new value.
   rangeExhausted_ = exhausted;
   if (notify) Kiv::notify(kivNotifieeList_, &NotifieeConst::onRangeExhausted);
}

void NumAllocatorStatus::allFree() { Kiv::notify(kivNotifieeList_, &NotifieeConst::onAllFree); }

NumAllocatorStatus::NotifieeConst::~NotifieeConst() = default;
NumAllocatorStatus::Notifiee::~Notifiee() = default;

Kiv::Ptr<NumAllocator> NumAllocator::NumAllocatorIs(Kiv::Ptr<NumAllocatorConfig> const& config,
                                                    Kiv::Ptr<NumAllocatorStatus> const& status,
                                                    Kiv::Ptr<Kiv::Clock> const& clock) {
   return Kiv::allocate<NumAllocator>(config, status, clock);
}

NumAllocator::NumAllocator(Kiv::Ptr<NumAllocatorConfig> const& config, Kiv::Ptr<NumAllocatorStatus> const& status,
                           Kiv::Ptr<Kiv::Clock> const& clock)
   : config_(config), status_(status), clock_(clock) {
   char const* missing = !config ? "config" : !status ? "status" : !clock ? "clock" : nullptr;
   if (missing) {
      throw Kiv::RangeException(std::string("null _") + missing +
                                " parameter to constructor for Omb::NumAllocator not allowed");
   }
   // Registered only after the null checks: a constructor that throws runs no destructor, so the
   // raw pointer would stay in followers_.
   config_->followers_.push_back(this);
   // Replaces what an earlier allocator left; notification is not on yet.
   report();
}

NumAllocator::~NumAllocator() {
   auto& f = config_->followers_;
   f.erase(std::remove(f.begin(), f.end(), this), f.end());
}

// Walks the sorted taken numbers from the start of the range for as long as they are consecutive.
// With range 5..7 and 3, 5 and 6 taken, the candidate goes from 5 to 7, which is returned; with 7
// taken too it becomes 8 and the result is -1. The candidate has 64 bits so that it can pass a
// last of 4294967295 without wrapping.
S64 NumAllocator::lowestFree() const {
   Range const r = config_->range();
   if (r.last < r.first) return -1;
   U64 candidate = r.first;
   for (auto i = taken_.lower_bound(r.first); i != taken_.end() && *i == candidate; ++i) ++candidate;
   return candidate <= r.last ? S64(candidate) : -1;
}

void NumAllocator::report() { status_->rangeExhaustedIs(lowestFree() < 0, hasNotificationActive()); }

S64 NumAllocator::getNumber() {
   S64 const n = lowestFree();
   if (n < 0) return n;
   taken_.insert(U32(n));
   report();
   return n;
}

void NumAllocator::releaseNumber(U32 n) {
   if (!taken_.erase(n)) return;
   report();
   // Tested after report(), whose notifiees may already have taken a number again.
   if (taken_.empty() && hasNotificationActive()) status_->allFree();
}

void NumAllocator::reserveNumber(U32 n) {
   if (!taken_.insert(n).second) return;
   report();
}

} // namespace Omb
