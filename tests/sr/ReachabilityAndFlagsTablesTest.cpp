// The segment-routing reachability tables with their prefix lists and the prefix segment flags
// tables: collection rules and notification, destruction, records against byte fixtures both
// ways (±258 of a table, ±259 of a prefix list and of a flags table, a flag word above 0x3f
// refused before the level), a wrapped creation, sweeps and churn against replicas.
#include "sr/Mpls.h"

#include "Kiv/AttrLogAdapter.h"
#include "Kiv/AttrLogCodec.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"
#include "support/ModelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Mpls::SegmentRouting;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::record;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::Replicated;
using Kiv::Ptr;
using ModelFixture::Recorder;

// Only n varies, so equal n gives an equal key and the tests can name the same member again by its
// number.
Mpls::RouterId rid(U32 n) { return Mpls::RouterId(Mpls::isis_, n, 0); }

Ulvix::IpGenPrefix prefix(char const* text) { return Ulvix::IpGenPrefix(Kiv::String(text)); }

// The word has to stay within 0x3f, the largest value PfxSegmentFlags takes; the churn below draws
// it modulo 0x40 for that reason.
PfxSegmentFlagsData flags(U32 word, U8 level) {
   PfxSegmentFlagsData d;
   d.pfxSegmentFlagIs(PfxSegmentFlags(word));
   d.levelIs(level);
   return d;
}

// Records just the key it is told, so an addition and a removal look alike in heard; the tests
// tell them apart by counting.
struct TableSeen : Recorder<IpReachabilityTable::NotifieeConst> {
   using Recorder::Recorder;
   void onIpReachability(Mpls::RouterId const& k) override { heard.push_back(k.stringValue().str()); }
};
struct PrefixSeen : Recorder<PrefixList::NotifieeConst> {
   using Recorder::Recorder;
   void onPrefix(Ulvix::IpGenPrefix const& p) override { heard.push_back(Ulvix::valueToStrep(p).str()); }
};
struct FlagsSeen : Recorder<PfxSegmentFlagsTable::NotifieeConst> {
   using Recorder::Recorder;
   void onPfxSegmentFlagData(Ulvix::IpGenPrefix const& p) override { heard.push_back(Ulvix::valueToStrep(p).str()); }
};

// Sorting makes the text independent of iteration order, so writer and replica compare equal
// whenever their contents do. The value is printed as well: a member stored as false shows "=0",
// while an absent one does not show at all.
std::string state(PrefixList const& l) {
   std::vector<std::string> members;
   for (auto i = l.prefixIteratorConst(); i; ++i) {
      members.push_back(Ulvix::valueToStrep(i->key()).str() + (i->value() ? "=1" : "=0"));
   }
   std::sort(members.begin(), members.end());
   std::string s = l.routerId().stringValue().str() + ":";
   for (auto const& m : members) s += " " + m;
   return s;
}

// Builds on the overload for a single list. A list without prefixes still yields its router id
// line, so a replica lacking an empty member differs from its writer; an empty table yields the
// empty string.
std::string state(IpReachabilityTable const& t) {
   std::vector<std::string> lists;
   for (auto i = t.ipReachabilityIteratorConst(); i; ++i) lists.push_back(state(*i->value()));
   std::sort(lists.begin(), lists.end());
   std::string s;
   for (auto const& l : lists) s += l + "\n";
   return s;
}

std::string state(PfxSegmentFlagsTable const& t) {
   std::vector<std::string> members;
   for (auto i = t.pfxSegmentFlagDataIteratorConst(); i; ++i) {
      // The flag word is printed in decimal and the level after the slash: flags(0x21, 2) ends in
      // "=33/2".
      members.push_back(Ulvix::valueToStrep(i->key()).str() + "=" + std::to_string(i->value().pfxSegmentFlag().value()) +
                        "/" + std::to_string(i->value().level()));
   }
   std::sort(members.begin(), members.end());
   std::string s = t.routerId().stringValue().str() + ":";
   for (auto const& m : members) s += " " + m;
   return s;
}

