// The MPLS tunnel interface status and its directory: the directory's instantiating collection
// (one notification per creation and removal, the genId conflict, destruction), the status on its
// platform bases, records against byte fixtures both ways (the orphan record naming the three
// types, the directory's member record, every streamed base attribute sent by the base adapter
// and decoded by the status's own adapter, the configuration reference, wrapped records), the
// replica's replacement of a member with another genId, resynchronisation sweeps, read-only
// refusals, and random churn of a directory against a replica over the loopback and across two
// processes.
#include "hw/MplsIntf.h"

#include "HwFixture.h"

#include "Interface/IntfConfig.h"
#include "Kiv/AttrLogAdapter.h"
#include "Kiv/AttrLogCodec.h"
#include "Kiv/AttrLogTransport.h"
#include "Kiv/Exception.h"
#include "Kiv/Text.h"
#include "support/AttrLogProcess.h"
#include "support/AttrLogRecords.h"
#include "support/AttrLogReplicated.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Kiv::NboAttrLog;
using AttrLogTestSupport::be32;
using AttrLogTestSupport::be64;
using AttrLogTestSupport::bytesOf;
using AttrLogTestSupport::concat;
using AttrLogTestSupport::decode;
using AttrLogTestSupport::Rec;
using AttrLogTestSupport::record;
using AttrLogTestSupport::Replicated;
using AttrLogTestSupport::str;
using Kiv::Ptr;

namespace {

Ulvix::IntfId intf(char const* name) { return Ulvix::IntfId(Kiv::String(name)); }

// Every attribute of a status as text, in id order.
std::string statusText(Interface::EthIntfStatus const& s) {
   using Kiv::valueToStrep;
   std::string t = s.intfId().stringValue().str() + " gen " + std::to_string(s.genId());
   // The configuration is compared by name, since a replica refers to its own object and the
   // pointers would differ; "-" stands for no configuration.
   t += " cfg " + (s.intfConfig() ? s.intfConfig()->name().str() : std::string("-"));
   t += " dev " + s.deviceName().str() + " fwd " + valueToStrep(s.forwardingModel()).str();
   t += " mtu " + std::to_string(s.mtu()) + "/" + std::to_string(s.maxMtu());
   t += " oper " + valueToStrep(s.operStatus()).str() + " " + valueToStrep(s.operStatusChange()).str();
   t += " active " + std::to_string(s.active()) + "/" + std::to_string(s.activeStatusChanges());
   t += " addr " + s.addr().stringValue().str() + " " + s.routedAddr().stringValue().str();
   t += " link " + valueToStrep(s.rawLinkStatus()).str() + " " + valueToStrep(s.debouncedLinkStatus()).str() +
        " " + valueToStrep(s.linkStatus()).str() + " " + valueToStrep(s.lastLinkStatusChangeTime()).str() + " " +
        std::to_string(s.linkStatusChanges());
   t += " port " + valueToStrep(s.portId()).str() + " l2 " + std::to_string(s.l2Mtu());
   t += " remote " + std::to_string(s.macRxRemoteFault()) + "/" + std::to_string(s.macRxRemoteFaultChanges()) +
        "/" + valueToStrep(s.lastMacRxRemoteFaultChange()).str();
   t += " local " + std::to_string(s.macRxLocalFault()) + "/" + std::to_string(s.macRxLocalFaultChanges()) + "/" +
        valueToStrep(s.lastMacRxLocalFaultChange()).str();
   std::vector<std::string> extra;
   for (auto i = s.macLayerAdditionalStatusIteratorConst(); i; ++i) extra.push_back(i->key().str() + "=" + i->value().str());
   // The entries are sorted because the iteration order may depend on the history of insertions,
   // which differs between a writer and a replica filled by a full copy.
   std::sort(extra.begin(), extra.end());
   for (auto const& e : extra) t += " " + e;
   return t;
}

// One header line, then one indented line per member in sorted order. Since each member line holds
// the whole statusText, equal texts mean equal members down to their genIds and attributes.
std::string dirText(Mpls::MtiStatusDir const& d) {
   std::string t = "marker " + std::to_string(d.genIdMarker()) + " " + d.counterDirPath().str() + " " +
                   d.dropCounterDirPath().str();
   std::vector<std::string> members;
   for (auto i = d.mtiStatusIteratorConst(); i; ++i) members.push_back(statusText(*i->value()));
   std::sort(members.begin(), members.end());
   for (auto const& m : members) t += "\n  " + m;
   return t;
}

using HwFixture::Recorder;

// What a directory observer hears: "mtiStatus <intf> +" (created) or "-" (removed), "genIdMarker".
class DirRecorder : public Recorder<Mpls::MtiStatusDir::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onMtiStatus(Ulvix::IntfId key) override {
      // The sign comes from looking the key up at the moment of the call, so it relies on the
      // directory changing its collection before it notifies: a created member is already found, a
      // removed one is already gone.
      heard.push_back("mtiStatus " + key.stringValue().str() + (notifier()->mtiStatus(key) ? " +" : " -"));
   }
   void onGenIdMarker() override { heard.push_back("genIdMarker"); }
};

