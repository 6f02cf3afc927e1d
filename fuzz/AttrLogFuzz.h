// The check every attribute-log input fuzz target makes: replicas are announced by a known
// stream, then arbitrary bytes (in two pieces, so that records also straddle a feed) are applied
// record by record. A refusal must be a framework exception that leaves the replicas' state (as
// the target prints it) exactly as it was before the refused record; nothing may crash, read
// outside the input or leak. The inputs of a process share their replicas, which the announcement
// brings back after each input and which are announced anew whenever anything shows that it did
// not (see restoreReplicas): an input behaves alone as it does after any other.
#pragma once
#include "Kiv/AllocTrack.h"
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace AttrLogFuzz {

// The announcement of the writers' entities `roots`: their orphan records and first copies, in
// order, through one connection (the adapters are dropped afterwards).
inline std::vector<U8> announce(std::initializer_list<Kiv::Ptr<Kiv::Entity>> roots) {
   using namespace Kiv;
   Ptr<NboAttrLog::Demuxer> d = allocate<NboAttrLog::Demuxer>();
   std::vector<Ptr<Entity::KivNboAttrLogSa>> sas;
   for (Ptr<Entity> const& e : roots) {
      sas.push_back(e->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out()));
      sas.back()->kivInstantiateSerialize();
      d->runFlowOuts();
   }
   std::vector<U8> out = d->out()->takeAll();
   for (Ptr<Entity::KivNboAttrLogSa> const& sa : sas) d->adapterDel(sa.ptr());
   return out;
}

// The output log appendBytes() writes to while a state print runs (see printState): one log for every
// value of the print instead of one each.
inline Kiv::NboAttrLog::Out* valueLog = nullptr;

// Appends a value as its attribute-log bytes (their count, ':', the bytes themselves): values are
// compared as written, so a value may hold numbers its text form refuses to print.
template <typename T>
void appendBytes(std::string& s, T const& v) {
   using namespace Kiv;
   Ptr<NboAttrLog::Out> own;
   NboAttrLog::Out* o = valueLog;
   if (!o) {
      own = allocate<NboAttrLog::Out>();
      o = own.ptr();
   }
   o->recordHeaderIs(2, 258);
   o->writeToken(Connection::Out::transactBegin);
   NboAttrLog::write(*o, v);
   o->writeToken(Connection::Out::transactEnd);
   std::size_t const n = o->queued();
   s += std::to_string(n);
   s += ':';
   s.append(reinterpret_cast<char const*>(o->queuedBytes()), n);
   o->consume(n);
}

// The demuxer whose replicas a print shows entities by their peer's entity id (see identity);
// null while prints show addresses.
inline Kiv::NboAttrLog::Demuxer const* identitiesOf = nullptr;
// Whether a print showed an identity since this was last cleared.
inline bool identityShown = false;

// Appends the identity of an entity that a replica refers to: its address, which shows a refused
// record that repoints a reference to a copy; or, where prints of the replicas of one demuxer are
// compared with those of another (identitiesOf), the peer's entity id of the entity on the
// printing demuxer (0: it has none).
inline void identity(std::string& s, Kiv::Entity const* e) {
   identityShown = true;
   if (!identitiesOf) {
      s += std::to_string(reinterpret_cast<std::uintptr_t>(e));
      return;
   }
   Kiv::StreamAdapter const* a = e ? identitiesOf->adapterFor(e) : nullptr;
   s += 'i';
   s += std::to_string(a ? a->entityId() : 0);
}

// A part of a state print that add() appends as its attribute-log bytes.
template <typename T>
struct Logged {
   T const& value;
};
template <typename T>
Logged<T> logged(T const& v) {
   return {v};
}

template <typename T>
void addPart(std::string& s, T const& part) {
   if constexpr (std::is_same_v<T, char>) {
      s += part;
   } else if constexpr (std::is_integral_v<T>) {
      s += std::to_string(part);
   } else if constexpr (std::is_enum_v<T>) {
      s += std::to_string(+static_cast<std::underlying_type_t<T>>(part));
   } else {
      s += part;
   }
}
template <typename T>
void addPart(std::string& s, Logged<T> const& part) {
   appendBytes(s, part.value);
}

