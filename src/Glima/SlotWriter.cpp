/*
 * Manages the writer's side of a region of fixed-size slots, whose header, slot links and free
 * list live in mapped memory. Attaching either keeps a region that validates or formats it and
 * threads its slots onto the free list; allocation pops the head of that list and grows the region
 * once it is empty. Header counts are stored twice, in the mapping and in written_, so later
 * operations can tell whether the mapping still holds what was written. Remapping can move the
 * base address, so header and slot pointers must be fetched again after a resize.
 */
#include "Glima/SlotWriter.h"

#include <cmath>
#include <sstream>
#include "Glima/HeaderBytes.h"
#include "Mem/Atomics.h"
#include "Mem/Local.h"

namespace Glima {

// Answers the largest power of two that fits in the page after the header, and at least 1. With a
// 4096-byte page, 256 header bytes and 48-byte slots the quotient is 80, so the result is 64.
U32 SlotWriterTableBase::initialSlotsFor(std::size_t pageSize, U32 headerBytes, U32 slotSize) {
   if (pageSize <= headerBytes) return 1;
   std::size_t quotient = (pageSize - headerBytes) / slotSize;
   if (quotient == 0) return 1;
   U32 slots = 1;
   while (std::size_t(slots) * 2 <= quotient && slots < 0x40000000u) slots *= 2;
   return slots;
}

// The header size handed to initialSlotsFor() includes one extra slot, because slot 0 starts one
// slot size after the fixed header; slotAt() and bytesFor() count the same extra slot. A growable
// table ignores maxSlots here, so its first size may already exceed it.
SlotWriterTableBase::SlotWriterTableBase(Tolo::Platform::DebugHandler& handler,
                                         Glima::RootPath const& root, Config const& config,
                                         Writer::Counters& counters, std::string classTypeName,
                                         std::string valueTypeName, SlotFormat::Layout layout)
   : SlotTableBase(handler, root, config.local, config.useHeap, config.heapCheck),
     maxSlots_(config.maxSlots),
     initialSlots_(config.fixedSize
                      ? config.maxSlots
                      : initialSlotsFor(Mem::pageSize_,
                                        static_cast<U32>(SlotFormat::fixedHeaderSize) + layout.slotSize,
                                        layout.slotSize)),
     counters_(counters),
     classType_(std::move(classTypeName)),
     valueType_(std::move(valueTypeName)),
     fixedSize_(config.fixedSize),
     shrinkAllowed_(config.shrinkAllowed),
     layout_(layout) {}

SlotWriterTableBase::~SlotWriterTableBase() = default;

SlotWriterTableBase::Config SlotWriterTableBase::configOf(MapDescriptor const& d) {
   Config c;
   c.maxSlots = d.size();
   c.fixedSize = d.flag(MapDescriptor::fixedSize);
   c.shrinkAllowed = d.flag(MapDescriptor::shrinkSlots);
   c.local = d.local();
   // Heap memory is used only for a local table; the heap flag has no effect on a file-backed one.
   c.useHeap = d.local() && d.flag(MapDescriptor::heap);
   c.heapCheck = d.flag(MapDescriptor::heapCheck);
   return c;
}

void SlotWriterTableBase::outOfRange(U32 i) const {
   std::ostringstream os;
   // The signed 64-bit cast makes a detached table, with numSlots_ 0, report max:-1 instead of
   // 4294967295.
   os << "SlotWriter::Slots::operator[] out-of-range index: " << i << " max:" << (static_cast<S64>(numSlots_) - 1);
   throw Tolo::CorruptionDetectedException(os.str());
}

// Takes the count from the writer's own record, not from the mapping, so written_ must be up to
// date before this is called.
void SlotWriterTableBase::refreshView() { numSlots_ = written_.numSlots.ref; }

void SlotWriterTableBase::recordHeader() { std::memcpy(&written_, base_, sizeof(written_)); }

void SlotWriterTableBase::publishCount(U32 n) {
   // The version goes up with each published count, so two publications of the same count still
   // differ. The record is updated first and the mapped pair is then set from it.
   written_.numSlots = Mem::VerU32(written_.numSlots.version + 1, n);
   regionHeader()->numSlots.setAtomic(written_.numSlots.version, n);
}

std::string SlotWriterTableBase::headerMismatch(char const* operation) const {
   if (!base_) return std::string();
   SlotRegionHeader live;
   std::memcpy(&live, base_, sizeof(live));
   // Copying the reserved word across makes it compare equal, so a change there is not reported.
   // All comparisons below use this one snapshot, so the text describes the same bytes that failed
   // the compare.
   live.reserved = written_.reserved;
   if (std::memcmp(&live, &written_, sizeof(live)) == 0) return std::string();
   std::ostringstream os;
   os << "SlotWriter::" << operation << "() " << fileName();
   if (live.occupiedSlots != written_.occupiedSlots) {
      os << " occupiedSlots:" << live.occupiedSlots << " wrote:" << written_.occupiedSlots;
   } else if (live.freeSlots != written_.freeSlots) {
      os << " freeSlots:" << live.freeSlots << " wrote:" << written_.freeSlots;
   } else if (live.mostSlots != written_.mostSlots) {
      os << " mostSlots:" << live.mostSlots << " wrote:" << written_.mostSlots;
   } else if (!(live.numSlots == written_.numSlots)) {
      os << " numSlots:" << live.numSlots << " wrote:" << written_.numSlots;
   } else {
      os << firstHeaderDifference(&live, &written_, sizeof(live));
   }
   return os.str();
}

bool SlotWriterTableBase::attach(SharedMem::GorvaId gorva, bool restart) {
   detach();
   // Must be read before region_.attach(), which can extend the file; afterwards a new file could
   // no longer be told from an existing one.
   std::size_t existing = currentSize();
   // The first mapping covers just the initial slots, since the real count is known only once the
   // header can be read. A kept region is resized to its own count further down.
   std::size_t size = bytesFor(initialSlots_);
   void* base = region_.attach(size, Mem::readWrite);
   if (!base) {
      std::ostringstream os;
      os << "SlotWriter::attach() cannot attach to shmem " << fileName() << " size:" << size << ": "
         << region_.lastError();
      throw Tolo::InvalidInitializeException(os.str());
   }
   base_ = base;
   SlotRegionHeader* h = regionHeader();

   bool keep = false;
   if (existing != 0 && h->gorva == gorva.value()) {
      // The size the file had before this mapping could extend it.
      std::string reason;
      keep = SlotFormat::validate(*h, debugHandler(), existing, gorva, reason, layout_) &&
             (!fixedSize_ || h->numSlots.ref == initialSlots_);
   }
   if (keep) {
      std::size_t full = bytesFor(h->numSlots.ref);
      base = region_.resize(full);
      if (!base) {
         std::ostringstream os;
         os << "SlotWriter::attach() failed to resize " << fileName() << " to size " << full << " : "
            << region_.lastError();
         raiseGrowthFailure(region_.noSpace(), os.str());
      }
      base_ = base;
      // The record comes first because refreshView() reads it, and shrinkThreshold() in turn needs
      // the refreshed numSlots_. The kept header's counts and free-list head carry on unchanged.
      recordHeader();
      refreshView();
      shrinkThreshold();
      TOLO_DEBUG(debugHandler(), 2, "SlotWriter::attach() to existing " << fileName());
      SlotFormat::trace(*regionHeader(), debugHandler());
      attachStorage(gorva, false);
      return false;
   }

   if (existing != 0) {
      // Readers may still map this region under the identity it carries: it loses that identity
      // before anything of it changes, and one that carried the identity wanted is formatted
      // without one, so that no reader takes the new contents for its table (the writer formats
      // the whole table again under its next identity). So is every region a restarting writer
      // does not keep, whatever it carried: stamped with the stored identity beside regions kept
      // under it, it would make a table of fresh and old parts that readers take for theirs.
      if (restart || h->gorva == gorva.value()) gorva = SharedMem::GorvaId();
      Mem::Atomics::store32(&h->gorva, 0);
   }
   if (existing != 0 && fixedSize_ && h->numSlots.ref != initialSlots_) {
      TOLO_DEBUG(debugHandler(), 1,
                 "SlotWriter::attach() wanted capacity:" << initialSlots_
                    << " for fixed-size table, but existing file has capacity:" << h->numSlots);
   }
   if (existing != 0) {
      if (!region_.resize(existing) || !region_.resize(size)) {
         std::ostringstream os;
         os << "SlotWriter::attach() failed to resize " << fileName() << " to size " << size << " : "
            << region_.lastError();
         raiseGrowthFailure(region_.noSpace(), os.str());
      }
      // The two resizes may have moved the mapping, so h must not be used from here on.
      base_ = region_.base();
   }
   formatRegion(gorva);
   recordHeader();
   refreshView();
   shrinkThreshold();
   // Linking needs numSlots_ already set, since link() checks each index against it, and a header
   // whose free list is still empty. With 64 initial slots the list runs 0, 1, ... 63 and the
   // first alloc() answers 0.
   freeHeadIs(addFreeSlots(0, initialSlots_));
   bool reformatted = existing != 0;
   if (reformatted) {
      TOLO_DEBUG(debugHandler(), 1, "SlotWriter::attach() re-formatted " << fileName());
   } else if (!localMem_) {
      TOLO_DEBUG(debugHandler(), 2, "SlotWriter::attach() to new file " << fileName());
   }
   SlotFormat::trace(*regionHeader(), debugHandler());
   // New and re-formatted regions both pass true, because no slot refers to stored data yet, while
   // the return value is true only for the re-formatted one. The identity passed on may be the
   // empty one chosen above.
   attachStorage(gorva, true);
   return reformatted;
}

// Pops the head of the free list and counts the slot as occupied. The slot's version word is left
// alone, so storing the value and linking the slot into the index remain the caller's work.
U32 SlotWriterTableBase::alloc(U32 hash) {
   SlotRegionHeader* h = regionHeader();
   if (h->freeSlots == slotEndOfList) {
      if (!grow()) {
         std::ostringstream os;
         os << "SlotWriter::alloc() Glima table full (occupancy:" << regionHeader()->occupiedSlots
            << " tableSize:" << maxSlots_ << ") " << root_.glimaName();
         TOLO_DEBUG(debugHandler(), 0, os.str());
         throw TableFullException(os.str());
      }
      // Growing can move the mapping, which would leave the old header pointer dangling.
      h = regionHeader();
   }
   U32 s = h->freeSlots;
   unsigned char* slot = slotAt(s);
   *reinterpret_cast<U32*>(slot + 12) = Tolo::Util::reverse(hash);
   freeHeadIs(reinterpret_cast<SlotLink*>(slot)->load().ref);
   occupiedIs(written_.occupiedSlots + 1);
   counters_.slotAllocs += 1;
   return s;
}

// Called with an empty free list. Answers false, with nothing changed, when the table is fixed or
// already at the reference limit; alloc() turns that into the table-full exception.
bool SlotWriterTableBase::grow() {
   SlotRegionHeader* h = regionHeader();
   Mem::VerU32 old = h->numSlots;
   // The writer grows from the count it mapped, never from a count read back from the file.
   if (old.ref != numSlots_) {
      std::ostringstream os;
      os << "SlotWriter::grow() numSlots: " << old << " but the writer mapped " << numSlots_ << " slots";
      throw Tolo::CorruptionDetectedException(os.str());
   }
   // With no free slot left, every slot must be occupied. An empty list with 63 occupied out of 64
   // means a slot was lost, and growing would hide that.
   if (h->occupiedSlots != old.ref) {
      std::ostringstream os;
      os << "SlotWriter::grow() the slot table is full but numSlots: " << old
         << " and occupiedSlots: " << h->occupiedSlots << " are not equal";
      throw Tolo::CorruptionDetectedException(os.str());
   }
   if (fixedSize_) return false;
   U32 count = old.ref;
   U32 grown;
   // With a capacity of 100, 64 slots grow to 100 rather than 128; past it, 101 slots grow to 112,
   // the ceiling of about 111.1. Counts up to 0x7FFFFFFF double without wrapping.
   if (count < maxSlots_) {
      U32 doubled = 2 * count;
      grown = doubled < maxSlots_ ? doubled : maxSlots_;
   } else {
      // Beyond the capacity the region grows by about 10 % a step, in single precision.
      grown = static_cast<U32>(ceilf(static_cast<float>(count) * 1.1f));
   }
   // Slot references stay below 0x80000000.
   if (grown > 0x7FFFFFFFu) grown = 0x7FFFFFFFu;
   if (grown <= count) return false;
   // Memory is extended before any count changes. The new slots are then formatted and linked
   // before publishCount(), so the larger count is never published over unprepared slots.
   resize(grown);
   numSlots_ = grown; // the view covers the new slots; the header still names the old count
   formatSlots(count, grown);
   h = regionHeader();
   U32 head = addFreeSlots(count, grown);
   if (written_.mostSlots < grown) {
      written_.mostSlots = grown;
      h->mostSlots = grown;
   }
   publishCount(grown);
   freeHeadIs(head);
   TOLO_DEBUG(debugHandler(), 2,
              "SlotWriter::grow() " << root_.glimaName() << " from " << old << " slots to "
                                    << h->numSlots);
   refreshView();
   shrinkThreshold();
   counters_.slotGrows += 1;
   return true;
}

// Serves growing and shrinking alike and leaves numSlots_ and the header's count untouched. Slot
// and header pointers taken earlier may be stale afterwards; the anchor is rebased here.
void SlotWriterTableBase::resize(U32 n) {
   TOLO_DEBUG(debugHandler(), 5,
              "SlotWriter::resize() " << root_.glimaName() << " from " << numSlots_ << " to " << n
                                      << " slots");
   if (n > maxSlots_) {
      TOLO_DEBUG(debugHandler(), 5, "SlotWriter::resize() overflowing by " << (n - maxSlots_) << " slots");
   }
   std::size_t bytes = bytesFor(n);
   void* old = base_;
   void* base = region_.resize(bytes);
   if (!base) {
      std::ostringstream os;
      os << "SlotWriter::resize() failed to resize " << fileName() << " from " << numSlots_ << " to "
         << n << " slots, needed " << bytes << " bytes. Reason: " << region_.lastError();
      raiseGrowthFailure(region_.noSpace(), os.str());
   }
   base_ = base;
   rebaseAnchor(anchor_, base, bytes);
   if (base != old) {
      TOLO_DEBUG(debugHandler(), 5,
                 "SlotWriter::resize() remap base address changed from " << old << " to " << base);
      counters_.slotRemaps += 1;
   }
   TOLO_DEBUG(debugHandler(), 5, "SlotWriter::resize() to " << n << " successfully");
}

U32 SlotWriterTableBase::addFreeSlots(U32 start, U32 end) {
   if (start >= end) {
      TOLO_ASSERT_FAIL(&debugHandler(), "SlotWriterTable::addFreeSlots() bad index range, start: "
                                           << start << " end: " << end);
   }
   if (regionHeader()->freeSlots != slotEndOfList) {
      TOLO_ASSERT_FAIL(&debugHandler(), "SlotWriterTable::addFreeSlots() free-list is not empty");
   }
   U32 next = slotEndOfList;
   // Linking backwards lets each slot point at one already linked: for start 2 and end 5, slot 4
   // ends the list, 3 points to 4 and 2 to 3. The test before the decrement also stops correctly
   // at start 0. Storing the returned head is left to the caller.
   for (U32 i = end; i-- > start;) {
      link(i).setRefAtomic(next, 4);
      next = i;
   }
   return start;
}

// Unlinks in one pass, keeping the order of the remaining slots. With the list 9, 2, 7, 1 and
// threshold 4, the head becomes 2 and slot 2 is linked to 1. Removed slots keep their own links.
void SlotWriterTableBase::purgeFreeSlots(U32 threshold) {
   SlotRegionHeader* h = regionHeader();
   if (threshold >= numSlots_) {
      TOLO_ASSERT_FAIL(&debugHandler(), "SlotWriter::purgeFreeSlots() bad threshold: "
                                           << threshold << " numSlots:" << numSlots_);
   }
   if (h->freeSlots == slotEndOfList) {
      TOLO_ASSERT_FAIL(&debugHandler(), "SlotWriterTable::purgeFreeSlots() free-list is empty");
   }
   auto mismatch = [&](U32 visited) {
      std::ostringstream os;
      os << "SlotWriter::purgeFreeSlots() numSlots mismatch, length of freeList: " << visited
         << ", occupiedSlots: " << h->occupiedSlots << " do not add up to numSlots: " << h->numSlots;
      throw Tolo::CorruptionDetectedException(os.str());
   };
   U32 visited = 0;
   U32 prev = slotEndOfList;
   for (U32 cur = h->freeSlots; cur != slotEndOfList;) {
      // A list longer than the region is a cycle.
      if (visited >= numSlots_) mismatch(visited + 1);
      ++visited;
      U32 next = link(cur).load().ref;
      if (cur < threshold) {
         // prev is the last slot kept, so a run of removed slots is bypassed by rewriting the same
         // link, or the head while none has been kept.
         prev = cur;
      } else {
         TOLO_DEBUG(debugHandler(), 7,
                    "SlotWriter::purgeFreeSlots() removing slot id " << cur << " from free-list");
         if (prev == slotEndOfList) {
            freeHeadIs(next);
         } else {
            link(prev).setRefAtomic(next, 4);
         }
      }
      cur = next;
   }
   // visited includes the removed slots, so it is the list's length before the purge. The check
   // comes after the links have changed; a mismatch throws with the list already purged.
   if (U64(visited) + h->occupiedSlots != numSlots_) mismatch(visited);
}

// Picks the largest power of two strictly below numSlots_: both 100 and 128 give 64, while 129
// gives 128. A growable table starts at a power of two, so the threshold never drops below
// initialSlots_. Zero means there is nothing to shrink to.
void SlotWriterTableBase::shrinkThreshold() {
   U32 threshold = 0;
   if (shrinkAllowed_ && !fixedSize_ && numSlots_ > initialSlots_) {
      U32 below = numSlots_ - 1;
      threshold = 1;
      while (threshold <= below / 2) threshold *= 2;
   }
   shrinkThreshold_ = threshold;
   TOLO_DEBUG(debugHandler(), 5, "SlotWriter::shrinkThreshold(): shrinkThreshold_:" << shrinkThreshold_);
}

void SlotWriterTableBase::publishShrink(U32 newSize) {
   TOLO_DEBUG_AS(debugHandler(), 5, "Glima/SlotWriter", "SlotWriter::shrink() newNumSlots:" << newSize);
   SlotRegionHeader* h = regionHeader();
   Mem::VerU32 old = h->numSlots;
   // The reverse of grow(): the smaller count is published before the tail is cut off, so the
   // header never names slots beyond the region. The caller must already have emptied the tail and
   // purged its slots from the free list. mostSlots keeps its value.
   publishCount(newSize);
   resize(newSize);
   refreshView();
   shrinkThreshold();
   TOLO_DEBUG(debugHandler(), 2,
              "SlotWriter::shrink() " << root_ << " from " << old << " slots to "
                                      << regionHeader()->numSlots);
}

void SlotWriterTableBase::detach() {
   TOLO_DEBUG(debugHandler(), 5, "SlotWriter::detach()");
   // With the count at zero, slotAt() rejects every index. The record in written_ is not cleared,
   // so the count accessors still answer the last values written until the next attach.
   numSlots_ = 0;
   SlotTableBase::detach();
   detachStorage();
}

} // namespace Glima
