// The via index allocator: successive free keys per domain, independent domains, keys an earlier
// writer left in the tables skipped, the wrap to 0, refused kinds and exhaustion, the counter
// collections and the domain value, also through reflection; the searches' hasher against the
// keys' own hash().
#include "lfib/LfibStatusTestSupport.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Tolo/EventLoop.h"
#include "support/EngineTestSupport.h"
#include "support/Raised.h"
#include "support/TableMount.h"

#include <gtest/gtest.h>

using namespace LfibStatusTest;
using Domain = Mpls::LfibViaIndexAllocator::ViaSetKeyIndexDomain;
using TestSupport::raised;

namespace {

// Fixture giving each test a status mounted as writer and an allocator for source 7 over it.
// Member order matters: the table directory is set up before the status, and the status before the
// allocator built from it.
struct Allocator : ::testing::Test {
   void SetUp() override { TestSupport::mountTables(*s, KivGlima::MountInfo(KivGlima::kivGlimaWriter), true, 100); }
   // The fixture's own members outlive this method, so both handles are dropped here, or they
   // would still count as live objects in the report. The event loop turns in between, before the
   // tracker is asked for what remains.
   void TearDown() override {
      a = nullptr;
      s = nullptr;
      for (int i = 0; i < 3; ++i) Tolo::Platform::EventLoop::instance().runOnce(0);
      EXPECT_EQ(Kiv::AllocTrackTypeInfo::liveReport().str(), "");
   }
   EngineTest::TableBaseDir dir;
   Kiv::Ptr<Mpls::LfibStatus> s = Mpls::lfibStatusFactory("lfib");
   Kiv::Ptr<Mpls::LfibViaIndexAllocator> a = Mpls::lfibViaIndexAllocatorFactory(Mpls::LFib::Source(7), s);
};

TEST_F(Allocator, KeysComeInOrderPerDomainAndDomainsAreIndependent) {
   // viaKey takes source, kind, index, so this is index 1 of kind 1. No entry is written between
   // the calls: the counter alone makes the next key differ.
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsIp_), viaKey(7, 1, 1));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsIp_), viaKey(7, 1, 2));   // the first not yet written
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsIp_), viaKey(7, 1, 3));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsPseudowire_), viaKey(7, 2, 1));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeExternalFec_), viaKey(7, 10, 1));
   // viaSetKey takes its arguments in another order than viaKey: source, index, kind. The two keys
   // here differ in set type alone, and both get index 1 because each pair of kind and set type
   // has its own counter.
   Mpls::LfibViaSetKey unicast = viaSetKey(7, 1, 1), multicast = viaSetKey(7, 1, 1);
   multicast.viaSetTypeIs(Mpls::multicast_);
   EXPECT_EQ(a->getViaSetKey(Mpls::viaTypeMplsIp_, Mpls::unicast_), unicast);
   EXPECT_EQ(a->getViaSetKey(Mpls::viaTypeMplsIp_, Mpls::multicast_), multicast);
   // Kind 4 gets a via set key here, although getViaKey refuses the same kind.
   EXPECT_EQ(a->getViaSetKey(Mpls::viaTypeVlan_, Mpls::unicast_), viaSetKey(7, 1, 4));   // any kind
   // A counter holds the last index handed out, not the next one.
   EXPECT_EQ(a->viaKeyIndex(Mpls::viaTypeMplsIp_), 3u);
   EXPECT_EQ(a->viaSetKeyIndex(Domain(Mpls::viaTypeMplsIp_, Mpls::multicast_)), 1u);
   // A key freed after it was handed out comes round only after the counter wraps.
   s->mplsViaIs(mplsVia(viaKey(7, 1, 4)));
   // The counter stands at 3, so 4 is the next candidate; with its entry gone it is free and is
   // handed out. The call after that gives 5 although 4 is still unwritten, since a search starts
   // past the counter.
   s->mplsViaDel(viaKey(7, 1, 4));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsIp_), viaKey(7, 1, 4));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsIp_), viaKey(7, 1, 5));
}

// The searches' hasher, which feeds the source and kind once, answers every key's own hash().
TEST_F(Allocator, TheSearchesHasherEqualsTheKeysHash) {
   // Built for source 7 and kind 1, yet the list also holds keys of other sources and kinds, so
   // the hasher must not take its own pair for granted.
   Mpls::LfibAllocation::ViaKeyHash const h(Mpls::LFib::Source(7), Mpls::viaTypeMplsIp_);
   for (Mpls::LfibViaKey const& k :
        {viaKey(7, 1, 0), viaKey(7, 1, 1), viaKey(7, 1, 0x1234567), viaKey(7, 1, 0xffffffffu),
         viaKey(8, 1, 5), viaKey(7, 2, 5), viaKey(0, 0, 0), Mpls::LfibViaKey()}) {
      EXPECT_EQ(h(k), k.hash()) << k;
   }
   U32 hash = 0;
   // With index 1 taken the search has to pass a candidate, so the hash it hands back must belong
   // to the key it settled on, index 2, and not to the first one tried.
   s->mplsViaIs(mplsVia(viaKey(7, 1, 1)));
   Mpls::LfibViaKey const k = Mpls::LfibAllocation::viaKey(*a, Mpls::viaTypeMplsIp_, h, hash);
   EXPECT_EQ(k, viaKey(7, 1, 2));
   EXPECT_EQ(hash, k.hash());
}

