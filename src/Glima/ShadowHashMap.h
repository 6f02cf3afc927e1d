// Glima::ShadowHashMap: the process-local hash index of a shadow store, and the two kinds of
// local slot it links (Glima::ValueShadowSlot, Glima::KeyShadowSlot).
//
// The store addresses its slots by the writer's slot index; the index links the slots in use into
// bucket chains so that the store can find a key, iterate in a stable order and notice that the
// writer moved an entry to another slot. A key's rhash is its hash with the bit order reversed; it
// lives in the bucket named by the top `bits` bits of its rhash, and every chain is sorted by
// (rhash, key). Because the buckets partition the rhash by its top bits, the chains taken in
// bucket order form one sorted list whatever the bucket count: that is the shadow's iteration
// order. The bucket array doubles when the members exceed the buckets (times 2^bucketFactor) and
// halves at a quarter of that, splitting or merging neighbouring chains in place without
// rehashing; it never drops below 2 buckets.
//
// Links live in the slots: next is the following slot of the chain, prev the cell that points to
// the slot (the bucket cell for a chain's first slot, else the previous slot, whose next field is
// its first field). A slot is in the index exactly when its prev is set. When the store's slot
// array moves, patch() adds the move to every slot pointer.
#pragma once
#include <cstddef>
#include <sstream>
#include <string>
#include "Glima/Counters.h"
#include "Glima/SlotCounters.h"
#include "Kiv/Types.h"
#include "Mem/Local.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

// The local slot of a value shadow: links, rhash and the whole value.
template <typename K, typename VW>
struct ValueShadowSlot {
   using Key = K;
   using Stored = VW;
   static constexpr bool keyOnly = false;

   ValueShadowSlot* next;
   ValueShadowSlot** prev;
   U32 rhash;
   VW value;

   template <typename OpsT>
   K key(OpsT const& ops) const {
      return ops.keyOps.key(value);
   }
   template <typename OpsT>
   void reset(OpsT const& ops) {
      value = ops.valueOps.defaultValue();
   }
   // Whether moving `from` here changes what the owner sees.
   template <typename OpsT>
   bool differs(OpsT const& ops, ValueShadowSlot const& from) const {
      return !ops.valueOps.equal(value, from.value);
   }
   bool vacant() const { return next == nullptr && prev == nullptr; }
};

// The local slot of a key shadow: links, rhash and the key; values are read from the writer.
template <typename K, typename VW>
struct KeyShadowSlot {
   using Key = K;
   using Stored = K;
   static constexpr bool keyOnly = true;

   KeyShadowSlot* next;
   KeyShadowSlot** prev;
   U32 rhash;
   K key_;

   template <typename OpsT>
   K key(OpsT const&) const {
      return key_;
   }
   template <typename OpsT>
   void reset(OpsT const& ops) {
      key_ = ops.keyOps.allocator.prototype();
   }
   template <typename OpsT>
   bool differs(OpsT const&, KeyShadowSlot const&) const {
      return true;
   }
   bool vacant() const { return next == nullptr && prev == nullptr; }
};

// The raising half, shared by every instantiation.
struct ShadowHashMapBase {
   [[noreturn]] static void resizeFailed(char const* op, Mem::Local const& region, U32 from, U32 to);
   [[noreturn]] static void resizeFailed(char const* op, bool heap, std::string const& reason, U32 from, U32 to);
   // An address in hexadecimal digits, without a prefix (the traces write "0x" before it).
   static std::string hexDigits(void const* address);
};

template <typename Slot, typename OpsT>
class ShadowHashMap : public Tolo::Debuggable, private ShadowHashMapBase {
public:
   using K = typename Slot::Key;

   ShadowHashMap(Tolo::Platform::DebugHandler& handler, Reader::Counters& counters, SlotCounters& slotCounters,
                 OpsT const& ops)
      : Tolo::Debuggable(handler, "ShadowHashMap"), counters_(&counters), slotCounters_(&slotCounters),
        ops_(&ops), bucketsMem_(handler, false) {}
   ShadowHashMap(ShadowHashMap const&) = delete;
   ShadowHashMap& operator=(ShadowHashMap const&) = delete;
   ~ShadowHashMap() override = default;

   bool initialize() {
      numBuckets_ = 2;
      bits_ = 1;
      TOLO_DEBUG_AS(debugHandler(), 5, "LocalMem", "Mem::Local::attachAs() size:" << numBuckets_ << " elements");
      buckets_ = bucketsMem_.attachAs<Slot*>(numBuckets_);
      if (buckets_ == nullptr) {
         TOLO_DEBUG(debugHandler(), 0, "ShadowHashMap::initialize() bucketsMem_.attachAs() failed");
         return false;
      }
      for (U32 i = 0; i < numBuckets_; ++i) buckets_[i] = nullptr;
      counters_->members = 0;
      return true;
   }
   // Releases the bucket array (the slots are the store's).
   void release() {
      bucketsMem_.detach();
      buckets_ = nullptr;
   }