// Appends the parts of a state print to `s` in order, without building each as a string of its
// own (prints run before and after every refused record): text as it is, a number (or an
// enumerator) as its decimal digits, logged(v) as v's attribute-log bytes.
template <typename... Parts>
void add(std::string& s, Parts const&... parts) {
   (addPart(s, parts), ...);
}

// A state print: `state(s, e)` appends the print of the replica `e` to `s`; the print of a
// demuxer is that of its replicas in order. `each` is called with every replica and what it
// appended. One output log serves every value printed (dropped afterwards, so a count of the live
// objects does not see it).
template <typename State, typename Each>
std::string printState(State&& state, Kiv::NboAttrLog::Demuxer const& d, Each&& each) {
   Kiv::Ptr<Kiv::NboAttrLog::Out> log = Kiv::allocate<Kiv::NboAttrLog::Out>();
   struct Scope {
      explicit Scope(Kiv::NboAttrLog::Out* o) { valueLog = o; }
      ~Scope() { valueLog = nullptr; }
   } scope(log.ptr());
   std::string s;
   s.reserve(1 << 13);
   for (Kiv::Ptr<Kiv::Entity> const& e : d.replicas()) {
      std::size_t const from = s.size();
      state(s, e);
      each(e, std::string_view(s).substr(from));
   }
   return s;
}
template <typename State>
std::string printState(State&& state, Kiv::NboAttrLog::Demuxer const& d) {
   return printState(state, d, [](Kiv::Ptr<Kiv::Entity> const&, std::string_view) {});
}

// A fresh demuxer with the replicas `announcement` makes (`replicas` of them).
inline Kiv::Ptr<Kiv::NboAttrLog::Demuxer> announced(std::vector<U8> const& announcement, std::size_t replicas) {
   using namespace Kiv;
   Ptr<NboAttrLog::Demuxer> d = allocate<NboAttrLog::Demuxer>();
   d->in()->feed(announcement.data(), announcement.size());
   d->processInput();
   if (d->replicas().size() != replicas) std::abort();
   return d;
}

// The next frame of an input as the input log will take it, in the bytes fed so far: `started`
// once its length field is there, `length` that field (also when it is out of bounds), `bytes`
// its record (behind the length) once the whole frame is there, null before.
struct Frame {
   bool started = false;
   std::size_t length = 0;
   std::uint8_t const* bytes = nullptr;
};

// One run of the input through `dm`, whose replicas stand in their announced state: the input
// is fed in two pieces (a copy of exactly each piece: any read beyond it is a sanitizer report)
// and taken record by record. `attempt(d, n, frame)` is called before the record attempt `n` (numbered from
// 0 in the run) with the frame the attempt takes (see Frame) and ends the run early when it
// answers false; `applied(d, n)` is called after attempt `n` was applied, `refused(d, n)` after it
// was refused with a framework exception, `done(d)` at the end of a run not ended early.
template <typename Attempt, typename Applied, typename Refused, typename Done>
void run(Kiv::NboAttrLog::Demuxer& dm, std::uint8_t const* data, std::size_t size, Attempt&& attempt,
         Applied&& applied, Refused&& refused, Done&& done) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   Ptr<Demuxer> d(&dm);
   std::size_t n = 0;
   std::size_t const half = size / 2;
   std::size_t next = 0;   // where the next frame starts in the input
   for (std::size_t part = 0; part < 2; ++part) {
      std::size_t const from = part ? half : 0;
      std::size_t const to = part ? size : half;
      if (to > from) {
         std::vector<U8> piece(data + from, data + to);
         d->in()->feed(piece.data(), piece.size());
      }
      for (;; ++n) {
         Frame frame;
         if (to - next >= 4) {
            frame.started = true;
            frame.length = std::size_t(data[next]) << 24 | std::size_t(data[next + 1]) << 16 |
                           std::size_t(data[next + 2]) << 8 | data[next + 3];
            if (to - next - 4 >= frame.length) frame.bytes = data + next + 4;
         }
         if (!attempt(*d, n, frame)) return;
         try {
            if (!d->in()->nextRecord()) break;
            // The input log took the frame the attempt was shown.
            if (!frame.bytes || d->in()->kind() != frame.bytes[Connection::Out::headerBytes - 1]) std::abort();
            next += 4 + frame.length;
            d->applyRecord();
            d->in()->dropRecord();
         } catch (Kiv::Exception const&) {
            d->in()->dropRecord();
            refused(*d, n);
            if (d->in()->broken()) break;
            continue;
         }
         applied(*d, n);
      }
      if (d->in()->broken()) break;
   }
   done(*d);
}

