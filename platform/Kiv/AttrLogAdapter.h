// The algorithms of the generated attribute-log adapters (`<Entity>::KivNboAttrLogSa`), written
// once. Generated code is one call per handler into these templates.
//
// The generated adapter SA (derived from Kiv::Entity::KivNboAttrLogSa) provides
//    using EntityType = <Entity>;            the replicated entity
//    using FlowOut = <Entity>::KivNboAttrLogSa::FlowOut;
//    EntityType* kivEntity() const;          the entity (null once it is gone)
//    FlowOut* flowOut() const;               the current flow-out, seen as its own type
// and, per collection attribute, a descriptor class Coll with
//    using Key, Value; static constexpr AttributeId id; static constexpr char const name[];
//    static auto& members(EntityType&);      the entity's Kiv::HashMap2018
//    static void set(EntityType&, Key const&, Value const&);   the insert-or-update mutator
//    static void del(EntityType&, Key const&);                 the remove mutator
//    static auto& dirty(FlowOut&);           the flow-out's dirty-key set (Kiv::HashMap2018)
// and, for a collection whose members carry their own key (keyattr=),
//    static constexpr bool valueCarriesKey = true;
//    static Key keyOf(Value const&);         the member's key
// whose member record is then the value alone (the key travels inside it) and whose removal
// record is the key alone; otherwise a member record is the key, then the value.
//
// Sending (sendScalar, serializeMember, onMember) follows the same gate: nothing while output is
// deferred; nothing while this adapter applies an incoming record of the same attribute (no echo);
// nothing without an output log (Kiv::StreamAdapter::nboAttrLogOut) or once a weakly held entity
// is gone; a read-only replica raises with the attribute's name. Then one of three things happens to the change:
//  - during the first copy (not synchronised) it goes out when the copy has passed the attribute
//    (prepareImmediateTransmission), else it is marked owed in the flow-out;
//  - once synchronised it goes out at once while a flow-out pass runs or while the output has
//    room (and changes are not queued);
//  - else the connection gives the adapter a flow-out that owes only this change.
// A pass (flowOutPass) sends what is owed in declaration order and stops when the output is full,
// answering the id to resume at; a collection's full copy is its begin marker, every member, its
// end marker, then every key changed meanwhile with its current state; an interrupted walk
// resumes at the bookmarked member.
//
// Receiving (receiveScalar, receiveMember, transaction): the read-only-proxy gate, every field
// read and checked before anything is applied, then the entity's own mutators, so observers see
// a replicated change exactly as a local one. The begin marker of a full copy marks every member
// of the collection; each member record clears its member's mark; the end marker removes the
// members still marked.
#pragma once
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Entity.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace Kiv::AttrLog {

using NboAttrLog::In;
using NboAttrLog::Out;

// Whether the members of a collection carry their own key (their records hold the value alone).
template <typename Coll>
constexpr bool valueCarriesKey() {
   if constexpr (requires { Coll::valueCarriesKey; }) return Coll::valueCarriesKey;
   else return false;
}

// One attribute of a pass: a scalar's send handler or a collection's pass.
template <typename SA>
struct FlowStep {
   AttributeId id;
   void (SA::*scalar)();   // null for a collection
   bool (SA::*collection)();
};

namespace detail {

// The common gate of every send; the output log when the change may be sent.
template <typename SA>
Out* sendGate(SA& sa, AttributeId id, char const* name) {
   if (sa.flag(StreamAdapter::deferredOutput)) return nullptr;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(id)) return nullptr;
   Out* out = sa.nboAttrLogOut();
   if (!out || !sa.kivEntity()) return nullptr;   // no log, or the (weakly held) entity is gone
   if (sa.flag(StreamAdapter::readOnly) && !sa.convertedToWritable(false)) sa.doThrowReadOnly(name);
   return out;
}

// Writes one change record: header, token 0, the payload, token 2.
template <typename Payload>
void writeRecord(StreamAdapter& sa, Out& out, AttributeId recordId, Payload&& payload) {
   out.recordHeaderIs(sa.entityId(), recordId, 0, 0);
   out.writeToken(Connection::Out::transactBegin);
   try {
      payload(out);
   } catch (...) {
      out.abandonRecord();
      throw;
   }
   out.writeToken(Connection::Out::transactEnd);
}

inline void deferTo(StreamAdapter& sa) {
   if (NboAttrLog::Demuxer* d = sa.demuxer()) {
      d->createFlowOut(&sa, ConnectDesc{}, false, StreamAdapter::markNothing);
   }
}

} // namespace detail

