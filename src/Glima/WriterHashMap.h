// Glima::WriterHashMap: the writer's index over the slots of one shared-memory table.
//
// A split-ordered list: every occupied slot is threaded, through the slots' links, into one list
// ordered by the bit-reversed key hash (rhash) and then by the key's operator<. The buckets of the
// bucket region (Glima::BucketWriterTable) are entry points into that list: bucket b starts at the
// first entry whose hash is b modulo the bucket count n, and its part of the list ends with a
// reference to the next bucket in bucket order (0x80000000 | successor), or 0xFFFFFFFF after the
// last bucket. Doubling the buckets points each new bucket into the middle of an existing chain
// and then cuts the old chain behind its last remaining entry; halving joins each upper chain to
// its lower twin. No entry is moved or rewritten by either.
//
// Lock-free readers in other processes walk the same links while the writer changes them: every
// link and the bucket count are written by one 64-bit store with the version advanced (links by
// 4, the count by 1), a new slot is complete before the store that links it, and a removed slot is
// unlinked before its OCCUPIED bit is cleared and before its link is reused.
#pragma once
#include <bit>
#include <sstream>
#include <string>
#include "Glima/BucketTable.h"
#include "Glima/Counters.h"
#include "Glima/IterHint.h"
#include "Glima/RootPath.h"
#include "Glima/SlotWriter.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

extern void (*writerStepHook)(char const* step);

template <typename K, typename VW, typename OpsT>
class Validator;

template <typename K, typename VW, typename OpsT>
class WriterHashMap : public Tolo::Debuggable {
public:
   using SlotTableT = SlotWriterTable<K, VW, OpsT>;
   using Link = SlotLink;
   using ValidatorT = Validator<K, VW, OpsT>;
   static constexpr U32 bucketRefBit = BucketTable::bucketRefBit;
   static constexpr U32 endOfTable = BucketTable::endOfTable;

   WriterHashMap(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, Writer::Counters& counters,
                 bool localMem, U32 initialBuckets, OpsT& ops, bool shrinkBuckets, SlotTableT* slots)
      : Tolo::Debuggable(handler, "WriterHashMap"), buckets_(handler, root, counters, localMem, initialBuckets),
        counters_(counters), ops_(&ops), shrinkBuckets_(shrinkBuckets), slots_(slots) {}
   ~WriterHashMap() override = default;

   // Attaches the bucket region and takes its count for the thresholds; true when an existing
   // region had to be re-formatted.
   bool attachBuckets(SharedMem::GorvaId gorva, bool restart = false) {
      bool reformatted = buckets_.attach(gorva, restart);
      U32 n = buckets_.numBuckets();
      bucketGrowThreshold = n;
      bucketShrinkThreshold = n / 4;
      return reformatted;
   }

   BucketWriterTable& buckets() { return buckets_; }
   BucketWriterTable const& buckets() const { return buckets_; }
   U32 numBuckets() const { return buckets_.numBuckets(); }
   U32 bucketOf(U32 hash) const { return hash & (numBuckets() - 1); }
   bool shrinkBucketsFlag() const { return shrinkBuckets_; }
   void validatorIs(ValidatorT* v) { validator_ = v; }
   ValidatorT* validator() const { return validator_; }

   // Finds `key` in `bucket` (hash() mod n; `hash` is the key's hash()). True: *curr is the key's
   // slot and *prev the link that refers to it. False: *prev is the link after which the key
   // belongs and *curr the first slot after it in table order, or both the last link visited.
   // One straight walk: each slot's words are read once, through one bounds check; the checks
   // that fail only on damage, and the trace lines, branch out of line.
   bool find(K const& key, U32 bucket, Link** prev, Link** curr, U32 hash) {
      return findInline(key, bucket, prev, curr, hash);
   }
   // find() built into its caller (the writer's update): no call and no frame of its own.
   [[gnu::always_inline]] bool findInline(K const& key, U32 bucket, Link** prev, Link** curr, U32 hash) {
      Link* p = &buckets_[bucket];
      U32 const rh = Tolo::Util::reverse(hash);
      U32 const n = numBuckets();
      U32 const top = topBits(n);
      U32 const capacity = slots_->capacity();
      Entry* const entries = slots_->entries();
      bool const trace = debugHandler().enabled(9);
      U32 steps = 0;
      for (U32 ref = p->load().ref; !(ref & bucketRefBit);) {
         if (++steps > capacity) [[unlikely]]
            chainCycle("find", steps);
         if (ref >= capacity) [[unlikely]]
            slots_->slot(ref); // raises the out-of-range corruption
         Entry& e = entries[ref];
         if (!(e.version & slotOccupied)) [[unlikely]]
            notOccupied("find", ref);
         U32 const srh = e.rhash;
         int c;
         if (srh == rh) {
            c = orderOfSameRhash(key, e, bucket, n, "find", ref);
         } else {
            // The slot's bucket, from its stored rhash: the top log2(n) bits, the bucket's bits
            // reversed, are those of rh.
            if ((srh ^ rh) & top) [[unlikely]]
               corruptKey("find", ref);
            c = rh > srh ? 1 : -1;
         }
         if (trace) [[unlikely]]
            traceStep(key, ref);
         if (c <= 0) {
            *prev = p;
            *curr = &e.link;
            if (trace) [[unlikely]]
               traceFind(key, c == 0, p, &e.link);
            return c == 0;
         }
         p = &e.link;
         ref = p->load().ref;
      }
      *prev = p;
      *curr = p;
      if (trace) [[unlikely]]
         traceFind(key, false, p, p);
      return false;
   }

