// Kiv::NboAttrLog: the network-byte-order attribute log through which entities replicate between
// processes. One connection carries one log in each direction; on each side a Demuxer owns the
// output log (Out), the input log (In), the flow-in state (FlowIn) and the stream adapters of the
// entities that travel on the connection, by entity id.
//
// Encoding (all integers in network byte order, most significant byte first)
// --------------------------------------------------------------------------
// The byte stream is a sequence of frames:
//
//    frame  = U32 length L, then L bytes of record        (headerBytes <= L <= maxRecordBytes)
//    record = header, then the record's items
//    header = U64 entity id, S32 attribute id, U32 tag, U8 kind       (headerBytes = 17)
//
// The entity id names the sender's stream adapter of the entity (ids start at firstEntityId;
// orphanEntityId 1 is the connection itself). The attribute id is the attribute (negated for the
// removal of a collection member); the tag is 0 except where a record says otherwise; the kind is
// recordKindAttribute (0) for change, removal and orphan records, recordKindTransaction (1) for
// the transaction markers of a full collection copy and recordKindChild (0x97) for the record that
// announces a child entity (a member of an instantiating collection) with its own stream.
//
// Items carry no type of their own, except the two markers, which start with a marker byte:
//
//    transaction token   0xF5, then U8 token (Connection::Out::TransactToken: 0 begin, 2 end)
//    payload section     0xF6, then U8 section number (Out::PayloadSection)
//    bool                U8: 0 false, 1 true (any other byte is refused)
//    U8, U16, U32, S32,  1, 2, 4, 4 and 8 bytes
//    U64, S64
//    double              the 8 bytes of its IEEE 754 form
//    string              U32 byte count n, then n bytes (no terminator)
//    type id             a string: the full type name ("Mpls::Config")
//    entity id           U64
//
// Records:
//    change              header(id, +attr or -attr, 0, kind 0), token 0, payload, token 2
//    transaction marker  header(id, attr, 0, kind 1), token 0, U32 type, U32 flags, token 2
//    child               header(id, +attr, 0, kind 0x97), token 0, the key, the child's entity
//                        id (its own stream on the same connection), token 2; a removed child is
//                        a removal record (-attr, kind 0) holding the key
//    orphan              header(1, 0x88, 0, kind 0), token 0, section 0, type id (of a derived
//                        type: its type id, then one per base type, most derived first),
//                        section 2, the constructor arguments, section 3, entity id, token 2
//    child batch         header(id, +0x90 or -0x90, 0, kind 0), token 0, U16 entry count n,
//                        U16 (the platform's own field, any value), n entries, token 2; an entry
//                        is S32 +attr, U32 151 (the child record's kind), the key and the child's
//                        entity id (as a child record), or S32 -attr and the key (as a removal
//                        record). Only entities declared to take it (childbatch) accept it; an
//                        entry of another attribute or another word, or a count that does not
//                        match the payload, refuses the whole record before anything is applied.
//                        Nothing in the library sends it.
// A record ends right behind its token 2. Values inside a payload use their codecs
// (Kiv/AttrLogCodec.h): builtins as above, enumerations as 32 bits, value types field by field.
//
// Reading is strict and bounded: In never reads past the record in hand, and every refusal
// (truncated record, bad marker, a length beyond the record, trailing bytes, an unknown entity,
// attribute or type) raises Kiv::AttrLogFormatException before anything is applied. A refused
// record is consumed, so the next record is read normally; a frame length out of bounds leaves
// the stream without a frame boundary, and the input refuses everything from then on.
//
// Writing never blocks and never fails for want of room: the output queues whole records and
// tells through hasSufficientBuffer() whether the transport can take more now. Stream adapters
// that find no room record what they owe (dirty attributes and keys, Kiv/StreamAdapter.h) and send
// it from a later flow-out pass, which the Demuxer runs when room returns.
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String.h"
#include "Kiv/Types.h"

#include <any>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Kiv {

class Entity;
class StreamAdapter;

using EntityId = U64;
using AttributeId = S32;

// The tag of the attribute-log reader constructors and reader functions.
enum class StreamBogon : bool {};

