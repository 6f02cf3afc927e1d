// Glima::Validator: the full consistency walk of one table's shared files, run by the writer when
// it attaches to files an earlier writer left. It reads everything and repairs nothing: the bucket
// region, the slots header and the notification queue check themselves, then the free list and
// every hash chain are walked, each slot and each queue position met is marked in process-local
// bit arrays (on the heap: a validation maps nothing of its own), and the marks are cross-checked
// against the header's counts, the slab files (variable-size tables) and the queue. The result is
// true, or false with one reason text.
#pragma once
#include <sstream>
#include <string>
#include "Glima/Conquer.h"
#include "Glima/IterHint.h"
#include "Glima/SlotTable.h"
#include "Glima/TableFullException.h"
#include "Nerv/Local.h"
#include "SharedMem/GorvaId.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Trund/WriterAllocator.h"

namespace Glima {

// Declared only by name here: the members below call into the writer, so its full definition has
// to be visible wherever they are instantiated.
template <typename K, typename VW, typename OpsT>
class GlimaWriter;

// One instance serves one walk: the counts and the slot marks start empty in the constructor and
// are not cleared by validate(), so a second run would meet its own marks as duplicates.
template <typename K, typename VW, typename OpsT>
class Validator : public Tolo::Debuggable {
public:
   using WriterT = GlimaWriter<K, VW, OpsT>;
   // Stands for "no index" in three places: the end of the free list, a slot without a queue
   // position, and a queue entry without a slot.
   static constexpr U32 none = 0xFFFFFFFFu;

   // The slot marks take their size from the writer's capacity at this moment, so the writer must
   // already know it. Position marks stay empty until doValidate() has checked the queue.
   Validator(Tolo::Platform::DebugHandler& handler, WriterT* writer)
      : Tolo::Debuggable(handler, "Validator"), writer_(writer), occupiedMarks_(writer->capacity(), false, true),
        freeMarks_(writer->capacity(), false, true), positionMarks_(0, false, true) {}
   ~Validator() override = default;

   // Failures arrive in two ways: fail() has already stored the reason when doValidate() returns
   // false, while the exceptions caught here bring theirs in the message. Exceptions of other
   // types pass through to the caller.
   bool validate(SharedMem::GorvaId gorvaId) {
      try {
         if (doValidate(gorvaId)) return true;
      } catch (Tolo::CorruptionDetectedException const& e) {
         reason_ = e.message();
         TOLO_DEBUG(debugHandler(), 0, "Validator::validate caught: " << e.message());
      } catch (Tolo::MemoryResourceException const& e) {
         reason_ = e.message();
         TOLO_DEBUG(debugHandler(), 0, "Validator::validate caught: " << e.message());
      } catch (TableFullException const& e) {
         // A slab that could not be mapped for the entries its header names (full file system).
         reason_ = e.message();
         TOLO_DEBUG(debugHandler(), 0, "Validator::validate caught: " << e.message());
      }
      TOLO_DEBUG(debugHandler(), 0, "Validator::validate() Glima " << writer_->rootPath().path()
                                       << " validation failed: " << reason_);
      return false;
   }

