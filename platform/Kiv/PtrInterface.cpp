/*
 * Tallies allocations per tracked type, destroys objects whose count has run out, and keeps
 * observers in step with their notifier's list. Changes to an observer's registration, notifier or
 * deletion mark are stored first and then passed to syncMembership, which compares the new state
 * with list_ and joins or leaves through NotifieeList. The list keeps plain pointers to its
 * members and each member points back at its list, so either side can be destroyed first. While a
 * list is being visited, removals leave empty positions instead of shifting members.
 */
#include "Kiv/PtrInterface.h"

#include "Kiv/NotifieeList.h"
#include "Kiv/Text.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Kiv {

bool VFPtrInterface::threadSafePointers_ = false;

void* kivMemAlloc(std::size_t size) { return ::operator new(size); }
void kivMemFree(void* p, std::size_t) noexcept { ::operator delete(p); }

// ---- allocation tracking

namespace {
// A function-local static is built on first use, so objects allocated during static initialisation
// of other files can already register their tracker.
std::mutex& trackerMutex() {
   static std::mutex m;
   return m;
}
std::vector<AllocTrackTypeInfo const*>& trackerList() {
   static std::vector<AllocTrackTypeInfo const*> list;
   return list;
}
} // namespace

void AllocTrackTypeInfo::trackAllocation(std::type_info const& type, std::size_t size) {
   allocations_.fetch_add(1, std::memory_order_relaxed);
   liveBytes_.fetch_add(size, std::memory_order_relaxed);
   type_.store(&type, std::memory_order_relaxed);
   // The first check spares later allocations the lock; the second, under the lock, keeps two
   // threads making their first allocation together from listing the tracker twice.
   if (!listed_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(trackerMutex());
      if (!listed_.load(std::memory_order_relaxed)) {
         trackerList().push_back(this);
         listed_.store(true, std::memory_order_release);
      }
   }
}

void AllocTrackTypeInfo::trackDeallocation(std::size_t size) {
   deallocations_.fetch_add(1, std::memory_order_relaxed);
   liveBytes_.fetch_sub(size, std::memory_order_relaxed);
}

String AllocTrackTypeInfo::typeName() const {
   std::type_info const* t = type_.load(std::memory_order_relaxed);
   return t ? demangle(t->name()) : String();
}

// Returns a copy, so callers walk the trackers without holding the lock.
std::vector<AllocTrackTypeInfo const*> AllocTrackTypeInfo::trackers() {
   std::lock_guard<std::mutex> lock(trackerMutex());
   return trackerList();
}

String AllocTrackTypeInfo::liveReport() {
   std::string report;
   for (AllocTrackTypeInfo const* t : trackers()) {
      U64 allocated = t->allocations(), released = t->deallocations();
      if (allocated == released) continue;
      if (!report.empty()) report += "\n";
      report += t->typeName().str();
      // The counters are unsigned, so the larger one must come first: 5 allocated and 3 released
      // gives "2 live", while 3 and 5 gives "2 released more than allocated" instead of a wrapped
      // number.
      if (allocated > released) {
         report += ": " + std::to_string(allocated - released) + " live";
      } else {
         report += ": " + std::to_string(released - allocated) + " released more than allocated";
      }
   }
   return String(std::move(report));
}

// ---- PtrInterface

NotifieeList** PtrInterface::notifieeList() const { return nullptr; }

void PtrInterface::hasNotificationActiveIs(bool active) { flagIs(notificationActiveBit, active); }

// Bit 30 lies inside countMask, so a pointer made and dropped during destruction moves the count
// from 0x40000000 to 0x40000001 and back. delRef then sees 0x40000001 rather than 1 and does not
// call this again.
void PtrInterface::zeroReferencesIs(bool zero) {
   if (!zero) return;
   // A large count while the destructor runs: counted pointers made and dropped inside it
   // cannot bring the count to zero a second time.
   flagIs(0x40000000u, true);
   delete this;
}

KivType const* PtrInterface::fwkType() const { return &_kivType; }

PtrInterface::~PtrInterface() = default;

// Reached from delRef when the count was 0 before the decrement. The subtraction has already
// disturbed the whole word, flags included, so the process stops.
void PtrInterface::referenceUnderflow() const {
   std::fprintf(stderr, "Kiv::PtrInterface: reference count of %p released below zero\n",
                static_cast<void const*>(this));
   std::abort();
}

// ---- PtrInterface::NotifieeConst

PtrInterface* PtrInterface::NotifieeConst::kivReactor() const { return nullptr; }

void* PtrInterface::NotifieeConst::kivObserverOf(KivType const*) noexcept { return nullptr; }

void PtrInterface::NotifieeConst::isRegisteredNotifieeIs(bool registered) const {
   if (registered == registered_) return;
   registered_ = registered;
   syncMembership();
}

void PtrInterface::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
   kivNotifierRawIs(notifier.ptr());
}

