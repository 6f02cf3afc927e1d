// Glima::GlimaReader: the direct lock-free reader of a shared-memory table.
//
// It maps the writer's bucket region, slots region and (variable-size values) slab files
// read-only and walks the writer's live hash chains without a lock, while the writer changes
// them in another process. Its rules:
//   - every link is read with one atomic 64-bit load, and a decision taken on a slot (found,
//     absent, advance) is trusted only once the link through which the slot was reached still
//     holds the version it had when it was loaded; otherwise the walk restarts from the bucket
//     (counted as a chain restart);
//   - a value is trusted only when the slot's version word is unchanged after the copy (the slot
//     reader table copies from the lookaside image while a slot is being rewritten);
//   - a walk that meets something a sound table cannot hold (a cycle, a key in the wrong bucket,
//     an unoccupied slot that is still linked, an index past the mapping) raises
//     Tolo::CorruptionDetectedException; lookup, first and next first remap the regions the writer
//     may have resized meanwhile and try again, so only an inconsistency that survives a fresh
//     mapping reaches the caller.
// Chains are sorted by (bit-reversed hash, key) and linked into one list in bucket order (the
// order of the bucket numbers' bit-reversed values); iteration follows that list.
//
// A key belongs to the chain of bucket b when its hash modulo the bucket count N, N / 2 or 2 N is
// b: the writer may be halving or doubling the buckets while the reader walks.
#pragma once
#include <cstring>
#include <sstream>
#include <string>
#include "Glima/BucketTable.h"
#include "Glima/GlimaBase.h"
#include "Glima/SlotReader.h"
#include "Glima/Util.h"
#include "Mem/Atomics.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

// The parts of the reader that do not depend on the key and value types.
struct GlimaReaderBase {
   using Link = BucketTable::Link;
   static constexpr U32 bucketRefBit = 0x80000000u;
   static constexpr U32 endOfTable = 0xFFFFFFFFu;
   static constexpr U32 noSlot = 0xFFFFFFFFu;

   // The successor of bucket b in bucket order among 2^bits buckets, modulo 2^bits.
   static U32 successor(U32 b, U32 bits);
   // Raises Tolo::CorruptionDetectedException unless `next` follows `bucket` in bucket order for
   // the mapped count, half of it or double of it.
   static void verifyNextBucket(U32 bucket, U32 next, U32 numBuckets);
   // Whether a key of hash `h` may sit in bucket b's chain with `n` buckets mapped.
   static bool member(U32 h, U32 b, U32 n) {
      return (h & (n - 1)) == b || (n > 1 && (h & (n / 2 - 1)) == b) || (h & (2 * n - 1)) == b;
   }
   [[noreturn]] static void corrupt(std::string const& text);
   // "Hardware does not support Atomics" at level 0, then Tolo::InvalidInitializeException.
   static void checkAtomics(Tolo::Platform::DebugHandler& handler);
};

template <typename K, typename V, typename OpsT>
class GlimaReader : public Tolo::Debuggable, public GlimaBase<K, V, OpsT>, private GlimaReaderBase {
public:
   using Slots = SlotReaderTable<K, V, OpsT>;
   static constexpr bool variableSize = OpsT::variableSize;
   // Room a caller's buffer must have for one stored value.
   static constexpr U32 bufferSize = Slots::bufferSize;

   GlimaReader(Tolo::Platform::DebugHandler& handler, char const* name, OpsT const& ops)
      : Tolo::Debuggable(handler, "GlimaReader"), ops_(ops), scratch_(ops_.valueOps.defaultValue()),
        root_(handler, name, true), buckets_(handler, root_), slots_(handler, root_, ops_) {
      // For variable-size values: the slab reader allocator with one slab reader per size class
      // (asserts when the bundle already holds one).
      slots_.initStorage();
   }
   ~GlimaReader() override { detach(); }

