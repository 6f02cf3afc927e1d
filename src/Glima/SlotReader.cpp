/*
 * Keeps a reading process's mapping of the slots region in step with the writer. attach() maps the
 * header alone, so no slot can be reached yet; validate() checks a fresh copy of that header, and
 * doResize() maps the slots and sets count_, the bound that slotAt() tests an index against. Sizes
 * are worked out from snapshot_, while a change is noticed on the live version word. detach()
 * drops the mapping, the count and both anchors.
 */
#include "Glima/SlotReader.h"

#include <sstream>
#include <sys/mman.h>
#include "Mem/Atomics.h"

namespace Glima {

SlotReaderTableBase::SlotReaderTableBase(Tolo::Platform::DebugHandler& handler,
                                         Glima::RootPath const& root, SlotFormat::Layout layout)
   : SlotTableBase(handler, root, false), layout_(layout), snapshot_(headerBytes()) {}

SlotReaderTableBase::~SlotReaderTableBase() = default;

// The range covers the header as well as the slots. After attach() alone count_ is 0, so nothing
// is requested until doResize() has mapped slots.
void SlotReaderTableBase::prefault() const {
   if (base_ != nullptr && count_ != 0) (void)::madvise(base_, bytesFor(count_), MADV_POPULATE_READ);
}

void SlotReaderTableBase::outOfRange(U32 i) const {
   std::ostringstream os;
   os << "SlotReader::Slots::operator[] out-of-range index:" << i << " numSlots:" << count_;
   throw Tolo::CorruptionDetectedException(os.str());
}

void SlotReaderTableBase::takeSnapshot() { SlotFormat::snapshot(base_, snapshot_.data(), headerBytes()); }

U32 SlotReaderTableBase::members() const {
   if (!base_) return 0;
   return Mem::Atomics::load32(&static_cast<SlotRegionHeader const*>(base_)->occupiedSlots);
}

bool SlotReaderTableBase::attach() {
   std::size_t size = currentSize();
   if (size == 0) {
      TOLO_DEBUG(debugHandler(), 0, "SlotReader::attach() no shared memory region");
      return false;
   }
   void* base = nullptr;
   // A file too short for the header is not mapped for one: nothing may be read past its end.
   if (size >= headerBytes()) base = region_.attach(headerBytes(), Mem::readOnly);
   if (!base) {
      TOLO_DEBUG(debugHandler(), 0, "SlotReader::attach() cannot attach to shmem size:" << headerBytes());
      return false;
   }
   base_ = base;
   takeSnapshot();
   SlotFormat::trace(snapshotHeader(), debugHandler());
   // Version ~0 differs from the 0 that a newly formatted header starts with, so resizePending()
   // is true and the first doResize() maps the slots although the writer has resized nothing.
   mapped_ = Mem::VerU32(~0u, 0);
   count_ = 0;
   return true;
}

bool SlotReaderTableBase::validate(SharedMem::GorvaId const& wanted, std::string& reason) {
   if (!base_) {
      reason = "SlotReader::validate() not attached";
      return false;
   }
   takeSnapshot();
   return SlotFormat::validate(snapshotHeader(), debugHandler(), currentSize(), wanted, reason, layout_);
}

bool SlotReaderTableBase::doResize() {
   if (!resizePending()) return false;
   auto const* live = static_cast<SlotRegionHeader const*>(base_);
   std::size_t needed = 0;
   for (;;) {
      takeSnapshot();
      Mem::VerU32 numSlots = snapshotHeader().numSlots;
      needed = bytesFor(numSlots.ref);
      std::size_t size = currentSize();
      if (size >= needed) break;
      // With 24-byte slots, 10 slots need 216 + 240 = 456 bytes. A shorter file is an error only
      // while the live version still matches the snapshot; otherwise the size was compared with an
      // outdated count, and the loop starts again.
      if (Mem::Atomics::load32(&live->numSlots.version) != numSlots.version) continue;
      std::ostringstream os;
      os << "SlotReader::doResize() requesting to map " << fileName() << " " << numSlots.ref
         << " slots. Requested file resize to " << needed << " but real file size is " << size;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   Mem::VerU32 numSlots = snapshotHeader().numSlots;
   TOLO_DEBUG(debugHandler(), 2,
              "SlotReader::doResize() " << root_.glimaName() << " from " << mapped_ << " slots to "
                                        << numSlots.ref);
   void* old = base_;
   void* base = region_.resize(needed);
   if (!base) {
      std::ostringstream os;
      os << "SlotReader::doResize() failed to resize " << fileName() << " from " << mapped_ << " to "
         << numSlots.ref << " slots, needed " << needed << " bytes. Reason: " << region_.lastError();
      // The old mapping is not assumed to have survived: base_ and both anchors follow what
      // region_ now reports. mapped_ keeps its old version, so a later call tries again if a
      // mapping remains.
      base_ = region_.base();
      for (Mem::VersionAnchor* a : {&anchor_, &anchor2_}) {
         if (base_) {
            rebaseAnchor(*a, base_, region_.memSize());
         } else {
            forgetAnchor(*a);
         }
      }
      throw Tolo::MemoryResourceException(os.str());
   }
   base_ = base;
   if (base != old) {
      TOLO_DEBUG(debugHandler(), 5,
                 "SlotReader::doResize() changed base address mapping from " << old << " to " << base);
      counters_.remaps += 1;
   }
   // Anchors that point into the region follow it, or forget a word that is no longer mapped.
   rebaseAnchor(anchor_, base, needed);
   rebaseAnchor(anchor2_, base, needed);
   counters_.resizes += 1;
   SlotFormat::trace(snapshotHeader(), debugHandler());
   // Recorded only on success: count_ lets slotAt() accept the new indexes, and the stored version
   // keeps resizePending() false until the writer changes it.
   mapped_ = numSlots;
   count_ = numSlots.ref;
   TOLO_DEBUG(debugHandler(), 5, "SlotReader::doResize() successful");
   return true;
}

void SlotReaderTableBase::detach() {
   TOLO_DEBUG(debugHandler(), 5, "SlotReader::detach() delegating to SlotTable::detach()");
   SlotTableBase::detach();
   // The base class drops only anchor_.
   forgetAnchor(anchor2_);
   mapped_ = Mem::VerU32(~0u, 0);
   count_ = 0;
   detachStorage();
}

} // namespace Glima
