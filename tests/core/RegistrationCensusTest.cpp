// The registration census: the library's whole registration table, 179 types in 28 source units
// in link order, with each type's kind word and the descriptor hooks it fills, checked against the
// registry, every registered descriptor and the library file's .kiv.type section.
//
// Rules kept:
// - The table below is the library's registration order; every type of it is registered and
//   matches its row exactly.
// - Hooks are written as letters: D new entity for a directory, A new entity for the attribute
//   log, C child attribute log, F construction from arguments, I the iterator and keyed iterator
//   (always together), N the notifiee bridge. Every descriptor fills from-pointer and from-text;
//   every type but an enumeration fills the attribute operation.
// - Where the library's descriptor differs from its row on purpose, the difference is listed in
//   `knownDeviations` with its reason; a deviation that no longer holds fails too, so the list
//   never outlives the difference.
#include "KivTypeNames.h"
#include "core/MplsGen.h"

#include "Kiv/GenericIfEntity.h"
#include "Kiv/KivType.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Kiv::KindWord;

struct Row {
   unsigned unit;       // position of the source unit in link order, from 1
   char const* name;
   U32 kind;
   char const* hooks;   // letters of the filled hooks, in the order D A C F I N
};

char const* const units[] = {
   "Mpls", "MplsCopy", "MplsTypes", "MplsLfib", "MplsLfibStatic", "MplsLfibWriter", "VrfLabel",
   "VrfLabelConfigMergeSm", "LabelBindingTable", "SegmentRoutingTableInfo", "SegmentRouting",
   "LabelManager", "LabelManagerSm", "LfibStatusSm", "LfibTrackingSm", "LfibTracking", "LfibIpLookupSm",
   "LfibIpLookup", "MplsLdpTypes", "MplsRsvpTypes", "LdpLinkReady", "LdpLibGlima", "LdpLibSm",
   "LfibIndexAllocator", "TunnelTapIntfId", "MplsIntf", "MplsRouteConfigMergeSm",
   "LfibPrefTunnelPrefAssert"};

