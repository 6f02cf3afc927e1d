// The index allocators: the adjacency index layout and search, its counters, trace lines and
// ring-buffer records; the tunnel index counter.
#include "lfibdb/LfibIndexAllocator.h"

#include "LfibFixture.h"

#include "Kiv/TraceHandle.h"
#include "Scribo/Scribo.h"

using namespace LfibFixture;
using Kiv::Ptr;
using Mpls::LFib::Source;
using MplsHelper::LfibGenAdjIdxAllocator;
using MplsHelper::SrTunnelIdxAllocator;

namespace {

// The cast comes before the shift so that it is done in 64 bits. Source 7 gives
// 0x7000000000000000, while any bits of the source above its lowest four are shifted out, so 17
// gives the same result as 1.
constexpr U64 bits(unsigned source) { return U64{source} << 60; }

class CounterRecorder : public Recorder<LfibGenAdjIdxAllocator::NotifieeConst> {
public:
   using Recorder::Recorder;
   // The counters are kept per source, so the entry names the source that changed and the
   // counter's new value, for example "lfibSourceLdp 1".
   void onAdjIndex(Source s) override {
      heard.push_back(Mpls::LFib::valueToStrep(s).str() + " " +
                      std::to_string(notifier()->adjIndex(s)));
   }
};

class TunnelRecorder : public Recorder<SrTunnelIdxAllocator::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onTunnelIdx() override { heard.push_back(std::to_string(notifier()->tunnelIdx())); }
};

// The records whose text contains `piece`.
std::size_t recordsWith(Scribo::TestCapture const& capture, std::string const& piece) {
   std::size_t n = 0;
   // Adds one for a text that contains the piece, however often the piece occurs in it.
   for (std::string const& t : capture.texts()) n += t.find(piece) != std::string::npos;
   return n;
}

class IndexAllocatorTest : public LfibTest {
protected:
   Ptr<Mpls::Status> lfib = Mpls::statusFactory("status");
   // Must stay declared after lfib, since members are initialized in declaration order and the
   // factory refuses a null LFIB.
   Ptr<LfibGenAdjIdxAllocator> alloc = MplsHelper::lfibGenAdjIdxAllocatorFactory(lfib);
   // Lets go of the allocator and then of the LFIB before the base class tears down. Left to the
   // destructor, both handles would still be held while LfibTest::TearDown runs.
   void TearDown() override {
      alloc = nullptr;
      lfib = nullptr;
      LfibTest::TearDown();
   }
};

TEST_F(IndexAllocatorTest, FirstIndicesOfAnEmptyLfib) {
   // The counter starts at 0, so the first index is the source bits alone. The call leaves the
   // counter at 1, which makes the next index bits(1) + 1.
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceStaticMpls_), bits(1));
   EXPECT_EQ(alloc->adjIndex(Mpls::LFib::lfibSourceStaticMpls_), 1u);
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceStaticMpls_), bits(1) + 1);
   // The unknown source has no source bits and its own counter is still at 0, so 0 is an ordinary
   // result here and not a sign of failure.
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceUnknown_), 0u);
   EXPECT_EQ(alloc->lfib(), lfib.ptr());
   EXPECT_EQ(alloc->name(), Kiv::Name());
}

TEST_F(IndexAllocatorTest, ResetRestartsAtCounterOneAndIsSilentWhenThere) {
   CounterRecorder seen(alloc);
   alloc->resetAdjacencyIndex(Mpls::LFib::lfibSourceLdp_);
   // The counter is already at 1, so this second reset must not be heard. A reset goes to 1, not
   // to the initial 0, hence the index ending in 1 below.
   alloc->resetAdjacencyIndex(Mpls::LFib::lfibSourceLdp_);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"lfibSourceLdp 1"});
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceLdp_), 0x7000000000000001u);
}

