// Glima::GlimaShadow: the shadow reader of a shared-memory table, an implementation of
// Glima::GlimaBase that answers lookups and iteration from a process-local copy.
//
// It owns a direct reader of the writer's regions (reads single slots, follows the writer's
// resizes), a store holding the local copy (Glima::ShadowStore with whole values, or
// Glima::KeyShadowStore with keys only, whose values are read from shared memory when asked),
// the notification-queue reader that keeps the copy current (Glima::ConquerReader) and a
// synchroniser (Glima::Syncer) that fills or refills the whole copy from the writer's slots.
// Every change of the copy reaches the owner through the front's change callbacks.
//
// Life: initialize() attaches the direct reader, creates and initialises the store, attaches the
// queue, takes the writer's newest sequence as the sync target, tells the writer that sequence on
// the kick socket and starts the first synchronisation (at once, or on the event loop for an
// asynchronous shadow). Once a synchronisation completed, the shadow's sequence is the target,
// the front hears that the collection is ready (the first time), and consumption of the queue is
// enabled as soon as the writer acknowledged the sequence. If the writer acknowledges a sequence
// it no longer holds notifications after, the shadow resynchronises from the slots. A later
// initialize() only reconnects the kick socket and, once connected, compares the local copy with
// the writer's slots as after a writer died (a writer may have come and gone meanwhile).
// detach() stops everything and flushes the store.
//
// Flags: bit 0 key shadow, bit 1 asynchronous first synchronisation, bit 2 report every key a
// flush removes to the owner's onKeyDel.
//
// The front type provides activeNotify() (the change callbacks: notifyValue, notifyKey,
// notifyKeyDel, notifyMountStatus), corruptionDetected(reason), handleDisconnect() and
// collectionReadyIs(ready). The direct reader type is Glima::GlimaReader unless a test gives
// another one with the same operations.
//
// ShadowStore and KeyShadowStore are defined here, over the same parameters.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include "Glima/ConquerReader.h"
#include "Glima/Counters.h"
#include "Glima/GlimaBase.h"
#include "Glima/RootPath.h"
#include "Glima/ShadowHashMap.h"
#include "Glima/SlotCounters.h"
#include "Glima/Syncer.h"
#include "Kiv/Types.h"
#include "Mem/Local.h"
#include "Mem/Shared.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

template <typename K, typename V, typename OpsT>
class GlimaReader;

// A debuggable placeholder with no behaviour.
class DummyShadowNotifier : public Tolo::Debuggable {
public:
   explicit DummyShadowNotifier(Tolo::Platform::DebugHandler& handler)
      : Tolo::Debuggable(handler, "Glima-DummyShadowNotifier") {}
   ~DummyShadowNotifier() override;
};

// The parts that do not depend on the key and value types.
struct GlimaShadowBase {
   static constexpr U32 keyShadowFlag = 0x1;
   static constexpr U32 asynchronousFlag = 0x2;
   static constexpr U32 reportRemovalsFlag = 0x4;
   static constexpr U64 noSequence = ~U64(0);

   // What the version anchor answers after a lookup that found nothing.
   static inline Mem::VersionAnchor const noEntry{};

   [[noreturn]] static void storeResizeFailed(char const* op, Mem::Local const& region, U32 from, U32 to);
   // The number of writer slots in the first page after the slots header.
   static U32 firstPageSlots(std::size_t headerSize, std::size_t slotSize);
};

// What a store needs of its shadow.
template <typename K, typename VW>
class ShadowContext {
public:
   virtual ~ShadowContext() = default;
   virtual void onValue(VW const& value) = 0;
   virtual void onKey(K const& key) = 0;
   virtual void onKeyDel(K const& key) = 0;
   // Whether the queue notification being applied still stands.
   virtual bool notificationValid() const = 0;
   virtual void sequenceIs(U64 sequence) = 0;
};

// The interface of both stores.
template <typename K, typename VW>
class ShadowStoreBase {
public:
   virtual ~ShadowStoreBase() = default;
   virtual bool initialize() = 0;
   virtual void flush() = 0;
   virtual bool doSlot(U32 slotIndex, U64 sequence, bool resync) = 0;
   virtual U32 shadowMappedSize() const = 0;
   virtual U32 gorvaMappedSize() const = 0;
   virtual VW const* directLookup(K const& key, bool& found, void* buffer) const = 0;
   virtual VW const* lookup(K const& key, bool& found, void* buffer) const = 0;
   virtual bool first(U32 startBucket, VW& value, IterHint& hint) const = 0;
   virtual bool next(K const& key, VW& value, IterHint& hint) const = 0;
   virtual U32 numSlots() const = 0;
   virtual void validateVersionAnchor() const = 0;
   virtual Mem::CacheVersionAnchor getCacheVersionAnchor() const = 0;
   // A synchronisation step (the all-ones sequence, with comparison) after the writer went away:
   // reports nothing for a slot the local copy already holds as the writer left it (doSlot with
   // the comparison reports every key of a key shadow again), and takes a slot whose key the
   // writer's index does not reach as empty.
   virtual bool settle(U32 slotIndex) = 0;
   // Sizes the empty index for about `members` entries before a synchronisation fills it.
   virtual void reserve(U32 members) = 0;
   // A synchronisation reads writer slot `slotIndex` next, then the lower ones: starts loading
   // what reading the next lower slots will touch (see Glima::Syncer); changes nothing.
   virtual void prefetchBelow(U32 slotIndex) const = 0;
   // Up to `limit` steps of a synchronisation walking down from slot `remaining` (see
   // Glima::Syncer): each takes `remaining` one lower, calls prefetchBelow() and then doSlot()
   // with the all-ones sequence (settle() with `settling`), as long as `remaining` is not 0, and
   // stops after a step in which `generation` (the synchroniser's) changed: a callback restarted,
   // suspended or ended the walk. Answers the steps taken; a raised corruption leaves the slot's
   // step untaken.
   virtual U32 syncSlots(U32& remaining, U32 limit, bool compare, bool settling, U32 const& generation) = 0;
};

