// The attribute-log codec of the core value types: fields in declaration order with their
// widths, round trips, and the checks made on reading.
#include "core/Mpls.h"

#include "Kiv/AttrLogCodec.h"
#include "Kiv/NboAttrLog.h"
#include "support/AttrLogRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kiv;
using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;

namespace {

// Reads a T from a payload, which it must use whole.
template <typename T>
T readBack(std::vector<U8> const& payload) {
   Ptr<In> in = AttrLogTestSupport::inputOf(payload);
   T v = read<T>(*in);
   in->endOfPayload();
   return v;
}

template <typename T>
void expectRoundTrip(T const& v) {
   T const back = readBack<T>(bytesOf(v));
   EXPECT_TRUE(back == v) << valueToStrep(v).str() << " came back as " << valueToStrep(back).str();
}

Mpls::Via sampleVia() {
   Mpls::Via via(Ulvix::IpGenAddr(String("10.0.0.1")), Ulvix::MplsLabelAction::swap, Ulvix::MplsLabel(16), true);
   via.nexthopGroupIs("grp");
   via.intfIs(Ulvix::IntfId(String("Ethernet1")));
   via.payloadTypeIs(Mpls::ipv4_);
   via.ttlModeIs(Mpls::pipe_);
   via.weightIs(3);
   return via;
}

TEST(AttrLogValues, RoundTrips) {
   expectRoundTrip(Mpls::LabelRange(Ulvix::MplsLabel(100000), 262144));
   expectRoundTrip(Mpls::RouteMetric(7));
   expectRoundTrip(sampleVia());
   expectRoundTrip(Mpls::Via());
   expectRoundTrip(Mpls::RouteKey(Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(16), Ulvix::MplsLabel(17)}));
   expectRoundTrip(Mpls::RouterId(Mpls::ldp_, 0x0a000001, 3));
   expectRoundTrip(Mpls::FwdEqvClass(Ulvix::IpGenPrefix(String("10.1.0.0/16"))));
   expectRoundTrip(Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(5), Rsvp::RsvpCliId(0xFFFFF)));
   expectRoundTrip(Mpls::FwdEqvClass::mldpFec(Ulvix::IpGenAddr(String("10.0.0.9")), 77));
   Mpls::ViaSet set;
   set.viaIs(sampleVia(), 2);
   set.viaIs(Mpls::Via(Ulvix::IpGenAddr(String("10.0.0.2")), Ulvix::MplsLabelAction::pop, Ulvix::MplsLabel(), false), 1);
   expectRoundTrip(set);
   expectRoundTrip(Mpls::ViaSet());
}

TEST(AttrLogValues, ViaFieldsInDeclarationOrderAndWidths) {
   Mpls::Via const via = sampleVia();
   std::vector<U8> const expected = concat({
      be32(1), {10, 0, 0, 1}, std::vector<U8>(12, 0),   // nextHop: family, 16 address bytes
      be32(3), {'g', 'r', 'p'},                          // nexthopGroup
      be32(U32(Ulvix::MplsLabelAction::swap)),           // labelAction, 32 bits
      be32(16),                                          // outLabel, 32 bits
      AttrLogTestSupport::be64(Ulvix::IntfId(String("Ethernet1")).intfId()),   // intf
      be32(Mpls::ipv4_),                                 // payloadType, 32 bits
      {1},                                               // skipEgressAcl
      be32(Mpls::pipe_),                                 // ttlMode, 32 bits
      be32(3),                                           // weight
   });
   EXPECT_EQ(bytesOf(via), expected);
}

TEST(AttrLogValues, ViaSetHoldingTheDefaultViaIsRefusedWhole) {
   // The default via ends the member list on the stream; a member equal to it would cut the set
   // short on the reading side, so the writer refuses the value before writing any of it.
   Mpls::ViaSet set;
   set.viaIs(sampleVia(), 1);
   set.viaIs(Mpls::Via(), 1);
   Ptr<Out> out = allocate<Out>();
   testing::internal::CaptureStderr();
   try {
      out << set;
      ADD_FAILURE() << "a via set holding the default via was written";
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "Default key not supported in collection inside nominal");
   }
   EXPECT_EQ(testing::internal::GetCapturedStderr(),
             "Default key not supported in collection inside nominal\n");
   EXPECT_TRUE(out->takeAll().empty());
}

TEST(AttrLogValues, RouterIdProtocolIsASigned32BitWord) {
   std::vector<U8> const p = bytesOf(Mpls::RouterId(Mpls::isis_, 0x01020304, 0x0506));
   EXPECT_EQ(p, concat({be32(Mpls::isis_), {1, 2, 3, 4}, {5, 6}}));
}

TEST(AttrLogValues, ViaSetCarriesItsMembersThenTheDefaultVia) {
   Mpls::ViaSet set;
   set.viaIs(sampleVia(), 2);
   std::vector<U8> const p = bytesOf(set);
   std::vector<U8> const expected = concat({bytesOf(sampleVia()), be32(2), bytesOf(Mpls::Via())});
   EXPECT_EQ(p, expected);
}

TEST(AttrLogValues, ReadingChecksLabelsAndRsvpIds) {
   struct Case {
      U32 label;
      bool accepted;
   } const labels[] = {{0x100000, true}, {0x800000, true}, {0x800001, false}};
   for (Case const& c : labels) {
      std::vector<U8> p = concat({be32(c.label), be32(10)});   // LabelRange: base, size
      if (c.accepted) {
         EXPECT_EQ(readBack<Mpls::LabelRange>(p).base().value(), c.label);
      } else {
         try {
            readBack<Mpls::LabelRange>(p);
            ADD_FAILURE() << c.label;
         } catch (RangeException const& e) {
            EXPECT_STREQ(e.what(), "MplsLabel::value < MplsLabel::min or > MplsLabel::luWithdraw not allowed");
         }
      }
   }
   std::vector<U8> fec = bytesOf(Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(5), Rsvp::RsvpCliId(6)));
   // The session id follows the prefix and the FEC type (32 bits).
   std::vector<U8> const prefix = bytesOf(Ulvix::IpGenPrefix());
   std::size_t const at = prefix.size() + 4;
   fec[at] = 0;
   fec[at + 1] = 0x10;   // 0x100005: above RsvpCliId::maxValue
   try {
      readBack<Mpls::FwdEqvClass>(fec);
      ADD_FAILURE() << "RSVP id above its bound was accepted";
   } catch (RangeException const& e) {
      EXPECT_STREQ(e.what(), "RsvpCliId::value < RsvpCliId::errorValue or > RsvpCliId::maxValue not allowed");
   }
}

} // namespace
