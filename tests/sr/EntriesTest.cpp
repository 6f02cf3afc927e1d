// The shared-memory segment-routing entries: their bytes at the binding offsets, defaults, the
// label of a segment identifier in a global block, the protection need, the order of adjacency
// segment keys, neighbour positions, and text forms.
#include "sr/SegmentRouting.h"

#include "Kiv/GenericIf.h"
#include "core/ValueTypeCheck.h"
#include "Tolo/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace ValueTypeCheck;
using namespace Glima::SegmentRouting;
using Mpls::SegmentRouting::SegmentIdentifier;

namespace {

Ulvix::IpGenPrefix prefix(char const* text) { return Ulvix::IpGenPrefix(Kiv::String(text)); }

// Copies n bytes of the object, starting at offset at. The caller must keep at + n within
// sizeof(T) and leave out padding whose content is not fixed, or the comparison would depend on
// leftover memory.
template <typename T>
std::vector<U8> bytes(T const& v, std::size_t at, std::size_t n) {
   std::vector<U8> out(n);
   std::memcpy(out.data(), reinterpret_cast<U8 const*>(&v) + at, n);
   return out;
}
// Takes padding along, so it suits only types whose padding has a fixed content, such as the
// prefix it is used for.
template <typename T>
std::vector<U8> image(T const& v) {
   return bytes(v, 0, sizeof(T));
}
// Low byte first: 16000 is 0x3E80 and gives 0x80, 0x3e, 0, 0.
std::vector<U8> le32(U32 w) { return {U8(w), U8(w >> 8), U8(w >> 16), U8(w >> 24)}; }

TEST(SrEntries, FieldsSitAtTheirBindingOffsets) {
   EXPECT_EQ(sizeof(PrefixSegment), 56u);
   EXPECT_EQ(sizeof(GlobalBlock), 20u);
   EXPECT_EQ(sizeof(AdjacencySegmentKey), 20u);
   EXPECT_EQ(sizeof(AdjSegmentNbrIdx), 2u);

   // The protocol is stored low byte first, as 2, 0, 0, 0, but the address and the label space are
   // stored high byte first. Mixed digits such as 0x0102 make a swapped order show up.
   Mpls::RouterId const rid(Mpls::ldp_, 0x0a000001, 0x0102);
   // The router id's ten meaningful bytes (its two padding bytes carry nothing).
   std::vector<U8> const ridBytes = {2, 0, 0, 0, 0x0a, 0, 0, 1, 0x01, 0x02};
   EXPECT_EQ(bytes(rid, 0, 10), ridBytes);

   PrefixSegment p(prefix("10.1.0.0/16"));
   p.sidIs(SegmentIdentifier(0x01020304, true));
   p.rtridIs(rid);
   p.flagsIs(Mpls::SegmentRouting::PfxSegmentFlags(0x21));
   p.levelIs(9);
   p.protectionModeIs(Mpls::SegmentRouting::node_);
   EXPECT_EQ(bytes(p, 0, 24), image(prefix("10.1.0.0/16")));
   // Four index bytes, low byte first, then the flag that marks a value sid. The router id starts
   // only at 32, so bytes 29 to 31 are left out of the checks.
   EXPECT_EQ(bytes(p, 24, 5), (std::vector<U8>{4, 3, 2, 1, 1}));
   // Ten bytes are compared although the router id takes twelve, which is why the flags follow at
   // 44.
   EXPECT_EQ(bytes(p, 32, 10), ridBytes);
   EXPECT_EQ(bytes(p, 44, 4), le32(0x21));
   EXPECT_EQ(bytes(p, 48, 1), std::vector<U8>{9});
   EXPECT_EQ(bytes(p, 52, 4), le32(2));

   GlobalBlock g(rid);
   g.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(16000), 8000));
   EXPECT_EQ(bytes(g, 0, 10), ridBytes);
   EXPECT_EQ(bytes(g, 12, 4), le32(16000));
   EXPECT_EQ(bytes(g, 16, 4), le32(8000));

   AdjacencySegmentKey k(SegmentIdentifier(77, false), rid);
   EXPECT_EQ(bytes(k, 0, 5), (std::vector<U8>{77, 0, 0, 0, 0}));
   EXPECT_EQ(bytes(k, 8, 10), ridBytes);
   // 511 is 0x01ff, so the low byte ff comes first.
   EXPECT_EQ(bytes(AdjSegmentNbrIdx(511), 0, 2), (std::vector<U8>{0xff, 0x01}));
}