// The local copy: slot i shadows writer slot i, the index links the slots in use.
template <typename K, typename VW, typename Slot, typename OpsT, typename ReaderT>
class ShadowStore : public Tolo::Debuggable, public ShadowStoreBase<K, VW>, protected GlimaShadowBase {
public:
   using Index = ShadowHashMap<Slot, OpsT>;
   using Context = ShadowContext<K, VW>;
   static constexpr bool keyOnly = Slot::keyOnly;

   ShadowStore(Tolo::Platform::DebugHandler& handler, ReaderT& reader, OpsT const& ops, Context& context,
               Reader::Counters& counters, U32 firstPage, bool reportRemovals)
      : Tolo::Debuggable(handler, "GlimaShadow"), reader_(&reader), ops_(&ops), context_(&context),
        counters_(&counters), slotCounters_(handler, firstPage), index_(handler, counters, slotCounters_, ops),
        slotsMem_(handler, false), reportRemovals_(reportRemovals), lastRead_(&reader.lastReadRecord()),
        lookupHint_(&reader.lookupHint()), active_(lastRead_), buffer_(ops.valueOps.defaultValue()) {}
   ShadowStore(ShadowStore const&) = delete;
   ShadowStore& operator=(ShadowStore const&) = delete;
   ~ShadowStore() override {
      destroySlots(0, numSlots_);
      slotsMem_.detach();
      index_.release();
   }

   bool initialize() override {
      if (initialized_) return true;
      if (!index_.initialize()) return false;
      destroySlots(0, numSlots_);
      slotsMem_.detach();
      slots_ = nullptr;
      numSlots_ = 0;
      index_.slotBaseIs(nullptr);
      initialized_ = true;
      return true;
   }

   U32 shadowMappedSize() const override { return static_cast<U32>(slotsMem_.memSize()); }
   U32 gorvaMappedSize() const override { return 0; }

   void flush() override {
      for (U32 i = 0; i < numSlots_ && slots_ != nullptr; ++i) {
         Slot* s = &slots_[i];
         if (s->prev == nullptr) continue;
         K const key = s->key(*ops_);
         TOLO_DEBUG(debugHandler(), 9, "ShadowStore::flush() slotIndex " << i << " key: " << ops_->keyOps.toString(key));
         index_.remove(i, s);
         if (reportRemovals_) context_->onKeyDel(key);
      }
      initialized_ = false;
      shrink(0);
   }

   // Inline where a synchronisation calls it for every slot (syncSlots()).
   [[gnu::always_inline]] bool doSlot(U32 slotIndex, U64 sequence, bool compare) override {
      struct Clear {
         ShadowStore* s;
         ~Clear() {
            s->current_ = nullptr;
            s->removedKey_ = nullptr;
         }
      } clear{this};
      bool const notification = sequence != noSequence;
      if (slotIndex >= numSlots_) {
         // The writer's slot count as it is now: follow a resize the reader has not seen yet.
         reader_->doResize();
         U32 const count = reader_->capacity();
         if (slotIndex >= count) {
            TOLO_DEBUG(debugHandler(), 5, "ShadowStore::doSlot() skip growing of shadow table to accomodate slotIndex:"
                                            << slotIndex << " because shared memory has shrunk to " << count
                                            << " slots");
            return true;
         }
         if (!grow(slotIndex)) {
            TOLO_DEBUG(debugHandler(), 5, "ShadowStore::doSlot() discarding notification for slotIndex:" << slotIndex);
            return true;
         }
      }
      Slot* L = &slots_[slotIndex];
      bool const wasVacant = L->prev == nullptr;
      K const oldKey = L->key(*ops_);
      lookupHint_->reset();
      // Read the writer's slot.
      VW& target = keyOnly ? buffer_ : temp_;
      bool changed = true;
      // The writer's own reversed hash of the key, stored with it: the index places the key by it
      // without hashing the key again.
      // A slot the reader cannot read raises its corruption to the caller: it is not known to be
      // empty, so the local entry stays until the front has dealt with the report.
      U32 rhash = 0;
      bool const present = reader_->getValue(slotIndex, target, nullptr, &rhash);
      current_ = &target;
      if constexpr (!keyOnly) {
         if (compare && present && !wasVacant && ops_->valueOps.equal(target, L->value)) changed = false;
      }
      TOLO_DEBUG(debugHandler(), 9, "ShadowStore::doSlot() updated: " << changed << " compare: " << compare
                                      << " slotIndex:" << slotIndex << (present ? " found" : " not found"));
      if (!present) {
         if (wasVacant) return true;
         if (notification && !valid(sequence)) return false;
         if (notification) context_->sequenceIs(sequence);
         removeAndReport(slotIndex, L, oldKey);
         return true;
      }
      K const newKey = ops_->keyOps.key(target);
      bool const newToSlot = !ops_->keyOps.equal(newKey, oldKey);
      if (notification && newToSlot && !valid(sequence)) return false;
      if (notification) context_->sequenceIs(sequence);
      if (!wasVacant && newToSlot) {
         // The writer re-used the slot for another key: the old key is gone. The slot is filled
         // again at once, so the local copy does not shrink in between (that would drop the new
         // key when the old one was the last entry).
         if (!removeAndReport(slotIndex, L, oldKey, false)) return true;
         changed = true;
      }
      if constexpr (keyOnly) {
         L->key_ = newKey;
      } else {
         if (changed) L->value = target;
         current_ = &L->value;
      }
      // Where the writer's entry was found: what a lookup of this entry from the change callback
      // anchors to, whatever the callback reads meanwhile.
      *lookupHint_ = *lastRead_;
      if (index_.write(slotIndex, L, changed, rhash)) {
         if constexpr (keyOnly) {
            context_->onKey(L->key_);
         } else {
            context_->onValue(L->value);
         }
      }
      return true;
   }

