// Test helpers of the static LFIB (Mpls::LfibOrreryStatus): an observer that records every keyed
// notification with the state the observer finds, random changes to all six collections, and a
// text of the whole state, for the entity, loopback and two-process tests.
#pragma once
#include "lfib/MplsLfibStatic.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace LfibStaticChurn {

using Mpls::LfibOrreryStatus;

// Records "<collection> <label> <text of the member, or 'absent'>" for each keyed notification.
class Recorder : public LfibOrreryStatus::NotifieeConst {
public:
   // The order is notifier, registration, activation, so registering and activating act on `s`.
   explicit Recorder(Kiv::Ptr<LfibOrreryStatus> const& s) {
      notifierIs(s);
      isRegisteredNotifieeIs(true);
      hasNotificationActiveIs(true);
   }
   // The body runs before the members go, so the registration ends while `events` still exists.
   ~Recorder() override { isRegisteredNotifieeIs(false); }
   // The handler is told only the label and asks the notifier for the rest. An insert and an
   // update therefore record the same form of line, and a removal shows as "ipLookupVia 16
   // absent".
   void onIpLookupVia(Ulvix::MplsLabel k) override {
      // Both queries are arguments, so the getter runs for a missing label too; `add` then ignores
      // what it answered.
      add("ipLookupVia", k, notifier()->ipLookupViaContains(k), notifier()->ipLookupVia(k));
   }
   void onVlanVia(Ulvix::MplsLabel k) override {
      add("vlanVia", k, notifier()->vlanViaContains(k), notifier()->vlanVia(k));
   }
   void onVlanFloodVia(Ulvix::MplsLabel k) override {
      add("vlanFloodVia", k, notifier()->vlanFloodViaContains(k), notifier()->vlanFloodVia(k));
   }
   void onEthernetSegmentFilterVia(Ulvix::MplsLabel k) override {
      add("ethernetSegmentFilterVia", k, notifier()->ethernetSegmentFilterViaContains(k),
          notifier()->ethernetSegmentFilterVia(k));
   }
   void onExtFecVia(Ulvix::MplsLabel k) override {
      add("extFecVia", k, notifier()->extFecViaContains(k), notifier()->extFecVia(k));
   }
   // One notification stands for the label's whole set, so a change to a single slot records the
   // text of the full set.
   void onMldpStaticViaSet(Ulvix::MplsLabel k) override {
      add("mldpStaticViaSet", k, notifier()->mldpStaticViaSetContains(k), notifier()->mldpStaticViaSet(k));
   }
   std::vector<std::string> events;

private:
   // A template because each collection has its own member type; `valueToStrep` is looked up for
   // the type V at each use.
   template <typename V>
   void add(char const* what, Ulvix::MplsLabel k, bool present, V const& v) {
      events.push_back(std::string(what) + " " + std::to_string(k.value()) + " " +
                       (present ? valueToStrep(v).str() : std::string("absent")));
   }
};

// `hop` is added to the address base: hop 3 gives 0x0a000003, which is 10.0.0.3.
inline Mpls::LfibOrreryMplsVia mplsVia(U32 label, U32 hop, U32 out) {
   return Mpls::LfibOrreryMplsVia(Ulvix::MplsLabel(label), Ulvix::IpGenAddr(Ulvix::IpAddr(0x0a000000 + hop)),
                                  Ulvix::MplsLabelOperation(Ulvix::MplsLabelAction::swap, {Ulvix::MplsLabel(out)}));
}

// `randomStep` indexes this with `rng() % 4` and `vrfs` with `rng() % 3`, so a change of length
// needs the same change there.
inline char const* const intfs[] = {"Ethernet1", "Ethernet2", "Ethernet3/1", "Port-Channel7"};
inline char const* const vrfs[] = {"default", "red", "blue"};
// `state` scans labels 0 to 31, so this can grow to 16 before members drop out of its text.
constexpr U32 labels = 6;   // labels 16 .. 21 in every collection