// What a status observer hears of a few attributes.
class StatusRecorder : public Recorder<Mpls::MtiStatus::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onMtu() override { heard.push_back("mtu"); }
   void onLinkStatus() override { heard.push_back("linkStatus"); }
   void onIntfConfig() override { heard.push_back("intfConfig"); }
   void onMacLayerAdditionalStatus(Kiv::String key) override { heard.push_back("mac " + key.str()); }
};

// An observer of the interface status base only: the Ethernet attributes do not reach it.
class BaseRecorder : public Recorder<Interface::IntfStatus::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onMtu() override { heard.push_back("mtu"); }
};

TEST(MtiStatus, DirectoryCreatesEachMemberOnceAndRefusesAnotherGenId) {
   Ptr<Mpls::MtiStatusDir> d = Mpls::mtiStatusDirFactory("mti");
   DirRecorder seen(d);
   Ulvix::IntfId const i = intf("Ethernet4");
   Ptr<Mpls::MtiStatus> s = d->mtiStatusIs(i, 7);
   // Asking again with the same genId returns the existing member and notifies nobody, which is
   // why one "+" is expected after two calls.
   EXPECT_EQ(d->mtiStatusIs(i, 7), s);
   EXPECT_EQ(seen.heard, std::vector<std::string>{"mtiStatus Ethernet4 +"});
   EXPECT_EQ(s->parent(), d.ptr());
   EXPECT_EQ(s->parentAttrId(), 0x182u);
   EXPECT_EQ(s->fullName().str(), "mti/Ethernet4");

   try {
      // The genId is fixed when a member is constructed, so a different one cannot be applied to
      // the existing object. The call must throw and leave the member, its genId of 7 and the
      // observer's record as they were.
      d->mtiStatusIs(i, 8);
      ADD_FAILURE() << "a second creation with another genId was taken";
   } catch (Kiv::NameInUseException const& e) {
      EXPECT_EQ(std::string(e.what()),
                "Reinstantiating the entity with fullName 'mti/Ethernet4' where constructor parameter attribute "
                "'genId' has a different value of 8 than the current value of 7 not allowed");
   }
   EXPECT_EQ(d->mtiStatus(i), s);
   EXPECT_EQ(s->genId(), 7u);
   EXPECT_EQ(seen.heard.size(), 1u);

   // Removing an absent member returns null and is silent; removing a present one returns it,
   // detached from its parent.
   EXPECT_EQ(d->mtiStatusDel(intf("Ethernet9")), nullptr);
   EXPECT_EQ(seen.heard.size(), 1u);
   EXPECT_EQ(d->mtiStatusDel(i), s);
   EXPECT_EQ(s->parent(), nullptr);
   // With the old member removed first, genId 8 is accepted. `s` still holds the old object, so
   // its address cannot be reused and the inequality below really shows a new object.
   Ptr<Mpls::MtiStatus> again = d->mtiStatusIs(i, 8);
   EXPECT_NE(again, s);
   EXPECT_EQ(again->genId(), 8u);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"mtiStatus Ethernet4 +", "mtiStatus Ethernet4 -",
                                                   "mtiStatus Ethernet4 +"}));
}

