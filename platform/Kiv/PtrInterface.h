// Kiv::PtrInterface: the base of every counted framework object, and its observer base
// Kiv::PtrInterface::NotifieeConst.
//
// The reference word (32 bits): the count is word & 0x5fffffff; bit 29 is the notification-active
// flag (observers whose flag is clear are not visited), bit 31 the marked-for-deletion flag
// (zombie reactors). The word changes with atomic operations only while the process-wide switch
// Kiv::VFPtrInterface::threadSafePointers_ is set; otherwise with plain arithmetic. When the count
// drops to zero the object receives zeroReferencesIs(true), which destroys it.
//
// Virtual operations in slot order: notifieeList, hasNotificationActiveIs, zeroReferencesIs,
// fwkType, destructor. Generated objects override notifieeList (returning the address of their
// notifiee-list handle) and fwkType (returning &_kivType).
//
// Generated code builds objects only through Kiv::allocate<T>(args...): it reports the allocation
// to T::kivAllocTrackTypeInfo_, constructs in memory from kivMemAlloc, releases everything when the
// constructor raises, and switches notification on afterwards.
//
// Observers (NotifieeConst): a generated observer class overrides
//    void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<Owner>(n); }
// which takes n as its notifier only if it is an Owner (anything else counts as no notifier), and
// registers with isRegisteredNotifieeIs(true); the two may come in either order. Membership of the
// notifier's Kiv::NotifieeList follows from the state: an observer is in its notifier's list
// exactly while it is registered, has a notifier and is not marked for deletion. The notifier is
// held counted unless the weak-notifier flag is set.
#pragma once
#include "Kiv/AllocTrack.h"
#include "Kiv/Ptr.h"
#include "Kiv/Types.h"

#include <atomic>
#include <new>
#include <typeinfo>
#include <utility>

namespace Kiv {

struct KivType;
class NotifieeList;
class StreamAdapter;

// Holds the process-wide switch for atomic reference counting.
class VFPtrInterface {
public:
   // Set by hosts that share counted objects between threads; read on every count change.
   static bool threadSafePointers_;
};

class PtrInterface : public VFPtrInterface {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;

   static constexpr U32 countMask = 0x5fffffffu;
   static constexpr U32 notificationActiveBit = 0x20000000u;
   static constexpr U32 markedForDeletionBit = 0x80000000u;

   // An object under construction in Kiv::allocate starts with one reference of its own, which
   // allocate gives up once the constructor has returned; so a constructor may take and drop
   // counted pointers to its own object without destroying it.
   PtrInterface() noexcept : ref_(kivConstructionRef(this)) {}
   // Copying an object copies none of its reference word.
   PtrInterface(PtrInterface const&) noexcept : ref_(kivConstructionRef(this)) {}
   PtrInterface& operator=(PtrInterface const&) noexcept { return *this; }

   // The address of the object's notifiee-list handle; null for objects without observers.
   virtual NotifieeList** notifieeList() const;
   virtual void hasNotificationActiveIs(bool active);
   // Called with true when the count drops to zero: destroys the object.
   virtual void zeroReferencesIs(bool zero);
   // The object's type descriptor (&_kivType of its class).
   virtual KivType const* fwkType() const;

   // The descriptor of the framework's object base ("Kiv::PtrInterface", kind object, no
   // attributes): the base of every object type's descriptor.
   static KivType const _kivType;
   virtual ~PtrInterface();

   U32 refWord() const noexcept { return load(); }
   U32 references() const noexcept { return load() & countMask; }
   bool hasNotificationActive() const noexcept { return load() & notificationActiveBit; }
   bool kivMarkedForDeletion() const noexcept { return load() & markedForDeletionBit; }
   void kivMarkedForDeletionIs(bool marked) noexcept { flagIs(markedForDeletionBit, marked); }