   bool doValidate(SharedMem::GorvaId gorvaId) {
      auto& slots = writer_->slotTable();
      auto& conquer = writer_->conquer();
      std::string r1, r2, r3;
      // All three checks run before a result is looked at, each with its own text. If several
      // fail, the reason kept is the first in the order buckets, header, queue.
      bool b = writer_->hashMap().buckets().validate(gorvaId, r1);
      bool h = slots.header()->validate(debugHandler(), slots.mappedSize(), gorvaId, r2);
      bool q = conquer.validate(gorvaId, slots.mostSlots(), r3);
      if (!b) return fail(r1);
      if (!h) return fail(r2);
      if (!q) return fail(r3);

      positionMarks_.resize(0, false);
      positionMarks_.resize(conquer.capacity(), false);
      // The free walk has to come first: walkOccupiedSlots() ends with pendingSlots(), which needs
      // the finished free marks to tell a pending slot from a free one.
      if (!walkFreeSlots()) return false;
      if (!walkOccupiedSlots()) return false;
      U32 capacity = writer_->capacity();
      // The free walk demands a clear OCCUPIED bit and the chain walk a set one, and both refuse
      // duplicates, so the sum shows whether a slot was lost. With capacity 8, 5 linked, 2 free
      // and 1 pending slot add up; 5 and 2 without a pending one mean a slot is on neither list.
      if (occupiedCount_ + freeCount_ + pendingSlots() != capacity) {
         std::ostringstream os;
         os << "Validator::doValidate() bad slotCount:" << (occupiedCount_ + freeCount_)
            << " occupiedSlots:" << occupiedCount_ << " freeSlots:" << freeCount_ << " capacity:" << capacity;
         return fail(os.str());
      }
      // Each linked slot of a variable-size table refers to a slab entry of its own, so the
      // occupied entries summed over the attached size classes must equal the slots marked by the
      // chain walk.
      if constexpr (OpsT::variableSize) {
         Trund::WriterAllocator* slabs = slots.slabs();
         U64 total = 0;
         U32 const present = slabs->filesPresent();
         for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
            Trund::SlabWriter* slab = slabs->built(i);
            std::string reason;
            if (slab && slab->attached()) {
               if (!slab->validate(gorvaId, reason)) throw Tolo::CorruptionDetectedException(reason);
               total += slab->numOccupied();
            } else if ((present >> i) & 1u) {
               // A class never used has nothing to check unless its file is there.
               slabs->slab(i).validateUnattached(gorvaId, reason, true);
            }
         }
         if (total != occupiedCount_) {
            std::ostringstream os;
            os << "WriterAllocator::validate() validation failed, expected: " << occupiedCount_
               << " allocated SlabEntries but only saw: " << total;
            reason_ = os.str();
            throw Tolo::CorruptionDetectedException(reason_);
         }
      }
      // The walks went from slots to queue positions; this loop goes the other way, so it also
      // finds entries that no slot refers to.
      for (U32 i = 0; i < conquer.count(); ++i) {
         Conquer::Entry e = conquer.entry(i);
         U32 s = e.slot;
         U64 seq = e.sequence;
         U32 c = s == none ? none : conquer.conquerSlot(s);
         if (conquer.inCorral(seq)) {
            // An entry in the corral may name a slot, but that slot must not point back at this
            // position. A slot that points elsewhere or nowhere is accepted.
            if (c == i) {
               std::ostringstream os;
               os << "Validator::doValidate() corral pos:" << i << " seq:" << seq << " slot:" << s
                  << " conquerPos:" << c;
               return fail(os.str());
            }
            continue;
         }
         if (s == none) {
            if (positionMarks_[i]) {
               std::ostringstream os;
               os << "Validator::doValidate() active tombstone pos:" << i;
               return fail(os.str());
            }
            continue;
         }
         // An unmarked position was claimed by no linked slot, so its slot must not be occupied.
         // If entries 4 and 9 both name occupied slot 3 and the slot points to 9, position 4 is
         // unmarked and fails here. The capacity test comes first because it guards the read of
         // the version word.
         if (!positionMarks_[i] && s < capacity && (slots.versionWord(s) & slotOccupied)) {
            std::ostringstream os;
            os << "Validator::doValidate() occupied slot:" << s << " on deleted notification:" << i;
            return fail(os.str());
         }
         // What remains must agree in both directions, free slots included. If entries 4 and 7
         // both name free slot 3 and the slot points to 7, entry 4 fails here.
         if (c != i) {
            std::ostringstream os;
            os << "Validator::doValidate() conquer pos:" << i << " has slot:" << s << " seq:" << seq
               << " with wrong conquerSlot:" << c;
            return fail(os.str());
         }
      }
      // Files that pass every check but no longer hold what the writer serving them wrote.
      if (std::string damage = writer_->headerDamage(); !damage.empty()) return fail(damage);
      return true;
   }

