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
//    static constexpr bool instantiating;    false (or absent) for a collection of values
// A collection of references to entities owned elsewhere is a collection of values whose Value
// is the counted pointer the entity holds (Ptr<Target const>, or Ptr<Target> when writable), with
//    static constexpr bool references = true;   using Target;   the referenced entity type
// A member travels as the referenced entity's id on the same output: the entity's own adapter
// there, created (its parent's child record, or its orphan record and its attributes, first) when
// it has none, so a member is never sent as null for want of an id; its removal record is the key.
// Filed under the referenced entity's own key (keyattr=, valueCarriesKey) the member record is
// the id alone; under keys of their own it is the key, then the id. On receipt the id is resolved
// to the entity the peer calls so; an entity of another type raises
// Kiv::AttrLogEntityWrongTypeException. Under keys of their own the null id (eight zero bytes)
// stores null, which removes the member, and any other id that names no entity of the connection
// refuses the record (Kiv::AttrLogFormatException; the member is kept); under the entity's own
// key such an id reaches the mutator as a null reference (its null-mutator error). Either way a
// refused record changes nothing.
// An instantiating collection (members are child entities built from their key, each with a
// stream of its own on the same connection) has instead of Value and set:
//    using Member;                           the child entity type
//    static Ptr<Member> set(EntityType&, Key const&);        the get-or-create mutator
//    static auto& children(SA&);             the adapter's child adapters by key on this output
//                                            (Kiv::HashMap2018 of Ptr<StreamAdapter>)
// and, when the members take constructor arguments after their key,
//    static void writeArgs(Out&, Member const&);          those arguments, in declaration order
//    static auto readArgs(In&);                           the same read back, as a std::tuple
//    static Ptr<Member> set(EntityType&, Key const&, Args const&...);   create or return
// whose child record then carries the arguments between the key and the entity id. The
// create-or-return raises Kiv::NameInUseException for a member of other arguments; a received
// child record replaces such a member (removal, then the member built from the received ones).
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
//
// Children (sendChild, receiveChild): a member of an instantiating collection is announced by a
// child record (kind 0x97: the key, then the entity id of the member's own adapter on the same
// output, created or re-flagged first), after which the member's attributes travel on its own
// stream; a removed member is a removal record with the key. A child record that the output
// abandons (Kiv::AttrLogRecordException) is written once more; when that fails too the key is
// owed and a later pass sends it. A child record sent by a flow-out pass (re)starts the member's
// complete copy. The adapter keeps the member adapters it created or bound, by key: a member that
// leaves the collection takes its adapter off the connection. On receipt the member is got or
// created through the collection's own mutator (or, when the connection already holds the id's
// entity as an orphan replica of the same key, that replica becomes the member: one entity id,
// one replica) and its adapter bound to the peer's entity id; a
// binding refused as in use (Kiv::NameInUseException) is repaired by removing the member,
// creating it again and binding the new one. The begin marker of a full copy marks the member
// adapters; the end marker removes the members still marked or without an adapter here.
#pragma once
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <tuple>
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
// Whether a collection descriptor describes an instantiating collection.
template <typename Coll>
inline constexpr bool instantiating = [] {
   if constexpr (requires { Coll::instantiating; }) return bool(Coll::instantiating);
   else return false;
}();

// Whether the members of an instantiating collection take constructor arguments after the key.
template <typename Coll>
inline constexpr bool memberArgs = requires { &Coll::writeArgs; };

