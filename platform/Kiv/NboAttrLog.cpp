/*
 * Builds outgoing records in a scratch buffer, queues them as length-prefixed frames, and cuts
 * received bytes back into records to apply to stream adapters. Outgoing, createFlowOut queues a
 * turn, runFlowOuts serves turns while the output has room, and the transport drains the queue
 * with consume or takeAll. Incoming, feed appends bytes, processInput takes frames with
 * nextRecord, and applyRecord routes each by entity id, with orphan records adding new replicas.
 * The adapter maps, the entity index and the Binding counts describe the same bindings, so changes
 * to a live connection's bindings go through bind and unbind.
 */
#include "Kiv/NboAttrLog.h"

#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/StreamAdapter.h"

#include <algorithm>
#include <cstring>

namespace Kiv {

AttrLogFormatException::~AttrLogFormatException() = default;
AttrLogRecordException::~AttrLogRecordException() = default;

// ---- Connection::Out

Connection::Out::~Out() = default;

// Stores the address only; writeToken(transactBegin) turns it into bytes. The values survive a
// closed or abandoned record, so another begin without a new address repeats the same header.
void Connection::Out::recordHeaderIs(EntityId entityId, AttributeId attrId, U32 tag, U8 kind) {
   if (inRecord_) throw InternalException("attribute log: record addressed while another is open");
   entityId_ = entityId;
   attrId_ = attrId;
   tag_ = tag;
   kind_ = kind;
}

// Slow path of grow(), entered when no record is open or the buffer is too short for n more bytes.
// recordLen_ includes the four length bytes, so the limit covers the whole frame and not just the
// record behind its length.
void Connection::Out::growRecord(std::size_t n) {
   if (!inRecord_) throw InternalException("attribute log: write outside a record");
   if (recordLen_ + n > maxRecordBytes) {
      // The record is closed before the throw, so the caller can address and open a new one at
      // once. Records already queued are untouched, since the open record lives in its own buffer.
      abandonRecord();
      throw AttrLogRecordException("attribute log: record larger than " +
                                   std::to_string(maxRecordBytes) + " bytes abandoned");
   }
   // Doubling keeps the number of reallocations small, and the clamp keeps the buffer within the
   // limit that grow() relies on. With 250 bytes written, a buffer of 256 and n = 8, the new size
   // is max(258, 512) = 512.
   record_.resize(std::min(maxRecordBytes, std::max(recordLen_ + n, 2 * record_.size())));
}

void Connection::Out::writeToken(TransactToken token) {
   // Only a begin outside a record opens one. Inside an open record it falls through and is
   // written as an ordinary two-byte item, while any other token without an open record makes
   // grow() raise.
   if (token == transactBegin && !inRecord_) {
      // The fault fires before any state changes, so no record is open afterwards and the stored
      // header still serves a retry.
      if (recordFaults_) {
         --recordFaults_;
         throw AttrLogRecordException("attribute log: record abandoned (injected fault)");
      }
      inRecord_ = true;
      recordLen_ = 4;   // the frame length, patched when the record closes
      // Room for the length, the header and the first token (4 + 17 + 2 = 23 bytes). The buffer
      // keeps its size between records, so later ones seldom need to grow it.
      if (record_.size() < 256) record_.resize(256);
      writeU64(entityId_);
      writeU32(static_cast<U32>(attrId_));
      writeU32(tag_);
      writeU8(kind_);
      writeU8(tokenMarker);
      writeU8(token);
      return;
   }
   U8* t = grow(2);
   t[0] = tokenMarker;
   t[1] = token;
   if (token != transactEnd) return;
   // The length leaves out its own four bytes. A record with an empty payload has recordLen_ = 4 +
   // 17 + 2 + 2 = 25 and is framed with length 21.
   put32(record_.data(), static_cast<U32>(recordLen_ - 4));
   if (head_ && head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
   }
   // Must be read before the insert, since the hook is due only when the queue goes from empty to
   // non-empty.
   bool const wasEmpty = queued() == 0;
   queue_.insert(queue_.end(), record_.data(), record_.data() + recordLen_);
   recordLen_ = 0;
   inRecord_ = false;
   ++records_;
   // Called last, when the record is closed and counted, so the hook may drain the queue or write
   // another record itself.
   if (wasEmpty && queuedHook_) queuedHook_();
}

// Keeps the buffer's memory and the stored header. Calling it with no record open changes nothing,
// so an error handler may call it after growRecord has already abandoned the record.
void Connection::Out::abandonRecord() {
   recordLen_ = 0;
   inRecord_ = false;
}

// Takes at most what is queued, so a larger n empties the queue. Pointers obtained from
// queuedBytes() must be fetched again afterwards.
void Connection::Out::consume(std::size_t n) {
   head_ += std::min(n, queued());
   if (head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
   } else if (head_ > (1u << 16) && head_ * 2 > queue_.size()) {
      // Sent bytes are cut off only once they exceed 64 KiB and outweigh the rest, so each move
      // copies fewer bytes than were sent. With head_ = 70000 a queue of 100000 moves 30000 bytes,
      // while a queue of 200000 is left alone.
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
   }
}

// A record still open is not included, because its bytes enter the queue only at transactEnd.
std::vector<U8> Connection::Out::takeAll() {
   std::vector<U8> out(queue_.begin() + static_cast<std::ptrdiff_t>(head_), queue_.end());
   queue_.clear();
   head_ = 0;
   return out;
}

namespace NboAttrLog {

// ---- Out

Out::~Out() = default;

void Out::writeSection(PayloadSection section) {
   writeU8(sectionMarker);
   writeU8(section);
}

void Out::writeString(String const& s) {
   writeU32(static_cast<U32>(s.size()));
   writeBytes(s.c_str(), s.size());
}

// ---- In

In::~In() = default;

// Bytes taken earlier are discarded only while no record is in hand, because pos_, limit_ and
// payloadStart_ are indices into buf_ and would point at the wrong bytes after a move. The insert
// may reallocate: the indices survive that, but a pointer returned by take() does not.
void In::feed(void const* bytes, std::size_t n) {
   if (!inRecord_ && head_ && head_ == buf_.size()) {
      buf_.clear();
      head_ = 0;
   } else if (!inRecord_ && head_ > (1u << 16) && head_ * 2 > buf_.size()) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
   }
   auto const* b = static_cast<U8 const*>(bytes);
   buf_.insert(buf_.end(), b, b + n);
}

namespace {
// Each byte is widened to U32 before its shift; as a plain int, a first byte of 0x80 or more would
// be shifted into the sign bit. Reading byte by byte also makes host byte order and alignment
// irrelevant.
U32 be32(U8 const* p) { return U32(p[0]) << 24 | U32(p[1]) << 16 | U32(p[2]) << 8 | p[3]; }
U64 be64(U8 const* p) { return U64(be32(p)) << 32 | be32(p + 4); }
} // namespace

// Lets go of the previous record first, even if it then returns false or raises. A false result
// leaves head_ where it is, so the same frame is tried again after more bytes arrive.
bool In::nextRecord() {
   dropRecord();
   if (broken_) throw AttrLogFormatException("attribute log: input broken by an earlier bad frame");
   if (buffered() < 4) return false;
   U32 const len = be32(buf_.data() + head_);
   // The lower bound guarantees that the 17 header bytes read below lie inside the frame. The
   // upper bound keeps a bad length from making the input wait for, and buffer, up to 4 GiB.
   if (len < Connection::Out::headerBytes || len > Connection::Out::maxRecordBytes) {
      broken_ = true;
      throw AttrLogFormatException("attribute log: frame length " + std::to_string(len) +
                                   " out of bounds (" +
                                   std::to_string(Connection::Out::headerBytes) + " to " +
                                   std::to_string(Connection::Out::maxRecordBytes) + ")");
   }
   // The subtraction cannot wrap, because at least four buffered bytes were established above.
   if (buffered() - 4 < len) return false;
   std::size_t const start = head_ + 4;
   recordEnd_ = start + len;
   // The frame counts as consumed before its contents are looked at, which is why a refused record
   // does not come up again. For head_ = 0 and length 21, start is 4, recordEnd_ and head_ become
   // 25, and pos_ becomes 21, leaving the two tokens.
   head_ = recordEnd_;
   U8 const* h = buf_.data() + start;
   entityId_ = be64(h);
   attrId_ = static_cast<AttributeId>(be32(h + 8));
   tag_ = be32(h + 12);
   kind_ = h[16];
   pos_ = start + Connection::Out::headerBytes;
   payloadStart_ = pos_;
   limit_ = recordEnd_;
   inRecord_ = true;
   return true;
}

void In::clear() noexcept {
   dropRecord();
   buf_.clear();
   head_ = 0;
   payloadStart_ = 0;
   broken_ = false;
   entityId_ = 0;
   attrId_ = 0;
   tag_ = 0;
   kind_ = 0;
}

// Leaves the header fields alone, so where() can still name the last record. With pos_ equal to
// limit_ there is nothing left to read, and take() refuses on inRecord_ anyway.
void In::dropRecord() noexcept {
   inRecord_ = false;
   pos_ = limit_ = recordEnd_ = 0;
}

std::string In::where() const {
   return "record of entity " + std::to_string(entityId_) + " attribute " + std::to_string(attrId_);
}

void In::refuse(std::string const& why) const {
   throw AttrLogFormatException("attribute log: " + why + " in " + where());
}

void In::takeRefused(std::size_t n) const {
   // Kept apart from the truncation case because where() would otherwise name a record that is no
   // longer in hand.
   if (!inRecord_) throw AttrLogFormatException("attribute log: read without a record");
   refuse("truncated field (" + std::to_string(n) + " bytes wanted, " +
          std::to_string(limit_ - pos_) + " left)");
}

void In::refuseBool(U8 b) const { refuse("bool byte " + std::to_string(b)); }

String In::nextString() {
   U32 const n = nextU32();
   // Checked before the string is built, so a false length causes no allocation. A length of zero
   // passes and gives an empty string.
   if (n > payloadLeft()) {
      refuse("string length " + std::to_string(n) + " beyond the record (" +
             std::to_string(payloadLeft()) + " bytes left)");
   }
   U8 const* p = take(n);
   return String(reinterpret_cast<char const*>(p), n);
}

// take() runs before the copy, so a refused read leaves the destination unwritten.
void In::nextBytes(void* bytes, std::size_t n) { std::memcpy(bytes, take(n), n); }

// Looks at the marker byte alone, so it is meaningful only where the other possible item cannot
// start with 0xF6. A type id qualifies: that value in the top byte of its length would mean a
// string far larger than a record.
bool In::atSection() const noexcept {
   return inRecord_ && pos_ < limit_ && buf_[pos_] == Connection::Out::sectionMarker;
}

void In::expectToken(Connection::Out::TransactToken token) {
   U8 const* p = take(2);
   if (p[0] != Connection::Out::tokenMarker || p[1] != token) {
      refuse("transaction token " + std::to_string(token) + " expected");
   }
}

void In::expectSection(Out::PayloadSection section) {
   U8 const* p = take(2);
   if (p[0] != Connection::Out::sectionMarker || p[1] != section) {
      refuse("payload section " + std::to_string(section) + " expected");
   }
}

// Call once per record, before reading the payload. For a record of 21 bytes at pos_ 21, token 0
// moves pos_ to 23 and the closing check lowers limit_ from 25 to 23, which leaves an empty
// payload.
void In::openPayload() {
   expectToken(Connection::Out::transactBegin);
   // The size test comes first so that limit_ - 2 cannot reach back into token 0 or the header.
   if (limit_ - pos_ < 2 || buf_[limit_ - 2] != Connection::Out::tokenMarker ||
       buf_[limit_ - 1] != Connection::Out::transactEnd) {
      refuse("record does not end with transaction token 2");
   }
   // Hiding the closing token lets the readers and endOfPayload() treat limit_ as the true end of
   // the payload.
   limit_ -= 2;
   payloadStart_ = pos_;
}

// Offset 0 is the byte behind token 0. The current position itself is accepted and changes
// nothing.
void In::payloadRewindTo(std::size_t offset) {
   if (!inRecord_) throw AttrLogFormatException("attribute log: read without a record");
   if (offset > payloadRead()) {
      refuse("rewind to offset " + std::to_string(offset) + " ahead of the read position");
   }
   pos_ = payloadStart_ + offset;
}

void In::payloadSkipTo(std::size_t offset) {
   if (!inRecord_) throw AttrLogFormatException("attribute log: read without a record");
   // An offset equal to payloadSize() is allowed: it skips all that is left, and endOfPayload()
   // then succeeds.
   if (offset < payloadRead() || offset > payloadSize()) {
      refuse("skip to offset " + std::to_string(offset) + " outside the payload's unread part");
   }
   pos_ = payloadStart_ + offset;
}

void In::endOfPayload() const {
   if (!inRecord_) throw AttrLogFormatException("attribute log: read without a record");
   if (pos_ != limit_) refuse(std::to_string(limit_ - pos_) + " unread bytes at the end of the payload");
}

// ---- FlowOut

FlowOut::FlowOut(Ptr<Out> const& out, StreamAdapter* adapter, ConnectDesc const& desc,
                 bool skipFull, AttributeId start)
   : out_(out), adapter_(adapter), desc_(desc), start_(start),
     state_(skipFull ? skipFullTransfer : 0) {}

FlowOut::~FlowOut() = default;

// The base class keeps no key sets and so owes no keys. hasDirtyAttributes() asks through this
// virtual so that a derived class can report its own.
bool FlowOut::hasDirtyCollKeys() const { return false; }

// Null for an attribute that was not declared. The pointer leads into attrs_ and is valid only
// until attrSlot() adds an entry.
U8 const* FlowOut::attrState(AttributeId id) const noexcept {
   auto i = std::lower_bound(attrs_.begin(), attrs_.end(), id,
                             [](AttrState const& a, AttributeId k) { return a.first < k; });
   return i != attrs_.end() && i->first == id ? &i->second : nullptr;
}

// Finds the attribute's state or inserts it as 0 at its sorted place; attrState() relies on that
// order for its binary search. The reference lasts until the next insertion.
U8& FlowOut::attrSlot(AttributeId id) {
   // Attributes are declared in id order: the common case appends.
   if (attrs_.empty() || attrs_.back().first < id) return attrs_.emplace_back(id, U8(0)).second;
   auto i = std::lower_bound(attrs_.begin(), attrs_.end(), id,
                             [](AttrState const& a, AttributeId k) { return a.first < k; });
   if (i == attrs_.end() || i->first != id) i = attrs_.emplace(i, id, U8(0));
   return i->second;
}

bool FlowOut::kivIsDirty(AttributeId id) const {
   U8 const* s = attrState(id);
   return s && (*s & dirtyBit);
}

void FlowOut::kivIsDirtyIs(AttributeId id, bool dirty) {
   U8& s = attrSlot(id);
   s = dirty ? (s | dirtyBit) : (s & ~dirtyBit);
}

// A scalar or an undeclared attribute has no full copy to send and therefore counts as synced.
bool FlowOut::kivHasSynced(AttributeId id) const {
   U8 const* s = attrState(id);
   return !s || !(*s & collectionBit) || (*s & syncedBit);
}

void FlowOut::kivHasSyncedIs(AttributeId id, bool synced) {
   U8& s = attrSlot(id);
   // Without this bit, clearing the synced state of an attribute not yet declared would leave 0,
   // which kivHasSynced() reads as synced.
   s |= collectionBit;
   s = synced ? (s | syncedBit) : (s & ~syncedBit);
}

// Overwrites any earlier state. With start 10, id 9 becomes 1 (clean) and id 10 becomes 1 | 2 = 3
// (dirty). The comparison is unsigned, so a negative start lies above the non-negative ids and
// leaves them clean.
void FlowOut::kivScalarIs(AttributeId id) {
   attrSlot(id) = U8(scalarBit | (U32(id) >= U32(start_) ? dirtyBit : 0));
}

// The mirror image of kivScalarIs: with start 10, id 9 becomes 4 | 8 = 12 (already synced) and id
// 10 becomes 4 (full copy owed).
void FlowOut::kivCollectionIs(AttributeId id) {
   attrSlot(id) = U8(collectionBit | (U32(id) >= U32(start_) ? 0 : syncedBit));
}

bool FlowOut::hasDirtyAttributes() const {
   for (auto const& [id, s] : attrs_) {
      if (s & dirtyBit) return true;
      if ((s & collectionBit) && !(s & syncedBit)) return true;
   }
   return hasDirtyCollKeys();
}

// ---- FlowIn

bool FlowIn::handling(StreamAdapter const* adapter, AttributeId id) const noexcept {
   // The first test matters when nothing is being applied: adapter_ is then null, and a null
   // argument must not count as a match.
   if (!adapter_ || adapter_ != adapter) return false;
   // A removal carries the negated attribute id, so magnitudes are compared: while a record of -5
   // is applied, a change of attribute 5 is recognised as the same attribute.
   AttributeId const a = attrId_ < 0 ? -attrId_ : attrId_;
   AttributeId const b = id < 0 ? -id : id;
   return a == b;
}

// ---- Demuxer

Demuxer::Demuxer() : out_(allocate<Out>(this)), in_(allocate<In>()) {}

Demuxer::~Demuxer() {
   // The output log is reference counted and may outlive this object, so its pointer back is
   // cleared first.
   out_->demuxerIs(nullptr);
   pending_.clear();
   turns_.clear();
   livePending_ = 0;
   // The adapters outlive their records here (the maps hold them while they are bound).
   for (auto* m : {&adapters_, &replicas_}) {
      for (auto const& [id, sa] : *m) {
         // A record owned by another demultiplexer belongs to a different connection and has to
         // stay.
         if (sa->binding_.demuxer == this) sa->binding_ = Binding{};
      }
   }
   byEntity_.clear();
   foreign_.clear();
   unkeyed_ = 0;
   // Adapters may still be held elsewhere; they find no connection from now on.
   auto adapters = std::move(adapters_);
   auto replicas = std::move(replicas_);
   // The references are released from local maps, so an adapter destroyed here does not go away in
   // the middle of changing a member map.
   adapters.clear();
   replicas.clear();
}

// ---- Demuxer::PtrTable

template <typename K, typename V>
std::size_t Demuxer::PtrTable<K, V>::home(K key) const noexcept {
   // Fibonacci hashing of the address (its low bits are alignment).
   U64 const h = (reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9e3779b97f4a7c15ull;
   // The upper half of the product is the better mixed one. The mask works because the slot count
   // is a power of two (64, then doubled), and slots_ must not be empty here or size() - 1 would
   // wrap.
   return std::size_t(h >> 32) & (slots_.size() - 1);
}

template <typename K, typename V>
V* Demuxer::PtrTable<K, V>::find(K key) const noexcept {
   // Also covers a table that has never grown, for which the mask below would be meaningless.
   if (used_ == 0) return nullptr;
   std::size_t const mask = slots_.size() - 1;
   // The probe ends because at most half of the slots are in use, so it meets either the key or an
   // empty slot.
   for (std::size_t i = home(key);; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.key == key) return &s.value;
      if (!s.key) return nullptr;
   }
}

template <typename K, typename V>
void Demuxer::PtrTable<K, V>::grow() {
   std::vector<Slot> old;
   old.swap(slots_);
   slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
   std::size_t const mask = slots_.size() - 1;
   for (Slot const& s : old) {
      if (!s.key) continue;
      // A key's home depends on the table size, so entries are placed afresh. Keys are distinct,
      // so the search for a free slot need not compare them.
      std::size_t i = home(s.key);
      while (slots_[i].key) i = (i + 1) & mask;
      slots_[i] = s;
   }
}

template <typename K, typename V>
V& Demuxer::PtrTable<K, V>::insert(K key, V const& value) {
   // Keeps the table at most half full. In 64 slots the 32nd key still fits (64 > 64 is false),
   // and the 33rd doubles the table to 128. An empty table grows to 64 on its first key.
   if (2 * (used_ + 1) > slots_.size()) grow();
   std::size_t const mask = slots_.size() - 1;
   std::size_t i = home(key);
   while (slots_[i].key) i = (i + 1) & mask;
   slots_[i] = Slot{key, value};
   ++used_;
   return slots_[i].value;
}

template <typename K, typename V>
void Demuxer::PtrTable<K, V>::remove(K key) noexcept {
   if (used_ == 0) return;
   std::size_t const mask = slots_.size() - 1;
   std::size_t i = home(key);
   while (slots_[i].key != key) {
      if (!slots_[i].key) return;
      i = (i + 1) & mask;
   }
   // Backward shift: later members of the probe run move into the hole unless their home lies
   // cyclically in (hole, their slot].
   --used_;
   std::size_t hole = i;
   for (std::size_t j = (i + 1) & mask; slots_[j].key; j = (j + 1) & mask) {
      std::size_t const h = home(slots_[j].key);
      // The second form handles a run that wraps past the last slot. With hole 5 and j 6, home 6
      // stays and home 5 moves. With hole 63 and j 1, home 0 stays and home 63 moves, since a
      // lookup starting at 63 would otherwise stop at the hole.
      bool const stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
   }
   slots_[hole] = Slot{};
}

template <typename K, typename V>
void Demuxer::PtrTable<K, V>::clear() noexcept {
   slots_.clear();
   used_ = 0;
}

// Called once per adapter, at its first binding, so count is the number of adapters and not of
// ids.
void Demuxer::entityIndexed(Entity const* entity, StreamAdapter* adapter) {
   if (EntityEntry* e = byEntity_.find(entity)) {
      ++e->count;
      e->adapter = nullptr;   // several: the walk decides
      return;
   }
   byEntity_.insert(entity, EntityEntry{adapter, 1});
}

void Demuxer::entityUnindexed(Entity const* entity, StreamAdapter const* adapter) noexcept {
   EntityEntry* e = byEntity_.find(entity);
   if (!e) return;
   // If adapters remain, only the count drops; when one is left, adapterFor() finds it by a walk
   // and stores it in the entry again.
   if (--e->count == 0) {
      byEntity_.remove(entity);
   } else if (e->adapter == adapter) {
      e->adapter = nullptr;
   }
}

// ---- Demuxer: bindings

Binding* Demuxer::bindingOf(StreamAdapter const* adapter) const {
   // The record usually sits in the adapter itself. The foreign_ map is consulted only when that
   // one is free or belongs to another demultiplexer.
   if (adapter->binding_.demuxer == this) return &adapter->binding_;
   if (foreign_.empty()) return nullptr;
   auto i = foreign_.find(adapter);
   return i == foreign_.end() ? nullptr : const_cast<Binding*>(&i->second);
}

// The first demultiplexer to bind an adapter claims the record inside it, and later ones use
// foreign_. References into an unordered_map survive rehashing, so the result stays usable while
// other adapters are added.
Binding& Demuxer::bindingFor(StreamAdapter const* adapter) {
   if (Binding* b = bindingOf(adapter)) return *b;
   if (!adapter->binding_.demuxer) {
      adapter->binding_.demuxer = this;
      return adapter->binding_;
   }
   Binding& b = foreign_[adapter];   // bound by another connection's demultiplexer as well
   b.demuxer = this;
   return b;
}

// The address tells where the record lives. Resetting the adapter's own record frees it for
// another demultiplexer; a foreign record is erased, so b must not be used afterwards.
void Demuxer::released(StreamAdapter const* adapter, Binding& b) {
   if (&b == &adapter->binding_) b = Binding{};
   else foreign_.erase(adapter);
}

void Demuxer::bind(AdapterMap& map, EntityId id, StreamAdapter* adapter) {
   Ptr<StreamAdapter>& slot = map[id];
   // Binding the same adapter to the same id again must not raise its counts, or the matching
   // unbind would not bring them back to zero.
   if (slot.ptr() == adapter) return;
   Ptr<StreamAdapter> old = std::move(slot);
   slot = Ptr<StreamAdapter>(adapter);
   Binding& b = bindingFor(adapter);
   if (b.adapters + b.replicas == 0) {
      // The entity is recorded at the first binding in either map, and unindex() later uses this
      // stored pointer to find the index entry without asking the adapter again.
      b.entity = adapter->kivNotifierEntity();
      if (b.entity) entityIndexed(b.entity, adapter);
      else ++unkeyed_;
   }
   ++(&map == &adapters_ ? b.adapters : b.replicas);
   // The displaced adapter is still held by old here, which matters because the map may have had
   // the last reference and unindex() reads the adapter.
   if (old) unindex(old.ptr(), &map == &adapters_);
}

Demuxer::AdapterMap::iterator Demuxer::unbind(AdapterMap& map, AdapterMap::iterator i) {
   // Holds the adapter beyond the erase, since unindex() still needs it. The returned iterator
   // lets a caller go on walking the map while unbinding.
   Ptr<StreamAdapter> keep = i->second;
   i = map.erase(i);
   unindex(keep.ptr(), &map == &adapters_);
   return i;
}

void Demuxer::unindex(StreamAdapter const* adapter, bool fromAdapters) {
   Binding* b = bindingOf(adapter);
   if (!b) return;
   --(fromAdapters ? b->adapters : b->replicas);
   // The index entry goes only with the last binding in either map. released() must come last
   // because it wipes or frees the record that holds the entity pointer.
   if (b->adapters + b->replicas != 0) return;
   if (!b->entity) --unkeyed_;
   else entityUnindexed(b->entity, adapter);
   released(adapter, *b);
}

void Demuxer::adapterIs(StreamAdapter* adapter) {
   if (!adapter) return;
   // Id 0 means none assigned yet. An adapter that already has an id keeps it, so a repeated call
   // finds the same slot and changes nothing.
   if (adapter->entityId() == 0) adapter->entityIdIs(entityIdNew());
   bind(adapters_, adapter->entityId(), adapter);
}

void Demuxer::replicaAdapterIs(StreamAdapter* adapter, EntityId peerId) {
   Ptr<StreamAdapter> keep(adapter);
   // An adapter of this side moves over to the replica map. This happens before entityIdIs()
   // below, since the current id is normally its key in adapters_ and the walk is only the
   // fallback.
   if (Binding const* b = bindingOf(adapter); b && b->adapters != 0) {
      auto i = adapters_.find(adapter->entityId());
      if (i == adapters_.end() || i->second.ptr() != adapter) {
         for (i = adapters_.begin(); i != adapters_.end() && i->second.ptr() != adapter; ++i) {}
      }
      if (i != adapters_.end()) unbind(adapters_, i);
   }
   adapter->entityIdIs(peerId);
   // Tested before bind() adds the key. An id that is bound again keeps its first place in the
   // arrival order instead of being listed twice.
   if (!replicas_.count(peerId)) replicaOrder_.push_back(peerId);
   bind(replicas_, peerId, adapter);
}

void Demuxer::childReplicaAdapterIs(StreamAdapter* adapter, EntityId peerId) {
   auto i = replicas_.find(peerId);
   if (i != replicas_.end() && i->second.ptr() != adapter) {
      Entity const* holder = i->second->kivNotifierEntity();
      // Decided before anything changes, so a refusal leaves all bindings intact. A holder without
      // a parent does not block the id.
      if (holder && holder != adapter->kivNotifierEntity() && holder->parent()) {
         throw NameInUseException("attribute log: entity id " + std::to_string(peerId) +
                                  " is in use by another entity");
      }
   }
   Ptr<StreamAdapter> keep(adapter);
   Binding const* b = bindingOf(adapter);
   // How many other ids in replicas_ lead to this adapter; at zero the walk below is skipped.
   // Bound under 7 and 9 with peerId 9, it is 2 - 1 = 1, and the walk unbinds 7. It is computed up
   // front because unbinding may release the record b points to.
   U32 const elsewhere = !b ? 0 :
      b->replicas - (i != replicas_.end() && i->second.ptr() == adapter ? 1 : 0);
   for (auto j = replicas_.begin(); elsewhere != 0 && j != replicas_.end();) {
      if (j->second.ptr() == adapter && j->first != peerId) {
         std::erase(replicaOrder_, j->first);
         j = unbind(replicas_, j);
      } else {
         ++j;
      }
   }
   replicaAdapterIs(adapter, peerId);
   std::erase(replicaOrder_, peerId);   // replicas() lists the entities of orphan records only
   adapter->flagIs(StreamAdapter::synchronised, true);
   adapter->flagIs(StreamAdapter::outputEnabled, true);
}

void Demuxer::replicaUnbind(EntityId peerId) {
   auto i = replicas_.find(peerId);
   if (i == replicas_.end()) return;
   Ptr<StreamAdapter> keep = i->second;
   unbind(replicas_, i);
   std::erase(replicaOrder_, peerId);
}

void Demuxer::checkEphemeralEntityDeletion(Entity const* member, EntityId peerId) {
   auto i = replicas_.find(peerId);
   if (i == replicas_.end()) return;
   Entity const* holder = i->second->kivNotifierEntity();
   // A holder that still has a parent is left in place for childReplicaAdapterIs() to judge. An
   // adapter whose entity is gone gives a null holder and is unbound.
   if (holder && (holder == member || holder->parent())) return;
   replicaUnbind(peerId);
}

void Demuxer::adapterDel(StreamAdapter* adapter) {
   Ptr<StreamAdapter> keep(adapter);
   flowOutDel(adapter);
   for (auto* m : {&adapters_, &replicas_}) {
      // Looked up again for each map, because unbinding from the first may have released the
      // record; null then means nothing is left to do.
      Binding const* b = bindingOf(adapter);
      if (!b) return;
      if ((m == &adapters_ ? b->adapters : b->replicas) == 0) continue;
      // Its own id first; a walk only for an adapter bound under another id.
      auto i = m->find(adapter->entityId());
      if (i == m->end() || i->second.ptr() != adapter) {
         for (i = m->begin(); i != m->end() && i->second.ptr() != adapter; ++i) {}
      }
      if (i == m->end()) continue;
      if (m == &replicas_) std::erase(replicaOrder_, i->first);
      unbind(*m, i);
   }
}

// Asks each adapter for its present entity instead of the one recorded at binding, at a cost that
// grows with the number of adapters.
StreamAdapter* Demuxer::scanFor(Entity const* entity) const {
   for (auto const* m : {&adapters_, &replicas_}) {
      for (auto const& [id, sa] : *m) {
         if (sa->kivNotifierEntity() == entity) return sa.ptr();
      }
   }
   return nullptr;
}

StreamAdapter* Demuxer::adapterFor(Entity const* entity) const {
   if (!entity) return nullptr;
   EntityEntry* s = byEntity_.find(entity);
   // An entity missing from the index can still be followed by an adapter that had none when it
   // was bound, so a walk is worthwhile only while such adapters exist.
   if (!s) return unkeyed_ ? scanFor(entity) : nullptr;
   StreamAdapter* one = s->adapter;
   if (!one && s->count == 1) {
      // The only one left after others bound for the address went: found by its record.
      for (auto const* m : {&adapters_, &replicas_}) {
         for (auto const& [id, sa] : *m) {
            if (Binding const* b = bindingOf(sa.ptr()); b && b->entity == entity) {
               one = sa.ptr();
               break;
            }
         }
         if (one) break;
      }
      // Stored in the index so that the next lookup for this entity needs no walk.
      s->adapter = one;
   }
   // The index holds the entity seen at binding time, so the match is confirmed against the
   // adapter's present entity before it is trusted.
   if (one && one->kivNotifierEntity() == entity) return one;
   // Several adapters were bound for this address (one whose entity is gone, or one entity
   // bound twice): the first of the walk's order decides, as without the index.
   return scanFor(entity);
}

StreamAdapter* Demuxer::adapter(EntityId id) const {
   auto i = adapters_.find(id);
   return i == adapters_.end() ? nullptr : i->second.ptr();
}

// Both sides number their entities from firstEntityId, so the same id can be in both maps. An id
// in a record is first taken as the peer's: if 5 is bound in both, the replica gets the record.
StreamAdapter* Demuxer::incomingAdapter(EntityId id) const {
   auto i = replicas_.find(id);
   if (i != replicas_.end()) return i->second.ptr();
   return adapter(id);
}

std::vector<Ptr<Entity>> Demuxer::replicas() const {
   std::vector<Ptr<Entity>> out;
   for (EntityId id : replicaOrder_) {
      if (Ptr<Entity> e = replica(id)) out.push_back(e);
   }
   return out;
}

Ptr<Entity> Demuxer::replica(EntityId peerId) const {
   auto i = replicas_.find(peerId);
   return i == replicas_.end() ? Ptr<Entity>() : Ptr<Entity>(i->second->kivNotifierEntity());
}

void Demuxer::schedule() {
   if (scheduleHook_) scheduleHook_();
}

void Demuxer::createFlowOut(StreamAdapter* adapter, ConnectDesc const& desc, bool skipFull,
                            AttributeId start) {
   if (!adapter) return;
   if (!adapter->flowOut()) {
      adapter->kivFlowOutIs(adapter->flowOutIs(out_, desc, skipFull, start));
      // The adapter may decline to make a flow-out; nothing is queued then.
      if (!adapter->flowOut()) return;
   }
   // Its first queued turn restarts; without one it queues.
   if (Turns const* t = turns_.find(adapter)) {
      // A sequence number minus pendingHead_ is a position in the deque: with head 40, turn 42 is
      // element 2.
      pending_[t->first - pendingHead_].resumeId = StreamAdapter::firstFlowOutId;
   } else {
      pendingIs(adapter, StreamAdapter::firstFlowOutId);
   }
   schedule();
}

void Demuxer::pendingIs(StreamAdapter* adapter, AttributeId resumeId) {
   // With head 40 and three turns queued, the new one is number 43. Numbers stay valid as the
   // front is popped, because pendingHead_ advances with it.
   U64 const seq = pendingHead_ + pending_.size();
   pending_.push_back({adapter, resumeId, true, noTurn});
   // An adapter can have a second turn: if createFlowOut() is called during its pass, the running
   // turn has already left the queue, so one is queued there and another when the pass asks to
   // resume.
   if (Turns* t = turns_.find(adapter)) {
      pending_[t->last - pendingHead_].nextTurn = seq;
      t->last = seq;
      ++t->count;
   } else {
      turns_.insert(adapter, Turns{seq, seq, 1});
   }
   ++livePending_;
}

void Demuxer::flowOutDel(StreamAdapter* adapter) {
   // Its turns die where they stand and are dropped when they come up.
   if (Turns const* t = turns_.find(adapter)) {
      for (U64 seq = t->first; seq != noTurn; seq = pending_[seq - pendingHead_].nextTurn) {
         // Turns are marked and not erased, because removing from the middle would shift the
         // positions that sequence numbers stand for. A dead turn's adapter pointer may dangle;
         // runFlowOuts() skips it before using it.
         pending_[seq - pendingHead_].live = false;
      }
      livePending_ -= t->count;
      turns_.remove(adapter);
   }
   if (Ptr<FlowOut> fo = adapter->flowOut()) {
      adapter->freeResyncState(fo);
      adapter->kivFlowOutIs(nullptr);
   }
}

bool Demuxer::runFlowOuts() {
   // A nested call, for instance from a hook, only reports whether work is left; the outer loop
   // goes on serving the queue.
   if (running_) return livePending_ == 0;
   running_ = true;
   struct Reset {
      bool& b;
      ~Reset() { b = false; }
   } reset{running_};
   std::size_t stalled = 0;
   // stalled counts passes in a row that wrote nothing and asked to resume. Once it reaches the
   // number of live turns, all have had a fruitless try and looping on would spin: with three live
   // turns, three such passes end the loop and the result is false.
   while (livePending_ != 0 && out_->hasSufficientBuffer() && stalled < livePending_) {
      // Copied, because pop_front() destroys the element.
      Pending const p = pending_.front();
      pending_.pop_front();
      ++pendingHead_;
      // Dead turns were already subtracted from livePending_ by flowOutDel(), so they are dropped
      // without counting.
      if (!p.live) continue;
      // The oldest live turn of its adapter is this one.
      Turns* t = turns_.find(p.adapter);
      if (--t->count == 0) turns_.remove(p.adapter);
      else t->first = p.nextTurn;
      --livePending_;
      AttributeId const resumeId = p.resumeId;
      // Keeps the adapter alive through its pass and the completion hook, either of which could
      // lead to its removal.
      Ptr<StreamAdapter> sa(p.adapter);
      Ptr<FlowOut> fo = sa->flowOut();
      if (!fo) continue;
      std::size_t const before = out_->queued();
      U64 const recordsBefore = out_->recordsWritten();
      AttributeId const next = sa->handleAttrFlowOut(resumeId);
      // The queue length alone is not enough: the transport may take bytes out during the pass and
      // leave the length as it was, so the record count is compared too.
      bool const progressed = out_->queued() != before || out_->recordsWritten() != recordsBefore;
      if (next == 0) {
         // Progress is required because a pass that wrote nothing yet still shows dirty attributes
         // would otherwise be queued again without end.
         if (fo->hasDirtyAttributes() && progressed) {
            // Marked behind the pass while it ran: one more pass from the start finds it.
            pendingIs(p.adapter, StreamAdapter::firstFlowOutId);
            stalled = 0;
            continue;
         }
         // Cleared only if it is still the flow-out this pass ran, so that one installed meanwhile
         // is not thrown away.
         if (sa->flowOut() == fo.ptr()) sa->kivFlowOutIs(nullptr);
         sa->flagIs(StreamAdapter::synchronised, true);
         if (flowOutCompleteHook_) flowOutCompleteHook_(sa.ptr());
         stalled = 0;
         continue;
      }
      // The turn goes to the back of the queue, so a large collection does not hold up the other
      // adapters.
      pendingIs(p.adapter, next);
      stalled = progressed ? 0 : stalled + 1;
   }
   return livePending_ == 0;
}

std::size_t Demuxer::processInput() {
   std::size_t applied = 0;
   while (in_->nextRecord()) {
      try {
         applyRecord();
      } catch (...) {
         // Dropping the record leaves the input ready for the next call, since its bytes were
         // consumed when it was taken. An exception from nextRecord() itself passes by this
         // handler.
         in_->dropRecord();
         throw;
      }
      in_->dropRecord();
      ++applied;
   }
   return applied;
}

void Demuxer::applyRecord() {
   // A hook or adapter called below could release the last outside reference to this object.
   Ptr<Demuxer> keep(this);
   In& in = *in_;
   if (in.entityId() == orphanEntityId) {
      if (in.attrId() != orphanAttrId && in.kind() == Connection::Out::recordKindAttribute &&
          connectionRecordHook_) {
         in.openPayload();
         connectionRecordHook_(in);
         in.endOfPayload();
         return;
      }
      if (in.attrId() != orphanAttrId || in.kind() != Connection::Out::recordKindAttribute) {
         throw AttrLogFormatException("attribute log: unknown connection record in " + in.where());
      }
      applyOrphan();
      return;
   }
   StreamAdapter* sa = incomingAdapter(in.entityId());
   if (!sa) {
      throw AttrLogFormatException("attribute log: no entity " + std::to_string(in.entityId()) +
                                   " on this connection (" + in.where() + ")");
   }
   Ptr<StreamAdapter> keepSa(sa);
   switch (in.kind()) {
   case Connection::Out::recordKindAttribute:
      // The record is handed over with its payload unopened, unlike the transaction case, where it
      // is opened and checked here.
      sa->kivApplyRecord(in_, false);
      return;
   case Connection::Out::recordKindChild:
      sa->kivApplyRecord(in_, true);
      return;
   case Connection::Out::recordKindTransaction: {
      in.openPayload();
      U32 const type = in.nextU32();
      U32 const number = in.nextU32();
      // The marker is checked to its last byte before the adapter is told of it, so a malformed
      // one has no effect.
      in.endOfPayload();
      sa->kivApplyTransaction(in.attrId(), static_cast<StreamAdapter::AttrTransactionType>(type),
                              number);
      return;
   }
   default:
      throw AttrLogFormatException("attribute log: unknown record kind " +
                                   std::to_string(in.kind()) + " in " + in.where());
   }
}

void Demuxer::writeConnectionRecord(AttributeId id, std::function<void(Out&)> const& items) {
   Out& out = *out_;
   // This call and the begin token stand outside the try: if another record is already open, the
   // call raises without abandoning that record.
   out.recordHeaderIs(orphanEntityId, id);
   out.writeToken(Connection::Out::transactBegin);
   try {
      items(out);
   } catch (...) {
      out.abandonRecord();
      throw;
   }
   out.writeToken(Connection::Out::transactEnd);
}

// Reads and checks the whole record before the binding at the end, so a refusal on the way leaves
// the maps unchanged.
void Demuxer::applyOrphan() {
   In& in = *in_;
   in.openPayload();
   in.expectSection(Out::sectionTypeId);
   String const typeName = in.nextTypeId();
   KivType const* type = typeNode(typeName.str());
   if (!type) {
      throw AttrLogFormatException("attribute log: unknown type name '" + typeName.str() +
                                   "' in the orphan record");
   }
   // A derived type is followed by its bases, most derived first: they must be the type's own.
   KivType const* base = type->base;
   while (!in.atSection()) {
      String const baseName = in.nextTypeId();
      // The first test catches a record that names more bases than the type has.
      if (!base || !base->name || baseName.str() != base->name) {
         throw AttrLogFormatException("attribute log: '" + baseName.str() + "' is not the next base of " +
                                      typeName.str() + " in the orphan record");
      }
      base = base->base;
   }
   // The list may stop early only in front of a base that cannot be built from a log. If D derives
   // from a buildable B, a record naming D alone is refused.
   if (base && base->newEntityForAttrLog) {
      throw AttrLogFormatException("attribute log: the orphan record of " + typeName.str() +
                                   " does not name its base " + base->name);
   }
   if (!type->newEntityForAttrLog) {
      throw AttrLogFormatException("attribute log: type " + typeName.str() +
                                   " cannot be built from an attribute log");
   }
   in.expectSection(Out::sectionCtorArgs);
   // The descriptor holds the function under another pointer type. It must have exactly the
   // NewEntityForAttrLog signature, since calling it through a different one is undefined.
   auto build = reinterpret_cast<NewEntityForAttrLog>(type->newEntityForAttrLog);
   Ptr<Entity> entity = build(in_, replicaAdapterFlags, 1);
   // Doubles as a check on the builder: if it read too few or too many argument bytes, the section
   // marker is not found here.
   in.expectSection(Out::sectionEntityId);
   EntityId const peerId = in.nextEntityId();
   in.endOfPayload();
   if (!entity) throw AttrLogFormatException("attribute log: type " + typeName.str() + " built no entity");
   // Ids 0 and 1 are refused; 1 stands for the connection, and accepting it would clash with the
   // routing in applyRecord().
   if (peerId < firstEntityId) {
      throw AttrLogFormatException("attribute log: orphan record with entity id " +
                                   std::to_string(peerId));
   }
   if (Ptr<Entity> existing = replica(peerId)) {
      // A new copy of an entity the peer announced before: keep the replica the host holds.
      if (existing->fwkType() == entity->fwkType() && existing->name() == entity->name()) return;
      throw AttrLogFormatException("attribute log: entity id " + std::to_string(peerId) +
                                   " announced again for another entity");
   }
   Ptr<Entity::KivNboAttrLogSa> sa =
      entity->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(replicaAdapterFlags), 1, out_);
   if (!sa) {
      throw AttrLogFormatException("attribute log: type " + typeName.str() + " has no attribute log");
   }
   // Binding comes last, when nothing in the record can be refused any more; from here on, later
   // records with this id reach the new adapter.
   replicaAdapterIs(sa.ptr(), peerId);
}

} // namespace NboAttrLog
} // namespace Kiv
