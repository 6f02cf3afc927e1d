// Kiv::NotifieeList: the observers of one notifier, and the visit that runs their handlers.
//
// A notifier keeps a pointer-sized handle (NotifieeList*, null until the first observer joins)
// and returns its address from notifieeList(). Observers join and leave through their own state
// (PtrInterface::NotifieeConst: registered, notifier, not marked for deletion); generated code
// never edits the list directly. A setter notifies with
//    Kiv::notify(kivNotifieeList_, &NotifieeConst::onMplsRouting);
//    Kiv::notify<NotifieeConst>(kivNotifieeList_, [&](NotifieeConst& n) { n.onLabelRange(key); });
// and an entity's destructor starts with Kiv::NotifieeList::destroy(kivNotifieeList_).
//
// Rules of a visit:
//  - observers run in registration order;
//  - one that leaves during the visit is not visited afterwards; one that joins during the visit
//    is not visited in that pass (nested visits follow the same rules);
//  - observers whose notification is off or that are marked for deletion are skipped;
//  - an exception raised by a handler is reported to that observer (onNotificationException) and
//    then ends the visit and passes to the caller.
#pragma once
#include "Kiv/PtrInterface.h"

#include <cstddef>
#include <vector>

namespace Kiv {

class NotifieeList {
public:
   using Member = PtrInterface::NotifieeConst;

   NotifieeList() = default;
   NotifieeList(NotifieeList const&) = delete;
   NotifieeList& operator=(NotifieeList const&) = delete;
   ~NotifieeList();

   // Appends the observer (nothing if it is already a member of this list).
   void newMember(Member const* member);
   // Removes the observer (nothing if it is not a member of this list).
   void deleteMember(Member const* member);
   // Detaches every observer: each leaves the list and forgets its notifier (which is going
   // away), keeping its registered flag, so no observer keeps a dangling notifier.
   void deleteAll();

   // Calls visit(Member*) for each observer as described in the file comment.
   template <typename Visit>
   void doVisit(Visit&& visit) {
      VisitScope scope(*this);
      std::size_t const end = members_.size();
      for (std::size_t i = 0; i < end; ++i) {
         Member* m = const_cast<Member*>(members_[i]);
         if (!m || !m->hasNotificationActive() || m->kivMarkedForDeletion()) continue;
         try {
            visit(m);
         } catch (...) {
            // Only an observer still in its place is told (the handler may have destroyed it).
            if (i < members_.size() && members_[i] == m) m->onNotificationException();
            throw;
         }
      }
   }

   // Number of observers in the list.
   std::size_t members() const { return members_.size() - holes_; }
   bool empty() const { return members() == 0; }
   // The observers in visiting order.
   std::vector<Member const*> memberList() const;
   // Calls f(member) for every member, in list order, without a visit's bookkeeping (f may not
   // change the list).
   template <typename F>
   void forEachMember(F&& f) const {
      for (Member const* m : members_) {
         if (m) f(m);
      }
   }

   // Creates the list behind a handle when needed.
   static NotifieeList* listFor(NotifieeList*& handle);
   // Detaches all observers (deleteAll), frees the list and clears the handle. During a visit
   // of the list the visit ends at once and the list is freed behind it.
   static void destroy(NotifieeList*& handle);

private:
   struct VisitScope {
      explicit VisitScope(NotifieeList& l) : list(l) { ++list.visiting_; }
      ~VisitScope() {
         if (--list.visiting_ != 0) return;
         if (list.doomed_) delete &list;
         else if (list.holes_) list.compact();
      }
      NotifieeList& list;
   };
   void compact();

   std::vector<Member const*> members_;
   std::size_t holes_ = 0;      // removed members not yet compacted (null entries)
   unsigned visiting_ = 0;      // depth of running visits
   bool doomed_ = false;        // destroyed during a visit: freed when the visit ends
};

// Visits the observers behind a notifiee-list handle with visit(Observer&); nothing when no
// observer ever joined. Every member of the list of an Owner is an observer of Owner's root
// entity type (the first generated type of its base chain), so the handlers that type declares
// reach every member.
template <typename Observer, typename Visit>
void notify(NotifieeList* list, Visit&& visit) {
   if (!list) return;
   list->doVisit([&](PtrInterface::NotifieeConst* n) { visit(*static_cast<Observer*>(n)); });
}

// The same for a handler without arguments (scalar attributes).
template <typename Observer>
void notify(NotifieeList* list, void (Observer::*handler)()) {
   if (!list) return;
   list->doVisit([&](PtrInterface::NotifieeConst* n) { (static_cast<Observer*>(n)->*handler)(); });
}

// The handler of an attribute that a derived entity type adds: the list of an entity holds
// observers of its type and of every base type, so only those of the derived observer class
// `Observer` (or a class derived from it), the observer class of the entity type `type`, are
// visited; the others are skipped.
template <typename Observer>
Observer* observerOf(PtrInterface::NotifieeConst* n, KivType const* type) {
   if (void* o = n->kivObserverOf(type)) return static_cast<Observer*>(o);
   return dynamic_cast<Observer*>(n);
}

// The same for hand-written observer classes, which know no entity type of their own.
template <typename Observer, typename Visit>
void notifyDerived(NotifieeList* list, Visit&& visit) {
   if (!list) return;
   list->doVisit([&](PtrInterface::NotifieeConst* n) {
      if (auto* o = dynamic_cast<Observer*>(n)) visit(*o);
   });
}

template <typename Observer>
void notifyDerived(NotifieeList* list, void (Observer::*handler)()) {
   if (!list) return;
   list->doVisit([&](PtrInterface::NotifieeConst* n) {
      if (auto* o = dynamic_cast<Observer*>(n)) (o->*handler)();
   });
}

template <typename Observer, typename Visit>
void notifyDerived(NotifieeList* list, KivType const* type, Visit&& visit) {
   if (!list) return;
   list->doVisit([&](PtrInterface::NotifieeConst* n) {
      if (auto* o = observerOf<Observer>(n, type)) visit(*o);
   });
}

template <typename Observer>
void notifyDerived(NotifieeList* list, KivType const* type, void (Observer::*handler)()) {
   if (!list) return;
   list->doVisit([&](PtrInterface::NotifieeConst* n) {
      if (auto* o = observerOf<Observer>(n, type)) (o->*handler)();
   });
}

} // namespace Kiv
