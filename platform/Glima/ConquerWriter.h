// Glima::ConquerWriter: the writer's side of a table's notification queue (layout: Glima/Conquer.h)
// together with the writer's end of the kick socket.
//
// notify(slot) appends (sequence, slot) to the active table in O(1) and cancels (tombstones) the
// slot's previous notification, so the table holds at most one live notification per slot; the
// writer's per-slot table conquerSlot() gives the position of that live notification. A full
// table is swapped: the live entries (and always the newest entry, so no reader's position ends
// above every entry) are copied in order into the other table, grown when more than half of it
// would be used (or would not take what the caller asked room for), and the other table becomes
// active with the generation raised. Only cancelled
// notifications are ever left behind, so the queue never loses a change a reader has not seen,
// and minSeq stays the first sequence of the queue's life.
//
// Slot compaction brackets its notifications with markShrinkStart() and markShrinkEnd() (the
// corral). While a corral is recorded its notifications are not any slot's registered latest
// notification; the queue clears the corral on the next turn of the event loop (superseded
// entries inside it are tombstoned, the others registered) and then asks the writer, through
// Glima::GlimaShrinker, whether to compact again.
//
// The writer trusts nothing it reads back from the shared files: it keeps its own record of
// every header field it wrote (sequence, generation and active table, corral, each table's
// capacity and the active table's count) and compares the files with it: the sequence and the
// active table's count, which every notification rewrites, before each notification; every
// field before any other change of the queue and at least every fullCheckEvery notifications
// (none of those fields is taken from the file by a notification: they are this record's). A
// mismatch is corruption of the queue: written at level 0, reported through the table's
// "corruption-detected" marker (the writer sentry then validates, which fails, and re-formats),
// raised as Tolo::CorruptionDetectedException, and the next attach re-formats the queue.
#pragma once
#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include "Glima/Conquer.h"
#include "Glima/Counters.h"
#include "Glima/GlimaShrinker.h"
#include "Mem/HugePageAllocator.h"
#include "Mem/WriterKickSm.h"
#include "Tolo/EventLoop.h"

namespace Glima {

class ConquerWriter : public Conquer, public Mem::WriterKickSm {
public:
   static constexpr U32 initialCapacity = 1024;
   static constexpr U32 none = 0xFFFFFFFFu;
   // Notifications from one check of every header field to the next, at most.
   static constexpr U32 fullCheckEvery = 64;

   // `enabled`: the queue records notifications (shadows may read it); otherwise it only counts
   // sequences. A local queue is never enabled and has no kick socket.
   ConquerWriter(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, Writer::Counters& counters,
                 bool localMem, bool enabled, GlimaShrinker* shrinker);
   ~ConquerWriter() override;

   Tolo::Platform::DebugHandler& debugHandler() const { return Conquer::debugHandler(); }

   // Maps both tables, keeping them when they carry `gorva` and validate, formatting them
   // otherwise. True exactly when an existing queue had to be re-formatted.
   // `mostSlots` bounds the slot indices taken from an existing queue (the most slots the table
   // has had).
   bool attach(SharedMem::GorvaId gorva, U32 mostSlots = 1u << 27);
   void detach();
   // Removes both files.
   void cleanup();
   // Makes both queue files again when they were removed while mapped (Mem::Shared::rehome), and
   // the kick socket. False with the reason of the first file that cannot be made.
   bool rehomeFiles(std::string& error);
   // Whether both queue files are the ones mapped and the kick socket is there.
   bool filesInPlace() const {
      return primary_.fileIsMapped() && secondary_.fileIsMapped() && validateSocket();
   }

   // Appends (next sequence, slot) and cancels the slot's previous notification. The common case
   // (an attached, enabled queue with room, a slot already tracked, the sequence and count as
   // this writer wrote them, no full header check due) is inline; everything else, the full
   // check and the header's damage report among it, is notifySlow().
   [[gnu::always_inline]] void notify(U32 slot) {
      if (fast_ != 0 && slot < slotPos_.size() && appendWordsMatch()) [[likely]] {
         --fast_;
         append(slot);
         return;
      }
      notifySlow(slot);
   }
   // Makes room now for `n` notifications that follow: when the active table cannot take them it
   // is swapped (and the other table grown) before the caller changes anything, so that a file
   // system without room raises (Glima::TableFullException) with nothing of the change applied
   // and the notify calls that follow never swap.
   [[gnu::always_inline]] void makeRoom(U32 n) {
      if (n <= fast_) [[likely]]
         return;
      makeRoomSlow(n);
   }
   // notify(slot) follows soon: starts loading the slot's queue position meanwhile.
   void expect(U32 slot) const {
      if (slot < slotPos_.size()) __builtin_prefetch(&slotPos_[slot]);
   }
   // Cancels the slot's live notification; true when there was one.
   bool tombstone(U32 slot);
   void markShrinkStart();
   void markShrinkEnd();
   // Settles and clears a recorded corral now (normally done on the event loop).
   void clearCorral();

   // The queue's checks: both headers against the identity, the active table's bounds, ascending
   // sequences, slot indices below `mostSlots` and the corral. False with `reason`.
   bool validate(SharedMem::GorvaId gorva, U32 mostSlots, std::string& reason) const;
   // Checks that the files hold what is mapped.
   bool validateFile() const;
   // The first difference between the shared header fields and what this writer wrote, "" when
   // they agree (or nothing is attached).
   std::string headerMismatch() const;

   bool quiesced() const;
   bool clientQuiesced(std::string const& readerName) const;

