// Glima::SlotWriterTable: the table writer's handle on the slots region.
//
// It formats or re-attaches the region, hands out and takes back slots through the free list,
// grows the region when the list runs dry, prepares and publishes shrinking, stores values under
// the slot-change protocol and reads them back for the writer. For variable-size tables it also
// drives the slab storage: it stores serialised values in slab entries and owns the callback
// through which a shrinking slab moves an entry.
//
// SlotWriterTableBase holds everything that does not depend on the value type; the template adds
// the value field and the storage policy.
#pragma once
#include <cstring>
#include <string>
#include <type_traits>
#include "Glima/Counters.h"
#include "Glima/HeaderBytes.h"
#include "Glima/MapDescriptor.h"
#include "Glima/Operations.h"
#include "Glima/SlotTable.h"
#include "Glima/TableFullException.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

// The value type name written into a region header: the wrapped value type when the stored type
// names one (ValueType), the stored type otherwise.
template <typename VW, typename = void>
struct ValueTypeName {
   static std::string get() { return Tolo::typeName<VW>(); }
};
template <typename VW>
struct ValueTypeName<VW, std::void_t<typename VW::ValueType>> {
   static std::string get() { return Tolo::typeName<typename VW::ValueType>(); }
};

class SlotWriterTableBase : public SlotTableBase {
public:
   // What the writer takes from its table descriptor.
   struct Config {
      U32 maxSlots = 0;           // the table capacity
      bool fixedSize = false;     // created at its capacity and never resized
      bool shrinkAllowed = false; // the slots region may shrink
      bool local = false;         // process-local memory instead of a file
      bool useHeap = false;       // local memory from the heap
      bool heapCheck = false;
   };
   // The slot table's part of the writer's table descriptor.
   static Config configOf(MapDescriptor const& descriptor);

   // Slot allocations, grows and remaps are counted in `counters` (the writer's record).
   SlotWriterTableBase(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root,
                       Config const& config, Writer::Counters& counters, std::string classTypeName,
                       std::string valueTypeName, SlotFormat::Layout layout);
   ~SlotWriterTableBase() override;

   // Maps the region, keeping it when it carries `gorva`, validates and matches this build's
   // layout, and formatting it otherwise. True exactly when an existing region was re-formatted.
   // `restart`: `gorva` is the identity a restarting writer found stored, so an existing region
   // it does not keep is formatted without identity (see BucketWriterTable::attach).
   bool attach(SharedMem::GorvaId gorva, bool restart = false);
   // A slot from the free list with its rhash set; grows the region when the list is empty and
   // raises Glima::TableFullException when it may not grow.
   U32 alloc(U32 hash);
   // Whether alloc() takes the head of the free list without growing (so without a remap).
   bool hasFreeSlot() const { return regionHeader()->freeSlots != slotEndOfList; }
   bool grow();
   // Remaps the region for `n` slots; the caller publishes the count.
   void resize(U32 n);
   // Links slots start .. end - 1 into the (empty) free list; answers the new head (start).
   U32 addFreeSlots(U32 start, U32 end);
   // Removes the free slots at or above `threshold` from the free list.
   void purgeFreeSlots(U32 threshold);
   // Recomputes the slot count to shrink to (0 when shrinking is off).
   void shrinkThreshold();
   U32 shrinkThresholdSlots() const { return shrinkThreshold_; }
   // Publishes a smaller slot count and truncates the region (the last steps of a compaction
   // whose entries all live below `newSize`).
   void publishShrink(U32 newSize);

   U32 capacity() const final { return numSlots_; }
   void detach() override;

   U32 initialSlots() const { return initialSlots_; }
   U32 maxSlots() const { return maxSlots_; }
   bool fixedSize() const { return fixedSize_; }
   bool local() const { return localMem_; }
   Writer::Counters const& counters() const { return counters_; }
   std::string const& classTypeName() const { return classType_; }
   std::string const& valueTypeName() const { return valueType_; }

