// Fuzzes the attribute-log input: arbitrary bytes are applied to a replica record by record.
// Every refusal must be a framework exception that leaves the replica exactly as it was before
// the refused record, and nothing may crash or read outside the input.
#include "../tests/support/AttrLogTestEntity.h"

#include "Kiv/NboAttrLog.h"
#include "Kiv/StreamAdapter.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTest::Settings;

namespace {

// The orphan record and first copy of a writer's entity (peer id 2), so that inputs without an
// orphan record of their own reach a replica.
std::vector<U8> const& announcement() {
   static std::vector<U8> const bytes = [] {
      Ptr<Demuxer> d = allocate<Demuxer>();
      Ptr<Settings> s = AttrLogTest::settingsFactory("mpls");
      s->enabledIs(true);
      s->disabledIntfIs(Ulvix::IntfId(String("Ethernet1")), true);
      s->rangeIs("static", AttrLogTest::Range(Ulvix::MplsLabel(16), 99984));
      s->rangeIs("dynamic", AttrLogTest::Range(Ulvix::MplsLabel(100000), 262144));
      Ptr<Entity::KivNboAttrLogSa> sa =
         s->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, d->out());
      sa->kivInstantiateSerialize();
      d->runFlowOuts();
      std::vector<U8> out = d->out()->takeAll();
      d->adapterDel(sa.ptr());
      return out;
   }();
   return bytes;
}

std::string state(Demuxer const& d) {
   std::string s;
   for (Ptr<Entity> const& e : d.replicas()) {
      Settings* r = dynamic_cast<Settings*>(e.ptr());
      if (!r) std::abort();
      s += r->name().str() + (r->enabled() ? " E" : " e") + std::to_string(r->count()) + "/" +
           std::to_string(r->mode());
      for (auto i = Settings::KivNboAttrLogSa::KivCollDisabledIntf::members(*r).iterator(); i; ++i) {
         s += " i" + std::to_string(i->key().intfId()) + (i->value() ? "+" : "-");
      }
      for (auto i = Settings::KivNboAttrLogSa::KivCollRange::members(*r).iterator(); i; ++i) {
         s += " r" + i->key().str() + ":" + std::to_string(i->value().base().value()) + "," +
              std::to_string(i->value().size());
      }
      s += ";";
   }
   return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   typeNodeIs(&Settings::_kivType);
   announcement();
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
   {
      Ptr<Demuxer> d = allocate<Demuxer>();
      std::vector<U8> const& intro = announcement();
      d->in()->feed(intro.data(), intro.size());
      d->processInput();
      if (d->replicas().size() != 1) std::abort();
      // Arbitrary bytes, in two pieces so that frames also straddle a feed.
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
            std::string const before = state(*d);
            try {
               if (!d->in()->nextRecord()) break;
               d->applyRecord();
               d->in()->dropRecord();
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