TEST(MtiStatus, DestroyingADirectoryRemovesEachMemberWithOneNotification) {
   Ptr<Mpls::MtiStatusDir> d = Mpls::mtiStatusDirFactory("mti");
   // These references keep the statuses alive past their directory, so that their cleared parent
   // can be checked afterwards.
   std::vector<Ptr<Mpls::MtiStatus>> kept;
   for (char const* n : {"Ethernet1", "Ethernet2", "Ethernet3"}) kept.push_back(d->mtiStatusIs(intf(n), 1));
   struct Counter : Recorder<Mpls::MtiStatusDir::NotifieeConst> {
      using Recorder::Recorder;
      void onMtiStatus(Ulvix::IntfId) override { ++calls; }
      int calls = 0;
   } c(d);
   // Dropping `d` has to destroy the directory at once, so the test relies on neither the observer
   // nor the kept statuses holding a reference to it. Three members then give three calls.
   d = nullptr;
   EXPECT_EQ(c.calls, 3);
   for (auto const& s : kept) EXPECT_EQ(s->parent(), nullptr);
}

TEST(MtiStatus, NewStatusHoldsTheBaseDefaultsAndItsSettersCompareFirst) {
   Ptr<Mpls::MtiStatus> s = Mpls::mtiStatusFactory(intf("Ethernet5"), 3);
   // A plain base status with the same interface and genId serves as the reference for the
   // defaults; statusText takes the base type, so it can print both.
   Ptr<Interface::EthIntfStatus> plain = Kiv::allocate<Interface::EthIntfStatus>(intf("Ethernet5"), nullptr, 3);
   EXPECT_EQ(s->intfConfig(), nullptr);
   EXPECT_EQ(s->name().str(), "Ethernet5");
   EXPECT_EQ(s->genId(), 3u);
   EXPECT_EQ(statusText(*s), statusText(*plain));
   StatusRecorder seen(s);
   BaseRecorder base(s);
   // Each setter is called twice with one value. The first call notifies and the second finds the
   // value unchanged, hence three entries for six calls.
   s->mtuIs(1500);
   s->mtuIs(1500);
   s->linkStatusIs(Interface::linkUp);
   s->linkStatusIs(Interface::linkUp);
   s->macLayerAdditionalStatusIs("fec", "rs");
   s->macLayerAdditionalStatusIs("fec", "rs");
   // Removing a key that is not there gives back a default-constructed string and adds nothing to
   // what the observers hear.
   EXPECT_EQ(s->macLayerAdditionalStatusDel("none"), Kiv::String());
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"mtu", "linkStatus", "mac fec"}));
   EXPECT_EQ(base.heard, std::vector<std::string>{"mtu"});
}

// ---- the attribute log

struct DirReplica : Replicated<Mpls::MtiStatusDir> {
   // Each instance starts from a new, empty directory on the writer's side, so the records a test
   // sees come from its own changes.
   DirReplica() : Replicated<Mpls::MtiStatusDir>(Mpls::mtiStatusDirFactory("mti")) {}
};

