// The peer-address mappings (by value, and one entry entity per address) and the three-level
// LDP link-ready tree: their operations and observers at each level, the records that matter
// (an entry's first copy sending its zero identifier, VRF names at and past their limit), and
// replicas kept equal over a loopback with little room.
#include "ldp/LdpLinkReady.h"
#include "ldp/MplsLdpTypes.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/GenericIf.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using Ldp::LdpIdentifier;
using Ulvix::IntfId;
using Ulvix::IpGenAddr;

namespace {

using ModelFixture::Recorder;

IpGenAddr addr(unsigned i) {
   return IpGenAddr(Kiv::String(i % 2 ? "10.1.0." + std::to_string(1 + i % 4) : "2001:db8:1::" + std::to_string(1 + i % 4)));
}
// Six different identifiers, since 3 and 2 share no factor: peer(1) is 0x0a000002 with label space
// 1, peer(2) is 0x0a000003 with label space 0. None equals the zero identifier, so a stored peer
// can't be mistaken for an absent one.
LdpIdentifier peer(unsigned i) { return LdpIdentifier(0x0a000001 + i % 3, U16(i % 2)); }
// Four interface ids, 1000 to 1003; larger arguments wrap around.
IntfId intf(unsigned i) { return IntfId::fromIntfId(1000 + i % 4); }
// Three names in turn: "default", "vrf1", "vrf2".
L3::VrfName vrf(unsigned i) { return L3::VrfName(i % 3 == 0 ? "default" : "vrf" + std::to_string(i % 3)); }

template <typename E>
class Observer : public Recorder<typename E::NotifieeConst> {
public:
   using Recorder<typename E::NotifieeConst>::Recorder;
};

class EntryEvents : public Observer<Ldp::LdpIdIntfIpMappingEntry> {
public:
   using Observer::Observer;
   void onPeerLdpId() override { heard.push_back("peer"); }
};
class EntryTableEvents : public Observer<Ldp::LdpIdIntfIpMappingEntryTable> {
public:
   using Observer::Observer;
   // The table is read back inside the callback, so the text also proves the order of events: an
   // addition must be visible, with its parent set, before it is announced, and a removal must
   // already have taken effect.
   void onIntfIpToLdpId(IpGenAddr const& a) override {
      auto e = notifier()->intfIpToLdpId(a);
      heard.push_back(a.stringValue().str() + (e ? (e->parent() == notifier() ? " in" : " unparented") : " gone"));
   }
};
class StatusEvents : public Observer<Ldp::LdpLinkReadyStatus> {
public:
   using Observer::Observer;
   void onReady() override { heard.push_back(notifier()->ready() ? "ready" : "not ready"); }
};
class CollEvents : public Observer<Ldp::LdpLinkReadyStatusColl> {
public:
   using Observer::Observer;
   // As with the entry table, the word depends on what the collection holds when the callback
   // runs, not on which operation caused it.
   void onReadyStatus(IntfId i) override { heard.push_back(std::to_string(i.intfId()) + (notifier()->readyStatus(i) ? " in" : " gone")); }
};
class VrfEvents : public Observer<Ldp::LdpLinkReadyStatusVrfColl> {
public:
   using Observer::Observer;
   void onReadyStatusVrf(L3::VrfName v) override { heard.push_back(v.str().str() + (notifier()->readyStatusVrf(v) ? " in" : " gone")); }
};

// Renders a table as text so that writer and replica can be compared as strings. Membership is
// tested first because an absent address reads as the zero identifier. Indexes 4 to 7 repeat the
// four addresses of 0 to 3; an address from elsewhere would show only in the count at the end.
std::string state(Ldp::LdpIdIntfIpMappingTable const& t) {
   std::string out = t.name().str();
   for (unsigned i = 0; i < 8; ++i) {
      if (t.intfIpToLdpIdContains(addr(i))) out += " " + addr(i).stringValue().str() + "=" + Ldp::valueToStrep(t.intfIpToLdpId(addr(i))).str();
   }
   return out + " n" + std::to_string(t.intfIpToLdpIdSize());
}

std::string state(Ldp::LdpIdIntfIpMappingEntryTable const& t) {
   std::string out = t.name().str();
   for (unsigned i = 0; i < 8; ++i) {
      if (auto e = t.intfIpToLdpId(addr(i))) {
         out += " " + addr(i).stringValue().str() + "=" + Ldp::valueToStrep(e->peerLdpId()).str();
         // The mark makes a replica differ from a sound writer when one of its entries has the
         // right identifier but the wrong parent or address.
         if (e->parent() != &t || !(e->intfIp() == addr(i))) out += "!bad-member";
      }
   }
   return out + " n" + std::to_string(t.intfIpToLdpIdSize());
}

// One nested text for all three levels. If "vrf1" holds interface 1000 ready and 1002 not ready,
// the part for it is " vrf1{0+2-n2}": the index of the interface, its flag, then the number of
// statuses. An empty VRF collection still shows, as "{n0}", so it is told apart from a missing
// one.
std::string state(Ldp::LdpLinkReadyStatusVrfColl const& t) {
   std::string out = t.name().str();
   for (unsigned v = 0; v < 3; ++v) {
      auto c = t.readyStatusVrf(vrf(v));
      if (!c) continue;
      out += " " + vrf(v).str().str() + "{";
      for (unsigned i = 0; i < 4; ++i) {
         if (auto s = c->readyStatus(intf(i))) {
            out += std::to_string(i) + (s->ready() ? "+" : "-");
            if (s->parent() != c.ptr()) out += "!bad-member";
         }
      }
      out += "n" + std::to_string(c->readyStatusSize()) + "}";
      if (c->parent() != &t || !(c->vrfName() == vrf(v))) out += "!bad-member";
   }
   return out + " n" + std::to_string(t.readyStatusVrfSize());
}

class LdpAddressMapsAndLinkReady : public ::testing::Test {
protected:
   // Runs after the locals of the test body are gone, so a tracked object still reported here was
   // kept alive by something other than the test's own pointers.
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(LdpAddressMapsAndLinkReady, ByValueMapReadsZeroForAbsentAndStoresZero) {
   Ptr<Ldp::LdpIdIntfIpMappingTable> t = Ldp::ldpIdIntfIpMappingTableFactory("peers");
   // Reading or deleting an absent address gives the zero identifier, the same value that a stored
   // zero gives. Only the contains call below tells the two apart.
   EXPECT_TRUE(t->intfIpToLdpId(addr(0)) == LdpIdentifier());
   EXPECT_TRUE(t->intfIpToLdpIdDel(addr(0)) == LdpIdentifier());
   t->intfIpToLdpIdIs(addr(0), LdpIdentifier());
   EXPECT_TRUE(t->intfIpToLdpIdContains(addr(0)));   // ldpIdZero stored as a value
   t->intfIpToLdpIdIs(addr(1), peer(1));
   EXPECT_TRUE(t->intfIpToLdpIdDel(addr(1)) == peer(1));
}

TEST_F(LdpAddressMapsAndLinkReady, EntriesAndTheirTable) {
   Ptr<Ldp::LdpIdIntfIpMappingEntryTable> t = Ldp::ldpIdIntfIpMappingEntryTableFactory("entries");
   EntryTableEvents tableSeen(t);
   Ptr<Ldp::LdpIdIntfIpMappingEntry> e = t->intfIpToLdpIdIs(addr(1));
   // Asking for an address that is present hands back the same entry and makes no second
   // announcement, which the table's log confirms below.
   EXPECT_EQ(t->intfIpToLdpIdIs(addr(1)), e);
   EXPECT_EQ(e->name(), Name());
   EXPECT_TRUE(e->peerLdpId() == LdpIdentifier());
   EntryEvents entrySeen(e);
   e->peerLdpIdIs(LdpIdentifier());   // equal: silent
   e->peerLdpIdIs(peer(2));
   EXPECT_EQ(entrySeen.heard, std::vector<std::string>{"peer"});
   EXPECT_EQ(tableSeen.heard, std::vector<std::string>{"10.1.0.2 in"});   // never the entry's change
   // addr(3) was never added, so there is no entry to hand back and the result is null.
   EXPECT_EQ(t->intfIpToLdpIdDel(addr(3)), nullptr);
   t->intfIpToLdpIdIs(addr(2));
   Ptr<EntryTableEvents> last = allocate<EntryTableEvents>(t);
   t = nullptr;   // destruction announces each removal
   EXPECT_EQ(last->heard.size(), 2u);
   // The entry held by the test outlives its table. It loses its parent but keeps its identifier.
   EXPECT_EQ(e->parent(), nullptr);
   EXPECT_TRUE(e->peerLdpId() == peer(2));
   last = nullptr;
}

// An entry's first copy on a connection sends its identifier, the zero one included (0x103 on
// the entry's own stream: LSR id 0, label space 0).
TEST_F(LdpAddressMapsAndLinkReady, EntryFirstCopySendsTheZeroIdentifier) {
   Ptr<Ldp::LdpIdIntfIpMappingEntryTable> t = Ldp::ldpIdIntfIpMappingEntryTableFactory("entries");
   Ptr<Ldp::LdpIdIntfIpMappingEntry> e = t->intfIpToLdpIdIs(addr(0));
   Replicated<Ldp::LdpIdIntfIpMappingEntryTable> r(t);
   ASSERT_TRUE(r.replica);
   // The entry has a stream of its own beside the table's, and its entity id is what picks out its
   // records below.
   StreamAdapter* entrySa = r.link->a()->adapterFor(e.ptr());
   ASSERT_NE(entrySa, nullptr);
   ASSERT_TRUE(r.replica->intfIpToLdpId(addr(0)));
   // A new copy of the entry's stream, decoded.
   entrySa->kivStartChildStream();
   r.link->a()->runFlowOuts();
   std::vector<Rec> recs;
   // The filter leaves out the table's records and the entry's other attributes, so the count
   // below is about the identifier alone.
   for (Rec const& x : r.sent()) {
      if (x.entity == entrySa->entityId() && x.attr == 0x103) recs.push_back(x);
   }
   // A sender that left out values equal to the default would give no record here. The payload is
   // six zero bytes: four for the LSR id and two for the label space.
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].payload, std::vector<U8>(6, 0));
}

