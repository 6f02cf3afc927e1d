// A whole segment-routing status tree for the replication tests: sample keys, the tree's full
// state as sorted text lines (scalars, both owned tables with their names and contents, adjacency
// segments with next hops and neighbours, reachability tables with their prefix lists, flags
// tables), and one random change of any part of it. Two trees are equal when their texts are.
// A random change only ever sends what a receiver accepts (flag words within their flags).
#pragma once
#include "sr/Mpls.h"

#include "Kiv/Text.h"
#include "support/AttrLogRecords.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace SrStatusTree {

using namespace Mpls::SegmentRouting;

inline Mpls::RouterId rid(U32 n) { return Mpls::RouterId(Mpls::isis_, n, 0); }
inline Ulvix::IpGenPrefix prefix(char const* text) { return Ulvix::IpGenPrefix(Kiv::String(text)); }
inline AdjacencySegmentKey adjKey(U32 index, bool v6 = false) {
   return AdjacencySegmentKey(SegmentIdentifier(index, false), v6);
}
inline Mpls::FibVia hop(char const* addr, char const* intf = "Ethernet1") {
   return Mpls::FibVia(Ulvix::IpGenAddr(Kiv::String(addr)), Ulvix::IntfId(Kiv::String(intf)));
}

inline std::string hex(std::vector<U8> const& b) {
   std::string s;
   char buf[4];
   for (U8 x : b) {
      std::snprintf(buf, sizeof buf, "%02x", x);
      s += buf;
   }
   return s;
}

template <typename T>
std::string text(T const& v) {
   return Ulvix::valueToStrep(v).str();
}

inline std::string segmentState(AdjacencySegment const& a) {
   std::vector<std::string> hops, ngbs;
   for (auto i = a.nexthopIteratorConst(); i; ++i) {
      hops.push_back(hex(AttrLogTestSupport::bytesOf(i->key())) + (i->value() ? "+" : "-"));
   }
   for (auto i = a.ngbRtridIteratorConst(); i; ++i) ngbs.push_back(i->key().stringValue().str() + (i->value() ? "+" : "-"));
   std::sort(hops.begin(), hops.end());
   std::sort(ngbs.begin(), ngbs.end());
   std::string s = std::to_string(a.key().sid().index()) + (a.key().isIpV6() ? "/6" : "/4") +
                   (a.staticSid() ? " static" : "") + (a.isLan() ? " lan" : "") + " f" +
                   std::to_string(a.flags().value()) + " l" + std::to_string(a.level()) + " " +
                   a.rtrid().stringValue().str() + " fec" + a.fecId().toStrep().str() + " p" +
                   std::to_string(int(a.protectionMode())) + (a.initialized() ? " init" : "");
   for (auto const& h : hops) s += " " + h;
   for (auto const& n : ngbs) s += " " + n;
   return s;
}

// The whole tree as text: the scalars and the owned tables' names first, then every member line
// sorted (member order is the container's, not part of the state).
inline std::string state(Status const& s) {
   std::vector<std::string> lines;
   lines.push_back(s.name().str() + " " + s.routerId().stringValue().str() + " " + s.systemId().stringValue().str() +
                   " " + hex(AttrLogTestSupport::bytesOf(s.labelRange())) + (s.v4FrrEnabled() ? " v4" : "") +
                   (s.v6FrrEnabled() ? " v6" : ""));
   lines.push_back(s.peerReachabilityTable() ? "peer " + s.peerReachabilityTable()->name().str() : "no peer");
   lines.push_back(s.nhIpTable() ? "nhIp " + s.nhIpTable()->name().str() : "no nhIp");
   std::vector<std::string> rest;
   for (auto i = s.localReachabilityIteratorConst(); i; ++i) {
      rest.push_back("local " + text(i->key()) + (i->value() ? "+" : "-"));
   }
   if (auto const& t = s.peerReachabilityTable()) {
      for (auto i = t->ipReachabilityIteratorConst(); i; ++i) {
         std::string l = "reach " + i->key().stringValue().str() + " " + i->value()->routerId().stringValue().str() + ":";
         std::vector<std::string> ps;
         for (auto p = i->value()->prefixIteratorConst(); p; ++p) ps.push_back(text(p->key()) + (p->value() ? "+" : "-"));
         std::sort(ps.begin(), ps.end());
         for (auto const& p : ps) l += " " + p;
         rest.push_back(l);
      }
   }
   if (auto const& t = s.nhIpTable()) {
      for (auto i = t->intfIpToIdIteratorConst(); i; ++i) {
         rest.push_back("nh " + text(i->key()) + " " + i->value().stringValue().str());
      }
   }
   for (auto i = s.adjacencySegmentIteratorConst(); i; ++i) rest.push_back("adj " + segmentState(*i->value()));
   for (auto i = s.pfxSegmentFlagsTableIteratorConst(); i; ++i) {
      std::string l = "flags " + i->key().stringValue().str() + " " + i->value()->routerId().stringValue().str() + ":";
      std::vector<std::string> ms;
      for (auto m = i->value()->pfxSegmentFlagDataIteratorConst(); m; ++m) {
         ms.push_back(text(m->key()) + "=" + std::to_string(m->value().pfxSegmentFlag().value()) + "/" +
                      std::to_string(m->value().level()));
      }
      std::sort(ms.begin(), ms.end());
      for (auto const& m : ms) l += " " + m;
      rest.push_back(l);
   }
   std::sort(rest.begin(), rest.end());
   std::string out;
   for (auto const& l : lines) out += l + "\n";
   for (auto const& l : rest) out += l + "\n";
   return out;
}