// Bad bytes on an input log: the record is refused and nothing of it is applied.
class AttrLogFormatException : public Exception {
public:
   using Exception::Exception;
   ~AttrLogFormatException() override;
};

// A record that the output abandons while it is being written; the writer builds it again.
class AttrLogRecordException : public Exception {
public:
   using Exception::Exception;
   ~AttrLogRecordException() override;
};

// The description of a connection handed to a new flow-out.
struct ConnectDesc {
   String sourcePath;
   String destinationPath;
   bool resync = false;
};

// The byte-stream side of a connection.
class Connection {
public:
   class Out;
};

// The framing part of an output log: whole records, built in place and queued for the transport.
class Connection::Out : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   enum TransactToken : U8 { transactBegin = 0, transactAbort = 1, transactEnd = 2 };

   static constexpr U8 tokenMarker = 0xF5;
   static constexpr U8 sectionMarker = 0xF6;
   static constexpr std::size_t headerBytes = 17;
   static constexpr std::size_t maxRecordBytes = 1u << 24;
   static constexpr U8 recordKindAttribute = 0;
   static constexpr U8 recordKindTransaction = 1;
   static constexpr U8 recordKindChild = 0x97;

   Out() = default;
   ~Out() override;

   // Addresses the next record: the header that token 0 writes.
   void recordHeaderIs(EntityId entityId, AttributeId attrId, U32 tag = 0,
                       U8 kind = recordKindAttribute);
   // Token 0 opens the addressed record, token 2 closes it and queues it for the transport.
   void writeToken(TransactToken token);
   // Drops the record being written (nothing of it reaches the transport).
   void abandonRecord();
   bool inRecord() const noexcept { return inRecord_; }
   // Fault injection for tests: the next n records are abandoned with AttrLogRecordException
   // when they open, as a record above the size limit is.
   void recordFaultsIs(U32 n) noexcept { recordFaults_ = n; }

   void writeU8(U8 v) { *grow(1) = v; }
   void writeU16(U16 v) {
      U8* p = grow(2);
      p[0] = U8(v >> 8);
      p[1] = U8(v);
   }
   void writeU32(U32 v) { put32(grow(4), v); }
   void writeS32(S32 v) { writeU32(static_cast<U32>(v)); }
   void writeU64(U64 v) {
      U8* p = grow(8);
      put32(p, U32(v >> 32));
      put32(p + 4, U32(v));
   }
   void writeS64(S64 v) { writeU64(static_cast<U64>(v)); }
   void writeBool(bool v) { writeU8(v ? 1 : 0); }
   void writeBytes(void const* bytes, std::size_t n) {
      if (n) std::memcpy(grow(n), bytes, n);
   }

   // Room: the transport takes bytes out of the queue; hasSufficientBuffer() is true while the
   // queued bytes stay below the room the transport grants (roomIs).
   bool hasSufficientBuffer() const noexcept { return queued() < room_; }
   std::size_t room() const noexcept { return room_; }
   void roomIs(std::size_t bytes) noexcept { room_ = bytes; }
   std::size_t queued() const noexcept { return queue_.size() - head_; }
   U8 const* queuedBytes() const noexcept { return queue_.data() + head_; }
   // Removes n bytes from the front of the queue (the transport sent them).
   void consume(std::size_t n);
   // Every byte queued so far, removed from the queue.
   std::vector<U8> takeAll();
   U64 recordsWritten() const noexcept { return records_; }
   // Called when a record lands in an empty queue (the transport starts sending).
   void queuedHookIs(std::function<void()> hook) { queuedHook_ = std::move(hook); }

private:
   // The next n bytes of the open record, to be filled in. The record's buffer never grows past
   // maxRecordBytes, so one compare finds both an outgrown buffer and a record over the limit
   // (which growRecord abandons with AttrLogRecordException), and a write outside a record.
   U8* grow(std::size_t n) {
      if (!inRecord_ || record_.size() - recordLen_ < n) growRecord(n);
      U8* p = record_.data() + recordLen_;
      recordLen_ += n;
      return p;
   }
   void growRecord(std::size_t n);
   static void put32(U8* p, U32 v) noexcept {
      p[0] = U8(v >> 24);
      p[1] = U8(v >> 16);
      p[2] = U8(v >> 8);
      p[3] = U8(v);
   }

   std::function<void()> queuedHook_;
   std::vector<U8> queue_;
   std::size_t head_ = 0;
   std::vector<U8> record_;     // the open record's buffer; its first recordLen_ bytes are written
   std::size_t recordLen_ = 0;
   bool inRecord_ = false;
   EntityId entityId_ = 0;
   AttributeId attrId_ = 0;
   U32 tag_ = 0;
   U8 kind_ = recordKindAttribute;
   std::size_t room_ = std::size_t(1) << 20;
   U64 records_ = 0;
   U32 recordFaults_ = 0;
};