TEST_F(LdpAddressMapsAndLinkReady, ReadinessAtThreeLevels) {
   Ptr<Ldp::LdpLinkReadyStatusVrfColl> top = Ldp::ldpLinkReadyStatusVrfCollFactory("ready");
   VrfEvents topSeen(top);
   Ptr<Ldp::LdpLinkReadyStatusColl> v = top->readyStatusVrfIs(vrf(1));
   EXPECT_EQ(top->readyStatusVrfIs(vrf(1)), v);
   CollEvents vrfSeen(v);
   Ptr<Ldp::LdpLinkReadyStatus> s = v->readyStatusIs(intf(0));
   StatusEvents statusSeen(s);
   // A new status is not ready, so this write changes nothing and stays silent. The first true is
   // announced and the repeated one is not, which leaves a single "ready".
   s->readyIs(false);
   s->readyIs(true);
   s->readyIs(true);
   EXPECT_EQ(statusSeen.heard, std::vector<std::string>{"ready"});
   // Each level hears of its own members only. The change of readiness reaches neither the VRF
   // collection nor the top, whose logs hold just the additions.
   EXPECT_EQ(vrfSeen.heard, std::vector<std::string>{"1000 in"});
   EXPECT_EQ(topSeen.heard, std::vector<std::string>{"vrf1 in"});
   EXPECT_EQ(s->name(), Name());
   EXPECT_EQ(v->name(), Name());
   // The same interface in another VRF is another status.
   EXPECT_NE(top->readyStatusVrfIs(vrf(2))->readyStatusIs(intf(0)), s);
   // A removed VRF collection keeps its statuses; its observers hear of them when it goes.
   EXPECT_EQ(top->readyStatusVrfDel(vrf(1)), v);
   EXPECT_EQ(v->parent(), nullptr);
   EXPECT_EQ(v->readyStatus(intf(0)), s);
   // Still the one addition: taking the collection out of the top level is news for the top's
   // observers, not for the collection's.
   EXPECT_EQ(vrfSeen.heard.size(), 1u);
   EXPECT_EQ(top->readyStatusVrfDel(vrf(1)), nullptr);
   // Registered late so that it hears only the end of the collection, which comes when the last
   // pointer to it is dropped on the next line. The status survives through s, without a parent.
   Ptr<CollEvents> last = allocate<CollEvents>(v);
   v = nullptr;
   EXPECT_EQ(last->heard, std::vector<std::string>{"1000 gone"});
   EXPECT_EQ(s->parent(), nullptr);
   last = nullptr;

   // By directory entry: the directory is not looked at.
   Ptr<Entity> byDir = genericEntityNewForDir("Ldp::LdpLinkReadyStatusVrfColl", "fromDir", nullptr);
   ASSERT_TRUE(byDir);
   EXPECT_EQ(byDir->name(), Name("fromDir"));
}