void PtrInterface::NotifieeConst::kivNotifierRawIs(PtrInterface const* next) {
   if (next == notifier_) return;
   // Keep the old notifier alive until this observer has left its list.
   Ptr<PtrInterface const> old(notifier_);
   // The new notifier is counted before the old one is released; a weak observer touches neither
   // count.
   if (!weak_) {
      if (next) next->newRef();
      if (notifier_) notifier_->delRef();
   }
   notifier_ = next;
   syncMembership();
}

void PtrInterface::NotifieeConst::handleNotification() {}
void PtrInterface::NotifieeConst::onNotificationException() {}
void PtrInterface::NotifieeConst::onZeroReferences() {}
PtrInterface* PtrInterface::NotifieeConst::kivFwkActivity() const { return nullptr; }
void PtrInterface::NotifieeConst::actsm() {}

// The hook runs before the base call because the observer no longer exists once that call returns.
void PtrInterface::NotifieeConst::zeroReferencesIs(bool zero) {
   if (zero) onZeroReferences();
   PtrInterface::zeroReferencesIs(zero);
}

PtrInterface::NotifieeConst::~NotifieeConst() {
   // Leave the list before releasing the notifier, since that release may destroy the notifier and
   // its list with it.
   if (list_) list_->deleteMember(this);
   if (notifier_ && !weak_) {
      PtrInterface const* n = notifier_;
      notifier_ = nullptr;
      n->delRef();
   }
}

void PtrInterface::NotifieeConst::isWeakNotifierIs(bool weak) {
   if (weak == weak_) return;
   weak_ = weak;
   if (!notifier_) return;
   if (weak) {
      notifier_->delRef();
   } else {
      notifier_->newRef();
   }
}

// The mark must be stored first, because syncMembership reads it to decide whether the observer
// belongs in the list.
void PtrInterface::NotifieeConst::kivMarkedForDeletionIs(bool marked) {
   PtrInterface::kivMarkedForDeletionIs(marked);
   syncMembership();
}

void PtrInterface::NotifieeConst::syncMembership() const {
   NotifieeList** handle = notifier_ ? notifier_->notifieeList() : nullptr;
   bool const wanted = registered_ && handle && !kivMarkedForDeletion();
   // Leaving clears list_, so a change of notifier falls through to the join below and appends the
   // observer to the new list. The handle is dereferenced only when wanted is true, which implies
   // it is not null.
   if (list_ && (!wanted || list_ != *handle)) list_->deleteMember(this);
   if (wanted && !list_) NotifieeList::listFor(*handle)->newMember(this);
}

// ---- NotifieeList

NotifieeList::~NotifieeList() { deleteAll(); }

// An observer is in at most one list: joining again is ignored and keeps its position, and joining
// another list leaves the first.
void NotifieeList::newMember(Member const* member) {
   if (!member || member->list_ == this) return;
   if (member->list_) member->list_->deleteMember(member);
   members_.push_back(member);
   member->list_ = this;
}

void NotifieeList::deleteMember(Member const* member) {
   if (!member || member->list_ != this) return;
   member->list_ = nullptr;
   for (std::size_t i = 0; i < members_.size(); ++i) {
      if (members_[i] != member) continue;
      // A visit relies on stable positions: removing B from [A, B, C] leaves [A, null, C] with one
      // hole, so C stays at index 2. With no visit running, the entry is erased and the order of
      // the rest is kept.
      if (visiting_) {
         members_[i] = nullptr;
         ++holes_;
      } else {
         members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(i));
      }
      return;
   }
}

// The members are moved out first, so the list is already empty of observers while their links are
// being cleared.
void NotifieeList::deleteAll() {
   std::vector<Member const*> members;
   members.swap(members_);
   holes_ = 0;
   if (visiting_) {
      // Keep the running visit's bounds valid: every position is now empty.
      members_.assign(members.size(), nullptr);
      holes_ = members.size();
   }
   for (Member const* m : members) {
      if (!m) continue;
      auto* member = const_cast<Member*>(m);
      member->list_ = nullptr;
      // The notifier is going away: forget it without releasing a reference on it.
      member->notifier_ = nullptr;
   }
}

std::vector<NotifieeList::Member const*> NotifieeList::memberList() const {
   std::vector<Member const*> out;
   for (Member const* m : members_) {
      if (m) out.push_back(m);
   }
   return out;
}

// Closing the holes shifts later members to lower positions, so it must not run while a visit is
// still indexing the list.
void NotifieeList::compact() {
   std::erase(members_, nullptr);
   holes_ = 0;
}

// The list is created on first need, so an object nobody observes carries just a null handle.
NotifieeList* NotifieeList::listFor(NotifieeList*& handle) {
   if (!handle) handle = new NotifieeList;
   return handle;
}

void NotifieeList::destroy(NotifieeList*& handle) {
   NotifieeList* list = handle;
   // The handle is cleared first, so nothing can reach the dying list through it.
   handle = nullptr;
   if (!list) return;
   list->deleteAll();
   if (list->visiting_) {
      // A running visit still uses the list's storage, so the list is marked here rather than
      // deleted.
      list->doomed_ = true;
   } else {
      delete list;
   }
}

} // namespace Kiv
