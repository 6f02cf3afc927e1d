// Kiv::StreamAdapter and Kiv::Entity::KivNboAttrLogSa: the adapter of one entity on one attribute
// log (Kiv/NboAttrLog.h), the base of every generated `KivNboAttrLogSa`.
//
// A generated adapter observes its entity through an inner observer (`KivNboAttrLogSaAdapter_`),
// writes each change as a record, walks the whole entity when the peer needs a complete copy
// (flow-out), resuming where the output filled up, and applies incoming records and transaction
// markers to a replica. This base holds the connection side of it: the flag word, the entity id,
// the demultiplexer, the current flow-out, the read-only gates and the answers the generated code
// asks for. The algorithms the generated code runs per attribute are written once, as templates,
// in Kiv/AttrLogAdapter.h.
//
// The flag word (Kiv_BitSet). The bits the generated code tests:
//    0x4        readOnly             the entity is a read-only replica: a local change raises
//    0x8        readOnlyProxy        the peer may not write: its records are refused
//    0x10       isActive             the adapter applies changes itself: nothing is sent
//    0x20       noOutput             nothing is sent
//    0x40       weakReference        the adapter holds its entity weakly (at construction)
//    0x100      markedForDeletion    nothing is sent
//    0x2000     deferredOutput       every send handler returns at once
//    0x100000   synchronised         buffered mode (the first full copy is done); clear:
//                                    changes go through prepareImmediateTransmission
//    0x400000   handlingScheduledFlowOut  a flow-out pass runs: records go out at once
//    0x2000000  serializingOrphan    set while the orphan record is written
//    0x4000000  outputEnabled        required for anything to be sent
//    0x8000000  queueChanges         buffered mode: defer even when the output has room
// The stream-state bits (streamStateMask) belong to the connection; the others are the
// notification flags that a copy of the adapter inherits (notificationBitMask).
//
// Life on the sending side: the host asks the entity for its adapter on an output
// (entity->kivNboAttrLogSaIs(flags, 1, demuxer->out())), which registers with the output's
// demultiplexer and gets an entity id; kivInstantiateSerialize() then sends the orphan record and
// starts the full copy. When the copy is complete the adapter is synchronised and every change
// goes out as one record, or is recorded as owed when the output lacks room.
//
// Life on the receiving side: an orphan record builds the replica by type name through the type
// registry (the descriptor's newEntityForAttrLog) and gives it an adapter bound to the peer's
// entity id, read-only (replicaAdapterFlags). The peer's records reach it through
// doHandleAttrDeserialization and doHandleAttrTransaction; while one is applied, the adapter's own
// handlers see handlingFlowInFor(id) and send nothing back.
#pragma once
#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"

#include <vector>

namespace Kiv {

// A local change of a replica that may not be written.
class AttrLogReadOnlyException : public Exception {
public:
   using Exception::Exception;
   ~AttrLogReadOnlyException() override;
};

// A record from a peer that may not write this entity.
class AttrLogWriteFromReadOnlyProxyException : public Exception {
public:
   using Exception::Exception;
   ~AttrLogWriteFromReadOnlyProxyException() override;
};

// A reference record naming an entity of another type than the attribute refers to.
class AttrLogEntityWrongTypeException : public Exception {
public:
   using Exception::Exception;
   ~AttrLogEntityWrongTypeException() override;
};

// Raises AttrLogEntityWrongTypeException for the entity `found` (the peer's entity id `id`) where
// an entity of type `expected` is referred to.
[[noreturn]] void throwAttrLogEntityWrongTypeException(KivType const* expected, Entity const* found,
                                                       EntityId id);

// A filter of a mount; the library passes it through unchanged.
class MountFilter : public PtrInterface {
   KIV_ALLOC_TRACKED()

public:
   explicit MountFilter(bool filtering = false) : filtering_(filtering) {}
   ~MountFilter() override;
   bool filtering() const noexcept { return filtering_; }

private:
   bool filtering_;
};

class StreamAdapter : public PtrInterface::NotifieeConst {
   KIV_ALLOC_TRACKED()

public:
   enum AttrTransactionType : U32 { transactionBegin = 0, transactionAbort = 1, transactionEnd = 2 };

   static constexpr U32 readOnly = 0x4;
   static constexpr U32 readOnlyProxy = 0x8;
   static constexpr U32 isActive = 0x10;
   static constexpr U32 noOutput = 0x20;
   static constexpr U32 weakReference = 0x40;
   static constexpr U32 markedForDeletion = 0x100;
   static constexpr U32 deferredOutput = 0x2000;
   static constexpr U32 synchronised = 0x100000;
   static constexpr U32 handlingScheduledFlowOut = 0x400000;
   static constexpr U32 serializingOrphan = 0x2000000;
   static constexpr U32 outputEnabled = 0x4000000;
   static constexpr U32 queueChanges = 0x8000000;
   static constexpr U32 streamStateMask = 0x5700000;
   static constexpr U32 notificationBitMask() { return ~streamStateMask; }
   // The flags the adapter of a child entity takes over from its parent's adapter.
   static constexpr U32 inheritedFlagsMask = readOnly | readOnlyProxy | noOutput | deferredOutput |
                                             queueChanges;