   // Follows the free list from the region header's head index through the slots' links, the same
   // field that threads occupied slots into hash chains, until a link holds none.
   bool walkFreeSlots() {
      auto& slots = writer_->slotTable();
      auto& conquer = writer_->conquer();
      TOLO_DEBUG(debugHandler(), 5, "Validator::walkFreeSlots() starting");
      U32 numSlots = slots.header()->numSlots.ref;
      U32 s = slots.regionHeader()->freeSlots;
      while (s != none) {
         TOLO_DEBUG(debugHandler(), 9, "Validator::walkFreeSlots() walking slotIndex: " << s);
         // The index must lie within both the header's slot count and the mark array before it is
         // used to read either marks or slot words.
         if (s >= numSlots || s >= freeMarks_.members()) {
            std::ostringstream os;
            os << "Validator::walkFreeSlots() corrupted free slot detected with out of bound index: " << s;
            return fail(os.str());
         }
         // This test also ends a list that loops: the first slot reached again is already marked,
         // so the walk takes at most one step per slot.
         if (freeMarks_[s]) {
            std::ostringstream os;
            os << "Validator::walkFreeSlots() duplicate freeSlot detected: " << s;
            return fail(os.str());
         }
         freeMarks_[s] = true;
         ++freeCount_;
         U32 c = conquer.conquerSlot(s);
         // A free slot may still have a queue position. It is then held to the same rule as an
         // occupied one: the position is in range and its entry names this slot.
         if (c != none) {
            if (c >= conquer.count()) {
               std::ostringstream os;
               os << "Validator::walkFreeSlots() slot index:" << s << " has out of range conquer slot: " << c;
               return fail(os.str());
            }
            U32 es = conquer.entry(c).slot;
            if (es != s) {
               std::ostringstream os;
               os << "Validator::walkFreeSlots() slot index:" << s << " has slot:" << es << " with wrong conquer slot:" << c;
               return fail(os.str());
            }
         }
         if (slots.versionWord(s) & slotOccupied) {
            std::ostringstream os;
            os << "Validator::walkFreeSlots() corrupted free slot not marked as empty: " << s;
            return fail(os.str());
         }
         s = slots.link(s).load().ref;
      }
      TOLO_DEBUG(debugHandler(), 5, "Validator::walkFreeSlots() marked " << freeCount_ << " free slots");
      return true;
   }

   // The marking is done inside first() and next(), which call markOccupied() only when a
   // validator was set with validatorIs(). Without that the count stays 0 and a table whose header
   // counts linked slots fails the comparison at the end.
   bool walkOccupiedSlots() {
      auto& slots = writer_->slotTable();
      auto& hash = writer_->hashMap();
      TOLO_DEBUG(debugHandler(), 5, "Validator::walkOccupiedSlots() starting");
      U32 headerCount = slots.regionHeader()->occupiedSlots;
      VW value{};
      IterHint hint;
      U32 walked = 0;
      // Bucket 0 comes first in bucket order, so starting there and following next() covers the
      // chains of all buckets.
      bool more = hash.first(0, value, hint);
      while (more) {
         ++walked;
         // Stops as soon as the chains yield more entries than the header counts, rather than
         // walking on to the end.
         if (walked > headerCount) {
            std::ostringstream os;
            os << "Validator::walkOccupiedSlots() walkedSlots:" << walked
               << " is greater than header->occupiedSlots:" << headerCount;
            return fail(os.str());
         }
         K key = writer_->ops().keyOps.key(value);
         more = hash.next(key, value, hint);
      }
      TOLO_DEBUG(debugHandler(), 5, "Validator::walkOccupiedSlots() marked " << occupiedCount_ << " slots");
      // The header already counts a slot whose direct write is open, though no chain holds it: a
      // header count of 6 matches 5 marked slots plus 1 pending.
      if (headerCount != occupiedCount_ + pendingSlots()) {
         std::ostringstream os;
         os << "Validator::walkOccupiedSlots() mismatch header->occupiedSlots:" << headerCount
            << " count:" << occupiedCount_;
         return fail(os.str());
      }
      return true;
   }

