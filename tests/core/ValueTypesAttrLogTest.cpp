// The core value types through the attribute-log codec, which works from their field lists: each
// value reads back equal, and a label range beyond the label space travels unchecked.
#include "core/Mpls.h"
#include "core/MplsLdpTypes.h"
#include "core/MplsRsvpTypes.h"

#include "Kiv/AttrLogCodec.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogRoundTrip.h"

#include <gtest/gtest.h>

using namespace Kiv;
using namespace Kiv::NboAttrLog;

namespace {

using AttrLogTestSupport::roundTrip;

template <typename T>
void expectRoundTrip(T const& v) {
   EXPECT_TRUE(roundTrip(v) == v) << valueToStrep(v);
}

TEST(ValueTypesAttrLog, ValuesReadBackEqual) {
   Mpls::Via via(Ulvix::IpGenAddr(String("2001:db8::1")), Ulvix::MplsLabelAction::push,
                 Ulvix::MplsLabel(0x800000), true);
   via.nexthopGroupIs("g");
   via.intfIs(Ulvix::IntfId(String("Ethernet3")));
   via.weightIs(7);
   expectRoundTrip(via);
   expectRoundTrip(Mpls::Via());
   Mpls::PwVia pw(Ulvix::IntfId(String("Pseudowire1")));
   pw.controlWordPresentIs(true);
   expectRoundTrip(pw);
   expectRoundTrip(Mpls::FibVia(Ulvix::IpGenAddr(String("10.0.0.1")), Ulvix::IntfId(String("Vlan2"))));
   expectRoundTrip(Mpls::RouteKeyAndMetric::fromLabelStack(
      Ulvix::BoundedMplsLabelStack{Ulvix::MplsLabel(1), Ulvix::MplsLabel(2)}, Mpls::RouteMetric(9)));
   expectRoundTrip(Mpls::AdjacencyKey(0x100000001ull, Mpls::mplsExternalFec_));
   expectRoundTrip(Mpls::LfibFlag(1));
   expectRoundTrip(Mpls::RouterId(Mpls::isis_, 0x01020304, 0xabcd));
   expectRoundTrip(Ldp::LdpIdentifier(0x0a000001, 3));
   expectRoundTrip(Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(5), Rsvp::RsvpCliId(7)));
   expectRoundTrip(Mpls::FwdEqvClass::mldpFec(Ulvix::IpGenAddr(String("10.0.0.1")), 0xffffffffu));
   expectRoundTrip(Mpls::FwdEqvClass(Ulvix::IpGenPrefix(String("10.0.0.0/8"))));
   expectRoundTrip(Mpls::LabelRangeInfo::l2evpnDefaultRange());
}

// An input log holding one record whose payload is the given 32-bit words.
Ptr<In> wordsIn(std::vector<U32> const& words) {
   std::vector<U8> bytes;
   for (U32 w : words) bytes = AttrLogTestSupport::concat({bytes, AttrLogTestSupport::be32(w)});
   return AttrLogTestSupport::inputOf(bytes);
}

TEST(ValueTypesAttrLog, InvariantsAreNotCheckedOnReading) {
   Mpls::LabelRange r = read<Mpls::LabelRange>(*wordsIn({0x200000, 5}));   // base, size
   EXPECT_EQ(r.baseValue(), 0x200000u);
   EXPECT_EQ(r.size(), 5u);
   // An RSVP client id on its own is stored as read.
   EXPECT_EQ(read<Rsvp::RsvpCliId>(*wordsIn({0x100000})).value(), 0x100000u);
}

} // namespace