   // The id of the first own attribute of an entity and of the first one a pass starts at.
   static constexpr AttributeId firstAttrId = 0x102;
   static constexpr AttributeId firstFlowOutId = 0x82;
   // A flow-out that starts here marks nothing: only what is marked later is sent.
   static constexpr AttributeId markNothing = 0x7fffffff;

   StreamAdapter(Kiv_BitSet flags, U32 number, Ptr<NboAttrLog::Out> const& out);
   ~StreamAdapter() override;

   KivType const* fwkType() const override;
   static KivType const _kivType;

   // ---- slots after the observer's
   // One flow-out pass from `id`; returns the id to resume at, 0 when the entity is complete.
   // This base sends the framework attributes (none travel as records: the name comes with the
   // orphan record) and answers 0.
   virtual AttributeId handleAttrFlowOut(AttributeId id);
   virtual void freeResyncState(Ptr<NboAttrLog::FlowOut> const& flowOut);
   // Gives the adapter its entity id on the connection if it has none.
   virtual void kivOnInit();
   // Starts the complete copy: the orphan record, then a flow-out of every attribute.
   virtual void kivInstantiateSerialize();
   virtual Entity const* kivNotifierEntity() const;
   virtual Entity* kivNotifierEntity();
   virtual void doSerializeOrphan();
   virtual void doHandleAttrDeserialization(AttributeId id, bool flag, U32 number,
                                            Ptr<NboAttrLog::In> const& in);
   // Markers of attributes the generated adapter does not know: refused as bad input.
   virtual void doHandleAttrTransaction(AttributeId id, AttrTransactionType type, U32 number,
                                        NboAttrLog::FlowIn* flowIn);
   virtual void doAssignEntityId();
   virtual Ptr<NboAttrLog::FlowOut> flowOutIs(Ptr<NboAttrLog::Out> const& out,
                                              ConnectDesc const& desc, bool skipFull,
                                              AttributeId start);
   virtual void doNotification(AttributeId id, void* arg);
   virtual Ptr<StreamAdapter> cloneSa();
   // The collection attributes, in declaration order, ending with 0.
   virtual AttributeId const* attrIdsReqSync() const;
   virtual void kivDoZombieReactors(bool zombie);
   virtual void setFilter(Ptr<MountFilter> const& filter);

   // ---- the flag word and the connection
   Kiv_BitSet flags() const noexcept { return flags_; }
   bool flag(U32 mask) const noexcept { return flags_.has(mask); }
   void flagIs(U32 mask, bool on) noexcept { flags_.set(mask, on); }
   // Replaces the notification flags and keeps the stream state.
   void notificationFlagsIs(Kiv_BitSet flags) noexcept {
      flags_.value = (flags_.value & streamStateMask) | (flags.value & notificationBitMask());
   }
   U32 number() const noexcept { return number_; }
   EntityId entityId() const noexcept { return entityId_; }
   void entityIdIs(EntityId id) noexcept { entityId_ = id; }
   NboAttrLog::Demuxer* demuxer() const noexcept;
   Ptr<NboAttrLog::Out> const& out() const noexcept { return out_; }
   // The output log, when records may be sent now: output enabled, not applying changes itself,
   // not switched off or retired, and still on a live connection; null otherwise.
   NboAttrLog::Out* nboAttrLogOut() const noexcept;

   // ---- answers the generated code relies on
   bool handlingFlowInFor(AttributeId id) const noexcept;
   // A replica becomes writable only by the host clearing readOnly; no conversion is attempted.
   bool convertedToWritable(bool force) const noexcept;
   [[noreturn]] void doThrowReadOnly(char const* attrName) const;
   bool allowWriteFromReadOnlyRemote(AttributeId id) const noexcept;
   [[noreturn]] void throwWriteUpdateFromReadOnlyProxyException() const;
   void hasBarrierSemanticsIs(bool on) noexcept { barrier_ = on; }
   bool hasBarrierSemantics() const noexcept { return barrier_; }
   // During the first copy (not synchronised): may a change of `id` go out now? True for the
   // attribute a scheduled pass is sending, and, with room, for an attribute the copy has
   // already sent.
   bool prepareImmediateTransmission(AttributeId id, bool lacksRoom) const;
   // May a flow-out walk go on: the output still has room.
   bool continueFlowOut() const noexcept;
   void sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 number);
   void sendPendingAborts();
   // Completes the orphan record: the adapter counts as announced on the connection.
   void doThis() noexcept { announced_ = true; }
   bool announced() const noexcept { return announced_; }

