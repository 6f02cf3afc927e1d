// Reflection writes (code 1) of every collection whose members carry their own key, across the
// library: values filed under one of their attributes, references filed under the referenced
// entity's key, and a state machine's followed inputs. Each takes the member alone (its key read
// from it); a key given beside it must be the member's own, else Kiv::TypeException
//    "<attr>: key <key> differs from the member's key '<key attribute>' <member's key>"
// and nothing changes. The table below names every such collection of the registered types; a
// new one that is not in it fails the census.
#include "config/Mpls.h"
#include "config/VrfLabel.h"
#include "hw/Mpls.h"
#include "labelmgr/LabelManager.h"
#include "labelmgr/LabelManagerSm.h"
#include "lfib/MplsLfib.h"
#include "lfib/MplsLfibStatic.h"
#include "lfibdb/Mpls.h"
#include "lfibsm/LfibIpLookup.h"
#include "lfibsm/LfibIpLookupSm.h"
#include "lfibsm/LfibStatusSm.h"
#include "lfibsm/LfibTracking.h"

#include "Kiv/Exception.h"
#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfPlatform.h"
#include "support/ModelFixture.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using Kiv::GenericIf;
using Kiv::Name;
using Kiv::Ptr;
using Ulvix::MplsLabel;
using ModelFixture::key;

// One collection: its owner, a member whose key is not the default, and another key.
struct Row {
   std::string type;
   std::string attr;
   std::function<Ptr<GenericIf>()> owner;
   std::function<Ptr<GenericIf>()> member;
   std::function<Ptr<GenericIf>()> otherKey;
};

template <typename T>
Ptr<GenericIf> wrapValue(T const& v) {
   return Kiv::genericIfOf(Kiv::ValueReflection::descriptorOf<T>(), &v);
}

Ptr<GenericIf> label(U32 n) { return wrapValue(MplsLabel(n)); }

Mpls::RouteKeyAndMetric keyAndMetric(U32 n) {
   return Mpls::RouteKeyAndMetric::fromKey(key(n), Mpls::RouteMetric(1));
}

