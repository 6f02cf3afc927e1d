/*
 * Feeds a shadow from a pair of queue tables that a writer keeps in shared memory. initialize()
 * maps and validates both tables before it connects; conquer() then calls walk() repeatedly, and
 * each call applies at most one entry through the owner. The writer can swap or grow a table
 * during a read, so data is copied first and the generation compared second, and a mismatch sends
 * the next walk() through findPosition(). A read beyond the mapped entries raises a corruption
 * exception, which conquer() and latestSequence() answer with doResize() before they let it out.
 */
#include "Glima/ConquerReader.h"

#include <cerrno>
#include <sstream>
#include "Glima/Util.h"
#include "SharedMem/GorvaFile.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"

namespace Glima {

namespace {

constexpr std::size_t entryBytes = sizeof(Conquer::Entry);
// A reader maps a table of capacity c only when the file holds at least this much.
std::size_t neededSize(U32 capacity) { return 72 + std::size_t(capacity) * entryBytes; }

// Entries start 12 bytes into the table, so an entry may not be aligned for its 64-bit sequence;
// sequences are therefore copied out with memcpy.
char const* entryBase(Conquer::Table const* t) { return reinterpret_cast<char const*>(t) + 12; }

double monotonicNow() { return Tolo::Platform::EventLoop::instance().now(); }

} // namespace

ConquerReader::Owner::~Owner() = default;

// The bound is the capacity mapped so far, not the table's count. A count that has outgrown the
// mapping therefore ends in this exception, which callers use as the cue to try doResize().
Conquer::Entry const* ConquerReader::ConquerNotifications::operator[](U32 i) const {
   if (i >= size_.ref || table_ == nullptr) {
      std::ostringstream os;
      os << "ConquerReader::ConquerSlots::operator[] out-of-range index:" << i << " max:" << size_.ref;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   return reinterpret_cast<Entry const*>(entryBase(table_) + std::size_t(i) * entryBytes);
}

ConquerReader::ConquerReader(Tolo::Platform::DebugHandler& handler, RootPath const& root,
                             Reader::Counters& counters, Owner& owner)
   : Conquer(handler, root, !root.shared()),
     Mem::ReaderKickSm(handler, root, !root.shared(), program_invocation_short_name), counters_(&counters),
     owner_(&owner) {
   Conquer::debugNameIs("ConquerReader");
   // initialize() asserts kickInitialized(), so this has to happen before the first attach.
   initializeKick();
}

ConquerReader::~ConquerReader() = default;

std::size_t ConquerReader::fileSize(U32 id) const {
   TableRegion const& r = region(id);
   // A process-local region is measured by its memory; otherwise the file is asked, since it can
   // already be larger than this reader's mapping.
   return r.localMem() ? r.memSize() : r.fileSize();
}

bool ConquerReader::attachConquer(ConquerTableId id) {
   TableRegion& r = region(id);
   std::size_t size = fileSize(id);
   if (size == 0) {
      TOLO_DEBUG(debugHandler(), 0, "ConquerReader::attachConquer() " << r.getFilename() << " no shared memory region yet");
      return false;
   }
   // Only minMapping bytes are mapped at first; doResize() extends the mapping once the table's
   // published size is read.
   void* base = r.attach(minMapping, Mem::readOnly);
   if (base == nullptr) {
      TOLO_DEBUG(debugHandler(), 0, "ConquerReader::attachConquer() cannot attach to file " << r.getFilename()
                                       << " with size:" << minMapping);
      return false;
   }
   base_[id] = base;
   entries_[id] = reinterpret_cast<Table const*>(static_cast<char const*>(base) + tableOffset);
   // This is a placeholder size, not the table's own. doResize() compares its version with the
   // published one and installs the real size when they differ.
   notifications_[id].set(entries_[id], Mem::VerU32(0xFFFFFFFFu, 0));
   static_cast<Header const*>(base)->trace(debugHandler(), r.getFilename());
   return true;
}

void ConquerReader::detach() {
   Conquer::detach();
   // Null bases make attached() false and halted() true, so a conquer() pass that is running when
   // a callback detaches ends without touching the unmapped tables.
   base_[0] = base_[1] = nullptr;
   entries_[0] = entries_[1] = nullptr;
   activeEntries_ = otherEntries_ = nullptr;
   notifications_[0] = ConquerNotifications();
   notifications_[1] = ConquerNotifications();
}

bool ConquerReader::initialize() {
   if (!kickInitialized()) {
      TOLO_ASSERT_FAIL_AS(&debugHandler(), "ConquerReader", "ConquerReader::initialize(): ReaderKickSm not initialized");
   }
   detach();
   if (!attachConquer(primary) || !attachConquer(secondary)) {
      TOLO_DEBUG(debugHandler(), 0, "ConquerReader::initialize() failed to attach");
      detach();
      return false;
   }
   SharedMem::GorvaFile gorvaFile(debugHandler(), Conquer::root_);
   SharedMem::GorvaId gorva = gorvaFile.read();
   if (!gorva.valid()) {
      TOLO_DEBUG(debugHandler(), 0, "ConquerReader::initialize() failed to read gorva file");
      detach();
      return false;
   }
   // A table that fails validation leaves a corruption file behind, unlike a failed attach or an
   // unreadable gorva file, which only answer false.
   for (U32 id = 0; id < 2; ++id) {
      std::string reason;
      if (!static_cast<Header const*>(base_[id])->validate(region(id).memSize(), gorva, reason)) {
         TOLO_DEBUG(debugHandler(), 0, "ConquerReader::initialize() failed validation, reason: " << reason);
         Util::writeCorruptionFile(debugHandler(), Conquer::root_, reason);
         detach();
         return false;
      }
   }
   // One less than the current generation can't be equal to it, even when 0 wraps round, so
   // stable() is false and the first walk() has to run findPosition(). Table 0 below is
   // provisional until then.
   cachedGeneration_ = generation() - 1;
   activeTableId_ = 0;
   activeEntries_ = entries_[0];
   otherEntries_ = entries_[1];
   doConnect();
   return true;
}

U32 ConquerReader::activeCount() const { return Mem::Atomics::load32(&activeEntries_->count); }

U64 ConquerReader::seqAt(U32 i) const {
   U64 s;
   std::memcpy(&s, notifications_[activeTableId_][i], sizeof(s));
   return s;
}

// True only when the active table was mapped anew, which tells a caller that its failed read is
// worth repeating. An unchanged size version means there is nothing to gain and answers false.
bool ConquerReader::doResize() {
   U32 id = activeTableId_;
   TableRegion& r = region(id);
   ConquerNotifications& n = notifications_[id];
   Table const* mapped = entries_[id];
   if (mapped == nullptr) return false;
   if (n.size().version == mapped->size.loadVersion()) return false;
   Mem::VerU32 size;
   std::size_t needed;
   std::size_t file;
   for (;;) {
      // The generation is taken before the size, so a swap between here and the file check below
      // shows up as a difference and repeats the round instead of being reported as corruption.
      U32 gen = generation();
      size = mapped->size.load();
      needed = neededSize(size.ref);
      file = fileSize(id);
      if (needed <= file) break;
      // The writer moved on while this ran (it grows the file before it publishes the size).
      if (mapped->size.loadVersion() != size.version || generation() != gen) continue;
      std::ostringstream os;
      os << "ConquerReader::doResize() requesting to map " << r.getFilename() << " " << size.ref
         << " conquer notifications. Requested file resize to " << needed << " but real file size is " << file;
      throw Tolo::CorruptionDetectedException(os.str());
   }
   TOLO_DEBUG(debugHandler(), 5, "ConquerReader::doResize() " << r.getFilename() << " from " << n.size()
                                   << " notifications to " << size.ref);
   void const* oldBase = base_[id];
   void* base = r.resize(needed);
   if (base == nullptr) {
      std::ostringstream os;
      os << "ConquerReader::doResize() failed to resize " << r.getFilename() << " to size " << needed << " : "
         << r.lastError();
      // The old mapping is gone with the failed remap.
      base_[id] = nullptr;
      // With this base null, attached() is false, and the emptied view keeps later reads off the
      // lost mapping.
      entries_[id] = nullptr;
      n = ConquerNotifications();
      throw Tolo::MemoryResourceException(os.str());
   }
   if (base != oldBase) {
      TOLO_DEBUG(debugHandler(), 5, "ConquerReader::doResize() changed base address mapping from " << oldBase << " to "
                                      << base);
      ++counters_->conquerRemaps;
   }
   ++counters_->conquerResizes;
   base_[id] = base;
   entries_[id] = reinterpret_cast<Table const*>(static_cast<char const*>(base) + tableOffset);
   // The remap may have moved the table, so the pointers taken from the old base must all be
   // replaced before the next read.
   activeEntries_ = entries_[id];
   n.set(entries_[id], size);
   // This makes stable() false, so the position is searched again. When findPosition() itself made
   // the call, its checks fail and it takes another round, in which the size versions normally
   // match.
   --cachedGeneration_;
   TOLO_DEBUG(debugHandler(), 5, "ConquerReader::doResize() successful");
   return true;
}

bool ConquerReader::findPosition() {
   for (;;) {
      if (stable()) return true;
      ++counters_->conquerSwaps;
      // One 64-bit load yields a generation and a table id that belong together:
      // 0x0000000100000007 means generation 7 with table 1 active. Two separate loads could
      // straddle a swap.
      U64 word = Mem::Atomics::load64(&primaryHeader()->generation);
      cachedGeneration_ = static_cast<U32>(word);
      U32 id = static_cast<U32>(word >> 32);
      if (id > 1) {
         throw Tolo::CorruptionDetectedException("ConquerTable::getTable() bad tableId: " + std::to_string(id));
      }
      activeTableId_ = id;
      activeEntries_ = entries_[id];
      otherEntries_ = entries_[1 - id];
      doResize();
      position_ = 0;
      U32 count = activeCount();
      if (count == 0) {
         // An empty table counts as a result only if no swap or remap happened meanwhile;
         // otherwise the search starts over.
         if (stable()) return false;
         continue;
      }
      ConquerNotifications const& n = notifications_[id];
      U32 low = 0;
      U32 high = count - 1;
      U64 lowSeq = seqAt(low);
      U64 highSeq = seqAt(high);
      while (stable()) {
         // Going on only while lastSeq_ lies within lowSeq and highSeq keeps mid + 1 and mid - 1
         // inside the range. With sequences 10, 20, 30, 40 and lastSeq_ 25, mid 1 holds 20, so low
         // and position_ become 2; lowSeq is then 30 and the loop ends at the entry to consume
         // next.
         if (lastSeq_ < lowSeq || lastSeq_ > highSeq) break;
         U32 mid = (low + high) / 2;
         ++counters_->conquerSearchSteps;
         U64 seq = seqAt(mid);
         if (seq < lastSeq_) {
            low = mid + 1;
            lowSeq = seqAt(low);
            position_ = low;
         } else if (seq == lastSeq_) {
            if (!stable()) break;
            // This equals the count when the match is the last entry; walk() then finds nothing
            // left and finishes through afterEnd().
            position_ = mid + 1;
            TOLO_DEBUG(debugHandler(), 7, "ConquerReader::findPosition() mid pos:" << position_ << " sequence:"
                                            << (position_ >= n.capacity() ? ~U64(0) : seqAt(position_)));
            return true;
         } else {
            high = mid - 1;
            highSeq = seqAt(high);
            position_ = mid;
         }
      }
      if (stable()) {
         TOLO_DEBUG(debugHandler(), 9, "ConquerReader::findPosition() low pos:" << position_ << " sequence:"
                                         << seqAt(position_));
         return true;
      }
      TOLO_DEBUG(debugHandler(), 7, "ConquerReader::findPosition() conquerSwapped again");
   }
}

// Moves the reader's position as a side effect, because it runs findPosition(). It repeats until
// the generation held still across the read, and gives 0 when detached.
U64 ConquerReader::latestSequence() {
   if (!attached()) return 0;
   U64 result = 0;
   for (;;) {
      try {
         findPosition();
         U32 count = activeCount();
         if (count != 0) result = seqAt(count - 1);
      } catch (Tolo::CorruptionDetectedException const&) {
         if (!doResize()) throw;
      }
      if (stable()) return result;
   }
}

bool ConquerReader::quiesced() const {
   if (!attached() || activeEntries_ == nullptr) return false;
   if (!stable()) {
      TOLO_DEBUG(debugHandler(), 5, "ConquerReader::quiesced() conquer swapped");
      return false;
   }
   U32 count = activeCount();
   // A count of 5 selects entry 4; a count of 0 selects entry 0 rather than wrapping below zero.
   U32 i = count == 0 ? 0 : count - 1;
   ConquerNotifications const& n = notifications_[activeTableId_];
   // This const query can't remap, so an entry beyond the mapping answers false instead of raising
   // from operator[].
   if (i >= n.capacity()) {
      TOLO_DEBUG(debugHandler(), 5, "ConquerReader::quiesced() latest notification out-of-range");
      return false;
   }
   U64 writerSeq;
   std::memcpy(&writerSeq, n[i], sizeof(writerSeq));
   TOLO_DEBUG(debugHandler(), 5, "ConquerReader::quiesced() writerSeq:" << writerSeq << " shadowSeq:"
                                   << counters_->sequence);
   return writerSeq == counters_->sequence && stable();
}

bool ConquerReader::validateNotif() const {
   if (!attached() || activeEntries_ == nullptr || !stable()) return false;
   ConquerNotifications const& n = notifications_[activeTableId_];
   if (position_ >= n.capacity()) return false;
   // The slot is loaded from the mapped entry, not from the copy walk() holds, so a tombstone set
   // after that copy is seen.
   U32 slot = Mem::Atomics::load32(reinterpret_cast<char const*>(n[position_]) + 8);
   return slot != tombstoneSlot;
}

void ConquerReader::unexpectedSequence(U64 seq, U32 slot, U32 pos, U32 count) const {
   std::ostringstream os;
   os << "ConquerReader::doConquer() unexpected sequence in" << " active queue, lastSeq:" << lastSeq_
      << " notifSeq:" << seq << " notifSlot:" << slot << " currentPos:" << pos << " tablePos:" << count;
   throw Tolo::CorruptionDetectedException(os.str());
}

ConquerReader::Step ConquerReader::afterEnd(U32 pos, U32 count, U32& sinceCheck) {
   // A position is judged against the count only when both belong to the current generation. Then
   // equality means caught up, and a position beyond the count is corruption.
   if (!stable()) {
      ++counters_->conquerSwaps;
      ++sinceCheck;
      return Step::next;
   }
   if (pos == count) {
      ++counters_->conquerCaughtUp;
      return Step::finish;
   }
   std::ostringstream os;
   os << "ConquerReader::doConquer() unexpected position in" << " active queue, currentPos:" << pos
      << " tablePos:" << count;
   throw Tolo::CorruptionDetectedException(os.str());
}

ConquerReader::Step ConquerReader::walk(U64& consumed, U32& sinceCheck) {
   if (!stable() && !findPosition()) {
      ++counters_->conquerEmpty;
      return Step::finish;
   }
   ConquerNotifications const& n = notifications_[activeTableId_];
   U32 count = activeCount();
   if (position_ >= count) return afterEnd(position_, count, sinceCheck);
   Entry e;
   // Copy first, check second: the copy may be used only if the generation still matches after it
   // was made.
   std::memcpy(&e, n[position_], sizeof(e));
   if (!stable()) {
      ++counters_->conquerSwaps;
      ++sinceCheck;
      return Step::next;
   }
   // Sequences must rise strictly: after lastSeq_ 40, an entry with 41 is accepted, while 40 or 39
   // raises.
   if (e.sequence <= lastSeq_) unexpectedSequence(e.sequence, e.slot, position_, count);
   for (;;) {
      U64 seq = e.sequence;
      U32 slot = e.slot;
      if (slot == tombstoneSlot) {
         TOLO_DEBUG(debugHandler(), 9, "ConquerReader::doConquer() notifying slot:" << slot << " is tombstoned");
      } else {
         TOLO_DEBUG(debugHandler(), 9, "ConquerReader::doConquer() notifying slot:" << slot << " currentPos:"
                                         << position_ << " table currentPos:" << count);
         bool ok = owner_->conquerSlot(slot, seq);
         if (ok) {
            ++consumed;
            ++counters_->conquerNotifications;
            // Only an applied entry raises counters_->sequence; a skipped one raises lastSeq_
            // alone. catchUp() and handleEnabled() restart from the counter, so they may pass over
            // the same tombstones again.
            counters_->sequence = seq;
            lastSeq_ = seq;
            ++position_;
            ++sinceCheck;
            return Step::next;
         }
         // A refusal is explained in a fixed order: detached, then swapped, and only then
         // tombstoned. Testing for the swap before skipping matters, because lastSeq_ stays put
         // and the entry's sequence is looked up again in the new table.
         ++counters_->doSlotFailures;
         // A callback may have detached the table: the queue is no longer mapped.
         if (halted()) return Step::finish;
         if (!stable()) {
            TOLO_DEBUG(debugHandler(), 9, "ConquerReader::doConquer() conquer queue was swapped during doSlot()");
            ++counters_->conquerSwaps;
            ++sinceCheck;
            return Step::next;
         }
         TOLO_DEBUG(debugHandler(), 9, "ConquerReader::doConquer() notifying slot:" << slot
                                         << " was tombstoned during doSlot()");
      }
      // Skip it.
      ++counters_->conquerTombstones;
      lastSeq_ = seq;
      ++position_;
      // The count is the one loaded when this call began. Entries appended since then do not
      // extend the run; moreQueued() reports them.
      if (position_ >= count) return afterEnd(position_, count, sinceCheck);
      std::memcpy(&e, n[position_], sizeof(e));
      if (!stable()) {
         ++counters_->conquerSwaps;
         ++sinceCheck;
         return Step::next;
      }
      if (e.sequence <= lastSeq_) unexpectedSequence(e.sequence, e.slot, position_, count);
   }
}

U64 ConquerReader::conquer() {
   // A yield time of 0 switches the time budget off, so a draining pass runs to the end of the
   // queue.
   double yieldTime = draining_ ? 0.0 : owner_->conquerYieldTime();
   U32 sample = owner_->conquerSample();
   double start = monotonicNow();
   yieldedIs(false);
   TOLO_DEBUG(debugHandler(), 5, "ConquerReader::conquer() Walking conquer queue, sample:" << sample << " yieldTime:"
                                   << yieldTime << " currentPos:" << position_ << " start:" << start);
   U64 consumed = 0;
   U32 sinceCheck = 0;
   for (;;) {
      if (halted()) break;
      // Swaps and retries raise sinceCheck as well, so a queue that keeps changing still gives
      // way. With a sample of 100, the clock is read after 100 such steps; start is never reset,
      // so the budget covers the whole pass.
      if (yieldTime != 0 && sinceCheck >= sample) {
         if (monotonicNow() - start > yieldTime) {
            yieldedIs(true);
            ++counters_->conquerYields;
            break;
         }
         sinceCheck = 0;
      }
      try {
         if (walk(consumed, sinceCheck) == Step::finish) break;
      } catch (Tolo::CorruptionDetectedException const&) {
         // Once detached there is nothing to remap or read again, so the exception goes to the
         // caller.
         if (!attached()) throw;
         // A remap, or a swap that overtook the reads, explains what was read: look again.
         if (!doResize() && stable()) throw;
         ++sinceCheck;
      }
   }
   TOLO_DEBUG(debugHandler(), 5, "ConquerReader::conquer() Consumed " << consumed << " notifications in "
                                   << (monotonicNow() - start) << " seconds until sequence:" << lastSeq_
                                   << " currentPos:" << position_ << " yield:" << yielded() << " stop:" << stop());
   return lastSeq_;
}

// Tells the owner of corruption before passing it on. catchUp() calls conquer() directly, so its
// exceptions do not take this route.
void ConquerReader::doProcessNotifications() {
   try {
      conquer();
   } catch (Tolo::CorruptionDetectedException const& e) {
      owner_->conquerCorruption(e.message());
      throw;
   }
}

bool ConquerReader::catchUp() {
   if (!attached()) return false;
   U64 const minSeq = Mem::Atomics::load64(&primaryHeader()->minSeq);
   U64 const from = counters_->sequence;
   TOLO_DEBUG(debugHandler(), 1, "ConquerReader::catchUp() minSeq:" << minSeq << " sequence:" << from);
   // With sequence 40, a minSeq of 41 still leaves no gap, but 42 means that 41 is no longer in
   // the queue.
   if (minSeq > from + 1) return false;
   lastSeq_ = from;
   --cachedGeneration_;
   // The destructor clears the flag even when conquer() throws; left set, it would make later
   // passes ignore stop() and the time budget.
   struct Draining {
      bool& flag;
      ~Draining() { flag = false; }
   } draining{draining_};
   draining_ = true;
   conquer();
   return true;
}

void ConquerReader::readerKicksCounterInc(U32 n) { counters_->readerKicks += n; }

void ConquerReader::handleConnected() {
   if (connected()) {
      ++counters_->kickConnections;
      TOLO_DEBUG(debugHandler(), 5, "ConquerReader::handleConnected() connections: " << counters_->kickConnections);
      return;
   }
   // This also runs when the connection is lost. The owner hears that the writer is gone before
   // its disconnect handling starts.
   owner_->conquerWriterGone();
   owner_->conquerDisconnected();
}

void ConquerReader::handleAck() {
   if (!attached()) return;
   U64 minSeq = Mem::Atomics::load64(&primaryHeader()->minSeq);
   TOLO_DEBUG(debugHandler(), 1, "ConquerReader::handleAck() minSeq:" << minSeq << " previousSeqSent:"
                                   << previousSeqSent());
   // Consumption is switched off before the decision, so it stays off during a resync. If 40 was
   // last sent, a minSeq of 40 may enable it again, while 41 forces the resync.
   enabledIs(false);
   if (minSeq <= previousSeqSent()) {
      owner_->maybeEnableConquer();
      return;
   }
   owner_->resync();
}

bool ConquerReader::moreQueued() const {
   if (!attached() || activeEntries_ == nullptr) return false;
   // After a swap position_ refers to the old table, so a changed generation counts as more work
   // without comparing counts.
   return !stable() || activeCount() > position_;
}

void ConquerReader::handleEnabled() {
   if (!enabled()) return;
   // Consumption resumes from what the shadow has applied, which need not be where the last walk
   // stopped; the old position is dropped with it.
   lastSeq_ = counters_->sequence;
   --cachedGeneration_;
   doConquer();
}

} // namespace Glima