   // Called back from the hash map's first() and next(). It throws instead of using fail() because
   // it runs inside those calls: the exception leaves the walk for validate(), except on next()'s
   // fast path, which catches it and searches again from the key.
   void markOccupied(U32 slot) {
      auto& slots = writer_->slotTable();
      auto& conquer = writer_->conquer();
      TOLO_DEBUG(debugHandler(), 9, "Validator::markOccupied() slotIndex: " << slot);
      if (slot >= occupiedMarks_.members()) {
         std::ostringstream os;
         os << "Validator::markOccupied() slot: " << slot << " beyond capacity: " << occupiedMarks_.members();
         throw Tolo::CorruptionDetectedException(os.str());
      }
      // A slot met twice means that two chains share it or that one chain loops.
      if (occupiedMarks_[slot]) {
         std::ostringstream os;
         os << "Validator::markOccupied() duplicate slot: " << slot;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      // The marks are set once every check has passed: a failure met on the hash index's fast
      // path is searched again on its slow path, which must meet the same failure, not a
      // duplicate of a half-marked slot.
      U32 v = slots.versionWord(slot);
      if (!(v & slotOccupied)) {
         std::ostringstream os;
         os << "Validator::markOccupied() missing OCCUPIED bit: 0x" << std::hex << v;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      if (v & slotLookaside) {
         std::ostringstream os;
         os << "Validator::markOccupied() stuck LOOKASIDE bit: 0x" << std::hex << v;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      // Here the slot's value is an offset to a slab entry, and the entry's head records its
      // owner. Both must agree: if slot 7 holds the offset of an entry owned by slot 9, two slots
      // may be sharing one entry.
      if constexpr (OpsT::variableSize) {
         Trund::Offset offset = slots.slot(slot).value;
         unsigned char* entry = slots.slabs()->lookup(offset);
         U32 owner = Trund::SlabEntryHead::ownerOf(entry);
         if (owner != slot) {
            std::ostringstream os;
            os << "DynamicSlotAllocator::Writer::validateSlot() Clientdata mismatch, slot " << slot
               << " contains offset: " << offset << " but slabEntry references slot: " << owner;
            throw Tolo::CorruptionDetectedException(os.str());
         }
      }
      U32 c = conquer.conquerSlot(slot);
      // An occupied slot need not have a notification. It is counted, but no position is marked
      // for it, so the queue loop later expects no live entry to name it.
      if (c == none) {
         TOLO_DEBUG(debugHandler(), 9, "Validator::markOccupied() no notification in conquer queue"
                                          << " for occupied slotId:" << slot);
         occupiedMarks_[slot] = true;
         ++occupiedCount_;
         return;
      }
      // Checked before entry(c) is read, since the index comes from the shared files.
      if (c >= conquer.count()) {
         std::ostringstream os;
         os << "Validator::markOccupied() slot:" << slot << " bad conquer index:" << c << " size:" << conquer.count();
         throw Tolo::CorruptionDetectedException(os.str());
      }
      U32 es = conquer.entry(c).slot;
      if (es != slot) {
         std::ostringstream os;
         os << "Validator::markOccupied() slot:" << slot << " bad notification:" << c << " slot:" << es;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      // The earlier range check used the queue's count, while the marks are sized by its capacity,
      // so the index is checked again before it is used here.
      if (c >= positionMarks_.members() || positionMarks_[c]) {
         std::ostringstream os;
         os << "Validator::markOccupied() slot:" << slot << " duplicate conquer position:" << c;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      occupiedMarks_[slot] = true;
      ++occupiedCount_;
      positionMarks_[c] = true;
      ++positionCount_;
   }

   std::string const& reason() const { return reason_; }
   // 1 while a direct write of a new key is open: its slot is counted in the header's
   // occupiedSlots, but is neither on the free list nor linked yet.
   U32 pendingSlots() const {
      U32 s = writer_->pendingNewSlot();
      // The capacity test keeps an out-of-range index, which counts as no pending slot, away from
      // the marks. A slot already marked by either walk gives 0, because adding it again would
      // count it twice. The answer is therefore meaningful only after both walks.
      return s < writer_->capacity() && !freeMarks_[s] && !occupiedMarks_[s] ? 1 : 0;
   }
   U32 occupiedCount() const { return occupiedCount_; }
   U32 freeCount() const { return freeCount_; }
   // At most occupiedCount(), since slots without a notification add nothing here. After a failed
   // walk all three counts cover only the part done before the failure.
   U32 positionCount() const { return positionCount_; }

private:
   // Returns false so that a check can store its reason, log it and leave in one return statement.
   bool fail(std::string const& text) {
      reason_ = text;
      TOLO_DEBUG(debugHandler(), 0, reason_);
      return false;
   }

   // Not owned: the writer has to outlive this object.
   WriterT* writer_;
   U32 occupiedCount_ = 0;
   U32 freeCount_ = 0;
   U32 positionCount_ = 0;
   // Indexed by slot, like freeMarks_; positionMarks_ is indexed by queue position.
   Nerv::Local<bool> occupiedMarks_;
   Nerv::Local<bool> freeMarks_;
   Nerv::Local<bool> positionMarks_;
   std::string reason_;
};

} // namespace Glima