// Whether a collection descriptor describes a collection of references to entities.
template <typename Coll>
inline constexpr bool references = [] {
   if constexpr (requires { Coll::references; }) return bool(Coll::references);
   else return false;
}();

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
void writeRecord(StreamAdapter& sa, Out& out, AttributeId recordId, Payload&& payload,
                 U8 kind = Connection::Out::recordKindAttribute) {
   out.recordHeaderIs(sa.entityId(), recordId, 0, kind);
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

// Records that a scalar's (or an owned child's) change is owed: a pass of the adapter's flow-out
// sends its current state.
template <typename SA>
void oweScalar(SA& sa, AttributeId id) {
   deferTo(sa);
   if (auto* fo = sa.flowOut()) {
      fo->attrIdIs(id);
      fo->kivIsDirtyIs(id, true);
   }
}

// Records that a member's change is owed: a pass of the adapter's flow-out sends it.
template <typename Coll, typename SA>
void oweMember(SA& sa, typename Coll::Key const& key) {
   deferTo(sa);
   if (auto* fo = sa.flowOut()) {
      fo->attrIdIs(Coll::id);
      Coll::dirty(*fo).set(key, true);
   }
}

// Whether a member's change goes out now (its dirty mark is cleared) or is owed (false).
template <typename Coll, typename SA>
bool memberGoesOutNow(SA& sa, Out& out, typename Coll::Key const& key) {
   bool const room = out.hasSufficientBuffer();
   if (!sa.flag(StreamAdapter::synchronised)) {
      if (auto* fo = sa.flowOut()) {
         // A pass sending this very collection writes whatever the room: the walk checks the
         // room after each member, and a member it walked past must not be left behind.
         bool const sending = sa.flag(StreamAdapter::handlingScheduledFlowOut) && fo->attrId() == Coll::id;
         if ((room || sending) && sa.prepareImmediateTransmission(Coll::id, false)) {
            Coll::dirty(*fo).remove(key);
            return true;
         }
         Coll::dirty(*fo).set(key, true);
         deferTo(sa);
         return false;
      }
   }
   if (sa.flag(StreamAdapter::handlingScheduledFlowOut) ||
       (room && !sa.flag(StreamAdapter::queueChanges))) {
      if (auto* fo = sa.flowOut()) Coll::dirty(*fo).remove(key);
      return true;
   }
   oweMember<Coll>(sa, key);
   return false;
}

// Takes a member adapter off the connection (its member left the collection, or the adapter
// belongs to an earlier member of the key). References to the member sent on the connection are
// owed again: the member, still alive where it is referred to, goes out afresh with them.
inline void retireChild(Ptr<StreamAdapter> const& child) {
   if (!child) return;
   child->kivSyncMarkIs(false);
   child->kivRetireChildren();
   if (NboAttrLog::Demuxer* d = child->demuxer()) {
      d->adapterDel(child.ptr());
      child->kivTellReferrers(*d);
   }
}

// Takes every member adapter of a children map off the connection (kivRetireChildren).
template <typename Children>
void retireChildren(Children& kids) {
   std::vector<Ptr<StreamAdapter>> gone;
   for (auto i = kids.iterator(); i; ++i) gone.push_back(i->value());
   kids.clear();
   for (Ptr<StreamAdapter> const& c : gone) retireChild(c);
}

// Drops the adapter kept under `key` unless it is the adapter of `member` (null: none).
template <typename Coll, typename SA>
void retireStaleChild(SA& sa, typename Coll::Key const& key, Entity const* member) {
   auto& kids = Coll::children(sa);
   auto const* n = kids.find(key);
   if (!n) return;
   if (member && n->value() && n->value()->kivNotifierEntity() == member) return;
   Ptr<StreamAdapter> old = n->value();
   kids.remove(key);
   retireChild(old);
}

// The member's own adapter on the adapter's output, created or re-flagged with the parent's
// inherited flags, with an entity id; kept under the key.
template <typename Coll, typename SA>
Ptr<StreamAdapter> childAdapterIs(SA& sa, typename Coll::Key const& key, typename Coll::Member& member) {
   retireStaleChild<Coll>(sa, key, &member);
   PtrInterface::NotifieeConst::Kiv_BitSet const flags(
      sa.flags().value & StreamAdapter::inheritedFlagsMask & StreamAdapter::notificationBitMask());
   Ptr<StreamAdapter> child(member.kivNboAttrLogSaIs(flags, 1, sa.out()).ptr());
   if (!child) return child;
   if (child->entityId() == 0) child->kivOnInit();
   Coll::children(sa).set(key, child);
   return child;
}

// The entity id on the adapter's output of an entity that a reference names: its adapter there,
// made with the referring adapter's inherited flags when it has none, which then sends the
// entity's orphan record and its attributes before the reference goes out.
template <typename SA, typename Target>
EntityId referenceIdIs(SA& sa, Target const& target) {
   auto& t = const_cast<Target&>(target);
   bool const fresh = !t.kivNboAttrLogSa(sa.out());
   // A member of an entity that is on this output is announced by its parent's child record, so
   // the peer refers to the very member its replica of the parent holds.
   if (fresh && t.parent()) {
      if (Ptr<Entity::KivNboAttrLogSa> parentSa = t.parent()->kivNboAttrLogSa(sa.out())) {
         if (parentSa->kivAnnounceChild(&t)) {
            if (auto own = t.kivNboAttrLogSa(sa.out())) {
               own->kivReferrerIs(sa.entityId());
               return own->entityId();
            }
         }
      }
   }
   PtrInterface::NotifieeConst::Kiv_BitSet const flags(
      sa.flags().value & StreamAdapter::inheritedFlagsMask & StreamAdapter::notificationBitMask());
   Ptr<StreamAdapter> ref(t.kivNboAttrLogSaIs(flags, 1, sa.out()).ptr());
   if (!ref) return 0;
   if (ref->entityId() == 0) ref->kivOnInit();
   if (fresh) {
      ref->doFixChildFlags(sa);
      ref->kivInstantiateSerialize();
   }
   ref->kivReferrerIs(sa.entityId());
   return ref->entityId();
}

// Writes the child record of a member (its key, then the entity id of its own adapter on the
// output, made first); a record the output abandons is built once more. The member's adapter, or
// null when it has none; `abandoned` when both attempts were abandoned.
template <typename Coll, typename SA>
Ptr<StreamAdapter> writeChildRecord(SA& sa, Out& out, typename Coll::Key const& key,
                                    typename Coll::Member& member, bool& abandoned) {
   for (int attempt = 0;; ++attempt) {
      try {
         Ptr<StreamAdapter> child = childAdapterIs<Coll>(sa, key, member);
         if (!child) return child;
         writeRecord(sa, out, Coll::id, [&](Out& o) {
            NboAttrLog::write(o, key);
            if constexpr (memberArgs<Coll>) Coll::writeArgs(o, member);
            o.writeEntityId(child->entityId());
         }, Connection::Out::recordKindChild);
         return child;
      } catch (AttrLogRecordException const&) {
         if (attempt == 1) {
            abandoned = true;
            return nullptr;
         }
      }
   }
}

} // namespace detail

