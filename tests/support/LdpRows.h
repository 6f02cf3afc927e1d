// The rows of the shared-memory LDP label binding tables as sorted text lines, read from an owner
// or derived from label binding tables and an advertisement record by the rules the producers
// keep (a filtered FEC is an "LF"/"PF" row, a label held with true an "LL"/"PL" row, a time other
// than 0 and +infinity an "LU"/"PU" row, an identifier held with true an "AD" row), and a random
// change of label binding tables that reports every change through updateProducer. Tests compare
// the lines of the owner with those of the tables on either side.
#pragma once
#include "labelmgr/LabelBindingTable.h"
#include "ldp/LdpLibGlima.h"
#include "ldp/MplsLdpTypes.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace LdpRows {

using Lines = std::vector<std::string>;

inline std::string time(double t) {
   char buf[40];
   std::snprintf(buf, sizeof buf, "%.17g", t);
   return buf;
}

template <typename... T>
std::string line(T const&... parts) {
   std::ostringstream os;
   ((os << parts << ' '), ...);
   std::string s = os.str();
   s.pop_back();
   return s;
}

inline bool publishable(double t) { return !(t == 0) && !(t > std::numeric_limits<double>::max()); }

inline void addTable(Lines& out, Mpls::LabelBindingTable const& t, char const* labelTag, char const* filterTag,
                     char const* timeTag, std::string const& id) {
   auto prefixed = [&](char const* tag) { return id.empty() ? std::string(tag) : std::string(tag) + " " + id; };
   for (auto f = t.filteredFecIteratorConst(); f; ++f) {
      if (f->value()) out.push_back(line(prefixed(filterTag), f->key()));
   }
   for (auto b = t.bindingIteratorConst(); b; ++b) {
      for (auto l = b->value()->mplsLabelIteratorConst(); l; ++l) {
         if (l->value()) out.push_back(line(prefixed(labelTag), b->key(), l->key()));
      }
      if (publishable(b->value()->lastUpdate())) out.push_back(line(prefixed(timeTag), b->key(), time(b->value()->lastUpdate())));
   }
}

// The label binding rows the tables imply (without the advertisement rows).
inline Lines expected(Mpls::LabelBindingTable const* local, Mpls::LabelBindingTableColl const* peers) {
   Lines out;
   if (local) addTable(out, *local, "LL", "LF", "LU", "");
   if (peers) {
      for (auto i = peers->bindingTableIteratorConst(); i; ++i) {
         Mpls::RouterId const& r = i->value()->routerId();
         std::ostringstream id;
         id << Ldp::LdpIdentifier(r.rtrIdValue(), r.lblSpaceValue());
         addTable(out, *i->value(), "PL", "PF", "PU", id.str());
      }
   }
   std::sort(out.begin(), out.end());
   return out;
}

// The advertisement rows a record implies.
inline Lines expected(Ldp::LabelAdvertisementColl const& adv) {
   Lines out;
   for (auto s = adv.advertisedToIteratorConst(); s; ++s) {
      for (auto i = s->value()->identifierIteratorConst(); i; ++i) {
         if (i->value()) out.push_back(line("AD", i->key(), s->key()));
      }
   }
   std::sort(out.begin(), out.end());
   return out;
}

// The label binding rows an owner holds (without localLbtAdvertisedTo).
inline Lines rows(Ldp::LdpGlima::LdpLabelBindingTable const& g) {
   Lines out;
   for (auto i = g.kivLocalLbtLabelTable().iterator(); i; ++i) out.push_back(line("LL", i->key().fwdEqvClass(), i->key().label()));
   for (auto i = g.kivLocalLbtFilteredFecTable().iterator(); i; ++i) out.push_back(line("LF", i->key()));
   for (auto i = g.kivLocalLbtLastUpdateTable().iterator(); i; ++i) out.push_back(line("LU", i->key(), time(i->lastUpdate())));
   for (auto i = g.kivPeerLbtLabelTable().iterator(); i; ++i) {
      out.push_back(line("PL", i->key().ldpIdentifier(), i->key().fwdEqvClass(), i->key().label()));
   }
   for (auto i = g.kivPeerLbtFilteredFecTable().iterator(); i; ++i) out.push_back(line("PF", i->key().ldpIdentifier(), i->key().fwdEqvClass()));
   for (auto i = g.kivPeerLbtLastUpdateTable().iterator(); i; ++i) {
      out.push_back(line("PU", i->key().ldpIdentifier(), i->key().fwdEqvClass(), time(i->lastUpdate())));
   }
   std::sort(out.begin(), out.end());
   return out;
}