TEST(SrEntries, DefaultsAreTheValuesOfTheDefaultKeys) {
   PrefixSegment const p;
   EXPECT_EQ(p.key(), Ulvix::IpGenPrefix());
   EXPECT_EQ(p.sid(), SegmentIdentifier(0, false));
   EXPECT_EQ(p.rtrid(), Mpls::RouterId());
   EXPECT_EQ(p.flags().value(), 0u);
   EXPECT_EQ(p.level(), 0);
   EXPECT_EQ(p.protectionMode(), Mpls::SegmentRouting::disabled_);
   EXPECT_EQ(PrefixSegment(prefix("10.0.0.0/8")).prefix(), prefix("10.0.0.0/8"));
   GlobalBlock const g;
   // An entry counts as unset while its key is the default one. Below, a block with a router id is
   // set even though its label range is still empty.
   EXPECT_TRUE(!g);
   EXPECT_EQ(g.base().value(), 0u);
   EXPECT_EQ(g.size(), 0u);
   EXPECT_FALSE(!GlobalBlock(Mpls::RouterId(Mpls::isis_, 1, 0)));
   EXPECT_TRUE(!AdjacencySegmentKey());
   EXPECT_EQ(GlobalBlock(Mpls::RouterId(Mpls::ldp_, 5, 0)).routerId(), Mpls::RouterId(Mpls::ldp_, 5, 0));
}

TEST(SrEntries, TheLabelOfASegmentIdentifierInAGlobalBlock) {
   GlobalBlock g;
   g.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(16000), 8000));
   GlobalBlock empty;
   GlobalBlock top;   // the highest range a label range can hold: its sums stay labels
   top.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(0xFFFFF), 1));
   // The label 0x100000 in the table stands for no label, the value of a default MplsLabel.
   struct Case {
      GlobalBlock const* block;
      U32 index;
      bool isValue;
      U32 label;
   } const cases[] = {
      {&g, (1u << 20) + 5, true, 5},  {&g, 0xFFFFFFFFu, true, 0xFFFFF}, {&g, 7999, false, 23999},
      {&g, 0, false, 16000},          {&g, 8000, false, 0x100000},      {&g, 0xFFFFFFFFu, false, 0x100000},
      {&empty, 0, false, 0x100000},   {&empty, 3, true, 3},             {&top, 0, false, 0xFFFFF},
   };
   // A value sid is cut to its low 20 bits and ignores the block: (1 << 20) + 5 gives 5, even for
   // an empty block. An index is added to the base if it is below the size: 16000 + 7999 = 23999,
   // while 8000 gives no label. The size must be checked before adding, because 16000 + 0xFFFFFFFF
   // wraps to 15999 in 32 bits and would look like a label.
   for (auto const& c : cases) {
      EXPECT_EQ(c.block->mplsLabel(SegmentIdentifier(c.index, c.isValue)).value(), c.label) << c.index;
   }
}

TEST(SrEntries, ProtectionIsNeededForEveryModeButDisabled) {
   PrefixSegment p;
   // The same entry is reused, so the answer has to follow the current mode and not the first one
   // set.
   for (auto mode : {Mpls::SegmentRouting::disabled_, Mpls::SegmentRouting::link_, Mpls::SegmentRouting::node_}) {
      p.protectionModeIs(mode);
      EXPECT_EQ(p.needProtection(), mode != Mpls::SegmentRouting::disabled_);
   }
}