   bool initialize() override {
      checkAtomics(debugHandler());
      if (attached_) return true;
      if (!buckets_.attach()) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaReader::initialize() failed to attach to buckets");
         return false;
      }
      if (!slots_.attach()) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaReader::initialize() failed to attach to slots");
         buckets_.detach();
         return false;
      }
      slots_.versionAnchorReset();
      SharedMem::GorvaId gorva = SharedMem::GorvaFile(debugHandler(), root_).read();
      if (!gorva) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaReader::initialize() failed to read gorva file");
         unmap();
         return false;
      }
      std::string reason;
      if (!buckets_.validate(gorva, reason)) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaReader::initialize() failed to validate buckets");
         Util::writeCorruptionFile(debugHandler(), root_, reason);
         unmap();
         return false;
      }
      if (!slots_.validate(gorva, reason)) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaReader::initialize() failed to validate slots");
         Util::writeCorruptionFile(debugHandler(), root_, reason);
         unmap();
         return false;
      }
      try {
         slots_.doResize();
      } catch (Tolo::Exception const& e) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaReader::initialize() failed to attach to slots " << e.what());
         unmap();
         return false;
      }
      if (auto* slabs = slots_.slabs()) slabs->gorvaIs(gorva);
      gorva_ = gorva;
      attached_ = true;
      TOLO_DEBUG(debugHandler(), 1, "GlimaReader::initialize() success " << root_.path() << " capacity: "
                                       << capacity() << " gorvaId: " << gorva_);
      return true;
   }

   void detach() override {
      if (!attached_) {
         TOLO_DEBUG(debugHandler(), 5, "GlimaReader::detach() already detached");
         return;
      }
      unmap();
      attached_ = false;
      TOLO_DEBUG(debugHandler(), 1, "GlimaReader::detach() " << root_.path() << " detached");
   }

   // A lookup of a fixed-size table first walks the chain in one straight pass (quickLookup)
   // that trusts only the ordinary case; whatever else it meets is decided by the full walk.
   [[gnu::flatten]] V const* lookup(K const& key, bool& found, void* buffer) const override {
      if constexpr (!variableSize) {
         return quickLookup(key, found, buffer);
      } else {
         return fullLookup(key, found, buffer);
      }
   }

   // Every lookup case: restarts, remaps, stale mappings and corruption reports.
   [[gnu::noinline]] V const* fullLookup(K const& key, bool& found, void* buffer) const {
      for (;;) {
         V const* result = nullptr;
         bool gone = false;
         try {
            result = doLookup(key, found, buffer);
         } catch (Tolo::CorruptionDetectedException const& e) {
            if (doResize()) continue;
            if (!stale("lookup", e)) throw;
            found = false;
            gone = true;
         }
         if (!gone && remapAfterResult()) continue;
         if (found) return result;
         slots_.versionAnchorReset();
         if (buffer) copyOut(ops_.valueOps.defaultValue(), buffer);
         return &ops_.valueOps.defaultValue();
      }
   }

   bool first(V& value, IterHint& hint) const override {
      for (;;) {
         bool got;
         try {
            got = buckets_.numBuckets() != 0 && doFirst(0, value, hint);
         } catch (Tolo::CorruptionDetectedException const& e) {
            if (doResize()) continue;
            if (!stale("first", e)) throw;
            nothingFound(value);
            return false;
         }
         if (remapAfterResult()) continue;
         if (!got) nothingFound(value);
         return got;
      }
   }

   bool next(K const& key, V& value, IterHint& hint) const override {
      for (;;) {
         bool got;
         try {
            got = doNext(key, value, hint);
         } catch (Tolo::CorruptionDetectedException const& e) {
            if (doResize()) {
               hint.bucket = IterHint::none;
               continue;
            }
            if (!stale("next", e)) throw;
            nothingFound(value);
            return false;
         }
         if (remapAfterResult()) {
            hint.bucket = IterHint::none;
            continue;
         }
         if (!got) nothingFound(value);
         return got;
      }
   }

   U32 members() const override { return slots_.members(); }
   U32 minSize() const override { return 0; }
   U32 maxSize() const override { return slots_.attached() ? slots_.snapshotHeader().maxSlots : 0; }
   U32 capacity() const override { return slots_.capacity(); }
   GlimaType type() const override { return reader; }
   int mountStatus() const override { return attached_ ? 1 : 0; }
   bool quiesced() const override { return attached_; }
   SharedMem::GorvaId gorvaId() const override { return gorva_; }
   RootPath rootPath() const override { return root_; }
   std::string glimaName() const override { return root_.glimaName(); }

   Reader::Counters readerCounters() const override {
      Reader::Counters c = counters_;
      c.lookasideReads = slots_.counters().lookasideReads;
      c.slotRemaps = slots_.counters().remaps;
      c.slotResizes = slots_.counters().resizes;
      c.slotsMappedSize = slots_.mappedSize();
      c.bucketsMappedSize = buckets_.mappedSize();
      if (auto* slabs = slots_.slabs()) {
         for (U32 i = 0; i < Writer::Counters::numSlabs; ++i) {
            if (Trund::SlabReader const* slab = slabs->built(i)) {
               c.slabReads[i] = slab->reads();
               c.slabMappedSize[i] = slab->mappedSize();
            }
         }
      }
      return c;
   }
   // Whether the table's values live in slabs (a variable-size table).
   bool hasSlabs() const { return slots_.slabs() != nullptr; }
   Mem::CacheVersionAnchor getCacheVersionAnchor() const override { return slots_.versionAnchor().cache(); }
   void validateVersionAnchor() const override { slots_.versionAnchor().validate(); }
   // The two position records a shadow store keeps in its reader: the last-read record (where the
   // slot read last lies, the anchor above) and the lookup hint (free for the store's own use).
   // Both follow the slots region when it moves.
   Mem::VersionAnchor& lastReadRecord() const { return slots_.versionAnchor(); }
   Mem::VersionAnchor& lookupHint() const { return slots_.secondAnchor(); }

   // Remaps the slots region when the writer resized it and the buckets when the writer changed
   // their count; true when something was remapped.
   bool doResize() const {
      bool slotsRemapped = slots_.doResize();
      if (buckets_.attached() && buckets_.checkResize()) {
         buckets_.doResize();
         counters_.bucketResizes += 1;
         return true;
      }
      return slotsRemapped;
   }

   // The entry of one slot by index (for the shadow stores): true when the slot is occupied, the
   // value in `value` (and its stored bytes in `buffer` when given). Raises on corruption that a
   // remap does not cure, the remap's own included (a slots header claiming more slots than the
   // file holds): the slot is then not known to be empty. A table that changed under the reader
   // answers absence.
   // `rhash`, when given, receives the reversed hash the slot stores beside the value (read
   // under the same version check; meaningful only when the slot is occupied).
   // Inline: a synchronisation reads every slot through it.
   [[gnu::always_inline]] bool getValue(U32 slotIndex, V& value, void* buffer = nullptr, U32* rhash = nullptr) const {
      for (;;) {
         U32 version = 0;
         try {
            if (slotIndex < slots_.capacity()) {
               SlotRead const read = slots_.getValue(slotIndex, value, buffer);
               version = read.version;
               if (rhash != nullptr) *rhash = read.rhash;
            }
            if (remapAfterResult()) continue;
         } catch (Tolo::CorruptionDetectedException const& e) {
            if (remapAfterFault("getValue")) continue;
            if (!stale("getValue", e)) throw;
            version = 0;
         }
         if (!(version & slotOccupied)) {
            slots_.versionAnchorReset();
            if (buffer) copyOut(ops_.valueOps.defaultValue(), buffer);
            return false;
         }
         return true;
      }
   }

   // The same without raising, for the key-only shadow store: a slot at or beyond the writer's
   // slot count, or one that cannot be read consistently even after a remap, reads as free.
   bool safeValue(U32 slotIndex, V& value, void* buffer = nullptr) const {
      U32 const shmemCapacity = writerSlotCount();
      if (slotIndex >= shmemCapacity) {
         TOLO_DEBUG(debugHandler(), 5, "GlimaReader::safeValue() slotIndex:" << slotIndex << " shmemCapacity:"
                                          << shmemCapacity << ", returning not found");
         slots_.versionAnchorReset();
         return false;
      }
      for (;;) {
         try {
            return getValue(slotIndex, value, buffer);
         } catch (Tolo::CorruptionDetectedException const&) {
            if (doResize()) continue;
            TOLO_DEBUG(debugHandler(), 5,
                       "GlimaReader::safeValue() unable to retrieve slotIndex:" << slotIndex << ", returning not found");
            slots_.versionAnchorReset();
            return false;
         }
      }
   }

   // Maps in the pages of every slot now mapped, before a walk that reads them all.
   void prefaultSlots() const { slots_.prefault(); }

   // The reversed hash slot `slotIndex` holds at this moment, unchecked (a hint for what to load
   // next, never a result); false for a slot beyond the mapping.
   bool storedRhash(U32 slotIndex, U32& rhash) const {
      unsigned char const* p = slots_.slotOrNull(slotIndex);
      if (p == nullptr) return false;
      rhash = Mem::Atomics::loadRelaxed32(p + 12);
      return true;
   }

   // A key-shadow entry whose slot the writer has reused for another key.
   void keyMismatchIs() const { counters_.keyMismatches += 1; }

   // Whether the mapping no longer shows the table this reader mounted: a region lost or changed
   // its identity (the writer is formatting the table again) or the identity file names another
   // identity. Something a sound table cannot hold, met by a walk over such a mapping, was a
   // stale or torn read of a table going away, not corruption: the operation answers absence and
   // the reader remounts when the identity file changes.
   bool stale(char const* operation, Tolo::Exception const& met) const {
      bool gone = !slots_.attached() || !buckets_.attached() ||
                  Mem::Atomics::load32(&static_cast<SlotRegionHeader const*>(slots_.base())->gorva) != gorva_.value() ||
                  Mem::Atomics::load32(&buckets_.header()->gorva) != gorva_.value() ||
                  SharedMem::GorvaFile(debugHandler(), root_).read() != gorva_;
      if (gone) {
         TOLO_DEBUG(debugHandler(), 2, "GlimaReader::" << operation << "() " << root_.path()
                                         << " changed under the reader: " << met.what());
      }
      return gone;
   }

   // doResize() after a read met something a sound table cannot hold: true when it remapped (read
   // again). What the remap itself meets on the table still mounted (a slots header claiming more
   // slots than the file holds) is raised; on a table that changed under the reader it answers
   // false, as for nothing remapped.
   bool remapAfterFault(char const* operation) const {
      try {
         return doResize();
      } catch (Tolo::CorruptionDetectedException const& e) {
         if (!stale(operation, e)) throw;
         return false;
      }
   }

   // The slot count in the writer's header (0 while the slots region is not mapped).
   U32 writerSlotCount() const {
      if (!slots_.attached()) return 0;
      return static_cast<SlotRegionHeader const*>(slots_.base())->numSlots.load().ref;
   }

   Slots const& slotTable() const { return slots_; }
   BucketReaderTable const& bucketTable() const { return buckets_; }