TEST(MtiStatusAttrLog, OrphanAndMemberRecordsMatchTheirFixturesBothWays) {
   Replicated<Mpls::MtiStatus> st(Mpls::mtiStatusFactory(intf("Ethernet2"), 44));
   ASSERT_TRUE(st.replica);
   // The replica already exists at this point; the record is sent once more on request so that its
   // bytes can be compared.
   st.sa->doSerializeOrphan();
   std::vector<Rec> recs = st.sent();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, 0x88);
   // The type names run from the most derived to the base, followed by the two constructor
   // arguments (interface and genId 44) and the entity id. The id is read from the adapter because
   // it is assigned at run time.
   EXPECT_EQ(recs[0].payload,
             concat({{0xF6, 0}, str("Mpls::MtiStatus"), str("Interface::EthIntfStatus"), str("Interface::IntfStatus"),
                     {0xF6, 2}, bytesOf(intf("Ethernet2")), be32(44), {0xF6, 3}, be64(st.sa->entityId())}));
   EXPECT_EQ(st.replica->genId(), 44u);
   EXPECT_EQ(st.replica->intfId(), intf("Ethernet2"));

   DirReplica r;
   ASSERT_TRUE(r.replica);
   Ptr<Mpls::MtiStatus> s = r.writer->mtiStatusIs(intf("Ethernet3"), 9);
   // The record is inspected while still queued; the replica gets the member only with the pump()
   // below.
   recs = r.queued();
   ASSERT_EQ(recs.size(), 1u);
   Kiv::EntityId const childId = r.link->a()->adapterFor(s.ptr())->entityId();
   EXPECT_EQ(recs[0].attr, 0x182);
   EXPECT_EQ(recs[0].kind, 0x97);
   EXPECT_EQ(recs[0].payload, concat({bytesOf(intf("Ethernet3")), be32(9), be64(childId)}));
   r.link->pump();
   ASSERT_TRUE(r.replica->mtiStatus(intf("Ethernet3")));
   EXPECT_EQ(r.replica->mtiStatus(intf("Ethernet3"))->genId(), 9u);
   r.writer->mtiStatusDel(intf("Ethernet3"));
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   // A removal carries the negated attribute id and just the key, with neither genId nor entity
   // id.
   EXPECT_EQ(recs[0].attr, -0x182);
   EXPECT_EQ(recs[0].payload, bytesOf(intf("Ethernet3")));
   EXPECT_EQ(r.replica->mtiStatusSize(), 0u);

   // By hand: a member record, one of its attributes on its own stream, wrapped records.
   Kiv::EntityId const dirId = r.replicaSa().entityId();
   // The test picks 9001 as the new member's entity id. This record has to come before the mtu
   // record, which is addressed to 9001 and would have no target otherwise.
   r.apply(record(dirId, 0x182, 0x97, concat({bytesOf(intf("Ethernet6")), be32(5), be64(9001)})));
   ASSERT_TRUE(r.replica->mtiStatus(intf("Ethernet6")));
   r.apply(record(9001, 0x108, 0, be32(9000)));
   EXPECT_EQ(r.replica->mtiStatus(intf("Ethernet6"))->mtu(), 9000u);
   std::vector<U8> const key = bytesOf(intf("Ethernet7"));
   // The wrapped form carries the inner attribute id, the key, genId 6 and entity id 9002 inside
   // one record, and must have the same effect as a plain member record.
   r.apply(record(dirId, 0x90, 0, concat({{0, 12}, {0, 0}, be32(0x82), be32(0x182), be32(0), key, be32(6), be64(9002)})));
   ASSERT_TRUE(r.replica->mtiStatus(intf("Ethernet7")));
   EXPECT_EQ(r.replica->mtiStatus(intf("Ethernet7"))->genId(), 6u);
   // The wrapped removal negates both the outer and the inner id. As an unsigned 32-bit number,
   // -0x182 is 0xFFFFFE7E.
   r.apply(record(dirId, -0x90, 0, concat({{0, 8}, {0, 0}, be32(U32(-0x182)), key})));
   EXPECT_FALSE(r.replica->mtiStatus(intf("Ethernet7")));
   r.apply(record(dirId, -0x182, 0, bytesOf(intf("Ethernet6"))));
   EXPECT_EQ(r.replica->mtiStatusSize(), 0u);
   // Applying records must not make the replica send anything back, so its own output queue is
   // still empty.
   EXPECT_EQ(r.link->b()->out()->queued(), 0u);
}

// One streamed base attribute: its id, a change on the writer, the payload it must carry.
struct BaseAttrCase {
   char const* name;
   Kiv::AttributeId id;
   // The change must move one attribute away from its default: the test expects a single record
   // for it and a text that differs from that of an unchanged status.
   std::function<void(Mpls::MtiStatus&)> change;
   std::vector<U8> payload;
};

