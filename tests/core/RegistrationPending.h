// The types of the registration table that no schema declares yet, so that the registry does not
// hold them. This list is the one place that says so: a change that declares one of these types
// removes its name here, and from then on the census (RegistrationCensusTest.cpp) holds its
// descriptor to the table's kind word and filled hooks. A name listed here that the registry holds
// fails the census, and so does a name missing from the table.
//
// One name a line, grouped by the part of the library that will declare it.
#pragma once

namespace RegistrationCensus {

inline constexpr char const* notYetDeclared[] = {
   // LFIB writer
   "Mpls::LfibWriter",

   // LFIB tracking and IP lookup
   "Mpls::LfibViaSetKeyToLfibViaKeySet",
   "Mpls::LfibTrackingMode",
   "Mpls::LfibTrackingSm",
   "Mpls::LfibViaKeyToLfibViaSetKeySet",
   "Mpls::LfibTrackingStatus",
   "Mpls::LfibViaSetKeyToRouteKeySet",
   "Mpls::LfibIpLookupSm",
   "Mpls::LfibIpLookupStatus",
   "Mpls::LfibIpLookupStatusLabelVrfAf",

   // dot1q-tag-to-VLAN maps across processes
   "Mpls::LfibStatusProducerSm",
   "Mpls::LfibStatusConsumerSm",

   // label block manager
   "Mpls::LabelManagerClient",
   "Mpls::LabelManagerClientInfo",
   "Mpls::LabelManagerSm",

   // LDP label bindings in shared memory
   "Ldp::LdpGlima::LdpLocalLbtLabelKey",
   "Ldp::LdpGlima::LdpPeerLbtLastUpdateEntry",
   "Ldp::LdpGlima::LdpPeerLbtLabelEntry",
   "Ldp::LdpGlima::LdpIdentifierFecEntry",
   "Ldp::LdpGlima::LdpLabelBindingTable",
   "Ldp::LdpGlima::LdpFecEntry",
   "Ldp::LdpGlima::LdpLocalLbtLabelEntry",
   "Ldp::LdpGlima::LdpLocalLbtLastUpdateEntry",
   "Ldp::LdpGlima::LdpPeerLbtLabelKey",
   "Ldp::LdpGlima::LdpIdentifierFecKey",
   "Ldp::LdpGlima::LdpLibProducerSm",
   "Ldp::LdpGlima::LdpLibAdvertisementConsumerSm",
   "Ldp::LdpGlima::LdpLibConsumerSm",
   "Ldp::LdpGlima::LdpLibAdvertisementProducerSm",

   // hardware forwarding model
   "Mpls::Hardware::AdjacencySet",

   // segment-routing state-database model
   "Mpls::SegmentRouting::Status",
   "Mpls::SegmentRouting::IpReachabilityTable",
   "Mpls::SegmentRouting::AdjacencySegment",
   "Mpls::SegmentRouting::PrefixList",
   "Mpls::SegmentRouting::PfxSegmentFlagsTable",

   // MPLS tunnel interface status
   "Mpls::MtiStatus",
   "Mpls::MtiStatusDir",
};

} // namespace RegistrationCensus