   // Looks `key` up: the stored value (through the slot table) and found, or null.
   void* lookup(K const& key, bool& found, void* buffer) { return lookup(key, ops_->keyOps.hash(key), found, buffer); }

   // The same with the key's hash() given.
   void* lookup(K const& key, U32 hash, bool& found, void* buffer) {
      found = false;
      U32 rh = Tolo::Util::reverse(hash);
      U32 n = numBuckets();
      U32 bucket = hash & (n - 1);
      U32 steps = 0;
      U32 ref = buckets_[bucket].load().ref;
      while (!(ref & bucketRefBit)) {
         U32 s = ref;
         checkStep("lookup", ++steps);
         checkOccupied("lookup", s);
         int c = visit(s, rh, key, bucket, n, "lookup");
         if (c == 0) {
            found = true;
            void* v = slots_->getSlotValue(s, buffer);
            TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::lookup() " << ops_->valueOps.toString(*static_cast<VW*>(v))
                                            << " found bucket:" << bucket << " slot:" << s);
            return v;
         }
         if (c < 0) break;
         ref = slots_->link(s).load().ref;
      }
      TOLO_DEBUG(debugHandler(), 8, "WriterHashMap::lookup() " << ops_->keyOps.toString(key) << " not found bucket:" << bucket);
      return nullptr;
   }

   // The first entry in table order at or after the start of `bucket`.
   bool first(U32 bucket, VW& value, IterHint& hint) {
      U32 n = numBuckets();
      U32 ref = buckets_[bucket].load().ref;
      U32 hops = 0;
      while ((ref & bucketRefBit) && ref != endOfTable) {
         if (++hops >= n) {
            std::ostringstream os;
            os << "WriterHashMap::first() has bucket cycle detected, bucketCount: " << hops << " numBuckets: " << n;
            throw Tolo::CorruptionDetectedException(os.str());
         }
         U32 next = ref & ~bucketRefBit;
         verifyNextBucket(bucket, next);
         bucket = next;
         ref = buckets_[bucket].load().ref;
      }
      if (ref == endOfTable) {
         if (bucket != n - 1) {
            std::ostringstream os;
            os << "WriterHashMap::first() thinks we've reached the end "
               << "of the table, but we're in bucket " << bucket << " when there are numBuckets: " << n;
            throw Tolo::CorruptionDetectedException(os.str());
         }
         TOLO_DEBUG(debugHandler(), 8, "WriterHashMap::first() none found!");
         return false;
      }
      U32 s = ref;
      if (!(slots_->versionWord(s) & slotOccupied)) {
         std::ostringstream os;
         os << "WriterHashMap::first() slot: " << s << " from bucket: " << bucket << " not marked as occupied";
         throw Tolo::CorruptionDetectedException(os.str());
      }
      slots_->copySlotValue(s, value);
      K k = ops_->keyOps.key(value);
      U32 h = ops_->keyOps.hash(k);
      if ((h & (n - 1)) != bucket) corruptKey("first", s);
      if (validator_) {
         checkRhash("first", s, h);
         validator_->markOccupied(s);
      }
      hint = IterHint(slots_->versionWord(s), s, bucket);
      TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::first() " << ops_->valueOps.toString(value) << " found at bucket " << bucket);
      return true;
   }

   // The first entry strictly after `key` in table order. The hint is taken only while its slot
   // is unchanged and still holds `key`: a hint left on another entry (or any hint, for a key
   // that is absent) says nothing about where `key` stands, so the search starts from the key.
   bool next(K const& key, VW& value, IterHint& hint) {
      U32 n = numBuckets();
      if (hint.slot < slots_->capacity() && hint.bucket < n && slots_->versionWord(hint.slot) == hint.version) {
         try {
            K hk = slots_->slotKey(hint.slot);
            if (!ops_->keyOps.less(hk, key) && !ops_->keyOps.less(key, hk)) return nextFast(key, hk, value, hint, n);
         } catch (Tolo::CorruptionDetectedException const& e) {
            TOLO_DEBUG(debugHandler(), 5, "WriterHashMap::next() saw exception in fast path: "
                                            << e.what() << ". This might be okay, dropping to slow path to find out");
         }
      }
      ++counters_.nextSlowPath;
      U32 hash = ops_->keyOps.hash(key);
      U32 rh = Tolo::Util::reverse(hash);
      U32 b = hash & (n - 1);
      U32 ref = buckets_[b].load().ref;
      if ((ref & bucketRefBit) && ref != endOfTable) {
         U32 c = ref & ~bucketRefBit;
         verifyNextBucket(b, c);
         return first(c, value, hint);
      }
      if (ref == endOfTable) {
         if (b == n - 1) {
            TOLO_DEBUG(debugHandler(), 8, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " failed");
            return false;
         }
         endOfTableCorruption("next", b, n);
      }
      U32 steps = 0;
      while (!(ref & bucketRefBit)) {
         U32 t = ref;
         checkStep("next", ++steps);
         if (!(slots_->versionWord(t) & slotOccupied)) notOccupied("next", t);
         K tk = slots_->slotKey(t);
         U32 th = ops_->keyOps.hash(tk);
         if ((th & (n - 1)) != b) corruptKey("next", t);
         TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " comparing slot " << t);
         if (compare(rh, key, slots_->rhashWord(t), tk) < 0) {
            checkRhash("next", t, th);
            if (validator_) validator_->markOccupied(t);
            slots_->copySlotValue(t, value);
            hint = IterHint(slots_->versionWord(t), t, b);
            return true;
         }
         TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " next slot " << t);
         ref = slots_->link(t).load().ref;
      }
      if (ref != endOfTable) {
         U32 c = ref & ~bucketRefBit;
         verifyNextBucket(b, c);
         return first(c, value, hint);
      }
      TOLO_DEBUG(debugHandler(), 8, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " failed");
      return false;
   }

   // Raises corruption unless `next` is the successor of `bucket` in bucket order.
   void verifyNextBucket(U32 bucket, U32 next) const {
      U32 n = numBuckets();
      U32 h = n / 2;
      U32 accepted;
      if (bucket < h) {
         accepted = bucket + h;
      } else {
         accepted = BucketTable::successor(bucket, n);
         if (accepted >= n) accepted = 0;
      }
      if (next != accepted) {
         std::ostringstream os;
         os << "WriterHashMap::verifyNextBucket() has bucket: " << bucket << " with next bucket: " << next
            << " and numBuckets: " << n;
         throw Tolo::CorruptionDetectedException(os.str());
      }
   }

   // Doubles the bucket count.
   void growBuckets() {
      U32 n = numBuckets();
      U32 N = 2 * n;
      TOLO_DEBUG(debugHandler(), 2, "WriterHashMap::growBuckets() growing from: " << n << " to: " << N);
      buckets_.resize(N);
      for (U32 i = 0; i < n; ++i) {
         Link* l = &buckets_[i];
         U32 ref = l->load().ref;
         U32 steps = 0;
         bool moved = false;
         while (!(ref & bucketRefBit)) {
            checkStep("growBuckets", ++steps);
            if ((ops_->keyOps.hash(slots_->slotKey(ref)) & (N - 1)) != i) {
               buckets_[i + n].setRefAtomic(ref, 4);
               moved = true;
               break;
            }
            ref = slots_->link(ref).load().ref;
         }
         if (!moved) buckets_[i + n].setRefAtomic(ref, 4);
      }
      if (writerStepHook) writerStepHook("growBuckets.phaseOne");
      buckets_.publishCount(N);
      if (writerStepHook) writerStepHook("growBuckets.published");
      for (U32 i = 0; i < n; ++i) {
         Link* l = &buckets_[i];
         U32 ref = l->load().ref;
         U32 steps = 0;
         while (!(ref & bucketRefBit)) {
            checkStep("growBuckets", ++steps);
            if ((ops_->keyOps.hash(slots_->slotKey(ref)) & (N - 1)) != i) break;
            l = &slots_->link(ref);
            ref = l->load().ref;
         }
         l->setRefAtomic(bucketRefBit | (i + n), 4);
         if (writerStepHook) writerStepHook("growBuckets.cut");
      }
      bucketGrowThreshold = N;
      bucketShrinkThreshold = N / 4;
      ++counters_.bucketGrows;
   }

   // Halves the bucket count.
   void shrinkBuckets() {
      U32 n = numBuckets();
      U32 h = n / 2;
      for (U32 j = 0; j < h; ++j) {
         Link* l = &buckets_[j];
         U32 ref = l->load().ref;
         U32 steps = 0;
         while (!(ref & bucketRefBit)) {
            checkStep("shrinkBuckets", ++steps);
            l = &slots_->link(ref);
            ref = l->load().ref;
         }
         l->setRefAtomic(buckets_[j + h].load().ref, 4);
         if (writerStepHook) writerStepHook("shrinkBuckets.joined");
      }
      buckets_.publishCount(h);
      if (writerStepHook) writerStepHook("shrinkBuckets.published");
      buckets_.resize(h);
      TOLO_DEBUG(debugHandler(), 2, "WriterHashMap::shrinkBuckets() shrunk to numBuckets: " << h << " shrinkBuckets_:"
                                      << (shrinkBuckets_ ? 1 : 0));
      bucketShrinkThreshold = n / 8;
      bucketGrowThreshold = h;
      ++counters_.bucketShrinks;
   }

   // The reference held by `link`, the slot it names when it names one.
   static U32 slotOfRef(U32 ref) { return ref & ~bucketRefBit; }

   U32 bucketGrowThreshold = 0;
   U32 bucketShrinkThreshold = 0;

