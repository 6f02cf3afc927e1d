// The change-notification queue of a shared-memory table: two queue tables, files "conquer0"
// (primary, table id 0) and "conquer1" (secondary, table id 1) under the table's root path
// (process-local memory in local mode). The writer appends to the active table and at times
// moves the live entries to the other table and makes that one active (a swap). Host byte order:
//
//   0   8  magic "GLIMACNQ"
//   8   4  format version (1)
//   12  4  restart identity of the writer generation that formatted the file
//   16  8  minSeq: the lowest sequence the writer still holds (primary file)
//   24  8  the writer's latest sequence (primary file)
//   32  4  generation: incremented at every swap (primary file)
//   36  4  active table id, 0 or 1 (primary file; read with the generation in one 64-bit load)
//   40  8  corralStart: first sequence of a slot compaction's notifications, 0 for none (primary)
//   48  8  corralEnd: last sequence of that compaction, 0 while it runs (primary)
//   56  8  size: version (changes whenever the writer resizes this table), then capacity
//   64  4  count: entries written into this table
//   68  12 × capacity  entries: sequence (8 bytes), slot index (4 bytes; 0xFFFFFFFF: tombstone)
//
// Entries 0 .. count - 1 are in strictly ascending sequence order. A file of capacity c holds at
// least 68 + 12 × c bytes; a reader maps the first 72 bytes to begin with.
#pragma once
#include <cstring>
#include <string>
#include "Glima/TableRegion.h"
#include "Kiv/Types.h"
#include "Mem/Atomics.h"
#include "Mem/RootPath.h"
#include "Mem/VersionedRef.h"
#include "SharedMem/GorvaId.h"
#include "Tolo/DebugHandler.h"

namespace Glima {

class Conquer : public Tolo::Debuggable {
public:
   enum ConquerTableId : U32 { primary = 0, secondary = 1 };

   struct Header {
      char magic[8];
      U32 version;
      U32 gorva;
      U64 minSeq;
      U64 sequence;
      U32 generation;
      U32 activeTable;
      U64 corralStart;
      U64 corralEnd;

      U64 magicWord() const;
      // The header's own checks: magic, format version, identity (a wanted identity of 0 accepts
      // any), active table id, corral order and a file of at least 72 bytes. False with `reason`.
      bool validate(std::size_t fileSize, SharedMem::GorvaId const& wanted, std::string& reason) const;
      // One line at level 3.
      void trace(Tolo::Platform::DebugHandler& handler, std::string const& fileName) const;
   };

   // One queue entry, as laid out in the file (12 bytes, no padding).
   struct Entry {
      U64 sequence;
      U32 slot;
   } __attribute__((packed));

   // The part of a queue file from offset 56.
   struct Table {
      Mem::VerU32 size; // version, capacity
      U32 count;
      Entry entries[1];
   };

   static constexpr char const magicText[9] = "GLIMACNQ";
   static constexpr U32 formatVersion = 1;
   static constexpr std::size_t headerSize = 56;
   static constexpr std::size_t tableOffset = 56;
   static constexpr std::size_t entriesOffset = 68;
   static constexpr std::size_t minMapping = 72;
   static constexpr U32 tombstoneSlot = 0xFFFFFFFFu;

   // Bytes of a file of capacity c.
   static std::size_t fileSizeFor(U32 capacity) { return entriesOffset + std::size_t(capacity) * sizeof(Entry); }
   // The file name of a table id: "conquer0", "conquer1".
   static std::string fileNameOf(U32 id);

   Conquer(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem);
   ~Conquer() override;

   Mem::RootPath const& rootPath() const { return root_; }
   TableRegion& region(U32 id) { return id == primary ? primary_ : secondary_; }
   TableRegion const& region(U32 id) const { return id == primary ? primary_ : secondary_; }
   // Unmaps both tables.
   void detach();

protected:
   Mem::RootPath root_;
   TableRegion primary_;
   TableRegion secondary_;
};

static_assert(sizeof(Conquer::Header) == Conquer::headerSize);
static_assert(sizeof(Conquer::Entry) == 12);
static_assert(offsetof(Conquer::Header, minSeq) == 16);
static_assert(offsetof(Conquer::Header, generation) == 32);
static_assert(offsetof(Conquer::Header, activeTable) == 36);
static_assert(offsetof(Conquer::Table, count) == 8);
static_assert(offsetof(Conquer::Table, entries) == 12);

} // namespace Glima