   void newRef() const noexcept {
      if (threadSafePointers_) {
         std::atomic_ref<U32>(ref_).fetch_add(1, std::memory_order_relaxed);
      } else {
         ++ref_;
      }
   }
   void delRef() const {
      U32 before;
      if (threadSafePointers_) {
         before = std::atomic_ref<U32>(ref_).fetch_sub(1, std::memory_order_acq_rel);
      } else {
         before = ref_--;
      }
      if ((before & countMask) == 1) {
         const_cast<PtrInterface*>(this)->zeroReferencesIs(true);
      } else if ((before & countMask) == 0) {
         referenceUnderflow();
      }
   }

   static void* kivMemAlloc(std::size_t size) { return ::Kiv::kivMemAlloc(size); }
   static void kivMemFree(void* p, std::size_t size) noexcept { ::Kiv::kivMemFree(p, size); }

protected:
   // Sets or clears one flag bit of the reference word.
   void flagIs(U32 bit, bool on) const noexcept {
      if (threadSafePointers_) {
         std::atomic_ref<U32> w(ref_);
         if (on) w.fetch_or(bit, std::memory_order_relaxed);
         else w.fetch_and(~bit, std::memory_order_relaxed);
      } else {
         ref_ = on ? (ref_ | bit) : (ref_ & ~bit);
      }
   }

public:
   // The object that Kiv::allocate builds on this thread: its memory, and whether its
   // PtrInterface base has taken the construction reference yet. allocate saves and restores it
   // around each construction, so objects allocated inside a constructor get their own.
   struct KivConstruction {
      void const* begin = nullptr;
      std::size_t size = 0;
      bool claimed = false;
   };
   static KivConstruction& kivConstruction() noexcept {
      static thread_local KivConstruction c;
      return c;
   }

private:
   // 1 for the first PtrInterface built inside the memory allocate is constructing, else 0.
   static U32 kivConstructionRef(void const* self) noexcept {
      KivConstruction& c = kivConstruction();
      auto const* p = static_cast<char const*>(self);
      auto const* b = static_cast<char const*>(c.begin);
      if (c.claimed || !b || p < b || p >= b + c.size) return 0;
      c.claimed = true;
      return 1;
   }
   U32 load() const noexcept {
      return threadSafePointers_ ? std::atomic_ref<U32>(ref_).load(std::memory_order_relaxed) : ref_;
   }
   [[noreturn]] void referenceUnderflow() const;

   mutable U32 ref_ = 0;
};

// The observer base of every observer class. Handlers come in the derived classes.
class PtrInterface::NotifieeConst : public PtrInterface {
   friend class ::Kiv::NotifieeList;

public:
   NotifieeConst() noexcept = default;
   NotifieeConst(NotifieeConst const&) = delete;
   NotifieeConst& operator=(NotifieeConst const&) = delete;

   // The flag word type of the framework's observers and stream adapters.
   struct Kiv_BitSet {
      static constexpr U32 notificationBitMask = 0x0000ffffu;
      U32 value = 0;
      constexpr Kiv_BitSet() = default;
      constexpr explicit Kiv_BitSet(U32 v) : value(v) {}
      constexpr bool has(U32 mask) const { return (value & mask) != 0; }
      constexpr void set(U32 mask, bool on) { value = on ? (value | mask) : (value & ~mask); }
      friend constexpr bool operator==(Kiv_BitSet a, Kiv_BitSet b) { return a.value == b.value; }
   };

   // Slots after those of PtrInterface.
   virtual PtrInterface* kivReactor() const;
   // The reactor seen as a stream adapter (null when it is none): dynamic_cast of kivReactor();
   // the observers inside generated stream adapters answer their adapter without the search.
   virtual StreamAdapter* kivStreamAdapter() const;
   // This observer seen as the observer class of the generated entity type `type` when it is one
   // along its own base chain, else null (the caller then asks dynamic_cast, which also finds
   // an observer class reached by a cross cast); generated observer classes override it.
   virtual void* kivObserverOf(KivType const* type) noexcept;
   // Registers (true) or unregisters (false) the observer with its notifier.
   virtual void isRegisteredNotifieeIs(bool registered) const;
   // Records the notifier; this base takes any object. Generated observers override it with
   // kivNotifierIs<Owner>, so that only objects of the observed type count.
   virtual void notifierIs(Ptr<PtrInterface const> const& notifier);
   virtual void handleNotification();
   // Called on the observer whose handler raised, before the exception leaves the visit.
   virtual void onNotificationException();
   virtual void onZeroReferences();
   virtual PtrInterface* kivFwkActivity() const;
   virtual void actsm();

