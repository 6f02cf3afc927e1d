/*
 * Appends slot notifications, each with a rising sequence number, to the active one of two shared
 * tables and compacts them into the other when room runs out. attach() keeps or formats the files,
 * recordHeader() takes private copies of the header fields, and checkHeader() compares the shared
 * fields with those copies before the larger operations. slotPos_ maps a slot to its tracked
 * entry, so that a repeated notification can tombstone the older one. Notifications made during a
 * slot compaction form the corral: markShrinkStart() opens it, markShrinkEnd() closes it, and a
 * scheduled clearCorral() later merges its entries into slotPos_.
 */
#include "Glima/ConquerWriter.h"

#include <sstream>
#include "Glima/TableFullException.h"
#include "Glima/Util.h"
#include "Tolo/Exception.h"

namespace Glima {

namespace {

// Slot indices above this are not tracked (a damaged queue; validation reports it).
constexpr U32 maxTrackedSlot = 1u << 27;

// Entries are 12 bytes apart from offset 68, so a sequence is not always 8-byte aligned (entry 0
// lies at 68, entry 1 at 80); memcpy reads it at either alignment.
U64 entrySeq(Conquer::Table const* t, U32 i) {
   U64 s;
   std::memcpy(&s, reinterpret_cast<char const*>(&t->entries[0]) + std::size_t(i) * sizeof(Conquer::Entry), 8);
   return s;
}

// The slot of entry i lies at file offset 76 + 12 × i, a multiple of 4, which is what lets it be
// replaced by a tombstone in one atomic 32-bit store.
U32* entrySlotPtr(Conquer::Table* t, U32 i) {
   return reinterpret_cast<U32*>(reinterpret_cast<char*>(&t->entries[0]) + std::size_t(i) * sizeof(Conquer::Entry) + 8);
}

U32 entrySlot(Conquer::Table const* t, U32 i) {
   return Mem::Atomics::load32(reinterpret_cast<char const*>(&t->entries[0]) + std::size_t(i) * sizeof(Conquer::Entry) + 8);
}

U32 loadCount(Conquer::Table const* t) { return Mem::Atomics::load32(&t->count); }
void storeCount(Conquer::Table* t, U32 n) { Mem::Atomics::store32(&t->count, n); }

} // namespace

// In local mode the queue is disabled whatever `enabled` says: notifySlow() then still advances
// the sequence but writes no entries. The base class gets the latest sequence through the callback
// set here.
ConquerWriter::ConquerWriter(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                             Writer::Counters& counters, bool localMem, bool enabled, GlimaShrinker* shrinker)
   : Conquer(handler, root, localMem), Mem::WriterKickSm(handler, root, localMem), counters_(counters),
     enabled_(enabled && !localMem), shrinker_(shrinker), deferred_(this) {
   latestSequenceFn([this] { return sequence_; });
}

// Drops the callback control while deferred_, which it was given a pointer to, still exists.
ConquerWriter::~ConquerWriter() { control_.reset(); }

// Returns true or throws: TableFullException when the region reports no space,
// InvalidInitializeException otherwise. Mapping may move the base, so tables_ and, for the
// primary, header_ are set again; a Table pointer taken before the call must be reloaded after it.
bool ConquerWriter::mapTable(U32 id, std::size_t size) {
   TableRegion& r = region(id);
   void* base = r.attached() ? r.resize(size) : r.attach(size, Mem::readWrite);
   if (base == nullptr) {
      std::ostringstream os;
      os << "ConquerWriter::attach() cannot map " << r.getFilename() << " size:" << size << ": " << r.lastError();
      TOLO_DEBUG(debugHandler(), 0, os.str());
      if (r.noSpace()) throw TableFullException(os.str());
      throw Tolo::InvalidInitializeException(os.str());
   }
   tables_[id] = reinterpret_cast<Table*>(static_cast<char*>(base) + tableOffset);
   if (id == primary) header_ = static_cast<Header*>(base);
   return true;
}

// Zeroing the header gives generation 0, active table 0 and no corral. Old entry bytes may stay,
// as a count of 0 hides them. The private count and header copies are not set here, so
// recordHeader() has to follow once both tables are formatted.
void ConquerWriter::format(U32 id, SharedMem::GorvaId gorva, U32 capacity) {
   mapTable(id, fileSizeFor(capacity));
   Header* h = static_cast<Header*>(region(id).base());
   std::memset(static_cast<void*>(h), 0, headerSize);
   std::memcpy(h->magic, magicText, 8);
   h->version = formatVersion;
   h->gorva = gorva.value();
   if (id == primary) h->minSeq = 1;
   Table* t = tables_[id];
   t->size.setAtomic(0, capacity);
   storeCount(t, 0);
   capacity_[id] = capacity;
}

// Takes over every checked header field but the sequence, which attach() sets itself. Both tables
// must be mapped.
void ConquerWriter::recordHeader() {
   minSeq_ = Mem::Atomics::load64(&header_->minSeq);
   // One load covers two adjacent fields: the generation in the low half and the active table in
   // the high half, so 0x0000000100000005 is generation 5 with table 1 active.
   U64 const word = Mem::Atomics::load64(&header_->generation);
   generation_ = static_cast<U32>(word);
   active_ = static_cast<U32>(word >> 32) & 1;
   corralStart_ = Mem::Atomics::load64(&header_->corralStart);
   corralEnd_ = Mem::Atomics::load64(&header_->corralEnd);
   for (U32 id = 0; id < 2; ++id) {
      U32 cap = tables_[id]->size.load().ref;
      // A table whose capacity does not fit its mapping is resized before it is used again.
      capacity_[id] = fileSizeFor(cap) <= region(id).memSize() ? cap : 0;
   }
   count_ = loadCount(active());
   fast_ = 0;
}

// Publishes both values in one 64-bit store, so a reader that loads them together cannot pair a
// new generation with the old table.
void ConquerWriter::storeGeneration(U32 generation, U32 active) {
   generation_ = generation;
   active_ = active & 1;
   Mem::Atomics::store64(&header_->generation, U64(generation_) | (U64(active_) << 32));
}

// The order keeps each intermediate state valid. Clearing 41..45 passes through start 41 with end
// 0, a running corral; storing the start first would show an end without a start, which
// Header::validate() rejects. Closing leaves the start alone and writes just the end.
void ConquerWriter::storeCorral(U64 start, U64 end) {
   // A corral opens (end 0 first, then the start), closes (the end) or is cleared (end, then start).
   bool const startChanged = start != corralStart_;
   // The change of start has to be worked out before this assignment overwrites the old value.
   corralStart_ = start;
   corralEnd_ = end;
   if (end == 0) Mem::Atomics::store64(&header_->corralEnd, 0);
   if (startChanged || end == 0) Mem::Atomics::store64(&header_->corralStart, start);
   if (end != 0) Mem::Atomics::store64(&header_->corralEnd, end);
}

// Names the first field that differs, checking capacity and count for the active table only. The
// fields are loaded again here, so the result can be empty even after headerMatches() failed, and
// checkHeader() then carries on without raising. Needs an attached queue.
std::string ConquerWriter::headerMismatch() const {
   if (headerMatches()) return std::string();
   std::ostringstream os;
   os << "ConquerWriter::checkHeader() " << primary_.getFilename();
   U64 const word = Mem::Atomics::load64(&header_->generation);
   U64 const wrote = U64(generation_) | (U64(active_) << 32);
   Table const* t = active();
   if (U64 seq = Mem::Atomics::load64(&header_->sequence); seq != sequence_) {
      os << " sequence:" << seq << " wrote:" << sequence_;
   } else if (U64 min = Mem::Atomics::load64(&header_->minSeq); min != minSeq_) {
      os << " minSeq:" << min << " wrote:" << minSeq_;
   } else if (word != wrote) {
      os << " generation:" << static_cast<U32>(word) << " activeTable:" << (word >> 32) << " wrote generation:"
         << generation_ << " activeTable:" << active_;
   } else if (U64 start = Mem::Atomics::load64(&header_->corralStart); start != corralStart_) {
      os << " corralStart:" << start << " wrote:" << corralStart_;
   } else if (U64 end = Mem::Atomics::load64(&header_->corralEnd); end != corralEnd_) {
      os << " corralEnd:" << end << " wrote:" << corralEnd_;
   } else if (U32 cap = t->size.load().ref; cap != capacity_[active_]) {
      os << " table:" << active_ << " capacity:" << cap << " wrote:" << capacity_[active_];
   } else if (U32 n = loadCount(t); n != count_) {
      os << " table:" << active_ << " count:" << n << " wrote:" << count_;
   } else {
      return std::string();
   }
   return os.str();
}

void ConquerWriter::checkHeader(char const* operation) {
   if (headerMatches()) return;
   std::string reason = headerMismatch();
   if (reason.empty()) return;
   std::string op = std::string("ConquerWriter::") + operation + "()";
   corrupt(op + reason.substr(std::string("ConquerWriter::checkHeader()").size()));
}

// Does not return. The reason is kept in damage_, which outlives detach(): validate() fails with
// it from then on, and the next attach() formats the files anew instead of keeping them.
void ConquerWriter::corrupt(std::string const& reason) {
   damage_ = reason;
   TOLO_DEBUG(debugHandler(), 0, reason);
   if (!primary_.localMem()) Util::writeCorruptionFile(debugHandler(), Conquer::root_, reason);
   throw Tolo::CorruptionDetectedException(reason);
}

// True when anything was in either file and had to be formatted over, even a file too short to
// hold a header; false when the queue was kept or both files were new or empty.
bool ConquerWriter::attach(SharedMem::GorvaId gorva, U32 mostSlots) {
   detach();
   std::size_t existing0 = primary_.currentSize();
   std::size_t existing1 = secondary_.currentSize();
   if (!damage_.empty()) {
      TOLO_DEBUG(debugHandler(), 1, "ConquerWriter::attach() " << primary_.getFilename() << " re-formatting after: "
                                      << damage_);
   } else if (existing0 >= minMapping && existing1 >= minMapping) {
      mapTable(primary, existing0);
      mapTable(secondary, existing1);
      std::string reason;
      Header const* h1 = static_cast<Header const*>(secondary_.base());
      // The identity is compared directly as well, because validate() accepts any identity when
      // the wanted one is 0. Only the active table's entries are checked: the other's are not
      // used, and swap() sets its count to 0 before filling it.
      bool ok = header_->gorva == gorva.value() && header_->validate(existing0, gorva, reason) &&
                h1->validate(existing1, gorva, reason) && checkTable(header_->activeTable, reason);
      if (ok) {
         Table const* t = tables_[header_->activeTable & 1];
         for (U32 i = 0, n = loadCount(t); ok && i < n; ++i) {
            U32 slot = entrySlot(t, i);
            if (slot != tombstoneSlot && slot >= mostSlots) {
               std::ostringstream os;
               os << "ConquerWriter::attach() pos:" << i << " slot:" << slot << " beyond mostSlots:" << mostSlots;
               reason = os.str();
               ok = false;
            }
         }
      }
      if (ok) {
         sequence_ = header_->sequence;
         counters_.sequence = sequence_;
         // recordHeader() has to come before rebuildSlots(), which relies on the recorded active
         // table and corral bounds.
         recordHeader();
         rebuildSlots();
         TOLO_DEBUG(debugHandler(), 2, "ConquerWriter::attach() to existing " << primary_.getFilename()
                                         << " sequence:" << sequence_ << " count:" << count());
         header_->trace(debugHandler(), primary_.getFilename());
         // A corral left in the file belongs to a compaction whose entries were not merged yet;
         // clearing it is scheduled just as after markShrinkEnd().
         if (header_->corralStart != 0) scheduleCorralClear();
         return false;
      }
      // An invalid queue is reported only if it carries the wanted identity; one of another
      // identity is replaced without giving a reason.
      if (header_->gorva == gorva.value()) {
         TOLO_DEBUG(debugHandler(), 1, "ConquerWriter::attach() " << primary_.getFilename() << " invalid: " << reason);
      }
   }
   format(primary, gorva, initialCapacity);
   format(secondary, gorva, initialCapacity);
   damage_.clear();
   recordHeader();
   sequence_ = 0;
   counters_.sequence = 0;
   counters_.conquerQueued = 0;
   slotPos_.clear();
   header_->trace(debugHandler(), primary_.getFilename());
   if (existing0 != 0 || existing1 != 0) {
      TOLO_DEBUG(debugHandler(), 1, "ConquerWriter::attach() re-formatted " << primary_.getFilename());
      return true;
   }
   TOLO_DEBUG(debugHandler(), 2, "ConquerWriter::attach() to new file " << primary_.getFilename());
   return false;
}

// The capacity is held against the mapping and the count against the capacity before any entry is
// read, so the loop stays inside the mapped bytes. Sequences must rise strictly from above 0: 5,
// 7, 7 fails at position 2, and a first entry with sequence 0 fails at once.
bool ConquerWriter::checkTable(U32 id, std::string& reason) const {
   std::ostringstream os;
   Table const* t = tables_[id & 1];
   TableRegion const& r = region(id & 1);
   U32 cap = t->size.load().ref;
   U32 n = loadCount(t);
   if (fileSizeFor(cap) > r.memSize()) {
      os << "ConquerWriter::validate() " << r.getFilename() << " capacity:" << cap << " needs " << fileSizeFor(cap)
         << " bytes but mapped size is " << r.memSize();
   } else if (n > cap) {
      os << "ConquerWriter::validate() " << r.getFilename() << " count:" << n << " above capacity:" << cap;
   } else {
      U64 last = 0;
      for (U32 i = 0; i < n; ++i) {
         U64 s = entrySeq(t, i);
         if (s <= last) {
            os << "ConquerWriter::validate() " << r.getFilename() << " pos:" << i << " seq:" << s
               << " not above previous seq:" << last;
            reason = os.str();
            return false;
         }
         last = s;
      }
      if (last > header_->sequence) {
         os << "ConquerWriter::validate() " << r.getFilename() << " last seq:" << last
            << " beyond sequence:" << header_->sequence;
      } else {
         return true;
      }
   }
   reason = os.str();
   return false;
}

// Live corral entries count as queued but stay untracked, since a slot may have an older entry
// outside the corral as well; clearCorral() settles which one remains.
void ConquerWriter::rebuildSlots() {
   slotPos_.clear();
   counters_.conquerQueued = 0;
   Table const* t = active();
   U32 n = loadCount(t);
   for (U32 i = 0; i < n; ++i) {
      U32 s = entrySlot(t, i);
      if (s == tombstoneSlot) continue;
      ++counters_.conquerQueued;
      if (inCorral(entrySeq(t, i))) continue;
      setPos(s, i);
   }
}

// Growth at least doubles the vector, up to the limit: with 10 slots tracked, slot 10 grows it to
// 20 and slot 50 to 51. New places hold `none`. A slot at or above the limit is ignored and so
// stays untracked.
void ConquerWriter::setPos(U32 slot, U32 pos) {
   if (slot >= maxTrackedSlot) return;
   // Never beyond the slots tracked: notify() takes every slot below the size as tracked.
   if (slot >= slotPos_.size()) {
      slotPos_.resize(std::min<std::size_t>(std::max<std::size_t>(slot + 1, slotPos_.size() * 2), maxTrackedSlot), none);
   }
   slotPos_[slot] = pos;
}

// The pending corral callback is cancelled before the tables are unmapped. The sequence and
// damage_ survive, the first so that counting goes on while detached.
void ConquerWriter::detach() {
   if (control_) control_->cancel();
   Conquer::detach();
   header_ = nullptr;
   fast_ = 0;
   tables_[0] = tables_[1] = nullptr;
   slotPos_.clear();
}

void ConquerWriter::cleanup() {
   for (U32 id = 0; id < 2; ++id) {
      TableRegion& r = region(id);
      TOLO_DEBUG(debugHandler(), 3, "ConquerWriter::cleanup() removing file: " << r.getFilename());
      if (!r.localMem()) r.removeFile();
   }
}

// The sequence advances even while detached or disabled; when attached it also goes into the
// header. With the queue enabled, the entry is appended, an older entry of the same slot is
// tombstoned, and readers are kicked.
void ConquerWriter::notifySlow(U32 slot) {
   if (header_ != nullptr) {
      checkHeader("notify");
      // A swap that cannot get its room raises before anything of this notification is written.
      if (enabled_ && count_ >= capacity_[active_]) swap();
   }
   ++sequence_;
   counters_.sequence = sequence_;
   if (header_ == nullptr) return;
   Mem::Atomics::store64(&header_->sequence, sequence_);
   if (!enabled_) return;
   Table* t = active();
   bool running = corralStart_ != 0 && corralEnd_ == 0;
   U32 pos = count_;
   char* e = reinterpret_cast<char*>(&t->entries[0]) + std::size_t(pos) * sizeof(Entry);
   // The entry's bytes are written before the count that includes them, so the raised count does
   // not stand for an entry still to be filled in.
   std::memcpy(e, &sequence_, 8);
   std::memcpy(e + 8, &slot, 4);
   count_ = pos + 1;
   storeCount(t, count_);
   // While a compaction runs, the slot's earlier entry is neither tombstoned nor replaced in
   // slotPos_: both stay live until clearCorral() merges them, so the queued count grows by one.
   if (running) {
      ++counters_.conquerQueued;
   } else {
      U32 old = conquerSlot(slot);
      if (old != none) {
         // The old entry goes only after the new one is in place. With slot 7 at position 3 and
         // count 10, the new entry lands at 10, position 3 becomes a tombstone, slotPos_[7]
         // becomes 10, and the number queued stays the same.
         Mem::Atomics::store32(entrySlotPtr(t, old), tombstoneSlot);
         ++counters_.conquerTombstones;
      } else {
         ++counters_.conquerQueued;
      }
      setPos(slot, pos);
   }
   refreshFast();
   kick();
}

// Makes sure that n more notifications fit without a swap between them. At capacity 128 with 100
// entries written, n = 28 returns at once and n = 29 swaps. The sum is formed in size_t so that it
// cannot wrap at 32 bits.
void ConquerWriter::makeRoomSlow(U32 n) {
   if (header_ == nullptr || !enabled_) return;
   if (std::size_t(count_) + n <= capacity_[active_]) return;
   checkHeader("notify");
   swap(n);
}

// Stops at the first region that fails, so the primary may already have been rehomed when false is
// returned; the kick socket is restored only after both succeed.
bool ConquerWriter::rehomeFiles(std::string& error) {
   for (TableRegion* r : {&primary_, &secondary_}) {
      if (!r->rehome()) {
         error = r->lastError();
         return false;
      }
   }
   restoreKickSocket();
   return true;
}

// Cancels a slot's tracked entry without appending a new one; false when there is none. Entries of
// a corral not yet cleared are untracked and so are not found here.
bool ConquerWriter::tombstone(U32 slot) {
   if (!enabled_ || header_ == nullptr) return false;
   U32 p = conquerSlot(slot);
   if (p == none) return false;
   Table* t = active();
   if (p < count_) Mem::Atomics::store32(entrySlotPtr(t, p), tombstoneSlot);
   slotPos_[slot] = none;
   ++counters_.conquerTombstones;
   return true;
}

// Moves what is kept to the inactive table and makes that one active, with space for `room` more
// entries. The source is not modified, and if mapping the destination throws, the source is still
// the active table.
void ConquerWriter::swap(U32 room) {
   U32 srcId = active_;
   U32 dstId = 1 - srcId;
   Table* src = tables_[srcId];
   U32 n = count_;
   // What is kept: the live entries and the newest one.
   std::size_t keep = n != 0 ? 1 : 0;
   for (U32 i = 0; i + 1 < n; ++i) keep += entrySlot(src, i) != tombstoneSlot;
   U32 cap = capacity_[srcId];
   // The capacity does not go below the source's and doubles until the kept entries fill at most
   // half of it and `room` fits. From 128, keeping 60 with room 1 stays at 128, while keeping 70
   // goes to 256.
   U32 newCap = std::max(cap, initialCapacity);
   while (keep * 2 > newCap || keep + room > newCap) newCap *= 2;
   Table* dst = tables_[dstId];
   // A recorded capacity of 0, set by recordHeader() for a table that did not fit its mapping,
   // differs from any new capacity and so leads to a resize here.
   if (capacity_[dstId] != newCap || fileSizeFor(newCap) > region(dstId).memSize()) {
      storeCount(dst, 0);
      mapTable(dstId, fileSizeFor(newCap));
      dst = tables_[dstId];
      // Only the version is taken from the file: readers tell a resize by its change.
      dst->size.setAtomic(dst->size.load().version + 1, newCap);
      capacity_[dstId] = newCap;
      ++counters_.conquerResizes;
      TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::swap() resized " << region(dstId).getFilename() << " to "
                                      << newCap << " notifications");
   }
   storeCount(dst, 0);
   char* out = reinterpret_cast<char*>(&dst->entries[0]);
   char const* in = reinterpret_cast<char const*>(&src->entries[0]);
   // Each entry's slot is read once here, so the count written is what was copied (at most n,
   // within the new capacity) even if the shared table changes meanwhile.
   U32 j = 0;
   for (U32 i = 0; i < n; ++i) {
      U32 s = entrySlot(src, i);
      if (s == tombstoneSlot && i + 1 != n) continue;
      std::memcpy(out + std::size_t(j) * sizeof(Entry), in + std::size_t(i) * sizeof(Entry), sizeof(Entry));
      // A cancelled entry's slot is beyond every tracked one.
      if (conquerSlot(s) == i) slotPos_[s] = j;
      ++j;
   }
   keep = j;
   // The entries and their count are complete before storeGeneration() makes the table active; in
   // the reverse order a reader could switch to a table whose count is still 0.
   storeCount(dst, j);
   count_ = j;
   fast_ = 0;
   U32 gen = generation_ + 1;
   storeGeneration(gen, dstId);
   ++counters_.conquerSwaps;
   TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::swap() generation:" << gen << " active:" << dstId << " kept "
                                   << keep << " of " << n << " notifications");
}