   SlotRegionHeader* regionHeader() const { return static_cast<SlotRegionHeader*>(base_); }
   // The counts as this writer wrote them into the header (never read back from the file).
   U32 occupiedSlots() const { return written_.occupiedSlots; }
   U32 freeSlots() const { return written_.freeSlots; }
   U32 mostSlots() const { return written_.mostSlots; }
   // Empty while the header holds what this writer wrote into it (the reserved word aside);
   // otherwise the first field that differs, as "SlotWriter::<operation>() <file> <field>:<found>
   // wrote:<written>".
   std::string headerMismatch(char const* operation) const;
   // Whether the header holds what this writer wrote into it (the reserved word aside), or no
   // region is mapped: headerMismatch() without the text, cheap enough for every operation.
   bool headerIntact() const {
      return !base_ || sameHeaderBytes<sizeof(SlotRegionHeader), offsetof(SlotRegionHeader, reserved), sizeof(U32)>(
                          base_, &written_);
   }
   // headerIntact() as each change asks it: the counts, the free list's head and the slot count
   // (the words the writer rewrites and takes from the header) every time, every byte at least
   // every fullCheckEvery calls. Nothing else of the header is read by the writer after attach.
   bool headerIntactForChange() const {
      if (!base_) return true;
      if (--untilFullCheck_ == 0) [[unlikely]]
         return fullCheckForChange();
      constexpr std::size_t from = mutableFrom;
      return sameHeaderBytes<sizeof(SlotRegionHeader) - from, offsetof(SlotRegionHeader, reserved) - from, sizeof(U32)>(
          static_cast<unsigned char const*>(base_) + from, reinterpret_cast<unsigned char const*>(&written_) + from);
   }
   // Changes from one check of every header byte to the next, at most.
   static constexpr U32 fullCheckEvery = 64;
   // The link and the version word of slot `i` (checked).
   SlotLink& link(U32 i) { return *reinterpret_cast<SlotLink*>(slotAt(i)); }
   U32& versionWord(U32 i) { return *reinterpret_cast<U32*>(slotAt(i) + 8); }
   U32& rhashWord(U32 i) { return *reinterpret_cast<U32*>(slotAt(i) + 12); }

   // The initial slot count of a growable table on pages of `pageSize` bytes.
   static U32 initialSlotsFor(std::size_t pageSize, U32 headerBytes, U32 slotSize);

protected:
   // Slot i; raises the out-of-range corruption beyond the highest valid index.
   unsigned char* slotAt(U32 i) const {
      if (!base_ || i >= numSlots_) [[unlikely]]
         outOfRange(i);
      return static_cast<unsigned char*>(base_) + SlotFormat::fixedHeaderSize + layout_.slotSize +
             std::size_t(i) * layout_.slotSize;
   }
   [[noreturn]] void outOfRange(U32 i) const;
   std::size_t bytesFor(U32 n) const { return layout_.slotSize * (std::size_t(n) + 1) + SlotFormat::fixedHeaderSize; }
   // Formats the header, the lookaside image and `initialSlots` slots at the region's base.
   virtual void formatRegion(SharedMem::GorvaId gorva) = 0;
   // Formats slots from .. to - 1 as free slots.
   virtual void formatSlots(U32 from, U32 to) = 0;
   // After the region is attached (variable-size tables: the slab files).
   virtual void attachStorage(SharedMem::GorvaId gorva, bool formatted) {}
   virtual void detachStorage() {}
   void refreshView();
   // Takes the header as it is now as what this writer wrote (after formatting or keeping it).
   void recordHeader();
   // The header stores of the writer; each keeps its record of what it wrote.
   void occupiedIs(U32 n) {
      written_.occupiedSlots = n;
      regionHeader()->occupiedSlots = n;
   }
   void freeHeadIs(U32 s) {
      written_.freeSlots = s;
      regionHeader()->freeSlots = s;
   }
   void publishCount(U32 n);

