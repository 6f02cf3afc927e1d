/*
 * Links one entity to an attribute log: gets it an entity id, starts full copies, decides when
 * records may go out and applies what the peer sends. To send, kivInstantiateSerialize or
 * kivStartChildStream drops a running flow-out and creates a new one; nboAttrLogOut and
 * prepareImmediateTransmission then decide from the flag word, the connection and that flow-out.
 * Incoming records and markers enter through kivApplyRecord and kivApplyTransaction, which open a
 * flow-in scope and call the virtual handlers. The base handlers refuse every attribute id, so a
 * derived adapter must first take the ids it knows.
 */
#include "Kiv/StreamAdapter.h"

#include <string>

namespace Kiv {

// The destructor is the only virtual function each exception class declares, so under the Itanium
// C++ ABI defining it here puts the class's vtable and type info in this object file.
AttrLogReadOnlyException::~AttrLogReadOnlyException() = default;
AttrLogWriteFromReadOnlyProxyException::~AttrLogWriteFromReadOnlyProxyException() = default;
AttrLogEntityWrongTypeException::~AttrLogEntityWrongTypeException() = default;
MountFilter::~MountFilter() = default;

// A null entity, a null type or a missing type name falls back to fixed text, so the error can be
// raised even when nothing was found for the id.
void throwAttrLogEntityWrongTypeException(KivType const* expected, Entity const* found, EntityId id) {
   char const* const got = found && found->fwkType() && found->fwkType()->name ? found->fwkType()->name
                                                                             : "entity";
   throw AttrLogEntityWrongTypeException(
      "attribute log: entity id " + std::to_string(id) + " is a " + got + ", not a " +
      (expected && expected->name ? expected->name : "entity of the referenced type"));
}

KivType const StreamAdapter::_kivType = {
   "Kiv::StreamAdapter", &PtrInterface::_kivType, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   sizeAndAlignmentOf<StreamAdapter>(), 0, KindWord::object,
};

namespace {
// Holds just the terminating 0, so a walk over attrIdsReqSync() ends at once for an adapter
// without collections.
AttributeId const noCollections[] = {0};

// The base kivNotifierEntity() answers null, so the null case also covers adapters that do not
// override it.
std::string entityText(StreamAdapter const& sa) {
   Entity const* e = sa.kivNotifierEntity();
   if (!e) return "an entity that is gone";
   return std::string(e->fwkType() && e->fwkType()->name ? e->fwkType()->name : "entity") + " " +
          e->fullName().str();
}
} // namespace

StreamAdapter::StreamAdapter(Kiv_BitSet flags, U32 number, Ptr<NboAttrLog::Out> const& out)
   : flags_(flags), number_(number), out_(out) {}

StreamAdapter::~StreamAdapter() = default;

KivType const* StreamAdapter::fwkType() const { return &_kivType; }

NboAttrLog::Demuxer* StreamAdapter::demuxer() const noexcept {
   return out_ ? out_->demuxer() : nullptr;
}

// Ask again for each send, as sendTransactionMarker does, since flags and connection can change in
// between. The pointer is borrowed from out_, and an output whose demuxer() is null counts as no
// output.
NboAttrLog::Out* StreamAdapter::nboAttrLogOut() const noexcept {
   if (!flags_.has(outputEnabled) || flags_.has(isActive | noOutput | markedForDeletion) ||
       kivMarkedForDeletion()) {
      return nullptr;
   }
   if (!out_ || !out_->demuxer()) return nullptr;
   return out_.ptr();
}

AttributeId StreamAdapter::handleAttrFlowOut(AttributeId) { return 0; }

void StreamAdapter::freeResyncState(Ptr<NboAttrLog::FlowOut> const&) {}

// Id 0 means not yet bound. Both ways of starting a copy call this, and the test lets a second
// copy keep the id of the first.
void StreamAdapter::kivOnInit() {
   if (entityId_ == 0) doAssignEntityId();
}

// Without a connection the id stays 0, and a later kivOnInit() tries again.
void StreamAdapter::doAssignEntityId() {
   if (NboAttrLog::Demuxer* d = demuxer()) d->adapterIs(this);
}

// The order matters. outputEnabled must be on before nboAttrLogOut() is asked, or the orphan
// record would be skipped, and that record must precede the flow-out so that the peer has the
// entity before its attributes arrive.
void StreamAdapter::kivInstantiateSerialize() {
   NboAttrLog::Demuxer* d = demuxer();
   if (!d) return;
   kivOnInit();
   flagIs(outputEnabled, true);
   flagIs(synchronised, false);
   // A copy cut off inside a collection walk is aborted on the stream before the new one starts.
   AttributeId const abandoned = flowOut_ ? flowOut_->bookmarkAttrId() : 0;
   // The bookmark is read before this call because it belongs to the flow-out being dropped. If
   // the old walk stopped inside collection 0x105, the new flow-out is handed 0x105 and
   // sendPendingAborts() writes the abort marker for it.
   d->flowOutDel(this);
   if (nboAttrLogOut()) doSerializeOrphan();
   d->createFlowOut(this, ConnectDesc{}, false, firstFlowOutId);
   if (abandoned && flowOut_) flowOut_->pendingAbortIs(abandoned);
}

void StreamAdapter::doFixChildFlags(StreamAdapter const& parent) noexcept {
   flagIs(outputEnabled, parent.flag(outputEnabled));
}

// Unlike kivInstantiateSerialize, this leaves outputEnabled alone, so the flag must already be on
// for anything to go out; doFixChildFlags copies it from the parent.
void StreamAdapter::kivStartChildStream() {
   NboAttrLog::Demuxer* d = demuxer();
   if (!d) return;
   kivOnInit();
   flagIs(synchronised, false);
   AttributeId const abandoned = flowOut_ ? flowOut_->bookmarkAttrId() : 0;
   d->flowOutDel(this);
   d->createFlowOut(this, ConnectDesc{}, false, firstFlowOutId);
   if (abandoned && flowOut_) flowOut_->pendingAbortIs(abandoned);
   doThis();
}

// Keeps referrers_ free of 0, of the adapter's own id and of duplicates: ids 5, 7, 5 leave {5, 7},
// so each referrer is told once.
void StreamAdapter::kivReferrerIs(EntityId referrer) {
   if (referrer == 0 || referrer == entityId_) return;
   for (EntityId r : referrers_) {
      if (r == referrer) return;
   }
   referrers_.push_back(referrer);
}

void StreamAdapter::kivTellReferrers(NboAttrLog::Demuxer& demuxer) {
   // The list is taken out before the calls, so a referrer noted during kivReferenceLeft() lands
   // in the emptied member and does not disturb the loop. clear() is needed because the standard
   // leaves the content of a moved-from vector unspecified.
   std::vector<EntityId> const referrers = std::move(referrers_);
   referrers_.clear();
   Entity const* const target = kivNotifierEntity();
   if (!target) return;
   for (EntityId r : referrers) {
      // A referrer that left the connection meanwhile is not found.
      if (StreamAdapter* sa = demuxer.adapter(r); sa && sa != this) sa->kivReferenceLeft(target);
   }
}

Entity const* StreamAdapter::kivNotifierEntity() const { return nullptr; }
Entity* StreamAdapter::kivNotifierEntity() { return nullptr; }

void StreamAdapter::doSerializeOrphan() {}

// `in` may be null; the message then leaves out the position.
void StreamAdapter::doHandleAttrDeserialization(AttributeId id, bool, U32,
                                                Ptr<NboAttrLog::In> const& in) {
   throw AttrLogFormatException("attribute log: attribute id " + std::to_string(id) +
                                " is not an attribute of " + entityText(*this) +
                                (in ? " (" + in->where() + ")" : std::string()));
}

void StreamAdapter::doHandleAttrTransaction(AttributeId id, AttrTransactionType type, U32,
                                            NboAttrLog::FlowIn*) {
   throw AttrLogFormatException("attribute log: transaction " + std::to_string(type) +
                                " for attribute id " + std::to_string(id) +
                                ", which is no collection of " + entityText(*this));
}

Ptr<NboAttrLog::FlowOut> StreamAdapter::flowOutIs(Ptr<NboAttrLog::Out> const& out,
                                                  ConnectDesc const& desc, bool skipFull,
                                                  AttributeId start) {
   return allocate<NboAttrLog::FlowOut>(out, this, desc, skipFull, start);
}

void StreamAdapter::doNotification(AttributeId, void*) {}

Ptr<StreamAdapter> StreamAdapter::cloneSa() { return nullptr; }

AttributeId const* StreamAdapter::attrIdsReqSync() const { return noCollections; }

// The qualified call runs the NotifieeConst version directly, without virtual dispatch.
void StreamAdapter::kivDoZombieReactors(bool zombie) {
   NotifieeConst::kivMarkedForDeletionIs(zombie);
}

void StreamAdapter::setFilter(Ptr<MountFilter> const& filter) { filter_ = filter; }

bool StreamAdapter::handlingFlowInFor(AttributeId id) const noexcept {
   NboAttrLog::Demuxer* d = demuxer();
   return d && d->flowIn().handling(this, id);
}

// The argument changes nothing: the answer is just whether readOnly is clear.
bool StreamAdapter::convertedToWritable(bool) const noexcept { return !flags_.has(readOnly); }

void StreamAdapter::doThrowReadOnly(char const* attrName) const {
   throw AttrLogReadOnlyException(std::string("attribute ") + attrName + " of " +
                                  entityText(*this) + " is read-only: the entity is a replica");
}

// The id is not looked at, so one answer holds for all attributes of the adapter.
bool StreamAdapter::allowWriteFromReadOnlyRemote(AttributeId) const noexcept {
   return !flags_.has(readOnlyProxy);
}

void StreamAdapter::throwWriteUpdateFromReadOnlyProxyException() const {
   throw AttrLogWriteFromReadOnlyProxyException("attribute log: the peer may not write " +
                                                entityText(*this));
}

// Take a copy whose walk stands at 0x110. With room, a change of 0x105 goes out now if it was
// synced and is not dirty; a change of 0x120 is held back because the walk has yet to reach it.
// Without a flow-out only the room decides.
bool StreamAdapter::prepareImmediateTransmission(AttributeId id, bool lacksRoom) const {
   NboAttrLog::FlowOut const* fo = flowOut_.ptr();
   if (!fo) return !lacksRoom;
   // Tested before the room check, so the running pass can write its current attribute even when
   // room is short.
   if (flags_.has(handlingScheduledFlowOut) && fo->attrId() == id) return true;
   if (lacksRoom) return false;
   // Already sent by this copy: the walk is past it and nothing of it is owed.
   return fo->attrId() > id && !fo->kivIsDirty(id) && fo->kivHasSynced(id);
}

// A missing output counts as no room, which stops the walk.
bool StreamAdapter::continueFlowOut() const noexcept {
   return out_ && out_->hasSufficientBuffer();
}

// Writes nothing when the output gate is closed. The payload is type, then number, between the
// begin and end tokens.
void StreamAdapter::sendTransactionMarker(AttributeId id, AttrTransactionType type, U32 number) {
   NboAttrLog::Out* out = nboAttrLogOut();
   if (!out) return;
   out->recordHeaderIs(entityId_, id, 0, Connection::Out::recordKindTransaction);
   out->writeToken(Connection::Out::transactBegin);
   out->writeU32(type);
   out->writeU32(number);
   out->writeToken(Connection::Out::transactEnd);
}

void StreamAdapter::sendPendingAborts() {
   if (!flowOut_) return;
   for (AttributeId id : flowOut_->takePendingAborts()) sendTransactionMarker(id, transactionAbort, 0);
}

// The payload must be opened before the handler reads it, and endOfPayload() is reached only when
// the handler returns without throwing.
void StreamAdapter::kivApplyRecord(Ptr<NboAttrLog::In> const& in, bool childRecord) {
   AttributeId const id = in->attrId();
   in->openPayload();
   NboAttrLog::Demuxer* d = demuxer();
   if (!d) throw AttrLogFormatException("attribute log: record for an adapter without connection");
   // While this scope lives, handlingFlowInFor(id) lets the adapter's own handlers see that the
   // change came from the peer, so they do not send it back. Being a local object, it also ends
   // when the handler throws.
   NboAttrLog::FlowIn::Scope scope(d->flowIn(), this, id);
   doHandleAttrDeserialization(id, childRecord, in->tag(), in);
   in->endOfPayload();
}

// The write check comes first, so a refused marker never reaches the handler.
void StreamAdapter::kivApplyTransaction(AttributeId id, AttrTransactionType type, U32 number) {
   if (flags_.has(readOnlyProxy) && !allowWriteFromReadOnlyRemote(id)) {
      throwWriteUpdateFromReadOnlyProxyException();
   }
   NboAttrLog::Demuxer* d = demuxer();
   if (!d) throw AttrLogFormatException("attribute log: marker for an adapter without connection");
   NboAttrLog::FlowIn::Scope scope(d->flowIn(), this, id);
   doHandleAttrTransaction(id, type, number, &d->flowIn());
}

// ---- Entity::KivNboAttrLogSa

Entity::KivNboAttrLogSa::KivNboAttrLogSa(Kiv_BitSet flags, U32 number,
                                         Ptr<NboAttrLog::Out> const& out)
   : StreamAdapter(flags, number, out) {
   // Entity::kivNboAttrLogSa() relies on this mark before it casts down to this class.
   kivIsEntitySaIs();
}

Entity::KivNboAttrLogSa::~KivNboAttrLogSa() = default;

// The exception is only counted; notificationExceptions() gives the total.
void Entity::KivNboAttrLogSa::onNotificationException() { ++exceptions_; }

void Entity::KivNboAttrLogSa::onZeroReferences() {}

// The qualified call is essential: a virtual call would land in the derived override that passed
// the unknown id here, and recurse without end.
void Entity::KivNboAttrLogSa::doBaseKivNboAttrLogSaMsg(AttributeId id, bool flag, U32 number,
                                                       Ptr<NboAttrLog::In> const& in) {
   StreamAdapter::doHandleAttrDeserialization(id, flag, number, in);
}

// Gives null when the reactor is null or is no StreamAdapter.
StreamAdapter* PtrInterface::NotifieeConst::kivStreamAdapter() const {
   return dynamic_cast<StreamAdapter*>(kivReactor());
}

// ---- Entity's attribute-log hooks

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet,
                                                       U32, Ptr<NboAttrLog::Out> const&) {
   return nullptr;
}

Ptr<Entity::KivNboAttrLogSa> Entity::kivNboAttrLogSa(Ptr<NboAttrLog::Out> const& out) const {
   if (!out || !out->demuxer()) return nullptr;
   StreamAdapter* sa = out->demuxer()->adapterFor(this);
   // The static_cast is valid only for adapters built as KivNboAttrLogSa, so any other adapter
   // found for the entity yields null.
   return Ptr<KivNboAttrLogSa>(sa && sa->kivIsEntitySa() ? static_cast<KivNboAttrLogSa*>(sa) : nullptr);
}

} // namespace Kiv
