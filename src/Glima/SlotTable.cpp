/*
 * Formats, checks, traces and copies the header of a slots region, and holds the mapping state
 * that the slot tables share. On the writing side formatFixed() and formatSlot() fill in a region,
 * after which the caller stores the hash. On the reading side snapshot() takes a private copy of
 * the live header, and validate() judges that copy against the file size and the expected layout.
 * SlotTableBase owns the region and its base address, and moves or clears version anchors when the
 * mapping changes.
 */
#include "Glima/SlotTable.h"

#include <cstdio>
#include <sstream>
#include "Glima/Compatibility.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

U64 SlotRegionHeader::magicWord() const { return Tolo::Util::magicWord(magic); }

// Adds one hash per field, wrapping at 32 bits. The names are hashed over all 64 bytes, including
// those after the terminator, so they must be in place before the sum is taken. The slot counts
// are left out, so a resize does not invalidate the stored hash; validate() checks them
// separately.
U32 SlotRegionHeader::computeHash() const {
   U32 sum = 0;
   sum += Tolo::Util::hash(valueType, sizeof(valueType));
   sum += Tolo::Util::hash(classType, sizeof(classType));
   sum += Tolo::Util::hash(&valueSize, sizeof(valueSize));
   sum += Tolo::Util::hash(&slotSize, sizeof(slotSize));
   sum += Tolo::Util::hash(&maxSlots, sizeof(maxSlots));
   sum += Tolo::Util::hash(&slotKind, sizeof(slotKind));
   return sum;
}