   bool settle(U32 slotIndex) override {
      // What the writer left in the slot, counted only when a lookup through the writer's index
      // reaches it: a writer killed inside an operation can leave an occupied slot that its
      // chains no longer (or not yet) link, which no reader of the table sees. Corruption met
      // on the way is raised, as doSlot() raises it.
      bool present = reader_->getValue(slotIndex, readBuffer_, nullptr);
      if (present) {
         bool found = false;
         reader_->lookup(ops_->keyOps.key(readBuffer_), found, nullptr);
         present = found;
      }
      if (!present) {
         if (slotIndex >= numSlots_ || slots_[slotIndex].prev == nullptr) return true;
         Slot* L = &slots_[slotIndex];
         K const oldKey = L->key(*ops_);
         removeAndReport(slotIndex, L, oldKey);
         return true;
      }
      if constexpr (keyOnly) {
         if (slotIndex < numSlots_ && slots_[slotIndex].prev != nullptr &&
             ops_->keyOps.equal(ops_->keyOps.key(readBuffer_), slots_[slotIndex].key_)) {
            return true;
         }
      }
      return doSlot(slotIndex, noSequence, true);
   }

   VW const* directLookup(K const& key, bool& found, void* buffer) const override {
      active_ = lastRead_;
      return reader_->lookup(key, found, buffer);
   }

   VW const* lookup(K const& key, bool& found, void* buffer) const override {
      found = false;
      if (removedKey_ != nullptr) {
         if (ops_->keyOps.equal(*removedKey_, key)) {
            counters_->notifyLookupHits += 1;
            return notFound(buffer);
         }
         counters_->notifyLookupMisses += 1;
      } else if (current_ != nullptr) {
         if (ops_->keyOps.equal(ops_->keyOps.key(*current_), key)) {
            counters_->notifyLookupHits += 1;
            found = true;
            active_ = lookupHint_;
            return answer(current_, buffer);
         }
         counters_->notifyLookupMisses += 1;
      }
      if (!initialized_) return notFound(buffer);
      Slot* s = index_.find(key);
      if (s == nullptr) return notFound(buffer);
      if constexpr (keyOnly) {
         VW const* v = readSlot(static_cast<U32>(s - slots_), key);
         if (v == nullptr) return notFound(buffer);
         found = true;
         active_ = lastRead_;
         return answer(v, buffer);
      } else {
         found = true;
         active_ = lookupHint_;
         return answer(&s->value, buffer);
      }
   }

   bool first(U32 startBucket, VW& value, IterHint& hint) const override {
      if (!initialized_) return none(value);
      Slot* s = index_.firstFrom(startBucket);
      return deliver(s, value, hint);
   }

   bool next(K const& key, VW& value, IterHint& hint) const override {
      if (!initialized_) return none(value);
      Slot* h = nullptr;
      if (hint.slot < numSlots_) {
         h = &slots_[hint.slot];
      } else {
         counters_->hintMisses += 1;
      }
      return deliver(index_.next(key, h), value, hint);
   }

   U32 numSlots() const override { return numSlots_; }
   void validateVersionAnchor() const override { active_->validate(); }
   Mem::CacheVersionAnchor getCacheVersionAnchor() const override { return active_->cache(); }
   void reserve(U32 members) override { index_.reserve(members); }
   U32 syncSlots(U32& remaining, U32 limit, bool compare, bool settling, U32 const& generation) override {
      return settling ? walk<true>(remaining, limit, compare, generation)
                      : walk<false>(remaining, limit, compare, generation);
   }
   // One level of indirection per distance: 16 slots below, the bucket cell of the key the
   // writer's slot holds; 8 below, the first slot of that bucket's chain (the cell is loaded by
   // now). The writer's and the local slots themselves are read in order, which the processor's
   // own prefetching follows.
   void prefetchBelow(U32 slotIndex) const override {
      U32 rhash;
      if (slotIndex >= farAhead && reader_->storedRhash(slotIndex - farAhead, rhash)) index_.prefetch(rhash, false);
      if (slotIndex >= nearAhead && reader_->storedRhash(slotIndex - nearAhead, rhash)) index_.prefetch(rhash, true);
   }