   // Where the store's slot array starts now (for slot indices in traces and moves).
   void slotBaseIs(Slot* base) { slotBase_ = base; }

   // Links or re-links the slot of `slotIndex`; true when the change is to be reported.
   bool write(U32 slotIndex, Slot* slot, bool changed) {
      return write(slotIndex, slot, changed, Tolo::Util::reverse(ops_->keyOps.hash(slot->key(*ops_))));
   }
   // The same with the key's reversed hash known (the one the writer stored with the entry).
   // Inline: a synchronisation links every slot it fills through it.
   [[gnu::always_inline]] bool write(U32 slotIndex, Slot* slot, bool changed, U32 rhash) {
      K const key = slot->key(*ops_);
      slot->rhash = rhash;
      counters_->indexWrites += 1;
      TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::write() slotIndex:" << slotIndex << " key:"
                                      << ops_->keyOps.toString(key));
      Slot** cell = &buckets_[bucketOf(rhash)];
      if (*cell == nullptr) {
         link(slot, cell);
         TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::write() value inserted in fresh bucket");
         return inserted(slotIndex);
      }
      Slot** link_ = cell;
      for (Slot* cur = *cell; cur != nullptr; link_ = &cur->next, cur = cur->next) {
         if (cur->rhash < rhash) continue;
         if (cur->rhash == rhash) {
            K const curKey = cur->key(*ops_);
            if (ops_->keyOps.less(curKey, key)) continue;
            if (!ops_->keyOps.less(key, curKey)) return same(slotIndex, slot, cur, changed);
         }
         // Insert before cur.
         slot->prev = cur->prev;
         slot->next = cur;
         *link_ = slot;
         cur->prev = &slot->next;
         TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::write() value inserted");
         return inserted(slotIndex);
      }
      link(slot, link_);
      TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::write() add slot to end of chain");
      return inserted(slotIndex);
   }

   // Unlinks the slot; false when it was not linked.
   bool remove(U32 slotIndex, Slot* slot) {
      if (slot->prev == nullptr) {
         TOLO_DEBUG(debugHandler(), 9, "ShadowHashMap::remove() dead slot " << slotIndex);
         return false;
      }
      TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::remove() slot:" << slotIndex << " prev->next:"
                                      << linkIndex(slot->prev) << " next:" << indexOf(slot->next)
                                      << " occupied:" << counters_->members << " key:"
                                      << ops_->keyOps.toString(slot->key(*ops_)));
      *slot->prev = slot->next;
      if (slot->next) slot->next->prev = slot->prev;
      slot->next = nullptr;
      slot->prev = nullptr;
      slotCounters_->remove(slotIndex);
      counters_->members -= 1;
      if (U64(counters_->members) <= (U64(numBuckets_) << bucketFactor_) / 4 && bits_ >= 2) shrink();
      return true;
   }

   // The slot holding `key`, or null.
   Slot* find(K const& key) const {
      U32 const rhash = Tolo::Util::reverse(ops_->keyOps.hash(key));
      for (Slot* cur = buckets_[bucketOf(rhash)]; cur != nullptr; cur = cur->next) {
         if (cur->rhash < rhash) continue;
         if (cur->rhash > rhash) return nullptr;
         K const curKey = cur->key(*ops_);
         if (ops_->keyOps.less(curKey, key)) continue;
         return ops_->keyOps.less(key, curKey) ? nullptr : cur;
      }
      return nullptr;
   }

   // The first slot of the first non-empty bucket from `bucket` on, or null.
   Slot* firstFrom(U32 bucket) const {
      for (U32 b = bucket; b < numBuckets_; ++b) {
         if (buckets_[b]) return buckets_[b];
      }
      return nullptr;
   }

   // The slot that follows `key` in index order; `hint` (may be null) is where key was last seen.
   Slot* next(K const& key, Slot* hint) const {
      if (hint != nullptr && hint->prev != nullptr && ops_->keyOps.equal(hint->key(*ops_), key)) {
         if (hint->next) return hint->next;
         return firstFrom(bucketOf(hint->rhash) + 1);
      }
      counters_->unhintedSteps += 1;
      U32 const r = Tolo::Util::reverse(ops_->keyOps.hash(key));
      U32 const b = bucketOf(r);
      for (Slot* cur = buckets_[b]; cur != nullptr; cur = cur->next) {
         if (cur->rhash > r) return cur;
         if (cur->rhash == r && ops_->keyOps.less(key, cur->key(*ops_))) return cur;
      }
      return firstFrom(b + 1);
   }

   // Starts loading what write() will look at for a key of this rhash: the bucket cell or, once
   // the cell has been loaded (`near`), the first slot of its chain. Changes nothing.
   // Always inlined: out of line, the compiler takes a function that only reads and prefetches
   // for one without effect and drops the calls, and with them the prefetches.
   [[gnu::always_inline]] void prefetch(U32 rhash, bool near) const {
      if (buckets_ == nullptr) return;
      Slot* const* cell = &buckets_[bucketOf(rhash)];
      if (!near) {
         __builtin_prefetch(cell);
      } else if (Slot const* first = *cell) {
         __builtin_prefetch(first);
      }
   }

   // Before a synchronisation fills the empty index with about `members` entries: the doublings
   // their inserts would make, done while every bucket is still empty (the same traces and
   // counts, without splitting chains or walking them). The array is mapped once at its final
   // size: fresh memory reads as empty buckets, and a region mapped whole can take huge pages
   // (one grown by doublings keeps the small pages its first megabytes were touched in), which
   // the random bucket accesses of the synchronisation need.
   void reserve(U32 members) {
      if (counters_->members != 0) return;
      U32 n = numBuckets_;
      U32 doublings = 0;
      while (U64(members) > (U64(n) << bucketFactor_) && n < maxReservedBuckets) {
         TOLO_DEBUG(debugHandler(), 2, "ShadowHashMap::grow() buckets growing from:" << n << " to:" << 2 * n);
         n *= 2;
         doublings += 1;
      }
      if (doublings == 0) return;
      Slot** old = buckets_;
      Slot** base = bucketsMem_.attachAs<Slot*>(n);
      if (base == nullptr) {
         // The empty array as it was (fresh memory, every bucket empty), then the failure.
         std::string const reason = bucketsMem_.lastError();
         buckets_ = bucketsMem_.attachAs<Slot*>(numBuckets_);
         resizeFailed("grow", bucketsMem_.useHeap(), reason, numBuckets_, n);
      }
      buckets_ = base;
      if (base != old) {
         TOLO_DEBUG(debugHandler(), 2, "ShadowHashMap::grow() base address moved from 0x" << hexDigits(old) << " to 0x"
                                         << hexDigits(base));
      }
      numBuckets_ = n;
      bits_ += doublings;
      counters_->indexGrows += doublings;
   }

   void grow() {
      U32 const n = numBuckets_;
      TOLO_DEBUG(debugHandler(), 2, "ShadowHashMap::grow() buckets growing from:" << n << " to:" << 2 * n);
      Slot** old = buckets_;
      Slot** base = bucketsMem_.resizeAs<Slot*>(std::size_t(2) * n);
      if (base == nullptr) resizeFailed("grow", bucketsMem_, n, 2 * n);
      buckets_ = base;
      for (U32 i = n; i < 2 * n; ++i) buckets_[i] = nullptr;
      if (base != old) {
         TOLO_DEBUG(debugHandler(), 2, "ShadowHashMap::grow() base address moved from 0x" << hexDigits(old) << " to 0x"
                                         << hexDigits(base));
      }
      U32 const shift = 32 - (bits_ + 1);
      for (U32 i = n; i-- > 0;) {
         Slot* chain = buckets_[i];
         buckets_[i] = nullptr;
         if (chain == nullptr) continue;
         Slot** lo = &buckets_[2 * i];
         Slot** hi = &buckets_[2 * i + 1];
         *lo = chain;
         chain->prev = lo;
         Slot** link_ = lo;
         Slot* cur = chain;
         while (cur != nullptr && (cur->rhash >> shift) == 2 * i) {
            link_ = &cur->next;
            cur = cur->next;
         }
         if (cur != nullptr) {
            *link_ = nullptr;
            *hi = cur;
            cur->prev = hi;
            TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::grow() splitting bucket " << i << " to buckets " << 2 * i
                                            << " and " << 2 * i + 1);
         }
      }
      numBuckets_ = 2 * n;
      bits_ += 1;
      counters_->indexGrows += 1;
   }

   void shrink() {
      U32 const n = numBuckets_;
      U32 const half = n / 2;
      for (U32 i = 0; i < half; ++i) {
         Slot* a = buckets_[2 * i];
         Slot* b = buckets_[2 * i + 1];
         Slot** cell = &buckets_[i];
         if (a == nullptr) {
            *cell = b;
            if (b) b->prev = cell;
            continue;
         }
         *cell = a;
         a->prev = cell;
         Slot* last = a;
         while (last->next) last = last->next;
         last->next = b;
         if (b) b->prev = &last->next;
      }
      Slot** old = buckets_;
      Slot** base = bucketsMem_.resizeAs<Slot*>(half);
      if (base == nullptr) resizeFailed("shrink", bucketsMem_, n, half);
      buckets_ = base;
      numBuckets_ = half;
      bits_ -= 1;
      counters_->indexShrinks += 1;
      TOLO_DEBUG(debugHandler(), 2, "ShadowHashMap::shrink() shrunk to numBuckets_:" << half << " bucketFactor_:"
                                      << bucketFactor_);
      if (base != old) {
         TOLO_DEBUG(debugHandler(), 2, "ShadowHashMap::shrink() base address moved from 0x" << hexDigits(old)
                                         << " to 0x" << hexDigits(base));
         for (U32 i = 0; i < half; ++i) {
            if (buckets_[i]) buckets_[i]->prev = &buckets_[i];
         }
      }
   }

   // The slot array moved by `offset` bytes.
   void patch(std::ptrdiff_t offset) {
      TOLO_DEBUG(debugHandler(), 5, "ShadowHashMap::patch() address offset is " << offset);
      for (U32 b = 0; b < numBuckets_; ++b) {
         if (buckets_[b] == nullptr) continue;
         TOLO_DEBUG(debugHandler(), 9, "ShadowHashMap::patch() Patching slots in bucket " << b);
         buckets_[b] = moved(buckets_[b], offset);
         for (Slot* cur = buckets_[b]; cur != nullptr; cur = cur->next) {
            if (cur != buckets_[b]) cur->prev = moved(cur->prev, offset);
            if (cur->next) cur->next = moved(cur->next, offset);
         }
      }
      counters_->indexPatches += 1;
   }

   U32 numBuckets() const { return numBuckets_; }
   U32 bits() const { return bits_; }
   U32 bucketFactor() const { return bucketFactor_; }
   U32 bucketOf(U32 rhash) const { return rhash >> (32 - bits_); }
   std::size_t mappedSize() const { return bucketsMem_.memSize(); }
   Mem::Local const& bucketRegion() const { return bucketsMem_; }

