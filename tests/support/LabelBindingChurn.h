// Random changes of the label binding tables (Mpls::LabelBindingTableColl, its tables and their
// label sets, and the common-library entries Mpls::CommonLib that own one of each) and of the label advertisements (Ldp::LabelAdvertisementColl and its identifier
// sets), and a text of their whole state, for the replication tests: a writer applies
// randomStep and a test compares state() of the writer and of its replica. Keys come from small
// fixed lists, so the text reads them in one order whatever the hash maps' order.
#pragma once
#include "labelmgr/LabelBindingTable.h"
#include "labelmgr/Mpls.h"
#include "ldp/MplsLdpTypes.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace LabelBindingChurn {

inline Mpls::FwdEqvClass fec(unsigned i) {
   static char const* const prefixes[] = {"10.0.0.0/8", "10.1.0.0/16", "192.168.1.0/24", "172.16.0.0/12",
                                          "10.9.9.9/32"};
   return Mpls::FwdEqvClass(Ulvix::IpGenPrefix(Kiv::String(prefixes[i % 5])));
}
// state() walks the indexes below this, so it must match the length of the prefix list. A FEC
// beyond it would show only in the sizes.
inline constexpr unsigned fecs = 5;

// Three router ids, two of them differing only in their protocol.
inline Mpls::RouterId routerId(unsigned i) {
   switch (i % 3) {
   case 0: return Mpls::RouterId(Mpls::ldp_, 0x01010101, 0);
   case 1: return Mpls::RouterId(Mpls::isis_, 0x01010101, 0);
   default: return Mpls::RouterId(Mpls::ldp_, 0x02020202, 7);
   }
}
inline constexpr unsigned routerIds = 3;

// The label space follows the parity of i, which i % 4 preserves, so there are exactly four
// identifiers: 6 and 2 both give 0x0a000003 with label space 0.
inline Ldp::LdpIdentifier peer(unsigned i) { return Ldp::LdpIdentifier(0x0a000001 + i % 4, U16(i % 2)); }
inline constexpr unsigned peers = 4;

// Labels 16 to 19, just above the range that MPLS reserves.
inline Ulvix::MplsLabel label(unsigned i) { return Ulvix::MplsLabel(16 + i % 4); }
inline constexpr unsigned labels = 4;

// One random change of a label set.
inline void randomStep(Mpls::FecLabelSet& s, std::mt19937& rng) {
   switch (rng() % 6) {
   case 0: s.labelSourceIs(Mpls::LabelSource(1 + rng() % 2)); break;
   case 1:
   // About one label in four is held with false, which state() shows as "-", unlike a label that
   // is absent.
   case 2: s.mplsLabelIs(label(rng()), rng() % 4 != 0); break;
   case 3: s.mplsLabelDel(label(rng())); break;
   // Times run from 0 to 3.5 in halves, which a double holds exactly, so text() prints them
   // without rounding.
   case 4: s.lastUpdateIs(double(rng() % 8) / 2); break;
   // Clearing the set needs a second draw, about 1 step in 48, so that sets have time to fill.
   default: if (rng() % 8 == 0) s.mplsLabelDelAll(); break;
   }
}

// One random change of a label binding table.
inline void randomStep(Mpls::LabelBindingTable& t, std::mt19937& rng) {
   Mpls::FwdEqvClass const f = fec(rng());
   switch (rng() % 8) {
   case 0: t.bindingIs(f); break;
   case 1: t.bindingDel(f); break;
   case 2:
   case 3: randomStep(*t.bindingIs(f), rng); break;
   case 4: t.filteredFecIs(f, rng() % 4 != 0); break;
   case 5: t.filteredFecDel(f); break;
   // Called with a random label whether or not the table holds it; state() shows the table's last
   // FEC, last label and change count.
   case 6: t.updateProducer(f, label(rng())); break;
   default: t.changeCntInc(U8(rng() % 3)); break;
   }
}

// Seven draws in ten go down into one table; clearing the whole collection takes two draws and
// comes about once in 100 steps.
inline void randomStep(Mpls::LabelBindingTableColl& c, std::mt19937& rng) {
   Mpls::RouterId const r = routerId(rng());
   switch (rng() % 10) {
   case 0: c.bindingTableIs(r); break;
   case 1: c.bindingTableDel(r); break;
   case 2: if (rng() % 10 == 0) c.bindingTableDelAll(); break;
   default: randomStep(*c.bindingTableIs(r), rng); break;
   }
}

// The peer collections' names.
inline Kiv::Name peerCollName(unsigned i) { return Kiv::Name(i % 2 ? "peers" : "neighbours"); }

inline void randomStep(Mpls::CommonLib& l, std::mt19937& rng) {
   switch (rng() % 10) {
   case 0: l.localLabelBindingTableIs(routerId(rng())); break;
   case 1: l.localLabelBindingTableDel(); break;
   case 2: l.peerLabelBindingTableCollIs(peerCollName(rng())); break;
   case 3: if (rng() % 3 == 0) l.peerLabelBindingTableCollDel(); break;
   case 4:
   case 5:
   // A table already held is asked for by its own router id, so this step changes its contents and
   // not its identity. A random id is drawn only when there is none; case 0 is the one that may
   // ask for another id.
   case 6: randomStep(*l.localLabelBindingTableIs(l.localLabelBindingTable() ? l.localLabelBindingTable()->routerId() : routerId(rng())), rng); break;
   // The same holds for the collection's name, with case 2 asking for a random one.
   default: randomStep(*l.peerLabelBindingTableCollIs(l.peerLabelBindingTableColl() ? l.peerLabelBindingTableColl()->name() : peerCollName(rng())), rng); break;
   }
}