namespace NboAttrLog {

class Demuxer;
class FlowIn;
class FlowOut;

// What a demultiplexer knows of an adapter it binds: the demultiplexer, the entity the adapter
// followed when it was first bound, and under how many ids of either of its maps it is bound.
// The adapter carries it (one look-up less per binding); an adapter bound by a second
// demultiplexer at the same time has its record there kept by that one.
struct Binding {
   Demuxer const* demuxer = nullptr;
   Entity const* entity = nullptr;
   U32 adapters = 0;
   U32 replicas = 0;
};

inline constexpr EntityId orphanEntityId = 1;
inline constexpr EntityId firstEntityId = 2;
inline constexpr AttributeId orphanAttrId = 0x88;

// The output log of one connection.
class Out : public Connection::Out {
   KIV_ALLOC_TRACKED()

public:
   enum PayloadSection : U8 { sectionTypeId = 0, sectionCtorArgs = 2, sectionEntityId = 3 };

   explicit Out(Demuxer* demuxer = nullptr) : demuxer_(demuxer) {}
   ~Out() override;

   void writeSection(PayloadSection section);
   void writeString(String const& s);
   void writeTypeId(char const* typeName) { writeString(String(typeName)); }
   void writeEntityId(EntityId id) { writeU64(id); }

   Demuxer* demuxer() const noexcept { return demuxer_; }
   void demuxerIs(Demuxer* d) noexcept { demuxer_ = d; }

private:
   Demuxer* demuxer_;
};

// The input log of one connection: the bytes received so far and the record in hand.
class In : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   In() = default;
   ~In() override;

   // Appends received bytes.
   void feed(void const* bytes, std::size_t n);
   // Takes the next complete record into hand; false when none is complete yet. Raises
   // AttrLogFormatException for a frame length out of bounds (the input is broken from then on).
   bool nextRecord();
   // True once a frame length was refused.
   bool broken() const noexcept { return broken_; }
   // Drops every byte received, the record in hand and a refused frame length: the input starts
   // over as the log of a new connection would (used by fuzzing, whose inputs share replicas).
   void clear() noexcept;
   std::size_t buffered() const noexcept { return buf_.size() - head_; }

   // The header of the record in hand.
   EntityId entityId() const noexcept { return entityId_; }
   AttributeId attrId() const noexcept { return attrId_; }
   U32 tag() const noexcept { return tag_; }
   U8 kind() const noexcept { return kind_; }

   // Readers of the record in hand; each raises AttrLogFormatException rather than read past
   // the record's payload.
   U8 nextU8() { return *take(1); }
   U16 nextU16() {
      U8 const* p = take(2);
      return U16(U16(p[0]) << 8 | p[1]);
   }
   U32 nextU32() { return get32(take(4)); }
   S32 nextS32() { return static_cast<S32>(nextU32()); }
   U64 nextU64() {
      U8 const* p = take(8);
      return U64(get32(p)) << 32 | get32(p + 4);
   }
   S64 nextS64() { return static_cast<S64>(nextU64()); }
   bool nextbool() {
      U8 const b = nextU8();
      if (b > 1) refuseBool(b);
      return b == 1;
   }
   String nextString();
   String nextTypeId() { return nextString(); }
   EntityId nextEntityId() { return nextU64(); }
   void nextBytes(void* bytes, std::size_t n);
   // True when the next item is a payload-section marker (nothing is read).
   bool atSection() const noexcept;
   // Reads a token or section marker and requires the given one.
   void expectToken(Connection::Out::TransactToken token);
   void expectSection(Out::PayloadSection section);
   // Opens the payload of a change or marker record: reads token 0 and requires the record to
   // end with token 2; the readers then stop in front of that token.
   void openPayload();
   // Requires every byte of the payload to have been read.
   void endOfPayload() const;
   // Leaves the record in hand (after a refusal, the next record can be taken).
   void dropRecord() noexcept;
   std::size_t payloadLeft() const noexcept { return limit_ - pos_; }
   // Offsets from the payload's first byte (after token 0): how far the readers have come, a
   // return to an earlier offset (what was read there is read again: a peek) and a skip
   // forward; both raise AttrLogFormatException for an offset outside the payload or, for a
   // skip, before the bytes already read.
   std::size_t payloadRead() const noexcept { return pos_ - payloadStart_; }
   std::size_t payloadSize() const noexcept { return limit_ - payloadStart_; }
   void payloadRewindTo(std::size_t offset);
   void payloadSkipTo(std::size_t offset);