// Sends the change of a scalar; `payload(out)` writes its value.
template <typename SA, typename Payload>
void sendScalar(SA& sa, AttributeId id, char const* name, Payload&& payload) {
   if (sa.flag(StreamAdapter::deferredOutput)) return;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(id)) return;
   StreamAdapter::ClearIsActiveAnchor anchor(&sa);
   Out* out = detail::sendGate(sa, id, name);
   if (!out) return;
   sa.hasBarrierSemanticsIs(false);
   bool const room = out->hasSufficientBuffer();
   if (!sa.flag(StreamAdapter::synchronised)) {
      if (auto* fo = sa.flowOut()) {
         if (sa.prepareImmediateTransmission(id, !room)) {
            fo->kivIsDirtyIs(id, false);
            detail::writeRecord(sa, *out, id, payload);
         } else {
            fo->kivIsDirtyIs(id, true);
            detail::deferTo(sa);
         }
         return;
      }
   }
   if (sa.flag(StreamAdapter::handlingScheduledFlowOut) ||
       (room && !sa.flag(StreamAdapter::queueChanges))) {
      if (auto* fo = sa.flowOut()) fo->kivIsDirtyIs(id, false);
      detail::writeRecord(sa, *out, id, payload);
      return;
   }
   detail::deferTo(sa);
   if (auto* fo = sa.flowOut()) {
      fo->attrIdIs(id);
      fo->kivIsDirtyIs(id, true);
   }
}

// Sends one member of a collection: the key and the value, or the key alone for a removal.
template <typename Coll, typename SA>
void serializeMember(SA& sa, typename Coll::Key const& key, typename Coll::Value const& value,
                     bool removed) {
   if (sa.flag(StreamAdapter::deferredOutput)) return;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(Coll::id)) return;
   StreamAdapter::ClearIsActiveAnchor anchor(&sa);
   Out* out = detail::sendGate(sa, Coll::id, Coll::name);
   if (!out) return;
   sa.hasBarrierSemanticsIs(false);
   AttributeId const recordId = removed ? -Coll::id : Coll::id;
   auto payload = [&](Out& o) {
      if (removed || !valueCarriesKey<Coll>()) NboAttrLog::write(o, key);
      if (!removed) NboAttrLog::write(o, value);
   };
   bool const room = out->hasSufficientBuffer();
   if (!sa.flag(StreamAdapter::synchronised)) {
      if (auto* fo = sa.flowOut()) {
         // A pass sending this very collection writes whatever the room: the walk checks the
         // room after each member, and a member it walked past must not be left behind.
         bool const sending = sa.flag(StreamAdapter::handlingScheduledFlowOut) && fo->attrId() == Coll::id;
         if ((room || sending) && sa.prepareImmediateTransmission(Coll::id, false)) {
            Coll::dirty(*fo).remove(key);
            detail::writeRecord(sa, *out, recordId, payload);
         } else {
            Coll::dirty(*fo).set(key, true);
            detail::deferTo(sa);
         }
         return;
      }
   }
   if (sa.flag(StreamAdapter::handlingScheduledFlowOut) ||
       (room && !sa.flag(StreamAdapter::queueChanges))) {
      if (auto* fo = sa.flowOut()) Coll::dirty(*fo).remove(key);
      detail::writeRecord(sa, *out, recordId, payload);
      return;
   }
   detail::deferTo(sa);
   if (auto* fo = sa.flowOut()) {
      fo->attrIdIs(Coll::id);
      Coll::dirty(*fo).set(key, true);
   }
}

// The keyed handler: sends the member's current state (present: the member; gone: a removal).
template <typename Coll, typename SA>
void onMember(SA& sa, typename Coll::Key const& key) {
   auto* e = sa.kivEntity();
   if (!e) return;
   if (auto const* n = Coll::members(*e).find(key)) {
      typename Coll::Value const v = n->value();
      serializeMember<Coll>(sa, key, v, false);
   } else {
      serializeMember<Coll>(sa, key, typename Coll::Value(), true);
   }
}