namespace SlotFormat {

namespace {

// Returns false so that a check in validate() can report and leave in one statement.
bool fail(Tolo::Platform::DebugHandler& handler, std::string& reason, std::ostringstream const& os) {
   reason = os.str();
   TOLO_DEBUG(handler, 0, reason);
   return false;
}

} // namespace

void formatFixed(Tolo::Platform::DebugHandler& handler, SlotRegionHeader& h, U32 numSlots,
                 U32 maxSlots, U32 slotKind, SharedMem::GorvaId gorva, std::string const& valueType,
                 U32 valueSize, std::string const& classType, U32 slotSize) {
   // Copies exactly 8 bytes, leaving out the terminator of magicText, so h.magic must not be read
   // as a C string.
   std::memcpy(h.magic, magicText, sizeof(h.magic));
   h.version = formatVersion;
   h.gorva = gorva.value();
   h.platform = Compatibility::platformCode;
   // A name of 63 characters and its terminator fill the 64-byte field. One of 64 would be cut by
   // snprintf without notice, so it is refused first.
   if (valueType.size() >= SlotRegionHeader::nameSize) {
      std::ostringstream os;
      os << "SlotTable::Header() value typename " << valueType << " exceeds "
         << SlotRegionHeader::nameSize << " characters";
      TOLO_DEBUG(handler, 0, os.str());
      throw Tolo::InvalidInitializeException(os.str());
   }
   std::snprintf(h.valueType, sizeof(h.valueType), "%s", valueType.c_str());
   if (classType.size() >= SlotRegionHeader::nameSize) {
      std::ostringstream os;
      os << "SlotTable::Header() class typename: " << classType << " exceeds "
         << SlotRegionHeader::nameSize << " characters";
      TOLO_DEBUG(handler, 0, os.str());
      throw Tolo::InvalidInitializeException(os.str());
   }
   std::snprintf(h.classType, sizeof(h.classType), "%s", classType.c_str());
   h.valueSize = valueSize;
   h.slotSize = slotSize;
   h.maxSlots = maxSlots;
   h.slotKind = slotKind;
   // An empty table: no slot is occupied and the free list has no first entry. mostSlots starts
   // equal to numSlots, since validate() rejects a smaller value.
   h.occupiedSlots = 0;
   h.freeSlots = slotEndOfList;
   h.mostSlots = numSlots;
   h.numSlots.setAtomic(0, numSlots);
}

// Clearing the whole slot sets the version and rhash to 0 and gives padding a fixed value. The
// field starts at byte 16, so fieldSize may be at most slotSize - 16, which is 8 for a 24-byte
// slot.
void formatSlot(void* slot, std::size_t slotSize, void const* defaultField, std::size_t fieldSize) {
   auto* p = static_cast<unsigned char*>(slot);
   std::memset(p, 0, slotSize);
   reinterpret_cast<SlotLink*>(p)->setAtomic(0, slotEndOfList);
   std::memcpy(p + 16, defaultField, fieldSize);
}

// Stops at the first failed check and puts its message in reason, which is left untouched on
// success. The header should be a private copy, as callers get from snapshot(), so that no field
// changes between two checks. A wanted gorva of 0, or an expected slotKind or valueSize of 0,
// skips that comparison; slotSize is always compared.
bool validate(SlotRegionHeader const& h, Tolo::Platform::DebugHandler& handler,
              std::size_t fileSize, SharedMem::GorvaId const& wanted, std::string& reason,
              Layout const& expected) {
   std::ostringstream os;
   if (h.magicWord() != Tolo::Util::magicWord(magicText)) {
      os << "SlotTable::Header::validate() bad magic: " << std::hex << h.magicWord();
      return fail(handler, reason, os);
   }
   if (h.version != formatVersion) {
      os << "SlotTable::Header::validate() bad version: " << h.version;
      return fail(handler, reason, os);
   }
   if (wanted.value() != 0 && wanted.value() != h.gorva) {
      os << "SlotTable::validate() bad gorva:" << std::hex << h.gorva << " wanted:" << wanted.value();
      return fail(handler, reason, os);
   }
   if (h.platform != Compatibility::platformCode) {
      os << "SlotTable::Header::validate() bad platform specification: "
         << Compatibility::platformType(h.platform)
         << " expecting: " << Compatibility::platformType(Compatibility::platformCode);
      return fail(handler, reason, os);
   }
   // Checked before the layout fields it covers, so a damaged slotSize is reported as a checksum
   // failure and not as a layout mismatch.
   U32 computed = h.computeHash();
   if (computed != h.hash) {
      os << "SlotTable::Header::validate() checksum fail: " << std::hex << computed << " != " << h.hash;
      return fail(handler, reason, os);
   }
   // The stored layout must be the one this build reads and writes.
   if (h.slotSize != expected.slotSize) {
      os << "SlotTable::Header::validate() bad slotSize: " << h.slotSize << " wanted: " << expected.slotSize;
      return fail(handler, reason, os);
   }
   if (expected.slotKind != 0 && h.slotKind != expected.slotKind) {
      os << "SlotTable::Header::validate() bad slotKind: " << h.slotKind << " wanted: " << expected.slotKind;
      return fail(handler, reason, os);
   }
   if (expected.valueSize != 0 && h.valueSize != expected.valueSize) {
      os << "SlotTable::Header::validate() bad valueSize: " << h.valueSize
         << " wanted: " << expected.valueSize;
      return fail(handler, reason, os);
   }
   U32 count = h.numSlots.ref;
   // Equality is allowed: it means a full table.
   if (h.occupiedSlots > count) {
      os << "SlotTable::Header::validate() bad occupiedSlots: " << h.occupiedSlots
         << " num slots: " << h.numSlots;
      return fail(handler, reason, os);
   }
   // The end marker stands for an empty free list; otherwise the value is a slot index. With 10
   // slots, 9 passes and 10 fails.
   if (h.freeSlots != slotEndOfList && h.freeSlots >= count) {
      os << "SlotTable::Header::validate() bad freeSlots: " << h.freeSlots << " slots: " << count;
      return fail(handler, reason, os);
   }
   if (h.mostSlots < count) {
      os << "SlotTable::Header::validate() bad mostSlots:" << h.mostSlots << " numSlots:" << count;
      return fail(handler, reason, os);
   }
   std::size_t headerBytes = fixedHeaderSize + expected.slotSize;
   if (fileSize < headerBytes) {
      os << "SlotTable::Header::validate() bad header file size: " << fileSize
         << " wanted:" << headerBytes;
      return fail(handler, reason, os);
   }
   // The added 1 is the lookaside image: 10 slots of 24 bytes need 192 + 11 × 24 = 456 bytes.
   // Widening to 64 bits comes before the addition, since a count of 0xFFFFFFFF would otherwise
   // wrap to 0 and pass with almost any file.
   U64 needed = fixedHeaderSize + (U64(count) + 1) * expected.slotSize;
   if (fileSize < needed) {
      os << "SlotTable::Header::validate() bad shmem size:" << fileSize << " wanted:" << needed
         << " for " << count << " slots";
      return fail(handler, reason, os);
   }
   return true;
}

void trace(SlotRegionHeader const& h, Tolo::Platform::DebugHandler& handler) {
   // attach() traces a header before it is validated, so a name may lack its terminator; strnlen
   // keeps the read inside the field.
   auto name = [](char const* field) {
      return std::string(field, strnlen(field, SlotRegionHeader::nameSize));
   };
   TOLO_DEBUG(handler, 3,
              "SlotTable::Header() " << " magic:" << std::hex << h.magicWord() << std::dec
                                     << " version:" << h.version << " gorva:" << std::hex << h.gorva
                                     << std::dec << " valueSize:" << h.valueSize
                                     << " valueType:" << name(h.valueType)
                                     << " classType:" << name(h.classType)
                                     << " maxSlots:" << h.maxSlots << " hash:" << std::hex << h.hash
                                     << std::dec << " slotSize: " << h.slotSize
                                     << " occupiedSlots:" << h.occupiedSlots
                                     << " freeSlots: " << h.freeSlots << " mostSlots:" << h.mostSlots
                                     << " numSlots:" << h.numSlots);
}

// The copy is accepted when the version of numSlots is the same before and after it. The cast
// takes the low half of the 64-bit word, where the version lies on a little-endian machine. The
// acquire fence keeps the reads of the copy ahead of the second version load; without it a mixed
// copy could pass. At least `bytes` bytes must be mapped at live.
void snapshot(void const* live, void* out, std::size_t bytes) {
   auto const* h = static_cast<SlotRegionHeader const*>(live);
   for (;;) {
      U64 before = Mem::Atomics::load64(&h->numSlots);
      std::memcpy(out, live, bytes);
      __atomic_thread_fence(__ATOMIC_ACQUIRE);
      if (Mem::Atomics::load32(&h->numSlots.version) == static_cast<U32>(before)) return;
   }
}

} // namespace SlotFormat