// One random change: an insert or update, a removal, or (rarely) a clear, of one collection.
inline void randomStep(LfibOrreryStatus& s, std::mt19937& rng) {
   using namespace Mpls;
   Ulvix::MplsLabel const l(16 + rng() % labels);
   U32 const coll = rng() % 6;
   // Of 16 values, 0 clears, 1 to 4 remove and 5 to 15 insert or update, so collections tend to
   // fill.
   U32 const op = rng() % 16;
   if (op == 0) {
      switch (coll) {
      case 0: s.ipLookupViaDelAll(); break;
      case 1: s.vlanViaDelAll(); break;
      case 2: s.vlanFloodViaDelAll(); break;
      case 3: s.ethernetSegmentFilterViaDelAll(); break;
      case 4: s.extFecViaDelAll(); break;
      default: s.mldpStaticViaSetDelAll(); break;
      }
      return;
   }
   // Nothing checks that `l` is stored, so removing an absent label is among the steps.
   if (op < 5) {
      switch (coll) {
      case 0: s.ipLookupViaDel(l); break;
      case 1: s.vlanViaDel(l); break;
      case 2: s.vlanFloodViaDel(l); break;
      case 3: s.ethernetSegmentFilterViaDel(l); break;
      case 4: s.extFecViaDel(l); break;
      default: s.mldpStaticViaSetDel(l); break;
      }
      return;
   }
   switch (coll) {
   case 0: s.ipLookupViaIs(LfibOrreryIpLookupVia(l, L3::VrfName(vrfs[rng() % 3]), PayloadType(rng() % 6))); break;
   // Gives 1 to 4094, leaving out 0 and 4095, which 802.1Q reserves.
   case 1: s.vlanViaIs(LfibOrreryVlanVia(l, Bridging::VlanId(U16(1 + rng() % 4094)), LfibFlag(rng() & 1))); break;
   case 2: s.vlanFloodViaIs(LfibOrreryVlanFloodVia(l, Bridging::VlanId(U16(1 + rng() % 8)), LfibFlag(rng() & 1))); break;
   case 3:
      s.ethernetSegmentFilterViaIs(LfibOrreryEthernetSegmentFilterVia(l, Ulvix::IntfId(Kiv::String(intfs[rng() % 4]))));
      break;
   case 4: {
      LfibOrreryExtFecVia v(l, Glima::Fib::FecId(rng() % 5), Ulvix::MplsLabelAction(rng() % 5));
      v.payloadTypeIs(PayloadType(rng() % 6));
      s.extFecViaIs(v);
      break;
   }
   default: {
      // A set grown from the stored one: one slot at or below its count replaced or emptied.
      LfibOrreryStaticMldpViaSet v = s.mldpStaticViaSet(l);
      // An absent label starts from an empty set built with `l`, whatever the getter answered for
      // it.
      if (!s.mldpStaticViaSetContains(l)) v = LfibOrreryStaticMldpViaSet(l);
      // With 3 vias the index is 0 to 3, where 3 is the next free slot; from 7 vias on it stays
      // within 0 to 7.
      U8 const idx = U8(rng() % (std::min<U32>(v.viaCount_(), 7) + 1));
      if (rng() % 4 == 0) v.mplsViaDel(LfibOrreryViaIndexRange(idx));
      else v.mplsViaIs(LfibOrreryViaIndexRange(idx), mplsVia(l.value(), rng() % 4, 100 + rng() % 3));
      // The set is stored after a deletion too, so a set without vias can go in.
      s.mldpStaticViaSetIs(v);
      break;
   }
   }
}

// The whole state, collection by collection in label order.
inline std::string state(LfibOrreryStatus const& s) {
   std::string out = s.name().str();
   // The range is wider than the labels `randomStep` uses, so a member stored under a wrong label
   // below 32 shows up as well.
   for (U32 i = 0; i < 32; ++i) {
      Ulvix::MplsLabel const l(i);
      auto one = [&](char const* what, bool present, auto const& v) {
         if (present) out += std::string("\n") + what + " " + valueToStrep(v).str();
      };
      // Lines are grouped by label: all six collections of label 16 come before any of label 17.
      one("ip", s.ipLookupViaContains(l), s.ipLookupVia(l));
      one("vlan", s.vlanViaContains(l), s.vlanVia(l));
      one("flood", s.vlanFloodViaContains(l), s.vlanFloodVia(l));
      one("esf", s.ethernetSegmentFilterViaContains(l), s.ethernetSegmentFilterVia(l));
      one("fec", s.extFecViaContains(l), s.extFecVia(l));
      one("mldp", s.mldpStaticViaSetContains(l), s.mldpStaticViaSet(l));
   }
   // The sizes also count members with labels above 31, which the scan does not reach, so such a
   // member still changes the text.
   out += "\nsizes " + std::to_string(s.ipLookupViaSize()) + " " + std::to_string(s.vlanViaSize()) + " " +
          std::to_string(s.vlanFloodViaSize()) + " " + std::to_string(s.ethernetSegmentFilterViaSize()) + " " +
          std::to_string(s.extFecViaSize()) + " " + std::to_string(s.mldpStaticViaSetSize());
   return out;
}

} // namespace LfibStaticChurn
