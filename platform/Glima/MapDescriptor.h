// Glima::MapDescriptor: how one shared-memory table is mounted and what its writer may do.
//
//   local          the table lives in process-local memory: no files, no other processes
//   type           the mount type (writer, shadow, reader, keyshadow)
//   size           the table's size: the writer's maximum number of slots
//   initialBuckets the bucket count a new bucket region starts with (a power of two, at least 2)
//   flags          eight options, below
//
// Options read by the front: heap (local slots on the process heap; local only), cleanupFirst
// (the current implementation's cleanup() runs first in init), shadowReportFlush (a shadow
// reports every key removed by a flush), heapCheck (guard words around heap regions).
// Options read by the writer: fixedSize (created at its maximum, never resized), shrinkSlots
// (the slots region may be compacted), shrinkBuckets (the bucket count may halve) and
// notifyReaders (the notification queue records changes for shadows; off, the queue only counts
// sequences and writes nothing, for tables read only directly).
#pragma once
#include <ostream>
#include "Glima/GlimaType.h"
#include "Kiv/Types.h"
#include "Mem/CollectionDescriptor.h"

namespace Glima {

class MapDescriptor : public Mem::CollectionDescriptor {
public:
   enum Flag : U32 {
      heap = 0x01,
      cleanupFirst = 0x02,
      shadowReportFlush = 0x04,
      heapCheck = 0x08,
      fixedSize = 0x10,
      shrinkSlots = 0x20,
      shrinkBuckets = 0x40,
      notifyReaders = 0x80,
   };
   static constexpr U32 defaultFlags = shrinkSlots | shrinkBuckets | notifyReaders;
   static constexpr U32 defaultInitialBuckets = 8;

   MapDescriptor() = default;
   MapDescriptor(GlimaType type, U32 size, bool local = false, U32 flags = defaultFlags,
                 U32 initialBuckets = defaultInitialBuckets)
      : local_(local), type_(type), size_(size), flags_(flags), initialBuckets_(initialBuckets) {}
   ~MapDescriptor() override;

   bool local() const { return local_; }
   void localIs(bool local) { local_ = local; }
   GlimaType mode() const { return type_; }
   GlimaType type() const { return type_; }
   void typeIs(GlimaType type) { type_ = type; }
   U32 size() const { return size_; }
   void sizeIs(U32 size) { size_ = size; }
   U32 flags() const { return flags_; }
   void flagsIs(U32 flags) { flags_ = flags; }
   bool flag(Flag f) const { return (flags_ & f) != 0; }
   void flagIs(Flag f, bool on) { flags_ = on ? (flags_ | f) : (flags_ & ~U32(f)); }
   // A power of two of at least 2 (other values are rounded up to one when the region is made).
   U32 initialBuckets() const { return initialBuckets_; }
   void initialBucketsIs(U32 n) { initialBuckets_ = n; }

   // The options by name.
   bool useHeap() const { return flag(heap); }
   bool cleanupFirstFlag() const { return flag(cleanupFirst); }
   bool shadowOption() const { return flag(shadowReportFlush); }
   bool heapCheckFlag() const { return flag(heapCheck); }
   bool fixedSizeFlag() const { return flag(fixedSize); }
   bool shrinkSlotsFlag() const { return flag(shrinkSlots); }
   bool shrinkBucketsFlag() const { return flag(shrinkBuckets); }
   bool notifyReadersFlag() const { return flag(notifyReaders); }

   // "MapDescriptor{ local: 0 type: writer size: 100 flags: 0xe0 buckets: 8 }"
   void print(std::ostream& os) const override;

   friend bool operator==(MapDescriptor const& a, MapDescriptor const& b) {
      return a.local_ == b.local_ && a.type_ == b.type_ && a.size_ == b.size_ &&
             a.flags_ == b.flags_ && a.initialBuckets_ == b.initialBuckets_;
   }
   friend bool operator!=(MapDescriptor const& a, MapDescriptor const& b) { return !(a == b); }

private:
   bool local_ = false;
   GlimaType type_ = writer;
   U32 size_ = 0;
   U32 flags_ = defaultFlags;
   U32 initialBuckets_ = defaultInitialBuckets;
};

} // namespace Glima