TEST_F(IndexAllocatorTest, IndicesStillInTheLfibAreSkipped) {
   struct Case {
      char const* where;
      // A plain function pointer is enough because the lambdas in the table capture nothing.
      void (*fill)(Mpls::Status&, U64, U64);
   };
   Case const cases[] = {
      {"both in lfibAdjacency",
       [](Mpls::Status& s, U64 a, U64 b) {
          s.lfibAdjacencyIs(a, Mpls::ViaSet());
          s.lfibAdjacencyIs(b, Mpls::ViaSet());
       }},
      {"in lfibExtFecAdjacency and lfibMulticastAdjacency",
       [](Mpls::Status& s, U64 a, U64 b) {
          // Puts the two indices into two further collections, so a search that looked only at
          // lfibAdjacency would return bits(7) + 1 here.
          s.lfibExtFecAdjacencyIs(a, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
          s.lfibMulticastAdjacencyIs(b, Mpls::ViaSet());
       }},
   };
   for (Case const& c : cases) {
      SCOPED_TRACE(c.where);
      Ptr<Mpls::Status> s = Mpls::statusFactory("s");
      Ptr<LfibGenAdjIdxAllocator> a = MplsHelper::lfibGenAdjIdxAllocatorFactory(s);
      // Occupies counters 1 and 2. After the reset to 1 the search has to pass both, return
      // counter 3 and leave the counter at 4.
      c.fill(*s, bits(7) + 1, bits(7) + 2);
      a->resetAdjacencyIndex(Mpls::LFib::lfibSourceLdp_);
      // Begins after the LFIB is filled and the counter is reset, so only the records of the
      // search are counted. Each of the two skipped indices leaves an opening and a closing
      // record, four in all.
      Scribo::TestCapture capture;
      EXPECT_EQ(a->getAdjacencyIndex(Mpls::LFib::lfibSourceLdp_), 0x7000000000000003u);
      EXPECT_EQ(recordsWith(capture, " index already used "), 4u) << "two timed blocks";
      EXPECT_EQ(a->adjIndex(Mpls::LFib::lfibSourceLdp_), 4u);
   }
}

TEST_F(IndexAllocatorTest, PseudowiresProbeOnlyTheirOwnCollection) {
   Source const pw = Mpls::LFib::lfibSourcePseudowire_;
   // An ordinary adjacency at the very index a pseudowire would get first. It does not stand in
   // the way, because the search for this source ignores that collection.
   lfib->lfibAdjacencyIs(bits(6), Mpls::ViaSet());
   EXPECT_EQ(alloc->getAdjacencyIndex(pw), bits(6));
   // Now the index is taken in the pseudowire collection itself, so counter 1 is skipped and
   // counter 2 is handed out.
   lfib->lfibPwAdjacencyIs(bits(6) + 1, pwVia("Ethernet1"));
   EXPECT_EQ(alloc->getAdjacencyIndex(pw), bits(6) + 2);
   // The reverse case: a pseudowire adjacency at the first RSVP index is not seen by the search
   // for RSVP, which still returns bits(5).
   lfib->lfibPwAdjacencyIs(bits(5), pwVia("Ethernet1"));
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceRsvp_), bits(5));
}

TEST_F(IndexAllocatorTest, UseMovesTheCounterPastTheIndexIgnoringItsSourceBits) {
   Source const sm = Mpls::LFib::lfibSourceStaticMpls_;
   // The counter becomes the low 60 bits of the index plus one, here 5 + 1 = 6.
   alloc->useAdjacencyIndex(sm, bits(1) + 5);
   EXPECT_EQ(alloc->adjIndex(sm), 6u);
   // The low part is at its largest value, so adding one wraps the counter to 0 instead of
   // carrying into the source bits.
   alloc->useAdjacencyIndex(sm, bits(1) | LfibGenAdjIdxAllocator::indexMask());
   EXPECT_EQ(alloc->adjIndex(sm), 0u);
   // The index carries the bits of source 9, yet the counter that moves is that of the source
   // passed in: 2 + 1 = 3. It also goes backwards from any higher value without complaint.
   alloc->useAdjacencyIndex(sm, bits(9) + 2);
   EXPECT_EQ(alloc->adjIndex(sm), 3u);
   EXPECT_EQ(alloc->getAdjacencyIndex(sm), bits(1) + 3);
   alloc->releaseAdjacencyIndex(sm, bits(1) + 3);
   EXPECT_EQ(alloc->getAdjacencyIndex(sm), bits(1) + 4) << "release does nothing";
   // The counter part wraps within the low 60 bits; the source bits stay.
   alloc->adjIndexIs(sm, LfibGenAdjIdxAllocator::indexMask());
   // With the last index occupied, the search must step from the largest counter to 0. bits(1) is
   // free because getAdjacencyIndex only hands out numbers and adds nothing to the LFIB.
   lfib->lfibAdjacencyIs(bits(1) | LfibGenAdjIdxAllocator::indexMask(), Mpls::ViaSet());
   EXPECT_EQ(alloc->getAdjacencyIndex(sm), bits(1));
}