std::vector<Row> rows() {
   L3::VrfName const red(Kiv::String("red"));
   auto const lfib = [] { return Kiv::genericIfOf(Mpls::lfibOrreryStatusFactory("static")); };
   return {
      {"Mpls::RouteConfig", "route", [] { return Kiv::genericIfOf(Mpls::routeConfigFactory("merged")); },
       [] { return Kiv::genericIfOf(Mpls::routeConfigInputFactory("input")->routeIs(keyAndMetric(16))); },
       [] { return wrapValue(keyAndMetric(17)); }},
      {"Mpls::VrfLabelConfigInput", "vrfLabel", [] { return Kiv::genericIfOf(Mpls::vrfLabelConfigInputFactory("in")); },
       [=] { return wrapValue(Mpls::VrfLabel(MplsLabel(16), red)); }, [] { return label(17); }},
      {"Mpls::VrfLabelConfig", "vrfLabel", [] { return Kiv::genericIfOf(Mpls::vrfLabelConfigFactory("merged")); },
       [=] { return wrapValue(Mpls::VrfLabel(MplsLabel(16), red)); }, [] { return label(17); }},
      {"Mpls::Hardware::Status", "route", [] { return Kiv::genericIfOf(Mpls::Hardware::statusFactory("hw")); },
       [] { return wrapValue(Mpls::Hardware::Route(key(16), Mpls::Hardware::AdjacencyBaseKey(), false)); },
       [] { return wrapValue(key(17)); }},
      {"Mpls::ClientLabelRequest", "labelRequest",
       [] { return Kiv::genericIfOf(Mpls::clientLabelRequestFactory("client")); },
       [] { return wrapValue(Mpls::LabelRequest(Kiv::String("a"))); },
       [] { return wrapValue(Kiv::String("b")); }},
      {"Mpls::LabelManagerClient", "request",
       [] { return Kiv::genericIfOf(Kiv::allocate<Mpls::LabelManagerClient>(Name("client"))); },
       [] { return Kiv::genericIfOf(Mpls::clientLabelRequestFactory("a")); },
       [] { return Kiv::genericIfOf(Name("b")); }},
      {"Mpls::LfibOrreryStatus", "ipLookupVia", lfib,
       [=] { return wrapValue(Mpls::LfibOrreryIpLookupVia(MplsLabel(16), red, Mpls::ipv4_)); },
       [] { return label(17); }},
      {"Mpls::LfibOrreryStatus", "vlanVia", lfib,
       [] { return wrapValue(Mpls::LfibOrreryVlanVia(MplsLabel(16), Bridging::VlanId(5), Mpls::LfibFlag(0))); },
       [] { return label(17); }},
      {"Mpls::LfibOrreryStatus", "vlanFloodVia", lfib,
       [] { return wrapValue(Mpls::LfibOrreryVlanFloodVia(MplsLabel(16), Bridging::VlanId(5), Mpls::LfibFlag(1))); },
       [] { return label(17); }},
      {"Mpls::LfibOrreryStatus", "ethernetSegmentFilterVia", lfib,
       [] {
          return wrapValue(Mpls::LfibOrreryEthernetSegmentFilterVia(MplsLabel(16), Ulvix::IntfId(Kiv::String("Ethernet1"))));
       },
       [] { return label(17); }},
      {"Mpls::LfibOrreryStatus", "extFecVia", lfib,
       [] {
          return wrapValue(Mpls::LfibOrreryExtFecVia(MplsLabel(16), Glima::Fib::FecId(3),
                                                     static_cast<Ulvix::MplsLabelAction>(2)));
       },
       [] { return label(17); }},
      {"Mpls::LfibOrreryStatus", "mldpStaticViaSet", lfib,
       [] { return wrapValue(Mpls::LfibOrreryStaticMldpViaSet(MplsLabel(16))); }, [] { return label(17); }},
      {"Mpls::Status", "lfibRoute", [] { return Kiv::genericIfOf(Mpls::statusFactory("lfib")); },
       [] {
          return wrapValue(Mpls::LFib::Route(key(16), Mpls::RouteMetric(1), Mpls::AdjacencyKey(1, Mpls::mplsIp_),
                                             Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass()));
       },
       [] { return wrapValue(key(17)); }},
      {"Mpls::ProtocolLfib", "lfibRoute", [] { return Kiv::genericIfOf(Mpls::protocolLfibFactory("lfib")); },
       [] {
          return wrapValue(Mpls::LFib::ProtocolRoute(keyAndMetric(16), Mpls::AdjacencyKey(1, Mpls::mplsIp_),
                                                     Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass()));
       },
       [] { return wrapValue(keyAndMetric(17)); }},
      {"Mpls::LfibIpLookupSm", "vrfAf",
       [] {
          return Kiv::genericIfOf(Mpls::lfibIpLookupSmFactory(Mpls::lfibStatusFactory("lfib"),
                                                              Mpls::lfibTrackingStatusFactory("tracking"),
                                                              Mpls::lfibIpLookupStatusFactory()));
       },
       [=] { return wrapValue(Mpls::LfibIpLookupStatusLabelVrfAf(MplsLabel(16), red, Mpls::ipv4_)); },
       [] { return label(17); }},
      {"Mpls::LfibStatusProducerSm", "dot1qTagToVlanColl",
       [] { return Kiv::genericIfOf(Mpls::lfibStatusProducerSmFactory(Mpls::lfibStatusFactory("lfib"))); },
       [] {
          return Kiv::genericIfOf(Mpls::lfibDot1qTagToVlanFactory(Mpls::LfibDot1qTagToVlanKey(Mpls::LFib::lfibSourceLdp_, 1)));
       },
       [] { return wrapValue(Mpls::LfibDot1qTagToVlanKey(Mpls::LFib::lfibSourceLdp_, 2)); }},
   };
}

// Collections keyed by their members that are not in the table, and why: the state machines below follow inputs that need a running state database or LDP process to
// be built, and their followed inputs go through the same generated write as the table's
// LfibStatusProducerSm::dot1qTagToVlanColl.
std::set<std::string> const elsewhere = {
   "Mpls::RouteConfigMergeSm::config",          "Mpls::RouteConfigMergeSm::routeConfig",
   "Mpls::VrfLabelConfigMergeSm::config",       "Mpls::VrfLabelConfigMergeSm::routeConfig",
   "Mpls::LabelManagerSm::clientRequest",       "Ldp::LdpGlima::LdpLibProducerSm::peerLbtSet",
   "Ldp::LdpGlima::LdpLibAdvertisementProducerSm::fecAdvertisement",
};