// One pass over a collection for the current flow-out; true when the collection is finished.
template <typename Coll, typename SA>
bool collectionPass(SA& sa) {
   if (sa.flag(StreamAdapter::deferredOutput)) return false;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(Coll::id)) return false;
   if (!detail::sendGate(sa, Coll::id, Coll::name)) return true;
   auto* e = sa.kivEntity();
   if (!e) return true;
   auto& members = Coll::members(*e);
   auto* fo = sa.flowOut();
   if (!fo) {
      for (auto i = members.iterator(); i; ++i) {
         typename Coll::Key const k = i->key();
         serializeMember<Coll>(sa, k, i->value(), false);
      }
      return true;
   }
   if (!fo->skipsFullTransfer() && !fo->kivHasSynced(Coll::id)) {
      if (!fo->hasBookmark()) sa.sendTransactionMarker(Coll::id, StreamAdapter::transactionBegin, 0);
      std::optional<typename Coll::Key> bookmark = NboAttrLog::kivFlowOutBookmarkDeq<typename Coll::Key>(fo);
      auto i = bookmark ? members.iterator(*bookmark) : members.iterator();
      while (i) {
         typename Coll::Key const k = i->key();
         typename Coll::Value const v = i->value();
         serializeMember<Coll>(sa, k, v, false);
         Coll::dirty(*fo).remove(k);
         ++i;
         if (!sa.continueFlowOut()) {
            if (i) {
               // The walk stops inside this collection: it is the current attribute, and the
               // bookmark belongs to it.
               fo->attrIdIs(Coll::id);
               fo->bookmarkIs(typename Coll::Key(i->key()));
               return false;
            }
            sa.sendTransactionMarker(Coll::id, StreamAdapter::transactionEnd, 0);
            fo->kivHasSyncedIs(Coll::id, true);
            return Coll::dirty(*fo).empty();
         }
      }
   }
   if (fo->attrId() != Coll::id) return true;
   if (!fo->kivHasSynced(Coll::id)) {
      fo->kivHasSyncedIs(Coll::id, true);
      sa.sendTransactionMarker(Coll::id, StreamAdapter::transactionEnd, 0);
   }
   std::vector<typename Coll::Key> keys;
   for (auto i = Coll::dirty(*fo).iterator(); i; ++i) keys.push_back(i->key());
   for (auto const& k : keys) {
      if (!sa.continueFlowOut()) return false;
      onMember<Coll>(sa, k);
      Coll::dirty(*fo).remove(k);
   }
   return true;
}

// One flow-out pass from `id` over the attributes of `steps` (declaration order); returns the id
// to resume at, 0 when everything owed was sent.
template <typename SA, std::size_t N>
AttributeId flowOutPass(SA& sa, AttributeId id, FlowStep<SA> const (&steps)[N]) {
   StreamAdapter::HandlingScheduledFlowOutAnchor anchor(&sa);
   auto* fo = sa.flowOut();
   if (!fo) return 0;
   if (fo->pendingAborts()) sa.sendPendingAborts();
   AttributeId const first = steps[0].id;
   AttributeId const last = steps[N - 1].id;
   if (id < first) {
      AttributeId const r = sa.StreamAdapter::handleAttrFlowOut(id);
      if (r != 0) return r;
      if (!sa.continueFlowOut()) return first;
      id = first;
   }
   if (id > last) return 0;
   for (std::size_t i = 0; i < N; ++i) {
      FlowStep<SA> const& s = steps[i];
      if (s.id < id) continue;
      AttributeId const next = i + 1 < N ? steps[i + 1].id : last + 1;
      fo->attrIdIs(s.id);
      if (s.scalar) {
         if (fo->kivIsDirty(s.id)) (sa.*s.scalar)();
         if (!sa.continueFlowOut()) return i + 1 < N ? next : 0;
      } else {
         bool const done = (sa.*s.collection)();
         if (!sa.continueFlowOut()) {
            if (!done) return s.id;
            return (i + 1 < N && fo->hasDirtyAttributes()) ? next : 0;
         }
      }
   }
   return 0;
}