   // Makes room for writer slot `slotIndex`: the local array grows to the writer's capacity.
   bool grow(U32 slotIndex) {
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::grow() for slotIndex:" << slotIndex);
      reader_->doResize();
      U32 const capacity = reader_->capacity();
      if (slotIndex >= capacity) {
         TOLO_DEBUG(debugHandler(), 5, "ShadowStore::grow() complete. Never learned of slotIndex:" << slotIndex
                                         << " so it is safe to ignore.");
         return false;
      }
      U32 const old = numSlots_;
      TOLO_DEBUG(debugHandler(), 2, "ShadowStore::grow() resize shadow slots from " << old << " to " << capacity
                                      << " due to out of range slot " << slotIndex);
      Slot* const oldBase = slots_;
      std::size_t const oldMapped = slotsMem_.memSize();
      void* base = slotsMem_.resize(Mem::multiplyOverflowCheck(capacity, sizeof(Slot)));
      if (base == nullptr) storeResizeFailed("grow", slotsMem_, old, capacity);
      slots_ = static_cast<Slot*>(base);
      numSlots_ = capacity;
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::grow() Passed resize " << capacity << " and got " << base << " back.");
      // The region reads as zero past its old mapped size; where a new slot's bytes are zero
      // already, it is not written (its pages stay untouched until the slot is used).
      U32 end = capacity;
      if (freshSlotsReady_) {
         std::size_t const firstFresh = (oldMapped + sizeof(Slot) - 1) / sizeof(Slot);
         end = static_cast<U32>(std::min<std::size_t>(capacity, std::max<std::size_t>(old, firstFresh)));
      }
      for (U32 i = old; i < end; ++i) initSlot(&slots_[i]);
      index_.slotBaseIs(slots_);
      if (oldBase != nullptr && oldBase != slots_) {
         index_.patch(reinterpret_cast<char*>(slots_) - reinterpret_cast<char*>(oldBase));
      }
      counters_->shadowGrows += 1;
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::grow() complete.");
      return true;
   }

   void shrink(U32 n) {
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::shrink() newNumSlots:" << n);
      TOLO_DEBUG(debugHandler(), 2, "ShadowStore::shrink() resize shadow slots from " << numSlots_ << " to " << n);
      Slot* const oldBase = slots_;
      U32 const old = numSlots_;
      if (n < old) destroySlots(n, old);
      void* base = slotsMem_.resize(Mem::multiplyOverflowCheck(n, sizeof(Slot)));
      if (base == nullptr && n > 0) storeResizeFailed("shrink", slotsMem_, old, n);
      slots_ = static_cast<Slot*>(base);
      numSlots_ = n;
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::shrink() Passed resize " << n << " and got " << base << " back.");
      index_.slotBaseIs(slots_);
      if (slots_ != nullptr && oldBase != nullptr && oldBase != slots_) {
         index_.patch(reinterpret_cast<char*>(slots_) - reinterpret_cast<char*>(oldBase));
      }
      counters_->shadowShrinks += 1;
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::shrink() complete.");
   }

   void tryShrink() {
      U64 const largest = slotCounters_.largestOccupied();
      if (counters_->members > numSlots_ / 4 || largest >= numSlots_) return;
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::tryShrink() shadow slot occupancy <= 25% and "
                                      << "can shrink to " << largest << " slots.");
      U32 const count = reader_->capacity();
      if (largest != 0 && largest < count) {
         TOLO_DEBUG(debugHandler(), 5, "ShadowStore::tryShrink() skip shrinking of shadow table to " << largest
                                         << " slots because shared memory has grown to " << count << " slots");
         return;
      }
      shrink(static_cast<U32>(largest));
   }

   bool initialized() const { return initialized_; }
   Index const& index() const { return index_; }
   SlotCounters const& slotCounters() const { return slotCounters_; }
   Slot const* slot(U32 i) const { return i < numSlots_ ? &slots_[i] : nullptr; }

protected:
   bool initializedFlag() const { return initialized_; }