// Whether the attempt that takes `frame` is refused on what a look at the frame shows: a frame
// length out of bounds, a connection record other than an orphan (no one runs a protocol of its
// own here), a record of an unknown kind, of an entity the connection does not know or of an
// attribute the entity's type does not declare, a transaction marker of an attribute that is no
// collection, or a payload not framed by tokens 0 and 2. A
// guess that only saves work: the first run prints the state before the attempts it expects to
// be refused, so that their refusals need no second run; a wrong guess costs a print or leaves a
// refusal to the second run, and checks nothing less.
inline bool looksRefused(Kiv::NboAttrLog::Demuxer const& d, Frame const& frame) {
   using namespace Kiv;
   using Out = Connection::Out;
   if (!frame.started) return false;
   if (frame.length < Out::headerBytes || frame.length > Out::maxRecordBytes) return true;
   if (!frame.bytes) return false;   // not taken yet
   std::uint8_t const* h = frame.bytes;
   U64 id = 0;
   for (std::size_t i = 0; i < 8; ++i) id = id << 8 | h[i];
   U32 const attr = U32(h[8]) << 24 | U32(h[9]) << 16 | U32(h[10]) << 8 | h[11];
   U8 const kind = h[Out::headerBytes - 1];
   if (id == NboAttrLog::orphanEntityId) {
      return attr != U32(NboAttrLog::orphanAttrId) || kind != Out::recordKindAttribute;
   }
   if (kind != Out::recordKindAttribute && kind != Out::recordKindChild && kind != Out::recordKindTransaction) return true;
   Ptr<Entity> const e = d.replica(id);
   if (!e && !d.adapter(id)) return true;
   if (e) {
      U32 const a = attr & 0x80000000u ? 0u - attr : attr;   // a removal names the attribute negated
      KivAttr const* declared = nullptr;
      for (KivType const* t = e->fwkType(); t && !declared; t = t->base) declared = t->attr(a);
      if (!declared) return true;
      // Transaction markers belong to (keyed) collections.
      if (kind == Out::recordKindTransaction && !declared->keyType) return true;
   }
   std::size_t const payload = frame.length - Out::headerBytes;
   std::uint8_t const* p = h + Out::headerBytes;
   return payload < 4 || p[0] != Out::tokenMarker || p[1] != Out::transactBegin || p[payload - 2] != Out::tokenMarker ||
          p[payload - 1] != Out::transactEnd;
}

// The objects live now: how many of each tracked type, and their bytes (by tracker: a tracker
// shared by several types names the one it counted last, so its report's text is no measure).
struct Live {
   Kiv::AllocTrackTypeInfo const* tracker;
   U64 objects;
   U64 bytes;
   bool operator==(Live const&) const = default;
};
inline std::vector<Live> live() {
   std::vector<Live> l;
   for (Kiv::AllocTrackTypeInfo const* t : Kiv::AllocTrackTypeInfo::trackers()) {
      if (t->live()) l.push_back({t, t->live(), t->liveBytes()});
   }
   return l;
}

// The replicas every input of the process starts from: announced once, and brought back to
// their announced state after each run by the announcement's own records (restoreReplicas), so
// that an input pays the announcement's entities only when the one before left its replicas in
// a state those records cannot undo.
struct Replicas {
   Kiv::Ptr<Kiv::NboAttrLog::Demuxer> demuxer;   // null until announced, and after a failed restore
   std::string print;                           // the state print of the replicas as they stand
   // The announced replicas' prints by the peer's entity id, in id order.
   std::vector<std::pair<Kiv::EntityId, std::string>> prints;
   std::vector<Live> live;                      // the live objects when they were announced
   std::size_t adapters = 0;                    // the adapters bound then
   // The frames of the announcement: where each starts, its length, the tree it belongs to (an
   // orphan record and everything up to the next one: a replica with its children), and for an
   // orphan record the entity id it announces (0 for the others).
   struct Frame {
      std::size_t at;
      std::size_t length;
      std::size_t tree;
      Kiv::EntityId orphan;
   };
   std::vector<Frame> frames;
   // The tree of each replica the announcement makes, by its entity id.
   std::unordered_map<Kiv::EntityId, std::size_t> trees;
   // For each tree, the earlier trees whose entity ids its records hold (references to their
   // entities, as far as a search of the bytes shows): restoring one of those restores it too.
   std::vector<std::vector<std::size_t>> dependsOn;
   // The trees the records of the current input were addressed to (all: a record named an entity
   // of no tree).
   std::vector<bool> touched;
   bool touchedAll = false;

