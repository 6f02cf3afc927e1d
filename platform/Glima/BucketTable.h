// The bucket region of a shared-memory table: the entry points of the hash index.
//
// File "buckets" under the table's root path (process-local memory in local mode), host byte
// order:
//   0   8  magic "GLIMABKT"
//   8   4  format version (1)
//   12  4  restart identity of the writer generation that formatted the region
//   16  8  bucket count n as a versioned pair: 32-bit version at 16, the count at 20
//   24  4  the largest bucket count the region has had
//   28  4  checksum of magic and format version
//   32 + 8 × i  the link of bucket i (32-bit version, 32-bit reference), i < n
//
// n is a power of two of at least 2. The writer (Glima::BucketWriterTable) changes a link or the
// count only by one 64-bit store that advances its version (links by 4, the count by 1); it maps
// the region for a larger count before it publishes that count, and publishes a smaller count
// before it releases the tail. Readers (Glima::BucketReaderTable) map it read-only.
#pragma once
#include <memory>
#include <string>
#include "Glima/Counters.h"
#include "Glima/HeaderBytes.h"
#include "Glima/TableRegion.h"
#include "Kiv/Types.h"
#include "Mem/RootPath.h"
#include "Mem/VersionedRef.h"
#include "SharedMem/GorvaId.h"
#include "Tolo/DebugHandler.h"

namespace Glima {

class BucketTable : public Tolo::Debuggable {
public:
   using Link = Mem::VersionedRef<unsigned int>;

   struct Header {
      char magic[8];
      U32 version;
      U32 gorva;
      Mem::VerU32 numBuckets;
      U32 mostBuckets;
      U32 checksum;

      U64 magicWord() const;
      static U32 checksumOf(Header const& h);
   };

   static constexpr char const magicText[9] = "GLIMABKT";
   static constexpr U32 formatVersion = 1;
   static constexpr std::size_t headerSize = 32;
   static constexpr char const* regionName = "buckets";
   static constexpr U32 endOfTable = 0xFFFFFFFFu;
   static constexpr U32 bucketRefBit = 0x80000000u;

   // Bytes of a region of n buckets.
   static std::size_t regionSize(U32 n) { return headerSize + std::size_t(n) * sizeof(Link); }
   // log2 of a power of two.
   static U32 log2Of(U32 n);
   // The successor of bucket b in bucket order for n buckets (the bit-reversed increment of b
   // as a log2(n)-bit number); n for the last bucket (n - 1), which has none.
   static U32 successor(U32 b, U32 n);
   // The reference that ends bucket b's chain: its successor with bit 31 set, or endOfTable.
   static U32 endReference(U32 b, U32 n) {
      U32 s = successor(b, n);
      return s >= n ? endOfTable : (bucketRefBit | s);
   }

   BucketTable(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem,
               std::string name);
   ~BucketTable() override;

   // The header checks: magic, format version, identity (a wanted identity of 0 accepts any),
   // checksum, a power-of-two count of at least 2, the largest count and the file size.
   static bool validateHeader(Header const& h, std::size_t fileSize, SharedMem::GorvaId wanted,
                              std::string& reason);

   bool attached() const { return base_ != nullptr; }
   Header const* header() const { return static_cast<Header const*>(base_); }
   std::size_t mappedSize() const { return region_.memSize(); }
   std::string fileName() const { return region_.getFilename(); }
   std::size_t currentSize() const { return region_.currentSize(); }
   Mem::RootPath const& rootPath() const { return root_; }
   TableRegion& region() { return region_; }
   TableRegion const& region() const { return region_; }

protected:
   Link* links() const { return reinterpret_cast<Link*>(static_cast<char*>(base_) + headerSize); }

   Mem::RootPath root_;
   TableRegion region_;
   void* base_ = nullptr;
};

class BucketWriterTable : public BucketTable {
public:
   BucketWriterTable(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                     Writer::Counters& counters, bool localMem, U32 initialBuckets = 8);
   ~BucketWriterTable() override;