// Enumerators and counters travel as 32-bit values, booleans as one byte and MAC addresses as
// their six bytes. Attribute ids count per type, so 0x182 is `addr` here although it is the member
// collection in the directory.
std::vector<BaseAttrCase> baseAttrCases() {
   // The lambdas that use these values capture them by copy, because the returned cases outlive
   // this function's locals.
   Ulvix::EthAddr const mac(0, 0x1c, 0x73, 0, 0, 1);
   Ulvix::EthAddr const routed(2, 0, 0, 0, 0, 9);
   Interface::OperStatusChange const change(3, 12.5);
   return {
      {"deviceName", 0x106, [](Mpls::MtiStatus& s) { s.deviceNameIs("mti0"); }, str("mti0")},
      {"forwardingModel", 0x107, [](Mpls::MtiStatus& s) { s.forwardingModelIs(Interface::intfForwardingModelRouted); },
       be32(1)},
      {"mtu", 0x108, [](Mpls::MtiStatus& s) { s.mtuIs(1500); }, be32(1500)},
      {"maxMtu", 0x109, [](Mpls::MtiStatus& s) { s.maxMtuIs(9214); }, be32(9214)},
      {"operStatus", 0x10a, [](Mpls::MtiStatus& s) { s.operStatusIs(Interface::intfOperUp); }, be32(1)},
      {"operStatusChange", 0x10b, [change](Mpls::MtiStatus& s) { s.operStatusChangeIs(change); }, bytesOf(change)},
      {"active", 0x10f, [](Mpls::MtiStatus& s) { s.activeIs(true); }, {1}},
      {"activeStatusChanges", 0x110, [](Mpls::MtiStatus& s) { s.activeStatusChangesIs(4); }, be32(4)},
      {"addr", 0x182, [mac](Mpls::MtiStatus& s) { s.addrIs(mac); }, {0, 0x1c, 0x73, 0, 0, 1}},
      {"routedAddr", 0x183, [routed](Mpls::MtiStatus& s) { s.routedAddrIs(routed); }, {2, 0, 0, 0, 0, 9}},
      {"rawLinkStatus", 0x184, [](Mpls::MtiStatus& s) { s.rawLinkStatusIs(Interface::linkDown); }, be32(2)},
      {"debouncedLinkStatus", 0x185, [](Mpls::MtiStatus& s) { s.debouncedLinkStatusIs(Interface::linkUp); }, be32(1)},
      {"linkStatus", 0x186, [](Mpls::MtiStatus& s) { s.linkStatusIs(Interface::linkError); }, be32(3)},
      {"lastLinkStatusChangeTime", 0x187, [](Mpls::MtiStatus& s) { s.lastLinkStatusChangeTimeIs(2.25); },
       bytesOf(2.25)},
      {"linkStatusChanges", 0x188, [](Mpls::MtiStatus& s) { s.linkStatusChangesIs(17); }, be32(17)},
      {"portId", 0x189, [](Mpls::MtiStatus& s) { s.portIdIs(Interface::EthPortId(33)); }, be32(33)},
      {"l2Mtu", 0x18c, [](Mpls::MtiStatus& s) { s.l2MtuIs(1518); }, be32(1518)},
      {"macRxRemoteFault", 0x18d, [](Mpls::MtiStatus& s) { s.macRxRemoteFaultIs(true); }, {1}},
      {"macRxRemoteFaultChanges", 0x18e, [](Mpls::MtiStatus& s) { s.macRxRemoteFaultChangesIs(2); }, be32(2)},
      {"lastMacRxRemoteFaultChange", 0x18f, [](Mpls::MtiStatus& s) { s.lastMacRxRemoteFaultChangeIs(7.5); },
       bytesOf(7.5)},
      {"macRxLocalFault", 0x190, [](Mpls::MtiStatus& s) { s.macRxLocalFaultIs(true); }, {1}},
      {"macRxLocalFaultChanges", 0x191, [](Mpls::MtiStatus& s) { s.macRxLocalFaultChangesIs(6); }, be32(6)},
      {"lastMacRxLocalFaultChange", 0x192, [](Mpls::MtiStatus& s) { s.lastMacRxLocalFaultChangeIs(1e9); },
       bytesOf(1e9)},
      {"macLayerAdditionalStatus", 0x193, [](Mpls::MtiStatus& s) { s.macLayerAdditionalStatusIs("fec", "rs-528"); },
       concat({str("fec"), str("rs-528")})},
   };
}

TEST(MtiStatusAttrLog, EveryStreamedBaseAttributeRoundTripsBetweenTheBaseAdapterAndTheStatusAdapter) {
   for (BaseAttrCase const& c : baseAttrCases()) {
      SCOPED_TRACE(c.name);
      // A new pair for each case keeps the earlier changes out of the comparison, so the single
      // record expected below belongs to this case.
      Replicated<Mpls::MtiStatus> r(Mpls::mtiStatusFactory(intf("Ethernet8"), 1));
      ASSERT_TRUE(r.replica);
      c.change(*r.writer);
      std::vector<Rec> const recs = r.delivered();
      ASSERT_EQ(recs.size(), 1u);
      EXPECT_EQ(recs[0].attr, c.id);
      EXPECT_EQ(recs[0].payload, c.payload);
      EXPECT_EQ(statusText(*r.replica), statusText(*r.writer));
      // Guards against a change that does nothing: writer and replica would then be equal simply
      // because both still hold the defaults.
      EXPECT_NE(statusText(*r.replica), statusText(*Mpls::mtiStatusFactory(intf("Ethernet8"), 1)));
      // The same record built by hand on a fresh replica gives the same state.
      Replicated<Mpls::MtiStatus> fresh(Mpls::mtiStatusFactory(intf("Ethernet8"), 1));
      // The record is addressed with the entity id from this pair's own adapter. It bypasses the
      // writer, so this checks the decoding side without the encoding side.
      fresh.apply(record(fresh.replicaSa().entityId(), c.id, 0, c.payload));
      EXPECT_EQ(statusText(*fresh.replica), statusText(*r.writer));
   }
}

