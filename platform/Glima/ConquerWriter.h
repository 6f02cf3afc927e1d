// Glima::ConquerWriter: the writer's side of a table's notification queue (layout: Glima/Conquer.h)
// together with the writer's end of the kick socket.
//
// notify(slot) appends (sequence, slot) to the active table in O(1) and cancels (tombstones) the
// slot's previous notification, so the table holds at most one live notification per slot; the
// writer's per-slot table conquerSlot() gives the position of that live notification. A full
// table is swapped: the live entries (and always the newest entry, so no reader's position ends
// above every entry) are copied in order into the other table, grown when more than half of it
// would be used, and the other table becomes active with the generation raised. Only cancelled
// notifications are ever left behind, so the queue never loses a change a reader has not seen,
// and minSeq stays the first sequence of the queue's life.
//
// Slot compaction brackets its notifications with markShrinkStart() and markShrinkEnd() (the
// corral). While a corral is recorded its notifications are not any slot's registered latest
// notification; the queue clears the corral on the next turn of the event loop (superseded
// entries inside it are tombstoned, the others registered) and then asks the writer, through
// Glima::GlimaShrinker, whether to compact again.
#pragma once
#include <memory>
#include <string>
#include <vector>
#include "Glima/Conquer.h"
#include "Glima/Counters.h"
#include "Glima/GlimaShrinker.h"
#include "Mem/WriterKickSm.h"
#include "Tolo/EventLoop.h"

namespace Glima {

class ConquerWriter : public Conquer, public Mem::WriterKickSm {
public:
   static constexpr U32 initialCapacity = 1024;
   static constexpr U32 none = 0xFFFFFFFFu;

   // `enabled`: the queue records notifications (shadows may read it); otherwise it only counts
   // sequences. A local queue is never enabled and has no kick socket.
   ConquerWriter(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, Writer::Counters& counters,
                 bool localMem, bool enabled, GlimaShrinker* shrinker);
   ~ConquerWriter() override;

   Tolo::Platform::DebugHandler& debugHandler() const { return Conquer::debugHandler(); }

   // Maps both tables, keeping them when they carry `gorva` and validate, formatting them
   // otherwise. True exactly when an existing queue had to be re-formatted.
   bool attach(SharedMem::GorvaId gorva);
   void detach();
   // Removes both files.
   void cleanup();

   void notify(U32 slot);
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
   void swap();
   void setPos(U32 slot, U32 pos);
   void scheduleCorralClear();
   void corralCallback();
   Table* active() const { return tables_[header_->activeTable & 1]; }

   Writer::Counters& counters_;
   bool enabled_;
   GlimaShrinker* shrinker_;
   Header* header_ = nullptr;
   Table* tables_[2] = {nullptr, nullptr};
   U64 sequence_ = 0;
   std::vector<U32> slotPos_;
   Deferred deferred_;
   std::shared_ptr<Tolo::Platform::CallbackControl> control_;
};

} // namespace Glima