TEST_F(IndexAllocatorTest, SourcesAboveFifteenShareTheLowBitsButNotTheCounters) {
   EXPECT_EQ(alloc->sourceBits(Mpls::LFib::lfibSourceSrTePolicy_), 0u);
   EXPECT_EQ(alloc->sourceBits(Mpls::LFib::lfibSourceDebug_), bits(1));
   EXPECT_EQ(alloc->sourceBits(Mpls::LFib::lfibSourceMax_), bits(2));
   EXPECT_EQ(alloc->sourceBits(Mpls::LFib::lfibSourceBgpLu_), bits(15));
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceStaticMpls_), bits(1));
   // The index handed out above is put into the LFIB by hand. Only this makes it visible to the
   // search for the debug source, which yields the same source bits.
   lfib->lfibAdjacencyIs(bits(1), Mpls::ViaSet());
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceDebug_), bits(1) + 1)
      << "its own counter at 0, the shared index already present";
   EXPECT_EQ(alloc->adjIndex(Mpls::LFib::lfibSourceStaticMpls_), 1u);
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceMax_), bits(2));
}

TEST_F(IndexAllocatorTest, TraceLinesAndRecordsOfACall) {
   Kiv::TraceCapture trace;
   Kiv::TraceHandle::levelMaskIs("LfibIndexAllocator", 0xffffffffu);
   Scribo::TestCapture capture;
   EXPECT_EQ(alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceStaticMpls_), bits(1));
   // The mask is set by unit name rather than on a local object, so it is put back to 0 before the
   // checks and does not stay on for later tests.
   Kiv::TraceHandle::levelMaskIs("LfibIndexAllocator", 0);
   // The order shows that getAdjacencyIndex moves the counter by calling useAdjacencyIndex itself,
   // before it reports the result. The index is printed in decimal on the way in and in
   // hexadecimal at the end.
   EXPECT_EQ(trace.texts(), (std::vector<std::string>{
                               "U64 MplsHelper::LfibGenAdjIdxAllocator::getAdjacencyIndex("
                               "Mpls::LFib::Source)",
                               "getAdjacencyIndex source: lfibSourceStaticMpls",
                               "void MplsHelper::LfibGenAdjIdxAllocator::useAdjacencyIndex("
                               "Mpls::LFib::Source, const U64&)",
                               "useAdjacencyIndex source: lfibSourceStaticMpls, use idx: " +
                                  std::to_string(bits(1)),
                               "getAdjacencyIndex allocate adj index 0x1000000000000000"}));
   std::vector<unsigned> levels;
   for (Kiv::TraceRecord const& r : trace.records()) {
      levels.push_back(r.level);
      EXPECT_EQ(r.unit, Kiv::String("LfibIndexAllocator"));
   }
   // Level 8 marks the function signatures, 7 the arguments and 1 the allocated index.
   EXPECT_EQ(levels, (std::vector<unsigned>{8, 7, 8, 7, 1}));
   EXPECT_EQ(trace.records()[0].function, Kiv::String("getAdjacencyIndex"));

   std::vector<std::string> const texts = capture.texts();
   // The seven are: open the outer call, its argument, open the inner call, its arguments, close
   // the inner call, the allocated index, close the outer call.
   ASSERT_EQ(texts.size(), 7u) << "one candidate tested: no index-already-used record";
   EXPECT_EQ(texts[0], "open U64 MplsHelper::LfibGenAdjIdxAllocator::getAdjacencyIndex(Mpls::LFib::Source)");
   // The ring buffer shows the source as a number, while the trace line for the same call shows
   // its name.
   EXPECT_EQ(texts[1], "getAdjacencyIndex source: 1");
   EXPECT_EQ(texts[2].substr(0, 25), "open void MplsHelper::Lfi");
   EXPECT_EQ(texts[3], "useAdjacencyIndex source: 1, use idx: " + std::to_string(bits(1)));
   EXPECT_EQ(texts[4].substr(0, 26), "close void MplsHelper::Lfi");
   EXPECT_EQ(texts[6].substr(0, 25), "close U64 MplsHelper::Lfi");
   std::vector<Scribo::Record> const records = capture.records();
   // Position 5 lies between the closing records of the inner and the outer call. It is checked by
   // its numbers and description instead of its text.
   Scribo::Record const& alloc1 = records[5];
   EXPECT_EQ(alloc1.level, 1u);
   EXPECT_EQ(alloc1.desc->kinds(), "bq");
   EXPECT_EQ(alloc1.numbers, (std::vector<U64>{1, bits(1)}));
   EXPECT_EQ(alloc1.desc->unit(), "LfibIndexAllocator");
   EXPECT_EQ(records[1].desc->kinds(), "i");
   EXPECT_EQ(records[1].level, 7u);
   EXPECT_EQ(records[0].level, 8u);

   // A skipped candidate: one timed level-0 block carrying it.
   lfib->lfibAdjacencyIs(bits(1) + 1, Mpls::ViaSet());
   // A second capture, so the records of the first call are not mixed in. The counter stands at 1
   // and bits(1) + 1 is now occupied, so exactly one index is skipped.
   Scribo::TestCapture skipped;
   alloc->getAdjacencyIndex(Mpls::LFib::lfibSourceStaticMpls_);
   // Asks for level 0 only, which leaves out the records of the call itself at levels 8, 7 and 1.
   std::vector<Scribo::Record> const r2 = skipped.records(0);
   ASSERT_EQ(r2.size(), 2u);
   EXPECT_EQ(r2[0].kind, Scribo::Record::open);
   EXPECT_EQ(r2[0].numbers, std::vector<U64>{bits(1) + 1});
   EXPECT_EQ(r2[1].kind, Scribo::Record::close);
}