private:
   static constexpr U32 maxReservedBuckets = 1u << 30;

   template <typename T>
   static T* moved(T* p, std::ptrdiff_t offset) {
      return reinterpret_cast<T*>(reinterpret_cast<char*>(p) + offset);
   }
   void link(Slot* slot, Slot** at) {
      slot->next = nullptr;
      slot->prev = at;
      *at = slot;
   }
   bool inserted(U32 slotIndex) {
      counters_->members += 1;
      slotCounters_->add(slotIndex);
      if (U64(counters_->members) > (U64(numBuckets_) << bucketFactor_)) grow();
      return true;
   }
   // `cur` holds the key being written to `slot`.
   bool same(U32 slotIndex, Slot* slot, Slot* cur, bool changed) {
      if (cur == slot) {
         TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::write() no index update needed");
         return changed;
      }
      // The writer moved the entry: the new slot takes the old one's place.
      bool const result = slot->differs(*ops_, *cur);
      counters_->indexMoves += 1;
      slot->prev = cur->prev;
      slot->next = cur->next;
      *slot->prev = slot;
      if (slot->next) slot->next->prev = &slot->next;
      slotCounters_->remove(indexOf(cur));
      slotCounters_->add(slotIndex);
      cur->reset(*ops_);
      cur->next = nullptr;
      cur->prev = nullptr;
      TOLO_DEBUG(debugHandler(), 8, "ShadowHashMap::write() value updated");
      return result;
   }
   U32 indexOf(Slot const* s) const { return s && slotBase_ ? static_cast<U32>(s - slotBase_) : 0; }
   // The slot whose next field is `link`, 0 when it is a bucket cell.
   U32 linkIndex(Slot** link) const {
      if (link >= buckets_ && link < buckets_ + numBuckets_) return 0;
      return indexOf(reinterpret_cast<Slot const*>(link));
   }

   Reader::Counters* counters_;
   SlotCounters* slotCounters_;
   OpsT const* ops_;
   U32 bucketFactor_ = 0;
   U32 bits_ = 1;
   U32 numBuckets_ = 2;
   Slot** buckets_ = nullptr;
   Mem::Local bucketsMem_;
   Slot* slotBase_ = nullptr;
};

} // namespace Glima