namespace detail {

// Whether a scalar-like change of attribute `id` goes out now (its dirty mark is cleared) or is
// owed to a later pass (false).
template <typename SA>
bool scalarGoesOutNow(SA& sa, Out& out, AttributeId id) {
   bool const room = out.hasSufficientBuffer();
   if (!sa.flag(StreamAdapter::synchronised)) {
      if (auto* fo = sa.flowOut()) {
         if (sa.prepareImmediateTransmission(id, !room)) {
            fo->kivIsDirtyIs(id, false);
            return true;
         }
         fo->kivIsDirtyIs(id, true);
         deferTo(sa);
         return false;
      }
   }
   if (sa.flag(StreamAdapter::handlingScheduledFlowOut) ||
       (room && !sa.flag(StreamAdapter::queueChanges))) {
      if (auto* fo = sa.flowOut()) fo->kivIsDirtyIs(id, false);
      return true;
   }
   oweScalar(sa, id);
   return false;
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
   if (detail::scalarGoesOutNow(sa, *out, id)) detail::writeRecord(sa, *out, id, payload);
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
   if constexpr (references<Coll>) {
      if (!removed && value) {
         if (!detail::memberGoesOutNow<Coll>(sa, *out, key)) return;
         for (int attempt = 0;; ++attempt) {
            try {
               // The referenced entity's id first: its adapter's records precede the reference.
               EntityId const id = detail::referenceIdIs(sa, *value);
               if (id == 0) {
                  // No id on this output now: owed, never sent as a removal.
                  detail::oweMember<Coll>(sa, key);
                  return;
               }
               detail::writeRecord(sa, *out, recordId, [&](Out& o) {
                  if constexpr (!valueCarriesKey<Coll>()) NboAttrLog::write(o, key);
                  o.writeEntityId(id);
               });
               return;
            } catch (AttrLogRecordException const&) {
               if (attempt == 1) {
                  detail::oweMember<Coll>(sa, key);
                  return;
               }
            }
         }
      }
      removed = true;
   }
   auto payload = [&](Out& o) {
      if (removed || !valueCarriesKey<Coll>()) NboAttrLog::write(o, key);
      if constexpr (!references<Coll>) {
         if (!removed) NboAttrLog::write(o, value);
      }
   };
   if (detail::memberGoesOutNow<Coll>(sa, *out, key)) detail::writeRecord(sa, *out, recordId, payload);
}

// Sends one member of an instantiating collection: its child record (member present) or its
// removal record (member null).
template <typename Coll, typename SA>
void sendChild(SA& sa, typename Coll::Key const& key, typename Coll::Member* member) {
   if (sa.flag(StreamAdapter::deferredOutput)) return;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(Coll::id)) return;
   StreamAdapter::ClearIsActiveAnchor anchor(&sa);
   Out* out = detail::sendGate(sa, Coll::id, Coll::name);
   if (!out) return;
   sa.hasBarrierSemanticsIs(false);
   if (!detail::memberGoesOutNow<Coll>(sa, *out, key)) return;
   if (!member) {
      detail::writeRecord(sa, *out, -Coll::id, [&](Out& o) { NboAttrLog::write(o, key); });
      return;
   }
   bool const fresh = !member->kivNboAttrLogSa(sa.out());
   bool abandoned = false;
   Ptr<StreamAdapter> child = detail::writeChildRecord<Coll>(sa, *out, key, *member, abandoned);
   if (abandoned) {
      // Abandoned twice: owed to a later pass rather than retried without end.
      detail::oweMember<Coll>(sa, key);
      return;
   }
   if (!child) return;
   child->doFixChildFlags(sa);
   if (fresh || sa.flag(StreamAdapter::handlingScheduledFlowOut)) child->kivStartChildStream();
}

// Announces a member by its child record at once, whatever its collection's own flow has reached
// (a reference to the member is about to name its entity id; a later child record of the same
// member binds the same id again). False when the adapter cannot send.
template <typename Coll, typename SA>
bool announceChild(SA& sa, typename Coll::Key const& key, typename Coll::Member& member) {
   if (sa.flag(StreamAdapter::deferredOutput)) return false;
   Out* out = detail::sendGate(sa, Coll::id, Coll::name);
   if (!out) return false;
   bool const fresh = !member.kivNboAttrLogSa(sa.out());
   bool abandoned = false;
   Ptr<StreamAdapter> child = detail::writeChildRecord<Coll>(sa, *out, key, member, abandoned);
   if (!child || abandoned) return false;
   child->doFixChildFlags(sa);
   if (fresh) child->kivStartChildStream();
   return true;
}

// The referenced entity `target` left the connection: every member of a collection of
// references that names it is owed again.
template <typename Coll, typename SA>
void membersReferringLeft(SA& sa, Entity const* target) {
   auto* e = sa.kivEntity();
   if (!e || !target || !sa.demuxer()) return;
   std::vector<typename Coll::Key> keys;
   for (auto i = Coll::members(*e).iterator(); i; ++i) {
      if (static_cast<Entity const*>(i->value().ptr()) == target) keys.push_back(i->key());
   }
   for (auto const& k : keys) detail::oweMember<Coll>(sa, k);
}

// The keyed handler: sends the member's current state (present: the member; gone: a removal).
template <typename Coll, typename SA>
void onMember(SA& sa, typename Coll::Key const& key) {
   auto* e = sa.kivEntity();
   if (!e) return;
   if constexpr (instantiating<Coll>) {
      auto const* n = Coll::members(*e).find(key);
      Ptr<typename Coll::Member> const member = n ? n->value() : Ptr<typename Coll::Member>();
      // A member that left takes its adapter off the connection, whatever is sent.
      detail::retireStaleChild<Coll>(sa, key, member.ptr());
      sendChild<Coll>(sa, key, member.ptr());
   } else if (sa.flag(StreamAdapter::deferredOutput) ||
              (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(Coll::id))) {
      return;   // what serializeMember's gate drops first: no need to look the member up
   } else if (auto const* n = Coll::members(*e).find(key)) {
      typename Coll::Value const v = n->value();
      serializeMember<Coll>(sa, key, v, false);
   } else {
      serializeMember<Coll>(sa, key, typename Coll::Value(), true);
   }
}

// Single references. A settable reference to an entity with an attribute log is described by
//    using Target;                           the referenced entity type
//    static constexpr AttributeId id; static constexpr char const name[];
//    static Target const* get(EntityType&);  the referenced entity, null when none
//    static void set(EntityType&, Target const*);   the setter (null clears the reference)
// It travels like a scalar whose value is the referenced entity's id on the same output: the
// entity's own adapter there, made as for a member of a collection of references (its parent's
// child record, or its orphan record and attributes, go first), or eight zero bytes for null.
// A referenced entity always gets an id on the output, so a reference is never sent as null
// for want of one; a record the output abandons is built once more, then owed.