TEST(SrEntries, AdjacencySegmentKeysOrderBySidThenRouterIdText) {
   using Mpls::RouterId;
   // Same number, different kind. The value sid 6 still sorts behind both, so the number is
   // compared first and the kind only decides between equal numbers.
   SegmentIdentifier const s5(5, false), v5(5, true);
   // Each key strictly before the next: the value sid first, then router ids by their text
   // ("10.0.0.2" before "9.0.0.1" whatever the numbers), then alike texts by their fields.
   std::vector<AdjacencySegmentKey> const ascending = {
      {v5, RouterId(Mpls::mplste_, 0x09000001, 0)},
      {s5, RouterId(Mpls::mplste_, 0x0a000002, 0)},
      {s5, RouterId(Mpls::mplste_, 0x09000001, 0)},
      {s5, RouterId(Mpls::rsvp_, 0x09000001, 0)},       // the same text as the one before
      {s5, RouterId(Mpls::rsvp_, 0x09000001, 4)},       // and again: label space decides
      {AdjacencySegmentKey(SegmentIdentifier(6, true), RouterId())},
   };
   // Confirms the premise of the list: these two ids differ in protocol but print alike. If the
   // text alone decided, neither key would be less than the other although they are not equal, and
   // an ordered container would take them for one key.
   EXPECT_EQ(strep(ascending[2].srcId()), strep(ascending[3].srcId()));
   for (std::size_t i = 0; i < ascending.size(); ++i) {
      for (std::size_t j = 0; j < ascending.size(); ++j) {
         EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
         EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
      }
   }
   // The hash: the sid's hash and the router id's hash fed to the framework's accumulator.
   Kiv::Hash h;
   // The accumulator depends on the order of its input, so the sid must go in before the router
   // id.
   h.mix(ascending[3].sid().hash());
   h.mix(ascending[3].srcId().hash());
   EXPECT_EQ(ascending[3].hash(), h.result());
}

TEST(SrEntries, NeighbourPositionsStayWithinTheList) {
   EXPECT_EQ(AdjSegmentNbrIdx(511).value(), 511);
   std::string const text = "AdjSegmentNbrIdx::value < AdjSegmentNbrIdx::min or > AdjSegmentNbrIdx::max not allowed";
   EXPECT_EQ(errorOf([] { AdjSegmentNbrIdx(512); }), text);
   // The parser may put more text around the message, so it is searched for and not compared as a
   // whole.
   EXPECT_EQ(errorOf([] { parse<AdjSegmentNbrIdx>("512"); }).find(text) != std::string::npos, true);
   EXPECT_EQ(parse<AdjSegmentNbrIdx>("17").value(), 17);
   EXPECT_EQ(strep(AdjSegmentNbrIdx(17)), "17");
   EXPECT_EQ((AdjSegmentNbrIdx(500) + AdjSegmentNbrIdx(11)).value(), 511);
   // 500 + 12 = 512 is one above the largest position. The sum is refused, not wrapped or capped.
   EXPECT_EQ(errorOf([] { AdjSegmentNbrIdx(500) + AdjSegmentNbrIdx(12); }), text);
   AdjSegmentNbrIdx i(1);
   i += AdjSegmentNbrIdx(2);
   EXPECT_EQ(i.value(), 3);
   // 3 + 509 = 512 is refused, and the check below shows that the failed addition left the old
   // value in place.
   EXPECT_EQ(errorOf([&] { i += AdjSegmentNbrIdx(509); }), text);
   EXPECT_EQ(i.value(), 3);

   // Through reflection: operator 12 answers the sum, with the same refusal above max.
   auto plus = [](U16 a, U16 b) {
      AdjSegmentNbrIdx const x(a), y(b);
      Kiv::Ptr<Kiv::GenericIf> const r = Kiv::genericAttributeOp(
         *Kiv::genericIfOf(&AdjSegmentNbrIdx::_kivType, &x), static_cast<Kiv::KivAttr const*>(nullptr),
         Kiv::GenericIf::opAdd, Kiv::genericIfOf(&AdjSegmentNbrIdx::_kivType, &y).ptr(), nullptr, nullptr);
      return r->value<AdjSegmentNbrIdx>(&AdjSegmentNbrIdx::_kivType).value();
   };
   EXPECT_EQ(plus(500, 11), 511);
   EXPECT_EQ(errorOf([&] { plus(500, 12); }), text);
   // The right operand must be an AdjSegmentNbrIdx as well; a plain U16 is refused even though its
   // value would fit.
   AdjSegmentNbrIdx const one(1);
   EXPECT_THROW(Kiv::genericAttributeOp(*Kiv::genericIfOf(&AdjSegmentNbrIdx::_kivType, &one),
                                        static_cast<Kiv::KivAttr const*>(nullptr), Kiv::GenericIf::opAdd,
                                        Kiv::genericIfOf(U16(1)).ptr(), nullptr, nullptr),
                Kiv::TypeException);
}