TEST_F(Allocator, KeysLeftInTheTablesAreSkippedAndTheCounterWraps) {
   for (U32 i = 1; i <= 5; ++i) s->mplsViaIs(mplsVia(viaKey(7, 1, i)));
   s->mplsViaIs(mplsVia(viaKey(8, 1, 6)));   // another source: does not count
   s->pwViaIs(pwEntry(5));                    // another kind's table: not asked
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsIp_), viaKey(7, 1, 6));
   // The counter jumps to the index found: 6 after a single call, so the five taken keys are not
   // searched again.
   EXPECT_EQ(a->viaKeyIndex(Mpls::viaTypeMplsIp_), 6u);
   for (U32 i = 1; i <= 3; ++i) {
      Mpls::LfibViaSet v(viaSetKey(7, i, 2));
      s->viaSetIs(v);
   }
   // Indexes 1 to 3 of this kind and set type are taken by sets that were given nothing but a key,
   // so the first free one is 4.
   EXPECT_EQ(a->getViaSetKey(Mpls::viaTypeMplsPseudowire_, Mpls::unicast_), viaSetKey(7, 4, 2));
   // The largest counter makes the next candidate 0.
   a->viaKeyIndexIs(Mpls::viaTypeExternalFec_, 0xffffffffu);
   // 0xffffffff + 1 is 0 in 32 bits, and 0 is handed out like any other index.
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeExternalFec_), viaKey(7, 10, 0));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeExternalFec_), viaKey(7, 10, 1));
}

TEST_F(Allocator, RefusedKindsAndExhaustionRaiseTheirConditions) {
   EXPECT_EQ(raised([&] { a->getViaKey(Mpls::viaTypeMplsUnknown_); }), "Unknown via type");
   // These are the kinds between pseudowire (2) and external FEC (10), both ends included; they
   // raise a different text from values at or beyond the maximum.
   for (U32 t = 3; t <= 9; ++t)
      EXPECT_EQ(raised([&] { a->getViaKey(static_cast<Mpls::LfibViaType>(t)); }), "Unsupported via type") << t;
   EXPECT_EQ(raised([&] { a->getViaKey(Mpls::viaTypeMax_); }), "Via type not supported");
   EXPECT_EQ(raised([&] { a->getViaKey(static_cast<Mpls::LfibViaType>(40)); }), "Via type not supported");
   EXPECT_EQ(a->viaKeyIndexSize(), 0u);   // a refused kind moves no counter
   // The checks above compare the text; this one pins the exception's type.
   EXPECT_THROW(a->getViaKey(Mpls::viaTypeMplsUnknown_), Kiv::InternalException);

   // The search ends at the first free index after the taken ones.
   for (U32 i = 1; i <= 3; ++i) s->pwViaIs(Mpls::LfibPwVia(viaKey(7, 2, i), intf("Ethernet1")));
   EXPECT_EQ(a->getViaKey(Mpls::viaTypeMplsPseudowire_), viaKey(7, 2, 4));
}