private:
   // Table order of (rh, key) against a slot's (rhash, key): negative when the key comes first.
   int compare(U32 rh, K const& key, U32 slotRhash, K const& slotKey) const {
      if (rh > slotRhash) return 1;
      if (rh < slotRhash) return -1;
      if (ops_->keyOps.less(slotKey, key)) return 1;
      if (ops_->keyOps.less(key, slotKey)) return -1;
      return 0;
   }

   // The order of (rh, key) against occupied slot s of bucket `bucket`'s chain, as compare(), after
   // the slot's membership check. The slot's key is read only when its rhash equals rh; the
   // membership is then checked with the key's hash (unless it is the key sought, whose bucket is
   // `bucket`) and otherwise with the hash the stored rhash gives (the same for a sound slot), so
   // the keys passed on the way are not hashed again.
   int visit(U32 s, U32 rh, K const& key, U32 bucket, U32 n, char const* op) {
      U32 const srh = slots_->rhashWord(s);
      if (srh != rh) {
         if ((Tolo::Util::reverse(srh) & (n - 1)) != bucket) corruptKey(op, s);
         return rh > srh ? 1 : -1;
      }
      K const sk = slots_->slotKey(s);
      int const c = compare(rh, key, srh, sk);
      // The key sought itself belongs here; another key is checked by its own hash.
      if (c != 0 && (ops_->keyOps.hash(sk) & (n - 1)) != bucket) corruptKey(op, s);
      return c;
   }

   // `hk` is the key of the hinted slot, which is `key`.
   bool nextFast(K const& key, K const& hk, VW& value, IterHint& hint, U32 n) {
      U32 r = slots_->link(hint.slot).load().ref;
      if ((r & bucketRefBit) && r != endOfTable) {
         U32 b = r & ~bucketRefBit;
         verifyNextBucket(hint.bucket, b);
         TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " next bucket " << b
                                         << " using " << hint);
         return first(b, value, hint);
      }
      if (r == endOfTable) {
         if (hint.bucket == n - 1) {
            TOLO_DEBUG(debugHandler(), 8, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " failed");
            return false;
         }
         endOfTableCorruption("next", hint.bucket, n);
      }
      U32 t = r;
      if (!(slots_->versionWord(t) & slotOccupied)) notOccupied("next", t);
      U32 th = ops_->keyOps.hash(slots_->slotKey(t));
      U32 hh = ops_->keyOps.hash(hk);
      if ((th & (n - 1)) != (hh & (n - 1))) corruptKey("next", t);
      if (validator_) {
         checkRhash("next", t, th);
         validator_->markOccupied(t);
      }
      slots_->copySlotValue(t, value);
      hint.slot = t;
      hint.version = slots_->versionWord(t);
      TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::next() " << ops_->keyOps.toString(key) << " success "
                                      << ops_->valueOps.toString(value) << " using " << hint
                                      << ", saving new slot hint " << t);
      return true;
   }

   using Entry = typename SlotTableT::Entry;

   // The bits of an rhash that name its bucket among n buckets (the top log2(n) bits; n is a
   // power of two, and the high bit set beside it only keeps the count of zeros defined).
   static U32 topBits(U32 n) { return ~(~0u >> std::countr_zero(n | 0x80000000u)); }

   // The order of (rh, key) against slot s, entry `e` of bucket `bucket`'s chain, whose stored
   // rhash equals rh, as compare(): the keys decide. Another key with the same rhash is checked
   // to belong to the bucket by its own hash.
   int orderOfSameRhash(K const& key, Entry const& e, U32 bucket, U32 n, char const* op, U32 s) {
      K const sk = slots_->entryKey(e);
      int c = 0;
      if (ops_->keyOps.less(sk, key)) {
         c = 1;
      } else if (ops_->keyOps.less(key, sk)) {
         c = -1;
      } else {
         return 0;
      }
      checkMember(sk, bucket, n, op, s);
      return c;
   }
   // Raises the corrupt-key report unless `k` belongs to `bucket`.
   [[gnu::noinline]] void checkMember(K const& k, U32 bucket, U32 n, char const* op, U32 s) {
      if ((ops_->keyOps.hash(k) & (n - 1)) != bucket) corruptKey(op, s);
   }

   [[noreturn, gnu::noinline, gnu::cold]] void chainCycle(char const* op, U32 steps) const {
      std::ostringstream os;
      os << "WriterHashMap::" << op << "() hash chain cycle detected, "
         << "slotCount:" << steps << " capacity:" << slots_->capacity();
      throw Tolo::CorruptionDetectedException(os.str());
   }
   [[gnu::noinline, gnu::cold]] void traceStep(K const& key, U32 s) {
      TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::find() " << ops_->keyOps.toString(key) << " next curr:" << s);
   }

   void checkStep(char const* op, U32 steps) const {
      if (steps > slots_->capacity()) [[unlikely]]
         chainCycle(op, steps);
   }
   void checkOccupied(char const* op, U32 s) {
      if (!(slots_->versionWord(s) & slotOccupied)) notOccupied(op, s);
   }
   [[noreturn, gnu::noinline, gnu::cold]] static void notOccupied(char const* op, U32 s) {
      std::ostringstream os;
      os << "WriterHashMap::" << op << "() slot: " << s << " not marked as occupied";
      throw Tolo::CorruptionDetectedException(os.str());
   }
   [[noreturn, gnu::noinline, gnu::cold]] static void corruptKey(char const* op, U32 s) {
      std::ostringstream os;
      os << "WriterHashMap::" << op << "() corrupt key detected, slot: " << s;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   [[noreturn]] static void endOfTableCorruption(char const* op, U32 bucket, U32 n) {
      std::ostringstream os;
      os << "WriterHashMap::" << op << "() thinks we've reached "
         << "the end of the table, but we're in bucket " << bucket << " when there are numBuckets: " << n;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   void checkRhash(char const* op, U32 s, U32 hash) {
      U32 stored = slots_->rhashWord(s);
      U32 computed = Tolo::Util::reverse(hash);
      if (stored != computed) {
         std::ostringstream os;
         os << "WriterHashMap::" << op << "() corrupt rhash detected, slot: " << s << " slot.rhash:" << std::hex
            << stored << " rhash:" << computed;
         throw Tolo::CorruptionDetectedException(os.str());
      }
   }
   [[gnu::noinline, gnu::cold]] void traceFind(K const& key, bool found, Link* prev, Link* curr) {
      TOLO_DEBUG(debugHandler(), 9, "WriterHashMap::find() " << ops_->keyOps.toString(key)
                                      << (found ? " found curr:" : " not found curr:")
                                      << (prev->load().ref & ~bucketRefBit) << " next:"
                                      << (curr->load().ref & ~bucketRefBit));
   }

   BucketWriterTable buckets_;
   Writer::Counters& counters_;
   OpsT* ops_;
   bool shrinkBuckets_;
   SlotTableT* slots_;
   ValidatorT* validator_ = nullptr;
};

} // namespace Glima