   // ---- the adapter of a child entity (a member of an instantiating collection)
   // Settles the stream state of a child's adapter after its parent announced it: its output
   // follows the parent's.
   void doFixChildFlags(StreamAdapter const& parent) noexcept;
   // Starts the complete copy of a child on its own stream (no orphan record: the parent's child
   // record announces it); a copy still running is aborted and started again.
   void kivStartChildStream();
   // The receiver's mark of a full copy of the parent's collection: set at its begin marker,
   // cleared when the child is announced again; a child still marked at the end marker goes.
   bool kivSyncMark() const noexcept { return syncMark_; }
   // Takes the adapters of the entity's children off the connection (the entity's own adapter
   // leaves it, or goes): generated adapters with instantiating collections override it.
   virtual void kivRetireChildren() {}
   // Announces `child`, a member of one of the entity's instantiating collections, by its child
   // record at once (a reference to it is about to name its entity id); false when the entity has
   // no such collection or the adapter cannot send.
   virtual bool kivAnnounceChild(Entity* child) { return false; }
   void kivSyncMarkIs(bool marked) noexcept { syncMark_ = marked; }

   // ---- the adapter of an entity that references on the same connection name
   // Notes the adapter (by its entity id) of an entity that sent a reference to this adapter's
   // entity. When this adapter leaves the connection while its entity lives on (a member its
   // parent dropped, still referred to), each of them is told (kivReferenceLeft) and sends the
   // reference again: the entity is then new to the connection and goes out afresh, so nothing
   // it held or owed is lost to the peer.
   void kivReferrerIs(EntityId referrer);
   void kivTellReferrers(NboAttrLog::Demuxer& demuxer);
   // The entity `target` left the connection: every reference of this adapter's entity that
   // names it is owed again. Generated adapters with references override it.
   virtual void kivReferenceLeft(Entity const* target) { (void)target; }

   // The current flow-out (null when none).
   NboAttrLog::FlowOut* flowOut() const noexcept { return flowOut_.ptr(); }
   NboAttrLog::FlowOut* kivRawFlowOut() const noexcept { return flowOut_.ptr(); }
   void kivFlowOutIs(Ptr<NboAttrLog::FlowOut> const& fo) { flowOut_ = fo; }
   Ptr<MountFilter> const& filter() const noexcept { return filter_; }

   // Applies the record in hand of `in` (Demuxer): the read-only-proxy gate, the flow-in scope,
   // then doHandleAttrDeserialization, whose flag tells a child record (kind 0x97).
   void kivApplyRecord(Ptr<NboAttrLog::In> const& in, bool childRecord);
   void kivApplyTransaction(AttributeId id, AttrTransactionType type, U32 number);

   // Restores isActive when a send handler ends.
   class ClearIsActiveAnchor {
   public:
      explicit ClearIsActiveAnchor(StreamAdapter* sa) : sa_(sa), was_(sa->flag(isActive)) {}
      ~ClearIsActiveAnchor() { sa_->flagIs(isActive, was_); }
      ClearIsActiveAnchor(ClearIsActiveAnchor const&) = delete;
      ClearIsActiveAnchor& operator=(ClearIsActiveAnchor const&) = delete;

   private:
      StreamAdapter* sa_;
      bool was_;
   };
   // Puts the adapter into handlingScheduledFlowOut for a pass (when it has a flow-out) and
   // restores the previous state afterwards.
   class HandlingScheduledFlowOutAnchor {
   public:
      explicit HandlingScheduledFlowOutAnchor(StreamAdapter* sa)
         : sa_(sa), was_(sa->flag(handlingScheduledFlowOut)) {
         sa->flagIs(handlingScheduledFlowOut, sa->flowOut() != nullptr);
      }
      ~HandlingScheduledFlowOutAnchor() { sa_->flagIs(handlingScheduledFlowOut, was_); }
      HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
      HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;

   private:
      StreamAdapter* sa_;
      bool was_;
   };

   // Whether the adapter is an entity's (Entity::KivNboAttrLogSa or a class derived from it).
   bool kivIsEntitySa() const noexcept { return entitySa_; }

protected:
   void kivIsEntitySaIs() noexcept { entitySa_ = true; }

private:
   friend class NboAttrLog::Demuxer;

   Kiv_BitSet flags_;
   U32 number_;
   EntityId entityId_ = 0;
   Ptr<NboAttrLog::Out> out_;
   Ptr<NboAttrLog::FlowOut> flowOut_;
   Ptr<MountFilter> filter_;
   bool barrier_ = false;
   bool announced_ = false;
   bool syncMark_ = false;
   bool entitySa_ = false;
   std::vector<EntityId> referrers_;
   // The demultiplexer's record of where the adapter is bound (only the demultiplexer that
   // binds it reads or writes it).
   mutable NboAttrLog::Binding binding_;
};

// The base of the generated adapters of entities.
class Entity::KivNboAttrLogSa : public StreamAdapter {
public:
   KivNboAttrLogSa(Kiv_BitSet flags, U32 number, Ptr<NboAttrLog::Out> const& out);
   ~KivNboAttrLogSa() override;

   void onNotificationException() override;
   void onZeroReferences() override;
   // Records of attributes the generated adapter does not know: refused as bad input.
   void doBaseKivNboAttrLogSaMsg(AttributeId id, bool flag, U32 number,
                                 Ptr<NboAttrLog::In> const& in);
   U64 notificationExceptions() const noexcept { return exceptions_; }

private:
   U64 exceptions_ = 0;
};

} // namespace Kiv
