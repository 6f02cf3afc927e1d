// Glima::SlotReaderTable: a reading process's read-only handle on a table's slots region.
//
// It maps the header, follows the writer's resizes by the versioned slot count, and copies values
// out of slots without locks: it reads a slot's version, copies from the lookaside image while the
// slot is being rewritten and from the slot otherwise, and repeats while the version changed. For
// variable-size tables it copies the serialised value from the slab entry the slot names, and only
// a copy confirmed by an unchanged slot version is checked and deserialised. Every index read
// from shared memory is checked before use: a slot index against the mapped slot count, a slab
// entry against the slab's mapped entries and entry size.
//
// SlotReaderTableBase holds everything that does not depend on the value type.
#pragma once
#include <cstring>
#include <utility>
#include <vector>
#include "Glima/Operations.h"
#include "Glima/SlotTable.h"
#include "Mem/Atomics.h"
#include "Tolo/Exception.h"

namespace Glima {

class SlotReaderTableBase : public SlotTableBase {
public:
   struct Counters {
      U64 lookasideReads = 0;
      U64 remaps = 0;
      U64 resizes = 0;
   };

   SlotReaderTableBase(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                       SlotFormat::Layout layout);
   ~SlotReaderTableBase() override;

   // Maps the header and takes a snapshot of it; false when there is no region or it cannot be
   // mapped.
   bool attach();
   // Remaps when the writer changed the slot count; true when it remapped.
   bool doResize();
   // Whether the writer changed the slot count since the region was mapped (what doResize()
   // looks at first).
   bool resizePending() const {
      return base_ && Mem::Atomics::load32(&static_cast<SlotRegionHeader const*>(base_)->numSlots.version) !=
                         mapped_.version;
   }
   // Checks the header (with the region's current size and `wanted`) and this build's layout.
   bool validate(SharedMem::GorvaId const& wanted, std::string& reason);
   void detach() override;
   // The slot count last mapped.
   U32 capacity() const override { return count_; }

   // The header as last copied (fixed part).
   SlotRegionHeader const& snapshotHeader() const {
      return *reinterpret_cast<SlotRegionHeader const*>(snapshot_.data());
   }
   // The live occupied count.
   U32 members() const;
   Mem::VerU32 mappedVersion() const { return mapped_; }
   Counters const& counters() const { return counters_; }

   // The link of slot `i` (checked against the mapped count).
   SlotLink const& link(U32 i) const { return *reinterpret_cast<SlotLink const*>(slotAt(i)); }
   U32 loadVersion(U32 i) const { return loadVersionWord(reinterpret_cast<U32 const*>(slotAt(i) + 8)); }

   // The bytes of slot `i` (checked against the mapped count), for a caller that reads a slot
   // under the versioned-slot protocol itself, and the anchor such a read leaves.
   unsigned char const* slotBytes(U32 i) const { return slotAt(i); }
   void anchorIs(U32 const* versionWord, U32 version) { anchor_.set(base_, versionWord, version); }

   // Maps in every page of the mapped slots at once, for a reader about to read them all (one
   // call instead of a fault every few pages). Advice: where the kernel cannot, pages fault in
   // as they are read.
   void prefault() const;

   // A second anchor for the caller's own use; re-based when the region moves.
   Mem::VersionAnchor& secondAnchor() { return anchor2_; }

protected:
   // Slot i, below the mapped count; raises Tolo::CorruptionDetectedException otherwise.
   unsigned char const* slotAt(U32 i) const {
      if (!base_ || i >= count_) [[unlikely]]
         outOfRange(i);
      return static_cast<unsigned char const*>(base_) + headerBytes() + std::size_t(i) * layout_.slotSize;
   }
   [[noreturn]] void outOfRange(U32 i) const;
   unsigned char const* lookasideImage() const {
      return static_cast<unsigned char const*>(base_) + SlotFormat::fixedHeaderSize;
   }
   void takeSnapshot();
   std::size_t headerBytes() const { return SlotFormat::fixedHeaderSize + layout_.slotSize; }
   std::size_t bytesFor(U32 n) const { return headerBytes() + std::size_t(n) * layout_.slotSize; }
   virtual void detachStorage() {}

   SlotFormat::Layout layout_;
   Counters counters_;
   Mem::VerU32 mapped_{~0u, 0};
   U32 count_ = 0;
   std::vector<unsigned char> snapshot_;
   Mem::VersionAnchor anchor2_;
};

// The version word and the rhash a copied value belongs to.
struct SlotRead {
   U32 version;
   U32 rhash;
};

template <typename K, typename VW, typename OpsT>
class SlotReaderTable : public SlotReaderTableBase {
public:
   using Storage = typename OpsT::Storage;
   using Marshalling = typename OpsT::Marshalling;
   using Field = typename Storage::SlotValue;
   using Table = SlotTable<Field>;
   using Entry = typename Table::Entry;
   using Header = typename Table::Header;
   static constexpr bool variableSize = Storage::variableSize;
   // Room a caller's buffer must have for one stored value.
   static constexpr U32 bufferSize = variableSize ? Storage::valueSize : sizeof(VW);

