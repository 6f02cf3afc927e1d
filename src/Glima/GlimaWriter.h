// Glima::GlimaWriter: the implementation of a table mounted in writer mode: the one object, in the
// one process allowed to change the table, that owns the table's regions and files.
//
// Life: construction (touches no file), initialize() (processor check, kick socket, attach, the
// restart identity in "gorva"), the table operations, detach(), optionally cleanup(), destruction.
// attach() keeps the stored contents and identity of a restarting writer when every region is
// intact and a full validation passes, and re-formats the whole table under the next identity
// otherwise (readers re-mount on the changed identity).
//
// Every change follows one discipline, on which lock-free readers in other processes rely: an
// entry becomes visible by one 64-bit store of the link that refers to it, after everything it
// carries is in place; an occupied slot's value is rewritten only inside its LOOKASIDE window with
// the lookaside image holding the new value; after every change the slot is passed to the
// notification queue.
//
// Glima::GlimaTemporary is a writer in process-local memory, used before a table is mounted.
#pragma once
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "Glima/AutoMemMove.h"
#include "Glima/ConquerWriter.h"
#include "Glima/Counters.h"
#include "Glima/GlimaBase.h"
#include "Glima/GlimaShrinker.h"
#include "Glima/MapDescriptor.h"
#include "Glima/RootPath.h"
#include "Glima/SlotWriter.h"
#include "Glima/TableFullException.h"
#include "Glima/Util.h"
#include "Glima/Validator.h"
#include "Glima/WriterHashMap.h"
#include "Mem/Atomics.h"
#include "Mem/RootPath.h"
#include "Mem/WriterLock.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Glima {

// Called, when set, between the steps of the writer's protocols with the name of the step just
// done; crash tests stop the process there. Null in service.
extern void (*writerStepHook)(char const* step);
inline void writerStep(char const* step) {
   if (writerStepHook != nullptr) writerStepHook(step);
}

// How many times a writer of this process attached a table (each attach may give the table a new
// identity): a user of several tables reads their identities again only when this moved.
extern U64 writerAttaches;

// The slot table as the writer holds it: with the address of its base pointer, for the guards
// that keep pointers into the region valid while it is remapped.
template <typename K, typename VW, typename OpsT>
class WriterSlotTable : public SlotWriterTable<K, VW, OpsT> {
public:
   using SlotWriterTable<K, VW, OpsT>::SlotWriterTable;
   void* const* baseAddress() const { return &this->base_; }
   std::size_t regionBytes() const { return this->bytesFor(this->numSlots_); }
};

template <typename K, typename VW, typename OpsT>
class GlimaWriter : public Tolo::Debuggable, public GlimaBase<K, VW, OpsT>, public GlimaShrinker {
public:
   using SlotTableT = WriterSlotTable<K, VW, OpsT>;
   using HashMapT = WriterHashMap<K, VW, OpsT>;
   using ValidatorT = Validator<K, VW, OpsT>;
   using Link = SlotLink;
   using Marshalling = typename OpsT::Marshalling;
   static constexpr bool variableSize = OpsT::variableSize;
   static constexpr U32 noSlot = ~0u;

   GlimaWriter(Tolo::Platform::DebugHandler& handler, char const* name, MapDescriptor const& descriptor,
               OpsT const& ops, std::string classTypeName)
      : Tolo::Debuggable(handler, "GlimaWriter"), ops_(ops), local_(descriptor.local()),
        root_(handler, name, !descriptor.local()), gorvaFile_(handler, root_),
        slots_(handler, root_, ops_, SlotWriterTableBase::configOf(descriptor), counters_, std::move(classTypeName)),
        hash_(handler, root_, counters_, local_, descriptor.initialBuckets(), ops_, descriptor.shrinkBucketsFlag(),
              &slots_),
        conquer_(handler, root_, counters_, local_, descriptor.notifyReadersFlag(), this) {
      slots_.initStorage();
   }
   ~GlimaWriter() override = default;

   // ---- lifecycle

   bool initialize() override {
      if (!local_ && !Mem::Atomics::checkCpuSupport()) {
         TOLO_DEBUG(debugHandler(), 0, "Hardware does not support Atomics");
         throw Tolo::InvalidInitializeException("Hardware does not support Atomics");
      }
      if (mountStatus_ == 1) return true;
      // Every file of the table is opened in the one directory checked here.
      std::optional<Mem::DirectoryHold> hold;
      if (!local_) hold.emplace(root_.path(), root_.base(), Mem::DirAccess::writer, true);
      conquer_.createKickSocket();
      attach();
      conquer_.doEnableListen();
      if (!local_) gorvaFile_.write(gorva_);
      mountStatus_ = 1;
      return true;
   }

