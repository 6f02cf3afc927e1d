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
   // dot1q-tag-to-VLAN maps across processes
   "Mpls::LfibStatusProducerSm",
   "Mpls::LfibStatusConsumerSm",

   // hardware forwarding model
   "Mpls::Hardware::AdjacencySet",
};

} // namespace RegistrationCensus