   // Maps the region, keeping an existing one that carries `gorva` and validates, formatting it
   // (initial bucket count, every bucket empty) otherwise. True exactly when an existing region
   // had to be re-formatted. Raises Tolo::InvalidInitializeException when it cannot be mapped.
   // `restart`: `gorva` is the identity a restarting writer found stored; an existing region it
   // does not keep is then formatted without identity, whatever it carried, so that it never
   // passes, beside the regions kept under that identity, for part of their table.
   bool attach(SharedMem::GorvaId gorva, bool restart = false);
   // Checks the header and the links' references against the identity; false with `reason`.
   bool validate(SharedMem::GorvaId gorva, std::string& reason) const;
   // Checks that the file holds what is mapped (always true in local mode).
   bool validateFile() const;
   // Maps the region for n buckets (links beyond the old mapping start at version 0 and reference
   // endOfTable); the count is the caller's to publish. Raises Tolo::MemoryResourceException.
   void resize(U32 n);
   void detach();
   // Removes the file.
   void cleanup();
   void dumpToCoreIs(bool dump) { region_.dumpToCoreIs(dump); }

   // The link of bucket i, for i below the mapped count (which equals the published count except
   // while buckets are being added); raises Tolo::CorruptionDetectedException otherwise.
   Link& operator[](U32 i) {
      if (i >= mapped_) [[unlikely]]
         outOfRange(i);
      return links()[i];
   }
   // The published count, as this writer published it (never read back from the file), and its
   // logarithm.
   U32 numBuckets() const { return attached() ? written_.numBuckets.ref : 0; }
   U32 log2Buckets() const { return log2Of(numBuckets()); }
   U32 mappedBuckets() const { return mapped_; }
   // The versioned count in the file.
   Mem::VerU32 const& countWord() const { return header()->numBuckets; }
   // Publishes the count n: one 64-bit store of n with the version advanced by 1.
   void publishCount(U32 n);
   U32 initialBuckets() const { return initialBuckets_; }
   // Empty while the header holds what this writer wrote into it; otherwise the first field
   // that differs, as "BucketWriter::<operation>() <file> <field>:<found> wrote:<written>".
   std::string headerMismatch(char const* operation) const;
   // Whether the header holds what this writer wrote into it, or no region is mapped:
   // headerMismatch() without the text, cheap enough for every operation.
   bool headerIntact() const { return !base_ || sameHeaderBytes<sizeof(Header)>(base_, &written_); }

private:
   [[noreturn]] void outOfRange(U32 i) const;
   Header* writableHeader() const { return static_cast<Header*>(base_); }
   void format(SharedMem::GorvaId gorva);

   Writer::Counters& counters_;
   U32 initialBuckets_;
   U32 mapped_ = 0;
   // The header as this writer last wrote it (taken from the file when a region is kept),
   // aligned for the header check's wide compares.
   alignas(16) Header written_{};
};

class BucketReaderTable : public BucketTable {
public:
   BucketReaderTable(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem = false);
   ~BucketReaderTable() override;

   // Maps the header read-only and then the buckets; false (written at level 0) when the region
   // does not exist or cannot be mapped.
   bool attach();
   // The header checks against the identity; false with `reason`.
   bool validate(SharedMem::GorvaId gorva, std::string& reason) const;
   // Whether the writer changed the bucket count since the buckets were mapped.
   bool checkResize() const { return attached() && header()->numBuckets.loadVersion() != mapped_.version; }
   // Remaps for the writer's current count; true when it remapped. Raises
   // Tolo::CorruptionDetectedException when the file is shorter than the count demands and
   // Tolo::MemoryResourceException when the mapping cannot be changed.
   bool doResize();
   void detach();

   // The bucket at `index`, below the mapped count; raises Tolo::CorruptionDetectedException
   // otherwise.
   Link const& operator[](U32 index) const {
      if (index >= mapped_.ref) [[unlikely]]
         outOfRange(index);
      return links()[index];
   }
   // Bucket 0's link (the others follow it), while numBuckets() is not 0 (the region is
   // mapped), for a caller that keeps its indices below numBuckets() itself.
   Link const* firstLink() const { return links(); }
   // The bits of a reversed hash that name a bucket for the mapped count: the reversal of
   // numBuckets() - 1. A key of reversed hash r lies in bucket b exactly when the bits of r
   // under this mask equal those of reverse(b).
   U32 rhashMask() const { return rhashMask_; }
   // The count mapped (0 while detached) and its logarithm.
   U32 numBuckets() const { return mapped_.ref; }
   U32 log2Buckets() const { return log2Of(mapped_.ref); }
   // The versioned count as mapped, and as the writer holds it now.
   Mem::VerU32 mappedCount() const { return mapped_; }
   Mem::VerU32 headerCount() const;

private:
   [[noreturn]] void outOfRange(U32 index) const;
   void mappedIs(Mem::VerU32 count);

   Mem::VerU32 mapped_{0xFFFFFFFFu, 0};
   U32 rhashMask_ = 0;
};

} // namespace Glima