private:
   // How far below the slot being read prefetchBelow() starts loading, per level.
   static constexpr U32 farAhead = 16;
   static constexpr U32 nearAhead = 8;
   static_assert((farAhead & (farAhead - 1)) == 0 && nearAhead < farAhead);

   // The steps of syncSlots(), with the slot step called directly (inline) instead of through
   // the store's interface. The loads ahead are prefetchBelow()'s, except that the stored hash
   // read for the far level is kept for the near one (a hint either way: a stale one only loads
   // the wrong bucket).
   template <bool settling>
   U32 walk(U32& remaining, U32 limit, bool compare, U32 const& generation) {
      U32 const start = generation;
      U32 done = 0;
      U32 ahead[farAhead] = {};
      while (done < limit && remaining != 0) {
         remaining -= 1;
         U32 const slotIndex = remaining;
         U32 rhash;
         if (slotIndex >= farAhead && reader_->storedRhash(slotIndex - farAhead, rhash)) {
            index_.prefetch(rhash, false);
            ahead[(slotIndex - farAhead) % farAhead] = rhash;
         }
         if (slotIndex >= nearAhead) {
            if (done >= farAhead - nearAhead) {
               index_.prefetch(ahead[(slotIndex - nearAhead) % farAhead], true);
            } else if (reader_->storedRhash(slotIndex - nearAhead, rhash)) {
               index_.prefetch(rhash, true);
            }
         }
         bool const ok = settling ? ShadowStore::settle(slotIndex) : ShadowStore::doSlot(slotIndex, noSequence, compare);
         done += 1;
         if (!ok) counters_->doSlotFailures += 1;
         // A callback restarted or stopped the walk (and may have flushed this store).
         if (generation != start) break;
      }
      return done;
   }
   bool valid(U64 sequence) const {
      if (context_->notificationValid()) return true;
      TOLO_DEBUG(debugHandler(), 5, "ShadowStore::doSlot() failed because sequence:" << sequence
                                      << " may have been tombstoned");
      return false;
   }
   // Unlinks L and tells the owner, then (with `shrink`) lets the local copy shrink; false when a
   // callback flushed the store or the copy no longer holds the slot.
   bool removeAndReport(U32 slotIndex, Slot* L, K const& oldKey, bool shrink = true) {
      if (!index_.remove(slotIndex, L)) return true;
      removedKey_ = &oldKey;
      context_->onKeyDel(oldKey);
      removedKey_ = nullptr;
      if (!initialized_) return false;
      L->reset(*ops_);
      if (shrink) tryShrink();
      return initialized_ && slotIndex < numSlots_;
   }
   VW const* answer(VW const* v, void* buffer) const {
      if (buffer == nullptr) return v;
      if constexpr (OpsT::variableSize) {
         OpsT::Marshalling::serialize(*v, buffer);
      } else {
         std::memcpy(buffer, static_cast<void const*>(v), sizeof(VW));
      }
      return static_cast<VW const*>(buffer);
   }
   bool none(VW& value) const {
      value = ops_->valueOps.defaultValue();
      active_ = &noEntry;
      return false;
   }
   VW const* notFound(void* buffer) const {
      active_ = &noEntry;
      return answer(&ops_->valueOps.defaultValue(), buffer);
   }
   // Key shadow: the writer's value of slot `s`, confirmed to belong to `key`; null otherwise.
   // Corruption met reading the slot is raised (the front reports it), never taken for absence.
   VW const* readSlot(U32 s, K const& key) const {
      if (!reader_->getValue(s, readBuffer_, nullptr)) return nullptr;
      if (!ops_->keyOps.equal(ops_->keyOps.key(readBuffer_), key)) {
         counters_->keyMismatches += 1;
         return nullptr;
      }
      return &readBuffer_;
   }
   bool deliver(Slot* s, VW& value, IterHint& hint) const {
      for (; s != nullptr;) {
         U32 const i = static_cast<U32>(s - slots_);
         if constexpr (keyOnly) {
            K const key = s->key_;
            if (VW const* v = readSlot(i, key)) {
               hint = IterHint(0, i, IterHint::none);
               if (&value != v) value = *v;
               active_ = lastRead_;
               return true;
            }
            s = index_.next(key, s);
         } else {
            hint = IterHint(0, i, IterHint::none);
            if (&value != &s->value) value = s->value;
            active_ = lookupHint_;
            return true;
         }
      }
      return none(value);
   }
   // A new slot: null links, rhash 0 and the default value (key shadow: the default key).
   Slot* initSlot(void* at) const {
      Slot* s = new (at) Slot();
      s->next = nullptr;
      s->prev = nullptr;
      s->rhash = 0;
      s->reset(*ops_);
      return s;
   }
   // Whether a new slot is all zero bytes, so that zeroed memory holds one without a write.
   bool initialSlotIsZero() const {
      if constexpr (std::is_trivially_copyable_v<Slot> && std::is_trivially_destructible_v<Slot>) {
         alignas(Slot) unsigned char bytes[sizeof(Slot)] = {};
         initSlot(bytes);
         return std::all_of(bytes, bytes + sizeof(Slot), [](unsigned char b) { return b == 0; });
      } else {
         return false;
      }
   }
   void destroySlots(U32 from, U32 to) {
      if constexpr (!std::is_trivially_destructible_v<Slot>) {
         for (U32 i = from; i < to && slots_ != nullptr; ++i) slots_[i].~Slot();
      }
   }

   ReaderT* reader_;
   OpsT const* ops_;
   Context* context_;
   Reader::Counters* counters_;
   SlotCounters slotCounters_;
   Index index_;
   U32 numSlots_ = 0;
   Slot* slots_ = nullptr;
   Mem::Local slotsMem_;
   VW const* current_ = nullptr;
   K const* removedKey_ = nullptr;
   bool reportRemovals_;
   bool initialized_ = false;
   bool const freshSlotsReady_ = initialSlotIsZero();
   // The reader's last-read record and lookup hint, and the one the version anchor answers from:
   // the last-read record after an answer read from the writer's memory, the lookup hint after an
   // answer from the local copy, nothing after a lookup that found nothing.
   Mem::VersionAnchor* lastRead_;
   Mem::VersionAnchor* lookupHint_;
   mutable Mem::VersionAnchor const* active_;
   // The value just read (value shadow) or the writer's value of the slot (key shadow).
   VW temp_{};
   VW buffer_;
   mutable VW readBuffer_{};
};

// The key shadow's store: keys only, and the mapping of the writer's identity file.
template <typename K, typename VW, typename OpsT, typename ReaderT>
class KeyShadowStore : public ShadowStore<K, VW, KeyShadowSlot<K, VW>, OpsT, ReaderT> {
public:
   using Base = ShadowStore<K, VW, KeyShadowSlot<K, VW>, OpsT, ReaderT>;

   KeyShadowStore(Tolo::Platform::DebugHandler& handler, ReaderT& reader, OpsT const& ops,
                  typename Base::Context& context, Reader::Counters& counters, U32 firstPage, bool reportRemovals,
                  RootPath const& root)
      : Base(handler, reader, ops, context, counters, firstPage, reportRemovals),
        gorva_(handler, root.path(), SharedMem::GorvaFile::fileName, false,
               root.shared() ? Mem::Shared::SHARED_DEFAULT_FLAGS : Mem::Local::LOCAL_DEFAULT_FLAGS),
        localMem_(!root.shared()) {}
   ~KeyShadowStore() override { unmapGorva(); }