   U64 sequence() const { return sequence_; }
   bool enabled() const { return enabled_; }
   U64 minSequence() const;
   U64 corralStart() const;
   U64 corralEnd() const;
   // Whether a notification of sequence `seq` lies inside the recorded corral.
   bool inCorral(U64 seq) const;
   U32 generation() const;
   U32 activeTable() const;
   // The active table.
   U32 capacity() const;
   U32 count() const;
   Entry entry(U32 position) const;
   // The position of the slot's live notification, `none` when it has none.
   U32 conquerSlot(U32 slot) const { return slot < slotPos_.size() ? slotPos_[slot] : none; }
   U32 conquerSlotSize() const { return static_cast<U32>(slotPos_.size()); }

   std::size_t primaryMappedSize() const { return primary_.memSize(); }
   std::size_t secondaryMappedSize() const { return secondary_.memSize(); }
   void dumpToCoreIs(bool dump);

   // For tests: takes a header written by hand as what the writer wrote.
   void adoptHeader() {
      sequence_ = header_->sequence;
      recordHeader();
   }
   // For tests: the raw table of id `id`.
   Table* table(U32 id) const { return tables_[id]; }
   Header* primaryHeader() const { return header_; }

private:
   class Deferred : public Tolo::Platform::CallbackHandler {
   public:
      explicit Deferred(ConquerWriter* owner) : owner_(owner) {}
      void callback() override { owner_->corralCallback(); }

   private:
      ConquerWriter* owner_;
   };

   void format(U32 id, SharedMem::GorvaId gorva, U32 capacity);
   bool mapTable(U32 id, std::size_t size);
   bool checkTable(U32 id, std::string& reason) const;
   void rebuildSlots();
   // `room`: how many notifications the table swapped to must take besides what it keeps.
   void swap(U32 room = 1);
   void setPos(U32 slot, U32 pos);
   void scheduleCorralClear();
   void corralCallback();
   Table* active() const { return tables_[active_]; }
   // Raises the queue's corruption when the shared header differs from the writer's record.
   void checkHeader(char const* operation);
   // Whether the shared header holds what the writer recorded (the check without its text):
   // every field compared, one branch.
   bool headerMatches() const {
      Header const* const h = header_;
      if (h == nullptr) return true;
      Table const* t = active();
      U64 d = (Mem::Atomics::load64(&h->sequence) ^ sequence_) | (Mem::Atomics::load64(&h->minSeq) ^ minSeq_) |
              (Mem::Atomics::load64(&h->generation) ^ (U64(generation_) | (U64(active_) << 32))) |
              (Mem::Atomics::load64(&h->corralStart) ^ corralStart_) |
              (Mem::Atomics::load64(&h->corralEnd) ^ corralEnd_) |
              (t->size.load().ref ^ capacity_[active_]) | (Mem::Atomics::load32(&t->count) ^ count_);
      return d == 0;
   }
   // Whether the two words every notification rewrites, the sequence and the active table's
   // count, hold what the writer wrote (that part of headerMatches()).
   [[gnu::always_inline]] bool appendWordsMatch() const {
      return ((Mem::Atomics::load64(&header_->sequence) ^ sequence_) | (Mem::Atomics::load32(&active()->count) ^ count_)) ==
             0;
   }
   // notify() in the common case: the table has room, the slot is tracked, the header checked.
   [[gnu::always_inline]] void append(U32 slot) {
      ++sequence_;
      counters_.sequence = sequence_;
      Mem::Atomics::store64(&header_->sequence, sequence_);
      Table* t = active();
      U32 const pos = count_;
      char* entries = reinterpret_cast<char*>(&t->entries[0]);
      char* e = entries + std::size_t(pos) * sizeof(Entry);
      std::memcpy(e, &sequence_, 8);
      std::memcpy(e + 8, &slot, 4);
      count_ = pos + 1;
      Mem::Atomics::store32(&t->count, count_);
      if (corralStart_ != 0 && corralEnd_ == 0) {
         ++counters_.conquerQueued;
      } else {
         U32 const old = slotPos_[slot];
         if (old != none) {
            Mem::Atomics::store32(entries + std::size_t(old) * sizeof(Entry) + 8, tombstoneSlot);
            ++counters_.conquerTombstones;
         } else {
            ++counters_.conquerQueued;
         }
         slotPos_[slot] = pos;
      }
      kick();
   }
   void notifySlow(U32 slot);
   // fast_ after a check of every header field.
   void refreshFast() {
      U32 const room = count_ < capacity_[active_] ? capacity_[active_] - count_ : 0;
      fast_ = header_ != nullptr && enabled_ ? std::min(room, fullCheckEvery - 1) : 0;
   }
   void makeRoomSlow(U32 n);
   [[noreturn]] void corrupt(std::string const& reason);
   // Takes the record from the header of a queue just validated or formatted.
   void recordHeader();
   void storeGeneration(U32 generation, U32 active);
   void storeCorral(U64 start, U64 end);

   Writer::Counters& counters_;
   bool enabled_;
   GlimaShrinker* shrinker_;
   Header* header_ = nullptr;
   Table* tables_[2] = {nullptr, nullptr};
   U64 sequence_ = 0;
   // What this writer last wrote into the shared header and tables.
   U64 minSeq_ = 0;
   U32 generation_ = 0;
   U32 active_ = 0;
   U64 corralStart_ = 0;
   U64 corralEnd_ = 0;
   U32 capacity_[2] = {0, 0};
   U32 count_ = 0;
   // How many notifications notify() may still append inline: none unless the queue is
   // attached and enabled, at most the room left in the active table and fewer than
   // fullCheckEvery since the last check of every header field.
   U32 fast_ = 0;
   // Set when a mismatch was found: the next attach re-formats the queue.
   std::string damage_;
   std::vector<U32, Mem::HugePageAllocator<U32>> slotPos_;
   Deferred deferred_;
   std::shared_ptr<Tolo::Platform::CallbackControl> control_;
};

} // namespace Glima