// Unit 28 (LfibPrefTunnelPrefAssert) registers nothing.
Row const table[] = {
   // 1 Mpls
   {1, "Mpls::Status", entityWithAttrLog, "DAFIN"},
   {1, "Mpls::PwVia", valueWithCodec, "F"},
   {1, "Mpls::LfibFlag", flagSetWithCodec(1), "F"},
   {1, "Mpls::DownstreamMappingSourceColl", entityWithAttrLog, "AFIN"},
   {1, "Mpls::DownstreamMappingSource", entityWithAttrLog, "AIN"},
   {1, "Mpls::CommonLibTableNames", valueWithCodec, "F"},
   {1, "Mpls::Api::Status", entityWithAttrLog, "DACFIN"},
   {1, "Mpls::LFib::ProtocolRoute", valueWithCodec, "F"},
   {1, "Mpls::LFib::MulticastAdjacency", entityWithAttrLog, "AFN"},
   {1, "Mpls::LFib::Source", enumeration, ""},
   {1, "Mpls::LFib::ExtFecAdjacency", entityWithAttrLog, "AN"},
   {1, "Mpls::LFib::PwAdjacency", entityWithAttrLog, "AFN"},
   {1, "Mpls::LFib::AdjacencyBase", entityWithAttrLog, "AN"},
   {1, "Mpls::LFib::Route", valueWithCodec, "F"},
   {1, "Mpls::LFib::Adjacency", entityWithAttrLog, "AFN"},
   {1, "Mpls::CommonLib", entityWithAttrLog, "ACFN"},
   {1, "Mpls::LfibBase", entityWithAttrLog, "ACIN"},
   {1, "Mpls::CliChurnTestHelper", entityWithAttrLog, "DAFN"},
   {1, "Mpls::RouteConfigInput", entityWithAttrLog, "DACFIN"},
   {1, "Mpls::Hardware::Status", entityWithAttrLog, "DACFIN"},
   {1, "Mpls::Hardware::AdjacencyBaseKey", valueWithCodec, "F"},
   {1, "Mpls::Hardware::MulticastAdjacency", entityWithAttrLog, "AFN"},
   {1, "Mpls::Hardware::L2ViaSet", valueWithCodec, "FI"},
   {1, "Mpls::Hardware::Capability", entityWithAttrLog, "DAFN"},
   {1, "Mpls::Hardware::ExtFecAdjacency", entityWithAttrLog, "AN"},
   {1, "Mpls::Hardware::AdjacencySet", entityWithAttrLog, "AFIN"},
   {1, "Mpls::Hardware::PwAdjacency", entityWithAttrLog, "AN"},
   {1, "Mpls::Hardware::L2Via", valueWithCodec, "F"},
   {1, "Mpls::Hardware::L2Adjacency", entityWithAttrLog, "AFN"},
   {1, "Mpls::Hardware::AdjacencyBase", entityWithAttrLog, "AN"},
   {1, "Mpls::Hardware::Route", valueWithCodec, "F"},
   {1, "Mpls::Hardware::Adjacency", entityWithAttrLog, "AFIN"},
   {1, "Mpls::Hardware::Via", valueWithCodec, "F"},
   {1, "Mpls::RouteKeyAndMetric", valueWithCodec, "F"},
   {1, "Mpls::AdjacencyType", enumeration, ""},
   {1, "Mpls::PayloadType", enumeration, ""},
   {1, "Mpls::RouteKey", valueWithCodec, "F"},
   {1, "Mpls::ViaSet", valueWithCodec, "FI"},
   {1, "Mpls::RouteConfig", entityWithAttrLog, "DAFIN"},
   {1, "Mpls::RoutingInfo", entityWithAttrLog, "DAFIN"},
   {1, "Mpls::Route", entityWithAttrLog, "AIN"},
   {1, "Mpls::AdjacencyKey", valueWithCodec, "F"},
   {1, "Mpls::RouteMetric", boundedWithCodec, "F"},
   {1, "Mpls::ProtocolLfib", entityWithAttrLog, "DAFIN"},
   {1, "Mpls::LabelRangeInfo", valueWithCodec, "F"},
   {1, "Mpls::Config", entityWithAttrLog, "DAFIN"},
   {1, "Mpls::SegmentRouting::SegmentIdentifier", valueWithCodec, "F"},
   {1, "Mpls::SegmentRouting::Status", entityWithAttrLog, "DACFIN"},
   {1, "Mpls::SegmentRouting::IpReachabilityTable", entityWithAttrLog, "ACFIN"},
   {1, "Mpls::SegmentRouting::AdjacencySegmentKey", valueWithCodec, "F"},
   {1, "Mpls::SegmentRouting::PfxSegmentFlags", flagSetWithCodec(6), "F"},
   {1, "Mpls::SegmentRouting::AdjacencySegment", entityWithAttrLog, "AIN"},
   {1, "Mpls::SegmentRouting::PrefixList", entityWithAttrLog, "AIN"},
   {1, "Mpls::SegmentRouting::PfxSegmentFlagsData", valueWithCodec, "F"},
   {1, "Mpls::SegmentRouting::FrrProtectionMode", enumeration, ""},
   {1, "Mpls::SegmentRouting::AdjacencySegmentFlags", flagSetWithCodec(5), "F"},
   {1, "Mpls::SegmentRouting::PfxSegmentFlagsTable", entityWithAttrLog, "AFIN"},
   {1, "Mpls::TtlMode", enumeration, ""},
   {1, "Mpls::LabelRange", valueWithCodec, "F"},
   {1, "Mpls::Via", valueWithCodec, "F"},
   // 2 MplsCopy
   {2, "Mpls::CopyHandlerDir", entity, "DFN"},
   {2, "Mpls::MplsConfigCopyHandler", entity, "FN"},
   // 3 MplsTypes
   {3, "Mpls::Protocol", enumeration, ""},
   {3, "Mpls::FwdEqvClass", valueWithCodec, "F"},
   {3, "Mpls::RouterId", valueWithCodec, "F"},
   {3, "Mpls::FecType", enumeration, ""},
   {3, "Mpls::Constants", valueWithCodec, "F"},
   {3, "Mpls::LabelSource", enumeration, ""},
   {3, "Mpls::FecFilteredState", enumeration, ""},
   {3, "Mpls::FibVia", valueWithCodec, "F"},
   // 4 MplsLfib
   {4, "Mpls::LfibViaSetType", enumeration, ""},
   {4, "Mpls::LfibViaSet", value, "FI"},
   {4, "Mpls::LfibViaKey", value, "F"},
   {4, "Mpls::LfibDot1qTagToVlanCompositeKey", value, "F"},
   {4, "Mpls::LfibHwProgrammingReturnCode", enumeration, ""},
   {4, "Mpls::LfibStatus", entity, "DFIN"},
   {4, "Mpls::LfibViaType", enumeration, ""},
   {4, "Mpls::LfibEvpnVlanAwareVia", value, "F"},
   {4, "Mpls::LfibEvpnVlanAwareFloodVia", value, "F"},
   {4, "Mpls::RouteInfo", value, "F"},
   {4, "Mpls::LfibDot1qTagToVlanKey", value, "F"},
   {4, "Mpls::LfibViaIndexAllocator", object, "FI"},
   {4, "Mpls::LfibViaIndexAllocator::ViaSetKeyIndexDomain", value, "F"},
   {4, "Mpls::LfibEvpnVlanFloodVia", value, "F"},
   {4, "Mpls::LfibEvpnEthernetSegmentFilterVia", value, "F"},
   {4, "Mpls::LfibMplsVia", value, "F"},
   {4, "Mpls::LfibVlanVia", value, "F"},
   {4, "Mpls::LfibViaIndexRange", bounded, "F"},
   {4, "Mpls::LfibExtFecVia", value, "F"},
   {4, "Mpls::LfibRoute", value, "F"},
   {4, "Mpls::LfibDot1qTagToVlan", object, "FIN"},
   {4, "Mpls::LfibPwVia", value, "F"},
   {4, "Mpls::LfibHwStatus", entity, "DFIN"},
   {4, "Mpls::LfibDot1qTagToVlanComposite", value, "F"},
   {4, "Mpls::LfibIpLookupVia", value, "FI"},
   {4, "Mpls::LfibVrfNameIndexRange", bounded, "F"},
   {4, "Mpls::LfibViaSetKey", value, "F"},
   // 5 MplsLfibStatic
   {5, "Mpls::LfibOrreryEthernetSegmentFilterVia", valueWithCodec, "F"},
   {5, "Mpls::LfibOrreryVlanFloodVia", valueWithCodec, "F"},
   {5, "Mpls::LfibOrreryVlanVia", valueWithCodec, "F"},
   {5, "Mpls::LfibOrreryExtFecVia", valueWithCodec, "F"},
   {5, "Mpls::LfibOrreryStatus", entityWithAttrLog, "DAFIN"},
   {5, "Mpls::LfibOrreryStaticMldpViaSet", valueWithCodec, "FI"},
   {5, "Mpls::LfibOrreryViaIndexRange", boundedWithCodec, "F"},
   {5, "Mpls::LfibOrreryIpLookupVia", valueWithCodec, "F"},
   {5, "Mpls::LfibOrreryMplsVia", valueWithCodec, "F"},
   // 6 MplsLfibWriter
   {6, "Mpls::ConsolidatedLfibRoute", value, "FI"},
   {6, "Mpls::LfibWriter", object, "FI"},
   // 7 VrfLabel
   {7, "Mpls::VrfLabelConfig", entityWithAttrLog, "DAFIN"},
   {7, "Mpls::VrfLabel", valueWithCodec, "F"},
   {7, "Mpls::VrfLabelConfigInput", entityWithAttrLog, "DAFIN"},
   // 8 VrfLabelConfigMergeSm
   {8, "Mpls::VrfLabelConfigMergeSm", stateMachine, "FI"},
   {8, "Mpls::VrfLabelConfigMergeSm::SourceSet", object, "I"},
   {8, "Mpls::VrfLabelConfigMounter", entity, "FN"},
   // 9 LabelBindingTable
   {9, "Mpls::LabelBindingTableColl", entityWithAttrLog, "ACFIN"},
   {9, "Mpls::MplsLabelSet", entityWithAttrLog, "AFIN"},
   {9, "Mpls::LabelBindingTable", entityWithAttrLog, "ACFIN"},
   {9, "Mpls::MplsTimedLabelSet", entityWithAttrLog, "AFN"},
   {9, "Mpls::IntfIpToRouterIdMappingTable", entityWithAttrLog, "AFIN"},
   {9, "Mpls::FecLabelSet", entityWithAttrLog, "AN"},
   // 10 SegmentRoutingTableInfo
   {10, "Glima::SegmentRouting::TableInfo", value, "F"},
   // 11 SegmentRouting
   {11, "Glima::SegmentRouting::Status", entity, "DFIN"},
   {11, "Glima::SegmentRouting::PrefixSegment", value, "F"},
   {11, "Glima::SegmentRouting::AdjSegmentNbrIdx", bounded, "F"},
   {11, "Glima::SegmentRouting::AdjacencySegmentKey", value, "F"},
   {11, "Glima::SegmentRouting::AdjacencySegment", value, "FI"},
   {11, "Glima::SegmentRouting::GlobalBlock", value, "F"},
   {11, "Glima::SegmentRouting::SrRoute", value, "F"},
   // 12 LabelManager
   {12, "Mpls::ClientLabelRequest", entityWithAttrLog, "DAFIN"},
   {12, "Mpls::LabelRequest", valueWithCodec, "F"},
   {12, "Mpls::LabelBlockAllocation", entityWithAttrLog, "AIN"},
   {12, "Mpls::LabelBlock", valueWithCodec, "F"},
   // 13 LabelManagerSm
   {13, "Mpls::LabelManagerClient", entity, "IN"},
   {13, "Mpls::LabelManagerClientInfo", entity, "IN"},
   {13, "Mpls::LabelManagerSm", stateMachine, "FI"},
   // 14 LfibStatusSm
   {14, "Mpls::LfibStatusProducerSm", stateMachine, "FI"},
   {14, "Mpls::LfibStatusConsumerSm", stateMachine, "F"},
   // 15 LfibTrackingSm
   {15, "Mpls::LfibViaSetKeyToLfibViaKeySet", entity, "IN"},
   {15, "Mpls::LfibTrackingMode", flagSet(2), "F"},
   {15, "Mpls::LfibTrackingSm", stateMachine, "FI"},
   {15, "Mpls::LfibViaKeyToLfibViaSetKeySet", entity, "IN"},
   // 16 LfibTracking
   {16, "Mpls::LfibTrackingStatus", entity, "FIN"},
   {16, "Mpls::LfibViaSetKeyToRouteKeySet", entity, "IN"},
   // 17 LfibIpLookupSm
   {17, "Mpls::LfibIpLookupSm", stateMachine, "FI"},
   // 18 LfibIpLookup
   {18, "Mpls::LfibIpLookupStatus", object, "FIN"},
   {18, "Mpls::LfibIpLookupStatusLabelVrfAf", value, "F"},
   // 19 MplsLdpTypes
   {19, "Ldp::LabelAdvertisementColl", entityWithAttrLog, "ACFIN"},
   {19, "Ldp::LdpIdIntfIpMappingEntryTable", entityWithAttrLog, "ACFIN"},
   {19, "Ldp::LdpIdentifier", valueWithCodec, "F"},
   {19, "Ldp::LdpIdentifierSet", entityWithAttrLog, "AFIN"},
   {19, "Ldp::LdpIdIntfIpMappingEntry", entityWithAttrLog, "AFN"},
   {19, "Ldp::LdpIdIntfIpMappingTable", entityWithAttrLog, "AFIN"},
   // 20 MplsRsvpTypes
   {20, "Rsvp::RsvpCliId", boundedWithCodec, "F"},
   // 21 LdpLinkReady
   {21, "Ldp::LdpLinkReadyStatusVrfColl", entityWithAttrLog, "DACFIN"},
   {21, "Ldp::LdpLinkReadyStatusColl", entityWithAttrLog, "ACFIN"},
   {21, "Ldp::LdpLinkReadyStatus", entityWithAttrLog, "AFN"},
   // 22 LdpLibGlima
   {22, "Ldp::LdpGlima::LdpLocalLbtLabelKey", value, "F"},
   {22, "Ldp::LdpGlima::LdpPeerLbtLastUpdateEntry", value, "F"},
   {22, "Ldp::LdpGlima::LdpPeerLbtLabelEntry", value, "F"},
   {22, "Ldp::LdpGlima::LdpIdentifierFecEntry", value, "F"},
   {22, "Ldp::LdpGlima::LdpLabelBindingTable", entity, "DFIN"},
   {22, "Ldp::LdpGlima::LdpFecEntry", value, "F"},
   {22, "Ldp::LdpGlima::LdpLocalLbtLabelEntry", value, "F"},
   {22, "Ldp::LdpGlima::LdpLocalLbtLastUpdateEntry", value, "F"},
   {22, "Ldp::LdpGlima::LdpPeerLbtLabelKey", value, "F"},
   {22, "Ldp::LdpGlima::LdpIdentifierFecKey", value, "F"},
   // 23 LdpLibSm
   {23, "Ldp::LdpGlima::LdpLibProducerSm", stateMachine, "FI"},
   {23, "Ldp::LdpGlima::LdpLibAdvertisementConsumerSm", stateMachine, "F"},
   {23, "Ldp::LdpGlima::LdpLibConsumerSm", stateMachine, "F"},
   {23, "Ldp::LdpGlima::LdpLibAdvertisementProducerSm", stateMachine, "FI"},
   // 24 LfibIndexAllocator
   {24, "MplsHelper::LfibGenAdjIdxAllocator", entity, "FIN"},
   {24, "MplsHelper::SrTunnelIdxAllocator", entity, "FN"},
   // 25 TunnelTapIntfId
   {25, "Ulvix::TunnelTapIntfId", value, "F"},
   {25, "Ulvix::MplsTapIntfConstants", value, "F"},
   // 26 MplsIntf
   {26, "Mpls::MtiStatus", entityWithAttrLog, "AFN"},
   {26, "Mpls::MtiStatusDir", entityWithAttrLogOnPlatformBase, "DACFIN"},
   // 27 MplsRouteConfigMergeSm
   {27, "Mpls::RouteConfigMounter", entity, "FN"},
   {27, "Mpls::RouteConfigMergeSm", stateMachine, "FI"},
   {27, "Mpls::RouteConfigMergeSm::SourceSet", object, "I"},
};

