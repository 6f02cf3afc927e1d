// The check every attribute-log input fuzz target makes: replicas are announced by a known
// stream, then arbitrary bytes (in two pieces, so that records also straddle a feed) are applied
// record by record. A refusal must be a framework exception that leaves the replicas' state (as
// the target prints it) exactly as it was before the refused record; nothing may crash, read
// outside the input or leak.
#pragma once
#include "Kiv/AllocTrack.h"
#include "Kiv/AttrLogCodec.h"
#include "Kiv/Exception.h"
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

// The output log bytes() writes to while a state print runs (see printState): one log for every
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

template <typename T>
std::string bytes(T const& v) {
   std::string s;
   appendBytes(s, v);
   return s;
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

// One run of the input through a fresh demuxer announced by `announcement`: the input is fed in
// two pieces (a copy of exactly each piece: any read beyond it is a sanitizer report) and taken
// record by record. `attempt(d, n)` is called before the record attempt `n` (numbered from 0 in
// the run) and ends the run early when it answers false; `applied(d, n)` is called after attempt
// `n` was applied, `refused(d, n)` after it was refused with a framework exception, `done(d)` at
// the end of a run not ended early.
template <typename Attempt, typename Applied, typename Refused, typename Done>
void run(std::vector<U8> const& announcement, std::size_t replicas, std::uint8_t const* data, std::size_t size,
         Attempt&& attempt, Applied&& applied, Refused&& refused, Done&& done) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   Ptr<Demuxer> d = announced(announcement, replicas);
   std::size_t n = 0;
   std::size_t const half = size / 2;
   for (std::size_t part = 0; part < 2; ++part) {
      std::size_t const from = part ? half : 0;
      std::size_t const to = part ? size : half;
      if (to > from) {
         std::vector<U8> piece(data + from, data + to);
         d->in()->feed(piece.data(), piece.size());
      }
      for (;; ++n) {
         if (!attempt(*d, n)) return;
         try {
            if (!d->in()->nextRecord()) break;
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
// before every record costs far more than applying the records, so the input is applied twice:
// the first run notes which record attempts are refused; the second, replaying the same bytes,
// prints the state before and after each of those only, and stops after the last of them
// (refusals depend on the bytes alone: a replay refusing other attempts is a fault of its own).
// Where the announced state prints the same for every demuxer, the first run checks the refusals
// met before any record was applied itself, against that print, and the second run is needed
// only for the refusals after it. The state is printed once at the end of the first run as well
// (unless a refusal printed it and nothing was applied since), so every replica is read at least
// once.
template <typename State>
int applyInput(std::vector<U8> const& announcement, std::size_t replicas, AnnouncedPrint announcedPrints,
               State&& state, std::uint8_t const* data, std::size_t size) {
   using Kiv::NboAttrLog::Demuxer;
   {
      std::string const* const initial =
         announcedPrints == AnnouncedPrint::same ? &announcedPrint(announcement, replicas, state) : nullptr;
      std::vector<std::size_t> refusedAttempts;
      std::size_t checked = 0;      // the refusals the first run checked itself (the first ones)
      bool applied = false;         // a record was applied in the first run
      bool printedFinal = false;    // the last print of the first run shows its current state
      run(
         announcement, replicas, data, size, [](Demuxer const&, std::size_t) { return true; },
         [&](Demuxer const&, std::size_t) {
            applied = true;
            printedFinal = false;
         },
         [&](Demuxer const& d, std::size_t n) {
            refusedAttempts.push_back(n);
            if (initial && !applied) {
               if (printState(state, d) != *initial) std::abort();   // a refused record changed the replica
               ++checked;
               printedFinal = true;
            }
         },
         [&](Demuxer const& d) {
            if (!printedFinal) (void)printState(state, d);
         });
      if (checked != refusedAttempts.size()) {
         std::size_t next = 0;           // the next refusal of the first run to meet
         std::string before;
         std::size_t beforeAt = SIZE_MAX; // the attempt `before` was printed for
         run(
            announcement, replicas, data, size,
            [&](Demuxer const& d, std::size_t n) {
               if (next == refusedAttempts.size()) return false;   // nothing after the last refusal to check
               if (next >= checked && refusedAttempts[next] == n) {
                  // Consecutive refusals share the state before the first of them.
                  if (beforeAt == SIZE_MAX || beforeAt + 1 != n) before = printState(state, d);
                  beforeAt = n;
               }
               return true;
            },
            [](Demuxer const&, std::size_t) {},
            [&](Demuxer const& d, std::size_t n) {
               if (next >= refusedAttempts.size() || refusedAttempts[next] != n) std::abort();   // replay differs
               if (next++ < checked) return;   // checked by the first run
               if (printState(state, d) != before) std::abort();   // a refused record changed the replica
            },
            [](Demuxer const&) {});
         if (next != refusedAttempts.size()) std::abort();   // replay differs
      }
   }
   if (!Kiv::AllocTrackTypeInfo::liveReport().empty()) std::abort();
   return 0;
}

} // namespace AttrLogFuzz