// The reference's handler: sends the referenced entity's id, or the null id.
template <typename Ref, typename SA>
void onReference(SA& sa) {
   auto* e = sa.kivEntity();
   if (!e) return;
   if (sa.flag(StreamAdapter::deferredOutput)) return;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(Ref::id)) return;
   StreamAdapter::ClearIsActiveAnchor anchor(&sa);
   Out* out = detail::sendGate(sa, Ref::id, Ref::name);
   if (!out) return;
   sa.hasBarrierSemanticsIs(false);
   if (!detail::scalarGoesOutNow(sa, *out, Ref::id)) return;
   typename Ref::Target const* target = Ref::get(*e);
   if (!target) {
      detail::writeRecord(sa, *out, Ref::id, [](Out& o) { o.writeEntityId(0); });
      return;
   }
   for (int attempt = 0;; ++attempt) {
      try {
         EntityId const id = detail::referenceIdIs(sa, *target);
         if (id == 0) {
            detail::oweScalar(sa, Ref::id);
            return;
         }
         detail::writeRecord(sa, *out, Ref::id, [&](Out& o) { o.writeEntityId(id); });
         return;
      } catch (AttrLogRecordException const&) {
         if (attempt == 1) {
            detail::oweScalar(sa, Ref::id);
            return;
         }
      }
   }
}

// The referenced entity `target` left the connection: the reference is owed again when it names it.
template <typename Ref, typename SA>
void referenceLeft(SA& sa, Entity const* target) {
   auto* e = sa.kivEntity();
   if (!e || !target || static_cast<Entity const*>(Ref::get(*e)) != target) return;
   if (sa.demuxer()) detail::oweScalar(sa, Ref::id);
}

// Applies a reference record: the null id clears the reference; any other id must name an
// entity of the connection of the reference's type, else the record is refused (nothing
// changes).
template <typename Ref, typename SA>
void receiveReference(SA& sa, In& in) {
   EntityId const peerId = in.nextEntityId();
   in.endOfPayload();
   auto* e = sa.kivEntity();
   if (!e) return;
   if (peerId == 0) {
      Ref::set(*e, nullptr);
      return;
   }
   NboAttrLog::Demuxer* d = sa.demuxer();
   if (!d) return;
   Ptr<Entity> const found = d->replica(peerId);
   if (!found) {
      throw AttrLogFormatException(std::string("attribute log: ") + Ref::name + " names entity id " +
                                   std::to_string(peerId) + ", which is no entity of the connection, in " +
                                   in.where());
   }
   auto const* target = dynamic_cast<typename Ref::Target const*>(found.ptr());
   if (!target) throwAttrLogEntityWrongTypeException(&Ref::Target::_kivType, found.ptr(), peerId);
   Ref::set(*e, target);
}

// Single owned children. An owned child attribute (one child entity built from its constructor
// arguments, or none) is described by
//    using Member;                           the child entity type
//    static constexpr AttributeId id; static constexpr char const name[];
//    static Member* get(EntityType&);        the held child, null when none
//    static void writeArgs(Out&, Member const&);   its constructor arguments, in order
//    static auto readArgs(In&);              the same, read back (a tuple)
//    static Ptr<Member> set(EntityType&, <the tuple>);   the create-or-keep mutator
//    static void del(EntityType&);           the remove mutator
//    static Ptr<StreamAdapter>& child(SA&);  the adapter's child adapter on this output
// It travels like a scalar whose value is the child: a creation record (kind 0x97: the
// constructor arguments, then the entity id of the child's own adapter on the same output) while
// a child is held, a removal record with an empty body while none is; a copy of the stream sends
// whichever stands. The child's own attributes travel on the child's stream.

namespace detail {

// Takes the kept child adapter off the connection unless it belongs to `member`.
template <typename Own, typename SA>
void retireStaleOwned(SA& sa, Entity const* member) {
   Ptr<StreamAdapter>& kept = Own::child(sa);
   if (!kept || (member && kept->kivNotifierEntity() == member)) return;
   Ptr<StreamAdapter> old = std::move(kept);
   kept = nullptr;
   retireChild(old);
}

// The child's own adapter on the adapter's output (created or re-flagged with the inherited
// flags), with an entity id; kept as the attribute's child adapter.
template <typename Own, typename SA>
Ptr<StreamAdapter> ownedAdapterIs(SA& sa, typename Own::Member& member) {
   retireStaleOwned<Own>(sa, &member);
   PtrInterface::NotifieeConst::Kiv_BitSet const flags(
      sa.flags().value & StreamAdapter::inheritedFlagsMask & StreamAdapter::notificationBitMask());
   Ptr<StreamAdapter> child(member.kivNboAttrLogSaIs(flags, 1, sa.out()).ptr());
   if (!child) return child;
   if (child->entityId() == 0) child->kivOnInit();
   Own::child(sa) = child;
   return child;
}

// Writes the creation record of the held child; a record the output abandons is built once
// more. The child's adapter, or null (`abandoned` when both attempts were abandoned).
template <typename Own, typename SA>
Ptr<StreamAdapter> writeOwnedRecord(SA& sa, Out& out, typename Own::Member& member, bool& abandoned) {
   for (int attempt = 0;; ++attempt) {
      try {
         Ptr<StreamAdapter> child = ownedAdapterIs<Own>(sa, member);
         if (!child) return child;
         writeRecord(sa, out, Own::id, [&](Out& o) {
            Own::writeArgs(o, member);
            o.writeEntityId(child->entityId());
         }, Connection::Out::recordKindChild);
         return child;
      } catch (AttrLogRecordException const&) {
         if (attempt == 1) {
            abandoned = true;
            return nullptr;
         }
      }
   }
}

} // namespace detail

