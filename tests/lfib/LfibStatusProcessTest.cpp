// The LFIB status across processes: a follower process mounts one status as reader and one as
// shadow (keyshadow for the two variable-size tables) before the writer exists; this process
// then mounts the writer's status and writes routes, via sets and vias of every kind through the
// accessors (a commit, removals and a DelAll among them). Both followers attach once the writer
// mounts and end with the writer's contents; the shadow's observers hear every key; a via under
// a key of the wrong kind raises in the writer only; a shadow mount of the via-set table is
// refused with its text.
#include "lfib/LfibStatusTestSupport.h"

#include "Kiv/Exception.h"
#include "Tolo/EventLoop.h"
#include "Tolo/Exception.h"
#include "support/EngineTestSupport.h"
#include "support/TableMount.h"
#include "support/TableProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace LfibStatusTest;
using TableProcessSupport::attached;
using TableProcessSupport::FollowerEnd;
using TableProcessSupport::runUntil;

namespace {

// What the writer leaves in each table, and the one wrong-kind via it writes last.
struct Final {
   std::vector<Mpls::LfibRoute> routes;
   std::vector<Mpls::LfibViaSet> viaSets;
   std::vector<Mpls::LfibMplsVia> mpls;
   std::vector<Mpls::LfibPwVia> pw;
   std::vector<Mpls::LfibIpLookupVia> ip;
   std::vector<Mpls::LfibVlanVia> vlan;
   std::vector<Mpls::LfibEvpnVlanFloodVia> flood;
   std::vector<Mpls::LfibExtFecVia> extFec;
   std::vector<Mpls::LfibDot1qTagToVlanComposite> rows;
};

Mpls::LfibMplsVia wrongKind() { return mplsVia(keyOf(Mpls::viaTypeMplsPseudowire_, 77)); }

Mpls::LfibViaSet bigSet(U32 i) {
   Mpls::LfibViaSet s(viaSetKey(1, i + 1, 1));
   U32 const n = i == 0 ? 128 : i * 7;
   for (U32 p = 0; p < n; ++p) s.viaKeyIs(Mpls::LfibViaIndexRange(static_cast<U8>(p)), keyOf(Mpls::viaTypeMplsIp_, p));
   return s;
}

Final finalContents() {
   Final f;
   for (U32 i = 0; i < 20; ++i)
      if (i != 5) f.routes.push_back(routeEntry(i));
   for (U32 i = 0; i < 10; ++i) f.viaSets.push_back(bigSet(i));
   for (U32 i = 0; i < 30; ++i) f.mpls.push_back(mplsEntry(i, i == 3 ? 9 : 0));
   f.mpls.push_back(wrongKind());
   for (U32 i = 10; i < 12; ++i) f.pw.push_back(pwEntry(i));
   for (U32 i = 0; i < 10; ++i) f.ip.push_back(ipEntry(i, i % 2));
   for (U32 i = 0; i < 5; ++i) f.vlan.push_back(vlanEntry(i));
   for (U32 i = 0; i < 3; ++i) f.flood.push_back(vlanFloodEntry(i));
   for (U32 i = 0; i < 3; ++i) f.extFec.push_back(extFecEntry(i));
   for (U32 i = 0; i < 4; ++i) f.rows.push_back(compositeEntry(i));
   return f;
}

// Returns the text of the wrong-kind via's refusal ("" when nothing was raised).
std::string writeAll(Mpls::LfibStatus& s, std::function<void()> const& turn) {
   for (U32 i = 0; i < 20; ++i) s.lfibRouteIs(routeEntry(i));
   s.lfibRouteDel(routeKey(5));
   for (U32 i = 0; i < 10; ++i) s.viaSetIs(bigSet(i));
   turn();
   for (U32 i = 0; i < 30; ++i) s.mplsViaIs(mplsEntry(i));
   auto* place = s.kivMplsViaTable().directWrite(keyOf(Mpls::viaTypeMplsIp_, 3));
   *place = mplsEntry(3, 9);
   s.mplsViaCommit(place);
   for (U32 i = 0; i < 5; ++i) s.pwViaIs(pwEntry(i));
   turn();
   s.pwViaDelAll();
   for (U32 i = 10; i < 12; ++i) s.pwViaIs(pwEntry(i));
   for (U32 i = 0; i < 10; ++i) s.ipLookupViaIs(ipEntry(i, i % 2));
   for (U32 i = 0; i < 5; ++i) s.vlanViaIs(vlanEntry(i));
   for (U32 i = 0; i < 3; ++i) s.evpnVlanFloodViaIs(vlanFloodEntry(i));
   for (U32 i = 0; i < 3; ++i) s.extFecViaIs(extFecEntry(i));
   for (U32 i = 0; i < 4; ++i) s.dot1qTagToVlanCompositeIs(compositeEntry(i));
   turn();
   try {
      s.mplsViaIs(wrongKind());
   } catch (Kiv::InternalException const& e) {
      return e.what();
   }
   return "";
}

template <typename Values, typename Lookup>
bool holds(Values const& expected, U32 members, Lookup&& lookup) {
   if (members != expected.size()) return false;
   for (auto const& v : expected)
      if (!(lookup(v.key()) == v)) return false;
   return true;
}

bool equalsFinal(Mpls::LfibStatus const& s, Final const& f) {
   return holds(f.routes, s.lfibRouteMembers(), [&](auto const& k) { return s.lfibRoute(k); }) &&
          holds(f.viaSets, s.viaSetMembers(), [&](auto const& k) { return s.viaSet(k); }) &&
          holds(f.mpls, s.mplsViaMembers(), [&](auto const& k) { return s.mplsVia(k); }) &&
          holds(f.pw, s.pwViaMembers(), [&](auto const& k) { return s.pwVia(k); }) &&
          holds(f.ip, s.ipLookupViaMembers(), [&](auto const& k) { return s.ipLookupVia(k); }) &&
          holds(f.vlan, s.vlanViaMembers(), [&](auto const& k) { return s.vlanVia(k); }) &&
          holds(f.flood, s.evpnVlanFloodViaMembers(), [&](auto const& k) { return s.evpnVlanFloodVia(k); }) &&
          holds(f.extFec, s.extFecViaMembers(), [&](auto const& k) { return s.extFecVia(k); }) &&
          holds(f.rows, s.dot1qTagToVlanCompositeMembers(), [&](auto const& k) { return s.dot1qTagToVlanComposite(k); });
}

// The follower: exits 0 when both its statuses end with the writer's contents and the shadow
// heard every key of them.
int follow(FollowerEnd& end) {
   std::string const refusal =
      "GlimaMap::init() cannot initialize collection lfib/viaSet with Mpls::LfibViaSet mounted in 'shadow' mode not "
      "supported: only 'keyshadow' and 'reader' are currently supported for dynamic values";
   {
      auto probe = Mpls::lfibStatusFactory("lfib");
      try {
         probe->kivViaSetTable().mount(Glima::MapDescriptor(Glima::shadow, 100));
         return 9;
      } catch (Tolo::InvalidInitializeException const& e) {
         if (e.what() != refusal) return 10;
      }
   }
   auto reader = Mpls::lfibStatusFactory("lfib");
   auto shadow = Mpls::lfibStatusFactory("lfib");
   auto rec = observe<Recorder>(shadow);
   TestSupport::mountTables(*reader, KivGlima::MountInfo(KivGlima::kivGlimaReader), false);
   TableProcessSupport::mountShadow(*shadow, {"viaSet", "ipLookupVia"});
   if (attached(*reader) || attached(*shadow)) return 11;   // no writer yet
   if (!end.tell('m')) return 12;
   if (!end.awaitGo()) return 13;   // the writer has mounted
   if (!runUntil([&] { return attached(*reader) && attached(*shadow); })) return 14;
   if (!end.tell('a')) return 15;
   Final const f = finalContents();
   if (!runUntil([&] { return equalsFinal(*reader, f); })) return 16;
   if (!runUntil([&] { return equalsFinal(*shadow, f); })) return 17;
   std::set<std::string> const heard(rec->log.begin(), rec->log.end());
   auto all = [&](char const* table, auto const& values) {
      for (auto const& v : values)
         if (!heard.count(std::string(table) + "(" + text(v.key()) + ")")) return false;
      return true;
   };
   if (!all("lfibRoute", f.routes) || !all("viaSet", f.viaSets) || !all("mplsVia", f.mpls) || !all("pwVia", f.pw) ||
       !all("ipLookupVia", f.ip) || !all("vlanVia", f.vlan) || !all("evpnVlanFloodVia", f.flood) ||
       !all("extFecVia", f.extFec) || !all("dot1qTagToVlanComposite", f.rows))
      return 18;
   return 0;
}

TEST(LfibStatusProcesses, AReaderAndAShadowStartedFirstFollowTheWriter) {
   auto const make = [] { return Mpls::lfibStatusFactory("lfib"); };
   TableProcessSupport::writeToFollower(follow, make, [](auto const& s, TableProcessSupport::ForkedFollower&) {
      EXPECT_EQ(writeAll(*s, [] { TableProcessSupport::turn(); }),
                "MplsLfib:72 void Mpls::LfibStatus::verifyViaTypeMplsIp(const Mpls::LfibViaKey&) const -- assertion "
                "failed(key.viaType() == viaTypeMplsIp_): via key and via coll type mismatch");
      EXPECT_TRUE(equalsFinal(*s, finalContents()));
   }, true);
}

} // namespace
