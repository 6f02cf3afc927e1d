// The slots region of a shared-memory table and the versioned-slot protocol.
//
// Region layout (host byte order; shared only between processes of one machine):
//   0                192 bytes   fixed header (SlotRegionHeader)
//   192              slotSize    lookaside slot image
//   192 + slotSize   n × slotSize  slots 0 .. n - 1
//
// A slot: link (SlotLink, 8 bytes), version word (bit 0 OCCUPIED, bit 1 LOOKASIDE, bits 2-31 a
// change counter), the key's bit-reversed hash, then the value field (the value itself for
// fixed-size tables, a Trund::Offset for variable-size ones), padded to a multiple of 8.
//
// One writer changes an occupied slot only this way: copy the slot's rhash and the new value
// into the lookaside image, add 2 to the version (LOOKASIDE set), write the value, then store
// (version + 2) | OCCUPIED. A reader reads the version, copies from the lookaside image when
// LOOKASIDE is set and from the slot otherwise, and starts over while the version changed.
#pragma once
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include "Glima/RootPath.h"
#include "Kiv/Types.h"
#include "Mem/Atomics.h"
#include "Mem/VersionedRef.h"
#include "SharedMem/GorvaId.h"
#include "SharedMem/SharedMemWrapper.h"
#include "SharedMem/VersionAnchor.h"
#include "Tolo/DebugHandler.h"
#include "Trund/Slab.h"

namespace Glima {

// The link of a bucket or a slot: a 32-bit version, then a 32-bit reference (below 0x80000000 the
// next slot; 0x80000000 | b the end of a bucket's chain, continuing at bucket b; 0xFFFFFFFF the
// end of the table or of the free list). Written only by one 64-bit atomic store.
using SlotLink = Mem::VersionedRef<unsigned int>;

constexpr U32 slotOccupied = 0x1;
constexpr U32 slotLookaside = 0x2;
constexpr U32 slotEndOfList = 0xFFFFFFFFu;

// Storage policy codes of the header's slotKind.
constexpr U32 slotKindValue = 2;  // the value lives in the slot
constexpr U32 slotKindOffset = 3; // the slot holds the Trund::Offset of a slab entry

template <typename F>
struct alignas(8) SlotWriterEntry {
   SlotLink link;
   U32 version;
   U32 rhash;
   F value;
};

// The fixed part of the region header.
struct SlotRegionHeader {
   static constexpr std::size_t nameSize = 64;

   char magic[8];
   U32 version;
   U32 gorva;
   U32 platform;
   char valueType[nameSize];
   char classType[nameSize];
   U32 valueSize;
   U32 slotSize;
   U32 maxSlots;
   U32 slotKind;
   U32 hash;
   U32 occupiedSlots;
   U32 freeSlots;
   U32 mostSlots;
   U32 reserved;
   Mem::VerU32 numSlots;

