/*
 * Keeps an array of bucket links behind a checked header in a shared memory region, with a writer
 * that formats and grows it and a reader that maps it read-only and follows the growth. The writer
 * takes over a region whose header passes validation, or formats it anew; to grow, it extends the
 * mapping with resize and then announces the size with publishCount. The reader maps the header
 * first, then as many buckets as its count asks for, repeating while the count's version moves.
 * The writer also keeps a private copy of the header, so that changes it did not make can be
 * detected.
 */
#include "Glima/BucketTable.h"

#include <cstring>
#include <sstream>
#include "Glima/HeaderBytes.h"
#include "Glima/TableFullException.h"
#include "Mem/Atomics.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

U64 BucketTable::Header::magicWord() const { return Tolo::Util::magicWord(magic); }

// Covers only the magic and the version, 12 bytes in all. The counts and the gorva can therefore
// change in a live region without a new checksum.
U32 BucketTable::Header::checksumOf(Header const& h) {
   unsigned char bytes[12];
   std::memcpy(bytes, h.magic, 8);
   std::memcpy(bytes + 8, &h.version, 4);
   return Tolo::Util::hash(bytes, sizeof(bytes));
}

// Rounds down: 8 gives 3, 6 gives 2, and both 0 and 1 give 0. The bound of 31 keeps the shift
// within 32 bits.
U32 BucketTable::log2Of(U32 n) {
   U32 k = 0;
   while (k < 31 && (1u << (k + 1)) <= n) ++k;
   return k;
}

// Steps through the buckets in bit-reversed order: reverse the index within k bits, add one,
// reverse back. For n = 8 the order from 0 is 4, 2, 6, 1, 5, 3, 7, and the successor of 7 is n
// itself, which marks the end. The count must be a power of two.
U32 BucketTable::successor(U32 b, U32 n) {
   U32 k = log2Of(n);
   // With k at 0 the shifts below would be by 32 bits, which is undefined for a 32-bit value.
   if (k == 0) return n;
   U32 r = Tolo::Util::reverse(b) >> (32 - k);
   ++r;
   if (r >= n) return n;
   return Tolo::Util::reverse(r) >> (32 - k);
}

BucketTable::BucketTable(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, bool localMem,
                         std::string name)
   : Tolo::Debuggable(handler, std::move(name)), root_(root), region_(handler, root, regionName, localMem) {}

BucketTable::~BucketTable() = default;

// Stops at the first failed check and writes reason only then. A wanted id of zero accepts a
// header with any gorva.
bool BucketTable::validateHeader(Header const& h, std::size_t fileSize, SharedMem::GorvaId wanted,
                                 std::string& reason) {
   std::ostringstream os;
   U32 n = h.numBuckets.ref;
   if (fileSize < headerSize) {
      os << "BucketTable::validate() bad header file size: " << fileSize << " wanted: " << headerSize;
   } else if (h.magicWord() != Tolo::Util::magicWord(magicText)) {
      os << "BucketTable::validate() bad magic: 0x" << std::hex << h.magicWord() << " wanted: 0x"
         << Tolo::Util::magicWord(magicText);
   } else if (h.version != formatVersion) {
      os << "BucketTable::validate() bad version: " << h.version << " wanted: " << formatVersion;
   } else if (wanted.value() != 0 && h.gorva != wanted.value()) {
      os << "BucketTable::validate() bad gorva:" << std::hex << h.gorva << " wanted:" << wanted.value();
   } else if (Header::checksumOf(h) != h.checksum) {
      os << "BucketTable::validate() checksum fail: " << std::hex << Header::checksumOf(h)
         << " != " << h.checksum;
   } else if (n < 2 || (n & (n - 1)) != 0 || n > 0x40000000u) {
      // A count must be a power of two from 2 to 0x40000000: 6 fails because 6 & 5 is 4, while 8
      // passes because 8 & 7 is 0.
      os << "BucketTable::validate() bad numBuckets: " << h.numBuckets;
   } else if (h.mostBuckets < n) {
      os << "BucketTable::validate() bad mostBuckets:" << h.mostBuckets << " numBuckets:" << n;
   } else if (fileSize < regionSize(n)) {
      os << "BucketTable::validate() bad shmem size:" << fileSize << " wanted:" << regionSize(n)
         << " for " << n << " buckets";
   } else {
      return true;
   }
   reason = os.str();
   return false;
}

// ---- writer

BucketWriterTable::BucketWriterTable(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                                     Writer::Counters& counters, bool localMem, U32 initialBuckets)
   : BucketTable(handler, root, localMem, "BucketWriter"), counters_(counters) {
   // Rounds the request up to a power of two, at least 2 and at most 0x40000000: 0 becomes 2 and 5
   // becomes 8.
   U32 n = 2;
   while (n < initialBuckets && n < 0x40000000u) n <<= 1;
   initialBuckets_ = n;
}