// Marks every attribute of a new flow-out: scalars at or after the start dirty, collections at
// or after it not yet synced.
template <typename SA, std::size_t N>
void flowOutDeclare(NboAttrLog::FlowOut& fo, FlowStep<SA> const (&steps)[N]) {
   for (FlowStep<SA> const& s : steps) {
      if (s.scalar) fo.kivScalarIs(s.id);
      else fo.kivCollectionIs(s.id);
   }
}

// The read-only-proxy gate of a record.
inline void receiveGate(StreamAdapter& sa, AttributeId id) {
   if (sa.flag(StreamAdapter::readOnlyProxy) && !sa.allowWriteFromReadOnlyRemote(id)) {
      sa.throwWriteUpdateFromReadOnlyProxyException();
   }
}

// Reads the value of a scalar record; the caller applies it through the setter.
template <typename T>
T receiveScalar(In& in) {
   T v = NboAttrLog::read<T>(in);
   in.endOfPayload();
   return v;
}

// Applies a member record (removed: the key alone) through the entity's mutators.
template <typename Coll, typename SA>
void receiveMember(SA& sa, In& in, bool removed) {
   if (removed) {
      auto const key = NboAttrLog::read<typename Coll::Key>(in);
      in.endOfPayload();
      if (auto* e = sa.kivEntity()) Coll::del(*e, key);
      return;
   }
   using Member = std::pair<typename Coll::Key, typename Coll::Value>;
   Member const member = [&] {
      if constexpr (valueCarriesKey<Coll>()) {
         auto v = NboAttrLog::read<typename Coll::Value>(in);
         return Member(Coll::keyOf(v), v);
      } else {
         auto k = NboAttrLog::read<typename Coll::Key>(in);
         return Member(k, NboAttrLog::read<typename Coll::Value>(in));
      }
   }();
   auto const& key = member.first;
   auto const& value = member.second;
   in.endOfPayload();
   auto* e = sa.kivEntity();
   if (!e) return;
   Coll::set(*e, key, value);
   if (auto* n = Coll::members(*e).find(key)) n->kivMarkedForDeletionIs(false);
}

// Applies a transaction marker of a collection.
template <typename Coll, typename SA>
void transaction(SA& sa, StreamAdapter::AttrTransactionType type) {
   auto* e = sa.kivEntity();
   if (!e) return;
   auto& members = Coll::members(*e);
   if (type == StreamAdapter::transactionBegin) {
      members.kivMarkAllForDeletion();
      return;
   }
   if (type != StreamAdapter::transactionEnd) return;
   std::vector<typename Coll::Key> doomed;
   for (auto i = members.iterator(); i; ++i) {
      if (i->kivMarkedForDeletion()) doomed.push_back(i->key());
   }
   for (auto const& k : doomed) {
      auto const* n = members.find(k);
      if (!n || !n->kivMarkedForDeletion()) continue;
      bool const was = sa.flag(StreamAdapter::isActive);
      sa.flagIs(StreamAdapter::isActive, true);
      try {
         Coll::del(*e, k);
      } catch (...) {
         sa.flagIs(StreamAdapter::isActive, was);
         throw;
      }
      sa.flagIs(StreamAdapter::isActive, was);
   }
}

// Writes the orphan record of the adapter's entity; `ctorArgs(out)` writes the constructor
// arguments in declaration order.
template <typename SA, typename CtorArgs>
void writeOrphan(SA& sa, char const* typeName, CtorArgs&& ctorArgs) {
   Out* out = sa.out().ptr();
   if (!out) return;
   sa.flagIs(StreamAdapter::serializingOrphan, true);
   try {
      out->recordHeaderIs(NboAttrLog::orphanEntityId, NboAttrLog::orphanAttrId, 0, 0);
      out->writeToken(Connection::Out::transactBegin);
      out->writeSection(Out::sectionTypeId);
      out->writeTypeId(typeName);
      out->writeSection(Out::sectionCtorArgs);
      ctorArgs(*out);
      out->writeSection(Out::sectionEntityId);
      out->writeEntityId(sa.entityId());
      out->writeToken(Connection::Out::transactEnd);
   } catch (...) {
      out->abandonRecord();
      sa.flagIs(StreamAdapter::serializingOrphan, false);
      throw;
   }
   sa.flagIs(StreamAdapter::serializingOrphan, false);
   sa.doThis();
}

} // namespace Kiv::AttrLog