// region_ is built from the member root_, which is declared earlier and so already initialised;
// keep that order. useHeap and heapCheck have an effect only with localMem.
SlotTableBase::SlotTableBase(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                             bool localMem, bool useHeap, bool heapCheck)
   : Tolo::Debuggable(handler, "SlotTable"),
     root_(root),
     region_(handler, root_, "slots", localMem),
     localMem_(localMem) {
   if (localMem) {
      region_.useHeapIs(useHeap);
      if (heapCheck) region_.enableHeapCheck();
   }
}

SlotTableBase::~SlotTableBase() = default;

// Clearing base_ makes attached() false. An override must call this and clear its own state, as
// the reader does with its count and second anchor.
void SlotTableBase::detach() {
   TOLO_DEBUG(debugHandler(), 5, "SlotTable::detach()");
   region_.detach();
   base_ = nullptr;
   forgetAnchor(anchor_);
}

void SlotTableBase::rebaseAnchor(Mem::VersionAnchor& anchor, void* base, std::size_t mappedBytes) {
   if (anchor.offset == Mem::VersionAnchor::offsetNone || anchor.offset == Mem::VersionAnchor::offsetUnset) return;
   // The whole 4-byte word must lie in the new mapping. An anchor at offset 440 survives in 456
   // bytes, as 444 fits, but is dropped when the region shrinks to 336.
   if (std::size_t(anchor.offset) + sizeof(U32) <= mappedBytes) {
      anchor.base = base;
   } else {
      anchor.offset = Mem::VersionAnchor::offsetNone;
   }
}

void SlotTableBase::forgetAnchor(Mem::VersionAnchor& anchor) {
   // The word it names is no longer mapped: nothing is left to check an entry read earlier against.
   if (anchor.offset != Mem::VersionAnchor::offsetUnset) anchor.none();
}

// For a shared region this is the file's size and not the mapped size, so a reader can see that
// the writer has made the file longer than its own mapping.
std::size_t SlotTableBase::currentSize() const {
   if (localMem_) return region_.size();
   return region_.fileSize();
}

} // namespace Glima