private:
   K keyOf(V const& value, void const* buffer) const {
      if constexpr (variableSize) {
         if (buffer) {
            K k;
            std::memcpy(static_cast<void*>(&k), buffer, sizeof(K));
            return k;
         }
      }
      return ops_.keyOps.key(value);
   }
   void copyOut(V const& value, void* buffer) const {
      if constexpr (variableSize) {
         OpsT::Marshalling::serialize(value, buffer);
      } else {
         std::memcpy(buffer, static_cast<void const*>(&value), sizeof(V));
      }
   }
   // After a result: remap what the writer resized; true when the operation must start again.
   bool remapAfterResult() const {
      bool const slotsRemapped = slots_.resizePending() && slots_.doResize();
      if (buckets_.attached() && buckets_.checkResize()) {
         buckets_.doResize();
         counters_.bucketResizes += 1;
         return true;
      }
      return slotsRemapped;
   }
   void nothingFound(V& value) const {
      value = ops_.valueOps.defaultValue();
      slots_.versionAnchorReset();
   }
   void unmap() {
      buckets_.detach();
      slots_.detach();
   }
   // Whether the link a walk came through still holds the version it had when it was loaded and,
   // when it is a slot's link, that slot still holds the version it had when it was visited. The
   // second test matters because the writer's compaction clears a moved slot without touching its
   // link: a walk standing on such a slot could otherwise follow its stale link to a slot freed
   // later and report a false corruption.
   bool held(Link const* ref, U32 linkVersion, U32 slot, U32 slotVersion) const {
      if (ref->loadVersion() != linkVersion) return false;
      return slot == noSlot || slots_.loadVersion(slot) == slotVersion;
   }

   // (rhash, key) of a slot against the wanted one: negative when the slot orders before it.
   int order(U32 slotRhash, K const& slotKey, U32 r, K const& key) const {
      if (slotRhash != r) return slotRhash < r ? -1 : 1;
      if (ops_.keyOps.less(slotKey, key)) return -1;
      if (ops_.keyOps.less(key, slotKey)) return 1;
      return 0;
   }
   void checkMember(K const& slotKey, U32 b, U32 n, char const* prefix, char const* bucketText) const {
      if (member(ops_.keyOps.hash(slotKey), b, n)) return;
      std::ostringstream os;
      os << prefix << ops_.keyOps.toString(slotKey) << bucketText << b;
      corrupt(os.str());
   }
   void checkResize() const {
      if (!buckets_.checkResize()) return;
      std::ostringstream os;
      os << "BucketReader::checkResize() found mismatch, local "
         << "numBuckets:" << buckets_.mappedCount() << " header numBuckets:" << buckets_.headerCount();
      corrupt(os.str());
   }

   // One read of slot s during a lookup walk: its version word and rhash as one consistent read
   // and, unless the slot is unoccupied, its order against the wanted (r, key). The slot's key is
   // read (into `slotKey`, with keyRead set) only when its rhash equals r, or always where the
   // value must be copied to find its key (variable-size values, a slot inside its LOOKASIDE
   // window); the value of the entry found is copied once, into `buffer` or the scratch value.
   struct Visit {
      U32 version;
      U32 rhash;
      int order;
      bool keyRead;
   };
   Visit visit(U32 s, U32 r, K const& key, void* buffer, K& slotKey) const {
      if constexpr (!variableSize) {
         static_assert(alignof(V) <= 8, "a slot's value field is 8-byte aligned");
         unsigned char const* slot = slots_.slotBytes(s);
         auto const* versionWord = reinterpret_cast<U32 const*>(slot + 8);
         for (;;) {
            U32 const v = loadVersionWord(versionWord);
            if (v & slotLookaside) break;
            Visit out{v, 0, 0, false};
            std::memcpy(&out.rhash, slot + 12, sizeof(U32));
            if ((v & slotOccupied) && out.rhash == r) {
               slotKey = ops_.keyOps.key(*reinterpret_cast<V const*>(slot + 16));
               out.keyRead = true;
            }
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (loadVersionWord(versionWord) != v) continue;
            if (!(v & slotOccupied)) return out;
            out.order = out.keyRead ? order(out.rhash, slotKey, r, key) : (out.rhash < r ? -1 : 1);
            if (out.order != 0) return out;
            void* dest = buffer ? buffer : static_cast<void*>(&scratch_);
            std::memcpy(dest, slot + 16, sizeof(V));
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (loadVersionWord(versionWord) != v) continue;
            slots_.anchorIs(versionWord, v);
            return out;
         }
      }
      SlotRead rd = slots_.getValue(s, scratch_, buffer);
      slotKey = keyOf(scratch_, buffer);
      Visit out{rd.version, rd.rhash, 0, true};
      if (rd.version & slotOccupied) out.order = order(rd.rhash, slotKey, r, key);
      return out;
   }
   // The key slot s holds now, for the text of a fault.
   K keyAt(U32 s) const {
      slots_.getValue(s, scratch_, nullptr);
      return ops_.keyOps.key(scratch_);
   }
   // A visited slot must belong to bucket b's chain: by its key's hash where the key was read,
   // by the hash its stored rhash gives otherwise (the same for a sound slot).
   void checkVisited(Visit const& vs, K const& slotKey, U32 s, U32 b, U32 n) const {
      U32 const hs = vs.keyRead ? ops_.keyOps.hash(slotKey) : Tolo::Util::reverse(vs.rhash);
      if (member(hs, b, n)) [[likely]]
         return;
      std::ostringstream os;
      os << "GlimaReader::doLookup() corrupt key detected key:" << ops_.keyOps.toString(vs.keyRead ? slotKey : keyAt(s))
         << " bucketIndex:" << b;
      corrupt(os.str());
   }

   // Whether the writer resized the slots region or changed the bucket count since this reader
   // mapped them, in one test; both regions must be mapped.
   bool remapPending() const {
      U32 const slotsMoved = Mem::Atomics::load32(&static_cast<SlotRegionHeader const*>(slots_.base())->numSlots.version) ^
                             slots_.mappedVersion().version;
      U32 const bucketsMoved = buckets_.header()->numBuckets.loadVersion() ^ buckets_.mappedCount().version;
      return (slotsMoved | bucketsMoved) != 0;
   }

   // The lookup of a fixed-size table in the ordinary case, in one pass without calls but the
   // key's hash(): a mapping that needs no remap, a chain whose links hold while it is walked,
   // occupied slots that are not being rewritten, every visited slot in its bucket by the count
   // mapped, and no other key of the same hash before the answer. It trusts what doLookup()
   // trusts, by the same checks, in the same order. Everything else (a slot in its LOOKASIDE
   // window or unoccupied, a link or a version that changed, an index past the mapping, a key of
   // equal hash, a membership that only half or double the count explains, a pending remap) goes
   // to fullLookup(), which starts over and decides it; nothing is reported from here. The
   // per-table state is read once into locals: a remap happens only in this thread, and only on
   // the full path.
   [[gnu::always_inline]] V const* quickLookup(K const& key, bool& found, void* buffer) const {
      constexpr std::size_t slotSize = Slots::Table::slotSize;
      U32 const n = buckets_.numBuckets();
      U32 const cap = slots_.capacity();
      // A count of 0 is what a detached table maps; with both counts set both regions are mapped.
      if (n == 0 || cap == 0) [[unlikely]]
         return fullLookup(key, found, buffer);
      Link const* const links = buckets_.firstLink();
      unsigned char const* const slots = slots_.firstSlot();
      U32 const bucketBits = buckets_.rhashMask();
      U32 const h = ops_.keyOps.hash(key);
      Walk w{links + (h & (n - 1)), nullptr, 0, 0};
      U64 word = Mem::Atomics::load64(w.ref);
      w.linkVersion = static_cast<U32>(word);
      // The reversed hash is first needed once the slot is read: it is computed after the
      // bucket's load, so that the load is issued as early as the hash allows.
      U32 const r = Tolo::Util::reverse(after(h, word));
      U32 walked = 0;
      for (;;) {
         U32 const s = static_cast<U32>(word >> 32);
         if (s & bucketRefBit) break;
         if (s >= cap || ++walked > cap) [[unlikely]]
            return retry(key, found, buffer, w);
         unsigned char const* const slot = slots + std::size_t(s) * slotSize;
         __builtin_prefetch(slot + slotSize - 1);
         auto const* const versionWord = reinterpret_cast<U32 const*>(slot + 8);
         U32 const v = loadVersionWord(versionWord);
         U32 rh;
         std::memcpy(&rh, slot + 12, sizeof(U32));
         if ((v & (slotOccupied | slotLookaside)) != slotOccupied) [[unlikely]]
            return retry(key, found, buffer, w);
         if (rh == r) {
            V const& stored = *reinterpret_cast<V const*>(slot + 16);
            if (order(rh, ops_.keyOps.key(stored), r, key) != 0) [[unlikely]]
               return retry(key, found, buffer, w);
            void* const dest = buffer ? buffer : static_cast<void*>(&scratch_);
            std::memcpy(dest, slot + 16, sizeof(V));
            __atomic_thread_fence(__ATOMIC_ACQUIRE);
            if (loadVersionWord(versionWord) != v || !w.held() || remapPending()) [[unlikely]]
               return retry(key, found, buffer, w);
            slots_.anchorIs(versionWord, v);
            found = true;
            return static_cast<V const*>(dest);
         }
         __atomic_thread_fence(__ATOMIC_ACQUIRE);
         if (loadVersionWord(versionWord) != v || ((rh ^ r) & bucketBits) != 0) [[unlikely]]
            return retry(key, found, buffer, w);
         if (rh > r) {
            if (!w.held()) [[unlikely]]
               return retry(key, found, buffer, w);
            return quickMiss(key, found, buffer, w);
         }
         auto const* const slotLink = reinterpret_cast<Link const*>(slot);
         U64 const next = Mem::Atomics::load64(slotLink);
         if (!w.held()) [[unlikely]]
            return retry(key, found, buffer, w);
         w = Walk{slotLink, versionWord, static_cast<U32>(next), v};
         word = next;
      }
      U32 const end = static_cast<U32>(word >> 32);
      if (end != endOfTable && (end & ~bucketRefBit) >= n) [[unlikely]]
         return retry(key, found, buffer, w);
      return quickMiss(key, found, buffer, w);
   }
   // `v`, for the compiler only available once `dependency` is: what is computed from the result
   // is placed after what gives `dependency` (no instruction is emitted, the processor sees no
   // dependency).
   static U32 after(U32 v, U64 dependency) {
#if defined(__GNUC__)
      __asm__("" : "+r"(v) : "r"(dependency));
#endif
      return v;
   }
   // Where the straight pass stands: the link it came through and the version that link held
   // when loaded, and the version word of the slot holding that link (none for a bucket's) with
   // the version the slot had when visited.
   struct Walk {
      Link const* ref;
      U32 const* slotWord;
      U32 linkVersion;
      U32 slotVersion;
      // held() for the straight pass: a plain 32-bit re-read of the link's version.
      bool held() const {
         if (loadVersionWord(&ref->version) != linkVersion) return false;
         return slotWord == nullptr || loadVersionWord(slotWord) == slotVersion;
      }
   };
   // An absence the straight pass found: trusted once no remap is pending.
   [[gnu::always_inline]] V const* quickMiss(K const& key, bool& found, void* buffer, Walk const& w) const {
      if (remapPending()) [[unlikely]]
         return retry(key, found, buffer, w);
      found = false;
      slots_.versionAnchorReset();
      if (buffer) copyOut(ops_.valueOps.defaultValue(), buffer);
      return &ops_.valueOps.defaultValue();
   }
   // The full lookup, for what the straight pass did not decide. When the link the pass came
   // through (or the slot holding it) changed, the pass was a walk started again: a restart.
   [[gnu::noinline, gnu::cold]] V const* retry(K const& key, bool& found, void* buffer, Walk const& w) const {
      if (!w.held()) counters_.chainRestarts += 1;
      return fullLookup(key, found, buffer);
   }

   // A miss is trusted only once the bucket count is unchanged: lookup() checks that, with the
   // slot count, after every result.
   V const* doLookup(K const& key, bool& found, void* buffer) const {
      found = false;
      U32 const n = buckets_.numBuckets();
      if (n == 0) {
         TOLO_DEBUG(debugHandler(), 5, "GlimaReader::doLookup() bucket table detached");
         return &ops_.valueOps.defaultValue();
      }
      U32 const h = ops_.keyOps.hash(key);
      U32 const b = h & (n - 1);
      U32 const r = Tolo::Util::reverse(h);
      U32 const cap = capacity();
   restart:
      Link const* refAddr = &buckets_[b];
      Link cur = refAddr->load();
      U32 refSlot = noSlot, refSlotVersion = 0;
      U32 walked = 0;
      while (!(cur.ref & bucketRefBit)) {
         U32 const s = cur.ref;
         if (++walked > cap) [[unlikely]] {
            std::ostringstream os;
            os << "GlimaReader::doLookup() hash chain cycle detected, "
               << "slotCount:" << walked << " capacity:" << cap;
            corrupt(os.str());
         }
         K slotKey;
         Visit const vs = visit(s, r, key, buffer, slotKey);
         if (!(vs.version & slotOccupied)) [[unlikely]] {
            if (held(refAddr, cur.version, refSlot, refSlotVersion)) {
               std::ostringstream os;
               os << "GlimaReader::doLookup() slot:" << s << " not marked as occupied key:"
                  << ops_.keyOps.toString(vs.keyRead ? slotKey : keyAt(s));
               corrupt(os.str());
            }
            counters_.chainRestarts += 1;
            goto restart;
         }
         if (vs.order < 0) {
            Link const* slotLink = &slots_.link(s);
            Link next = slotLink->load();
            if (!held(refAddr, cur.version, refSlot, refSlotVersion)) {
               counters_.chainRestarts += 1;
               goto restart;
            }
            checkVisited(vs, slotKey, s, b, n);
            refAddr = slotLink;
            refSlot = s;
            refSlotVersion = vs.version;
            cur = next;
            continue;
         }
         if (!held(refAddr, cur.version, refSlot, refSlotVersion)) {
            counters_.chainRestarts += 1;
            goto restart;
         }
         if (vs.order > 0) {
            checkVisited(vs, slotKey, s, b, n);
            return &ops_.valueOps.defaultValue();
         }
         found = true;
         return buffer ? static_cast<V const*>(buffer) : &scratch_;
      }
      if (cur.ref != endOfTable) (void)buckets_[cur.ref & ~bucketRefBit];
      return &ops_.valueOps.defaultValue();
   }

   // The first entry at or after `bucket` in bucket order.
   bool doFirst(U32 bucket, V& value, IterHint& hint) const {
      U32 const n = buckets_.numBuckets();
      U32 b = bucket;
      Link const* refAddr = &buckets_[b];
      Link cur = refAddr->load();
      U32 hops = 0;
      for (;;) {
         while ((cur.ref & bucketRefBit) && cur.ref != endOfTable) {
            if (++hops >= n) {
               std::ostringstream os;
               os << "GlimaReader::first() has bucket cycle detected, bucketCount: " << hops
                  << " numBuckets: " << n;
               corrupt(os.str());
            }
            U32 const nb = cur.ref & ~bucketRefBit;
            verifyNextBucket(b, nb, n);
            b = nb;
            refAddr = &buckets_[b];
            cur = refAddr->load();
         }
         if (cur.ref == endOfTable) {
            verifyNextBucket(b, 0, n);
            TOLO_DEBUG(debugHandler(), 8, "GlimaReader::first() none found!");
            return false;
         }
         U32 const s = cur.ref;
         SlotRead rd = slots_.getValue(s, value, nullptr);
         if (refAddr->loadVersion() != cur.version) {
            counters_.chainRestarts += 1;
            cur = refAddr->load();
            continue;
         }
         K const slotKey = ops_.keyOps.key(value);
         if (!(rd.version & slotOccupied)) {
            std::ostringstream os;
            os << "GlimaReader::first() slot:" << s << " not marked as occupied key:"
               << ops_.keyOps.toString(slotKey);
            corrupt(os.str());
         }
         checkMember(slotKey, b, n, "GlimaReader::first() corrupt key detected, key:", " bucket:");
         hint = IterHint(rd.version, s, b);
         TOLO_DEBUG(debugHandler(), 9, "GlimaReader::first() slot:" << s << " bucket:" << b);
         return true;
      }
   }

   bool doNext(K const& key, V& value, IterHint& hint) const {
      U32 const n = buckets_.numBuckets();
      if (n == 0) return false;
      U32 const cap = capacity();
      if (hint.slot < cap && hint.bucket < n && slots_.loadVersion(hint.slot) == hint.version) {
         Link const* hinted = &slots_.link(hint.slot);
         Link next = hinted->load();
         if (!(next.ref & bucketRefBit)) {
            U32 const t = next.ref;
            SlotRead rd = slots_.getValue(t, value, nullptr);
            K const slotKey = ops_.keyOps.key(value);
            bool const linkHeld = held(hinted, next.version, hint.slot, hint.version);
            if (!(rd.version & slotOccupied) && linkHeld) {
               std::ostringstream os;
               os << "GlimaReader::doNext() slot:" << t << " not marked as occupied key:"
                  << ops_.keyOps.toString(slotKey);
               corrupt(os.str());
            }
            if (linkHeld && (rd.version & slotOccupied)) {
               checkMember(slotKey, hint.bucket, n, "GlimaReader::doNext() corrupt key detected key:", " bucketIndex ");
               hint = IterHint(rd.version, t, hint.bucket);
               TOLO_DEBUG(debugHandler(), 9, "GlimaReader::doNext() fast slot:" << t);
               return true;
            }
         } else if (held(hinted, next.version, hint.slot, hint.version)) {
            // The chain's end is the hinted slot's only while the slot still holds that entry: a
            // slot freed and taken again in another chain between the two loads ends that chain.
            if (next.ref == endOfTable) {
               verifyNextBucket(hint.bucket, 0, n);
               return false;
            }
            U32 const nb = next.ref & ~bucketRefBit;
            verifyNextBucket(hint.bucket, nb, n);
            return doFirst(nb, value, hint);
         }
      }
      // Slow path: find where `key` stands and answer the entry after it.
      counters_.staleHints += 1;
      U32 const h = ops_.keyOps.hash(key);
      U32 const b = h & (n - 1);
      U32 const r = Tolo::Util::reverse(h);
   restart:
      Link const* refAddr = &buckets_[b];
      Link cur = refAddr->load();
      U32 refSlot = noSlot, refSlotVersion = 0;
      U32 walked = 0;
      while (!(cur.ref & bucketRefBit)) {
         U32 const s = cur.ref;
         if (++walked > cap) {
            std::ostringstream os;
            os << "GlimaReader::doNext() hash chain cycle detected, slotCount:" << walked << " capacity:" << cap;
            corrupt(os.str());
         }
         SlotRead rd = slots_.getValue(s, value, nullptr);
         K const slotKey = ops_.keyOps.key(value);
         if (!(rd.version & slotOccupied)) {
            if (held(refAddr, cur.version, refSlot, refSlotVersion)) {
               std::ostringstream os;
               os << "GlimaReader::doNext() slot:" << s << " not marked as occupied key:"
                  << ops_.keyOps.toString(slotKey);
               corrupt(os.str());
            }
            counters_.chainRestarts += 1;
            goto restart;
         }
         if (order(rd.rhash, slotKey, r, key) <= 0) {
            Link const* slotLink = &slots_.link(s);
            Link next = slotLink->load();
            if (!held(refAddr, cur.version, refSlot, refSlotVersion)) {
               counters_.chainRestarts += 1;
               goto restart;
            }
            refAddr = slotLink;
            refSlot = s;
            refSlotVersion = rd.version;
            cur = next;
            continue;
         }
         if (!held(refAddr, cur.version, refSlot, refSlotVersion)) {
            counters_.chainRestarts += 1;
            goto restart;
         }
         checkMember(slotKey, b, n, "GlimaReader::doNext() corrupt key detected key:", " bucketIndex ");
         hint = IterHint(rd.version, s, b);
         return true;
      }
      // The end reached through the last slot counts only while that slot still holds its entry.
      if (!held(refAddr, cur.version, refSlot, refSlotVersion)) {
         counters_.chainRestarts += 1;
         goto restart;
      }
      if (cur.ref == endOfTable) {
         verifyNextBucket(b, 0, n);
         return false;
      }
      U32 const nb = cur.ref & ~bucketRefBit;
      verifyNextBucket(b, nb, n);
      return doFirst(nb, value, hint);
   }

   mutable OpsT ops_;
   mutable V scratch_;
   RootPath root_;
   mutable BucketReaderTable buckets_;
   mutable Slots slots_;
   mutable Reader::Counters counters_;
   SharedMem::GorvaId gorva_;
   bool attached_ = false;
};

} // namespace Glima
