// Trund::SlabWriter: the table writer's handle on one slab file (one size class).
//
// The writer formats the slab on first use, hands out entries from its free list, grows the file
// by doubling when the list runs dry, and halves it when few entries remain, moving the entries
// above the new end down and telling the owning slot through the entry-moved callback. Every
// index read from the file is checked against the entry count this writer has mapped before it is
// used, so a damaged file raises Tolo::CorruptionDetectedException instead of being read out of
// bounds.
#pragma once
#include <functional>
#include "Glima/HeaderBytes.h"
#include "Trund/Slab.h"

namespace Trund {

class SlabWriter : public Slab {
public:
   // Called for every entry moved while shrinking: the entry's owner record and its new index,
   // then the slab's class and the entry's old index, so that the owner can check that the slot
   // named by the (shared, hence untrusted) owner record really refers to the moved entry.
   using EntryMoved = std::function<void(U32 owner, U32 newIndex, U32 cls, U32 oldIndex)>;

   SlabWriter(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, U32 classNo,
              U32 maxPayload, bool localMem, EntryMoved moved = {});
   ~SlabWriter() override;

   // Maps the slab, keeping an existing file that carries `gorva` and validates, and formatting
   // it otherwise. True exactly when an existing file was re-formatted.
   bool attach(SharedMem::GorvaId gorva);
   // Full check of the attached slab: header, free list, occupied entries and counts.
   bool validate(SharedMem::GorvaId gorva, std::string& reason);
   // Check of a slab file the writer has not attached: a file of an older writer generation is
   // removed, an empty one of this generation is checked, one holding entries is corruption.
   void validateUnattached(SharedMem::GorvaId gorva, std::string& reason);
   // As above, with whether the slab's file is there already known (`fileThere`, from one listing
   // of the table's directory for all the slabs).
   void validateUnattached(SharedMem::GorvaId gorva, std::string& reason, bool fileThere);

   // Links entries start .. end - 1 into the (empty) free list; answers the new head (start).
   U32 addFreeEntries(U32 start, U32 end);
   // The entry at `index` (its first word); the index must be below the entry count.
   unsigned char* getEntry(U32 index);
   // As getEntry, and the entry must be occupied.
   unsigned char* lookup(U32 index);
   // Takes an entry from the free list for a payload of `size` bytes, growing the slab when the
   // list is empty; answers the entry with its payload size written and sets `index`.
   unsigned char* allocEntry(U32 size, U32& index);
   void dealloc(U32 index);
   // Remaps for `to` entries; the caller publishes the count.
   void resize(U32 from, U32 to);
   void shrink();
   // Removes the file; `present` false: the caller knows there is none (the trace is the same).
   void cleanup(bool present = true);
   void detach() override;

   U32 entrySize() const { return entrySize_; }
   U32 maxPayload() const { return maxPayload_; }
   // Entries the mapping holds (the published count); 0 when detached.
   U32 numEntries() const { return count_; }
   U32 numOccupied() const { return base_ ? base_->numOccupied : 0; }
   // Empty while the header holds what this writer wrote into it; otherwise the first field that
   // differs, as "<name>::<operation>() <file> <field>:<found> wrote:<written>".
   std::string headerMismatch(char const* operation) const;
   // Raises Tolo::CorruptionDetectedException with the mismatch, if any.
   void checkHeader(char const* operation) const {
      if (!base_ || Glima::sameHeaderBytes<sizeof(SlabHeader)>(base_, &written_)) [[likely]]
         return;
      headerDamaged(operation);
   }
   SlabHeader* liveHeader() { return base_; }
   void entryMovedIs(EntryMoved moved) { moved_ = std::move(moved); }

   // The debug name of class `cls` with entries of `entrySize` bytes: "SlabWriter-30-132".
   static std::string nameOf(U32 cls, U32 entrySize);

private:
   // checkHeader's report, once the header is known to differ.
   void headerDamaged(char const* operation) const;
   U32 nextFree(U32 word) const { return word == ~0u ? ~0u : (word & ~slabFreeBit); }
   static U32 wordOf(unsigned char const* entry) { return SlabEntryHead::wordOf(entry); }
   static void wordIs(unsigned char* entry, U32 word) { SlabEntryHead::wordIs(entry, word); }
   void grow();
   // Pops the head of the free list, checking that it is a free entry.
   U32 popFree(char const* operation);
   // Drops heads of the free list above `last`.
   void dropHeadsAbove(U32 last, char const* operation);
   void mapFull(U32 count);
   // The header stores of the writer; each keeps its record of what it wrote.
   void freeListIs(U32 head) {
      written_.freeList = head;
      base_->freeList = head;
   }
   void occupiedIs(U32 n) {
      written_.numOccupied = n;
      base_->numOccupied = n;
   }
   void publishCount(U32 n) {
      written_.numEntries = Mem::VerU32(written_.numEntries.version + 1, n);
      base_->numEntries.setAtomic(written_.numEntries.version, n);
   }

   U32 entrySize_;
   U32 maxPayload_;
   U32 count_ = 0;
   EntryMoved moved_;
   // The header as this writer last wrote it (taken from the file when a slab is kept).
   // Aligned for the header check's wide compares.
   alignas(16) SlabHeader written_{};
};

} // namespace Trund
