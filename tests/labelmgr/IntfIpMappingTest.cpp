// Mpls::IntfIpToRouterIdMappingTable: interface addresses to router ids by value (the zero router
// id stored like any other), its notifications, attaching its attribute log once per output, its
// records byte for byte, and a replica kept equal over a loopback with little room.
#include "labelmgr/LabelBindingTable.h"

#include "Kiv/AttrLogAdapter.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/LabelBindingChurn.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::churnAgainstReplica;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using Mpls::IntfIpToRouterIdMappingTable;
using Mpls::RouterId;
using Ulvix::IpGenAddr;

namespace {

using ModelFixture::Recorder;

IpGenAddr addr(unsigned i) {
   return IpGenAddr(Kiv::String(i % 2 ? "10.0.0." + std::to_string(1 + i % 5) : "2001:db8::" + std::to_string(1 + i % 5)));
}

class MapEvents : public Recorder<IntfIpToRouterIdMappingTable::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onIntfIpToId(IpGenAddr const& a) override {
      heard.push_back(a.stringValue().str() + (notifier()->intfIpToIdContains(a)
                                                     ? " " + std::to_string(notifier()->intfIpToId(a).protocol())
                                                     : std::string(" gone")));
   }
};

// A mapping's member payload: the address, then the router id when there is one.
std::vector<U8> memberBytes(IpGenAddr const& a, RouterId const* r) {
   return AttrLogTestSupport::concat({AttrLogTestSupport::bytesOf(a), r ? AttrLogTestSupport::bytesOf(*r) : std::vector<U8>()});
}

std::string state(IntfIpToRouterIdMappingTable const& t) {
   std::string out = t.name().str();
   for (unsigned i = 0; i < 10; ++i) {
      if (t.intfIpToIdContains(addr(i))) out += " " + addr(i).stringValue().str() + "=" + Mpls::valueToStrep(t.intfIpToId(addr(i))).str();
   }
   return out + " n" + std::to_string(t.intfIpToIdSize());
}

class IntfIpMapping : public ::testing::Test {
protected:
   void TearDown() override { EXPECT_EQ(AllocTrackTypeInfo::liveReport().str(), ""); }
};

TEST_F(IntfIpMapping, EntriesByAddressWithTheZeroRouterIdStored) {
   Ptr<IntfIpToRouterIdMappingTable> t = Mpls::intfIpToRouterIdMappingTableFactory("nhIp");
   MapEvents seen(t);
   RouterId const ldp(Mpls::ldp_, 0x0a000001, 0), isis(Mpls::isis_, 0x0a000001, 0);
   t->intfIpToIdIs(addr(1), ldp);
   t->intfIpToIdIs(addr(1), ldp);   // equal: silent
   t->intfIpToIdIs(addr(1), isis);  // differs in the protocol only: a change
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"10.0.0.2 2", "10.0.0.2 3"}));
   EXPECT_TRUE(t->intfIpToIdDel(addr(3)) == Mpls::RouterId());   // absent: rtrIdZero, silent
   EXPECT_EQ(seen.heard.size(), 2u);
   t->intfIpToIdIs(addr(2), RouterId());
   EXPECT_TRUE(t->intfIpToIdContains(addr(2)));   // stored, reading as an absent one
   EXPECT_TRUE(t->intfIpToId(addr(2)) == RouterId());
   EXPECT_TRUE(t->intfIpToIdDel(addr(1)) == isis);
   EXPECT_EQ(seen.heard.back(), "10.0.0.2 gone");
   t->intfIpToIdIs(addr(4), ldp);
   seen.heard.clear();
   t->intfIpToIdDelAll();
   EXPECT_EQ(seen.heard.size(), 2u);
   t->intfIpToIdIs(addr(4), ldp);
   Ptr<MapEvents> last = allocate<MapEvents>(t);
   t = nullptr;   // destruction notifies nobody
   EXPECT_TRUE(last->heard.empty());
   last = nullptr;
}

// One adapter per output: asked again, the same adapter, its notification flags replaced and
// its stream state kept; a null output answers null.
TEST_F(IntfIpMapping, AttachingTheLogOncePerOutput) {
   Ptr<IntfIpToRouterIdMappingTable> t = Mpls::intfIpToRouterIdMappingTableFactory("nhIp");
   EXPECT_EQ(t->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, nullptr), nullptr);
   Loopback link;
   Ptr<Entity::KivNboAttrLogSa> a = t->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.a()->out());
   ASSERT_TRUE(a);
   a->flagIs(StreamAdapter::synchronised, true);
   Ptr<Entity::KivNboAttrLogSa> b =
      t->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(StreamAdapter::readOnly), 1, link.a()->out());
   EXPECT_EQ(a, b);
   EXPECT_TRUE(b->flag(StreamAdapter::readOnly));
   EXPECT_TRUE(b->flag(StreamAdapter::synchronised));
   b = t->kivNboAttrLogSaIs(PtrInterface::NotifieeConst::Kiv_BitSet(0), 1, link.a()->out());
   EXPECT_FALSE(b->flag(StreamAdapter::readOnly));
   a = nullptr;
   b = nullptr;
}

// An entry record (0x102: address, router id), nothing for an equal rewrite, a removal record
// (-0x102: the address alone).
TEST_F(IntfIpMapping, EntryRecordsAreExact) {
   Replicated<IntfIpToRouterIdMappingTable> r(Mpls::intfIpToRouterIdMappingTableFactory("nhIp"));
   ASSERT_TRUE(r.replica);
   RouterId const id(Mpls::ldp_, 0x0a000002, 7);
   r.writer->intfIpToIdIs(addr(0), id);
   std::vector<Rec> recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x102);
   EXPECT_EQ(recs[0].kind, 0);
   EXPECT_EQ(recs[0].payload, memberBytes(addr(0), &id));
   r.writer->intfIpToIdIs(addr(0), id);
   EXPECT_TRUE(r.sent().empty());
   r.writer->intfIpToIdDel(addr(0));
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, -0x102);
   EXPECT_EQ(recs[0].payload, memberBytes(addr(0), nullptr));
}

TEST_F(IntfIpMapping, ChurnAgainstAReplicaWithLittleRoom) {
   Ptr<IntfIpToRouterIdMappingTable> w = Mpls::intfIpToRouterIdMappingTableFactory("nhIp");
   Replicated<IntfIpToRouterIdMappingTable> r(w);
   ASSERT_TRUE(r.replica);
   std::mt19937 rng(2503);
   churnAgainstReplica(r, *w, rng, 30, 60, 120,
                       [](IntfIpToRouterIdMappingTable& t, std::mt19937& g) {
                          IpGenAddr const a = addr(g());
                          if (g() % 4 == 0) t.intfIpToIdDel(a);
                          else t.intfIpToIdIs(a, LabelBindingChurn::routerId(g()));
                       },
                       [](IntfIpToRouterIdMappingTable const& t) { return state(t); });
}

} // namespace