inline void randomStep(Ldp::LabelAdvertisementColl& c, std::mt19937& rng) {
   Mpls::FwdEqvClass const f = fec(rng());
   switch (rng() % 8) {
   case 0: c.advertisedToIs(f); break;
   case 1: c.advertisedToDel(f); break;
   case 2: if (rng() % 10 == 0) c.advertisedToDelAll(); break;
   // The set is reached through advertisedToIs, so even a removal works on a set for f, and an
   // empty set can be part of the compared state.
   case 3: c.advertisedToIs(f)->identifierDel(peer(rng())); break;
   case 4: if (rng() % 4 == 0) c.advertisedToIs(f)->identifierDelAll(); break;
   default: c.advertisedToIs(f)->identifierIs(peer(rng()), rng() % 4 != 0); break;
   }
}

inline std::string text(double d) {
   char buf[32];
   std::snprintf(buf, sizeof buf, "%g", d);
   return buf;
}

// Labels are looked up in index order, not iterated. With 16 held true and 18 held false the text
// has "16+ 18-" and ends in "n2"; a label outside the fixed list would raise only that count.
inline std::string state(Mpls::FecLabelSet const& s) {
   std::string out = "{src" + std::to_string(s.labelSource()) + " t" + text(s.lastUpdate()) +
                     " name'" + s.name().str() + "'";
   for (unsigned i = 0; i < labels; ++i) {
      if (s.mplsLabelContains(label(i))) out += " " + std::to_string(label(i).value()) + (s.mplsLabel(label(i)) ? "+" : "-");
   }
   return out + " n" + std::to_string(s.mplsLabelSize()) + "}";
}

inline std::string state(Mpls::LabelBindingTable const& t) {
   std::string out = "[" + Mpls::valueToStrep(t.routerId()).str() + " last " +
                     Mpls::valueToStrep(t.lastFwdEqvClass()).str() + "/" +
                     std::to_string(t.lastLabel().value()) + "/" + std::to_string(t.changeCnt());
   for (unsigned i = 0; i < fecs; ++i) {
      Mpls::FwdEqvClass const f = fec(i);
      if (auto s = t.binding(f)) {
         out += " b" + std::to_string(i) + state(*s);
         // Object addresses differ between a writer and its replica, so the parent link is checked
         // here and only a mark goes into the text.
         if (s->fwdEqvClass() != f || s->parent() != &t) out += "!bad-member";
      }
      if (t.filteredFecContains(f)) out += " f" + std::to_string(i) + (t.filteredFec(f) ? "+" : "-");
   }
   return out + " n" + std::to_string(t.bindingSize()) + "/" + std::to_string(t.filteredFecSize()) + "]";
}

// Tables appear in routerId() order, and absent ones leave no text. The closing size reveals a
// table whose key is not among the three.
inline std::string state(Mpls::LabelBindingTableColl const& c) {
   std::string out = c.name().str();
   for (unsigned i = 0; i < routerIds; ++i) {
      if (auto t = c.bindingTable(routerId(i))) {
         out += " " + state(*t);
         if (t->parent() != &c) out += "!bad-parent";
      }
   }
   return out + " n" + std::to_string(c.bindingTableSize());
}

inline std::string state(Mpls::CommonLib const& l) {
   std::string out = l.name().str() + " local";
   if (auto t = l.localLabelBindingTable()) {
      out += " " + state(*t);
      // The parent pointer alone would not tell the two members of l apart, so the attribute id is
      // checked too: 0x102 here, 0x103 for the peer collection.
      if (t->parent() != &l || t->parentAttrId() != 0x102) out += "!bad-parent";
   }
   out += " peers";
   if (auto c = l.peerLabelBindingTableColl()) {
      out += " " + state(*c);
      if (c->parent() != &l || c->parentAttrId() != 0x103) out += "!bad-parent";
   }
   return out;
}

inline std::string state(Ldp::LdpIdentifierSet const& s) {
   std::string out = "{";
   for (unsigned i = 0; i < peers; ++i) {
      if (s.identifierContains(peer(i))) out += " p" + std::to_string(i) + (s.identifier(peer(i)) ? "+" : "-");
   }
   return out + " n" + std::to_string(s.identifierSize()) + "}";
}

// An entry is written by its FEC index: a set for fec(2) holding only peer(1) with true reads "a2{
// p1+ n1}". A FEC with an empty set still appears, as "{ n0}", and so differs from one with no
// set.
inline std::string state(Ldp::LabelAdvertisementColl const& c) {
   std::string out = c.name().str();
   for (unsigned i = 0; i < fecs; ++i) {
      if (auto s = c.advertisedTo(fec(i))) {
         out += " a" + std::to_string(i) + state(*s);
         if (s->fwdEqvClass() != fec(i) || s->parent() != &c) out += "!bad-member";
      }
   }
   return out + " n" + std::to_string(c.advertisedToSize());
}

} // namespace LabelBindingChurn