// Descriptors that differ from their row, with the hooks they do fill and why.
struct Deviation {
   char const* hooks;
   char const* why;
};
std::map<std::string, Deviation> const knownDeviations = {
   {"Mpls::Status",
    {"DACFIN", "its attribute-log adapter is one class carrying the LFIB base's collections, so it "
               "attaches the members of the base's instantiating collections itself"}},
   {"Mpls::ProtocolLfib", {"DACFIN", "as Mpls::Status"}},
   {"Mpls::DownstreamMappingSourceColl",
    {"ACFIN", "it instantiates members that have attribute logs (dsMappingSource), and the generator "
              "gives every such entity the hook; the count of 14 leaves it out"}},
   {"Mpls::LfibViaIndexAllocator",
    {"FIN", "the generator gives every object observer classes, and so the notifiee bridge"}},
   {"Mpls::LfibWriter", {"FIN", "as Mpls::LfibViaIndexAllocator"}},
   {"Mpls::RouteConfigMergeSm::SourceSet", {"IN", "as Mpls::LfibViaIndexAllocator"}},
   {"Mpls::VrfLabelConfigMergeSm::SourceSet", {"IN", "as Mpls::LfibViaIndexAllocator"}},
};

// The one value type whose descriptor names a base: it derives from a platform value type.
std::map<std::string, std::string> const valueBases = {{"Ulvix::TunnelTapIntfId", "Ulvix::GenericIntfId"}};