inline Lines advertisementRows(Ldp::LdpGlima::LdpLabelBindingTable const& g) {
   Lines out;
   for (auto i = g.kivLocalLbtAdvertisedToTable().iterator(); i; ++i) {
      out.push_back(line("AD", i->key().ldpIdentifier(), i->key().fwdEqvClass()));
   }
   std::sort(out.begin(), out.end());
   return out;
}

inline Mpls::FwdEqvClass fec(unsigned i) {
   return Mpls::FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String("10." + std::to_string(i % 250) + ".0.0/16")));
}
inline Ulvix::MplsLabel label(unsigned i) { return Ulvix::MplsLabel(16 + i); }
inline Mpls::RouterId peer(unsigned i) { return Mpls::RouterId(Mpls::ldp_, 0x0a000001 + i, U16(i % 2)); }
inline Ldp::LdpIdentifier peerId(unsigned i) { return Ldp::LdpIdentifier(0x0a000001 + i, U16(i % 2)); }

// One random change of a table, reported as its writer does (one updateProducer per FEC and
// label touched). `fecs` and `labels` bound the keys used.
inline void randomStep(Mpls::LabelBindingTable& t, std::mt19937& rng, unsigned fecs = 6, unsigned labels = 3) {
   Mpls::FwdEqvClass const f = fec(rng() % fecs);
   Ulvix::MplsLabel const l = label(rng() % labels);
   Ulvix::MplsLabel const none(Ulvix::MplsLabel::null);
   switch (rng() % 8) {
   case 0:
   case 1: t.bindingIs(f)->mplsLabelIs(l, rng() % 5 != 0); t.updateProducer(f, l); break;
   case 2:
      if (auto b = t.binding(f)) {
         b->mplsLabelDel(l);
         t.updateProducer(f, l);
      }
      break;
   case 3: {
      static double const times[] = {0.0, 12.5, -1.0, std::numeric_limits<double>::infinity(), 3.0};
      t.bindingIs(f)->lastUpdateIs(times[rng() % 5]);
      t.updateProducer(f, none);
      break;
   }
   case 4:
      if (auto b = t.bindingDel(f)) {
         t.updateProducer(f, none);
         for (auto i = b->mplsLabelIteratorConst(); i; ++i) t.updateProducer(f, i->key());
      }
      break;
   case 5: t.filteredFecIs(f, rng() % 4 != 0); t.updateProducer(f, none); break;
   case 6: t.filteredFecDel(f); t.updateProducer(f, none); break;
   default: t.updateProducer(f, l); break;
   }
}

inline void randomStep(Mpls::LabelBindingTableColl& c, std::mt19937& rng, unsigned peers = 3) {
   Mpls::RouterId const r = peer(rng() % peers);
   switch (rng() % 12) {
   case 0: c.bindingTableDel(r); break;
   case 1: c.bindingTableIs(r); break;
   default: randomStep(*c.bindingTableIs(r), rng); break;
   }
}

inline void randomStep(Ldp::LabelAdvertisementColl& a, std::mt19937& rng, unsigned fecs = 6, unsigned peers = 4) {
   Mpls::FwdEqvClass const f = fec(rng() % fecs);
   switch (rng() % 7) {
   case 0: a.advertisedToDel(f); break;
   case 1: a.advertisedToIs(f)->identifierDel(peerId(rng() % peers)); break;
   default: a.advertisedToIs(f)->identifierIs(peerId(rng() % peers), rng() % 4 != 0); break;
   }
}

} // namespace LdpRows
