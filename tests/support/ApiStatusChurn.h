// Random changes of an API status tree (Mpls::Api::Status: block allocations with their blocks,
// the dynamic range, common libraries with their binding tables, the downstream mapping sources)
// and a text of its whole state, for the replication tests: a writer applies randomStep and a
// test compares state() of the writer and of its replica. Keys come from small fixed lists, so the
// text reads them in one order whatever the hash maps' order.
#pragma once
#include "labelmgr/LabelManager.h"
#include "labelmgr/Mpls.h"
#include "support/LabelBindingChurn.h"

#include <random>
#include <string>

namespace ApiStatusChurn {

// The key helpers reduce their argument, so a raw random draw and a loop index both land in the
// same short list.
inline Kiv::Name client(unsigned i) { return Kiv::Name("client" + std::to_string(i % 3)); }
inline Kiv::Name request(unsigned i) { return Kiv::Name("req" + std::to_string(i % 3)); }
inline Kiv::Name lib(unsigned i) { return Kiv::Name(i % 2 ? "isisV4" : "ldp"); }
inline Kiv::Name dsName(unsigned i) { return Kiv::Name(i % 2 ? "ds" : "mappings"); }
inline Mpls::LFib::Source source(unsigned i) { return Mpls::LFib::Source(i % 19); }
// These counts must equal the moduli used above. With a smaller count, state() would skip keys
// that randomStep can still create.
inline constexpr unsigned clients = 3, requests = 3, libs = 2, sources = 19;

inline void randomStep(Mpls::DownstreamMappingSourceColl& c, std::mt19937& rng) {
   Mpls::FwdEqvClass const f = LabelBindingChurn::fec(rng());
   switch (rng() % 8) {
   case 0: c.dsMappingSourceIs(f); break;
   case 1: c.dsMappingSourceDel(f); break;
   // The second draw makes wiping everything rare, about one step in 64, so that mappings have
   // time to build up.
   case 2: if (rng() % 8 == 0) c.dsMappingSourceDelAll(); break;
   // Going through dsMappingSourceIs gives a member to work on even when the lookup would be null,
   // so this also covers deleting a source that was never set.
   case 3: c.dsMappingSourceIs(f)->sourceDel(source(rng())); break;
   default: c.dsMappingSourceIs(f)->sourceIs(source(rng()), rng() % 3 != 0); break;
   }
}

inline void randomStep(Mpls::Api::Status& s, std::mt19937& rng) {
   switch (rng() % 12) {
   case 0: s.labelBlockAllocationIs(client(rng())); break;
   case 1: s.labelBlockAllocationDel(client(rng())); break;
   case 2:
   // The block starts at one of four labels: 100000, 116384, 132768 or 149152. With so few values
   // and keys, a request is often set again, to the same block or to another.
   case 3: s.labelBlockAllocationIs(client(rng()))->blockIs(request(rng()), Mpls::LabelBlock(Ulvix::MplsLabel(100000 + 16384 * (rng() % 4)))); break;
   case 4: s.labelBlockAllocationIs(client(rng()))->blockDel(request(rng())); break;
   case 5: s.dynamicLabelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(100000 + rng() % 2), 262144)); break;
   case 6: if (rng() % 4 == 0) s.commonLibDel(lib(rng())); else s.commonLibIs(lib(rng())); break;
   case 7:
   case 8: LabelBindingChurn::randomStep(*s.commonLibIs(lib(rng())), rng); break;
   case 9: if (rng() % 4 == 0) s.dsMappingSourceCollDel(); else s.dsMappingSourceCollIs(dsName(rng())); break;
   default: {
      // An existing collection is changed under whatever name it has; a name is drawn only when
      // there is none.
      Kiv::Ptr<Mpls::DownstreamMappingSourceColl> c = s.dsMappingSourceColl();
      randomStep(c ? *c : *s.dsMappingSourceCollIs(dsName(rng())), rng);
   }
   }
}

// A collection "mappings" whose first class holds source 2 as true and source 5 as false reads
// "mappings f0{2+5-n2} n1".
inline std::string state(Mpls::DownstreamMappingSourceColl const& c) {
   std::string out = c.name().str();
   for (unsigned i = 0; i < LabelBindingChurn::fecs; ++i) {
      if (auto m = c.dsMappingSource(LabelBindingChurn::fec(i))) {
         out += " f" + std::to_string(i) + "{";
         for (unsigned k = 0; k < sources; ++k) {
            // A source stored as false prints "-" and an absent one prints nothing, so a replica
            // that confuses the two gives a different text.
            if (m->sourceContains(source(k))) out += std::to_string(k) + (m->source(source(k)) ? "+" : "-");
         }
         // The size is printed next to the listed sources, so an entry outside the fixed list
         // still shows up as a count that doesn't match.
         out += "n" + std::to_string(m->sourceSize()) + "}";
         if (m->parent() != &c || !(m->fwdEqvClass() == LabelBindingChurn::fec(i))) out += "!bad-member";
      }
   }
   return out + " n" + std::to_string(c.dsMappingSourceSize());
}

inline std::string state(Mpls::Api::Status const& s) {
   std::string out = s.name().str() + " range " + Mpls::valueToStrep(s.dynamicLabelRange()).str();
   for (unsigned i = 0; i < clients; ++i) {
      if (auto a = s.labelBlockAllocation(client(i))) {
         out += " " + a->name().str() + "{";
         for (unsigned r = 0; r < requests; ++r) {
            // Membership is tested before the block is fetched, so a request without a block adds
            // nothing to the text.
            if (a->blockContains(request(r))) out += request(r).str() + "=" + a->block(request(r)).stringValue().str();
         }
         out += "}";
         if (a->parent() != &s) out += "!bad-parent";
      }
   }
   for (unsigned i = 0; i < libs; ++i) {
      if (auto l = s.commonLib(lib(i))) {
         out += " lib[" + LabelBindingChurn::state(*l) + "]";
         if (l->parent() != &s) out += "!bad-parent";
      }
   }
   if (auto c = s.dsMappingSourceColl()) {
      out += " ds[" + state(*c) + "]";
      // The collection must name this status as its parent and 0x105 as the attribute holding it;
      // otherwise the marker enters the text.
      if (c->parent() != &s || c->parentAttrId() != 0x105) out += "!bad-parent";
   }
   return out + " n" + std::to_string(s.labelBlockAllocationSize()) + "/" + std::to_string(s.commonLibSize());
}

} // namespace ApiStatusChurn