TEST(MtiStatusAttrLog, RemovalsMarkersAndRefusedNumbers) {
   Replicated<Mpls::MtiStatus> r(Mpls::mtiStatusFactory(intf("Ethernet8"), 1));
   r.writer->macLayerAdditionalStatusIs("a", "1");
   r.writer->macLayerAdditionalStatusIs("b", "2");
   // Both additions are delivered first, so that the next batch contains the removal alone.
   r.link->pump();
   r.writer->macLayerAdditionalStatusDel("a");
   std::vector<Rec> recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   EXPECT_EQ(recs[0].attr, -0x193);
   EXPECT_EQ(recs[0].payload, str("a"));
   EXPECT_EQ(statusText(*r.replica), statusText(*r.writer));

   // A full copy frames the collection with markers; a member the sender no longer has goes.
   Kiv::EntityId const id = r.replicaSa().entityId();
   // This entry is put on the replica alone; the writer knows nothing of it and could not send a
   // removal for it. The full copy below must therefore be what drops it.
   r.apply(record(id, 0x193, 0, concat({str("stale"), str("x")})));
   EXPECT_TRUE(r.replica->macLayerAdditionalStatusContains("stale"));
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   EXPECT_EQ(statusText(*r.replica), statusText(*r.writer));

   // An enumerator the type does not have, and the reference of another type, are refused whole.
   std::string const before = statusText(*r.replica);
   // Three records that must fail: link status 9, oper status 77, and a configuration reference
   // holding the id of the status itself, which is not a configuration.
   for (auto const& bytes : {record(id, 0x186, 0, be32(9)), record(id, 0x10a, 0, be32(77)),
                             record(id, 0x103, 0, be64(id))}) {
      r.link->b()->in()->feed(bytes.data(), bytes.size());
      EXPECT_ANY_THROW(r.link->b()->processInput());
      // The refused record is dropped from the input before the next one is fed, so that each
      // iteration tests its own record.
      r.link->b()->in()->dropRecord();
   }
   EXPECT_EQ(statusText(*r.replica), before);
}

TEST(MtiStatusAttrLog, TheConfigurationReferenceResolvesToAReplicatedConfiguration) {
   Interface::registerTypes();
   Replicated<Mpls::MtiStatus> r(Mpls::mtiStatusFactory(intf("Ethernet8"), 1));
   StatusRecorder seen(r.replica);
   Ptr<Interface::IntfConfig> cfg = Kiv::allocate<Interface::IntfConfig>("Ethernet8-config");
   r.writer->intfConfigIs(cfg);
   std::vector<Rec> recs = r.delivered();
   // The configuration lies outside the status's tree, so the reference needs a record of its own
   // ahead of it: the id in the second record can be resolved only once the replica has the
   // object.
   ASSERT_EQ(recs.size(), 2u);
   EXPECT_EQ(recs[0].attr, 0x88);   // the configuration's orphan record first
   EXPECT_EQ(recs[1].attr, 0x103);
   EXPECT_EQ(recs[1].payload, be64(r.link->a()->adapterFor(cfg.ptr())->entityId()));
   ASSERT_TRUE(r.replica->intfConfig());
   EXPECT_EQ(r.replica->intfConfig()->name().str(), "Ethernet8-config");
   r.writer->intfConfigIs(nullptr);
   recs = r.delivered();
   ASSERT_EQ(recs.size(), 1u);
   // A null reference travels as entity id 0 and clears the replica's reference, which gives the
   // second "intfConfig" notification.
   EXPECT_EQ(recs[0].payload, be64(0));
   EXPECT_EQ(r.replica->intfConfig(), nullptr);
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"intfConfig", "intfConfig"}));
}

