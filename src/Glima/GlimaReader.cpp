/*
 * Holds the reader's type-independent checks: iteration passes each bucket hop to
 * verifyNextBucket, which compares it with successor and raises through corrupt when no bucket
 * count explains it.
 */
#include "Glima/GlimaReader.h"

namespace Glima {

U32 GlimaReaderBase::successor(U32 b, U32 bits) {
   // Zero bits would make the shifts below 32 wide, which is undefined for a U32.
   if (bits == 0) return 0;
   U32 const mask = bits >= 32 ? ~0u : (1u << bits) - 1;
   U32 r = Tolo::Util::reverse(b & mask) >> (32 - bits);
   // The mask wraps the last bucket to 0, the value callers pass as next at the table's end.
   r = (r + 1) & mask;
   return Tolo::Util::reverse(r) >> (32 - bits);
}

void GlimaReaderBase::verifyNextBucket(U32 bucket, U32 next, U32 numBuckets) {
   U32 const k = BucketTable::log2Of(numBuckets);
   // With 8 buckets, bucket 1 may lead to 5, or to 3 (of 4) or 9 (of 16).
   if (successor(bucket, k) == next) return;
   if (k > 0 && successor(bucket, k - 1) == next) return;
   if (k < 31 && successor(bucket, k + 1) == next) return;
   std::ostringstream os;
   os << "GlimaReader::verifyNextBucket() has bucket: " << bucket << " with next bucket: " << next
      << " and numBuckets: " << numBuckets;
   corrupt(os.str());
}

void GlimaReaderBase::corrupt(std::string const& text) { throw Tolo::CorruptionDetectedException(text); }

void GlimaReaderBase::checkAtomics(Tolo::Platform::DebugHandler& handler) {
   if (Mem::Atomics::checkCpuSupport()) return;
   TOLO_DEBUG(handler, 0, "Hardware does not support Atomics");
   throw Tolo::InvalidInitializeException("Hardware does not support Atomics");
}

} // namespace Glima