   // Marks the tree of the entity that the peer's id `id` names on `d` (through its parents, the
   // replica it belongs to); all of them when it names none.
   void touch(Kiv::NboAttrLog::Demuxer const& d, Kiv::EntityId id) {
      Kiv::Ptr<Kiv::Entity> const e = d.replica(id);
      Kiv::Entity const* root = e.ptr();
      while (root && root->parent()) root = root->parent();
      Kiv::StreamAdapter const* a = root ? d.adapterFor(root) : nullptr;
      auto const t = a ? trees.find(a->entityId()) : trees.end();
      if (t == trees.end() || d.replica(a->entityId()).ptr() != root) {
         touchedAll = true;
      } else {
         touched[t->second] = true;
      }
   }
   // Before the record `bytes` (the frame's record, `length` bytes) is attempted on `d`.
   void attempting(Kiv::NboAttrLog::Demuxer const& d, std::uint8_t const* bytes, std::size_t length) {
      using Out = Kiv::Connection::Out;
      if (length < Out::headerBytes) return;   // refused: the input is broken
      auto be = [&](std::size_t at) {
         U64 v = 0;
         for (std::size_t i = 0; i < 8; ++i) v = v << 8 | bytes[at + i];
         return v;
      };
      Kiv::EntityId const id = be(0);
      if (id == Kiv::NboAttrLog::orphanEntityId) return;   // a new replica (counted) or none
      touch(d, id);
      U32 const attr = U32(bytes[8]) << 24 | U32(bytes[9]) << 16 | U32(bytes[10]) << 8 | bytes[11];
      if (attr == 0x90 || attr == 0u - 0x90) touchedAll = true;   // a child batch names children of its own
      if (bytes[Out::headerBytes - 1] == Out::recordKindChild && length >= Out::headerBytes + 10) {
         // The child's id: an entity bound to it may leave its tree.
         Kiv::EntityId const child = be(length - 10);
         if (d.replica(child)) touch(d, child);
      }
   }
};

inline Replicas& replicas() {
   static Replicas r;
   return r;
}

// The prints of the replicas of `d` by the peer's entity id, in id order, with the entities they
// refer to shown by their ids (see identity); and the print of `d` (made again where the
// replicas' prints showed an identity).
template <typename State>
std::pair<std::vector<std::pair<Kiv::EntityId, std::string>>, std::string> replicaPrints(
   State& state, Kiv::NboAttrLog::Demuxer const& d) {
   std::vector<std::pair<Kiv::EntityId, std::string>> prints;
   identitiesOf = &d;
   identityShown = false;
   std::string print = printState(state, d, [&](Kiv::Ptr<Kiv::Entity> const& e, std::string_view p) {
      prints.emplace_back(d.adapterFor(e.ptr())->entityId(), std::string(p));
   });
   identitiesOf = nullptr;
   std::sort(prints.begin(), prints.end());
   if (identityShown) print = printState(state, d);
   return {std::move(prints), std::move(print)};
}

