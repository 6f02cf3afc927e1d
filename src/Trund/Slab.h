// Slab storage of variable-size table values.
//
// A table with variable-size values keeps every value serialised in an entry of one of 32 slab
// files ("slab0" .. "slab31"), one per size class; the table slot holds only a Trund::Offset
// naming the class and the entry. Every entry of a slab has the same size: the class's largest
// payload plus 8 bytes (payload size and owner record).
//
// File layout: a 40-byte header (SlabHeader), then the entries; entry i at 40 + i × entrySize:
//   0  4  occupied: payload size (bit 31 clear); free: bit 31 set and the next free entry in bits
//         0-30, the whole word ~0 for the last free entry
//   4  4  owner record: the index of the slot that refers to the entry
//   8  -  the serialised value
//
// Trund::Slab is the part common to the writer's and the readers' view of one slab file.
#pragma once
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include "Kiv/Types.h"
#include "Mem/VersionedRef.h"
#include "SharedMem/GorvaId.h"
#include "SharedMem/SharedMemWrapper.h"
#include "Glima/RootPath.h"
#include "Tolo/DebugHandler.h"

namespace Trund {

// One 32-bit word naming a slab entry: the size class in bits 0-4, the entry index in bits 5-31.
// Every bit set (class 31, index 2^27 - 1) means no entry.
class Offset {
public:
   static constexpr U32 slabBits = 5;
   static constexpr U32 slabMask = (1u << slabBits) - 1;
   static constexpr U32 maxIndex = (1u << (32 - slabBits)) - 1;

   constexpr Offset() = default;
   constexpr explicit Offset(U32 word) : word_(word) {}
   constexpr Offset(U32 slab, U32 index) : word_((slab & slabMask) | (index << slabBits)) {}

   constexpr U32 slab() const { return word_ & slabMask; }
   constexpr U32 index() const { return word_ >> slabBits; }
   constexpr U32 word() const { return word_; }
   constexpr bool empty() const { return word_ == ~0u; }

   friend constexpr bool operator==(Offset a, Offset b) { return a.word_ == b.word_; }

private:
   U32 word_ = ~0u;
};
static_assert(sizeof(Offset) == 4);

// "Offset{ slab: 30 index: 7 }"
std::ostream& operator<<(std::ostream& os, Offset o);

constexpr U32 numSizeClasses = 32;

// The 32 size classes of a table whose serialised values hold at most `maxSize` bytes: the step is
// maxSize / 32 rounded up, a payload of n bytes (1 <= n <= maxSize) goes to class (n - 1) / step,
// and class i holds payloads of up to min((i + 1) × step, maxSize) bytes in entries 8 bytes larger.
struct SizeClasses {
   U32 maxSize;

   constexpr U32 step() const { return (maxSize + numSizeClasses - 1) / numSizeClasses; }
   constexpr bool accepts(U32 n) const { return n >= 1 && n <= maxSize; }
   constexpr U32 classOf(U32 n) const { return (n - 1) / step(); }
   constexpr U32 maxPayload(U32 cls) const {
      U32 limit = (cls + 1) * step();
      return limit < maxSize ? limit : maxSize;
   }
   constexpr U32 entrySize(U32 cls) const { return maxPayload(cls) + 8; }
};

// The size-class configuration as a policy argument of the storage policy.
template <unsigned N>
struct LinearSizeConfig {
   static_assert(N >= 1, "a serialised value holds at least one byte");
   static constexpr U32 maxSize = N;
   static constexpr SizeClasses classes{N};
   static constexpr U32 step = classes.step();
   static constexpr U32 slabOf(U32 n) { return classes.classOf(n); }
   static constexpr U32 maxPayload(U32 cls) { return classes.maxPayload(cls); }
   static constexpr U32 entrySize(U32 cls) { return classes.entrySize(cls); }
};

// The first two words of every entry.
struct SlabEntryHead {
   U32 word;  // payload size, or the free-list link with bit 31 set
   U32 owner; // owner record: the slot that refers to the entry