   bool initialize() override {
      // One page, or what there is of the file when it is shorter (a read-only mapping never
      // reaches past the file's end).
      std::size_t const size = localMem_ ? Mem::pageSize_ : std::min(Mem::pageSize_, gorva_.fileSize());
      void* mapped = nullptr;
      if (localMem_) {
         mapped = gorva_.Mem::Local::attach(size, Mem::readOnly);
      } else if (size != 0) {
         mapped = gorva_.attach(size, Mem::readOnly);
      }
      if (mapped == nullptr) {
         TOLO_DEBUG(this->debugHandler(), 0, "KeyShadowStore::initialize() failed to map gorva: "
                                                << (localMem_ ? gorva_.Mem::Local::getFilename() : gorva_.getFilename()));
         return false;
      }
      if (this->initializedFlag()) return true;
      return Base::initialize();
   }
   U32 gorvaMappedSize() const override { return static_cast<U32>(gorva_.memSize()); }
   void flush() override {
      TOLO_DEBUG(this->debugHandler(), 5, "KeyShadowStore::flush()");
      unmapGorva();
      Base::flush();
   }

private:
   void unmapGorva() {
      if (localMem_) {
         gorva_.Mem::Local::detach();
      } else {
         gorva_.detach();
      }
   }

   Mem::Shared gorva_;
   bool localMem_;
};