// The corral begins at the next notification: at sequence 40 it starts at 41. From here until
// markShrinkEnd(), notifySlow() leaves older entries alone.
void ConquerWriter::markShrinkStart() {
   if (!enabled_ || header_ == nullptr) return;
   checkHeader("markShrinkStart");
   storeCorral(sequence_ + 1, 0);
   TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::markShrinkStart() corralStart:" << corralStart_);
}

void ConquerWriter::markShrinkEnd() {
   if (!enabled_ || header_ == nullptr) return;
   checkHeader("markShrinkEnd");
   // With the start at 41 and the sequence at 45 the corral closes as 41..45. If the sequence is
   // still 40, the compaction notified nothing, so the corral is removed and no clearing is
   // scheduled. Expects a corral opened by markShrinkStart().
   if (corralStart_ <= sequence_) {
      storeCorral(corralStart_, sequence_);
   } else {
      storeCorral(0, 0);
   }
   TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::markShrinkEnd() corralStart:" << corralStart_
                                   << " corralEnd:" << corralEnd_);
   if (corralStart_ != 0) scheduleCorralClear();
}

// The control is created on first use and then reused, so later corrals are scheduled through the
// same one.
void ConquerWriter::scheduleCorralClear() {
   if (!control_) control_ = Tolo::Platform::getCallbackControl(&deferred_);
   control_->schedule();
}