TEST(ReachabilityTable, MembersAndPrefixesNotifyOnlyOnChange) {
   Ptr<IpReachabilityTable> t = ipReachabilityTableFactory("peers");
   TableSeen seen(t);
   Ptr<PrefixList> l = t->ipReachabilityIs(rid(1));
   // Writing an existing key answers the list already there and is not heard, hence one
   // notification for two writes.
   EXPECT_EQ(t->ipReachabilityIs(rid(1)), l);
   EXPECT_EQ(seen.heard.size(), 1u);
   EXPECT_EQ(l->parent(), t.ptr());
   EXPECT_EQ(l->name(), Kiv::Name());
   EXPECT_EQ(l->routerId(), rid(1));
   PrefixSeen heard(l);
   l->prefixIs(prefix("10.0.0.0/8"), true);
   l->prefixIs(prefix("10.0.0.0/8"), true);
   l->prefixIs(prefix("11.0.0.0/8"), false);
   // The stored value is false, so reading it does not prove membership; prefixContains does.
   EXPECT_FALSE(l->prefix(prefix("11.0.0.0/8")));
   EXPECT_TRUE(l->prefixContains(prefix("11.0.0.0/8")));
   EXPECT_FALSE(l->prefixDel(prefix("11.0.0.0/8")));
   EXPECT_FALSE(l->prefixDel(prefix("12.0.0.0/8")));
   EXPECT_EQ(heard.heard.size(), 3u) << "the removal of a false member notifies, an absent one not";

   EXPECT_EQ(t->ipReachabilityDel(rid(9)), nullptr);
   EXPECT_EQ(seen.heard.size(), 1u);
   // Removal detaches the list and hands it back. The references held here keep it alive, with its
   // prefixes intact but no parent.
   Ptr<PrefixList> gone = t->ipReachabilityDel(rid(1));
   EXPECT_EQ(gone, l);
   EXPECT_EQ(l->parent(), nullptr);
   EXPECT_TRUE(l->prefixContains(prefix("10.0.0.0/8")));
   for (U32 n : {1, 2, 3}) t->ipReachabilityIs(rid(n));
   seen.heard.clear();
   // t is the owning reference, and the observer does not keep the table alive, so this assignment
   // runs the destructor while seen is still listening.
   t = nullptr;
   EXPECT_EQ(seen.heard.size(), 3u) << "destruction removes each member";
}

TEST(PfxSegmentFlagsTable, MembersNotifyOnlyOnChangeAndDestructionIsSilent) {
   Ptr<PfxSegmentFlagsTable> t = pfxSegmentFlagsTableFactory(rid(4));
   EXPECT_EQ(t->name(), Kiv::Name());
   FlagsSeen seen(t);
   t->pfxSegmentFlagDataIs(prefix("10.0.0.0/8"), flags(1, 2));
   t->pfxSegmentFlagDataIs(prefix("10.0.0.0/8"), flags(1, 2));
   // A change of level alone makes the data unequal, so this write is heard although the flag word
   // stays 1.
   t->pfxSegmentFlagDataIs(prefix("10.0.0.0/8"), flags(1, 3));
   // Default data is still a real member: it is contained and its addition notifies.
   t->pfxSegmentFlagDataIs(prefix("11.0.0.0/8"), PfxSegmentFlagsData());
   EXPECT_TRUE(t->pfxSegmentFlagDataContains(prefix("11.0.0.0/8")));
   EXPECT_EQ(t->pfxSegmentFlagData(prefix("11.0.0.0/8")), PfxSegmentFlagsData());
   // An absent key answers the default data, the same answer a default-valued member would give.
   EXPECT_EQ(t->pfxSegmentFlagDataDel(prefix("12.0.0.0/8")), PfxSegmentFlagsData());
   EXPECT_EQ(t->pfxSegmentFlagDataDel(prefix("10.0.0.0/8")), flags(1, 3));
   EXPECT_EQ(seen.heard.size(), 4u);
   seen.heard.clear();
   t = nullptr;
   EXPECT_TRUE(seen.heard.empty());
}