TEST(SrEntries, TextFormsAndTheirParsers) {
   PrefixSegment p(prefix("10.1.0.0/16"));
   p.sidIs(SegmentIdentifier(3, false));
   p.rtridIs(Mpls::RouterId(Mpls::isis_, 0x01020304, 0x0506));
   p.levelIs(2);
   p.protectionModeIs(Mpls::SegmentRouting::link_);
   // Nested fields are printed with their own strep, so this fixes only the frame, the names and
   // their order.
   EXPECT_EQ(strep(p), "Value('Glima::SegmentRouting::PrefixSegment', ** {'key': " + strep(p.key()) + ", 'sid': " +
                          strep(p.sid()) + ", 'rtrid': " + strep(p.rtrid()) + ", 'flags': " + strep(p.flags()) +
                          ", 'level': 2, 'protectionMode': link})");
   expectRoundTrip(p);
   GlobalBlock g(Mpls::RouterId(Mpls::ldp_, 0x0a000001, 0));
   // The range ends at 965535, which is still below the last label, 1048575.
   g.labelRangeIs(Mpls::LabelRange(Ulvix::MplsLabel(900000), 65536));
   EXPECT_EQ(strep(g), "Value('Glima::SegmentRouting::GlobalBlock', ** {'key': " + strep(g.key()) +
                          ", 'labelRange': " + strep(g.labelRange()) + "})");
   expectRoundTrip(g);
   AdjacencySegmentKey k(SegmentIdentifier(8, true), Mpls::RouterId(Mpls::ldp_, 0x0a000001, 3));
   EXPECT_EQ(strep(k), "Value('Glima::SegmentRouting::AdjacencySegmentKey', ** {'sid': " + strep(k.sid()) +
                          ", 'srcId': " + strep(k.srcId()) + "})");
   expectRoundTrip(k);
   // A field that does not parse is named.
   std::string bad = strep(g);
   // The name with its quotes, colon and blank is 14 characters long, so the replacement hits the
   // first five characters of the value and leaves the name readable.
   bad.replace(bad.find("'labelRange': ") + 14, 5, "Junk(");
   // A result of 0 from rfind with position 0 means that the message begins with the field's name.
   EXPECT_EQ(errorOf([&] { parse<GlobalBlock>(bad); }).rfind("labelRange: ", 0), 0u);
}

TEST(SrEntries, BaseAndSizeKeepTheLabelRangeChecks) {
   GlobalBlock g;
   // Each setter changes one half of the range and keeps the other, as the comparison after both
   // calls shows.
   g.baseIs(Ulvix::MplsLabel(1000));
   g.sizeIs(500);
   EXPECT_EQ(g.labelRange(), Mpls::LabelRange(Ulvix::MplsLabel(1000), 500));
   EXPECT_EQ(errorOf([&] { g.sizeIs(0x100000); }), "LabelRange::size > Expr @Mpls:135 not allowed");
   // The refused size left both the base and the old size as they were.
   EXPECT_EQ(g.labelRange(), Mpls::LabelRange(Ulvix::MplsLabel(1000), 500));
   // Through reflection, with the same texts.
   Kiv::Ptr<Kiv::GenericIf> w = Kiv::genericIfOf(&GlobalBlock::_kivType, &g);
   // 0xFFFFF labels from base 1000 would run to 1049574, past the last label, 1048575.
   EXPECT_EQ(errorOf([&] { Kiv::genericSet(*w, "size", *Kiv::genericIfOf(U32(0xFFFFF))); }),
             "LabelRange::size > Expr @Mpls:135 not allowed");
   Kiv::genericSet(*w, "size", *Kiv::genericIfOf(U32(7)));
   // Read back through the wrapper that was written to, with the type descriptor naming the type
   // to take out.
   EXPECT_EQ(w->value<GlobalBlock>(&GlobalBlock::_kivType).size(), 7u);
}