void ConquerWriter::corralCallback() {
   // Runs on the event loop: a damaged queue is reported (marker, level 0), not raised into it.
   try {
      // corrupt() has already logged the damage and stored it in damage_ by the time its exception
      // is swallowed here. Other exception types still pass through.
      clearCorral();
   } catch (Tolo::CorruptionDetectedException const&) {
   }
}

// Merges the corral into slotPos_ so that each tracked slot found in it keeps just its newest
// entry. With slot 7 at position 2 before the corral and at 5 and 8 within it, the walk tombstones
// 2, then 5, tracks 8, and lowers the queued count by 2.
void ConquerWriter::clearCorral() {
   if (header_ == nullptr || corralStart_ == 0) return;
   checkHeader("clearCorral");
   U64 start = corralStart_;
   // An end of 0 means the compaction was not closed, as when a restart interrupted it; everything
   // from the start to the latest sequence then counts as corral.
   U64 end = corralEnd_ != 0 ? corralEnd_ : sequence_;
   Table* t = active();
   U32 n = count_;
   for (U32 i = 0; i < n; ++i) {
      U64 s = entrySeq(t, i);
      if (s < start || s > end) continue;
      U32 x = entrySlot(t, i);
      if (x == tombstoneSlot) continue;
      U32 p = conquerSlot(x);
      // The slot was notified again after the corral closed, and that newer entry is already
      // tracked, so the corral's entry is the one to go.
      if (p != none && p > i) {
         Mem::Atomics::store32(entrySlotPtr(t, i), tombstoneSlot);
         if (counters_.conquerQueued > 0) --counters_.conquerQueued;
         ++counters_.conquerTombstones;
         continue;
      }
      if (p != none && p < i) {
         Mem::Atomics::store32(entrySlotPtr(t, p), tombstoneSlot);
         if (counters_.conquerQueued > 0) --counters_.conquerQueued;
         ++counters_.conquerTombstones;
      }
      setPos(x, i);
   }
   // The bounds are removed after the merge, so the corral stays marked while its duplicates
   // remain. They are also gone before shrink() is called, so a corral opened from there is not
   // wiped by this clearing.
   storeCorral(0, 0);
   TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::clearCorral() corral " << start << " to " << end << " cleared");
   if (shrinker_ != nullptr) {
      ++counters_.conquerShrinkRequests;
      shrinker_->shrink();
   }
}