   U64 magicWord() const;
   // The checksum over both names and valueSize, slotSize, maxSlots and slotKind.
   U32 computeHash() const;
};

static_assert(sizeof(SlotRegionHeader) == 192);
static_assert(offsetof(SlotRegionHeader, version) == 8);
static_assert(offsetof(SlotRegionHeader, gorva) == 12);
static_assert(offsetof(SlotRegionHeader, platform) == 16);
static_assert(offsetof(SlotRegionHeader, valueType) == 20);
static_assert(offsetof(SlotRegionHeader, classType) == 84);
static_assert(offsetof(SlotRegionHeader, valueSize) == 148);
static_assert(offsetof(SlotRegionHeader, slotSize) == 152);
static_assert(offsetof(SlotRegionHeader, maxSlots) == 156);
static_assert(offsetof(SlotRegionHeader, slotKind) == 160);
static_assert(offsetof(SlotRegionHeader, hash) == 164);
static_assert(offsetof(SlotRegionHeader, occupiedSlots) == 168);
static_assert(offsetof(SlotRegionHeader, freeSlots) == 172);
static_assert(offsetof(SlotRegionHeader, mostSlots) == 176);
static_assert(offsetof(SlotRegionHeader, numSlots) == 184);

// The type-independent work on a region header; SlotTable<F>::Header forwards to it.
namespace SlotFormat {

constexpr char const magicText[9] = "GLIMASLT";
constexpr U32 formatVersion = 12;
constexpr std::size_t fixedHeaderSize = sizeof(SlotRegionHeader);

// What this build expects of a region: compared at attach; a mismatch makes the region invalid.
struct Layout {
   U32 valueSize;
   U32 slotSize;
   U32 slotKind;
};

// Writes the fixed header (not the lookaside image or the slots) and leaves the hash unset.
// Raises Tolo::InvalidInitializeException for a name of 64 characters or more.
void formatFixed(Tolo::Platform::DebugHandler& handler, SlotRegionHeader& h, U32 numSlots,
                 U32 maxSlots, U32 slotKind, SharedMem::GorvaId gorva, std::string const& valueType,
                 U32 valueSize, std::string const& classType, U32 slotSize);
// Formats one slot image: link version 0 and reference ~0, version 0, rhash 0, the default value
// field, zero padding.
void formatSlot(void* slot, std::size_t slotSize, void const* defaultField, std::size_t fieldSize);
bool validate(SlotRegionHeader const& h, Tolo::Platform::DebugHandler& handler,
              std::size_t fileSize, SharedMem::GorvaId const& wanted, std::string& reason,
              Layout const& expected);
void trace(SlotRegionHeader const& h, Tolo::Platform::DebugHandler& handler);
// A consistent copy of `bytes` bytes of a live header: repeated while numSlots' version changes.
void snapshot(void const* live, void* out, std::size_t bytes);

} // namespace SlotFormat

inline U32 loadVersionWord(U32 const* word) { return Mem::Atomics::load32(word); }
inline void storeVersionWord(U32* word, U32 value) { Mem::Atomics::store32(word, value); }

// The part of the writer's and the readers' slot tables that does not depend on the value type:
// the debug handler, the root path, the region "slots", its mapped base and the version anchor
// of the last slot read.
class SlotTableBase : public Tolo::Debuggable {
public:
   SlotTableBase(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, bool localMem,
                 bool useHeap = false, bool heapCheck = false);
   ~SlotTableBase() override;

   // Unmaps the region.
   virtual void detach();
   virtual U32 capacity() const = 0;

   bool attached() const { return base_ != nullptr; }
   Glima::RootPath const& rootPath() const { return root_; }
   Mem::SharedMemWrapper& region() { return region_; }
   Mem::SharedMemWrapper const& region() const { return region_; }
   std::string fileName() const { return region_.getFilename(); }
   // The file's size, or the local region's size in local mode.
   std::size_t currentSize() const;
   std::size_t mappedSize() const { return region_.memSize(); }
   void* base() const { return base_; }

   Mem::VersionAnchor const& versionAnchor() const { return anchor_; }
   Mem::VersionAnchor& versionAnchor() { return anchor_; }
   void versionAnchorReset() { anchor_.reset(); }
   // An anchor into the region once it is mapped again at `base` with `mappedBytes`: it follows
   // the region, or names nothing when its word is no longer mapped.
   static void rebaseAnchor(Mem::VersionAnchor& anchor, void* base, std::size_t mappedBytes);
   // An anchor into the region once the region is unmapped.
   static void forgetAnchor(Mem::VersionAnchor& anchor);

protected:
   Glima::RootPath root_;
   Mem::SharedMemWrapper region_;
   bool localMem_;
   void* base_ = nullptr;
   Mem::VersionAnchor anchor_;
};

// Whether a fixed-size value may be copied as raw bytes: trivially copyable, or a standard-layout
// value that declares kivBytewiseCopyable (its bytes are its whole state; its own copy only copies
// less of them, as an adjacency segment copies its used neighbours).
template <typename VW>
constexpr bool bytewiseCopyable() {
   if constexpr (std::is_trivially_copyable_v<VW>) {
      return true;
   } else if constexpr (requires { VW::kivBytewiseCopyable; }) {
      return VW::kivBytewiseCopyable && std::is_standard_layout_v<VW> && std::is_trivially_destructible_v<VW>;
   } else {
      return false;
   }
}

// The layout of a region whose slots hold a value field of type F, and the slot-change protocol.
template <typename F>
class SlotTable {
public:
   static_assert(bytewiseCopyable<F>(), "slot values are copied as raw bytes");
   using Field = F;
   using Entry = SlotWriterEntry<F>;
   static constexpr U32 slotSize = sizeof(Entry);
   static constexpr U32 headerSize = static_cast<U32>(SlotFormat::fixedHeaderSize) + slotSize;
   static constexpr U32 slotKind = std::is_same_v<F, Trund::Offset> ? slotKindOffset : slotKindValue;