TEST(SrEntries, RoutesHaveTheirLayoutAndDefaults) {
   EXPECT_EQ(sizeof(SrRoute), 64u);
   SrRoute r(prefix("10.2.0.0/16"));
   EXPECT_EQ(r.key(), prefix("10.2.0.0/16"));
   // The key fills the first 24 bytes, and the fields behind it start out as zero with two
   // exceptions: the fifth byte of the metric and preference is 1, and the source VRF id is
   // 0xFFFFFF. A zeroed block of memory is therefore not a default route.
   EXPECT_EQ(bytes(r, 24, 12), std::vector<U8>(12, 0));
   EXPECT_EQ(bytes(r, 36, 8), std::vector<U8>(8, 0));
   EXPECT_EQ(bytes(r, 44, 4), std::vector<U8>(4, 0));
   EXPECT_EQ(bytes(r, 48, 5), (std::vector<U8>{0, 0, 0, 0, 1}));
   EXPECT_EQ(bytes(r, 56, 4), le32(0xFFFFFF));
   EXPECT_EQ(bytes(r, 60, 1), std::vector<U8>{0});
   r.viaSetKeyIs(Routing::Rib::ViaSetKey(1, 2, 3));
   r.fecIdIs(Glima::Fib::FecId(0x0102030405060708ull));
   r.routeTypeIs(Routing::Fib::RouteType(9));
   r.metricPrefIs(Routing::MetricPref(77, 5));
   r.srcVrfIdIs(Vrf::VrfIdMap::VrfId(4));
   r.deferredForMicroloopPreventionIs(true);
   EXPECT_EQ(bytes(r, 24, 4), le32(1));
   // Offset 36 is not a multiple of 8, so this 64-bit number lies on a four-byte boundary.
   // Comparing single bytes needs no alignment.
   EXPECT_EQ(bytes(r, 36, 8), (std::vector<U8>{8, 7, 6, 5, 4, 3, 2, 1}));
   EXPECT_EQ(bytes(r, 44, 4), le32(9));
   EXPECT_EQ(bytes(r, 48, 5), (std::vector<U8>{77, 0, 0, 0, 5}));
   EXPECT_EQ(bytes(r, 56, 4), le32(4));
   EXPECT_EQ(bytes(r, 60, 1), std::vector<U8>{1});
   EXPECT_EQ(strep(r), "Value('Glima::SegmentRouting::SrRoute', ** {'prefix': " + strep(r.prefix()) +
                          ", 'viaSetKey': 1:2:3, 'fecId': 72623859790382856, 'routeType': 9, 'metricPref': 77/5, "
                          "'srcVrfId': 4, 'deferredForMicroloopPrevention': True})");
   expectRoundTrip(r);
   // Equality compares every field, fecId as a whole 64-bit number.
   SrRoute other = r;
   // Differs from the original only in the lowest byte.
   other.fecIdIs(Glima::Fib::FecId(0x0102030405060709ull));
   EXPECT_FALSE(other == r);
   std::string bad = strep(r);
   // Nine characters cover the quoted name, the colon and the blank. The first two digits become
   // x7, so the value no longer starts with a digit.
   bad.replace(bad.find("'fecId': ") + 9, 2, "x7");
   EXPECT_EQ(errorOf([&] { parse<SrRoute>(bad); }).rfind("fecId: ", 0), 0u);
}

// Ids made from different n differ in the address alone; protocol and label space stay the same.
Mpls::RouterId rid(U32 n) { return Mpls::RouterId(Mpls::ldp_, n, 0); }
// Stores the ids at positions 0, 1, 2 and so on, blank ones included. More than 512 ids would make
// the index constructor throw.
AdjacencySegment withNeighbours(std::vector<Mpls::RouterId> const& ids) {
   AdjacencySegment a(AdjacencySegmentKey(SegmentIdentifier(1, false), rid(1)));
   for (std::size_t i = 0; i < ids.size(); ++i) a.ngbIdIs(AdjSegmentNbrIdx(U16(i)), ids[i]);
   return a;
}
// Walks the list with its own iterator, so holes appear as blank ids and the result is as long as
// the count.
std::vector<Mpls::RouterId> neighbours(AdjacencySegment const& a) {
   std::vector<Mpls::RouterId> out;
   for (auto i = a.ngbIdIterator(); i; ++i) out.push_back(i.value());
   return out;
}

