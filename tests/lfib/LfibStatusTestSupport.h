// What the LFIB status tests share: a sample entry per table (keys of the table's own via kind,
// so the checks pass), a traits class per table naming its accessors, a recording observer that
// logs every handler of both owners in call order, the counters of a table read from the
// process's Thrum registry, and the test of an LFIB that is one whole.
#pragma once
#include "lfib/LfibTestValues.h"
#include "lfib/MplsLfib.h"

#include "Kiv/Text.h"
#include "Thrum/Writer.h"

#include <exception>
#include <map>
#include <string>
#include <vector>

namespace LfibStatusTest {

using namespace LfibTest;

inline Mpls::RouteKey routeKey(U32 i) { return Mpls::RouteKey::fromLabel(Ulvix::MplsLabel(16 + i)); }
inline Mpls::LfibViaKey keyOf(Mpls::LfibViaType type, U32 i) { return viaKey(1, type, i + 1); }
inline Mpls::LfibDot1qTagToVlanKey mapKey(U32 i) { return Mpls::LfibDot1qTagToVlanKey(Mpls::LFib::Source(1), i + 1); }

// Entry i of each table; `v` varies the part that is not the key (a replacement of entry i).
inline Mpls::LfibRoute routeEntry(U32 i, U32 v = 0) {
   return Mpls::LfibRoute(routeKey(i), viaSetKey(1, i + 1, 1), Mpls::LFib::Source(1), Mpls::FwdEqvClass(),
                          Mpls::RouteMetric(static_cast<U8>(v)));
}
inline Mpls::LfibViaSet viaSetEntry(U32 i, U32 v = 0) {
   Mpls::LfibViaSet s(viaSetKey(1, i + 1, 1));
   for (U32 p = 0; p <= v % 3; ++p) s.viaKeyIs(Mpls::LfibViaIndexRange(static_cast<U8>(p)), keyOf(Mpls::viaTypeMplsIp_, p));
   return s;
}
inline Mpls::LfibMplsVia mplsEntry(U32 i, U32 v = 0) { return mplsVia(keyOf(Mpls::viaTypeMplsIp_, i), v + 1); }
inline Mpls::LfibPwVia pwEntry(U32 i, U32 v = 0) {
   Mpls::LfibPwVia p(keyOf(Mpls::viaTypeMplsPseudowire_, i), intf("Ethernet1"));
   p.controlWordPresentIs(v % 2 == 1);
   return p;
}
inline Mpls::LfibIpLookupVia ipEntry(U32 i, U32 v = 0) {
   return Mpls::LfibIpLookupVia(keyOf(Mpls::viaTypeIpLookup_, i), L3::VrfName(v ? "red" : "blue"), Mpls::PayloadType());
}
inline Mpls::LfibVlanVia vlanEntry(U32 i, U32 v = 0) {
   return Mpls::LfibVlanVia(keyOf(Mpls::viaTypeVlan_, i), Bridging::VlanId(static_cast<U16>(10 + v)), Mpls::LfibFlag(0));
}
inline Mpls::LfibEvpnVlanAwareVia evpnVlanAwareEntry(U32 i, U32 v = 0) {
   return Mpls::LfibEvpnVlanAwareVia(keyOf(Mpls::viaTypeEvpnVlanAware_, i), mapKey(v), Mpls::LfibFlag(0));
}
inline Mpls::LfibEvpnEthernetSegmentFilterVia esFilterEntry(U32 i, U32 v = 0) {
   return Mpls::LfibEvpnEthernetSegmentFilterVia(keyOf(Mpls::viaTypeEvpnEthernetSegment_, i),
                                                 intf(v ? "Ethernet2" : "Ethernet3"));
}
inline Mpls::LfibEvpnVlanFloodVia vlanFloodEntry(U32 i, U32 v = 0) {
   return Mpls::LfibEvpnVlanFloodVia(keyOf(Mpls::viaTypeEvpnVlanFlood_, i), Bridging::VlanId(static_cast<U16>(20 + v)),
                                     Mpls::LfibFlag(0));
}
inline Mpls::LfibEvpnVlanAwareFloodVia vlanAwareFloodEntry(U32 i, U32 v = 0) {
   return Mpls::LfibEvpnVlanAwareFloodVia(keyOf(Mpls::viaTypeEvpnVlanAwareFlood_, i), mapKey(v), Mpls::LfibFlag(1));
}
inline Mpls::LfibExtFecVia extFecEntry(U32 i, U32 v = 0) {
   return Mpls::LfibExtFecVia(keyOf(Mpls::viaTypeExternalFec_, i), Glima::Fib::FecId(1000 + v), Ulvix::MplsLabelAction::pop);
}
inline Mpls::LfibDot1qTagToVlanComposite compositeEntry(U32 i, U32 v = 0) {
   return Mpls::LfibDot1qTagToVlanComposite(
      Mpls::LfibDot1qTagToVlanCompositeKey(mapKey(0), Bridging::VlanId(static_cast<U16>(i + 1))),
      Bridging::VlanIdOrNone(static_cast<U16>(100 + v)));
}
inline Mpls::RouteInfo infoEntry(U32 i, U32 v = 0) {
   Mpls::RouteInfo r(routeKey(i));
   r.statusIs(static_cast<Mpls::LfibHwProgrammingReturnCode>(v % 4));
   return r;
}

template <typename K>
std::string text(K const& k) {
   return valueToStrep(k).str();
}

// One table of an owner: its attribute name, entries and accessors.
#define LFIB_TABLE(Traits, OwnerT, attr, Cap, make)                                                           \
   struct Traits {                                                                                             \
      using Owner = OwnerT;                                                                                    \
      using Value = decltype(make(0));                                                                         \
      using Key = std::decay_t<decltype(make(0).key())>;                                                       \
      static constexpr char const* name = #attr;                                                               \
      static Value entry(U32 i, U32 v = 0) { return make(i, v); }                                             \
      static Key key(U32 i) { return make(i).key(); }                                                          \
      static void is(Owner& o, Value const& v) { o.attr##Is(v); }                                             \
      static Value del(Owner& o, Key const& k) { return o.attr##Del(k); }                                      \
      static void delAll(Owner& o) { o.attr##DelAll(); }                                                       \
      static void commit(Owner& o, Value const* v) { o.attr##Commit(v); }                                      \
      static void notify(Owner& o, Key const& k) { o.attr##Notify(k); }                                        \
      static void notifyCollection(Owner& o) { o.attr##NotifyCollection(); }                                  \
      static void notifyMountStatus(Owner& o) { o.attr##NotifyMountStatus(); }                                 \
      static Value lookup(Owner const& o, Key const& k) { return o.attr(k); }                                  \
      static U32 members(Owner const& o) { return o.attr##Members(); }                                         \
      static auto& table(Owner& o) { return o.kiv##Cap##Table(); }                                             \
   }
LFIB_TABLE(LfibRouteT, Mpls::LfibStatus, lfibRoute, LfibRoute, routeEntry);
LFIB_TABLE(ViaSetT, Mpls::LfibStatus, viaSet, ViaSet, viaSetEntry);
LFIB_TABLE(MplsViaT, Mpls::LfibStatus, mplsVia, MplsVia, mplsEntry);
LFIB_TABLE(PwViaT, Mpls::LfibStatus, pwVia, PwVia, pwEntry);
LFIB_TABLE(IpLookupViaT, Mpls::LfibStatus, ipLookupVia, IpLookupVia, ipEntry);
LFIB_TABLE(VlanViaT, Mpls::LfibStatus, vlanVia, VlanVia, vlanEntry);
LFIB_TABLE(EvpnVlanAwareViaT, Mpls::LfibStatus, evpnVlanAwareVia, EvpnVlanAwareVia, evpnVlanAwareEntry);
LFIB_TABLE(EsFilterViaT, Mpls::LfibStatus, evpnEthernetSegmentFilterVia, EvpnEthernetSegmentFilterVia, esFilterEntry);
LFIB_TABLE(VlanFloodViaT, Mpls::LfibStatus, evpnVlanFloodVia, EvpnVlanFloodVia, vlanFloodEntry);
LFIB_TABLE(VlanAwareFloodViaT, Mpls::LfibStatus, evpnVlanAwareFloodVia, EvpnVlanAwareFloodVia, vlanAwareFloodEntry);
LFIB_TABLE(ExtFecViaT, Mpls::LfibStatus, extFecVia, ExtFecVia, extFecEntry);
LFIB_TABLE(CompositeT, Mpls::LfibStatus, dot1qTagToVlanComposite, Dot1qTagToVlanComposite, compositeEntry);
LFIB_TABLE(UnprogrammedRouteT, Mpls::LfibHwStatus, unprogrammedRoute, UnprogrammedRoute, infoEntry);
#undef LFIB_TABLE

// Logs every handler: "<attribute>(<key text>)" for a keyed one, "<attribute>*" for kivImmediate.
class Recorder : public Mpls::LfibStatus::NotifieeConst {
public:
   std::vector<std::string> log;
   void add(char const* a, std::string const& k) { log.push_back(std::string(a) + "(" + k + ")"); }
#define LFIB_RECORD(Attr, attr, K)                                                                             \
   void on##Attr(K const& k) override { add(#attr, text(k)); }                                                 \
   void on##Attr##kivImmediate() override { log.push_back(#attr "*"); }
   LFIB_RECORD(LfibRoute, lfibRoute, Mpls::RouteKey)
   LFIB_RECORD(ViaSet, viaSet, Mpls::LfibViaSetKey)
   LFIB_RECORD(MplsVia, mplsVia, Mpls::LfibViaKey)
   LFIB_RECORD(PwVia, pwVia, Mpls::LfibViaKey)
   LFIB_RECORD(IpLookupVia, ipLookupVia, Mpls::LfibViaKey)
   LFIB_RECORD(VlanVia, vlanVia, Mpls::LfibViaKey)
   LFIB_RECORD(EvpnVlanAwareVia, evpnVlanAwareVia, Mpls::LfibViaKey)
   LFIB_RECORD(EvpnEthernetSegmentFilterVia, evpnEthernetSegmentFilterVia, Mpls::LfibViaKey)
   LFIB_RECORD(EvpnVlanFloodVia, evpnVlanFloodVia, Mpls::LfibViaKey)
   LFIB_RECORD(EvpnVlanAwareFloodVia, evpnVlanAwareFloodVia, Mpls::LfibViaKey)
   LFIB_RECORD(ExtFecVia, extFecVia, Mpls::LfibViaKey)
   LFIB_RECORD(Dot1qTagToVlanComposite, dot1qTagToVlanComposite, Mpls::LfibDot1qTagToVlanCompositeKey)
#undef LFIB_RECORD
   void onDot1qTagToVlanColl(Mpls::LfibDot1qTagToVlanKey const& k) override { add("dot1qTagToVlanColl", text(k)); }
   void onDot1qTagToVlanCollkivImmediate() override { log.push_back("dot1qTagToVlanColl*"); }
};

class HwRecorder : public Mpls::LfibHwStatus::NotifieeConst {
public:
   std::vector<std::string> log;
   void onUnprogrammedRoute(Mpls::RouteKey const& k) override { log.push_back("unprogrammedRoute(" + text(k) + ")"); }
   void onUnprogrammedRoutekivImmediate() override { log.push_back("unprogrammedRoute*"); }
};

template <typename Owner>
struct RecorderOf {
   using Type = Recorder;
};
template <>
struct RecorderOf<Mpls::LfibHwStatus> {
   using Type = HwRecorder;
};

// Binds and registers an observer.
template <typename R, typename Owner>
Kiv::Ptr<R> observe(Kiv::Ptr<Owner> const& owner) {
   Kiv::Ptr<R> r = Kiv::allocate<R>();
   r->notifierIs(owner);
   r->isRegisteredNotifieeIs(true);
   return r;
}

// The same without counting as a reference to the owner (the owner may go first).
template <typename R, typename Owner>
Kiv::Ptr<R> observeWeakly(Kiv::Ptr<Owner> const& owner) {
   Kiv::Ptr<R> r = Kiv::allocate<R>();
   r->isWeakNotifierIs(true);
   r->notifierIs(owner);
   r->isRegisteredNotifieeIs(true);
   return r;
}

// The Is, Del and Notify counters of table `name` registered last under those names.
inline std::vector<U64> counters(std::string const& name) {
   std::vector<U64> out;
   for (char const* suffix : {"Is", "Del", "Notify"}) {
      std::vector<U64> const v = Thrum::writer().values(name + suffix);
      out.push_back(v.empty() ? ~U64(0) : v.back());
   }
   return out;
}

// Whether the via under `k` is stored in the table of its kind (false for a kind without one).
inline bool viaPresent(Mpls::LfibStatus const& s, Mpls::LfibViaKey const& k) {
   switch (k.viaType()) {
   case Mpls::viaTypeMplsIp_: return s.mplsViaContains(k);
   case Mpls::viaTypeMplsPseudowire_: return s.pwViaContains(k);
   case Mpls::viaTypeIpLookup_: return s.ipLookupViaContains(k);
   case Mpls::viaTypeVlan_: return s.vlanViaContains(k);
   case Mpls::viaTypeEvpnVlanAware_: return s.evpnVlanAwareViaContains(k);
   case Mpls::viaTypeEvpnEthernetSegment_: return s.evpnEthernetSegmentFilterViaContains(k);
   case Mpls::viaTypeEvpnVlanFlood_: return s.evpnVlanFloodViaContains(k);
   case Mpls::viaTypeEvpnVlanAwareFlood_: return s.evpnVlanAwareFloodViaContains(k);
   case Mpls::viaTypeExternalFec_: return s.extFecViaContains(k);
   default: return false;
   }
}

// What keeps an LFIB from being one whole, or empty when nothing does: a route whose via set is
// absent or names an absent via; a via set named by no route or by two; a via of the MPLS,
// pseudowire or external-FEC table named by no via set or by two, or stored under a key of
// another kind; a route or via set the status's checks refuse.
inline std::string wholeDefect(Mpls::LfibStatus const& s) {
   std::map<std::string, int> setUses, viaUses;
   for (auto i = s.kivLfibRouteTable().iterator(); i; ++i) {
      Mpls::LfibRoute const r = *i;
      Mpls::LfibViaSet const vs = s.viaSet(r.viaSetKey());
      if (vs == Mpls::LfibViaSet()) return "route " + text(r.key()) + " names an absent via set";
      ++setUses[text(vs.key())];
      for (U32 p = 0; p < vs.viaKeySize(); ++p) {
         Mpls::LfibViaKey const k = vs.viaKey(Mpls::LfibViaIndexRange(static_cast<U8>(p)));
         if (k == Mpls::LfibViaKey()) continue;
         if (!viaPresent(s, k)) return "route " + text(r.key()) + " names an absent via " + text(k);
         ++viaUses[text(k)];
      }
      try {
         s.handleRoute(r.key());
         s.handleViaSet(vs.key());
      } catch (std::exception const& e) {
         return e.what();
      }
   }
   for (auto i = s.kivViaSetTable().iterator(); i; ++i) {
      if (setUses[text(i->key())] != 1) return "via set " + text(i->key()) + " named by " + std::to_string(setUses[text(i->key())]);
   }
   auto const vias = [&](auto const& table, Mpls::LfibViaType kind) -> std::string {
      for (auto i = table.iterator(); i; ++i) {
         if (i->key().viaType() != kind) return "via " + text(i->key()) + " in the table of another kind";
         if (viaUses[text(i->key())] != 1) return "via " + text(i->key()) + " named by " + std::to_string(viaUses[text(i->key())]);
      }
      return std::string();
   };
   for (std::string const& d : {vias(s.kivMplsViaTable(), Mpls::viaTypeMplsIp_), vias(s.kivPwViaTable(), Mpls::viaTypeMplsPseudowire_),
                                vias(s.kivExtFecViaTable(), Mpls::viaTypeExternalFec_)})
      if (!d.empty()) return d;
   return std::string();
}

} // namespace LfibStatusTest