// Reports through `reason` and does not raise. Earlier damage fails at once, then the header is
// compared with the private copies, and only then are both headers and the active table's entries
// examined.
bool ConquerWriter::validate(SharedMem::GorvaId gorva, U32 mostSlots, std::string& reason) const {
   if (header_ == nullptr || tables_[1] == nullptr) {
      reason = "ConquerWriter::validate() not attached";
      return false;
   }
   if (!damage_.empty()) {
      reason = damage_;
      return false;
   }
   if (std::string m = headerMismatch(); !m.empty()) {
      reason = m;
      return false;
   }
   Header const* h1 = static_cast<Header const*>(secondary_.base());
   if (!header_->validate(primary_.memSize(), gorva, reason)) return false;
   if (!h1->validate(secondary_.memSize(), gorva, reason)) return false;
   if (!checkTable(header_->activeTable, reason)) return false;
   Table const* t = active();
   U32 n = loadCount(t);
   for (U32 i = 0; i < n; ++i) {
      U32 s = entrySlot(t, i);
      if (s != tombstoneSlot && s >= mostSlots) {
         std::ostringstream os;
         os << "ConquerWriter::validate() pos:" << i << " slot:" << s << " beyond mostSlots:" << mostSlots;
         reason = os.str();
         return false;
      }
   }
   if (header_->sequence != sequence_) {
      std::ostringstream os;
      os << "ConquerWriter::validate() header sequence:" << header_->sequence << " but sequence_:" << sequence_;
      reason = os.str();
      return false;
   }
   return true;
}