template <typename K, typename VW, typename FrontT, typename OpsT, typename ReaderT = GlimaReader<K, VW, OpsT>>
class GlimaShadow : public Tolo::Debuggable,
                    public GlimaBase<K, VW, OpsT>,
                    protected GlimaShadowBase,
                    private ConquerReader::Owner,
                    private ShadowContext<K, VW> {
public:
   using Store = ShadowStoreBase<K, VW>;
   using ValueStore = ShadowStore<K, VW, ValueShadowSlot<K, VW>, OpsT, ReaderT>;
   using KeyStore = KeyShadowStore<K, VW, OpsT, ReaderT>;
   using SyncerT = Syncer<GlimaShadow>;
   friend SyncerT;

   GlimaShadow(Tolo::Platform::DebugHandler& handler, char const* name, OpsT const& ops, FrontT& front, U32 flags)
      : Tolo::Debuggable(handler, "GlimaShadow"), ops_(ops), root_(handler, name, true), reader_(handler, name, ops),
        syncer_(handler, *this, counters_), conquer_(handler, root_, counters_, ownerSide()), notifier_(handler),
        front_(&front), flags_(flags) {}
   GlimaShadow(GlimaShadow const&) = delete;
   GlimaShadow& operator=(GlimaShadow const&) = delete;
   ~GlimaShadow() override { store_.reset(); }

   // ---- GlimaBase

   U64 sequence() const override { return counters_.sequence; }

   bool initialize() override {
      try {
         return doInitialize();
      } catch (Tolo::CorruptionDetectedException const& e) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaShadow::initialize() corruption detected: " << e.message());
         front_->corruptionDetected(e.message());
         return false;
      }
   }

   bool quiesced() const override { return reader_.mountStatus() != 0 && conquer_.quiesced(); }
   bool connected() const override { return conquer_.connected(); }

   void detach() override {
      if (!initialized_) {
         TOLO_DEBUG(debugHandler(), 5, "GlimaShadow::detach() already detached");
         return;
      }
      syncer_.notifying(false);
      settlePending_ = settling_ = false;
      if (conquer_.connected()) conquer_.doCloseWriterConnection(true);
      conquer_.notifying(false);
      conquer_.detach();
      reader_.detach();
      initialized_ = false;
      if (store_) store_->flush();
      TOLO_DEBUG(debugHandler(), 2, "GlimaShadow::detach() detached");
   }

   void notifying(bool on) override {
      TOLO_DEBUG(debugHandler(), 5, "GlimaShadow()::notifying() notifying: " << on);
      notifying_ = on;
      syncer_.notifying(on);
      conquer_.notifying(on);
      if (on) trySettle();
   }
   void yieldTimeIs(double const& t) override {
      TOLO_DEBUG(debugHandler(), 5, "GlimaShadow()::yieldTimeIs() yieldTime: " << t);
      yieldTime_ = t;
   }
   void sampleIs(unsigned n) override {
      TOLO_DEBUG(debugHandler(), 5, "GlimaShadow()::sampleIs() sample: " << n);
      sample_ = n;
   }

   int mountStatus() const override {
      int const status = !initialized_ ? 0 : synced_ ? 2 : 1;
      TOLO_DEBUG(debugHandler(), 5, "GlimaShadow::mountStatus(): " << status);
      return status;
   }

   VW const* directLookup(K const& key, bool& found, void* buffer) const override {
      if (!store_) return absent(found, buffer);
      return store_->directLookup(key, found, buffer);
   }
   VW const* lookup(K const& key, bool& found, void* buffer) const override {
      if (!store_) return absent(found, buffer);
      return store_->lookup(key, found, buffer);
   }
   bool first(VW& value, IterHint& hint) const override {
      if (!store_) {
         value = ops_.valueOps.defaultValue();
         return false;
      }
      return store_->first(0, value, hint);
   }
   bool next(K const& key, VW& value, IterHint& hint) const override {
      if (!store_) {
         value = ops_.valueOps.defaultValue();
         return false;
      }
      return store_->next(key, value, hint);
   }

   Reader::Counters readerCounters() const override {
      Reader::Counters c = counters_;
      Reader::Counters const r = reader_.readerCounters();
      c.lookasideReads = r.lookasideReads;
      c.slotRemaps = r.slotRemaps;
      c.slotResizes = r.slotResizes;
      c.bucketResizes = r.bucketResizes;
      c.chainRestarts = r.chainRestarts;
      c.staleHints = r.staleHints;
      for (U32 i = 0; i < Writer::Counters::numSlabs; ++i) c.slabReads[i] = r.slabReads[i];
      // The direct reader's region sizes; its slab sizes only when the table has slabs.
      c.slotsMappedSize = r.slotsMappedSize;
      c.bucketsMappedSize = r.bucketsMappedSize;
      if (reader_.hasSlabs()) {
         for (U32 i = 0; i < Writer::Counters::numSlabs; ++i) c.slabMappedSize[i] = r.slabMappedSize[i];
      }
      c.shadowMappedSize = store_ ? store_->shadowMappedSize() : 0;
      c.gorvaMappedSize = store_ ? store_->gorvaMappedSize() : 0;
      c.conquerPrimaryMappedSize = conquer_.mappedSize(0);
      c.conquerSecondaryMappedSize = conquer_.mappedSize(1);
      return c;
   }

   U32 members() const override { return counters_.members; }
   RootPath rootPath() const override { return root_; }
   std::string glimaName() const override { return root_.glimaName(); }
   SharedMem::GorvaId gorvaId() const override { return reader_.gorvaId(); }
   U32 minSize() const override { return 0; }
   U32 maxSize() const override { return reader_.maxSize(); }
   U32 capacity() const override { return reader_.capacity(); }
   GlimaType type() const override { return shadow; }
   void validateVersionAnchor() const override {
      if (store_) {
         store_->validateVersionAnchor();
      } else {
         reader_.validateVersionAnchor();
      }
   }
   Mem::CacheVersionAnchor getCacheVersionAnchor() const override {
      return store_ ? store_->getCacheVersionAnchor() : reader_.getCacheVersionAnchor();
   }

   // ---- the shadow's own operations

   bool doInitialize() {
      if (initialized_) {
         if (conquer_.connected()) return true;
         conquer_.doConnect();
         if (!conquer_.connected()) return true;
         U64 const latest = conquer_.latestSequence();
         if (latest < counters_.sequence) {
            std::ostringstream os;
            os << "GlimaShadow::doInitialize() bad reader " << "sequence:" << counters_.sequence
               << " writer sequence:" << latest;
            throw Tolo::CorruptionDetectedException(os.str());
         }
         conquer_.sendSequence(counters_.sequence);
         TOLO_DEBUG(debugHandler(), 1, "GlimaShadow::doInitialize() now connected, seq:" << counters_.sequence
                                         << " latestSeq:" << latest);
         // A writer may have lived and died over these files while this shadow was not connected
         // to it: one killed between storing a change and notifying it leaves a change no queue
         // entry names, and no lost connection told this shadow to look. The local copy is
         // compared with the slots as it is after a writer died.
         settlePending_ = true;
         trySettle();
         return true;
      }
      if (!reader_.initialize()) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaShadow::initialize() glima.initialize() Failed");
         return false;
      }
      store_.reset();
      U32 const firstPage = firstPageSlots(ReaderT::Slots::Table::headerSize, ReaderT::Slots::Table::slotSize);
      bool const report = (flags_ & reportRemovalsFlag) != 0;
      ShadowContext<K, VW>& context = *this;
      if (flags_ & keyShadowFlag) {
         store_ = std::make_unique<KeyStore>(debugHandler(), reader_, ops_, context, counters_, firstPage, report, root_);
      } else {
         store_ = std::make_unique<ValueStore>(debugHandler(), reader_, ops_, context, counters_, firstPage, report);
      }
      if (!store_->initialize()) return false;
      // A detach switched the kick socket's notifications off; they follow the shadow's again.
      conquer_.notifying(notifying_);
      if (!conquer_.initialize()) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaShadow::initialize() conquer_.initialize() Failed");
         return false;
      }
      U64 latest;
      do {
         latest = conquer_.latestSequence();
      } while (reader_.doResize());
      syncTarget_ = latest;
      U32 const slots = reader_.capacity();
      bool const connectedNow = conquer_.connected();
      if (connectedNow) conquer_.sendSequence(latest);
      TOLO_DEBUG(debugHandler(), 1, "GlimaShadow::initialize() Synchronizing into local shadow,"
                                      << " latestSeq:" << latest << " numSlots:" << slots << " connected:"
                                      << connectedNow << " asynchronous:" << asynchronous());
      if (latest != 0 && slots == 0) {
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaShadow::initialize() slot capacity must be greater than 0");
      }
      // Initialised before the first synchronisation: its callbacks may detach the shadow.
      initialized_ = true;
      settlePending_ = settling_ = false;
      syncer_.reset(!notifying_);
      firstSync_ = true;
      struct EndFirst {
         bool& flag;
         ~EndFirst() { flag = false; }
      } endFirst{firstSync_};
      if (latest != 0) {
         store_->reserve(reader_.members());
         // The walk reads every slot: their pages mapped in at once.
         reader_.prefaultSlots();
      }
      syncer_.sync(latest == 0 ? 0 : slots, false);
      return true;
   }

   void maybeEnableConquer() override {
      TOLO_DEBUG(debugHandler(), 5, "GlimaShadow::maybeEnableConquer() syncer done:" << (syncer_.remaining() == 0)
                                      << ", conquer ready:" << conquer_.ready());
      if (syncer_.remaining() == 0 && conquer_.ready() && initialized_) {
         conquer_.enabledIs(true);
         conquer_.handleEnabled();
      }
   }

   void resync() override {
      U64 latest;
      do {
         latest = conquer_.latestSequence();
      } while (reader_.doResize());
      U32 n = reader_.capacity();
      if (store_ && store_->numSlots() > n) n = store_->numSlots();
      syncTarget_ = latest;
      settling_ = false;
      counters_.resyncs += 1;
      TOLO_DEBUG(debugHandler(), 1, "GlimaShadow::resync() Out-of-sync, re-synchronizing local shadow "
                                      << " latestSeq:" << latest << " numSlots:" << n << " connected:"
                                      << conquer_.connected());
      syncer_.sync(n, true);
   }

   void syncComplete() {
      settling_ = false;
      counters_.sequence = syncTarget_;
      counters_.syncSequence = syncTarget_;
      TOLO_DEBUG(debugHandler(), 1, "GlimaShadow::syncComplete() Synchronization complete, seq:" << syncTarget_);
      if (!synced_) {
         synced_ = true;
         front_->collectionReadyIs(true);
         front_->activeNotify().notifyMountStatus();
      }
      maybeEnableConquer();
      trySettle();
   }

   bool initialized() const { return initialized_; }
   bool synced() const { return synced_; }
   bool asynchronous() const { return (flags_ & asynchronousFlag) != 0; }
   U32 flags() const { return flags_; }
   double yieldTime() const { return yieldTime_; }
   U32 sample() const { return sample_; }
   U64 syncTarget() const { return syncTarget_; }
   Store* store() const { return store_.get(); }
   SyncerT& syncer() { return syncer_; }
   ConquerReader& conquer() { return conquer_; }
   ReaderT& directReader() { return reader_; }
   ReaderT const& directReader() const { return reader_; }
   Reader::Counters& counters() { return counters_; }