// The demuxer of replicas(), announced by `announcement` (`count` replicas) when there is none.
template <typename State>
Kiv::NboAttrLog::Demuxer& announcedReplicas(std::vector<U8> const& announcement, std::size_t count, State& state) {
   Replicas& r = replicas();
   if (!r.demuxer) {
      r.demuxer = announced(announcement, count);
      std::tie(r.prints, r.print) = replicaPrints(state, *r.demuxer);
      r.live = live();
      r.adapters = r.demuxer->adapters();
      if (r.frames.empty()) {
         auto be = [&](std::size_t at, std::size_t n) {
            U64 v = 0;
            for (std::size_t i = 0; i < n; ++i) v = v << 8 | announcement[at + i];
            return v;
         };
         std::size_t tree = SIZE_MAX;
         std::vector<std::pair<Kiv::EntityId, std::size_t>> ids;   // each id the announcement names, with its tree
         for (std::size_t at = 0; at + 4 <= announcement.size();) {
            std::size_t const length = be(at, 4);
            Kiv::EntityId const id = be(at + 4, 8);
            // An orphan record, like a child record, ends with the entity id it announces and token 2.
            Kiv::EntityId const named = be(at + 4 + length - 10, 8);
            Kiv::EntityId const orphan = id == Kiv::NboAttrLog::orphanEntityId ? named : 0;
            if (orphan) r.trees.emplace(orphan, ++tree);
            ids.emplace_back(orphan ? orphan : id, tree);
            if (announcement[at + 4 + Kiv::Connection::Out::headerBytes - 1] == Kiv::Connection::Out::recordKindChild) {
               ids.emplace_back(named, tree);
            }
            r.frames.push_back({at, length, tree, orphan});
            at += 4 + length;
         }
         r.touched.assign(tree + 1, false);
         r.dependsOn.assign(tree + 1, {});
         for (Replicas::Frame const& f : r.frames) {
            auto const* from = announcement.data() + f.at + 4 + Kiv::Connection::Out::headerBytes;
            auto const* to = announcement.data() + f.at + 4 + f.length;
            for (auto const& [id, t] : ids) {
               if (t >= f.tree) continue;
               std::uint8_t key[8];
               for (std::size_t i = 0; i < 8; ++i) key[i] = std::uint8_t(id >> (56 - 8 * i));
               if (std::search(from, to, key, key + 8) != to) r.dependsOn[f.tree].push_back(t);
            }
         }
      }
   }
   return *r.demuxer;
}

// After a run: clears the input log (what an input left in it, a broken frame included) and
// applies the announcement again to the trees of replicas() that the input's records were
// addressed to, that it unbound (through child records naming their ids) or that refer to one of
// those: every scalar is sent again, each collection as a full copy (which drops the members an
// input added) and each child as a child record with its own copy; of the orphan records only
// those of replicas the input unbound, which builds them anew. Which trees those are only saves
// work: the replicas are kept for the next input only when nothing shows that any of them
// differs from the announced ones: no record was refused, the same replicas (each printing exactly as announced: only their order may
// differ, which nothing but replicas() shows) and as many adapters are bound, nothing is owed or
// queued for output, and as many objects of each tracked type and bytes are live. Otherwise they
// are dropped (nothing may outlive them), and the next input gets replicas announced anew.
template <typename State>
void restoreReplicas(std::vector<U8> const& announcement, std::size_t count, State& state) {
   using Kiv::NboAttrLog::Demuxer;
   Replicas& r = replicas();
   Demuxer& d = *r.demuxer;
   bool same = true;
   std::vector<Kiv::EntityId> kept;   // the replicas bound as such (an id may be a child's now)
   for (Kiv::Ptr<Kiv::Entity> const& e : d.replicas()) kept.push_back(d.adapterFor(e.ptr())->entityId());
   // The trees to restore: those the input's records were addressed to, those of the replicas it
   // unbound, and those that refer to entities of a tree restored.
   std::vector<bool> restored(r.touched.size(), r.touchedAll);
   for (Replicas::Frame const& f : r.frames) {
      bool t = restored[f.tree] || r.touched[f.tree] ||
               (f.orphan && std::find(kept.begin(), kept.end(), f.orphan) == kept.end());
      for (std::size_t on : r.dependsOn[f.tree]) t = t || restored[on];
      restored[f.tree] = t;
   }
   d.in()->clear();
   for (Replicas::Frame const& f : r.frames) {
      if (!restored[f.tree] || (f.orphan && std::find(kept.begin(), kept.end(), f.orphan) != kept.end())) continue;
      d.in()->feed(announcement.data() + f.at, 4 + f.length);
   }
   try {
      d.processInput();
   } catch (Kiv::Exception const&) {
      same = false;
   }
   same = same && d.in()->buffered() == 0 && d.replicas().size() == count && d.adapters() == r.adapters &&
          !d.flowOutsPending() && d.out()->queued() == 0 && live() == r.live;
   if (same) {
      auto [prints, print] = replicaPrints(state, d);
      same = prints == r.prints;
      if (same) r.print = std::move(print);
   }
   if (!same) {
      r.demuxer = nullptr;
      if (!Kiv::AllocTrackTypeInfo::liveReport().empty()) std::abort();   // something outlived the replicas
   }
}

