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

// A value as its attribute-log bytes (their count, ':', the bytes themselves): values are
// compared as written, so a value may hold numbers its text form refuses to print.
template <typename T>
std::string bytes(T const& v) {
   using namespace Kiv;
   Ptr<NboAttrLog::Out> o = allocate<NboAttrLog::Out>();
   o->recordHeaderIs(2, 258);
   o->writeToken(Connection::Out::transactBegin);
   NboAttrLog::write(*o, v);
   o->writeToken(Connection::Out::transactEnd);
   std::vector<U8> const b = o->takeAll();
   std::string s = std::to_string(b.size()) + ":";
   s.append(b.begin(), b.end());
   return s;
}

// `state` prints the demuxer's replicas; `replicas` is how many the announcement makes.
template <typename State>
int applyInput(std::vector<U8> const& announcement, std::size_t replicas, State&& state, std::uint8_t const* data,
               std::size_t size) {
   using namespace Kiv;
   using namespace Kiv::NboAttrLog;
   {
      Ptr<Demuxer> d = allocate<Demuxer>();
      d->in()->feed(announcement.data(), announcement.size());
      d->processInput();
      if (d->replicas().size() != replicas) std::abort();
      std::string before;
      bool current = false;
      std::size_t const half = size / 2;
      for (std::size_t part = 0; part < 2; ++part) {
         std::size_t const from = part ? half : 0;
         std::size_t const to = part ? size : half;
         if (to > from) {
            // A copy of exactly the piece: any read beyond it is a sanitizer report.
            std::vector<U8> piece(data + from, data + to);
            d->in()->feed(piece.data(), piece.size());
         }
         for (;;) {
            // The state before each record: printed again only after a record was applied (a
            // refused one leaves it as it was, which is checked).
            if (!current) {
               before = state(*d);
               current = true;
            }
            try {
               if (!d->in()->nextRecord()) break;
               d->applyRecord();
               d->in()->dropRecord();
               current = false;
            } catch (Kiv::Exception const&) {
               d->in()->dropRecord();
               if (state(*d) != before) std::abort();   // a refused record changed the replica
               if (d->in()->broken()) break;
            }
         }
         if (d->in()->broken()) break;
      }
   }
   if (!AllocTrackTypeInfo::liveReport().empty()) std::abort();
   return 0;
}

} // namespace AttrLogFuzz