   void attach() {
      ++writerAttaches;
      bool restart = false;
      if (local_) {
         gorva_ = SharedMem::GorvaId::make(static_cast<U32>(::getpid()), 0);
      } else {
         SharedMem::GorvaId stored = gorvaFile_.read();
         restart = stored.valid();
         gorva_ = restart ? stored : SharedMem::GorvaId::make(static_cast<U32>(::getpid()), nextInstance_++);
      }
      bool reformatted = attachRegions(restart);
      writerStep("attach.regions");
      bool ok = false;
      if (!damage_.empty()) {
         // Damage found while this writer served the table: whatever validates now, the files
         // no longer hold only what it wrote.
         TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::attach() " << root_ << " damaged: " << damage_);
      } else if (!reformatted) {
         giveBackInterruptedSlot();
         ok = validate(gorva_);
         if (!ok && Util::runningOnPhysicalDut() && Util::strictValidation()) {
            gorvaFile_.remove();
            slots_.region().dumpToCoreIs(true);
            hash_.buckets().dumpToCoreIs(true);
            conquer_.dumpToCoreIs(true);
            Tolo::Util::includeShmemInCore();
            std::ostringstream os;
            os << "GlimaWriter::attach() failed initial validation of " << root_ << " after re-attaching";
            TOLO_DEBUG(debugHandler(), 0, os.str());
            throw Tolo::InvalidInitializeException(os.str());
         }
      }
      if (!ok) {
         damage_.clear();
         TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::attach() failed, all entries from " << root_ << " will be lost");
         gorva_ = gorva_.nextInstance();
         attachRegions();
         if (!validate(gorva_)) {
            TOLO_DEBUG(debugHandler(), 0, "GlimaWriter::attach() failed validation");
            throw Tolo::InvalidInitializeException("GlimaWriter::attach() failed validation");
         }
         TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::attach(): re-formatted successfully");
      }
      if (!local_) Util::removeCorruptionFile(root_);
      if (!local_) {
         TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::attach() success " << root_ << " capacity: " << capacity()
                                         << " gorvaId pid: " << gorva_.pid() << " gorvaId iid: " << gorva_.iid());
      }
   }

   bool validate() override { return validate(gorvaId()); }

   bool validate(SharedMem::GorvaId identity) {
      if (!slots_.attached() || !hash_.buckets().attached()) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaWriter::validate() " << root_ << " is not attached");
         return false;
      }
      ValidatorT v(debugHandler(), this);
      struct Registration {
         GlimaWriter* w;
         Registration(GlimaWriter* writer, ValidatorT* val) : w(writer) {
            w->validator_ = val;
            w->hash_.validatorIs(val);
         }
         ~Registration() {
            w->validator_ = nullptr;
            w->hash_.validatorIs(nullptr);
         }
      } registration(this, &v);
      return v.validate(identity);
   }

   bool validateFiles() override {
      hash_.buckets().validateFile();
      if constexpr (variableSize) {
         if (Trund::WriterAllocator* slabs = slots_.slabs()) {
            for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
               Trund::SlabWriter* slab = slabs->built(i);
               if (!slab || !slab->attached()) continue;
               std::size_t need = std::size_t(slab->numEntries()) * slab->entrySize() + Trund::Slab::headerSize;
               if (!local_) Mem::validateFile(debugHandler(), slab->fileName(), need);
            }
         }
      }
      if (slots_.attached()) Util::validateFile(debugHandler(), slots_.fileName(), slots_.mappedSize());
      conquer_.validateFile();
      conquer_.validateSocket();
      if (!local_) gorvaFile_.validate(gorva_);
      if (!local_) Util::removeCorruptionFile(root_);
      return true;
   }

   void detach() override {
      if (directNew_) {
         U32 s = directSlot_;
         TOLO_ASSERT_FAIL(&debugHandler(), "GlimaWriter::detach() unbalanced directSlot:"
                                              << s << " containing value:" << valueText(s)
                                              << " - Make sure the DirectIs/Commit are properly paired!");
      }
      directSlot_ = noSlot;
      directLink_ = nullptr;
      conquer_.deleteKickSocket();
      slots_.detach();
      hash_.buckets().detach();
      conquer_.detach();
      mountStatus_ = 0;
   }

   void cleanup() override {
      // A local table has no files and no other process to keep away: no lock file either.
      std::unique_ptr<Mem::WriterLock::AutoLock> lock;
      if (!local_) lock = std::make_unique<Mem::WriterLock::AutoLock>(debugHandler(), root_, "glima", conquer_.lockFd());
      TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::cleanup() removing Glima files " << root_);
      removeFile(SharedMem::GorvaFile::fileName);
      removeFile("last-owner");
      if (!local_) {
         Util::removeCorruptionFile(root_);
         Mem::removeFileAt(root_.path(), Util::reportDirectoryName, true);
      }
      conquer_.cleanup();
      hash_.buckets().cleanup();
      TOLO_DEBUG_AS(slots_.debugHandler(), 3, "Glima/SlotWriter", "SlotWriter::cleanup() removing file: " << slots_.fileName());
      if (!local_) slots_.region().removeFile();
      if constexpr (variableSize) {
         if (Trund::WriterAllocator* slabs = slots_.slabs()) {
            for (U32 i = 0; i < Trund::numSizeClasses; ++i) slabs->slab(i).cleanup();
         }
      }
   }

   // ---- queries

   int mountStatus() const override {
      TOLO_DEBUG(debugHandler(), 5, "GlimaWriter::mountStatus: " << static_cast<int>(mountStatus_));
      return mountStatus_;
   }
   SharedMem::GorvaId gorvaId() const override { return gorva_; }
   RootPath rootPath() const override { return root_; }
   std::string glimaName() const override { return root_.glimaName(); }
   U32 minSize() const override { return slots_.initialSlots(); }
   U32 maxSize() const override { return slots_.maxSlots(); }
   U32 capacity() const override { return slots_.capacity(); }
   GlimaType type() const override { return writer; }
   U32 members() const override { return slots_.attached() ? slots_.occupiedSlots() : 0; }
   U64 sequence() const override { return counters_.sequence; }
   bool quiesced() const override { return conquer_.quiesced(); }
   bool clientQuiesced(std::string const& readerName) const override {
      if (readerName.empty()) return false;
      return conquer_.clientQuiesced(readerName);
   }
   void validateVersionAnchor() const override { slots_.versionAnchor().validate(); }

   Writer::Counters writerCounters() const override {
      Writer::Counters c = counters_;
      c.slotsMappedSize = slots_.mappedSize();
      c.bucketsMappedSize = hash_.buckets().mappedSize();
      c.conquerPrimaryMappedSize = conquer_.primaryMappedSize();
      c.conquerSecondaryMappedSize = conquer_.secondaryMappedSize();
      if constexpr (variableSize) {
         if (Trund::WriterAllocator* slabs = slots_.slabs()) {
            for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
               if (Trund::SlabWriter const* slab = slabs->built(i)) c.slabMappedSize[i] = slab->mappedSize();
            }
         }
      }
      c.kickReaders = conquer_.readers();
      c.kickConnections = conquer_.connections();
      c.kickAcks = conquer_.acksSent();
      c.kicksSent = conquer_.kicksSent();
      return c;
   }

   // ---- operations

   // Every changing operation first checks the headers (checkHeaders), and corruption met on its
   // way goes through reformatIfDamaged before it reaches the caller.

   VW const* write(VW const& value, bool overwrite) override {
      return writeHashed(value, ops_.keyOps.hash(ops_.keyOps.key(value)), overwrite);
   }

   // As write(), for a caller that has the key's hash() already. The update of a present key is
   // the straight path; a new key's insertion is writeNew().
   VW const* writeHashed(VW const& value, U32 hash, bool overwrite) override try {
      checkHeaders("write");
      K key = ops_.keyOps.key(value);
      U32 bucket = hash_.bucketOf(hash);
      if (unbalanced()) [[unlikely]] {
         unbalancedFail("write", [&](std::ostream& os) { os << " when writing value:" << ops_.valueOps.toString(value); });
      }
      Link* link = nullptr;
      Link* next = nullptr;
      if (!hash_.findInline(key, bucket, &link, &next, hash)) [[unlikely]]
         return writeNew(value, key, hash, bucket, link, next);
      U32 s = slotOf(link);
      TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::write() existing " << ops_.keyOps.toString(key) << " bucket:" << bucket
                                      << " slot:" << s << " next:" << slotOf(next));
      if (!overwrite) return slots_.valuePtr(s);
      conquer_.makeRoom(1);
      conquer_.expect(s);
      // `next` is the found slot's own link.
      auto& e = SlotTableT::entryOf(next);
      void* p = slots_.storeAt(s, e, value);
      lastWrite_ = EntryMark{s, loadVersionWord(&e.version)};
      writerStep("write.stored");
      conquer_.notify(s);
      return static_cast<VW const*>(p);
   } catch (Tolo::CorruptionDetectedException const& e) {
      reformatIfDamaged(e.message());
      throw;
   }

   bool remove(K const& key, VW& removed) override { return removeHashed(key, ops_.keyOps.hash(key), removed); }

   // As remove(), for a caller that has the key's hash() already.
   bool removeHashed(K const& key, U32 hash, VW& removed) override { return removeAt(key, hash, &removed); }

   // As removeHashed(), the removed value not copied out (its stored form is checked all the same).
   bool discardHashed(K const& key, U32 hash) override { return removeAt(key, hash, nullptr); }

   // The removal of remove(), removeHashed() and discardHashed(): the removed value is copied into
   // `*removed` when given, else only checked.
   bool removeAt(K const& key, U32 hash, VW* removed) try {
      checkHeaders("remove");
      U32 bucket = hash_.bucketOf(hash);
      if (unbalanced()) {
         unbalancedFail("remove", [&](std::ostream& os) { os << " when removing key:" << ops_.keyOps.toString(key); });
      }
      Link* link = nullptr;
      Link* next = nullptr;
      if (!hash_.find(key, bucket, &link, &next, hash)) {
         TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::remove() " << ops_.keyOps.toString(key) << " bucket:" << bucket
                                         << " not found");
         return false;
      }
      U32 s = slotOf(link);
      conquer_.makeRoom(1);
      if (removed) {
         slots_.copySlotValue(s, *removed);
      } else {
         slots_.checkSlotValue(s);
      }
      link->setRefAtomic(next->load().ref, 4);
      writerStep("remove.unlinked");
      slots_.release(s);
      writerStep("remove.released");
      ++counters_.slotFrees;
      U32 t = slots_.shrinkThresholdSlots();
      U32 target = slots_.occupiedSlots() < t / 2 ? t : 0;
      conquer_.notify(s);
      writerStep("remove.notified");
      TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::remove() " << ops_.keyOps.toString(key) << " bucket:" << bucket
                                      << " slot:" << s);
      doMaybeShrinkSlots(target);
      if (hash_.shrinkBucketsFlag() && slots_.occupiedSlots() < hash_.bucketShrinkThreshold) hash_.shrinkBuckets();
      return true;
   } catch (Tolo::CorruptionDetectedException const& e) {
      reformatIfDamaged(e.message());
      throw;
   }

   VW* directWrite(K const& key) override try {
      checkHeaders("directWrite");
      if (unbalanced()) {
         unbalancedFail("directWrite", [&](std::ostream& os) { os << " when modifying key:" << ops_.keyOps.toString(key); });
      }
      // The commit's notification gets its room now: a commit never swaps the queue.
      conquer_.makeRoom(1);
      U32 hash = ops_.keyOps.hash(key);
      U32 bucket = hash_.bucketOf(hash);
      Link* link = nullptr;
      Link* next = nullptr;
      bool present = hash_.find(key, bucket, &link, &next, hash);
      if (!present) growForNewEntry(key, hash, bucket, &link, &next);
      U32 s = present ? slotOf(link) : allocGuarded(hash, &link, &next);
      directLink_ = link;
      ++counters_.directWrites;
      VW* place = placeOf(s);
      *place = VW(key);
      TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::directWrite() " << (present ? " existing " : " new ")
                                      << ops_.keyOps.toString(key) << " bucket:" << bucket << " slot:" << s
                                      << " next:" << slotOf(directLink_));
      directSlot_ = s;
      directNew_ = !present;
      return place;
   } catch (Tolo::CorruptionDetectedException const& e) {
      reformatIfDamaged(e.message());
      throw;
   }

   VW* directUpdate(K const& key) override try {
      checkHeaders("directUpdate");
      if (unbalanced()) {
         unbalancedFail("directUpdate", [&](std::ostream& os) { os << " when modifying key:" << ops_.keyOps.toString(key); });
      }
      // The commit's notification gets its room now: a commit never swaps the queue.
      conquer_.makeRoom(1);
      U32 hash = ops_.keyOps.hash(key);
      U32 bucket = hash_.bucketOf(hash);
      Link* link = nullptr;
      Link* next = nullptr;
      if (!hash_.find(key, bucket, &link, &next, hash)) return nullptr;
      U32 s = slotOf(link);
      directLink_ = link;
      ++counters_.directWrites;
      directSlot_ = s;
      directNew_ = false;
      return placeOf(s);
   } catch (Tolo::CorruptionDetectedException const& e) {
      reformatIfDamaged(e.message());
      throw;
   }

   void directCommit() override try {
      checkHeaders("directCommit");
      TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::directCommit() slot: " << directSlot_);
      if (directSlot_ == noSlot) {
         TOLO_ASSERT_FAIL(nullptr, "GlimaWriter::directCommit() not in direct mode! "
                                      << "Make sure the DirectIs/Commit are properly paired!");
      }
      U32 s = directSlot_;
      bool isNew = directNew_;
      if (isNew) slots_.link(s).setRefAtomic(directLink_->load().ref, 4);
      writerStep("directCommit.ownLink");
      ++counters_.directCommits;
      if constexpr (variableSize) {
         try {
            slots_.store(s, ops_.valueOps.spare());
         } catch (...) {
            directSlot_ = noSlot;
            directNew_ = false;
            if (isNew) {
               slots_.release(s);
               ++counters_.slotFrees;
            }
            throw;
         }
      } else {
         auto& e = slots_.slot(s);
         U32 v = e.version;
         if (v & slotOccupied) {
            auto* h = slots_.header();
            h->lookaside.rhash = e.rhash;
            storeVersionWord(&e.version, v + 2);
            __atomic_thread_fence(__ATOMIC_RELEASE);
            std::memcpy(static_cast<void*>(&e.value), &h->lookaside.value, sizeof(e.value));
            storeVersionWord(&e.version, v + 4);
         } else {
            storeVersionWord(&e.version, (v + 4) | slotOccupied);
         }
      }
      writerStep("directCommit.stored");
      directSlot_ = noSlot;
      if (isNew) {
         directLink_->setRefAtomic(s, 4);
         directNew_ = false;
      }
      if (slots_.occupiedSlots() > hash_.bucketGrowThreshold) hash_.growBuckets();
      conquer_.notify(s);
   } catch (Tolo::CorruptionDetectedException const& e) {
      reformatIfDamaged(e.message());
      throw;
   }

   VW const* lookup(K const& key, bool& found, void* out) const override {
      return lookupHashed(key, ops_.keyOps.hash(key), found, out);
   }

   // As lookup(), for a caller that has the key's hash() already.
   VW const* lookupHashed(K const& key, U32 hash, bool& found, void* out) const override {
      auto* self = const_cast<GlimaWriter*>(this);
      void* p = self->hash_.lookup(key, hash, found, out);
      if (p != nullptr) return static_cast<VW const*>(p);
      self->slots_.versionAnchorReset();
      if (out != nullptr) ops_.valueOps.allocator.construct(static_cast<VW*>(out), ops_.valueOps.defaultValue());
      return &ops_.valueOps.defaultValue();
   }

   bool markOf(K const& key, U32 hash, EntryMark& mark) override {
      if (!slots_.attached() || !hash_.buckets().attached()) return false;
      Link* link = nullptr;
      Link* next = nullptr;
      if (!hash_.find(key, hash_.bucketOf(hash), &link, &next, hash)) return false;
      mark.slot = slotOf(link);
      mark.version = loadVersionWord(&slots_.versionWord(mark.slot));
      return true;
   }

   EntryMark lastWrite() const override { return lastWrite_; }

   bool unchanged(K const& key, EntryMark mark) override {
      if (!slots_.attached() || mark.slot >= slots_.capacity()) return false;
      U32 const v = loadVersionWord(&slots_.versionWord(mark.slot));
      return v == mark.version && (v & slotOccupied) && ops_.keyOps.equal(slots_.slotKey(mark.slot), key);
   }

   bool first(VW& value, IterHint& hint) const override {
      return const_cast<GlimaWriter*>(this)->hash_.first(0, value, hint);
   }
   bool next(K const& key, VW& value, IterHint& hint) const override {
      return const_cast<GlimaWriter*>(this)->hash_.next(key, value, hint);
   }

   // ---- slot compaction

   // The notification queue's request for a compaction. It comes from the event loop and may
   // arrive while a direct write is open; moving or truncating slots then would lose the slot
   // the direct write holds, so the request is dropped: the next remove asks again.
   void shrink() override {
      if (unbalanced()) {
         TOLO_DEBUG(debugHandler(), 5, "GlimaWriter::shrink() ignored, direct write open on slot:" << directSlot_);
         return;
      }
      if (!slots_.attached()) return;
      try {
         checkHeaders("shrink");
         U32 t = slots_.shrinkThresholdSlots();
         doMaybeShrinkSlots(t != 0 && slots_.occupiedSlots() < t / 2 ? t : 0);
      } catch (Tolo::CorruptionDetectedException const& e) {
         reformatIfDamaged(e.message());
         throw;
      }
   }

   void doMaybeShrinkSlots(U32 threshold) {
      if (threshold == 0) return;
      if (conquer_.corralStart() != 0) {
         TOLO_DEBUG(debugHandler(), 5, "GlimaWriter::doMaybeShrinkSlots() shrink started, ignoring shrinkThreshold:" << threshold);
         return;
      }
      U32 occupied = slots_.occupiedSlots();
      U32 newSize = 0;
      if (occupied != 0) {
         U32 k = 0;
         while (k < 31 && (1u << (k + 1)) <= occupied) ++k;
         newSize = k + 2 < 32 ? (1u << (k + 2)) : 0x80000000u;
      }
      if (newSize < slots_.initialSlots()) newSize = slots_.initialSlots();
      TOLO_DEBUG(debugHandler(), 5, "GlimaWriter::doMaybeShrinkSlots() threshold:" << newSize << " shrinkThreshold:"
                                      << threshold << (threshold > newSize ? " SUPER SHRINK!" : ""));
      if (newSize >= slots_.capacity()) return;
      // Two notifications per entry moved: room for them first, or no compaction now (the next
      // remove asks again).
      U32 moves = 0;
      for (U32 s = newSize; s < slots_.capacity(); ++s) {
         if (slots_.versionWord(s) & slotOccupied) ++moves;
      }
      try {
         conquer_.makeRoom(2 * moves);
      } catch (TableFullException const& e) {
         TOLO_DEBUG(debugHandler(), 0, "GlimaWriter::doMaybeShrinkSlots() not compacting: " << e.what());
         return;
      }
      slots_.purgeFreeSlots(newSize);
      writerStep("shrink.purged");
      conquer_.markShrinkStart();
      for (U32 s = newSize; s < slots_.capacity(); ++s) {
         if (!(slots_.versionWord(s) & slotOccupied)) {
            TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::doMaybeShrinkSlots skipping not occupied slot:" << s);
            continue;
         }
         K key = slots_.slotKey(s);
         U32 hash = ops_.keyOps.hash(key);
         Link* link = nullptr;
         Link* next = nullptr;
         if (!hash_.find(key, hash_.bucketOf(hash), &link, &next, hash)) {
            TOLO_ASSERT_FAIL(nullptr, "GlimaWriter::doMaybeShrinkSlots() fromSlot:" << s << " key not found");
         }
         if (slotOf(link) != s) {
            TOLO_ASSERT_FAIL(nullptr, "GlimaWriter::doMaybeShrinkSlots() fromSlot:" << s << " not referenced");
         }
         U32 to = slots_.move(s);
         writerStep("shrink.moved");
         TOLO_DEBUG(debugHandler(), 9, "GlimaWriter::doMaybeShrinkSlots() moving fromSlot:" << s << " toSlot:" << to);
         link->setRefAtomic(to, 4);
         writerStep("shrink.relinked");
         conquer_.notify(to);
         writerStep("shrink.notifiedTo");
         if (conquer_.tombstone(s) && counters_.conquerQueued > 0) --counters_.conquerQueued;
         writerStep("shrink.tombstoned");
         U32& v = slots_.versionWord(s);
         storeVersionWord(&v, v & ~slotOccupied);
         writerStep("shrink.cleared");
         conquer_.notify(s);
      }
      conquer_.markShrinkEnd();
      writerStep("shrink.marked");
      slots_.publishShrink(newSize);
      ++counters_.slotShrinks;
      TOLO_DEBUG(debugHandler(), 5, "GlimaWriter::doMaybeShrinkSlots() at threshold:" << newSize << " done");
   }

   // The table's files were removed (its directory too, perhaps) or replaced while the writer is
   // attached: every region's file is made again from its mapping, at the same address and with
   // the same contents, and the kick socket is made again (readers connected stay connected).
   // The identity file is not written here: whoever restores the table writes it last, so that
   // a reader mounting meanwhile finds no table rather than part of one. Nothing is done for
   // files still in place. False with the reason in `error` when a file cannot be made.
   // Whether every file of the table is the one this writer maps, and the kick socket is there.
   bool filesInPlace() const {
      if (local_ || mountStatus_ != 1) return true;
      if (!slots_.region().fileIsMapped() || !hash_.buckets().region().fileIsMapped()) return false;
      if constexpr (variableSize) {
         if (Trund::WriterAllocator const* slabs = ops_.storage.writer(); slabs && !slabs->filesInPlace()) return false;
      }
      return conquer_.filesInPlace();
   }

   bool restoreFiles(std::string& error) {
      if (local_ || mountStatus_ != 1) return true;
      auto rehome = [&](Mem::Shared& region) {
         if (region.rehome()) return true;
         error = region.lastError();
         return false;
      };
      if (!rehome(slots_.region()) || !rehome(hash_.buckets().region())) return false;
      if constexpr (variableSize) {
         if (Trund::WriterAllocator* slabs = ops_.storage.writer(); slabs && !slabs->rehomeFiles(error)) return false;
      }
      return conquer_.rehomeFiles(error);
   }

   // What the writer found changed in its own headers since it wrote them: the damage recorded
   // (kept until the next re-format), or the first header field of the slots, bucket or slab
   // regions that no longer holds what this writer wrote. Empty when there is none. The
   // notification queue keeps its own record.
   std::string headerDamage() const {
      if (!damage_.empty()) return damage_;
      if (std::string m = slots_.headerMismatch("validate"); !m.empty()) return m;
      if (std::string m = hash_.buckets().headerMismatch("validate"); !m.empty()) return m;
      if constexpr (variableSize) {
         if (Trund::WriterAllocator const* slabs = ops_.storage.writer()) {
            for (U32 i = 0; i < Trund::numSizeClasses; ++i) {
               Trund::SlabWriter const* slab = slabs->built(i);
               if (!slab) continue;
               if (std::string m = slab->headerMismatch("validate"); !m.empty()) return m;
            }
         }
      }
      return std::string();
   }

   // ---- what the validator and the tests reach

   SlotTableT& slotTable() { return slots_; }
   HashMapT& hashMap() { return hash_; }
   ConquerWriter& conquer() { return conquer_; }
   ValidatorT* validatorInUse() const { return validator_; }
   OpsT& ops() { return ops_; }
   Writer::Counters const& counters() const { return counters_; }
   U32 directSlot() const { return directSlot_; }
   // The slot an open direct write of a new key holds: taken from the free list and counted in
   // occupiedSlots, but not linked until directCommit (~0 when there is none).
   U32 pendingNewSlot() const { return directNew_ ? directSlot_ : noSlot; }
   bool local() const { return local_; }