   // An entry starts at 40 + i x entrySize, and entry sizes follow the size-class step (58, 108
   // ... for a largest value of 1576 bytes), so an entry need not be 4-byte aligned: its head
   // words are read and written byte-wise, never through a U32 lvalue.
   static U32 wordOf(unsigned char const* entry) { return load(entry); }
   static void wordIs(unsigned char* entry, U32 word) { store(entry, word); }
   static U32 ownerOf(unsigned char const* entry) { return load(entry + 4); }
   static void ownerIs(unsigned char* entry, U32 owner) { store(entry + 4, owner); }

private:
   static U32 load(unsigned char const* p) {
      U32 v;
      std::memcpy(&v, p, sizeof v);
      return v;
   }
   static void store(unsigned char* p, U32 v) { std::memcpy(p, &v, sizeof v); }
};
static_assert(sizeof(SlabEntryHead) == 8);

constexpr U32 slabFreeBit = 0x80000000u;

class Slab : public Tolo::Debuggable {
public:
   static constexpr char const magicText[9] = "TRUNDSLB";
   static constexpr U32 formatVersion = 1;

   struct SlabHeader {
      char magic[8];
      U32 version;
      U32 gorva;
      Mem::VerU32 numEntries;
      U32 numOccupied;
      U32 entrySize;
      U32 checksum;
      U32 freeList;

      // The checks of a slab header, in order; the first failure writes its text into `reason`
      // (and at level 0) and answers false. A non-zero `expectedEntrySize` also demands that the
      // stored entry size is the one this build uses for the class.
      bool validate(Tolo::Platform::DebugHandler& handler, std::size_t fileSize,
                    SharedMem::GorvaId const& wanted, std::string& reason,
                    U32 expectedEntrySize = 0) const;
      // One line at level 3.
      void trace(Tolo::Platform::DebugHandler& handler) const;
      U64 magicWord() const;
      static U32 checksumOf(U32 entrySize);
   };

   static constexpr std::size_t headerSize = 40;

   Slab(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, U32 classNo,
        bool localMem, std::string name);
   ~Slab() override;

   virtual void detach();

   U32 classNo() const { return classNo_; }
   std::string const& name() const { return debugName(); }
   bool attached() const { return base_ != nullptr; }
   SlabHeader const* header() const { return base_; }
   Glima::RootPath const& rootPath() const { return root_; }
   Mem::SharedMemWrapper const& region() const { return region_; }
   // The writer's slab file was removed while mapped: made again from the mapping (see
   // Mem::Shared::rehome). False with the reason in `error`.
   bool rehome(std::string& error);
   std::string fileName() const { return region_.getFilename(); }
   // Bytes of the mapping; 0 when detached.
   std::size_t mappedSize() const { return region_.memSize(); }
   // The file's size, or the local region's size in local mode.
   std::size_t currentSize() const;
   float factor() const { return factor_; }
   U32 shrinkThresholdEntries() const { return shrinkThreshold_; }

   // The file name of class `cls`: "slab" followed by the number.
   static std::string fileNameOf(U32 cls);
   // Entries that fit the first page together with the header (at least 1).
   static U32 entriesPerPage(U32 entrySize);

protected:
   // A consistent copy of the live header: repeated while the entry count's version changes.
   SlabHeader snapshot() const;
   unsigned char* entryAt(U32 index, U32 entrySize) const {
      return reinterpret_cast<unsigned char*>(base_) + headerSize + std::size_t(index) * entrySize;
   }
   void computeShrinkThreshold(U32 count, U32 entrySize);
   // Unmaps the region (local or shared).
   void unmap();

   Glima::RootPath root_;
   Mem::SharedMemWrapper region_;
   bool localMem_;
   SlabHeader* base_ = nullptr;
   U32 classNo_;
   float factor_ = 2.0f;
   U32 shrinkThreshold_ = 0;
};

static_assert(sizeof(Slab::SlabHeader) == Slab::headerSize);
static_assert(offsetof(Slab::SlabHeader, version) == 8);
static_assert(offsetof(Slab::SlabHeader, gorva) == 12);
static_assert(offsetof(Slab::SlabHeader, numEntries) == 16);
static_assert(offsetof(Slab::SlabHeader, numOccupied) == 24);
static_assert(offsetof(Slab::SlabHeader, entrySize) == 28);
static_assert(offsetof(Slab::SlabHeader, checksum) == 32);
static_assert(offsetof(Slab::SlabHeader, freeList) == 36);

} // namespace Trund