   // The text that names the record in hand in error messages.
   std::string where() const;

private:
   [[noreturn]] void refuse(std::string const& why) const;
   [[noreturn]] void refuseBool(U8 b) const;
   // The next n bytes of the record in hand; takeRefused raises for a read without a record or
   // past the readable part.
   U8 const* take(std::size_t n) {
      if (!inRecord_ || limit_ - pos_ < n) takeRefused(n);
      U8 const* p = buf_.data() + pos_;
      pos_ += n;
      return p;
   }
   [[noreturn]] void takeRefused(std::size_t n) const;
   static U32 get32(U8 const* p) noexcept {
      return U32(p[0]) << 24 | U32(p[1]) << 16 | U32(p[2]) << 8 | p[3];
   }

   std::vector<U8> buf_;
   std::size_t head_ = 0;       // start of the first frame not yet taken
   std::size_t pos_ = 0;        // read position inside the record in hand
   std::size_t limit_ = 0;      // end of the readable part of the record in hand
   std::size_t payloadStart_ = 0;  // the payload's first byte, once openPayload ran
   std::size_t recordEnd_ = 0;
   bool inRecord_ = false;
   bool broken_ = false;
   EntityId entityId_ = 0;
   AttributeId attrId_ = 0;
   U32 tag_ = 0;
   U8 kind_ = 0;
};

// The resume state of one flow-out of one stream adapter: which attributes are still owed, the
// attribute being walked, one bookmark inside an interrupted collection walk and the aborts that
// must precede the next pass. Generated adapters derive from it and add one dirty-key set per
// collection.
class FlowOut : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   // The state bit that makes collection passes skip their full walk.
   static constexpr U32 skipFullTransfer = 0x4;

   FlowOut(Ptr<Out> const& out, StreamAdapter* adapter, ConnectDesc const& desc, bool skipFull,
           AttributeId start);
   ~FlowOut() override;

   virtual bool hasDirtyCollKeys() const;

   Ptr<Out> const& out() const noexcept { return out_; }
   StreamAdapter* adapter() const noexcept { return adapter_; }
   ConnectDesc const& connectDesc() const noexcept { return desc_; }
   AttributeId startId() const noexcept { return start_; }
   U32 state() const noexcept { return state_; }
   bool skipsFullTransfer() const noexcept { return state_ & skipFullTransfer; }

   AttributeId attrId() const noexcept { return attrId_; }
   void attrIdIs(AttributeId id) noexcept { attrId_ = id; }

   // Scalars: dirty while their record is owed.
   bool kivIsDirty(AttributeId id) const;
   void kivIsDirtyIs(AttributeId id, bool dirty);
   // Collections: synced once their full copy went out.
   bool kivHasSynced(AttributeId id) const;
   void kivHasSyncedIs(AttributeId id, bool synced);
   // The generated constructor declares each attribute: a scalar with an id at or after the
   // start is dirty, a collection with an id at or after the start is not yet synced.
   void kivScalarIs(AttributeId id);
   void kivCollectionIs(AttributeId id);
   // Something is still owed: a dirty scalar, a collection not synced, a dirty key.
   bool hasDirtyAttributes() const;

   // One bookmark at a time: the key at which an interrupted collection walk resumes, set while
   // that collection is the current attribute. The collection it belongs to is kept with it: a
   // pass that starts over from the first attribute moves the current attribute away from it.
   template <typename K>
   void bookmarkIs(K const& key) {
      bookmark_ = key;
      bookmarkAttrId_ = attrId_;
   }
   bool hasBookmark() const noexcept { return bookmark_.has_value(); }
   // The collection of the pending bookmark (0 when none is pending).
   AttributeId bookmarkAttrId() const noexcept { return hasBookmark() ? bookmarkAttrId_ : 0; }
   std::any takeBookmark() {
      std::any b = std::move(bookmark_);
      bookmark_.reset();
      bookmarkAttrId_ = 0;
      return b;
   }

   U32 pendingAborts() const noexcept { return static_cast<U32>(aborts_.size()); }
   void pendingAbortIs(AttributeId id) { aborts_.push_back(id); }
   std::vector<AttributeId> takePendingAborts() {
      std::vector<AttributeId> a;
      a.swap(aborts_);
      return a;
   }