   U32 numSlots_ = 0;
   U32 maxSlots_;
   U32 initialSlots_;
   Writer::Counters& counters_;
   std::string classType_;
   std::string valueType_;
   bool fixedSize_;
   bool shrinkAllowed_;
   U32 shrinkThreshold_ = 0;
   SlotFormat::Layout layout_;
   // Aligned for the header check's wide compares.
   alignas(16) SlotRegionHeader written_{};

private:
   // The 16-byte block of the header where the words a change rewrites start.
   static constexpr std::size_t mutableFrom = offsetof(SlotRegionHeader, occupiedSlots) / 16 * 16;
   static_assert(offsetof(SlotRegionHeader, numSlots) + sizeof(Mem::VerU32) == sizeof(SlotRegionHeader));
   [[gnu::noinline]] bool fullCheckForChange() const {
      untilFullCheck_ = fullCheckEvery;
      return headerIntact();
   }
   // Changes left until headerIntactForChange() compares every byte again.
   mutable U32 untilFullCheck_ = 1;
};

template <typename K, typename VW, typename OpsT>
class SlotWriterTable : public SlotWriterTableBase {
public:
   using Storage = typename OpsT::Storage;
   using Marshalling = typename OpsT::Marshalling;
   using Field = typename Storage::SlotValue;
   using Table = SlotTable<Field>;
   using Entry = typename Table::Entry;
   using Header = typename Table::Header;
   static constexpr bool variableSize = Storage::variableSize;

   SlotWriterTable(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, OpsT& ops,
                   Config const& config, Writer::Counters& counters, std::string classTypeName,
                   std::string valueTypeName = ValueTypeName<VW>::get())
      : SlotWriterTableBase(handler, root, config, counters, std::move(classTypeName),
                            std::move(valueTypeName),
                            SlotFormat::Layout{Storage::valueSize, Table::slotSize, Table::slotKind}),
        ops_(ops) {}

   // Variable-size tables: creates the writer's slab allocator in the bundle, with this table's
   // entry-moved callback. Asserts when the bundle already holds one.
   void initStorage() {
      if constexpr (variableSize) {
         ops_.storage.initWriter(debugHandler(), root_, localMem_,
                                 [this](U32 owner, U32 newIndex, U32 cls, U32 oldIndex) {
                                    entryMoved(owner, newIndex, cls, oldIndex);
                                 });
      }
   }

   Header* header() const { return static_cast<Header*>(base_); }
   Entry& slot(U32 i) { return *reinterpret_cast<Entry*>(slotAt(i)); }
   // The entry whose link `link` is (a link the index walk handed out as a slot's own).
   static Entry& entryOf(SlotLink* link) {
      static_assert(offsetof(Entry, link) == 0);
      return *reinterpret_cast<Entry*>(link);
   }
   // The first of the capacity() slots (null while detached), for walks that check their
   // indices against capacity() themselves and take slot() for the out-of-range report.
   Entry* entries() const { return base_ ? header()->slots() : nullptr; }
   OpsT& ops() { return ops_; }
   Trund::WriterAllocator* slabs() const {
      if constexpr (variableSize) return ops_.storage.writer();
      return nullptr;
   }

   // Stores `value` into slot `s` by the storing steps: for variable-size values a new slab entry
   // first (owner record, serialised payload), then the slot-change protocol, then the old entry
   // is freed. Answers the stored value (fixed size) or its serialised bytes (variable size).
   void* store(U32 s, VW const& value) { return storeAt(s, slot(s), value); }
   // store() into slot `s` whose entry `e` the caller holds already (found through the index,
   // whose walk checked the index against capacity()).
   void* storeAt(U32 s, Entry& e, VW const& value) {
      if constexpr (variableSize) {
         unsigned n = Marshalling::serializeLen(value);
         Trund::Offset offset;
         unsigned char* entry = ops_.storage.writer()->alloc(n, offset);
         Trund::SlabEntryHead::ownerIs(entry, s);
         Marshalling::serialize(value, entry + 8);
         bool wasOccupied = e.version & slotOccupied;
         Trund::Offset old = e.value;
         Table::changeSlot(header(), e, offset);
         // Only once the slot refers to the new entry; freeing may shrink the slab and move
         // entries, the new one among them.
         if (wasOccupied) ops_.storage.writer()->dealloc(old);
         return entry + 8;
      } else {
         Table::changeSlot(header(), e, value);
         return &e.value;
      }
   }