TEST(SrEntries, TheNeighbourListIsDenseAndTrimsTrailingHoles) {
   // 28 bytes come before the list, the last four of them the count at offset 24, and 512 entries
   // of 12 bytes follow: 28 + 6144 = 6172.
   EXPECT_EQ(sizeof(AdjacencySegment), 6172u);
   Mpls::RouterId const blank, a = rid(0xa), b = rid(0xb), c = rid(0xc);
   AdjacencySegment s(AdjacencySegmentKey(SegmentIdentifier(1, false), rid(1)));
   EXPECT_EQ(bytes(s, 24, 4), le32(0));
   // Writing to position 3 of an empty list raises the count to 4, and positions 0 to 2 become
   // blank holes.
   s.ngbIdIs(AdjSegmentNbrIdx(3), a);
   EXPECT_EQ(neighbours(s), (std::vector<Mpls::RouterId>{blank, blank, blank, a}));
   EXPECT_EQ(bytes(s, 24, 4), le32(4));
   EXPECT_EQ(bytes(s, 28 + 3 * 12, 10), bytes(a, 0, 10));
   // Removing the last entry also trims the holes in front of it, so the count falls from 4 to 0
   // and not to 3.
   EXPECT_EQ(s.ngbIdDel(AdjSegmentNbrIdx(3)), a);
   EXPECT_EQ(s.ngbIdSize(), 0u);

   s = withNeighbours({a, b, c});
   // Removing from the middle leaves a hole and moves nothing, so c keeps position 2. Removing c
   // next trims the hole at 1 as well.
   EXPECT_EQ(s.ngbIdDel(AdjSegmentNbrIdx(1)), b);
   EXPECT_EQ(neighbours(s), (std::vector<Mpls::RouterId>{a, blank, c}));
   EXPECT_EQ(s.ngbIdDel(AdjSegmentNbrIdx(2)), c);
   EXPECT_EQ(neighbours(s), (std::vector<Mpls::RouterId>{a}));
   EXPECT_EQ(s.ngbIdDel(AdjSegmentNbrIdx(5)), blank);   // beyond the count: nothing changes
   EXPECT_EQ(s.ngbIdSize(), 1u);
   // Reading beyond the count gives the blank id and does not throw.
   EXPECT_EQ(s.ngbId(AdjSegmentNbrIdx(7)), blank);
   // A neighbour equal to the blank id is a hole and trimmed like one.
   s = withNeighbours({a, blank, blank, c});
   s.ngbIdDel(AdjSegmentNbrIdx(3));
   EXPECT_EQ(neighbours(s), (std::vector<Mpls::RouterId>{a}));

   std::vector<Mpls::RouterId> full;
   // i + 1 makes the 512 addresses run from 1 to 512, so no two entries are alike.
   for (U32 i = 0; i < 512; ++i) full.push_back(rid(i + 1));
   s = withNeighbours(full);
   EXPECT_EQ(s.ngbIdSize(), 512u);
   s.ngbIdDelAll();
   EXPECT_EQ(s.ngbIdSize(), 0u);
   EXPECT_EQ(strep(s), "Value('Glima::SegmentRouting::AdjacencySegment', ** {'key': " + strep(s.key()) +
                          ", 'flags': " + strep(s.flags()) + ", 'ngbId': []})");
   // A blank id that is set at the end stays in the list and is counted; only a removal trims.
   std::string const two = strep(withNeighbours({a, blank}));
   EXPECT_TRUE(two.ends_with("'ngbId': [" + strep(a) + ", " + strep(blank) + "]})")) << two;
   // This type cannot be read from text at all, whatever the text says, so it has no round-trip
   // check.
   EXPECT_EQ(errorOf([] { parse<AdjacencySegment>("anything"); }),
             "No String constructor for AdjacencySegment - has collection");
}

