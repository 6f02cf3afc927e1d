// The check every attribute-log input fuzz target makes: replicas are announced by a known
// stream, then arbitrary bytes (in two pieces, so that records also straddle a feed) are applied
// record by record. A refusal must be a framework exception that leaves the replicas' state (as
// the target prints it) exactly as it was before the refused record; nothing may crash, read
// outside the input or leak.
#pragma once
#include "Kiv/AllocTrack.h"
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Entity.h"
#include "Kiv/Exception.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <type_traits>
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

// `state(d)` with one output log for every value it prints (dropped afterwards, so the leak check
// at the end of an input does not see it).
template <typename State>
std::string printState(State&& state, Kiv::NboAttrLog::Demuxer const& d) {
   Kiv::Ptr<Kiv::NboAttrLog::Out> log = Kiv::allocate<Kiv::NboAttrLog::Out>();
   struct Scope {
      explicit Scope(Kiv::NboAttrLog::Out* o) { valueLog = o; }
      ~Scope() { valueLog = nullptr; }
   } scope(log.ptr());
   return state(d);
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

// One run of the input through a fresh demuxer announced by `announcement`: the input is fed in
// two pieces (a copy of exactly each piece: any read beyond it is a sanitizer report) and taken
// record by record. `attempt(d, n, frame)` is called before the record attempt `n` (numbered from
// 0 in the run) with the frame the attempt takes (see Frame) and ends the run early when it
// answers false; `applied(d, n)` is called after attempt `n` was applied, `refused(d, n)` after it
// was refused with a framework exception, `done(d)` at the end of a run not ended early.
template <typename Attempt, typename Applied, typename Refused, typename Done>
void run(std::vector<U8> const& announcement, std::size_t replicas, std::uint8_t const* data, std::size_t size,
         Attempt&& attempt, Applied&& applied, Refused&& refused, Done&& done) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   Ptr<Demuxer> d = announced(announcement, replicas);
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

// Whether the print of a freshly announced demuxer is the same text for every demuxer (the print
// shows no addresses): a refusal before any record of the input was applied is then checked
// against that print, made once for the process, and needs no second run.
enum class AnnouncedPrint : bool { differs, same };

// The print of a freshly announced demuxer, made once for the process from two demuxers that must
// print the same.
template <typename State>
std::string const& announcedPrint(std::vector<U8> const& announcement, std::size_t replicas, State& state) {
   static std::string const print = [&] {
      std::string const p = printState(state, *announced(announcement, replicas));
      if (printState(state, *announced(announcement, replicas)) != p) std::abort();   // not the same for every demuxer
      return p;
   }();
   return print;
}

// `state` prints the demuxer's replicas; `replicas` is how many the announcement makes.
//
// A refused record must leave the printed state exactly as it was before it. Printing the state
// before every record costs far more than applying the records, so the first run prints it only
// before the attempts it expects to be refused (looksRefused) and checks the refusals met with
// such a print in hand (consecutive refusals share the print before the first of them; where the
// announced state prints the same for every demuxer, that print, made once for the process, is
// the one in hand before any record was applied). The other refusals are checked by a second
// run, replaying the same bytes, which prints the state before and after each of those only and
// stops after the last of them (refusals depend on the bytes alone: a replay refusing other
// attempts is a fault of its own). The state is printed once at the end of the first run as
// well (unless a print of this run shows it), so every replica is read at least once.
template <typename State>
int applyInput(std::vector<U8> const& announcement, std::size_t replicas, AnnouncedPrint announcedPrints,
               State&& state, std::uint8_t const* data, std::size_t size) {
   using Kiv::NboAttrLog::Demuxer;
   {
      std::string const* const initial =
         announcedPrints == AnnouncedPrint::same ? &announcedPrint(announcement, replicas, state) : nullptr;
      std::vector<std::size_t> refusedAttempts;
      std::vector<bool> checked;   // by the first run, for each of refusedAttempts
      std::size_t unchecked = 0;
      std::string printed;
      // The print that shows the current state of the first run, if any, and whether it was made
      // from this run's replicas.
      std::string const* inHand = initial;
      bool own = false;
      run(
         announcement, replicas, data, size,
         [&](Demuxer const& d, std::size_t, Frame const& frame) {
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
      if (unchecked) {
         std::size_t next = 0;           // the next refusal of the first run to meet
         std::string before;
         std::size_t beforeAt = SIZE_MAX; // the attempt `before` was printed for
         run(
            announcement, replicas, data, size,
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
      }
   }
   if (!Kiv::AllocTrackTypeInfo::liveReport().empty()) std::abort();
   return 0;
}

} // namespace AttrLogFuzz