BucketWriterTable::~BucketWriterTable() = default;

// Returns true only when an existing region was formatted again, so its former contents are gone.
// A region taken over and a new file both give false; failure to map throws.
bool BucketWriterTable::attach(SharedMem::GorvaId gorva, bool restart) {
   detach();
   // Read before the region is mapped, as it later tells a new file (0) from one that was already
   // there.
   std::size_t existing = region_.currentSize();
   std::size_t size = regionSize(initialBuckets_);
   base_ = region_.attach(size, Mem::readWrite);
   if (base_ == nullptr) {
      std::ostringstream os;
      os << "BucketWriter::attach() cannot attach to shmem " << fileName() << " size:" << size << ": "
         << region_.lastError();
      TOLO_DEBUG(debugHandler(), 0, os.str());
      throw Tolo::InvalidInitializeException(os.str());
   }
   mapped_ = initialBuckets_;
   if (existing >= headerSize) {
      Header copy;
      std::memcpy(&copy, base_, sizeof(copy));
      std::string reason;
      // The gorva is compared here as well because validateHeader would let a wanted id of zero
      // match any header.
      if (copy.gorva == gorva.value() && validateHeader(copy, existing, gorva, reason)) {
         U32 n = copy.numBuckets.ref;
         void* b = region_.resize(regionSize(n));
         if (b == nullptr) {
            std::ostringstream os;
            os << "BucketWriter::attach() failed to resize " << fileName() << " to " << n
               << " buckets : " << region_.lastError();
            raiseGrowthFailure(region_.noSpace(), os.str());
         }
         base_ = b;
         mapped_ = n;
         // Starts the private copy from what was found, so publishCount goes on from the version
         // readers already know.
         written_ = copy;
         TOLO_DEBUG(debugHandler(), 2, "BucketWriter::attach() to existing " << fileName() << " numBuckets:" << n);
         return false;
      }
      if (copy.gorva == gorva.value()) {
         TOLO_DEBUG(debugHandler(), 1, "BucketWriter::attach() " << fileName() << " invalid: " << reason);
      }
      // Readers may still map this region under the identity it carries: it loses that identity
      // before anything of it changes, and one that carried the identity wanted is formatted
      // without one, so that no reader takes the new contents for its table (the writer formats
      // the whole table again under its next identity).
      if (restart || copy.gorva == gorva.value()) gorva = SharedMem::GorvaId();
      Mem::Atomics::store32(&writableHeader()->gorva, 0);
   }
   format(gorva);
   if (existing != 0) {
      TOLO_DEBUG(debugHandler(), 1, "BucketWriter::attach() re-formatted " << fileName());
      return true;
   }
   TOLO_DEBUG(debugHandler(), 2, "BucketWriter::attach() to new file " << fileName());
   return false;
}

void BucketWriterTable::format(SharedMem::GorvaId gorva) {
   U32 n = initialBuckets_;
   // After growth the mapping can be larger than the initial size; the links formatted below and
   // mapped_ must cover the same count.
   if (mapped_ != n) resize(n);
   Header* h = writableHeader();
   std::memcpy(h->magic, magicText, 8);
   h->version = formatVersion;
   h->gorva = gorva.value();
   h->mostBuckets = n;
   // Computed after the magic and version are in place, since it is taken from the region's own
   // bytes.
   h->checksum = Header::checksumOf(*h);
   Link* l = links();
   for (U32 i = 0; i < n; ++i) l[i].setAtomic(0, endReference(i, n));
   // The count comes after the links it covers have been written, and its version starts again at
   // 0.
   h->numBuckets.setAtomic(0, n);
   // A byte copy of the finished header, because headerMismatch compares the two with memcmp.
   std::memcpy(&written_, h, sizeof(written_));
}

// Raises the version with each count, so a reader can see a change even when the count is the
// same: version 3 with 8 buckets becomes version 4 with 16. Call resize(n) first, since a reader
// that finds the region too small for the announced count throws.
void BucketWriterTable::publishCount(U32 n) {
   written_.numBuckets = Mem::VerU32(written_.numBuckets.version + 1, n);
   writableHeader()->numBuckets.setAtomic(written_.numBuckets.version, n);
}

