/*
 * Reads slab values through a mapping that starts as the bare header and grows when an entry is
 * first wanted. ReaderAllocator::ready() finds or builds the reader of a class, then attaches and
 * validates it; getValue() then calls doResize() to bring the mapping up to date before it touches
 * an entry. mapped_ holds the entry count and version the mapping was last sized for, and
 * entrySize_ the size that entry positions are computed with. Failures are raised as exceptions,
 * and a reader that loses its mapping is attached again by the next ready().
 */
#include "Trund/SlabReader.h"

#include <cstdint>
#include <cstring>
#include "Mem/Atomics.h"
#include "Tolo/Exception.h"

namespace Trund {

SlabReader::SlabReader(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                       U32 classNo, U32 maxPayload)
   : Slab(handler, root, classNo, false, nameOf(classNo)), maxPayload_(maxPayload) {}

SlabReader::~SlabReader() = default;

bool SlabReader::attach(bool mustExist) {
   std::size_t size = currentSize();
   // A size of 0 is treated as a missing file, which is an error only if the caller insists on
   // one.
   if (size == 0) {
      if (!mustExist) return false;
      throw Tolo::CorruptionDetectedException(name() + "::attach() no shared memory region");
   }
   void* base = nullptr;
   // A file too short for a header cannot be mapped for one without reading past its end.
   if (size >= headerSize) base = region_.attach(headerSize, Mem::readOnly);
   if (!base) {
      std::ostringstream os;
      os << name() << "::attach() cannot attach to shmem size:" << headerSize;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   base_ = static_cast<SlabHeader*>(base);
   validated_ = false;
   entrySize_ = 0;
   snapshot().trace(debugHandler());
   // Only the header is mapped so far. Version 0 here makes the first doResize() map the entries
   // as soon as the live version is any other number.
   mapped_ = Mem::VerU32(~0u, 0);
   TOLO_DEBUG(debugHandler(), 1,
              name() << "::attach() " << root_.glimaName() << " successfully attached");
   return true;
}

void SlabReader::validate(SharedMem::GorvaId gorva) {
   SlabHeader copy = snapshot();
   entrySize_ = copy.entrySize;
   debugNameIs("SlabReader-" + std::to_string(classNo_) + "-" + std::to_string(entrySize_));
   std::string reason;
   // Passing the expected size turns on the entry size check: a class with payloads of up to 100
   // bytes accepts only 108-byte entries.
   if (!copy.validate(debugHandler(), currentSize(), gorva, reason, maxPayload_ + 8)) {
      std::string text = name() + "::validate() failed: " + reason;
      detach();
      throw Tolo::CorruptionDetectedException(text);
   }
   validated_ = true;
}

bool SlabReader::doResize() {
   // The common case costs one atomic load: an unchanged version means the mapping still fits.
   if (Mem::Atomics::load32(&base_->numEntries.version) == mapped_.version) return false;
   SlabHeader copy;
   std::size_t needed = 0;
   for (;;) {
      copy = snapshot();
      // Entry positions are computed from entrySize_, so a different size would make every index
      // point to the wrong bytes.
      if (copy.entrySize != entrySize_) {
         std::ostringstream os;
         os << name() << "::doResize() bad entrySize:" << copy.entrySize << " wanted:" << entrySize_;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      needed = std::size_t(copy.numEntries.ref) * entrySize_ + headerSize;
      std::size_t size = currentSize();
      if (size >= needed) break;
      // A short file is corrupt only if the snapshot is still current. If the copy says 100
      // entries of 108 bytes (10840 bytes) and the file has since shrunk to 50 (5440 bytes), the
      // version has moved on and the loop takes a new snapshot.
      if (Mem::Atomics::load32(&base_->numEntries.version) != copy.numEntries.version) continue;
      std::ostringstream os;
      os << name() << "::doResize() bad shmem size:" << size << " wanted:" << needed;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   TOLO_DEBUG(debugHandler(), 2,
              name() << "::doResize() " << root_.glimaName() << " from " << mapped_.ref
                     << " entries to " << copy.numEntries.ref);
   void const* old = base_;
   void* base = region_.resize(needed);
   if (!base) {
      std::ostringstream os;
      os << name() << "::doResize() failed to resize from " << mapped_ << " to "
         << copy.numEntries.ref << " entries";
      // With base_ null, ready() answers false, so the reader cannot be used until it is attached
      // and validated again.
      base_ = nullptr;
      validated_ = false;
      mapped_ = Mem::VerU32(~0u, 0);
      throw Tolo::MemoryResourceException(os.str());
   }
   base_ = static_cast<SlabHeader*>(base);
   if (old != base) {
      TOLO_DEBUG(debugHandler(), 5,
                 name() << "::doResize() changed base address mapping from " << old << " to " << base);
   }
   copy.trace(debugHandler());
   // The version comes from the snapshot the mapping was sized for, not from the live header, so a
   // change made since then is noticed on the next call.
   mapped_ = copy.numEntries;
   return true;
}

U32 SlabReader::getValue(U32 index, void* buffer) {
   if (!ready()) {
      throw Tolo::CorruptionDetectedException(name() + "::getValue() slab is not attached");
   }
   // This comes before the bounds check and entryAt(), because it can change both the entry count
   // and the base address.
   doResize();
   if (index >= mapped_.ref) {
      std::ostringstream os;
      os << name() << "::getEntry() index: " << index << " is beyond farthest possible index: "
         << mapped_.ref;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   unsigned char const* entry = entryAt(index, entrySize_);
   // An aligned head word is loaded atomically; an entry of a class whose size is no multiple of
   // 4 is read byte-wise, then ordered like the atomic load (the slot's version check after the
   // read catches a word the writer changed meanwhile).
   U32 word;
   if (reinterpret_cast<std::uintptr_t>(entry) % alignof(U32) == 0) {
      word = Mem::Atomics::load32(entry);
   } else {
      word = SlabEntryHead::wordOf(entry);
      __atomic_thread_fence(__ATOMIC_ACQUIRE);
   }
   if (word & slabFreeBit) {
      std::ostringstream os;
      os << name() << "::getValue() encountered unoccupied " << "entry at index: " << index;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   // The check and the copy use the same loaded word, so a later change in the file cannot enlarge
   // the copy. With 108-byte entries, 100 passes and 101 raises.
   if (word > entrySize_ - 8) {
      std::ostringstream os;
      os << name() << "::getValue() encountered payloadSize:" << word
         << ", but max payloadSize:" << (entrySize_ - 8) << " at index: " << index;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   std::memcpy(buffer, entry + 8, word);
   ++reads_;
   return word;
}

// The object stays usable: attach() and validate() bring it back, and the count of reads carries
// on.
void SlabReader::detach() {
   TOLO_DEBUG(debugHandler(), 5, name() << "::detach() delegating to Slab::detach()");
   Slab::detach();
   mapped_ = Mem::VerU32(~0u, 0);
   validated_ = false;
}

ReaderAllocator::ReaderAllocator(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                                 SizeClasses classes)
   : Tolo::Debuggable(handler, "ReaderAllocator"), classes_(classes), root_(root) {
   if (handler.enabled(5)) {
      for (U32 i = 0; i < numSizeClasses; ++i) slab(i);
   }
}

ReaderAllocator::~ReaderAllocator() = default;

// Const callers may trigger the building, since slabs_ is mutable. A class of 32 or more makes
// at() throw std::out_of_range.
SlabReader& ReaderAllocator::slab(U32 cls) const {
   std::unique_ptr<SlabReader>& s = slabs_.at(cls);
   if (!s) s = std::make_unique<SlabReader>(debugHandler(), root_, cls, classes_.maxPayload(cls));
   return *s;
}

// A missing file raises here, as attach() is told that it must exist. A reader that is already
// ready is not checked again, so a value given to gorvaIs() reaches it only after a detach().
SlabReader& ReaderAllocator::ready(U32 cls) {
   SlabReader& s = slab(cls);
   if (!s.ready()) {
      s.attach(true);
      s.validate(gorva_);
   }
   return s;
}

void ReaderAllocator::detach() {
   for (auto& s : slabs_) {
      // The readers are unmapped but not destroyed, so references handed out by slab() stay valid.
      if (s) s->detach();
   }
}

} // namespace Trund