   struct Header : SlotRegionHeader {
      Entry lookaside;

      // (Inside the header, the plain names slotSize and slotKind are the stored fields; this
      // build's figures are SlotTable::slotSize and SlotTable::slotKind.)

      // Formats a header in place (also over an old one), then the lookaside image and the
      // `numSlots` slots that follow it, and computes the checksum.
      Header(Tolo::Platform::DebugHandler& handler, U32 numSlots, U32 maxSlots, U32 kind,
             SharedMem::GorvaId gorva, std::string const& valueTypeName, U32 valueSizeOf,
             std::string const& classTypeName) {
         SlotFormat::formatFixed(handler, *this, numSlots, maxSlots, kind, gorva, valueTypeName,
                                 valueSizeOf, classTypeName, SlotTable::slotSize);
         F const field{};
         SlotFormat::formatSlot(&lookaside, SlotTable::slotSize, &field, sizeof(F));
         Entry* slots = this->slots();
         for (U32 i = 0; i < numSlots; ++i) SlotFormat::formatSlot(&slots[i], SlotTable::slotSize, &field, sizeof(F));
         hash = computeHash();
      }
      // Copies a header with its lookaside image (a reader's snapshot).
      Header(Header const&) = default;
      Header& operator=(Header const&) = default;

      // The checks of a region header, in order, plus this build's slot size and storage kind;
      // a non-zero `valueSizeOf` is also required to match.
      bool validate(Tolo::Platform::DebugHandler& handler, std::size_t fileSize,
                    SharedMem::GorvaId const& wanted, std::string& reason, U32 valueSizeOf = 0) const {
         return SlotFormat::validate(*this, handler, fileSize, wanted, reason,
                                     SlotFormat::Layout{valueSizeOf, SlotTable::slotSize, SlotTable::slotKind});
      }
      void trace(Tolo::Platform::DebugHandler& handler) const { SlotFormat::trace(*this, handler); }

      Entry* slots() { return reinterpret_cast<Entry*>(reinterpret_cast<char*>(this) + SlotTable::headerSize); }

   private:
      Header() = default;
      friend class SlotTable;
   };

   static_assert(sizeof(Header) == headerSize);

   // A consistent copy of a live header with its lookaside image.
   static Header snapshotOf(Header const* live) {
      Header copy;
      SlotFormat::snapshot(live, &copy, sizeof(Header));
      return copy;
   }

   // Bytes of a region of `n` slots.
   static std::size_t regionSize(U32 n) { return headerSize + std::size_t(n) * slotSize; }

   // The slot-change protocol: a new value field for slot `s` of the region headed by `h`.
   static void changeSlot(Header* h, Entry& s, F const& field) {
      U32 v = s.version;
      if (v & slotOccupied) {
         h->lookaside.rhash = s.rhash;
         std::memcpy(static_cast<void*>(&h->lookaside.value), &field, sizeof(F));
      }
      storeVersionWord(&s.version, v + 2);
      __atomic_thread_fence(__ATOMIC_RELEASE);
      std::memcpy(static_cast<void*>(&s.value), &field, sizeof(F));
      storeVersionWord(&s.version, (v + 4) | slotOccupied);
   }
};

static_assert(sizeof(SlotWriterEntry<Trund::Offset>) == 24);
static_assert(offsetof(SlotWriterEntry<Trund::Offset>, version) == 8);
static_assert(offsetof(SlotWriterEntry<Trund::Offset>, rhash) == 12);
static_assert(offsetof(SlotWriterEntry<Trund::Offset>, value) == 16);
static_assert(SlotTable<Trund::Offset>::headerSize == 216);

} // namespace Glima