TEST(MtiStatusAttrLog, AReplicaReplacesAMemberWithAnotherGenIdAndSweepsOnResync) {
   DirReplica r;
   r.writer->mtiStatusIs(intf("Ethernet1"), 7);
   r.writer->mtiStatusIs(intf("Ethernet2"), 7);
   r.link->pump();
   // Attached after the first delivery, so the initial creations are not recorded and the list
   // starts with the replacement.
   DirRecorder seen(r.replica);
   Kiv::EntityId const dirId = r.replicaSa().entityId();
   // The peer announces Ethernet1 again with genId 8 (a member it re-created).
   r.apply(record(dirId, 0x182, 0x97, concat({bytesOf(intf("Ethernet1")), be32(8), be64(9100)})));
   ASSERT_TRUE(r.replica->mtiStatus(intf("Ethernet1")));
   EXPECT_EQ(r.replica->mtiStatus(intf("Ethernet1"))->genId(), 8u);
   EXPECT_EQ(r.replica->mtiStatusSize(), 2u);
   // Unlike a local mtiStatusIs call, which throws on another genId, the replica follows its peer:
   // it removes the old member and creates a new one, so an observer hears both.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"mtiStatus Ethernet1 -", "mtiStatus Ethernet1 +"}));

   // A member the writer never had, then a full copy: only the writer's members stay.
   r.apply(record(dirId, 0x182, 0x97, concat({bytesOf(intf("Ethernet9")), be32(1), be64(9101)})));
   EXPECT_EQ(r.replica->mtiStatusSize(), 3u);
   r.sa->kivInstantiateSerialize();
   r.link->pump();
   // The copy undoes both hand-made records: Ethernet9 goes, and Ethernet1 returns from genId 8 to
   // the writer's 7, since the text includes the genId.
   EXPECT_EQ(dirText(*r.replica), dirText(*r.writer));
}

TEST(MtiStatusAttrLog, AReadOnlyReplicaRefusesLocalChanges) {
   DirReplica r;
   r.writer->mtiStatusIs(intf("Ethernet1"), 7);
   r.writer->genIdMarkerIs(3);
   r.link->pump();
   std::string const before = dirText(*r.replica);
   // A refusal needs the right exception type and a message that names the attribute, so that a
   // failure for some other reason does not pass.
   auto refused = [&](std::function<void()> const& change, char const* name) {
      try {
         change();
         ADD_FAILURE() << name << " changed a read-only replica";
      } catch (Kiv::AttrLogReadOnlyException const& e) {
         EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
      }
   };
   refused([&] { r.replica->mtiStatusIs(intf("Ethernet5"), 1); }, "mtiStatus");
   refused([&] { r.replica->mtiStatusDel(intf("Ethernet1")); }, "mtiStatus");
   refused([&] { r.replica->genIdMarkerIs(4); }, "genIdMarker");
   // The refusal also covers the attributes of a member, not just those of the directory itself.
   refused([&] { r.replica->mtiStatus(intf("Ethernet1"))->mtuIs(1); }, "mtu");
   EXPECT_EQ(dirText(*r.replica), before);
}

void randomStep(Mpls::MtiStatusDir& d, std::mt19937& rng) {
   static char const* const names[] = {"Ethernet1", "Ethernet2", "Ethernet3", "Ethernet4", "Ethernet5"};
   Ulvix::IntfId const i = intf(names[rng() % 5]);
   switch (rng() % 10) {
   case 0: d.mtiStatusDel(i); return;
   case 1:
      // Re-created with another genId: removed first, as a writer must.
      if (d.mtiStatus(i)) d.mtiStatusDel(i);
      d.mtiStatusIs(i, rng() % 4);
      return;
   case 2: d.genIdMarkerIs(rng() % 5); return;
   case 3: d.counterDirPathIs(rng() % 2 ? "counters" : ""); return;
   default: break;
   }
   // An existing member is used as it is, because asking for it with a random genId could throw.
   // The genId is drawn only when the member is absent, so a replay must begin with an equally
   // empty directory to stay in step with the writer.
   Ptr<Mpls::MtiStatus> s = d.mtiStatus(i) ? d.mtiStatus(i) : d.mtiStatusIs(i, rng() % 4);
   switch (rng() % 9) {
   // Evaluated from left to right, giving 0, 1500 or 3000.
   case 0: s->mtuIs(rng() % 3 * 1500); return;
   case 1: s->linkStatusIs(Interface::LinkStatus(rng() % 4)); return;
   case 2: s->operStatusIs(Interface::IntfOperStatus(rng() % 7)); return;
   case 3: s->addrIs(Ulvix::EthAddr(0, 0, 0, 0, 0, U8(rng()))); return;
   // Quarters from 0 to 24.75 have exact binary representations, so they can be compared as text
   // without rounding trouble.
   case 4: s->lastLinkStatusChangeTimeIs(rng() % 100 / 4.0); return;
   case 5: s->portIdIs(Interface::EthPortId(rng() % 64)); return;
   case 6: s->macLayerAdditionalStatusIs(rng() % 2 ? "fec" : "an", std::to_string(rng() % 3)); return;
   case 7: s->macLayerAdditionalStatusDel(rng() % 2 ? "fec" : "an"); return;
   default: s->operStatusChangeIs(Interface::OperStatusChange(rng() % 5, rng() % 10)); return;
   }
}