// A VRF name read from the top level's records: 100 bytes are applied, 101 refused with the
// range error and nothing applied.
TEST_F(LdpAddressMapsAndLinkReady, VrfNameLimitOnReading) {
   Replicated<Ldp::LdpLinkReadyStatusVrfColl> r(Ldp::ldpLinkReadyStatusVrfCollFactory("ready"));
   ASSERT_TRUE(r.replica);
   // Both sizes run against one replica, the accepted one first, so the refused record meets a
   // collection that already holds a member.
   for (std::size_t n : {std::size_t(100), std::size_t(101)}) {
      SCOPED_TRACE(n);
      Ptr<Out> out = allocate<Out>();
      // The record is built by hand, addressed to the top level's entity: a child record for
      // attribute 0x102 with the VRF name as key and then the child's entity id.
      out->recordHeaderIs(r.sa->entityId(), 0x102, 0, Connection::Out::recordKindChild);
      out->writeToken(Connection::Out::transactBegin);
      write(*out, Kiv::String(std::string(n, 'v')));
      // A different id for each pass, 0x7064 and then 0x7065, so the second record can't be taken
      // for the child created by the first.
      out->writeEntityId(0x7000 + n);
      out->writeToken(Connection::Out::transactEnd);
      if (n == 100) {
         r.apply(out->takeAll());
         EXPECT_EQ(r.replica->readyStatusVrfSize(), 1u);
      } else {
         try {
            r.apply(out->takeAll());
            ADD_FAILURE() << "applied";
         } catch (RangeException const& e) {
            EXPECT_STREQ(e.what(), "VrfName::bytes > VrfName::maxLength not allowed");
         }
         // The one member is the 100-byte name from the first pass; the refused name added nothing
         // and removed nothing.
         EXPECT_EQ(r.replica->readyStatusVrfSize(), 1u);
      }
   }
}