// `state(s, e)` appends the print of the replica `e` to `s`; `count` is how many replicas the
// announcement makes. Every run
// starts from the replicas of replicas() in their announced state, announced anew when the
// restore after the last run found them changed (see restoreReplicas).
//
// A refused record must leave the printed state exactly as it was before it. Printing the state
// before every record costs far more than applying the records, so the first run prints it only
// before the attempts it expects to be refused (looksRefused) and checks the refusals met with
// such a print in hand (consecutive refusals share the print before the first of them; before
// any record was applied, the announced replicas' print is in hand). The other refusals are
// checked by a second run, replaying the same bytes, which prints the state before and after each
// of those only and stops after the last of them (refusals depend on the bytes alone: a replay
// refusing other attempts is a fault of its own). The state is printed once at the end of the
// first run as well (unless a print of this run shows it), so every replica is read at least
// once.
template <typename State>
int applyInput(std::vector<U8> const& announcement, std::size_t count, State&& state, std::uint8_t const* data,
               std::size_t size) {
   using Kiv::NboAttrLog::Demuxer;
   std::vector<std::size_t> refusedAttempts;
   std::vector<bool> checked;   // by the first run, for each of refusedAttempts
   std::size_t unchecked = 0;
   std::string printed;
   Demuxer& first = announcedReplicas(announcement, count, state);
   replicas().touched.assign(replicas().touched.size(), false);
   replicas().touchedAll = false;
   // The print that shows the current state of the first run, if any, and whether it was made
   // from this run's replicas.
   std::string const* inHand = &replicas().print;
   bool own = false;
   run(
      first, data, size,
      [&](Demuxer const& d, std::size_t, Frame const& frame) {
         if (frame.bytes) replicas().attempting(d, frame.bytes, frame.length);
         if (!inHand && looksRefused(d, frame)) {
            printed = printState(state, d);
            inHand = &printed;
            own = true;
         }
         return true;
      },
      [&](Demuxer const&, std::size_t) {
         inHand = nullptr;
         own = false;
      },
      [&](Demuxer const& d, std::size_t n) {
         refusedAttempts.push_back(n);
         checked.push_back(inHand != nullptr);
         if (inHand) {
            if (printState(state, d) != *inHand) std::abort();   // a refused record changed the replica
            own = true;
         } else {
            ++unchecked;
         }
      },
      [&](Demuxer const& d) {
         if (!own) (void)printState(state, d);
      });
   restoreReplicas(announcement, count, state);
   if (unchecked) {
      std::size_t next = 0;             // the next refusal of the first run to meet
      std::string before;
      std::size_t beforeAt = SIZE_MAX;  // the attempt `before` was printed for
      run(
         announcedReplicas(announcement, count, state), data, size,
         [&](Demuxer const& d, std::size_t n, Frame const&) {
            if (!unchecked) return false;   // nothing after the last refusal to check
            if (next < refusedAttempts.size() && refusedAttempts[next] == n && !checked[next]) {
               // Consecutive refusals share the state before the first of them.
               if (beforeAt == SIZE_MAX || beforeAt + 1 != n) before = printState(state, d);
               beforeAt = n;
            }
            return true;
         },
         [](Demuxer const&, std::size_t) {},
         [&](Demuxer const& d, std::size_t n) {
            if (next >= refusedAttempts.size() || refusedAttempts[next] != n) std::abort();   // replay differs
            if (checked[next++]) return;   // checked by the first run
            --unchecked;
            if (printState(state, d) != before) std::abort();   // a refused record changed the replica
         },
         [](Demuxer const&) {});
      if (unchecked) std::abort();   // replay differs
      restoreReplicas(announcement, count, state);
   }
   return 0;
}

} // namespace AttrLogFuzz