   SlotReaderTable(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, OpsT& ops)
      : SlotReaderTableBase(handler, root,
                            SlotFormat::Layout{Storage::valueSize, Table::slotSize, Table::slotKind}),
        ops_(ops),
        buffer_(variableSize ? Storage::valueSize : 0) {}

   // Slot 0's bytes, while capacity() is not 0 (the region is mapped). Slot i lies
   // i × Table::slotSize further; unlike slotBytes() nothing is checked: the caller keeps i
   // below capacity().
   unsigned char const* firstSlot() const { return static_cast<unsigned char const*>(base_) + Table::headerSize; }
   // Slot i's bytes while i is below the mapped count, else null: for hints that load ahead (a
   // prefetch, a stored hash), never for a result.
   unsigned char const* slotOrNull(U32 i) const {
      return base_ != nullptr && i < count_ ? firstSlot() + std::size_t(i) * Table::slotSize : nullptr;
   }

   // Variable-size tables: creates the reader's slab allocator in the bundle. Asserts when the
   // bundle already holds one.
   void initStorage() {
      if constexpr (variableSize) ops_.storage.initReader(debugHandler(), root_);
   }
   Trund::ReaderAllocator* slabs() const {
      if constexpr (variableSize) return ops_.storage.reader();
      return nullptr;
   }

   // Copies the value of slot `s` into `out` (fixed size), or for variable-size values the
   // serialised bytes into `buffer` (room for bufferSize bytes; the caller deserialises) or, when
   // no buffer is given, deserialises them into `out`. Answers the version word and rhash the
   // value belongs to; OCCUPIED clear in the version means the slot holds no entry.
   [[gnu::always_inline]] SlotRead getValue(U32 s, VW& out, void* buffer = nullptr) {
      unsigned char const* slot = slotAt(s);
      auto const* versionWord = reinterpret_cast<U32 const*>(slot + 8);
      SlotRead read{};
      if constexpr (!variableSize) {
         for (;;) {
            U32 v = loadVersionWord(versionWord);
            unsigned char const* src = slot;
            if (v & slotLookaside) {
               counters_.lookasideReads += 1;
               src = lookasideImage();
            }
            std::memcpy(&read.rhash, src + 12, sizeof(U32));
            std::memcpy(static_cast<void*>(&out), src + 16, sizeof(VW));
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (loadVersionWord(versionWord) == v) {
               read.version = v;
               break;
            }
         }
         if (buffer) std::memcpy(buffer, &out, sizeof(VW));
      } else {
         Trund::ReaderAllocator* slabs = ops_.storage.reader();
         if (!slabs) {
            TOLO_ASSERT_FAIL(&debugHandler(), "SlotReader::getValue() slab readers not initialized");
         }
         unsigned char* bytes = buffer ? static_cast<unsigned char*>(buffer) : buffer_.data();
         U32 size = 0;
         Trund::Offset offset;
         for (;;) {
            U32 v = loadVersionWord(versionWord);
            read.version = v;
            if (!(v & slotOccupied)) break;
            unsigned char const* src = slot;
            if (v & slotLookaside) {
               counters_.lookasideReads += 1;
               src = lookasideImage();
            }
            std::memcpy(&read.rhash, src + 12, sizeof(U32));
            std::memcpy(&offset, src + 16, sizeof(offset));
            try {
               Trund::SlabReader& slab = slabs->ready(offset.slab());
               size = slab.getValue(offset.index(), bytes);
            } catch (Tolo::CorruptionDetectedException const&) {
               // The writer moved or replaced the entry meanwhile: read again.
               if (loadVersionWord(versionWord) != v) continue;
               throw;
            }
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (loadVersionWord(versionWord) == v) break;
         }
         if (read.version & slotOccupied) {
            if (Marshalling::deserializeLen(out, bytes, size) == 0) {
               Storage::corruptedData("DynamicSlotAllocator::Reader::retrieve()", offset, bytes, size);
            }
            if (!buffer) Marshalling::deserialize(out, bytes, size);
         }
      }
      anchor_.set(base_, versionWord, read.version);
      return read;
   }

protected:
   void detachStorage() override {
      if constexpr (variableSize) {
         if (Trund::ReaderAllocator* slabs = ops_.storage.reader()) slabs->detach();
      }
   }

private:
   OpsT& ops_;
   std::vector<unsigned char> buffer_;
};

} // namespace Glima