// An empty string means no difference, or no attached region. Otherwise the text names the count
// if that differs, then mostBuckets, then the first other difference.
std::string BucketWriterTable::headerMismatch(char const* operation) const {
   if (!attached() || std::memcmp(base_, &written_, sizeof(written_)) == 0) return std::string();
   Header live;
   std::memcpy(&live, base_, sizeof(live));
   std::ostringstream os;
   os << "BucketWriter::" << operation << "() " << fileName();
   if (!(live.numBuckets == written_.numBuckets)) {
      os << " numBuckets:" << live.numBuckets << " wrote:" << written_.numBuckets;
   } else if (live.mostBuckets != written_.mostBuckets) {
      os << " mostBuckets:" << live.mostBuckets << " wrote:" << written_.mostBuckets;
   } else {
      os << firstHeaderDifference(&live, &written_, sizeof(live));
   }
   return os.str();
}

bool BucketWriterTable::validate(SharedMem::GorvaId gorva, std::string& reason) const {
   if (!attached()) {
      reason = "BucketWriter::validate() not attached";
      return false;
   }
   Header copy;
   std::memcpy(&copy, base_, sizeof(copy));
   std::size_t size = region_.localMem() ? region_.memSize() : region_.currentSize();
   if (!validateHeader(copy, size, gorva, reason)) return false;
   U32 n = copy.numBuckets.ref;
   // Checked before the loop below, which would otherwise read links past the end of the mapping.
   if (n > mapped_) {
      std::ostringstream os;
      os << "BucketWriter::validate() numBuckets:" << n << " beyond mapped buckets:" << mapped_;
      reason = os.str();
      return false;
   }
   Link const* l = links();
   for (U32 i = 0; i < n; ++i) {
      U32 ref = l[i].load().ref;
      // endOfTable is excluded first so that it is not taken for a bucket number. With 8 buckets,
      // a reference to bucket 9 is refused; references without bucketRefBit are not judged here.
      if (ref != endOfTable && (ref & bucketRefBit) && (ref & ~bucketRefBit) >= n) {
         std::ostringstream os;
         os << "BucketWriter::validate() bucket:" << i << " refers to bucket:" << (ref & ~bucketRefBit)
            << " beyond numBuckets:" << n;
         reason = os.str();
         return false;
      }
   }
   // A header that passes its checks but no longer holds what this writer wrote.
   if (std::string m = headerMismatch("validate"); !m.empty()) {
      reason = m;
      return false;
   }
   return true;
}

bool BucketWriterTable::validateFile() const {
   if (region_.localMem() || !attached()) return true;
   std::string reason;
   if (!Mem::validateFile(debugHandler(), region_.path(), regionSize(numBuckets()), &reason)) return false;
   return true;
}

// Grows the mapping but leaves the published count alone, so readers do not use the new buckets
// yet. The region may move, which makes earlier pointers into it invalid.
void BucketWriterTable::resize(U32 n) {
   std::size_t size = regionSize(n);
   void* old = base_;
   void* b = region_.resize(size);
   if (b == nullptr) {
      std::ostringstream os;
      os << "BucketWriter::resize() failed to resize " << fileName() << " from " << mapped_ << " to " << n
         << " buckets, needed " << size << " bytes. Reason: " << region_.lastError();
      TOLO_DEBUG(debugHandler(), 0, os.str());
      raiseGrowthFailure(region_.noSpace(), os.str());
   }
   base_ = b;
   if (old != nullptr && old != b) ++counters_.bucketRemaps;
   Link* l = links();
   // Only the added links are set, so going from 8 to 16 touches 8 to 15 and keeps the buckets in
   // use.
   for (U32 i = mapped_; i < n; ++i) l[i].setAtomic(0, endOfTable);
   mapped_ = n;
   // Records the largest size reached and never lowers it. Both copies change together, or
   // headerMismatch would report the writer's own update.
   if (written_.mostBuckets < n) {
      written_.mostBuckets = n;
      writableHeader()->mostBuckets = n;
   }
   TOLO_DEBUG(debugHandler(), 5, "BucketWriter::resize() to " << n << " buckets successfully");
}

void BucketWriterTable::outOfRange(U32 i) const {
   std::ostringstream os;
   os << "BucketWriter::operator[] out-of-range, index:" << i << " max:" << (mapped_ - 1);
   throw Tolo::CorruptionDetectedException(os.str());
}

// Can be called when nothing is mapped, as attach does at its start.
void BucketWriterTable::detach() {
   if (base_ != nullptr) {
      TOLO_DEBUG(debugHandler(), 5, "BucketWriter::detach()");
      region_.detach();
   }
   base_ = nullptr;
   mapped_ = 0;
}

void BucketWriterTable::cleanup() {
   TOLO_DEBUG(debugHandler(), 3, "BucketWriter::cleanup() removing file: " << fileName());
   if (!region_.localMem()) region_.removeFile();
}

// ---- reader

BucketReaderTable::BucketReaderTable(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                                     bool localMem)
   : BucketTable(handler, root, localMem, "BucketReader") {}