// The owned child's handler: sends its creation record, or its removal record when none is held.
template <typename Own, typename SA>
void onOwned(SA& sa) {
   auto* e = sa.kivEntity();
   if (!e) return;
   typename Own::Member* member = Own::get(*e);
   // A child that left takes its adapter off the connection, whatever is sent.
   detail::retireStaleOwned<Own>(sa, member);
   if (sa.flag(StreamAdapter::deferredOutput)) return;
   if (!sa.flag(StreamAdapter::isActive) && sa.handlingFlowInFor(Own::id)) return;
   StreamAdapter::ClearIsActiveAnchor anchor(&sa);
   Out* out = detail::sendGate(sa, Own::id, Own::name);
   if (!out) return;
   sa.hasBarrierSemanticsIs(false);
   if (!detail::scalarGoesOutNow(sa, *out, Own::id)) return;
   if (!member) {
      detail::writeRecord(sa, *out, -Own::id, [](Out&) {});
      return;
   }
   bool const fresh = !member->kivNboAttrLogSa(sa.out());
   bool abandoned = false;
   Ptr<StreamAdapter> child = detail::writeOwnedRecord<Own>(sa, *out, *member, abandoned);
   if (abandoned) {
      // Abandoned twice: owed to a later pass rather than retried without end.
      detail::oweScalar(sa, Own::id);
      return;
   }
   if (!child) return;
   child->doFixChildFlags(sa);
   if (fresh || sa.flag(StreamAdapter::handlingScheduledFlowOut)) child->kivStartChildStream();
}

// Announces the held child by its creation record at once (a reference to it is about to name
// its entity id). False when the adapter cannot send.
template <typename Own, typename SA>
bool announceOwned(SA& sa, typename Own::Member& member) {
   if (sa.flag(StreamAdapter::deferredOutput)) return false;
   Out* out = detail::sendGate(sa, Own::id, Own::name);
   if (!out) return false;
   bool const fresh = !member.kivNboAttrLogSa(sa.out());
   bool abandoned = false;
   Ptr<StreamAdapter> child = detail::writeOwnedRecord<Own>(sa, *out, member, abandoned);
   if (!child || abandoned) return false;
   child->doFixChildFlags(sa);
   if (fresh) child->kivStartChildStream();
   return true;
}

// Applies a record of an owned child: a creation record (kind 0x97: the constructor arguments
// and the child's entity id on the peer's side) or a removal record (empty). The child is got or
// created through the attribute's own mutator and its adapter bound to the peer's id. A held
// child that stands for another entity of the peer (its adapter here is bound to another of the
// peer's ids: that entity is gone) and a binding refused as in use (Kiv::NameInUseException) are
// repaired by removing the child and creating it again, so that the new one takes the id.
template <typename Own, typename SA>
void receiveOwned(SA& sa, In& in, bool childRecord, bool removed) {
   if (childRecord == removed) {
      throw AttrLogFormatException(std::string("attribute log: ") +
                                   (removed ? "a removal" : "a creation") + " record of " + Own::name +
                                   (removed ? " with" : " without") + " the child record kind in " +
                                   in.where());
   }
   if (removed) {
      in.endOfPayload();
      if (auto* e = sa.kivEntity()) Own::del(*e);
      return;
   }
   auto const args = Own::readArgs(in);
   EntityId const peerId = in.nextEntityId();
   in.endOfPayload();
   if (peerId < NboAttrLog::firstEntityId) {
      throw AttrLogFormatException("attribute log: child record with entity id " +
                                   std::to_string(peerId) + " in " + in.where());
   }
   auto* e = sa.kivEntity();
   NboAttrLog::Demuxer* d = sa.demuxer();
   if (!e || !d) return;
   d->checkEphemeralEntityDeletion(Own::get(*e), peerId);
   Ptr<typename Own::Member> member = Own::set(*e, args);
   bool remade = false;
   if (Ptr<Entity::KivNboAttrLogSa> held = member->kivNboAttrLogSa(sa.out())) {
      EntityId const bound = held->entityId();
      if (bound != peerId && bound != 0 && d->replica(bound).ptr() == member.ptr()) {
         Own::del(*e);
         member = Own::set(*e, args);
         remade = true;
      }
   }
   Ptr<StreamAdapter> child;
   try {
      child = detail::ownedAdapterIs<Own>(sa, *member);
      if (child) d->childReplicaAdapterIs(child.ptr(), peerId);
   } catch (NameInUseException const&) {
      if (!remade) {
         Own::del(*e);
         member = Own::set(*e, args);
      }
      d->replicaUnbind(peerId);
      child = detail::ownedAdapterIs<Own>(sa, *member);
      if (child) d->childReplicaAdapterIs(child.ptr(), peerId);
   }
   if (child) child->kivSyncMarkIs(false);
}