TEST(ReachabilityTable, RecordsMatchTheirFixturesBothWays) {
   Replicated<IpReachabilityTable> r(ipReachabilityTableFactory("peers"));
   ASSERT_TRUE(r.replica);
   Ptr<PrefixList> l = r.writer->ipReachabilityIs(rid(1));
   std::vector<Rec> recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   // Each list has its own entity id. The table's creation record carries it after the key, and
   // the list's prefix records are then addressed to it.
   Kiv::EntityId const listId = r.link->a()->adapterFor(l.ptr())->entityId();
   EXPECT_EQ(recs[0].attr, 258);
   EXPECT_EQ(recs[0].kind, 0x97);
   EXPECT_EQ(recs[0].payload, concat({bytesOf(rid(1)), be64(listId)}));
   r.link->pump();
   l->prefixIs(prefix("10.0.0.0/8"), false);
   l->prefixDel(prefix("10.0.0.0/8"));
   recs = r.queued();
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].entity, listId);
   EXPECT_EQ(recs[0].attr, 259);
   // The last byte is the stored boolean, so adding a false member still sends a record. The
   // removal, with the negated attribute, carries the key alone.
   EXPECT_EQ(recs[0].payload, concat({bytesOf(prefix("10.0.0.0/8")), {0}}));
   EXPECT_EQ(recs[1].attr, -259);
   EXPECT_EQ(recs[1].payload, bytesOf(prefix("10.0.0.0/8")));
   r.link->pump();
   r.writer->ipReachabilityDel(rid(1));
   recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, -258);
   EXPECT_EQ(recs[0].payload, bytesOf(rid(1)));
   r.link->pump();
   EXPECT_EQ(state(*r.replica), state(*r.writer));

   // By hand: a creation, a prefix on the member's stream, a wrapped creation, a removal.
   Kiv::EntityId const tableId = r.replicaSa().entityId();
   // 9001 is an id chosen here. This record must come first, since it ties the id to the new list
   // that the next record addresses.
   r.apply(record(tableId, 258, 0x97, concat({bytesOf(rid(7)), be64(9001)})));
   ASSERT_TRUE(r.replica->ipReachability(rid(7)));
   r.apply(record(9001, 259, 0, concat({bytesOf(prefix("12.0.0.0/8")), {1}})));
   EXPECT_TRUE(r.replica->ipReachability(rid(7))->prefix(prefix("12.0.0.0/8")));
   std::vector<U8> const key = bytesOf(rid(8));
   r.apply(record(tableId, 0x90, 0, concat({{0, 12}, {0, 0}, be32(0x82), be32(258), be32(0), key, be64(9002)})));
   EXPECT_TRUE(r.replica->ipReachability(rid(8)));
   // The inner attribute travels as an unsigned 32-bit word, so -258 is sent as 0xfffffefe.
   r.apply(record(tableId, -0x90, 0, concat({{0, 8}, {0, 0}, be32(U32(-258)), key})));
   EXPECT_FALSE(r.replica->ipReachability(rid(8)));
   r.apply(record(tableId, -258, 0, bytesOf(rid(7))));
   EXPECT_EQ(r.replica->ipReachabilitySize(), 0u);
   // Applying records must not make the replica send any of its own.
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);

   // The orphan record of a table carries its name.
   r.sa->doSerializeOrphan();
   recs = r.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].stringAt(2), "Mpls::SegmentRouting::IpReachabilityTable");
   // 41 is the length of the type name checked above, so the table's name is read at offset 49.
   EXPECT_EQ(recs[0].stringAt(2 + 4 + 41 + 2), "peers");
}

