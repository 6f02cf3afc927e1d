/*
 * Keeps a table of fixed-size entries in a mapped file, where free entries are chained by index
 * through their own first words. attach comes first: it adopts a file that validates or formats
 * one, and sets up the mapping the entry calls work on. allocEntry pops the head of the chain and
 * grows the file when there is none; dealloc pushes onto the chain and may shrink the file, which
 * moves entries. They share base_ (the live mapping), count_ (the entries mapped) and written_, a
 * private copy of the header kept in step with the writer's own stores, so that a header changed
 * by anything else shows up as a difference.
 */
#include "Trund/SlabWriter.h"

#include <cstring>
#include "Glima/HeaderBytes.h"
#include "Glima/TableFullException.h"
#include "Mem/Atomics.h"
#include "Tolo/Exception.h"

namespace Trund {

namespace {

std::string str(std::ostringstream const& os) { return os.str(); }

} // namespace

std::string SlabWriter::nameOf(U32 cls, U32 entrySize) {
   return "SlabWriter-" + std::to_string(cls) + "-" + std::to_string(entrySize);
}

// The 8 extra bytes hold the entry's head, so a maxPayload of 124 gives entries of 132 bytes. The
// sum is repeated in the call to nameOf because the Slab base is constructed before entrySize_ is
// set.
SlabWriter::SlabWriter(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                       U32 classNo, U32 maxPayload, bool localMem, EntryMoved moved)
   : Slab(handler, root, classNo, localMem, nameOf(classNo, maxPayload + 8)),
     entrySize_(maxPayload + 8),
     maxPayload_(maxPayload),
     moved_(std::move(moved)) {}

SlabWriter::~SlabWriter() = default;

// Every change of the mapped entry count goes through here. The mapping may move, so entry
// pointers taken earlier must be computed again from base_. The count is widened before the
// multiplication because a large slab exceeds 32 bits: 40,000,000 entries of 132 bytes are
// 5,280,000,000 bytes.
void SlabWriter::mapFull(U32 count) {
   std::size_t size = std::size_t(count) * entrySize_ + headerSize;
   void* base = region_.resize(size);
   if (!base) {
      std::ostringstream os;
      os << name() << "::resize() failed shmem " << fileName() << " : " << region_.lastError();
      Glima::raiseGrowthFailure(region_.noSpace(), os.str());
   }
   base_ = static_cast<SlabHeader*>(base);
   count_ = count;
}

// Maps the header and one entry first, just enough to judge the file, and maps the rest once the
// entry count is known. The size is read before mapping, and that value alone later decides
// between a new file and a re-formatted one.
bool SlabWriter::attach(SharedMem::GorvaId gorva) {
   detach();
   std::size_t existing = currentSize();
   std::size_t size = std::size_t(entrySize_) + headerSize;
   void* base = region_.attach(size, Mem::readWrite);
   if (!base) {
      std::ostringstream os;
      os << name() << "::attach() cannot attach to shmem " << fileName() << " size:" << size << ": "
         << region_.lastError();
      throw Tolo::InvalidInitializeException(os.str());
   }
   base_ = static_cast<SlabHeader*>(base);
   count_ = 0;

   std::string reason;
   // A formatted slab holds at least one entry; one that claims none is not kept.
   if (existing != 0 && base_->gorva == gorva.value() && base_->numEntries.ref != 0 &&
       base_->validate(debugHandler(), existing, gorva, reason, entrySize_)) {
      // The count comes from the file, so it is used only after validate has accepted the header
      // against the file's size. The header is copied into written_ after this call, from wherever
      // the mapping now lies.
      mapFull(base_->numEntries.ref);
      std::memcpy(&written_, base_, sizeof(written_));
      computeShrinkThreshold(count_, entrySize_);
      TOLO_DEBUG(debugHandler(), 2, name() << "::attach() to existing " << fileName());
      base_->trace(debugHandler());
      return false;
   }

   if (existing != 0) {
      // Map what the old file holds, then come back to one entry: the stale tail is released.
      if (!region_.resize(existing) || !region_.resize(size)) {
         std::ostringstream os;
         os << name() << "::resize() failed shmem " << fileName() << " : " << region_.lastError();
         Glima::raiseGrowthFailure(region_.noSpace(), os.str());
      }
      base_ = static_cast<SlabHeader*>(region_.base());
   }
   // The entries of the first page; the mapping is sized for them explicitly.
   U32 count = entriesPerPage(entrySize_);
   // Mapping comes before the header pointer is taken, because it can move base_; nothing remaps
   // while the header is being filled in. It also sets count_, which addFreeEntries checks its
   // range against.
   mapFull(count);
   SlabHeader* h = base_;
   h->entrySize = entrySize_;
   std::memcpy(h->magic, magicText, sizeof(h->magic));
   h->version = formatVersion;
   h->gorva = gorva.value();
   h->numEntries.setAtomic(0, count);
   h->numOccupied = 0;
   // The list must read as empty here, since addFreeEntries refuses to run on one that is not. The
   // real head is stored by freeListIs once the entries are linked.
   h->freeList = ~0u;
   // The checksum depends on the entry size alone, so later changes to the counts or the free list
   // leave it valid.
   h->checksum = SlabHeader::checksumOf(entrySize_);
   std::memcpy(&written_, h, sizeof(written_));
   computeShrinkThreshold(count, entrySize_);
   freeListIs(addFreeEntries(0, count));
   if (existing != 0) {
      TOLO_DEBUG(debugHandler(), 1, name() << "::attach() re-formatted " << fileName());
      h->trace(debugHandler());
      return true;
   }
   if (!localMem_) TOLO_DEBUG(debugHandler(), 2, name() << "::attach() to new file " << fileName());
   h->trace(debugHandler());
   return false;
}

// Links the entries from the last to the first, so the list runs in ascending order. For 0 to 3,
// entry 2 gets the end mark, entry 1 points to 2 and entry 0 points to 1. Only the entries' words
// are written; the caller must store the returned head with freeListIs.
U32 SlabWriter::addFreeEntries(U32 start, U32 end) {
   TOLO_DEBUG(debugHandler(), 9, name() << "::addFreeEntries() start: " << start << " end: " << end);
   if (start >= end) {
      TOLO_ASSERT_FAIL(&debugHandler(), name() << "::addFreeEntries() bad index range, start: "
                                               << start << " end: " << end);
   }
   if (base_->freeList != ~0u) {
      throw Tolo::CorruptionDetectedException(name() + "::addFreeEntries() free-list isn't empty");
   }
   if (end > count_) {
      std::ostringstream os;
      os << name() << "::getEntry() index: " << (end - 1)
         << " is beyond farthest possible index: " << count_;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   U32 next = ~0u;
   for (U32 i = end; i-- > start;) {
      wordIs(entryAt(i, entrySize_), next | slabFreeBit);
      next = i;
   }
   return start;
}

// The end mark ~0 is never below a 32-bit count, so following an empty list ends in this exception
// and needs no test of its own. The pointer holds only until the next remap.
unsigned char* SlabWriter::getEntry(U32 index) {
   if (!base_ || index >= count_) {
      std::ostringstream os;
      os << name() << "::getEntry() index: " << index << " is beyond farthest possible index: "
         << count_;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   return entryAt(index, entrySize_);
}

unsigned char* SlabWriter::lookup(U32 index) {
   unsigned char* entry = getEntry(index);
   if (wordOf(entry) & slabFreeBit) {
      std::ostringstream os;
      os << name() << "::lookup() entry at index: " << index << " is marked unoccupied";
      throw Tolo::CorruptionDetectedException(os.str());
   }
   return entry;
}

// The new space is mapped before the larger count is published, so the header never promises
// entries that are not there. Linking comes after the mapping because addFreeEntries checks
// against count_. With a factor of 2, 100 entries become 200 and the list restarts at index 100.
void SlabWriter::grow() {
   U32 old = count_;
   // An empty free list means every entry is taken; anything else is damage, not a reason to grow.
   if (base_->numOccupied != old || base_->numEntries.ref != old) {
      std::ostringstream os;
      os << name() << "::grow() empty free-list but numOccupied: " << base_->numOccupied
         << " numEntries: " << base_->numEntries.ref << " mapped entries: " << old;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   U32 grown = static_cast<U32>(static_cast<float>(old) * factor_);
   // An entry index has 27 bits and the all-ones offset means "no entry".
   if (grown > Offset::maxIndex) grown = Offset::maxIndex;
   // Catches a slab already at the index limit, where the clamp gives back the old count, and a
   // factor too small to add a whole entry.
   if (grown <= old) {
      std::ostringstream os;
      os << name() << "::grow() cannot grow beyond " << old << " entries";
      throw Tolo::MemoryResourceException(os.str());
   }
   TOLO_DEBUG(debugHandler(), 5, name() << "::grow() from " << old << " to " << grown << " entries");
   resize(old, grown);
   publishCount(grown);
   freeListIs(addFreeEntries(old, grown));
}

// The popped entry keeps its free bit and the occupied count is untouched; a caller that uses the
// entry must overwrite its first word. shrink relies on this: an entry dropped from the list still
// reads as free when its scan gets there.
U32 SlabWriter::popFree(char const* operation) {
   U32 head = base_->freeList;
   unsigned char* entry = getEntry(head);
   U32 word = wordOf(entry);
   if (!(word & slabFreeBit)) {
      std::ostringstream os;
      os << name() << "::" << operation << "() found occupied entry with index: " << head
         << " on free-list";
      throw Tolo::CorruptionDetectedException(os.str());
   }
   freeListIs(nextFree(word));
   return head;
}

// The size is not checked here, so the caller must keep it within maxPayload. popFree reads the
// head again after grow, which has stored a new one and may have moved the mapping. Counting
// starts from written_, not from the value in the file.
unsigned char* SlabWriter::allocEntry(U32 size, U32& index) {
   if (base_->freeList == ~0u) grow();
   U32 head = popFree("alloc");
   unsigned char* entry = entryAt(head, entrySize_);
   occupiedIs(written_.numOccupied + 1);
   wordIs(entry, size);
   index = head;
   return entry;
}

// lookup rejects an entry that is already free, so freeing twice raises instead of tying the list
// into a loop. The freed entry becomes the head and is the next one handed out. Shrinking comes
// last because it can move entries and remap, after which earlier pointers and indexes no longer
// hold. A threshold of 0 turns it off.
void SlabWriter::dealloc(U32 index) {
   TOLO_DEBUG(debugHandler(), 9, name() << "::dealloc() index: " << index);
   unsigned char* entry = lookup(index);
   wordIs(entry, base_->freeList | slabFreeBit);
   freeListIs(index);
   occupiedIs(written_.numOccupied - 1);
   if (shrinkThreshold_ != 0 && written_.numOccupied <= shrinkThreshold_) shrink();
}

void SlabWriter::resize(U32 from, U32 to) {
   TOLO_DEBUG(debugHandler(), 5,
              name() << "::resize() requesting resize from " << from << " to " << to << " entries");
   void const* old = base_;
   mapFull(to);
   if (old != base_) {
      TOLO_DEBUG(debugHandler(), 5,
                 name() << "::resize() base address changed from " << old << " to " << base_);
   }
   // The threshold follows the new size; a stale one would make dealloc shrink at the wrong
   // occupancy.
   computeShrinkThreshold(to, entrySize_);
   TOLO_DEBUG(debugHandler(), 5, name() << "::resize() to " << to << " successful");
}

// Only the leading run is removed. With last 3, the list 6, 5, 2, 7, 1 becomes 2, 7, 1, and the 7
// stays for shrink's later walk. The result is a head that fits or an empty list.
void SlabWriter::dropHeadsAbove(U32 last, char const* operation) {
   for (U32 steps = 0; base_->freeList != ~0u && base_->freeList > last; ++steps) {
      // Popping more entries than the slab holds means the list runs in a circle.
      if (steps > count_) {
         std::ostringstream os;
         os << name() << "::" << operation << "() free-list longer than numEntries: " << count_;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      TOLO_DEBUG(debugHandler(), 9, "Dropping slabEntry at index " << base_->freeList);
      popFree(operation);
   }
}

// Moves occupied entries from m upwards into free ones below m, then cleans the free list and cuts
// the file. Take n 8, m 4, entries 2, 5 and 7 occupied and the list 6, 1, 4, 0, 3: entry 5 drops 6
// and moves to 1, entry 7 drops 4 and moves to 0, and 3 stays as the list. The occupied count does
// not change. m must be at least 1, or last wraps round.
void SlabWriter::shrink() {
   U32 n = count_;
   U32 m = static_cast<U32>(static_cast<float>(n) / factor_);
   U32 last = m - 1;
   TOLO_DEBUG(debugHandler(), 5, name() << "::shrink() from " << n << " to " << m << " entries");

   for (U32 i = m; i < n; ++i) {
      unsigned char* from = entryAt(i, entrySize_);
      U32 payload = wordOf(from);
      if (payload & slabFreeBit) continue;
      // The word read from the file sets the length of the copy below, so a size beyond the entry
      // has to be refused first.
      if (payload > maxPayload_) {
         std::ostringstream os;
         os << name() << "::shrink() found occupied entry with payloadSize:" << payload
            << ", but max payloadSize:" << maxPayload_ << " at index: " << i;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      dropHeadsAbove(last, "shrink");
      U32 to = popFree("shrink"); // an empty list names index ~0: getEntry's corruption
      unsigned char* dest = entryAt(to, entrySize_);
      // Copies the head and the used payload only. This also replaces the target's free mark with
      // the payload size, making it occupied. Source and target cannot overlap, since the target
      // is at most last and the source is above it.
      std::memcpy(dest, from, 8 + std::size_t(payload));
      TOLO_DEBUG(debugHandler(), 8, "Moved entry from index: " << i << " to index: " << to);
      // The owner is told after the copy and before the file is cut, so both the old and the new
      // entry are still mapped during the call.
      if (moved_) moved_(SlabEntryHead::ownerOf(dest), to, classNo_, i);
   }

   // No entry above `last` may stay on the free list.
   if (base_->freeList == ~0u) {
      throw Tolo::CorruptionDetectedException(name() + "::shrink() found empty head of free-list");
   }
   dropHeadsAbove(last, "shrink");
   // At least one free entry below the new end must remain, because the walk that follows needs a
   // kept head to splice onto.
   if (base_->freeList == ~0u) {
      throw Tolo::CorruptionDetectedException(name() + "::shrink() found empty head of free-list");
   }
   U32 prev = base_->freeList;
   U32 cur = nextFree(wordOf(getEntry(prev)));
   for (U32 steps = 0; cur != ~0u; ++steps) {
      if (steps > n) {
         std::ostringstream os;
         os << name() << "::shrink() free-list longer than numEntries: " << n;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      U32 word = wordOf(getEntry(cur));
      if (!(word & slabFreeBit)) {
         std::ostringstream os;
         os << name() << "::shrink() found occupied entry with index: " << cur << " on free-list";
         throw Tolo::CorruptionDetectedException(os.str());
      }
      if (cur > last) {
         TOLO_DEBUG(debugHandler(), 9, "Dropping slabEntry at index " << cur);
         // The kept entry takes over the link of the dropped one, and prev stays where it is in
         // case the next is dropped too. With last 3, the list 1, 5, 0 becomes 1, 0.
         wordIs(entryAt(prev, entrySize_), word | slabFreeBit);
      } else {
         prev = cur;
      }
      cur = nextFree(word);
   }

   // The reverse of grow's order: the smaller count is published while the old mapping still
   // stands, so the header never counts entries already cut off.
   publishCount(m);
   resize(n, m);
}

// Compares the whole header byte by byte, then names the first difference, trying the three fields
// that change in use before the rest. The message is built from one copy of the live header, so
// the field that was compared is the value reported.
std::string SlabWriter::headerMismatch(char const* operation) const {
   if (!base_ || std::memcmp(base_, &written_, sizeof(written_)) == 0) return std::string();
   SlabHeader live;
   std::memcpy(&live, base_, sizeof(live));
   std::ostringstream os;
   os << name() << "::" << operation << "() " << fileName();
   if (!(live.numEntries == written_.numEntries)) {
      os << " numEntries:" << live.numEntries << " wrote:" << written_.numEntries;
   } else if (live.numOccupied != written_.numOccupied) {
      os << " numOccupied:" << live.numOccupied << " wrote:" << written_.numOccupied;
   } else if (live.freeList != written_.freeList) {
      os << " freeList:" << live.freeList << " wrote:" << written_.freeList;
   } else {
      os << Glima::firstHeaderDifference(&live, &written_, sizeof(live));
   }
   return os.str();
}

void SlabWriter::headerDamaged(char const* operation) const {
   std::string m = headerMismatch(operation);
   if (m.empty()) return;
   TOLO_DEBUG(debugHandler(), 0, m);
   throw Tolo::CorruptionDetectedException(m);
}

// Needs an attached slab and reports failure through the result and reason rather than by raising.
// The order matters: each step relies on what the earlier ones established.
bool SlabWriter::validate(SharedMem::GorvaId gorva, std::string& reason) {
   if (!base_->validate(debugHandler(), currentSize(), gorva, reason, entrySize_)) return false;
   auto failed = [&](std::ostringstream const& os) {
      reason = str(os);
      TOLO_DEBUG(debugHandler(), 0, reason);
      return false;
   };
   U32 count = base_->numEntries.ref;
   // The loops below reach entries without getEntry's check and are bounded by this count alone,
   // so it must equal what is mapped.
   if (count != count_) {
      std::ostringstream os;
      os << name() << "::validate() found numEntries: " << count << ", but mapped entries: " << count_;
      return failed(os);
   }
   U32 freeLength = 0;
   for (U32 i = base_->freeList; i != ~0u;) {
      if (i >= count) {
         std::ostringstream os;
         os << name() << "::validate() found free-list index: " << i << " beyond numEntries: " << count;
         return failed(os);
      }
      // A list without repeats has at most count entries, so one more step proves a loop. With 4
      // entries, a fifth step fails, while 4 free entries end normally.
      if (freeLength >= count) {
         std::ostringstream os;
         os << name() << "::validate() found free-list longer than numEntries: " << count;
         return failed(os);
      }
      U32 word = wordOf(entryAt(i, entrySize_));
      if (!(word & slabFreeBit)) {
         std::ostringstream os;
         os << name() << "::validate() found occupied entry with index: " << i << " on free-list";
         return failed(os);
      }
      ++freeLength;
      i = nextFree(word);
   }
   U32 occupied = 0;
   for (U32 i = 0; i < count; ++i) {
      U32 word = wordOf(entryAt(i, entrySize_));
      if (word & slabFreeBit) continue;
      if (word > entrySize_ - 8) {
         std::ostringstream os;
         os << name() << "::validate() found occupied " << "entry with payloadSize:" << word
            << ", but max payloadSize:" << (entrySize_ - 8);
         return failed(os);
      }
      ++occupied;
   }
   if (occupied != base_->numOccupied) {
      std::ostringstream os;
      os << name() << "::validate() found " << occupied
         << " occupied entries, but header's numOccupied: " << base_->numOccupied;
      return failed(os);
   }
   // Finds entries marked free that no list reaches: 3 occupied and 4 listed out of 8 leave one
   // lost. The sum is made in 64 bits so that it cannot wrap.
   if (U64(freeLength) + base_->numOccupied != count) {
      std::ostringstream os;
      os << name() << "::validate() found " << freeLength << " entries on free-list and "
         << base_->numOccupied << " occupied entries, but header's numEntries: " << count;
      return failed(os);
   }
   // A header that passes its checks but no longer holds what this writer wrote.
   if (std::string m = headerMismatch("validate"); !m.empty()) {
      reason = m;
      TOLO_DEBUG(debugHandler(), 0, reason);
      return false;
   }
   return true;
}

void SlabWriter::validateUnattached(SharedMem::GorvaId gorva, std::string& reason) {
   if (attached() || localMem_) return;
   validateUnattached(gorva, reason, region_.fileExists());
}

// Maps the file read-only to judge it, and unmaps it again on every way out. Corruption is raised,
// with reason filled in for the caller.
void SlabWriter::validateUnattached(SharedMem::GorvaId gorva, std::string& reason, bool fileThere) {
   if (attached() || localMem_ || !fileThere) return;
   std::size_t size = std::size_t(entrySize_) + headerSize;
   void* base = region_.attach(size, Mem::readOnly);
   if (!base) {
      std::ostringstream os;
      os << name() << "::validateUnattached() cannot attach to shmem " << fileName()
         << " size:" << size << ": " << region_.lastError();
      reason = os.str();
      unmap();
      cleanup();
      TOLO_DEBUG(debugHandler(), 0, reason);
      throw Tolo::CorruptionDetectedException(reason);
   }
   base_ = static_cast<SlabHeader*>(base);
   // Works from a copy because the resize further down can move the mapping while these values are
   // still needed.
   SlabHeader h = snapshot();
   if (h.gorva != gorva.value()) {
      TOLO_DEBUG(debugHandler(), 1,
                 name() << "::validateUnattached() wiping slab with old gorva:" << h.gorva
                        << " gorvaId:" << gorva.value() << " and numOccupied:" << h.numOccupied);
      unmap();
      cleanup();
      return;
   }
   if (h.numOccupied == 0) {
      std::size_t fileSize = currentSize();
      bool ok = h.validate(debugHandler(), fileSize, gorva, reason, entrySize_);
      if (ok) {
         std::size_t full = std::size_t(h.numEntries.ref) * entrySize_ + headerSize;
         base = region_.resize(full);
         if (!base) {
            std::ostringstream os;
            os << name() << "::resize() failed shmem " << fileName() << " : " << region_.lastError();
            reason = os.str();
            ok = false;
         } else {
            base_ = static_cast<SlabHeader*>(base);
            count_ = h.numEntries.ref;
            // validate compares the file with count_ and written_, so both are loaded from this
            // file first; left over from earlier use, they would make a good slab fail.
            std::memcpy(&written_, base_, sizeof(written_));
            ok = validate(gorva, reason);
         }
      }
      unmap();
      count_ = 0;
      if (!ok) {
         throw Tolo::CorruptionDetectedException(
            name() + "::validateUnattached, validation failed on an empty slab, reason: " + reason);
      }
      TOLO_DEBUG(debugHandler(), 5,
                 name() << "::validateUnattached() keeping slab numOccupied:" << 0);
      return;
   }
   // Unlike a file with another gorva, this one is left in place when the exception is raised.
   std::ostringstream os;
   os << name() << "::validateUnattached() a slab with a matching gorvaId is not empty, numOccupied: "
      << h.numOccupied;
   reason = os.str();
   unmap();
   TOLO_DEBUG(debugHandler(), 0, reason);
   throw Tolo::CorruptionDetectedException(reason);
}

// Does not unmap; validateUnattached does that itself before calling. Local memory has no file to
// remove, so there only the trace remains.
void SlabWriter::cleanup(bool present) {
   TOLO_DEBUG(debugHandler(), 3, name() << "::cleanup() removing file: " << fileName());
   if (present && !localMem_) region_.removeFile();
}

void SlabWriter::detach() {
   TOLO_DEBUG(debugHandler(), 5, name() << "::detach() delegating to Slab::detach()");
   Slab::detach();
   // With a count of 0, getEntry refuses every index until the next attach.
   count_ = 0;
}

} // namespace Trund