namespace detail {

// Sends a present member as the walk of a full copy finds it.
template <typename Coll, typename SA, typename V>
void sendPresent(SA& sa, typename Coll::Key const& key, V const& value) {
   if constexpr (instantiating<Coll>) {
      Ptr<typename Coll::Member> const member = value;
      sendChild<Coll>(sa, key, member.ptr());
   } else {
      serializeMember<Coll>(sa, key, value, false);
   }
}

} // namespace detail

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
         detail::sendPresent<Coll>(sa, k, i->value());
      }
      return true;
   }
   if (!fo->skipsFullTransfer() && !fo->kivHasSynced(Coll::id)) {
      if (!fo->hasBookmark()) sa.sendTransactionMarker(Coll::id, StreamAdapter::transactionBegin, 0);
      std::optional<typename Coll::Key> bookmark = NboAttrLog::kivFlowOutBookmarkDeq<typename Coll::Key>(fo);
      auto i = bookmark ? members.iterator(*bookmark) : members.iterator();
      while (i) {
         typename Coll::Key const k = i->key();
         Coll::dirty(*fo).remove(k);
         if constexpr (instantiating<Coll> || references<Coll>) {
            // Held while it is sent: sending a child or a referenced entity can reach the
            // collection.
            auto const v = i->value();
            detail::sendPresent<Coll>(sa, k, v);
         } else {
            // A plain value is only written out: sent from where it is stored.
            detail::sendPresent<Coll>(sa, k, i->value());
         }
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
      // Cleared first: a member that cannot go out even now is marked owed again.
      Coll::dirty(*fo).remove(k);
      onMember<Coll>(sa, k);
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

// The write gate of a local change, run by a generated mutator once it knows the change will be
// made and before it makes it: when an adapter of the entity would refuse to send the change (a
// read-only replica that cannot be made writable), its read-only error is raised now, so the
// entity keeps its value and no observer runs. What the send gate lets pass without sending
// passes here too: deferred output, an adapter without output, and the adapter's own application
// of an incoming record of the attribute (or of a closing marker's removals).
inline void writeGate(NotifieeList const* list, AttributeId id, char const* name) {
   if (!list) return;
   list->forEachMember([&](PtrInterface::NotifieeConst const* n) {
      StreamAdapter* sa = n->kivStreamAdapter();
      if (!sa || sa->flag(StreamAdapter::deferredOutput)) return;
      if (!sa->flag(StreamAdapter::isActive) && sa->handlingFlowInFor(id)) return;
      if (!sa->nboAttrLogOut() || !sa->kivNotifierEntity()) return;
      if (sa->flag(StreamAdapter::readOnly) && !sa->convertedToWritable(false)) sa->doThrowReadOnly(name);
   });
}

// The read-only-proxy gate of a record.
inline void receiveGate(StreamAdapter& sa, AttributeId id) {
   if (sa.flag(StreamAdapter::readOnlyProxy) && !sa.allowWriteFromReadOnlyRemote(id)) {
      sa.throwWriteUpdateFromReadOnlyProxyException();
   }
}

// Refuses a child record (kind 0x97) for an attribute that is no instantiating collection.
[[noreturn]] inline void refuseChildRecord(In const& in) {
   throw AttrLogFormatException("attribute log: child record kind for an attribute that has no "
                                "children in " + in.where());
}

// The framework's answer to childAttrLogIs for an attribute name a type does not know: the base
// types' entry points in turn, then Kiv::NotSupportedException.
[[noreturn]] inline void refuseChildAttrLog(KivType const* type, char const* attrName, Entity const* child) {
   throw NotSupportedException(std::string("no child attribute log '") + (attrName ? attrName : "") +
                               "' for " + (child && child->fwkType() ? child->fwkType()->name : "an entity") +
                               " in " + (type && type->name ? type->name : "an unknown type"));
}

using ChildAttrLogIsFn = void (*)(KivType const* type, char const* attrName, Entity* child,
                                  Ptr<Out> const& out);

// Attaches the attribute log of `child`, a member of the attribute `attrName` of an entity of
// `type`, on an output: through the childAttrLogIs of the type or of its nearest base that has
// one.
inline void childAttrLogIs(KivType const* type, char const* attrName, Entity* child, Ptr<Out> const& out) {
   KivType const* const asked = type;
   while (type && !type->childAttrLogIs) type = type->base;
   if (!type) refuseChildAttrLog(asked, attrName, child);
   reinterpret_cast<ChildAttrLogIsFn>(type->childAttrLogIs)(type, attrName, child, out);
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
   if constexpr (references<Coll>) {
      std::optional<typename Coll::Key> key;
      if constexpr (!valueCarriesKey<Coll>()) key = NboAttrLog::read<typename Coll::Key>(in);
      EntityId const peerId = in.nextEntityId();
      in.endOfPayload();
      auto* e = sa.kivEntity();
      NboAttrLog::Demuxer* d = sa.demuxer();
      if (!e || !d) return;
      Ptr<Entity> const found = peerId == 0 ? Ptr<Entity>() : d->replica(peerId);
      auto const* target = dynamic_cast<typename Coll::Target const*>(found.ptr());
      if (found && !target) throwAttrLogEntityWrongTypeException(&Coll::Target::_kivType, found.ptr(), peerId);
      typename Coll::Value const value(const_cast<typename Coll::Target*>(target));
      if constexpr (valueCarriesKey<Coll>()) {
         // A null reference is refused by the mutator itself (its null-mutator error).
         Coll::set(*e, typename Coll::Key(), value);
         if (auto* n = Coll::members(*e).find(Coll::keyOf(value))) n->kivMarkedForDeletionIs(false);
      } else {
         // The null id removes the member; an id the connection does not know keeps it (its
         // entity may not have arrived yet).
         if (peerId != 0 && !found) {
            throw AttrLogFormatException(std::string("attribute log: ") + Coll::name + " names entity id " +
                                         std::to_string(peerId) + ", which is no entity of the connection, in " +
                                         in.where());
         }
         Coll::set(*e, *key, value);
         if (auto* n = Coll::members(*e).find(*key)) n->kivMarkedForDeletionIs(false);
      }
   } else {
      using Member = std::pair<typename Coll::Key, typename Coll::Value>;
      Member const member = [&] {
         if constexpr (valueCarriesKey<Coll>()) {
            auto v = NboAttrLog::read<typename Coll::Value>(in);
            return Member(Coll::keyOf(v), std::move(v));
         } else {
            auto k = NboAttrLog::read<typename Coll::Key>(in);
            return Member(std::move(k), NboAttrLog::read<typename Coll::Value>(in));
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
}

namespace detail {

// An entity id names one replica on a connection: a child record for an id that the connection
// holds as a replica without a parent (an entity that arrived first as an orphan, through a
// reference, before its parent) of the member's type, key and constructor arguments (`matches`)
// makes that replica the member, so whatever refers to it and every later record of the id reach
// the same entity. True when it did.
template <typename Coll, typename SA, typename Matches>
bool adoptOrphan(SA& sa, typename SA::EntityType& e, typename Coll::Key const& key, EntityId peerId,
                 Matches&& matches) {
   NboAttrLog::Demuxer* d = sa.demuxer();
   Ptr<Entity> const held = d ? d->replica(peerId) : Ptr<Entity>();
   auto* orphan = dynamic_cast<typename Coll::Member*>(held.ptr());
   if (!orphan || orphan->parent() || !(Coll::memberKey(*orphan) == key) || !matches(*orphan)) return false;
   Coll::adopt(e, key, Ptr<typename Coll::Member>(orphan));
   return true;
}

// Applies a child record already read: the member under `key` is got or created (`make()`, the
// collection's create-or-return; or the connection's orphan replica of that id adopted, as
// adoptOrphan) and its adapter bound to the peer's entity id `peerId`. A member of other
// constructor arguments than the record's is replaced: removed, then built anew.
template <typename Coll, typename SA, typename Make, typename Matches>
void applyChildWith(SA& sa, typename Coll::Key const& key, EntityId peerId, Make&& make,
                    Matches&& matches) {
   auto* e = sa.kivEntity();
   NboAttrLog::Demuxer* d = sa.demuxer();
   if (!e || !d) return;
   {
      auto const* n = Coll::members(*e).find(key);
      if (!n) adoptOrphan<Coll>(sa, *e, key, peerId, matches);
      n = Coll::members(*e).find(key);
      d->checkEphemeralEntityDeletion(n ? n->value().ptr() : nullptr, peerId);
   }
   Ptr<typename Coll::Member> member;
   try {
      member = make();
   } catch (NameInUseException const&) {
      Coll::del(*e, key);
      member = make();
   }
   Ptr<StreamAdapter> child;
   try {
      child = detail::childAdapterIs<Coll>(sa, key, *member);
      if (child) d->childReplicaAdapterIs(child.ptr(), peerId);
   } catch (NameInUseException const&) {
      // The peer's id is held by another member: this one is made afresh and takes the id.
      Coll::del(*e, key);
      member = make();
      d->replicaUnbind(peerId);
      child = detail::childAdapterIs<Coll>(sa, key, *member);
      if (child) d->childReplicaAdapterIs(child.ptr(), peerId);
   }
   if (child) child->kivSyncMarkIs(false);
}

template <typename Coll, typename SA>
void applyChild(SA& sa, typename Coll::Key const& key, EntityId peerId) {
   auto* e = sa.kivEntity();
   if (!e) return;
   applyChildWith<Coll>(sa, key, peerId, [&] { return Coll::set(*e, key); },
                        [](typename Coll::Member const&) { return true; });
}

} // namespace detail

// The extension header that wraps a record of a collection (records 0x90 and -0x90): U16 header
// length L and U16 argument length A, both offsets from the payload's first byte, then S32
// attribute ids up to offset L. The first id among `ids` (or their negations, for -0x90) is the
// record's; after a positive one a U32 follows the header and is passed over. A header that
// names none of them is left unread (the record keeps its id). `argEnd` is A: where the member's
// constructor arguments end (0: right after them). A header length below 4, a length beyond the
// payload or an id that runs past the header refuses the record (AttrLogFormatException).
struct ExtensionHeader {
   AttributeId id = 0;
   std::size_t argEnd = 0;
};

inline ExtensionHeader readExtensionHeader(In& in, AttributeId recordId,
                                           std::initializer_list<AttributeId> ids) {
   std::size_t const start = in.payloadRead();
   U16 const headerLength = in.nextU16();
   U16 const argLength = in.nextU16();
   if (headerLength < 4 || headerLength > in.payloadSize() || argLength > in.payloadSize()) {
      throw AttrLogFormatException("attribute log: extension header lengths " +
                                   std::to_string(headerLength) + " and " +
                                   std::to_string(argLength) + " outside the record in " +
                                   in.where());
   }
   ExtensionHeader h;
   while (in.payloadRead() < headerLength) {
      if (headerLength - in.payloadRead() < 4) {
         throw AttrLogFormatException("attribute log: extension header ends inside an attribute id in " +
                                      in.where());
      }
      AttributeId const a = in.nextS32();
      for (AttributeId id : ids) {
         if (a == (recordId > 0 ? id : -id)) {
            h.id = a;
            break;
         }
      }
      if (h.id != 0) break;
   }
   if (h.id == 0) {
      in.payloadRewindTo(start);
      return h;
   }
   in.payloadSkipTo(headerLength);
   if (h.id > 0) in.nextU32();   // the sender's own word
   h.argEnd = argLength;
   return h;
}

// Applies a record of an instantiating collection: a child record (kind 0x97: the key and the
// member's entity id on the peer's side) or a removal record (the key alone).
template <typename Coll, typename SA>
void receiveChild(SA& sa, In& in, bool childRecord, bool removed, std::size_t argEnd = 0,
                  bool extended = false) {
   if (!extended && childRecord == removed) {
      throw AttrLogFormatException(std::string("attribute log: ") +
                                   (removed ? "a removal" : "a member") + " record of " + Coll::name +
                                   (removed ? " with" : " without") + " the child record kind in " +
                                   in.where());
   }
   // A record unwrapped from an extension header is applied as a record of the collection
   // itself: nothing is echoed, and a replica's write gate lets it pass.
   std::optional<NboAttrLog::FlowIn::Scope> scope;
   if (extended) {
      NboAttrLog::Demuxer* d = sa.demuxer();
      if (!d) return;
      scope.emplace(d->flowIn(), &sa, Coll::id);
   }
   auto const key = NboAttrLog::read<typename Coll::Key>(in);
   if (removed) {
      in.endOfPayload();
      if (auto* e = sa.kivEntity()) Coll::del(*e, key);
      return;
   }
   auto const args = [&] {
      if constexpr (memberArgs<Coll>) return Coll::readArgs(in);
      else return std::tuple<>();
   }();
   if (argEnd != 0) {
      if (argEnd < in.payloadRead()) {
         throw AttrLogFormatException("attribute log: argument length " + std::to_string(argEnd) +
                                      " before the constructor arguments' end in " + in.where());
      }
      in.payloadSkipTo(argEnd);
   }
   EntityId const peerId = in.nextEntityId();
   in.endOfPayload();
   if (peerId < NboAttrLog::firstEntityId) {
      throw AttrLogFormatException("attribute log: child record with entity id " +
                                   std::to_string(peerId) + " in " + in.where());
   }
   auto* e = sa.kivEntity();
   if (!e) return;
   detail::applyChildWith<Coll>(sa, key, peerId, [&] {
      return std::apply([&](auto const&... a) { return Coll::set(*e, key, a...); }, args);
   }, [&](typename Coll::Member const& m) {
      if constexpr (memberArgs<Coll>) return Coll::argsOf(m) == args;
      else return true;
   });
}

// Applies a child batch record (Kiv/NboAttrLog.h): every entry is read and checked first, then
// applied in order as its child or removal record would be.
template <typename Coll, typename SA>
void receiveChildBatch(SA& sa, In& in) {
   struct Entry {
      bool removed;
      typename Coll::Key key;
      EntityId peerId;
   };
   U16 const count = in.nextU16();
   in.nextU16();   // the platform's own field
   std::vector<Entry> entries;
   for (U16 i = 0; i < count; ++i) {
      AttributeId const attr = in.nextS32();
      if (attr == Coll::id) {
         U32 const word = in.nextU32();
         if (word != Connection::Out::recordKindChild) {
            throw AttrLogFormatException("attribute log: child batch entry with header word " +
                                         std::to_string(word) + " in " + in.where());
         }
         auto k = NboAttrLog::read<typename Coll::Key>(in);
         EntityId const peerId = in.nextEntityId();
         if (peerId < NboAttrLog::firstEntityId) {
            throw AttrLogFormatException("attribute log: child batch entry with entity id " +
                                         std::to_string(peerId) + " in " + in.where());
         }
         entries.push_back(Entry{false, k, peerId});
      } else if (attr == -Coll::id) {
         entries.push_back(Entry{true, NboAttrLog::read<typename Coll::Key>(in), 0});
      } else {
         throw AttrLogFormatException("attribute log: child batch entry of attribute " +
                                      std::to_string(attr) + " in " + in.where());
      }
   }
   in.endOfPayload();
   // Applied as records of the collection itself: nothing is echoed, a replica's gate lets it pass.
   NboAttrLog::Demuxer* d = sa.demuxer();
   if (!d) return;
   NboAttrLog::FlowIn::Scope scope(d->flowIn(), &sa, Coll::id);
   for (Entry const& e : entries) {
      if (!e.removed) {
         detail::applyChild<Coll>(sa, e.key, e.peerId);
      } else if (auto* x = sa.kivEntity()) {
         Coll::del(*x, e.key);
      }
   }
}

// Applies a transaction marker of a collection.
template <typename Coll, typename SA>
void transaction(SA& sa, StreamAdapter::AttrTransactionType type) {
   auto* e = sa.kivEntity();
   if (!e) return;
   auto& members = Coll::members(*e);
   // An instantiating collection marks its member adapters on this connection; a member goes at
   // the end when its adapter is still marked or it has none here.
   auto doomedMember = [&](auto const& node) {
      if constexpr (instantiating<Coll>) {
         auto const* c = Coll::children(sa).find(node.key());
         return !c || !c->value() || c->value()->kivSyncMark() ||
                c->value()->kivNotifierEntity() != node.value().ptr();
      } else {
         return node.kivMarkedForDeletion();
      }
   };
   if (type == StreamAdapter::transactionBegin) {
      if constexpr (instantiating<Coll>) {
         for (auto i = Coll::children(sa).iterator(); i; ++i) {
            if (i->value()) i->value()->kivSyncMarkIs(true);
         }
      } else {
         members.kivMarkAllForDeletion();
      }
      return;
   }
   if (type != StreamAdapter::transactionEnd) return;
   std::vector<typename Coll::Key> doomed;
   for (auto i = members.iterator(); i; ++i) {
      if (doomedMember(*i)) doomed.push_back(i->key());
   }
   for (auto const& k : doomed) {
      auto const* n = members.find(k);
      if (!n || !doomedMember(*n)) continue;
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

// Writes the orphan record of the adapter's entity: its type name and those of its bases, most
// derived first; `ctorArgs(out)` writes the constructor arguments in declaration order.
template <typename SA, typename CtorArgs>
void writeOrphan(SA& sa, std::initializer_list<char const*> typeNames, CtorArgs&& ctorArgs) {
   Out* out = sa.out().ptr();
   if (!out) return;
   sa.flagIs(StreamAdapter::serializingOrphan, true);
   try {
      out->recordHeaderIs(NboAttrLog::orphanEntityId, NboAttrLog::orphanAttrId, 0, 0);
      out->writeToken(Connection::Out::transactBegin);
      out->writeSection(Out::sectionTypeId);
      for (char const* typeName : typeNames) out->writeTypeId(typeName);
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

template <typename SA, typename CtorArgs>
void writeOrphan(SA& sa, char const* typeName, CtorArgs&& ctorArgs) {
   writeOrphan(sa, std::initializer_list<char const*>{typeName}, std::forward<CtorArgs>(ctorArgs));
}

} // namespace Kiv::AttrLog