// Both tables are checked even if the first fails; a local or unmapped one counts as valid.
bool ConquerWriter::validateFile() const {
   bool ok = true;
   for (U32 id = 0; id < 2; ++id) {
      TableRegion const& r = region(id);
      if (r.localMem() || !r.attached()) continue;
      std::string reason;
      if (!Mem::validateFile(debugHandler(), r.path(), r.memSize(), &reason)) ok = false;
   }
   return ok;
}

// An all-ones result also counts as quiesced here, whereas clientQuiesced() accepts only a reader
// that has reached the latest sequence.
bool ConquerWriter::quiesced() const {
   U64 lowest = lowestSequence("");
   TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::quiesced() sequence_:" << sequence_ << " lowestSeq:" << lowest);
   return lowest == ~U64(0) || lowest == sequence_;
}

bool ConquerWriter::clientQuiesced(std::string const& readerName) const {
   U64 lowest = lowestSequence(readerName);
   TOLO_DEBUG(debugHandler(), 5, "ConquerWriter::clientQuiesced() readerName:" << readerName << " sequence_:"
                                            << sequence_ << " lowestSeq:" << lowest);
   return lowest == sequence_;
}

// Read from the shared header, unlike the accessors after it, which return the writer's private
// copies; while detached they give 0.
U64 ConquerWriter::minSequence() const { return header_ ? header_->minSeq : 0; }
U64 ConquerWriter::corralStart() const { return header_ ? corralStart_ : 0; }
U64 ConquerWriter::corralEnd() const { return header_ ? corralEnd_ : 0; }

bool ConquerWriter::inCorral(U64 seq) const {
   U64 start = corralStart();
   U64 end = corralEnd();
   return start != 0 && seq >= start && (end == 0 || seq <= end);
}

U32 ConquerWriter::generation() const { return header_ ? generation_ : 0; }
U32 ConquerWriter::activeTable() const { return header_ ? active_ : 0; }
U32 ConquerWriter::capacity() const { return header_ ? capacity_[active_] : 0; }
U32 ConquerWriter::count() const { return header_ ? count_ : 0; }

// The bound is the capacity, not the count, so a position at or beyond count() yields whatever
// bytes the table holds there. Detached, or beyond the capacity, the result is sequence 0 with the
// tombstone slot.
Conquer::Entry ConquerWriter::entry(U32 position) const {
   Entry e{0, tombstoneSlot};
   if (header_ == nullptr) return e;
   Table const* t = active();
   if (position >= capacity_[active_]) return e;
   e.sequence = entrySeq(t, position);
   e.slot = entrySlot(t, position);
   return e;
}

void ConquerWriter::dumpToCoreIs(bool dump) {
   primary_.dumpToCoreIs(dump);
   secondary_.dumpToCoreIs(dump);
}

} // namespace Glima