TEST_F(Allocator, CountersAndTheDomainThroughTheirOperationsAndReflection) {
   // Deleting an absent counter answers 0 and leaves no entry behind.
   EXPECT_EQ(a->viaKeyIndexDel(Mpls::viaTypeVlan_), 0u);
   EXPECT_EQ(a->viaKeyIndexSize(), 0u);
   // An absent counter counts from 0, and the call returns the new value.
   EXPECT_EQ(a->viaKeyIndexInc(Mpls::viaTypeVlan_, 5), 5u);
   // 5 + 0xfffffffe is 0x100000003, which leaves 3: in effect a step back by 2.
   EXPECT_EQ(a->viaKeyIndexInc(Mpls::viaTypeVlan_, 0xfffffffeu), 3u);   // modulo 2^32
   // Deletion returns the value the counter held.
   EXPECT_EQ(a->viaKeyIndexDel(Mpls::viaTypeVlan_), 3u);
   a->viaSetKeyIndexIs(Domain(Mpls::viaTypeMplsIp_, Mpls::unicast_), 9);
   a->viaSetKeyIndexInc(Domain(Mpls::viaTypeVlan_, Mpls::multicast_), 1);
   a->viaSetKeyIndexDelAll();
   EXPECT_EQ(a->viaSetKeyIndexSize(), 0u);
   EXPECT_EQ(a->source(), Mpls::LFib::Source(7));
   EXPECT_EQ(a->glimaLfib(), s);

   Domain const d(Mpls::viaTypeMplsIp_, Mpls::multicast_);
   EXPECT_EQ(valueToStrep(d).str(),
             "Value('Mpls::LfibViaIndexAllocator::ViaSetKeyIndexDomain', ** {'viaType': viaTypeMplsIp, 'viaSetType': "
             "multicast})");
   // Round trip: the text form, parsed from a cursor up to its end, must give back an equal
   // domain.
   Kiv::String const textForm = valueToStrep(d);
   Kiv::String::IteratorConst cursor = textForm.begin();
   EXPECT_EQ(Domain(cursor, textForm.end()), d);
   // The kind is compared first, so the lower kind wins despite its higher set type; the next line
   // shows the set type deciding between equal kinds.
   EXPECT_TRUE(Domain(Mpls::viaTypeMplsIp_, Mpls::multicast_) < Domain(Mpls::viaTypeMplsPseudowire_, Mpls::unicast_));
   EXPECT_TRUE(Domain(Mpls::viaTypeMplsIp_, Mpls::unicast_) < Domain(Mpls::viaTypeMplsIp_, Mpls::multicast_));
   EXPECT_NE(d.hash(), Domain(Mpls::viaTypeMplsIp_, Mpls::unicast_).hash());
   EXPECT_EQ(Mpls::LfibViaIndexAllocator::_kivType.attr(0x84)->flags, 0x380102ffu);
   EXPECT_EQ(Mpls::LfibViaIndexAllocator::_kivType.attr(0x87)->flags, 0x101000ffu);

   // This wraps the same allocator, so calls made through it move the counters read back below.
   // They were emptied above, hence both first keys have index 1.
   Kiv::Ptr<Kiv::GenericIf> g = Kiv::genericIfOf(a);
   Mpls::LfibViaType const mpls = Mpls::viaTypeMplsIp_;
   Mpls::LfibViaSetType const uni = Mpls::unicast_;
   // The helpers pass on the address of their argument, so the values are named constants that
   // live through the calls.
   auto kind = [](Mpls::LfibViaType const& t) { return Kiv::genericIfOf(&Mpls::_kivType_LfibViaType, &t); };
   auto setKind = [](Mpls::LfibViaSetType const& t) { return Kiv::genericIfOf(&Mpls::_kivType_LfibViaSetType, &t); };
   EXPECT_EQ(Kiv::genericCall(*g, "getViaKey", {kind(mpls)})->strRep(), valueToStrep(viaKey(7, 1, 1)));
   EXPECT_EQ(Kiv::genericCall(*g, "getViaSetKey", {kind(mpls), setKind(uni)})->strRep(),
             valueToStrep(viaSetKey(7, 1, 1)));
   EXPECT_EQ(Kiv::genericGet(*g, "viaKeyIndex", kind(mpls).ptr())->strRep(), Kiv::String("1"));
   Mpls::LfibViaType const pw = Mpls::viaTypeMplsPseudowire_;
   EXPECT_EQ(Kiv::genericGet(*g, "viaKeyIndex", kind(pw).ptr())->strRep(), Kiv::String("0"));
   // Reading an absent counter gave 0 without creating an entry, so an iterator placed at that key
   // finds nothing.
   EXPECT_FALSE(Kiv::GenericIfIterator(g, "viaKeyIndex", kind(pw).ptr()));
   Mpls::LFib::Source const seven = static_cast<Mpls::LFib::Source>(7);
   EXPECT_EQ(Kiv::genericGet(*g, "source")->strRep(), Kiv::genericIfOf(&Mpls::LFib::_kivType_Source, &seven)->strRep());
   EXPECT_EQ(Kiv::genericGet(*g, "glimaLfib")->ptrInterface(), s.ptr());
   Mpls::LFib::Source const three = static_cast<Mpls::LFib::Source>(3);
   // Builds a second allocator by type name; the arguments follow the factory's order, source and
   // then status.
   Kiv::Ptr<Kiv::GenericIf> made = Kiv::genericIfNew(
      "Mpls::LfibViaIndexAllocator", {Kiv::genericIfOf(&Mpls::LFib::_kivType_Source, &three), Kiv::genericIfOf(s)});
   auto* other = dynamic_cast<Mpls::LfibViaIndexAllocator*>(made->ptrInterface());
   // Stops the test here, because the pointer is dereferenced next.
   ASSERT_NE(other, nullptr);
   EXPECT_EQ(other->source(), three);
   EXPECT_EQ(other->glimaLfib(), s);
}

} // namespace