bool isEntityKind(U32 kind) {
   return kind == entityWithAttrLog || kind == entityWithAttrLogOnPlatformBase || kind == entity;
}
bool isReferenceKind(U32 kind) { return isEntityKind(kind) || kind == stateMachine || kind == object; }

std::string hooksOf(Kiv::KivType const& t) {
   std::string h;
   if (t.newEntityForDir) h += 'D';
   if (t.newEntityForAttrLog) h += 'A';
   if (t.childAttrLogIs) h += 'C';
   if (t.fromCtorArgs) h += 'F';
   if (t.iterator) h += 'I';
   if (t.notifiee) h += 'N';
   return h;
}

bool has(char const* hooks, char letter) { return std::string(hooks).find(letter) != std::string::npos; }

// The table's names grouped by unit in link order, each unit's group reversed: the .kiv.type order.
std::vector<std::string> sectionOrder() {
   std::vector<std::string> out;
   std::size_t const n = std::size(table);
   for (std::size_t i = 0; i < n;) {
      std::size_t end = i;
      while (end < n && table[end].unit == table[i].unit) ++end;
      for (std::size_t j = end; j > i; --j) {
         out.emplace_back(table[j - 1].name);
      }
      i = end;
   }
   return out;
}

// The table itself holds what the registration order of the library is: 179 types, the number of
// types of each unit, of each kind and of each hook, and the first and last names of the section.
TEST(RegistrationCensus, TableHoldsTheCountsOfEveryUnitKindAndHook) {
   ASSERT_EQ(std::size(table), 179u);
   std::vector<unsigned> perUnit(std::size(units), 0);
   std::map<U32, unsigned> perKind;
   std::map<char, unsigned> perHook;
   unsigned entities = 0, referenceFactories = 0;
   std::set<std::string> names;
   unsigned lastUnit = 1;
   for (Row const& r : table) {
      SCOPED_TRACE(r.name);
      EXPECT_TRUE(names.insert(r.name).second);
      EXPECT_GE(r.unit, lastUnit);
      lastUnit = r.unit;
      ASSERT_GE(r.unit, 1u);
      ASSERT_LE(r.unit, std::size(units));
      ++perUnit[r.unit - 1];
      ++perKind[r.kind];
      for (char const* c = r.hooks; *c; ++c) ++perHook[*c];
      entities += isEntityKind(r.kind);
      referenceFactories += isReferenceKind(r.kind) && has(r.hooks, 'F');
      // An attribute-log entity and only it builds an entity from the log; a value type of any
      // kind is built from arguments, an enumeration from nothing but its wrappers; the notifiee
      // bridge is an entity's (and two objects').
      EXPECT_EQ(has(r.hooks, 'A'), r.kind == entityWithAttrLog || r.kind == entityWithAttrLogOnPlatformBase);
      if (!isReferenceKind(r.kind)) {
         EXPECT_EQ(has(r.hooks, 'F'), r.kind != enumeration);
         EXPECT_FALSE(has(r.hooks, 'N') || has(r.hooks, 'D') || has(r.hooks, 'C'));
      }
      if (isEntityKind(r.kind)) {
         EXPECT_TRUE(has(r.hooks, 'N'));
      }
      if (r.kind == stateMachine) {
         EXPECT_FALSE(has(r.hooks, 'N'));
      }
   }
   EXPECT_EQ(perUnit, (std::vector<unsigned>{60, 2, 8, 27, 9, 2, 3, 3, 6, 1, 7, 4, 3, 2, 4, 2, 1, 2, 6, 1, 3,
                                             10, 4, 2, 2, 2, 3, 0}));
   EXPECT_EQ(perKind, (std::map<U32, unsigned>{{entityWithAttrLog, 52},
                                               {entityWithAttrLogOnPlatformBase, 1},
                                               {entity, 16},
                                               {stateMachine, 11},
                                               {object, 6},
                                               {enumeration, 12},
                                               {valueWithCodec, 34},
                                               {value, 37},
                                               {boundedWithCodec, 3},
                                               {bounded, 3},
                                               {flagSetWithCodec(1), 1},
                                               {flagSetWithCodec(5), 1},
                                               {flagSetWithCodec(6), 1},
                                               {flagSet(2), 1}}));
   EXPECT_EQ(perHook['D'], 22u);
   EXPECT_EQ(perHook['C'], 14u);
   EXPECT_EQ(referenceFactories, 67u);
   EXPECT_EQ(perHook['N'], entities + 2);
   EXPECT_EQ(perHook['A'], 53u);

   std::vector<std::string> const section = sectionOrder();
   ASSERT_EQ(section.size(), 179u);
   EXPECT_EQ(std::vector<std::string>(section.begin(), section.begin() + 3),
             (std::vector<std::string>{"Mpls::Via", "Mpls::LabelRange", "Mpls::TtlMode"}));
   EXPECT_EQ(std::vector<std::string>(section.end() - 3, section.end()),
             (std::vector<std::string>{"Mpls::RouteConfigMergeSm::SourceSet", "Mpls::RouteConfigMergeSm",
                                       "Mpls::RouteConfigMounter"}));
}

