/*
 * Checks slab headers, copies them while they may be changing, unmaps the region and works out
 * entry counts for both views of a slab. The header checks take the file size as an argument and
 * can run on a snapshot() copy, whose fields stay put between one check and the next. base_ links
 * the methods: snapshot() reads through it and so needs a mapped region, and unmap() clears it.
 */
#include "Trund/Slab.h"

#include <cstring>
#include "Mem/Atomics.h"
#include "Mem/Local.h"
#include "Tolo/Util.h"

namespace Trund {

// Word 254 prints as slab 30, index 7 (254 & 31 and 254 >> 5). The stream stays in decimal
// afterwards.
std::ostream& operator<<(std::ostream& os, Offset o) {
   return os << "Offset{ slab: " << std::dec << o.slab() << " index: " << o.index() << " }";
}

U64 Slab::SlabHeader::magicWord() const { return Tolo::Util::magicWord(magic); }

U32 Slab::SlabHeader::checksumOf(U32 entrySize) {
   return Tolo::Util::hash(&entrySize, sizeof(entrySize));
}

namespace {

bool fail(Tolo::Platform::DebugHandler& handler, std::string& reason, std::ostringstream const& os) {
   reason = os.str();
   TOLO_DEBUG(handler, 0, reason);
   return false;
}

} // namespace

bool Slab::SlabHeader::validate(Tolo::Platform::DebugHandler& handler, std::size_t fileSize,
                                SharedMem::GorvaId const& wanted, std::string& reason,
                                U32 expectedEntrySize) const {
   if (fileSize < headerSize) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad header file size: " << fileSize << " wanted: " << headerSize;
      return fail(handler, reason, os);
   }
   if (magicWord() != Tolo::Util::magicWord(Slab::magicText)) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad magic: " << std::hex << magicWord()
         << " wanted: " << Tolo::Util::magicWord(Slab::magicText);
      return fail(handler, reason, os);
   }
   if (version != formatVersion) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad version: " << version << " wanted: " << formatVersion;
      return fail(handler, reason, os);
   }
   // A wanted value of 0 accepts a header with any gorva.
   if (wanted.value() != 0 && wanted.value() != gorva) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad gorva:" << std::hex << gorva << " wanted:" << wanted.value();
      return fail(handler, reason, os);
   }
   // The checksum covers entrySize alone and is tested before that size is used to work out the
   // bytes needed.
   U32 computed = checksumOf(entrySize);
   if (computed != checksum) {
      std::ostringstream os;
      os << "SlabHeader::validate() checksum fail: " << std::hex << computed << " != " << checksum;
      return fail(handler, reason, os);
   }
   if (expectedEntrySize != 0 && entrySize != expectedEntrySize) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad entrySize: " << entrySize << " wanted: " << expectedEntrySize;
      return fail(handler, reason, os);
   }
   U32 count = numEntries.ref;
   if (numOccupied > count) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad numOccupied: " << numOccupied << " but numEntries: " << count;
      return fail(handler, reason, os);
   }
   // ~0 marks an empty list; any other head must be an existing index, so with 10 entries 9 passes
   // and 10 fails.
   if (freeList != ~0u && freeList >= count) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad freeList: " << freeList << " maxIndex: " << U32(count - 1);
      return fail(handler, reason, os);
   }
   // Widened before multiplying: 2^26 entries of 108 bytes need 7247757352 bytes, which 32 bits
   // cannot hold.
   U64 needed = U64(count) * entrySize + headerSize;
   if (fileSize < needed) {
      std::ostringstream os;
      os << "SlabHeader::validate() bad shmem size: " << fileSize << " wanted: " << needed << " for "
         << count << " entries";
      return fail(handler, reason, os);
   }
   return true;
}

void Slab::SlabHeader::trace(Tolo::Platform::DebugHandler& handler) const {
   TOLO_DEBUG(handler, 3,
              "SlabHeader() " << " magic:" << std::hex << magicWord() << std::dec << " version:"
                              << version << " gorva:" << std::hex << gorva << std::dec
                              << " numEntries:" << numEntries << " entrySize:" << entrySize
                              << " freeList:" << freeList);
}

Slab::Slab(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, U32 classNo,
           bool localMem, std::string name)
   : Tolo::Debuggable(handler, std::move(name)),
     root_(root),
     region_(handler, root_, fileNameOf(classNo).c_str(), localMem),
     localMem_(localMem),
     classNo_(classNo) {}

Slab::~Slab() = default;

void Slab::detach() {
   TOLO_DEBUG(debugHandler(), 5, "Slab::detach()");
   unmap();
}

void Slab::unmap() {
   region_.detach();
   // attached() tests this pointer, so it must not outlive the mapping.
   base_ = nullptr;
}

std::size_t Slab::currentSize() const {
   if (localMem_) return region_.size();
   return region_.fileSize();
}

std::string Slab::fileNameOf(U32 cls) { return "slab" + std::to_string(cls); }

// With 4096-byte pages and 108-byte entries this gives (4096 - 40) / 108 = 37. The first test
// prevents an unsigned wrap in the subtraction and a division by zero.
U32 Slab::entriesPerPage(U32 entrySize) {
   if (Mem::pageSize_ <= headerSize || entrySize == 0) return 1;
   std::size_t n = (Mem::pageSize_ - headerSize) / entrySize;
   return n == 0 ? 1 : static_cast<U32>(n);
}

Slab::SlabHeader Slab::snapshot() const {
   SlabHeader copy;
   for (;;) {
      U64 before = Mem::Atomics::load64(&base_->numEntries);
      std::memcpy(&copy, base_, sizeof(copy));
      // The fence keeps the reads of the copy ahead of the second version load. Without it a
      // header changed during the copy could still appear to match the version seen before.
      __atomic_thread_fence(__ATOMIC_ACQUIRE);
      if (Mem::Atomics::load32(&base_->numEntries.version) == static_cast<U32>(before)) break;
   }
   return copy;
}

// The threshold is count / 4 at factor 2, or 0 when one page holds more than twice that many
// entries. With 37 entries per page, a count of 400 gives 100, while 60 gives 15 and then 0,
// because 37 > 30.
void Slab::computeShrinkThreshold(U32 count, U32 entrySize) {
   U32 threshold = static_cast<U32>(static_cast<float>(count) / (factor_ * factor_));
   if (static_cast<float>(entriesPerPage(entrySize)) > factor_ * static_cast<float>(threshold)) {
      threshold = 0;
   }
   shrinkThreshold_ = threshold;
}

bool Slab::rehome(std::string& error) {
   // A detached slab has nothing to make again and counts as success; `error` is written only on
   // failure.
   if (!attached() || region_.rehome()) return true;
   error = region_.lastError();
   return false;
}

} // namespace Trund