// Instantiating collections: they name their member's first constructor argument as key
// attribute, and a write takes constructor arguments, not a member (their own rule).
std::set<std::string> const instantiating = {
   "Mpls::RouteConfigInput::route", "Mpls::RouteConfigMergeSm::sourceSet", "Mpls::VrfLabelConfigMergeSm::sourceSet",
   "Mpls::Hardware::Status::l2Adjacency", "Mpls::Hardware::Status::adjacency", "Mpls::Hardware::Status::pwAdjacency",
   "Mpls::Hardware::Status::extFecAdjacency", "Mpls::Hardware::Status::multicastAdjacency",
   "Mpls::MtiStatusDir::mtiStatus", "Mpls::LabelBindingTable::binding", "Mpls::LabelBindingTableColl::bindingTable",
   "Mpls::LabelManagerSm::clientInfo", "Mpls::DownstreamMappingSourceColl::dsMappingSource",
   "Mpls::Api::Status::labelBlockAllocation", "Mpls::Api::Status::commonLib", "Ldp::LdpLinkReadyStatusColl::readyStatus",
   "Ldp::LdpLinkReadyStatusVrfColl::readyStatusVrf", "Ldp::LabelAdvertisementColl::advertisedTo",
   "Ldp::LdpIdIntfIpMappingEntryTable::intfIpToLdpId", "Mpls::LfibStatus::dot1qTagToVlanColl",
   "Mpls::LfibBase::lfibAdjacency", "Mpls::LfibBase::lfibPwAdjacency", "Mpls::LfibBase::lfibExtFecAdjacency",
   "Mpls::LfibBase::lfibMulticastAdjacency", "Mpls::LfibTrackingStatus::viaSetKeyToRouteKeySet",
   "Mpls::LfibTrackingSm::viaSetKeyToViaKeySet", "Mpls::LfibTrackingSm::viaKeyToViaSetKeySet",
   "Mpls::SegmentRouting::IpReachabilityTable::ipReachability", "Mpls::SegmentRouting::Status::adjacencySegment",
   "Mpls::SegmentRouting::Status::pfxSegmentFlagsTable",
};

TEST(OwnKeyedWrite, TheTableNamesEveryCollectionKeyedByItsMembers) {
   std::set<std::string> listed = elsewhere;
   for (Row const& r : rows()) listed.insert(r.type + "::" + r.attr);
   std::set<std::string> found;
   for (Kiv::KivType const* t : Kiv::typeNodes()) {
      for (U32 i = 0; i < t->attrCount; ++i) {
         Kiv::KivAttr const& a = t->attrs[i];
         if (a.owner != t || !a.keyAttr || !a.keyType) continue;
         std::string const name = std::string(t->name) + "::" + a.name;
         if (!instantiating.count(name)) found.insert(name);
      }
   }
   EXPECT_EQ(found, listed);
}

TEST(OwnKeyedWrite, TakesTheMemberAloneAndRefusesAnotherKeyWithItsText) {
   for (Row const& r : rows()) {
      SCOPED_TRACE(r.type + "::" + r.attr);
      Ptr<GenericIf> const owner = r.owner();
      ASSERT_EQ(owner->type()->name, r.type);
      Kiv::KivAttr const* attr = owner->type()->attr(r.attr);
      ASSERT_TRUE(attr && attr->keyAttr);
      Ptr<GenericIf> const member = r.member(), other = r.otherKey();
      Ptr<GenericIf> const own = Kiv::genericGet(*member, attr->keyAttr);
      ASSERT_NE(own->strRep(), other->strRep());
      // The member alone: filed under its own key.
      Kiv::genericSet(*owner, r.attr, *member);
      EXPECT_EQ(Kiv::genericCount(*owner, r.attr), 1u);
      EXPECT_TRUE(Kiv::genericContains(*owner, r.attr, *own));
      EXPECT_TRUE(Kiv::genericGet(*owner, r.attr, own.ptr())->isEqual(*member));
      // Another key beside it: refused with the framework's text, nothing changes.
      EXPECT_EQ(TestSupport::raised([&] { Kiv::genericSet(*owner, r.attr, *other, *member); }),
                r.attr + ": key " + other->strRep().str() + " differs from the member's key '" +
                   attr->keyAttr + "' " + own->strRep().str());
      EXPECT_THROW(Kiv::genericSet(*owner, r.attr, *other, *member), Kiv::TypeException);
      EXPECT_EQ(Kiv::genericCount(*owner, r.attr), 1u);
      EXPECT_FALSE(Kiv::genericContains(*owner, r.attr, *other));
      // Its own key beside it is accepted.
      Kiv::genericSet(*owner, r.attr, *own, *member);
      EXPECT_EQ(Kiv::genericCount(*owner, r.attr), 1u);
      // The member can be removed by its key as before.
      Kiv::genericDel(*owner, r.attr, *own);
      EXPECT_EQ(Kiv::genericCount(*owner, r.attr), 0u);
   }
}

} // namespace