TEST(PfxSegmentFlagsTable, RecordsMatchTheirFixturesAndABadFlagWordIsRefused) {
   Replicated<PfxSegmentFlagsTable> r(pfxSegmentFlagsTableFactory(rid(4)));
   ASSERT_TRUE(r.replica);
   EXPECT_EQ(r.replica->routerId(), rid(4));
   r.writer->pfxSegmentFlagDataIs(prefix("10.0.0.0/8"), flags(0x21, 2));
   r.writer->pfxSegmentFlagDataDel(prefix("10.0.0.0/8"));
   std::vector<Rec> recs = r.queued();
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].attr, 259);
   EXPECT_EQ(recs[0].payload, concat({bytesOf(prefix("10.0.0.0/8")), be32(0x21), {2}}));
   EXPECT_EQ(recs[1].attr, -259);
   EXPECT_EQ(recs[1].payload, bytesOf(prefix("10.0.0.0/8")));
   r.link->pump();
   Kiv::EntityId const id = r.replicaSa().entityId();
   r.apply(record(id, 259, 0, concat({bytesOf(prefix("11.0.0.0/8")), be32(0x3f), {1}})));
   EXPECT_EQ(r.replica->pfxSegmentFlagData(prefix("11.0.0.0/8")), flags(0x3f, 1));
   std::string const before = state(*r.replica);
   // The level byte is valid, so the flag word, one above the limit, is the sole cause of refusal.
   std::vector<U8> const bad = record(id, 259, 0, concat({bytesOf(prefix("12.0.0.0/8")), be32(0x40), {1}}));
   r.link->b()->in()->feed(bad.data(), bad.size());
   try {
      r.link->b()->processInput();
      ADD_FAILURE() << "a flag word above 0x3f was applied";
   } catch (Kiv::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), "PfxSegmentFlags::value > 0x3f not allowed");
   }
   // The refused record is taken off the input by hand, before the link is pumped again below.
   r.link->b()->in()->dropRecord();
   EXPECT_EQ(state(*r.replica), before);

   // A full copy that omits a member sweeps it.
   r.link->a()->out()->roomIs(0);
   r.writer->pfxSegmentFlagDataIs(prefix("13.0.0.0/8"), flags(2, 0));
   r.link->a()->out()->takeAll();
   r.link->a()->out()->roomIs(1 << 20);
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(state(*r.replica), state(*r.writer));
}

TEST(ReachabilityTable, ChurnAgainstReplicas) {
   Ptr<IpReachabilityTable> t = ipReachabilityTableFactory("peers");
   Replicated<IpReachabilityTable> r(t);
   // The fixed seed repeats the same sequence on every run; the second churn continues from where
   // the first left the generator.
   std::mt19937 rng(12105);
   AttrLogTestSupport::churnAgainstReplica(
      r, *t, rng, 20, 40, 200,
      [](IpReachabilityTable& x, std::mt19937& g) {
         // Four routers and three prefixes keep the key space small, so rewrites and removals of
         // existing members come up often.
         Mpls::RouterId const k = rid(g() % 4);
         char const* const p[] = {"10.0.0.0/8", "11.0.0.0/8", "12.1.0.0/16"};
         switch (g() % 4) {
         case 0: x.ipReachabilityDel(k); break;
         // This creates the list when it is missing, even if there is no prefix to delete, so
         // empty lists occur too.
         case 1: x.ipReachabilityIs(k)->prefixDel(prefix(p[g() % 3])); break;
         default: x.ipReachabilityIs(k)->prefixIs(prefix(p[g() % 3]), g() % 2); break;
         }
      },
      [](IpReachabilityTable const& x) { return state(x); });
   Ptr<PfxSegmentFlagsTable> f = pfxSegmentFlagsTableFactory(rid(2));
   Replicated<PfxSegmentFlagsTable> rf(f);
   AttrLogTestSupport::churnAgainstReplica(
      rf, *f, rng, 20, 40, 200,
      [](PfxSegmentFlagsTable& x, std::mt19937& g) {
         char const* const p[] = {"10.0.0.0/8", "11.0.0.0/8", "12.1.0.0/16"};
         if (g() % 3 == 0) x.pfxSegmentFlagDataDel(prefix(p[g() % 3]));
         else x.pfxSegmentFlagDataIs(prefix(p[g() % 3]), flags(g() % 0x40, U8(g() % 3)));
      },
      [](PfxSegmentFlagsTable const& x) { return state(x); });
}

} // namespace
