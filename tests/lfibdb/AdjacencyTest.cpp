// The adjacency entities: their keys through the base, the one setter, the dumps and texts, and
// what reflection offers of them.
#include "LfibFixture.h"

#include "Kiv/GenericIf.h"

#include <climits>

using namespace LfibFixture;
using Kiv::Ptr;
using Mpls::AdjacencyKey;
using Mpls::LFib::AdjacencyBase;
using Mpls::LFib::ExtFecAdjacency;

namespace {

// Keeps the text of the payload type as it stands when the notification arrives, read back through
// the notifier, so a test can compare values as well as count calls.
class ExtFecRecorder : public Recorder<ExtFecAdjacency::NotifieeConst> {
public:
   using Recorder::Recorder;
   void onPayloadType() override { heard.push_back(Mpls::valueToStrep(notifier()->payloadType()).str()); }
};

// An observer of the base class only: it has no payload-type handler to hear.
class BaseRecorder : public Recorder<AdjacencyBase::NotifieeConst> {
public:
   using Recorder::Recorder;
};

using AdjacencyTest = LfibTest;

TEST_F(AdjacencyTest, KeysCarryTheConcreteTypeThroughTheBase) {
   // The pointer is held as the base type on purpose: the type half of the key has to come from
   // the object itself, not from the type of the pointer used to ask.
   Ptr<AdjacencyBase> multicast = Mpls::LFib::multicastAdjacencyFactory(7, viaSet({"10.0.0.1"}));
   EXPECT_EQ(multicast->adjKey(), AdjacencyKey(7, Mpls::mplsMulticast_));
   // A plain base object can be allocated too and has no concrete type to report, so its key
   // carries mplsUnknown_ beside the same index 7.
   Ptr<AdjacencyBase> base = Kiv::allocate<AdjacencyBase>(7);
   EXPECT_EQ(base->adjKey(), AdjacencyKey(7, Mpls::mplsUnknown_));
   EXPECT_EQ(base->name(), Kiv::Name());
   Ptr<AdjacencyBase> pw = Mpls::LFib::pwAdjacencyFactory(8, pwVia("Ethernet1"));
   EXPECT_EQ(pw->adjKey(), AdjacencyKey(8, Mpls::mplsPseudowire_));
   Ptr<AdjacencyBase> ip = Mpls::LFib::adjacencyFactory(9, Mpls::ViaSet());
   EXPECT_EQ(ip->adjType(), Mpls::mplsIp_);
}

TEST_F(AdjacencyTest, PayloadTypeNotifiesExtFecObserversOnAChangeOnly) {
   Ptr<Mpls::LfibBase> lfib = Mpls::statusFactory("status");
   // The adjacency is made through an LFIB because this class cannot be built by itself through
   // reflection, as the last test of the file checks.
   Ptr<ExtFecAdjacency> a =
      lfib->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(44), Ulvix::MplsLabelAction::pop);
   EXPECT_EQ(a->payloadType(), Mpls::autoDecide_);
   ExtFecRecorder extFec(a);
   BaseRecorder base(a);
   // The attribute already holds autoDecide_, so this write changes nothing and must not notify.
   a->payloadTypeIs(Mpls::autoDecide_);
   EXPECT_TRUE(extFec.heard.empty());
   a->payloadTypeIs(Mpls::ipv4_);
   // Repeats the value just set. The two writes together give one "ipv4", which shows that the
   // setter compares before it notifies.
   a->payloadTypeIs(Mpls::ipv4_);
   EXPECT_EQ(extFec.heard, std::vector<std::string>{"ipv4"});
   EXPECT_TRUE(base.heard.empty());
}

TEST_F(AdjacencyTest, DumpsAtIndentZeroAndFour) {
   Ptr<Mpls::LFib::Adjacency> empty = Mpls::LFib::adjacencyFactory(5, Mpls::ViaSet());
   EXPECT_EQ(dump(*empty, 0), "index: 5, adjType: mplsIp\nviaSet:\n  Vias #0\n");
   Mpls::ViaSet two = viaSet({"10.0.0.1", "10.0.0.2"});
   Ptr<Mpls::LFib::Adjacency> full = Mpls::LFib::adjacencyFactory(5, two);
   std::string expected = "    index: 5, adjType: mplsIp\n    viaSet:\n      Vias #2\n";
   // The via lines are taken from the set's own iterator rather than spelled out, so the test does
   // not depend on the order in which the set yields its two members. Nesting adds two spaces per
   // level: 4 for the heading, 6 for the count, 8 for each via.
   for (auto i = two.viaIteratorConst(); i; ++i) {
      expected += "        Via: " + i->key().stringValue().str() + "\n";
   }
   EXPECT_EQ(dump(*full, 4), expected);

   Ptr<Mpls::LFib::PwAdjacency> pw = Mpls::LFib::pwAdjacencyFactory(6, pwVia("Ethernet3"));
   // The via's own text is reused here, so only the lines around it and their indentation are
   // fixed by this test.
   std::string const pwText = pwVia("Ethernet3").stringValue().str();
   EXPECT_EQ(dump(*pw, 0), "index: 6, adjType: mplsPseudowire\nvia: " + pwText + "\n");
   EXPECT_EQ(dump(*pw, 2), "  index: 6, adjType: mplsPseudowire\n  via: " + pwText + "\n");
}