   // Destroyed observers leave their notifier's list and release their notifier (unless weak).
   ~NotifieeConst() override = 0;

   void zeroReferencesIs(bool zero) override;

   PtrInterface const* notifier() const noexcept { return notifier_; }
   bool isRegisteredNotifiee() const noexcept { return registered_; }
   bool isWeakNotifier() const noexcept { return weak_; }
   // A weak observer does not count as a reference to its notifier.
   void isWeakNotifierIs(bool weak);
   // Marking an observer for deletion takes it out of its notifier's list at once; clearing the
   // mark puts it back (at the end) when it is still registered.
   void kivMarkedForDeletionIs(bool marked);
   // True while the observer is a member of its notifier's list.
   bool kivIsListed() const noexcept { return list_ != nullptr; }

protected:
   // The notifierIs of generated observers: n counts only if it is an Owner.
   template <typename Owner>
   void kivNotifierIs(Ptr<PtrInterface const> const& n) {
      Owner const* owner = dynamic_cast<Owner const*>(n.ptr());
      if (static_cast<PtrInterface const*>(owner) == notifier_) return;
      kivNotifierRawIs(owner);
   }
   // The same for a notifier already known to be an Owner (the caller's static type): no
   // search. The caller holds the notifier while the call runs.
   template <typename Owner>
   void kivNotifierOwnerIs(Owner const* owner) {
      if (static_cast<PtrInterface const*>(owner) == notifier_) return;
      kivNotifierRawIs(owner);
   }
   // The notifier seen as the observed type (generated observers know it is one).
   template <typename Owner>
   Owner const* kivNotifier() const noexcept { return static_cast<Owner const*>(notifier_); }
   // The notifier seen as the derived entity type T, or null when it is no T: a static
   // conversion when its type node is T's own (T itself, or a class that keeps T's type node),
   // dynamic_cast otherwise.
   template <typename T, typename B>
   static T const* kivNotifierAs(B const* notifier) noexcept {
      if (notifier && notifier->fwkType() == &T::_kivType) return static_cast<T const*>(notifier);
      return dynamic_cast<T const*>(notifier);
   }

private:
   // The base notifierIs: takes `next` as the notifier, whatever it is.
   void kivNotifierRawIs(PtrInterface const* next);
   // Joins or leaves the notifier's list so that membership matches the state.
   void syncMembership() const;

   PtrInterface const* notifier_ = nullptr;
   mutable NotifieeList* list_ = nullptr;   // the list it is a member of, if any
   mutable bool registered_ = false;
   bool weak_ = false;
};

// Builds a T from the arguments: reports the allocation to T's tracker, constructs it in memory
// from the framework allocator (undoing both if the constructor raises), then switches its
// notification on.
template <typename T, typename... Args>
Ptr<T> allocate(Args&&... args) {
   static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned framework object");
   AllocTrackTypeInfo& tracker = T::kivAllocTrackTypeInfo_;
   tracker.trackAllocation(typeid(T), sizeof(T));
   void* mem = kivMemAlloc(sizeof(T));
   PtrInterface::KivConstruction& building = PtrInterface::kivConstruction();
   PtrInterface::KivConstruction const outer = building;
   building = PtrInterface::KivConstruction{mem, sizeof(T), false};
   T* p;
   try {
      p = ::new (mem) T(std::forward<Args>(args)...);
   } catch (...) {
      building = outer;
      tracker.trackDeallocation(sizeof(T));
      kivMemFree(mem, sizeof(T));
      throw;
   }
   bool const held = building.claimed;
   building = outer;
   Ptr<T> result(p);
   // Give up the construction reference; the result holds the object now.
   if (held) p->delRef();
   p->hasNotificationActiveIs(true);
   return result;
}

} // namespace Kiv