// The schema's registration order is this table, and the registry holds every type of it in
// that order.
TEST(RegistrationCensus, RegistryHoldsEveryTypeInTableOrder) {
   ASSERT_EQ(MplsGen::registrationTableSize, std::size(table));
   ASSERT_EQ(MplsGen::registrationUnitCount, std::size(units));
   for (std::size_t i = 0; i < std::size(table); ++i) {
      auto const& e = MplsGen::registrationTable[i];
      SCOPED_TRACE(table[i].name);
      EXPECT_EQ(std::string(e.type), table[i].name);
      EXPECT_EQ(e.unitPosition, table[i].unit);
      EXPECT_EQ(std::string(e.unit), units[table[i].unit - 1]);
      EXPECT_TRUE(e.registered);
   }

   std::vector<std::string> expected, registered;
   for (Row const& r : table) expected.emplace_back(r.name);
   for (Kiv::KivType const* t : Kiv::typeNodes()) registered.emplace_back(t->name);
   EXPECT_EQ(registered, expected);
}

// Every registered descriptor carries its row's kind word and fills exactly its row's hooks (or a
// listed deviation's), with the base the kind asks for.
TEST(RegistrationCensus, EveryDescriptorMatchesItsRow) {
   unsigned checked = 0;
   for (Row const& r : table) {
      SCOPED_TRACE(r.name);
      Kiv::KivType const* t = Kiv::typeNode(r.name);
      ASSERT_NE(t, nullptr);
      ++checked;
      EXPECT_STREQ(t->name, r.name);
      EXPECT_EQ(t->kind, r.kind) << std::hex << "0x" << t->kind << " instead of 0x" << r.kind;
      auto const deviation = knownDeviations.find(r.name);
      std::string const hooks = hooksOf(*t);
      if (deviation == knownDeviations.end()) {
         EXPECT_EQ(hooks, r.hooks);
      } else {
         EXPECT_EQ(hooks, deviation->second.hooks) << deviation->second.why;
         EXPECT_NE(hooks, r.hooks) << "the deviation no longer holds: drop it from knownDeviations";
      }
      EXPECT_EQ(t->iterator != nullptr, t->iteratorKey != nullptr);
      EXPECT_NE(t->fromPointer, nullptr);
      EXPECT_NE(t->fromText, nullptr);
      EXPECT_EQ(t->attributeOp != nullptr, r.kind != enumeration);
      if (r.kind == enumeration) {
         EXPECT_EQ(t->ctorArgs, nullptr);
      }
      if (isEntityKind(r.kind)) {
         // An entity's base chain reaches the framework's entity.
         Kiv::KivType const* b = t->base;
         while (b && std::string(b->name) != "Kiv::Entity") b = b->base;
         EXPECT_NE(b, nullptr);
         EXPECT_EQ(t->fromText, Kiv::kivFn(&Kiv::GenericIfEntityOps::fromText));
      } else if (r.kind == object) {
         ASSERT_NE(t->base, nullptr);
         EXPECT_STREQ(t->base->name, "Kiv::PtrInterface");
      } else if (valueBases.count(r.name)) {
         ASSERT_NE(t->base, nullptr);
         EXPECT_EQ(t->base->name, valueBases.at(r.name));
      } else {
         EXPECT_EQ(t->base, nullptr);
      }
   }
   EXPECT_EQ(checked, std::size(table));
}

// The library file's .kiv.type section holds the registered names, grouped by unit in link order
// and each unit's group in reverse registration order.
TEST(RegistrationCensus, TypeSectionHoldsTheRegisteredNamesEachUnitReversed) {
   Dl_info info{};
   ASSERT_NE(dladdr(Mpls::_kivType_TtlMode.name, &info), 0);
   std::vector<std::string> inFile;
   for (Kiv::String const& n : Kiv::typeSectionNames(info.dli_fname)) inFile.push_back(n.str());
   EXPECT_EQ(inFile, sectionOrder());
}

} // namespace