TEST_F(AdjacencyTest, IndicesPrintUnsigned) {
   // The top bit is set in this index. Printed as a signed number it would come out negative
   // instead of 17293822569102704640.
   U64 const index = U64{15} << 60;
   Ptr<Mpls::LFib::Adjacency> a = Mpls::LFib::adjacencyFactory(index, Mpls::ViaSet());
   // Thirty-five characters cover "index: " (7), the 20 digits and ", adjTyp" (8). The text after
   // the digits proves that the number ends there.
   EXPECT_EQ(dump(*a, 0).substr(0, 35), "index: 17293822569102704640, adjTyp");
   Ptr<Mpls::LfibBase> lfib = Mpls::statusFactory("status");
   Ptr<ExtFecAdjacency> e =
      lfib->lfibExtFecAdjacencyIs(ULLONG_MAX, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
   EXPECT_EQ(e->stringValue().str().substr(0, 27), "index: 18446744073709551615");
}

TEST_F(AdjacencyTest, TheFactoryCopiesTheViaSet) {
   Mpls::ViaSet given = viaSet({"10.0.0.1"});
   Ptr<Mpls::LFib::Adjacency> a = Mpls::LFib::adjacencyFactory(1, given);
   Ptr<Mpls::LFib::MulticastAdjacency> m = Mpls::LFib::multicastAdjacencyFactory(1, given);
   // Taken before the edits below, so it holds what the factories were given: one via with the
   // value 1.
   Mpls::ViaSet const before = given;
   given.viaIs(via("10.0.0.9"), 4);
   // Overwrites the value of a via the adjacencies already have. A shared set would show 9 instead
   // of 1 in the last check, besides the additional via 10.0.0.9.
   given.viaIs(via("10.0.0.1"), 9);
   EXPECT_EQ(a->viaSet(), before);
   EXPECT_EQ(m->viaSet(), before);
   EXPECT_EQ(a->viaSet().via(via("10.0.0.1")), 1);
}

TEST_F(AdjacencyTest, ExtFecStringValue) {
   Ptr<Mpls::LfibBase> lfib = Mpls::statusFactory("status");
   Ptr<ExtFecAdjacency> a =
      lfib->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(1234), Ulvix::MplsLabelAction::swap);
   a->payloadTypeIs(Mpls::ipv6_);
   EXPECT_EQ(a->stringValue(), Kiv::String("index: 9, fecId: 1234, labelAction: swap, "
                                           "payloadType: ipv6, adjType: mplsExternalFec"));
}

TEST_F(AdjacencyTest, Reflection) {
   using Kiv::genericGet;
   Ptr<Mpls::LFib::MulticastAdjacency> m =
      Mpls::LFib::multicastAdjacencyFactory(7, viaSet({"10.0.0.1"}));
   Ptr<Kiv::GenericIf> g = Kiv::genericIfOf(m);
   EXPECT_EQ(as<U64>(genericGet(*g, "index"), &Kiv::Builtin<U64>::_kivType), 7u);
   EXPECT_EQ(as<Mpls::AdjacencyType>(genericGet(*g, "adjType"), &Mpls::_kivType_AdjacencyType), Mpls::mplsMulticast_)
      << "the virtual operation answers";
   // adjType is computed by an operation but offered as an attribute, so the same name that
   // genericGet answers is refused as a call.
   EXPECT_THROW(Kiv::genericCall(*g, "adjType", {}), Kiv::NotSupportedException) << "read, not called";
   EXPECT_EQ(as<AdjacencyKey>(Kiv::genericCall(*g, "adjKey", {}), &AdjacencyKey::_kivType),
             AdjacencyKey(7, Mpls::mplsMulticast_));
   EXPECT_EQ(as<Mpls::ViaSet>(genericGet(*g, "viaSet"), &Mpls::ViaSet::_kivType), m->viaSet());
   // The index and the via set are fixed at construction. Reflection knows both names but refuses
   // to set them, which is a different exception from the RangeException for a name it does not
   // know.
   EXPECT_THROW(Kiv::genericSet(*g, "index", *Kiv::genericIfOf(U64{8})), Kiv::NotSupportedException);
   EXPECT_THROW(Kiv::genericSet(*g, "viaSet", *wrapped(Mpls::ViaSet())), Kiv::NotSupportedException);
   EXPECT_THROW(genericGet(*g, "dumpState"), Kiv::RangeException) << "a multicast adjacency has none";

   Ptr<Mpls::LfibBase> lfib = Mpls::statusFactory("status");
   Ptr<ExtFecAdjacency> e =
      lfib->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(3), Ulvix::MplsLabelAction::pop);
   Ptr<Kiv::GenericIf> ge = Kiv::genericIfOf(e);
   Mpls::PayloadType const ipv6 = Mpls::ipv6_;
   // An enum value is wrapped from its type descriptor and an address, which is why a named local
   // holds it.
   Kiv::genericSet(*ge, "payloadType", *Kiv::genericIfOf(&Mpls::_kivType_PayloadType, &ipv6));
   EXPECT_EQ(e->payloadType(), Mpls::ipv6_);
   EXPECT_EQ(as<Kiv::String>(Kiv::genericCall(*ge, "stringValue", {}), &Kiv::Builtin<Kiv::String>::_kivType),
             e->stringValue());

   // Built from a reflection argument list through the factory; the classes without one are not.
   Mpls::PwVia const pw = pwVia("Ethernet2");
   // The arguments are matched by position: the index first, then the via.
   Ptr<Kiv::GenericIf> built = Kiv::genericIfNew("Mpls::LFib::PwAdjacency",
                                                 {Kiv::genericIfOf(U64{3}), wrapped(pw)});
   auto const* made = built->object<Mpls::LFib::PwAdjacency>().ptr();
   ASSERT_TRUE(made);
   EXPECT_EQ(made->adjKey(), AdjacencyKey(3, Mpls::mplsPseudowire_));
   EXPECT_EQ(made->via(), pw);
   EXPECT_THROW(Kiv::genericIfNew("Mpls::LFib::ExtFecAdjacency", {}), Kiv::NotSupportedException);
}

} // namespace