   // Takes slot `s` back: OCCUPIED cleared, the slot at the head of the free list, the occupied
   // count lowered; a variable-size value's slab entry is freed. The caller has unlinked it.
   void release(U32 s) {
      Entry& e = slot(s);
      SlotRegionHeader* h = regionHeader();
      U32 head = h->freeSlots;
      U32 v = e.version;
      storeVersionWord(&e.version, v & ~slotOccupied);
      freeHeadIs(s);
      e.link.setRefAtomic(head, 4);
      occupiedIs(written_.occupiedSlots - 1);
      if constexpr (variableSize) {
         if (v & slotOccupied) ops_.storage.writer()->dealloc(e.value);
      }
   }

   // The value of slot `s` for the writer. With a buffer (room for the largest value) the stored
   // bytes are copied into it and checked, and the buffer is answered; without one the value is
   // read into the table's scratch value, which is answered.
   void* getSlotValue(U32 s, void* buffer) {
      Entry& e = slot(s);
      anchor_.set(base_, &e.version, e.version);
      if constexpr (variableSize) {
         U32 size = 0;
         unsigned char const* payload = payloadOf(e.value, size);
         if (buffer) {
            std::memcpy(buffer, payload, size);
            if (Marshalling::deserializeLen(scratch_, buffer, size) == 0) {
               Storage::corruptedData("DynamicSlotAllocator::Writer::getValue()", e.value, buffer, size);
            }
            return buffer;
         }
         if (Marshalling::deserializeLen(scratch_, payload, size) == 0) {
            Storage::corruptedData("DynamicSlotAllocator::Writer::getValue()", e.value, payload, size);
         }
         Marshalling::deserialize(scratch_, payload, size);
         return &scratch_;
      } else {
         if (buffer) {
            std::memcpy(buffer, &e.value, sizeof(VW));
            return buffer;
         }
         return &e.value;
      }
   }

   // Copies the value of slot `s` into `out`.
   void copySlotValue(U32 s, VW& out) {
      Entry& e = slot(s);
      if constexpr (variableSize) {
         U32 size = 0;
         unsigned char const* payload = checkedPayload(e, size);
         Marshalling::deserialize(out, payload, size);
      } else {
         anchor_.set(base_, &e.version, e.version);
         std::memcpy(static_cast<void*>(&out), &e.value, sizeof(VW));
      }
   }

   // copySlotValue() without the copy: the stored form of a variable-size value is checked as
   // there (a payload that does not read back is corruption, with the same report).
   void checkSlotValue(U32 s) {
      Entry& e = slot(s);
      if constexpr (variableSize) {
         U32 size = 0;
         checkedPayload(e, size);
      } else {
         anchor_.set(base_, &e.version, e.version);
      }
   }

   // The key of the entry in slot `s`: from the value (fixed size) or from the first sizeof(K)
   // bytes of its serialised form (variable size).
   K slotKey(U32 s) { return entryKey(slot(s)); }
   // The same for an entry already in hand.
   K entryKey(Entry const& e) {
      if constexpr (variableSize) {
         U32 size = 0;
         unsigned char const* payload = payloadOf(e.value, size);
         if (size < sizeof(K)) {
            Storage::corruptedData("DynamicSlotAllocator::Writer::getKey()", e.value, payload, size);
         }
         K key;
         std::memcpy(static_cast<void*>(&key), payload, sizeof(K));
         return key;
      } else {
         return ops_.keyOps.key(e.value);
      }
   }

   // A writable pointer to the value of slot `s`; variable-size values have none.
   VW* valuePtr(U32 s) {
      if constexpr (variableSize) {
         throw Tolo::UnimplementedException("DynamicSlotAllocator::Writer::valuePtr() unimplemented");
      } else {
         return &slot(s).value;
      }
   }