protected:
   U8 mountStatus_ = 0;

private:
   // Every size, count and index the writer takes from the slots and bucket headers is the one
   // it wrote there; a header that holds anything else is damage, raised before the operation
   // uses it. The bytes of the slots header that no change reads (names, sizes, checksum) are
   // compared at least every SlotWriterTableBase::fullCheckEvery changes.
   void checkHeaders(char const* operation) {
      if (slots_.headerIntactForChange() && hash_.buckets().headerIntact()) [[likely]]
         return;
      headersDamaged(operation);
   }
   // checkHeaders' report, once a header is known to differ.
   [[gnu::noinline, gnu::cold]] void headersDamaged(char const* operation) {
      if (!slots_.attached() || !hash_.buckets().attached()) return;
      std::string m = slots_.headerMismatch(operation);
      if (m.empty()) m = hash_.buckets().headerMismatch(operation);
      if (m.empty()) return;
      damage_ = m;
      TOLO_DEBUG(debugHandler(), 0, m);
      throw Tolo::CorruptionDetectedException(m);
   }

   // Corruption met by a changing operation raises once: a table that then fails validation
   // (damage found in a header always does) is re-formatted under the next identity before the
   // exception goes on, so that the operations after it work on a sound table and readers
   // remount on the new identity.
   void reformatIfDamaged(std::string const& reason) {
      if (mountStatus_ != 1 && !local_) return;
      if (!slots_.attached() || !hash_.buckets().attached()) return;
      if (damage_.empty() && validate(gorva_)) return;
      if (damage_.empty()) damage_ = reason;
      TOLO_DEBUG(debugHandler(), 0, "GlimaWriter::reformatIfDamaged() " << root_ << " re-formatting after: " << damage_);
      directSlot_ = noSlot;
      directLink_ = nullptr;
      directNew_ = false;
      detach();
      initialize();
   }

   // A writer stopped inside the change of one entry leaves at most one slot that is counted as
   // taken but is neither on the free list nor reachable from a chain: a new key's slot taken and
   // perhaps filled but not yet linked (write, directWrite until directCommit links it), or a
   // removed key's slot unlinked but not yet given back. Giving that slot back yields exactly the
   // table before the write or after the removal, which readers could already see; the slot is
   // announced on the queue so that shadows read it again. The walk only reads: a table with
   // anything else out of place (a second such slot, a count that does not add up, a chain in
   // the middle of a bucket growth) is left as it is, for the validation to judge. Run on an
   // attached table before it is validated; answers the slot given back (~0 for none).
   U32 giveBackInterruptedSlot() {
      U32 const n = slots_.capacity();
      SlotRegionHeader const* h = slots_.regionHeader();
      if (n == 0 || h->occupiedSlots == 0 || h->occupiedSlots > n) return noSlot;
      std::vector<U8> seen(n, 0);
      U32 counted = 0;
      for (U32 s = h->freeSlots; s != slotEndOfList; s = slots_.link(s).load().ref) {
         if (s >= n || seen[s]) return noSlot;
         seen[s] = 1;
         ++counted;
      }
      U32 const freeCount = counted;
      for (U32 b = 0, nb = hash_.numBuckets(); b < nb && b < hash_.buckets().mappedBuckets(); ++b) {
         for (U32 ref = hash_.buckets()[b].load().ref; !(ref & BucketTable::bucketRefBit);
              ref = slots_.link(ref).load().ref) {
            if (ref >= n || seen[ref]) return noSlot;
            seen[ref] = 1;
            ++counted;
         }
      }
      if (counted + 1 != n || h->occupiedSlots != counted - freeCount + 1) return noSlot;
      U32 s = 0;
      while (seen[s]) ++s;
      try {
         // A slot left inside its LOOKASIDE window is closed first (the counter advances).
         U32& v = slots_.versionWord(s);
         if (v & slotLookaside) storeVersionWord(&v, v + 2);
         slots_.release(s);
         conquer_.makeRoom(1);
         conquer_.notify(s);
      } catch (Tolo::Exception const& e) {
         TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::attach() " << root_ << " could not give back slot:" << s << ": "
                                         << e.what());
         return noSlot;
      }
      TOLO_DEBUG(debugHandler(), 1, "GlimaWriter::attach() " << root_ << " gave back slot:" << s
                                      << " of a change the previous writer did not finish");
      return s;
   }

   // `restart`: gorva_ is the identity found stored; a region not kept is formatted without one.
   bool attachRegions(bool restart = false) {
      counters_ = Writer::Counters();
      bool a = slots_.attach(gorva_, restart);
      bool b = hash_.attachBuckets(gorva_, restart);
      bool c = conquer_.attach(gorva_, slots_.mostSlots());
      return a || b || c;
   }

   static U32 slotOf(Link const* link) { return link->load().ref & ~BucketTable::bucketRefBit; }

   bool unbalanced() const { return directSlot_ != noSlot || directNew_; }

   template <typename Tail>
   [[noreturn]] void unbalancedFail(char const* op, Tail tail) {
      std::ostringstream os;
      os << "GlimaWriter::" << op << "() unbalanced directSlot:" << directSlot_ << " containing value:"
         << valueText(directSlot_);
      tail(os);
      os << " - Make sure the DirectIs/Commit are properly paired!";
      Tolo::debugAndThrowAssertException(&debugHandler(), os.str(), TOLO_DEBUG_SOURCE_NAME, op, __LINE__);
   }

   // The value held for slot s, for assertion texts: the stored value of an occupied slot, the
   // value being filled in for a slot not yet linked.
   std::string valueText(U32 s) {
      if (s == noSlot) return "";
      if (slots_.versionWord(s) & slotOccupied) {
         if constexpr (variableSize) {
            return ops_.valueOps.toString(*static_cast<VW*>(slots_.getSlotValue(s, nullptr)));
         } else {
            return ops_.valueOps.toString(slots_.slot(s).value);
         }
      }
      if constexpr (variableSize) {
         return ops_.valueOps.toString(ops_.valueOps.spare());
      } else {
         return ops_.valueOps.toString(slots_.slot(s).value);
      }
   }

   // The place a direct write fills in.
   VW* placeOf(U32 s) {
      if constexpr (variableSize) {
         return &ops_.valueOps.spare();
      } else {
         if (slots_.versionWord(s) & slotOccupied) return &slots_.header()->lookaside.value;
         return &slots_.slot(s).value;
      }
   }

   // write() of a key not in the table: `link` and `next` are where find() placed it in `bucket`.
   [[gnu::noinline]] VW const* writeNew(VW const& value, K const& key, U32 hash, U32 bucket, Link* link, Link* next) {
      conquer_.makeRoom(1);
      growForNewEntry(key, hash, bucket, &link, &next);
      U32 s = allocGuarded(hash, &link, &next);
      writerStep("write.allocated");
      slots_.link(s).setRefAtomic(link->load().ref, 4);
      writerStep("write.ownLink");
      void* p = storeNew(s, value);
      lastWrite_ = EntryMark{s, loadVersionWord(&slots_.versionWord(s))};
      writerStep("write.storedNew");
      link->setRefAtomic(s, 4);
      writerStep("write.linked");
      // Recorded as write()'s own line, as before the insertion had a function of its own.
      if (debugHandler().enabled(9)) [[unlikely]]
         traceNew(__LINE__, key, bucket, s, next);
      if (slots_.occupiedSlots() > hash_.bucketGrowThreshold) hash_.growBuckets();
      writerStep("write.grown");
      conquer_.notify(s);
      return static_cast<VW const*>(p);
   }
   [[gnu::noinline, gnu::cold]] void traceNew(int line, K const& key, U32 bucket, U32 s, Link const* next) {
      std::ostringstream os;
      os << "GlimaWriter::write() new " << ops_.keyOps.toString(key) << " bucket:" << bucket << " slot:" << s
         << " next:" << slotOf(next);
      debugHandler().output(9, TOLO_DEBUG_SOURCE_NAME, line, "writeHashed", os.str());
   }

   // A slot for a new key, keeping `a` and `b` valid if the slots region moves.
   // A new key will take one more slot: the bucket growth that brings is made before anything of
   // the entry is written, so that a growth the file system has no room for raises with nothing
   // applied (and never leaves an entry in the table that no notification announced). The key's
   // place is found again in the grown index.
   void growForNewEntry(K const& key, U32 hash, U32& bucket, Link** link, Link** next) {
      if (slots_.occupiedSlots() + 1 <= hash_.bucketGrowThreshold) return;
      hash_.growBuckets();
      bucket = hash_.bucketOf(hash);
      hash_.find(key, bucket, link, next, hash);
   }

   U32 allocGuarded(U32 hash, Link** a, Link** b) {
      // With a free slot the region is not remapped: no pointer to keep (the guards' traces are
      // kept while level 9 is on).
      if (slots_.hasFreeSlot() && !debugHandler().enabled(9)) [[likely]]
         return slots_.alloc(hash);
      AutoMemMove ga(debugHandler(), a, slots_.baseAddress(), slots_.regionBytes());
      AutoMemMove gb(debugHandler(), b, slots_.baseAddress(), slots_.regionBytes());
      return slots_.alloc(hash);
   }

   // Stores a new key's value into the slot taken for it; a failure gives the slot back.
   void* storeNew(U32 s, VW const& value) {
      try {
         return slots_.store(s, value);
      } catch (...) {
         slots_.release(s);
         ++counters_.slotFrees;
         throw;
      }
   }

   void removeFile(char const* name) {
      if (local_) return;
      Mem::removeFileAt(root_.path(), name);
   }

   inline static U16 nextInstance_ = 0;

   OpsT ops_;
   bool local_;
   RootPath root_;
   SharedMem::GorvaId gorva_;
   SharedMem::GorvaFile gorvaFile_;
   U32 directSlot_ = noSlot;
   Link* directLink_ = nullptr;
   bool directNew_ = false;
   Writer::Counters counters_;
   EntryMark lastWrite_;
   SlotTableT slots_;
   HashMapT hash_;
   ConquerWriter conquer_;
   ValidatorT* validator_ = nullptr;
   std::string damage_;
};

// A writer in process-local memory that a table member holds before its table is mounted.
template <typename K, typename VW, typename OpsT>
class GlimaTemporary : public GlimaWriter<K, VW, OpsT> {
public:
   // Local mode, size 100, every other option at its default.
   class TempMapDescriptor : public MapDescriptor {
   public:
      TempMapDescriptor() : MapDescriptor(writer, 100, true) {}
   };

   GlimaTemporary(Tolo::Platform::DebugHandler& handler, char const* name, OpsT const& ops, std::string classTypeName)
      : GlimaWriter<K, VW, OpsT>(handler, name, TempMapDescriptor(), ops, std::move(classTypeName)) {}
   ~GlimaTemporary() override {
      try {
         this->detach();
      } catch (...) {
         // An unbalanced direct write left open: nothing more to release than the members do.
      }
   }

   int mountStatus() const override { return 0; }
};

} // namespace Glima