TEST_F(LdpAddressMapsAndLinkReady, ChurnAgainstReplicasWithLittleRoom) {
   // The seed is fixed, so runs repeat. The three blocks draw from one generator in turn, so
   // changing the draws of one block changes the steps of those after it.
   std::mt19937 rng(2504);
   {
      Ptr<Ldp::LdpIdIntfIpMappingTable> w = Ldp::ldpIdIntfIpMappingTableFactory("peers");
      Replicated<Ldp::LdpIdIntfIpMappingTable> r(w);
      ASSERT_TRUE(r.replica);
      churnAgainstReplica(r, *w, rng, 20, 60, 120,
                          [](Ldp::LdpIdIntfIpMappingTable& t, std::mt19937& g) {
                             // One step in four deletes. The rest write, often over an address
                             // that is present, so replacement is exercised as well as insertion.
                             if (g() % 4 == 0) t.intfIpToLdpIdDel(addr(g()));
                             else t.intfIpToLdpIdIs(addr(g()), peer(g()));
                          },
                          [](Ldp::LdpIdIntfIpMappingTable const& t) { return state(t); });
   }
   {
      Ptr<Ldp::LdpIdIntfIpMappingEntryTable> w = Ldp::ldpIdIntfIpMappingEntryTableFactory("entries");
      Replicated<Ldp::LdpIdIntfIpMappingEntryTable> r(w);
      ASSERT_TRUE(r.replica);
      churnAgainstReplica(r, *w, rng, 20, 60, 120,
                          [](Ldp::LdpIdIntfIpMappingEntryTable& t, std::mt19937& g) {
                             // One step in five deletes an entry and three in five write. Case 1
                             // empties the table only when a second draw is also 0, about one step
                             // in 25, so the table has time to fill between clearings.
                             switch (g() % 5) {
                             case 0: t.intfIpToLdpIdDel(addr(g())); break;
                             case 1: if (g() % 5 == 0) t.intfIpToLdpIdDelAll(); break;
                             // An address that is present keeps its entry object, so such a step
                             // changes the identifier on the entry's own stream and leaves the
                             // table's membership alone.
                             default: t.intfIpToLdpIdIs(addr(g()))->peerLdpIdIs(peer(g())); break;
                             }
                          },
                          [](Ldp::LdpIdIntfIpMappingEntryTable const& t) { return state(t); });
   }
   {
      Ptr<Ldp::LdpLinkReadyStatusVrfColl> w = Ldp::ldpLinkReadyStatusVrfCollFactory("ready");
      Replicated<Ldp::LdpLinkReadyStatusVrfColl> r(w);
      ASSERT_TRUE(r.replica);
      churnAgainstReplica(r, *w, rng, 20, 60, 120,
                          [](Ldp::LdpLinkReadyStatusVrfColl& t, std::mt19937& g) {
                             switch (g() % 6) {
                             case 0: t.readyStatusVrfDel(vrf(g())); break;
                             // Deleting a status first creates its VRF collection if there is
                             // none, so empty collections have to be replicated too.
                             case 1: t.readyStatusVrfIs(vrf(g()))->readyStatusDel(intf(g())); break;
                             default: t.readyStatusVrfIs(vrf(g()))->readyStatusIs(intf(g()))->readyIs(g() % 2); break;
                             }
                          },
                          [](Ldp::LdpLinkReadyStatusVrfColl const& t) { return state(t); });
   }
}

} // namespace