   // Moves the entry of slot `from` into the head of the free list, which must lie below it, and
   // answers the new slot. The entry stays reachable through `from`'s unchanged link; the caller
   // re-points the link that referred to `from` and clears `from`.
   U32 move(U32 from) {
      SlotRegionHeader* h = regionHeader();
      U32 to = h->freeSlots;
      if (from <= to) {
         TOLO_ASSERT_FAIL(&debugHandler(), "SlotWriter::move() should always move entries to lower "
                                           "section fromSlotId:"
                                              << from << " toSlotId:" << to);
      }
      Entry& src = slot(from);
      Entry& dst = slot(to);
      freeHeadIs(dst.link.load().ref);
      dst.rhash = src.rhash;
      std::memcpy(static_cast<void*>(&dst.value), &src.value, sizeof(Field));
      storeVersionWord(&dst.version, (dst.version + 4) | slotOccupied);
      if constexpr (variableSize) {
         unsigned char* entry = ops_.storage.writer()->lookup(dst.value);
         Trund::SlabEntryHead::ownerIs(entry, to);
      }
      dst.link.setRefAtomic(src.link.load().ref, 4);
      TOLO_DEBUG(debugHandler(), 7, "SlotWriter::move() fromSlotId:" << from << " toSlotId:" << to);
      return to;
   }

   // The entry-moved callback of the slab writers: slot `owner` now finds its value at `newIndex`.
   void entryMoved(U32 owner, U32 newIndex, U32 cls, U32 oldIndex) {
      if constexpr (variableSize) {
         Entry& e = slot(owner);
         if (!(e.version & slotOccupied) || !(e.value == Trund::Offset(cls, oldIndex))) {
            std::ostringstream os;
            os << "SlotWriter::entryMoved() slot: " << owner << " does not refer to "
               << Trund::Offset(cls, oldIndex) << ", version: " << e.version << " value: " << e.value;
            throw Tolo::CorruptionDetectedException(os.str());
         }
         Table::changeSlot(header(), e, Trund::Offset(cls, newIndex));
      }
   }

protected:
   void formatRegion(SharedMem::GorvaId gorva) override {
      new (base_) Header(debugHandler(), initialSlots_, maxSlots_, Table::slotKind, gorva, valueType_,
                         Storage::valueSize, classType_);
   }
   void formatSlots(U32 from, U32 to) override {
      Field const field{};
      for (U32 i = from; i < to; ++i) {
         SlotFormat::formatSlot(slotAt(i), Table::slotSize, &field, sizeof(Field));
      }
   }
   void attachStorage(SharedMem::GorvaId gorva, bool formatted) override {
      if constexpr (variableSize) {
         Trund::WriterAllocator* slabs = ops_.storage.writer();
         if (!slabs) return;
         // A freshly formatted region refers to no slab entry, and slabs of another writer
         // generation are stale: their files go.
         if (formatted || (slabs->gorva().value() != 0 && slabs->gorva() != gorva)) slabs->cleanup();
         slabs->gorvaIs(gorva);
      }
   }
   void detachStorage() override {
      if constexpr (variableSize) {
         if (Trund::WriterAllocator* slabs = ops_.storage.writer()) slabs->detach();
      }
   }

private:
   // copySlotValue()'s reading of a variable-size entry: the anchor set on it, its payload (and
   // size) found and checked to read back.
   unsigned char const* checkedPayload(Entry& e, U32& size) {
      anchor_.set(base_, &e.version, e.version);
      unsigned char const* payload = payloadOf(e.value, size);
      if (Marshalling::deserializeLen(scratch_, payload, size) == 0) {
         Storage::corruptedData("DynamicSlotAllocator::Writer::copyOutValue()", e.value, payload, size);
      }
      return payload;
   }

   // The payload an offset names, with its size checked against its slab's entries.
   unsigned char const* payloadOf(Trund::Offset offset, U32& size) {
      Trund::WriterAllocator* slabs = ops_.storage.writer();
      unsigned char const* entry = slabs->lookup(offset);
      size = Trund::SlabEntryHead::wordOf(entry);
      Trund::SlabWriter const& slab = slabs->slab(offset.slab());
      if (size > slab.maxPayload()) {
         std::ostringstream os;
         os << slab.name() << "::lookup() entry at index: " << offset.index()
            << " has payloadSize:" << size << ", but max payloadSize:" << slab.maxPayload();
         throw Tolo::CorruptionDetectedException(os.str());
      }
      return entry + 8;
   }

   OpsT& ops_;
   VW scratch_{};
};

} // namespace Glima