private:
   static constexpr U8 scalarBit = 1, dirtyBit = 2, collectionBit = 4, syncedBit = 8;
   Ptr<Out> out_;
   StreamAdapter* adapter_;
   ConnectDesc desc_;
   AttributeId start_;
   U32 state_ = 0;
   AttributeId attrId_ = 0;
   // The state of each declared attribute, by id (few: a flat list in id order).
   using AttrState = std::pair<AttributeId, U8>;
   U8 const* attrState(AttributeId id) const noexcept;
   U8& attrSlot(AttributeId id);
   std::vector<AttrState> attrs_;
   std::any bookmark_;
   AttributeId bookmarkAttrId_ = 0;
   std::vector<AttributeId> aborts_;
};

// Takes the pending bookmark out of a flow-out as a K; empty when none is pending (or it is of
// another type, which is dropped).
template <typename K>
std::optional<K> kivFlowOutBookmarkDeq(FlowOut* flowOut) {
   if (!flowOut || !flowOut->hasBookmark()) return std::nullopt;
   std::any b = flowOut->takeBookmark();
   if (K* k = std::any_cast<K>(&b)) return std::move(*k);
   return std::nullopt;
}
template <typename K>
std::optional<K> kivFlowOutBookmarkDeq(Ptr<FlowOut> const& flowOut) {
   return kivFlowOutBookmarkDeq<K>(flowOut.ptr());
}

// The flow-in state of one connection: the record being applied, so that the adapter applying it
// does not send the change back.
class FlowIn {
public:
   bool handling(StreamAdapter const* adapter, AttributeId id) const noexcept;
   StreamAdapter* adapter() const noexcept { return adapter_; }
   AttributeId attrId() const noexcept { return attrId_; }

   // Marks a record of `id` as being applied by `adapter` while it lives.
   class Scope {
   public:
      Scope(FlowIn& f, StreamAdapter* adapter, AttributeId id)
         : f_(f), adapter_(f.adapter_), id_(f.attrId_) {
         f.adapter_ = adapter;
         f.attrId_ = id;
      }
      ~Scope() {
         f_.adapter_ = adapter_;
         f_.attrId_ = id_;
      }
      Scope(Scope const&) = delete;
      Scope& operator=(Scope const&) = delete;

   private:
      FlowIn& f_;
      StreamAdapter* adapter_;
      AttributeId id_;
   };

private:
   StreamAdapter* adapter_ = nullptr;
   AttributeId attrId_ = 0;
};