// One random change anywhere in the tree: scalars, local reachability, renaming or removing and
// re-creating either owned table, their members, adjacency segments and each of their
// attributes, flags tables and their members.
inline void randomStep(Status& x, std::mt19937& g) {
   static char const* const p[] = {"10.0.0.0/8", "11.0.0.0/8", "12.1.0.0/16", "2001:db8::/32"};
   static char const* const a[] = {"10.0.0.1", "10.0.0.2", "fe80::1"};
   static char const* const names[] = {"sr1", "sr2", "sr3"};
   auto adjacency = [&] { return adjKey(16 + g() % 3, g() % 2); };
   switch (g() % 16) {
   case 0:
      switch (g() % 5) {
      case 0: x.routerIdIs(rid(g() % 3)); break;
      case 1: x.systemIdIs(rid(g() % 3)); break;
      case 2: x.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(16 + g() % 2 * 1000), 100 + g() % 2)); break;
      case 3: x.v4FrrEnabledIs(g() % 2); break;
      default: x.v6FrrEnabledIs(g() % 2); break;
      }
      break;
   case 1: x.localReachabilityIs(prefix(p[g() % 4]), g() % 2); break;
   case 2: x.localReachabilityDel(prefix(p[g() % 4])); break;
   case 3:
      // Another name renames the table (the old one is orphaned); rarely it goes altogether.
      if (g() % 5 == 0) x.peerReachabilityTableDel();
      else x.peerReachabilityTableIs(names[g() % 3]);
      break;
   case 4:
   case 5:
      if (auto t = x.peerReachabilityTable()) {
         switch (g() % 4) {
         case 0: t->ipReachabilityDel(rid(g() % 3)); break;
         case 1:
            if (auto l = t->ipReachability(rid(g() % 3))) l->prefixDel(prefix(p[g() % 4]));
            break;
         default: t->ipReachabilityIs(rid(g() % 3))->prefixIs(prefix(p[g() % 4]), g() % 2); break;
         }
      }
      break;
   case 6:
      if (g() % 5 == 0) x.nhIpTableDel();
      else x.nhIpTableIs(names[g() % 3]);
      break;
   case 7:
      if (auto t = x.nhIpTable()) {
         Ulvix::IpGenAddr const at(Kiv::String(a[g() % 3]));
         if (g() % 3 == 0) t->intfIpToIdDel(at);
         else t->intfIpToIdIs(at, rid(g() % 3));
      }
      break;
   case 8:
   case 9:
   case 10: {
      Kiv::Ptr<AdjacencySegment> s = x.adjacencySegmentIs(adjacency());
      switch (g() % 11) {
      case 0: s->nexthopIs(hop(a[g() % 3], g() % 2 ? "Ethernet1" : "Ethernet2"), g() % 2); break;
      case 1: s->nexthopDel(hop(a[g() % 3])); break;
      case 2: s->ngbRtridIs(rid(g() % 3), g() % 2); break;
      case 3: s->ngbRtridDel(rid(g() % 3)); break;
      case 4: s->staticSidIs(g() % 2); break;
      case 5: s->isLanIs(g() % 2); break;
      case 6: s->flagsIs(AdjacencySegmentFlags(g() % 0x20)); break;
      case 7: s->levelIs(U8(g() % 3)); break;
      case 8: s->rtridIs(rid(g() % 3)); break;
      case 9: s->fecIdIs(Glima::Fib::FecId(g() % 4)); break;
      default:
         s->protectionModeIs(FrrProtectionMode(g() % 3));
         s->initializedIs(g() % 2);
         break;
      }
      break;
   }
   case 11: x.adjacencySegmentDel(adjacency()); break;
   case 12:
   case 13: {
      PfxSegmentFlagsData d;
      d.pfxSegmentFlagIs(PfxSegmentFlags(g() % 0x40));
      d.levelIs(U8(g() % 4));
      x.pfxSegmentFlagsTableIs(rid(g() % 3))->pfxSegmentFlagDataIs(prefix(p[g() % 4]), d);
      break;
   }
   case 14:
      if (auto t = x.pfxSegmentFlagsTable(rid(g() % 3))) t->pfxSegmentFlagDataDel(prefix(p[g() % 4]));
      break;
   default: x.pfxSegmentFlagsTableDel(rid(g() % 3)); break;
   }
}

} // namespace SrStatusTree