TEST_F(IndexAllocatorTest, ANullLfibIsRefusedByTheFactory) {
   LFIB_EXPECT_RAISES(MplsHelper::lfibGenAdjIdxAllocatorFactory(nullptr), Kiv::RangeException,
                      "null _lfib parameter to constructor for MplsHelper::LfibGenAdjIdxAllocator "
                      "not allowed");
   // An argument of the wrong type is turned away as a TypeException, unlike the null LFIB above,
   // which raises a RangeException.
   EXPECT_THROW(Kiv::genericIfNew("MplsHelper::LfibGenAdjIdxAllocator", {Kiv::genericIfOf(Kiv::Name("x"))}),
                Kiv::TypeException);
}

TEST_F(IndexAllocatorTest, Reflection) {
   Ptr<Kiv::GenericIf> g = Kiv::genericIfNew("MplsHelper::LfibGenAdjIdxAllocator", {Kiv::genericIfOf(lfib)});
   EXPECT_EQ(as<U16>(Kiv::genericGet(*g, "sourceShift"), &Kiv::Builtin<U16>::_kivType), 60u);
   EXPECT_EQ(as<U64>(Kiv::genericGet(*g, "indexMask"), &Kiv::Builtin<U64>::_kivType),
             0x0FFFFFFFFFFFFFFFu);
   Source const ldp = Mpls::LFib::lfibSourceLdp_;
   Ptr<Kiv::GenericIf> src = Kiv::genericIfOf(&Mpls::LFib::_kivType_Source, &ldp);
   EXPECT_EQ(as<U64>(Kiv::genericCall(*g, "getAdjacencyIndex", {src}), &Kiv::Builtin<U64>::_kivType),
             bits(7));
   // The counters are a keyed attribute, so the source goes in as a third argument. It reads 1
   // because the call above used counter 0.
   EXPECT_EQ(as<U64>(Kiv::genericGet(*g, "adjIndex", src.ptr()), &Kiv::Builtin<U64>::_kivType), 1u);
   EXPECT_THROW(Kiv::genericSet(*g, "indexMask", *Kiv::genericIfOf(U64{1})), Kiv::NotSupportedException);
   // The allocator was given a Status but holds it as the base type LfibBase, and that is the type
   // to ask for.
   EXPECT_EQ(Kiv::genericGet(*g, "lfib")->object<Mpls::LfibBase>().ptr(), lfib.ptr());
}

TEST_F(LfibTest, TunnelIndices) {
   Ptr<SrTunnelIdxAllocator> a = MplsHelper::srTunnelIdxAllocatorFactory();
   TunnelRecorder seen(a);
   // The counter is raised first and then returned, so from its initial 0 the first index is 1.
   EXPECT_EQ(a->getIdx(), 1u);
   EXPECT_EQ(a->getIdx(), 2u);
   EXPECT_EQ(a->getIdx(), 3u);
   a->setIdx(100);
   // Setting the same value again is silent, which is why "100" appears once in the list below.
   a->setIdx(100);
   EXPECT_EQ(a->getIdx(), 101u);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"1", "2", "3", "100", "101"}));
   a->setIdx(0);
   EXPECT_EQ(a->getIdx(), 1u);
   // The increment is unsigned, so the index after the largest value is 0.
   a->setIdx(UINT64_MAX);
   EXPECT_EQ(a->getIdx(), 0u);
   EXPECT_EQ(a->name(), Kiv::Name());
   Ptr<Kiv::GenericIf> g = Kiv::genericIfNew("MplsHelper::SrTunnelIdxAllocator", {});
   EXPECT_EQ(as<U64>(Kiv::genericCall(*g, "getIdx", {}), &Kiv::Builtin<U64>::_kivType), 1u);
   Kiv::genericCall(*g, "setIdx", {Kiv::genericIfOf(U64{41})});
   // tunnelIdx holds the last value used, not the next one: after setIdx(41) it reads 41, and
   // getIdx would return 42.
   EXPECT_EQ(as<U64>(Kiv::genericGet(*g, "tunnelIdx"), &Kiv::Builtin<U64>::_kivType), 41u);
}

} // namespace