// The stream adapters of one connection by entity id, their flow-outs, and the input side.
// Adapters are also indexed by the entity they follow (taken when an adapter is bound; an
// adapter's entity does not change while it is bound) and queued flow-outs by adapter, so that
// finding an entity's adapter and queueing a flow-out cost the same however many there are. The
// entity index is one flat open-addressed table; what the demultiplexer records of each bound
// adapter lives in the adapter (Binding).
class Demuxer : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   // The signature of a descriptor's newEntityForAttrLog: builds the entity from the constructor
   // arguments of an orphan record (the input stands at them).
   using NewEntityForAttrLog = Ptr<Entity> (*)(Ptr<In> const& in, U32 flags, U32 number);

   // The flags of the adapter made for a replica built from an orphan record: a read-only
   // replica, synchronised, with output enabled (so a local write raises).
   static constexpr U32 replicaAdapterFlags = 0x4 | 0x100000 | 0x4000000;

   Demuxer();
   ~Demuxer() override;

   Ptr<Out> const& out() const noexcept { return out_; }
   Ptr<In> const& in() const noexcept { return in_; }
   FlowIn& flowIn() noexcept { return flowIn_; }

   // Adapters. An adapter of this side gets its id from entityIdNew; a replica's adapter is
   // bound to the peer's id of the entity.
   EntityId entityIdNew() noexcept { return nextId_++; }
   void adapterIs(StreamAdapter* adapter);
   void replicaAdapterIs(StreamAdapter* adapter, EntityId peerId);
   // Binds the adapter of a child entity to the peer's id of that child (as replicaAdapterIs)
   // and makes it a synchronised replica adapter with output enabled. Raises
   // Kiv::NameInUseException when the peer's id is bound to the adapter of another live entity
   // (one with a parent); the binding is left as it was.
   void childReplicaAdapterIs(StreamAdapter* adapter, EntityId peerId);
   // Unbinds whatever adapter the peer's id is bound to (nothing when none).
   void replicaUnbind(EntityId peerId);
   // Before a child record binds `member` to the peer's id: a binding of that id to another
   // entity that no longer has a parent (an ephemeral entity the peer dropped, or one removed
   // here) is dropped.
   void checkEphemeralEntityDeletion(Entity const* member, EntityId peerId);
   void adapterDel(StreamAdapter* adapter);
   StreamAdapter* adapterFor(Entity const* entity) const;
   StreamAdapter* adapter(EntityId id) const;
   std::size_t adapters() const noexcept { return adapters_.size(); }
   // The replicas built from orphan records, in arrival order (children bound through child
   // records are not listed).
   std::vector<Ptr<Entity>> replicas() const;
   // The replica the peer calls `peerId`, or null.
   Ptr<Entity> replica(EntityId peerId) const;

   // Flow-outs. createFlowOut gives the adapter a flow-out (its flowOutIs) unless it has one;
   // an existing one is kept and its next pass rewinds to the first attribute, so whatever was
   // marked since is found.
   void createFlowOut(StreamAdapter* adapter, ConnectDesc const& desc, bool skipFull,
                      AttributeId start);
   void flowOutDel(StreamAdapter* adapter);
   bool flowOutsPending() const noexcept { return livePending_ != 0; }
   // Runs flow-out passes while the output has room. Returns true when none is left.
   bool runFlowOuts();
   // Called when a flow-out needs a pass (the transport schedules runFlowOuts on its loop).
   void scheduleHookIs(std::function<void()> hook) { scheduleHook_ = std::move(hook); }
   // Called when an adapter's flow-out has sent everything it owed and the adapter became
   // synchronised: a record written from the hook follows the adapter's complete copy.
   void flowOutCompleteHookIs(std::function<void(StreamAdapter*)> hook) {
      flowOutCompleteHook_ = std::move(hook);
   }
   // Connection records: a record of the connection entity (orphanEntityId) under an attribute
   // id other than orphanAttrId, kind recordKindAttribute, belongs to whoever runs the connection
   // (a protocol of its own on the same stream, ordered with the entities' records). The hook
   // gets the input with the payload open; it reads the items and raises
   // AttrLogFormatException for what it refuses; whatever it leaves unread is refused as
   // trailing bytes. Without a hook such records are refused.
   void connectionRecordHookIs(std::function<void(In&)> hook) {
      connectionRecordHook_ = std::move(hook);
   }
   // Writes the framing of a connection record around `items` (which writes the payload).
   void writeConnectionRecord(AttributeId id, std::function<void(Out&)> const& items);

   // Applies every complete record of the input. A refused record raises (after it has been
   // consumed; the replica is as it was before it); the remaining records wait for the next call.
   std::size_t processInput();
   // Applies the record in hand (used by processInput and by fuzzing).
   void applyRecord();

