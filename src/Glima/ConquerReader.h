// Glima::ConquerReader: a shadow's reader of its table's change-notification queue (layout:
// Glima/Conquer.h) together with the reader's end of the kick socket.
//
// The reader maps the writer's two queue tables read-only and keeps a position in the active one:
// the index of the first entry whose sequence is above lastSeq, the sequence of the last
// notification it consumed or skipped. The position holds while the primary header's generation
// equals the one cached when it was found; a swap, a resize of the active table (doResize) or a
// restart of consumption (handleEnabled) invalidates it, and findPosition() finds it again by a
// binary search for lastSeq. Every conclusion drawn from the active table is re-checked against
// the generation before it is used.
//
// conquer() consumes in slices: it applies each live entry through the owner (the shadow's
// store), skips tombstones, reads the clock every `sample` applied notifications and gives the
// event loop back once a pass has run longer than `yieldTime` seconds. handleAck() decides, from
// the queue's minSeq and the sequence the reader last sent, whether consumption may run or the
// shadow must resynchronise from the slots.
//
// Nothing here depends on the table's key or value type; the shadow plugs in through Owner.
#pragma once
#include <string>
#include "Glima/Conquer.h"
#include "Glima/Counters.h"
#include "Glima/RootPath.h"
#include "Kiv/Types.h"
#include "Mem/ReaderKickSm.h"
#include "Mem/VersionedRef.h"

namespace Glima {

class ConquerReader : public Conquer, public Mem::ReaderKickSm {
public:
   // What the reader needs of the shadow that embeds it.
   class Owner {
   public:
      virtual ~Owner();
      // The store's doSlot(slotIndex, sequence, false) for one queue entry.
      virtual bool conquerSlot(U32 slotIndex, U64 sequence) = 0;
      virtual double conquerYieldTime() const = 0;
      virtual U32 conquerSample() const = 0;
      virtual void maybeEnableConquer() = 0;
      virtual void resync() = 0;
      // The table front's corruptionDetected.
      virtual void conquerCorruption(std::string const& reason) = 0;
      // The table front's handleDisconnect.
      virtual void conquerDisconnected() = 0;
      // The writer's end of the kick socket went away (the writer process died or detached): no
      // kick will tell of what its queue holds now.
      virtual void conquerWriterGone() = 0;
   };

   // The mapped view of one queue table.
   class ConquerNotifications {
   public:
      ConquerNotifications() = default;
      void set(Table const* table, Mem::VerU32 size) {
         table_ = table;
         size_ = size;
      }
      Table const* table() const { return table_; }
      Mem::VerU32 size() const { return size_; }
      U32 capacity() const { return size_.ref; }
      // Entry i; raises Tolo::CorruptionDetectedException beyond the mapped capacity.
      Entry const* operator[](U32 i) const;

   private:
      Table const* table_ = nullptr;
      Mem::VerU32 size_{0xFFFFFFFFu, 0};
   };

   ConquerReader(Tolo::Platform::DebugHandler& handler, RootPath const& root, Reader::Counters& counters,
                 Owner& owner);
   ~ConquerReader() override;

   Tolo::Platform::DebugHandler& debugHandler() const { return Conquer::debugHandler(); }

   // Attaches and validates both tables and connects the kick socket.
   bool initialize();
   bool attachConquer(ConquerTableId id);
   // Unmaps both tables (the kick socket is the caller's to close).
   void detach();
   bool attached() const { return base_[0] != nullptr && base_[1] != nullptr; }

   bool doResize();
   bool findPosition();
   U64 latestSequence();
   bool quiesced() const;
   U64 conquer();
   // Applies, in one pass without a time budget and without a kick, every notification the queue
   // holds after the shadow's sequence (the writer went away). False, applying nothing, when the
   // queue no longer holds all of them.
   bool catchUp();
   // Whether the notification at the current position still stands: the queue was not swapped
   // since the position was taken and the entry there is not tombstoned.
   bool validateNotif() const;

   // The kick state machine's calls.
   void readerKicksCounterInc(U32 n) override;
   void doProcessNotifications() override;
   void handleConnected() override;
   void handleAck() override;
   void handleEnabled() override;
   bool moreQueued() const override;

   U64 lastSeq() const { return lastSeq_; }
   U32 position() const { return position_; }
   U32 cachedGeneration() const { return cachedGeneration_; }
   U32 activeTableId() const { return activeTableId_; }
   std::size_t mappedSize(U32 id) const { return region(id).memSize(); }
   ConquerNotifications const& notifications(U32 id) const { return notifications_[id & 1]; }
   Reader::Counters& counters() const { return *counters_; }

private:
   enum class Step { next, finish };

   Header const* primaryHeader() const { return static_cast<Header const*>(base_[0]); }
   U32 generation() const { return Mem::Atomics::load32(&primaryHeader()->generation); }
   bool stable() const { return generation() == cachedGeneration_; }
   U32 activeCount() const;
   std::size_t fileSize(U32 id) const;
   U64 seqAt(U32 i) const;
   Step walk(U64& consumed, U32& sinceCheck);
   Step afterEnd(U32 pos, U32 count, U32& sinceCheck);
   [[noreturn]] void unexpectedSequence(U64 seq, U32 slot, U32 pos, U32 count) const;
   bool halted() const { return (stop() && !draining_) || !attached(); }

   U32 cachedGeneration_ = 0;
   U32 activeTableId_ = 0;
   Table const* activeEntries_ = nullptr;
   Table const* otherEntries_ = nullptr;
   void const* base_[2] = {nullptr, nullptr};
   Table const* entries_[2] = {nullptr, nullptr};
   ConquerNotifications notifications_[2];
   U64 lastSeq_ = 0;
   U32 position_ = 0;
   // Set while catchUp() runs: the pass goes on although the connection is closed.
   bool draining_ = false;
   Reader::Counters* counters_;
   Owner* owner_;
};

} // namespace Glima