private:
   ConquerReader::Owner& ownerSide() { return *this; }
   VW const* absent(bool& found, void* buffer) const {
      found = false;
      VW const& d = ops_.valueOps.defaultValue();
      if (buffer == nullptr) return &d;
      if constexpr (OpsT::variableSize) {
         OpsT::Marshalling::serialize(d, buffer);
      } else {
         std::memcpy(buffer, static_cast<void const*>(&d), sizeof(VW));
      }
      return static_cast<VW const*>(buffer);
   }

   // ---- what the synchroniser asks
   U32 syncSlots(U32& remaining, U32 limit, bool resync, U32 const& generation) {
      if (store_) return store_->syncSlots(remaining, limit, resync, settling_, generation);
      U32 const n = std::min(limit, remaining);
      remaining -= n;
      return n;
   }
   double syncYieldTime() const { return yieldTime_; }
   U32 syncSample() const { return sample_; }
   bool syncBudgeted() const { return !firstSync_ || asynchronous(); }
   bool syncAsynchronous() const { return asynchronous(); }
   void syncCorruption(std::string const& reason) { front_->corruptionDetected(reason); }

   // ---- what the queue reader asks
   bool conquerSlot(U32 slotIndex, U64 sequence) override {
      return store_ ? store_->doSlot(slotIndex, sequence, false) : true;
   }
   double conquerYieldTime() const override { return yieldTime_; }
   U32 conquerSample() const override { return sample_; }
   void conquerCorruption(std::string const& reason) override { front_->corruptionDetected(reason); }
   void conquerDisconnected() override { front_->handleDisconnect(); }
   void conquerWriterGone() override {
      if (!initialized_ || !store_) return;
      TOLO_DEBUG(debugHandler(), 1, "GlimaShadow::writerGone() writer connection lost, seq:" << counters_.sequence);
      settlePending_ = true;
      trySettle();
   }
   // Once the writer went away, the local copy is brought to what the writer left: the
   // notifications its queue still holds are applied at once (no kick will come), then every slot
   // is compared with the writer's, in slices, for a change the writer stored but died before
   // notifying. Waits for a running synchronisation to complete, and while notifications are off.
   void trySettle() {
      if (!settlePending_ || !notifying_ || !initialized_ || !store_ || syncer_.remaining() != 0) return;
      settlePending_ = false;
      U64 latest = 0;
      try {
         conquer_.catchUp();
         if (!initialized_ || !store_) return; // a callback detached the shadow
         do {
            latest = conquer_.latestSequence();
         } while (reader_.doResize());
      } catch (Tolo::CorruptionDetectedException const& e) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaShadow::trySettle() corruption detected: " << e.message());
         front_->corruptionDetected(e.message());
         return;
      }
      U32 n = reader_.capacity();
      if (store_->numSlots() > n) n = store_->numSlots();
      syncTarget_ = latest;
      settling_ = true;
      TOLO_DEBUG(debugHandler(), 1, "GlimaShadow::trySettle() comparing with the writer's slots, latestSeq:"
                                      << latest << " numSlots:" << n);
      syncer_.sync(n, true);
   }

   // ---- what the store asks
   void onValue(VW const& value) override { front_->activeNotify().notifyValue(value); }
   void onKey(K const& key) override { front_->activeNotify().notifyKey(key); }
   void onKeyDel(K const& key) override { front_->activeNotify().notifyKeyDel(key); }
   bool notificationValid() const override { return conquer_.validateNotif(); }
   void sequenceIs(U64 sequence) override { counters_.sequence = sequence; }

   bool initialized_ = false;
   OpsT ops_;
   RootPath root_;
   Reader::Counters counters_;
   ReaderT reader_;
   SyncerT syncer_;
   ConquerReader conquer_;
   DummyShadowNotifier notifier_;
   FrontT* front_;
   std::unique_ptr<Store> store_;
   U32 flags_;
   bool notifying_ = true;
   double yieldTime_ = 0.05;
   U32 sample_ = 8;
   U64 syncTarget_ = 0;
   bool synced_ = false;
   bool firstSync_ = false;
   // The writer went away and the local copy is still to be brought to what it left; settling_:
   // the running synchronisation does that.
   bool settlePending_ = false;
   bool settling_ = false;
};

} // namespace Glima