private:
   // A turn in the flow-out queue; dead once its adapter's flow-out was dropped. A live turn
   // names its adapter's next live turn (noTurn: none).
   static constexpr U64 noTurn = ~U64(0);
   struct Pending {
      StreamAdapter* adapter;
      AttributeId resumeId;
      bool live;
      U64 nextTurn;
   };
   // A queued adapter's live turns: the oldest and the newest (sequence numbers) and how many.
   struct Turns {
      U64 first = noTurn;
      U64 last = noTurn;
      U32 count = 0;
   };
   // A table from pointers to values (the entity index, the queued adapters): open addressing,
   // linear probing, removal by backward shift, at most half full. Values are moved when the
   // table grows or shifts: a pointer from find() lasts until the next insert or remove.
   template <typename K, typename V>
   class PtrTable {
   public:
      V* find(K key) const noexcept;
      // Inserts `key` (not present) with `value`.
      V& insert(K key, V const& value);
      void remove(K key) noexcept;
      void clear() noexcept;

   private:
      struct Slot {
         K key = nullptr;
         V value{};
      };
      std::size_t home(K key) const noexcept;
      void grow();
      mutable std::vector<Slot> slots_;
      std::size_t used_ = 0;
   };
   // An entity's entry of the index: the number of adapters bound that followed it when bound,
   // and the adapter when it is known to be the only one (null when several were, or the one
   // known left).
   struct EntityEntry {
      StreamAdapter* adapter = nullptr;
      U32 count = 0;
   };
   void entityIndexed(Entity const* entity, StreamAdapter* adapter);
   void entityUnindexed(Entity const* entity, StreamAdapter const* adapter) noexcept;
   using AdapterMap = std::map<EntityId, Ptr<StreamAdapter>>;
   // The record of `adapter` in this demultiplexer: null when it is not bound here
   // (bindingOf); created when it is not (bindingFor). released() drops an empty one.
   Binding* bindingOf(StreamAdapter const* adapter) const;
   Binding& bindingFor(StreamAdapter const* adapter);
   void released(StreamAdapter const* adapter, Binding& b);
   // Every binding of an adapter to an id goes through these two, which keep the index.
   void bind(AdapterMap& map, EntityId id, StreamAdapter* adapter);
   AdapterMap::iterator unbind(AdapterMap& map, AdapterMap::iterator i);
   // One binding of `adapter` less, in adapters_ or replicas_; its last takes it off the index.
   void unindex(StreamAdapter const* adapter, bool fromAdapters);
   // The adapter of `entity` by a walk of both maps (this side's first, each in id order): for
   // the rare cases the index cannot answer alone.
   StreamAdapter* scanFor(Entity const* entity) const;
   void pendingIs(StreamAdapter* adapter, AttributeId resumeId);
   void applyOrphan();
   void applyTransaction(StreamAdapter* sa);
   void applyChange(StreamAdapter* sa);
   StreamAdapter* incomingAdapter(EntityId id) const;
   void schedule();

   Ptr<Out> out_;
   Ptr<In> in_;
   FlowIn flowIn_;
   EntityId nextId_ = firstEntityId;
   AdapterMap adapters_;   // this side's adapters, by own id
   AdapterMap replicas_;   // replica adapters, by the peer's id
   // The bound adapters by the entity they follow; an adapter bound before it had an entity is
   // counted in unkeyed_ and found by a walk. The records of adapters whose own record belongs
   // to another demultiplexer are kept in foreign_.
   PtrTable<Entity const*, EntityEntry> byEntity_;
   std::unordered_map<StreamAdapter const*, Binding> foreign_;
   std::size_t unkeyed_ = 0;
   std::vector<EntityId> replicaOrder_;
   // The flow-out queue in turn order (the front's sequence number pendingHead_), each queued
   // adapter's live turns by sequence number, oldest first, and their number.
   std::deque<Pending> pending_;
   U64 pendingHead_ = 0;
   PtrTable<StreamAdapter const*, Turns> turns_;
   std::size_t livePending_ = 0;
   std::function<void()> scheduleHook_;
   std::function<void(StreamAdapter*)> flowOutCompleteHook_;
   std::function<void(In&)> connectionRecordHook_;
   bool running_ = false;
};

} // namespace NboAttrLog
} // namespace Kiv