TEST(MtiStatusAttrLog, RandomChurnOfADirectoryEndsEqualOnTheReplica) {
   DirReplica r;
   // The fixed seed makes a failing run repeatable, as the standard defines the sequence of
   // mt19937.
   std::mt19937 rng(1110);
   AttrLogTestSupport::churnAgainstReplica(r, *r.writer, rng, 20, 60, 300, randomStep,
                                           [](Mpls::MtiStatusDir const& d) { return dirText(d); });
}

// ---- two processes

constexpr int processSteps = 600;
// Shared by the writer and the local replay, which must draw the same numbers to end in the same
// state.
constexpr unsigned processSeed = 1107;

int writer(int fd, int control) {
   AttrLogTestSupport::WriterSide out(fd, 4096);
   Ptr<Mpls::MtiStatusDir> d = Mpls::mtiStatusDirFactory("mti");
   out.publish({d});
   // The publication has to leave before this process waits: the reader gives the go-ahead only
   // after it has seen the replica, so without this drain each side could wait for the other.
   out.drain();
   if (!AttrLogTestSupport::awaitGo(control)) return 2;
   std::mt19937 rng(processSeed);
   for (int i = 0; i < processSteps; ++i) {
      randomStep(*d, rng);
      // Full copies are queued at i = 0, 101, 202, 303, 404 and 505, between ordinary changes, and
      // with draining every fifth step, several changes can be pending when one starts.
      if (i % 101 == 0) out.adapter(0)->kivInstantiateSerialize();
      if (i % 5 == 0) out.drain();
   }
   // The last drain in the loop happens at i = 595, so the changes of the four steps after it may
   // still be queued here.
   out.drain();
   return out.finish();
}

TEST(MtiStatusProcess, TheReplicaOfAChurningDirectoryInAnotherProcessEndsEqual) {
   AttrLogTestSupport::ForkedWriter w(writer);
   ASSERT_GE(w.pid(), 0);
   {
      AttrLogTestSupport::ReaderSide r(w, std::chrono::seconds(60));
      ASSERT_EQ(r.awaitReplicas(1), 1u);
      Ptr<Mpls::MtiStatusDir> d = r.replica<Mpls::MtiStatusDir>(0);
      ASSERT_TRUE(d);
      ASSERT_TRUE(r.go());
      // The comparison must wait for the close, which comes after the writer's last change; before
      // that the replica may still lag behind.
      EXPECT_TRUE(r.awaitCleanClose());
      Ptr<Mpls::MtiStatusDir> expected = Mpls::mtiStatusDirFactory("mti");
      std::mt19937 rng(processSeed);
      // Only the steps are replayed. The writer's full copies and drains draw nothing from the
      // generator, so leaving them out does not shift the sequence.
      for (int i = 0; i < processSteps; ++i) randomStep(*expected, rng);
      EXPECT_EQ(dirText(*d), dirText(*expected));
      // Rules out a trivial match of two empty directories.
      EXPECT_GT(d->mtiStatusSize(), 0u);
   }
   // Checked after the reader's side has gone out of scope, so the writer's exit status is judged
   // once the connection is finished with.
   EXPECT_TRUE(w.exitedCleanly());
}

} // namespace