TEST(SrEntries, NeighbourEntriesBeyondTheCountAreNoPartOfTheValue) {
   AdjacencySegment x = withNeighbours({rid(1), rid(2), rid(3)});
   // Both lists must first be filled to three and then cut back, so that different ids can remain
   // behind the count of two.
   AdjacencySegment y = withNeighbours({rid(1), rid(2), rid(9)});
   y.ngbIdDel(AdjSegmentNbrIdx(2));
   x.ngbIdDel(AdjSegmentNbrIdx(2));   // both hold [1, 2]; their third entries differ
   EXPECT_TRUE(x == y);
   AdjacencySegment copy = x;
   EXPECT_TRUE(copy == x);
   // A damaged count (only shared memory can hold one) is never walked past the list, and a
   // copy refuses it.
   std::vector<Mpls::RouterId> full;
   for (U32 i = 0; i < 512; ++i) full.push_back(rid(i + 1));
   AdjacencySegment damaged = withNeighbours(full);
   AdjacencySegment also = withNeighbours(full);
   U32 const huge = 100000;
   // Overwrites the count at offset 24 directly, because an index is at most 511 and the setters
   // cannot raise the count above 512.
   std::memcpy(reinterpret_cast<U8*>(&damaged) + 24, &huge, 4);
   std::memcpy(reinterpret_cast<U8*>(&also) + 24, &huge, 4);
   // Both counts are 100000, and the comparison must stop after the 512 entries that exist, which
   // are alike.
   EXPECT_TRUE(damaged == also);
   EXPECT_EQ(neighbours(damaged).size(), 512u);
   // Only the start of the message is compared, since it goes on with a buffer address that
   // changes from run to run.
   EXPECT_EQ(errorOf<Tolo::InvalidSizeException>([&] { AdjacencySegment c(damaged); }).rfind(
                "PodArray::set expected size <= 512, instead got 100000. Buffer is at address: ", 0),
             0u);
}

TEST(SrEntries, NeighbourListThroughReflection) {
   AdjacencySegment s = withNeighbours({rid(1), rid(2)});
   Kiv::Ptr<Kiv::GenericIf> w = Kiv::genericIfOf(&AdjacencySegment::_kivType, &s);
   AdjSegmentNbrIdx const one(1), five(5);
   Kiv::Ptr<Kiv::GenericIf> k1 = Kiv::genericIfOf(&AdjSegmentNbrIdx::_kivType, &one);
   Kiv::Ptr<Kiv::GenericIf> k5 = Kiv::genericIfOf(&AdjSegmentNbrIdx::_kivType, &five);
   // Takes the router id out of a wrapper, so that results can be compared as plain values.
   auto r = [](Kiv::Ptr<Kiv::GenericIf> const& g) { return g->value<Mpls::RouterId>(&Mpls::RouterId::_kivType); };
   EXPECT_EQ(r(Kiv::genericGet(*w, "ngbId", k1.ptr())), rid(2));
   Mpls::RouterId const n = rid(7);
   // The list holds two ids, so writing position 5 raises the count to 6 and leaves holes at 2, 3
   // and 4.
   Kiv::genericSet(*w, "ngbId", *k5, *Kiv::genericIfOf(&Mpls::RouterId::_kivType, &n));
   EXPECT_EQ(Kiv::genericCount(*w, "ngbId"), 6u);
   EXPECT_TRUE(Kiv::genericContains(*w, "ngbId", *k5));
   // The removal returns the old id and trims the three holes too, which leaves the two entries
   // the walk below expects.
   EXPECT_EQ(r(Kiv::genericDel(*w, "ngbId", *k5)), n);
   EXPECT_FALSE(Kiv::genericContains(*w, "ngbId", *k5));
   std::vector<std::string> walked;
   // Keys and values are compared by their text, so one string holds each position and its id.
   for (Kiv::GenericIfIterator i(w, "ngbId"); i; ++i) walked.push_back(i.key()->strRep().str() + "=" + i.value()->strRep().str());
   EXPECT_EQ(walked, (std::vector<std::string>{"0=" + strep(rid(1)), "1=" + strep(rid(2))}));
}

} // namespace