BucketReaderTable::~BucketReaderTable() = default;

// Reports failure by returning false and logging, including the exceptions doResize raises for a
// short region or a failed mapping.
bool BucketReaderTable::attach() {
   detach();
   std::size_t size = region_.currentSize();
   if (size < headerSize) {
      TOLO_DEBUG(debugHandler(), 0, "BucketReader::attach() no shared memory region " << fileName());
      return false;
   }
   // Only the header is mapped at first, because the number of buckets is not known until it is
   // read.
   base_ = region_.attach(headerSize, Mem::readOnly);
   if (base_ == nullptr) {
      TOLO_DEBUG(debugHandler(), 0, "BucketReader::attach() cannot attach to shmem size:" << headerSize << " "
                                       << region_.lastError());
      return false;
   }
   // A version of all ones with zero buckets stands for nothing mapped, so doResize sees a
   // difference from the header's count and maps the buckets.
   mappedIs(Mem::VerU32(0xFFFFFFFFu, 0));
   try {
      doResize();
   } catch (Tolo::Exception const& e) {
      TOLO_DEBUG(debugHandler(), 0, "BucketReader::attach() " << e.what());
      detach();
      return false;
   }
   return true;
}

bool BucketReaderTable::validate(SharedMem::GorvaId gorva, std::string& reason) const {
   if (!attached()) {
      reason = "BucketReader::validate() not attached";
      return false;
   }
   Header copy;
   std::memcpy(&copy, base_, sizeof(copy));
   // The byte copy above could catch the version and count halfway through an update, so the pair
   // is loaded again atomically.
   copy.numBuckets = headerCount();
   return validateHeader(copy, region_.currentSize(), gorva, reason);
}

Mem::VerU32 BucketReaderTable::headerCount() const {
   if (!attached()) return Mem::VerU32(0, 0);
   return header()->numBuckets.load();
}

// Brings the mapping in line with the header's count and returns true if it remapped. With version
// 1 and 8 buckets mapped and a header at version 2 and 16, it maps 16, records that pair, and
// returns once the version is still 2. A bucket pointer taken before a true result may be stale.
bool BucketReaderTable::doResize() {
   if (!attached()) return false;
   bool resized = false;
   for (;;) {
      Mem::VerU32 count = headerCount();
      if (count.version == mapped_.version && count.ref == mapped_.ref) return resized;
      std::size_t needed = regionSize(count.ref);
      std::size_t size = region_.currentSize();
      if (size < needed) {
         // A region that is too small is an error only if the count still stands; if the version
         // moved, the size was judged against an old count and the loop starts over.
         if (headerCount().version != count.version) continue;
         std::ostringstream os;
         os << "BucketReader::doResize() requesting to map " << fileName() << " " << count.ref
            << " buckets. Requested file resize to " << needed << " but real file size is " << size;
         throw Tolo::CorruptionDetectedException(os.str());
      }
      void* b = region_.resize(needed);
      if (b == nullptr) {
         std::ostringstream os;
         os << "BucketReader::doResize() failed to resize " << fileName() << " from " << mapped_ << " to "
            << count.ref << " buckets : " << region_.lastError();
         throw Tolo::MemoryResourceException(os.str());
      }
      // The mapping now covers `count`: record that before looking at the header again, so that
      // a header that changes back to the count mapped earlier (a re-format writes the same
      // initial count) is compared with what is really mapped.
      base_ = b;
      mappedIs(count);
      resized = true;
      if (headerCount().version != count.version) continue;
      TOLO_DEBUG(debugHandler(), 5, "BucketReader::doResize() to " << count << " buckets");
      return true;
   }
}

void BucketReaderTable::outOfRange(U32 index) const {
   std::ostringstream os;
   // The signed cast makes a table with nothing mapped report a maximum of -1 instead of a wrapped
   // number.
   os << "BucketReader::operator[] out-of-range, index:" << index << " max:" << (S64(mapped_.ref) - 1);
   throw Tolo::CorruptionDetectedException(os.str());
}

void BucketReaderTable::detach() {
   if (base_ != nullptr) region_.detach();
   base_ = nullptr;
   mappedIs(Mem::VerU32(0xFFFFFFFFu, 0));
}

// Sets the count and the mask derived from it together, so they cannot drift apart. For 8 buckets
// the mask is 7 reversed, 0xE0000000; zero is handled apart because 0 - 1 would wrap and give a
// mask of all ones.
void BucketReaderTable::mappedIs(Mem::VerU32 count) {
   mapped_ = count;
   rhashMask_ = count.ref == 0 ? 0 : Tolo::Util::reverse(count.ref - 1);
}

} // namespace Glima
