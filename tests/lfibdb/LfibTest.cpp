// The LFIB base and the two route tables: create-or-return and its refusals, removals, lookups
// by key, dumps, route upserts and their notifications, route texts, destruction.
#include "LfibFixture.h"


using namespace LfibFixture;
using Kiv::Ptr;
using Mpls::AdjacencyKey;

namespace {

using LfibBaseTest = LfibTest;
using RouteTableTest = LfibTest;

// Catches the one exception type that a refused re-creation raises. Anything else passes through
// and fails the test, and a call that is accepted yields "nothing raised", which matches none of
// the expected texts.
std::string raisedText(auto&& f) {
   try {
      f();
   } catch (Kiv::NameInUseException const& e) {
      return e.what();
   }
   return "nothing raised";
}

TEST_F(LfibBaseTest, CreateOrReturnNotifiesOnce) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   LfibRecorder<> seen(s);
   Ptr<Mpls::LFib::Adjacency> a = s->lfibAdjacencyIs(5, viaSet({"10.0.0.1"}));
   // Equal arguments return the stored member itself, not a second object with the same content.
   EXPECT_EQ(s->lfibAdjacencyIs(5, viaSet({"10.0.0.1"})), a);
   EXPECT_EQ(a->parent(), s.ptr());
   EXPECT_EQ(s->lfibPwAdjacencyIs(5, pwVia("Ethernet1"))->parent(), s.ptr());
   // Index 5 is used in all four collections: each has its own index space, so none of these calls
   // collides with another.
   s->lfibExtFecAdjacencyIs(5, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
   s->lfibMulticastAdjacencyIs(5, viaSet({"10.0.0.2"}));
   s->lfibMulticastAdjacencyIs(5, viaSet({"10.0.0.2"}));
   s->agentEnabledIs(true);
   s->agentEnabledIs(true);
   // Eight calls leave five lines. The repeated adjacency, multicast and flag calls change nothing
   // and so are not heard.
   EXPECT_EQ(seen.heard, (std::vector<std::string>{"adj 5", "pw 5", "extFec 5", "mcast 5",
                                                   "agentEnabled"}));
}

TEST_F(LfibBaseTest, OtherConstructorArgumentsAreRefusedNamingTheFirstThatDiffers) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   Mpls::ViaSet const v = viaSet({"10.0.0.1"});
   s->lfibAdjacencyIs(5, v);
   s->lfibMulticastAdjacencyIs(3, v);
   s->lfibPwAdjacencyIs(7, pwVia("Ethernet1"));
   s->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
   // Attached after the four members are created, so an empty list at the end means that the
   // refused calls notified nobody.
   LfibRecorder<> seen(s);
   // The text names the LFIB, 'status/', and the parameter that differs, but not the index of the
   // member.
   std::string const prefix = "Reinstantiating the entity with fullName 'status/' where "
                              "constructor parameter attribute ";
   // Via sets are not spelled out: both values read None although the sets differ, so the
   // parameter name is the only clue in the text.
   EXPECT_EQ(raisedText([&] { s->lfibAdjacencyIs(5, viaSet({"10.0.0.2"})); }),
             prefix + "'viaSet' has a different value of None than the current value of None "
                      "not allowed");
   EXPECT_EQ(raisedText([&] { s->lfibMulticastAdjacencyIs(3, Mpls::ViaSet()); }),
             prefix + "'viaSet' has a different value of None than the current value of None "
                      "not allowed");
   // Unlike a via set, a single via is written out in full, so the expected text is built from the
   // same rendering.
   EXPECT_EQ(raisedText([&] { s->lfibPwAdjacencyIs(7, pwVia("Ethernet2")); }),
             prefix + "'via' has a different value of " +
                Mpls::valueToStrep(pwVia("Ethernet2")).str() + " than the current value of " +
                Mpls::valueToStrep(pwVia("Ethernet1")).str() + " not allowed");
   // Both arguments differ from the stored ones here, yet only fecId is reported, because the
   // comparison stops at the first difference. The next call keeps fecId at 1 so that labelAction
   // is reached.
   EXPECT_EQ(raisedText([&] {
                s->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(2), Ulvix::MplsLabelAction::swap);
             }),
             prefix + "'fecId' has a different value of 2 than the current value of 1 not allowed");
   EXPECT_EQ(raisedText([&] {
                s->lfibExtFecAdjacencyIs(9, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::swap);
             }),
             prefix + "'labelAction' has a different value of swap than the current value of pop "
                      "not allowed");
   EXPECT_EQ(s->lfibAdjacency(5)->viaSet(), v) << "the member is unchanged";
   EXPECT_EQ(s->lfibExtFecAdjacency(9)->labelAction(), Ulvix::MplsLabelAction::pop);
   EXPECT_TRUE(seen.heard.empty());
}

TEST_F(LfibBaseTest, AViaSetHoldingTheDefaultViaIsRefusedBeforeAnythingIsStored) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   LfibRecorder<> seen(s);
   Mpls::ViaSet bad = viaSet({"10.0.0.1"});
   // The set already holds a valid via. One default via beside it is enough to have the whole set
   // refused.
   bad.viaIs(Mpls::Via(), 1);
   LFIB_EXPECT_RAISES(s->lfibAdjacencyIs(5, bad), Kiv::RangeException,
                 "Default key not supported in collection inside nominal");
   LFIB_EXPECT_RAISES(s->lfibMulticastAdjacencyIs(5, bad), Kiv::RangeException,
                 "Default key not supported in collection inside nominal");
   // The sizes are unsigned, so a sum of 0 means that both collections are empty.
   EXPECT_EQ(s->lfibAdjacencySize() + s->lfibMulticastAdjacencySize(), 0u);
   EXPECT_TRUE(seen.heard.empty());
}

TEST_F(LfibBaseTest, DelReturnsTheOrphanedMemberAndIsSilentWhenAbsent) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   LfibRecorder<> seen(s);
   EXPECT_FALSE(s->lfibPwAdjacencyDel(7));
   EXPECT_TRUE(seen.heard.empty());
   s->lfibPwAdjacencyIs(7, pwVia("Ethernet1"));
   // The returned pointer keeps the removed member alive, but it no longer belongs to the LFIB,
   // hence the null parent.
   Ptr<Mpls::LFib::PwAdjacency> gone = s->lfibPwAdjacencyDel(7);
   ASSERT_TRUE(gone);
   EXPECT_EQ(gone->parent(), nullptr);
   for (U64 i : {1, 2, 3}) s->lfibMulticastAdjacencyIs(i, Mpls::ViaSet());
   // Drops the lines for the pseudowire member and the three creations, so that the count below
   // covers the removals alone.
   seen.heard.clear();
   s->lfibMulticastAdjacencyDelAll();
   // One notification per removed member, not one for the whole call. Counting them leaves the
   // order of removal open.
   EXPECT_EQ(seen.heard.size(), 3u);
   EXPECT_EQ(s->lfibMulticastAdjacencySize(), 0u);
}

TEST_F(LfibBaseTest, LookupsByKey) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   // Member 0 is stored so that the default key, which must find nothing, can be told apart from
   // an mplsIp key with index 0, which must find this member.
   Ptr<Mpls::LFib::Adjacency> zero = s->lfibAdjacencyIs(0, Mpls::ViaSet());
   Ptr<Mpls::LFib::Adjacency> five = s->lfibAdjacencyIs(5, Mpls::ViaSet());
   s->lfibPwAdjacencyIs(5, pwVia("Ethernet1"));
   // The key's type selects the collection: index 5 exists both as an IP and as a pseudowire
   // adjacency, and each key must reach its own.
   EXPECT_EQ(s->getAdjacencyBase(AdjacencyKey(5, Mpls::mplsIp_)), five.ptr());
   EXPECT_EQ(s->getAdjacencyBase(AdjacencyKey(5, Mpls::mplsPseudowire_)),
             s->lfibPwAdjacency(5).ptr());
   EXPECT_FALSE(s->getAdjacencyBase(AdjacencyKey(5, Mpls::mplsUnknown_)));
   // No multicast member is stored, so this key finds nothing even though index 5 is taken in two
   // other collections.
   EXPECT_FALSE(s->getAdjacencyBase(AdjacencyKey(5, Mpls::mplsMulticast_)));
   EXPECT_FALSE(s->getAdjacency(AdjacencyKey())) << "the default key names nothing";
   EXPECT_EQ(s->getAdjacency(AdjacencyKey(0, Mpls::mplsIp_)), zero.ptr());
   EXPECT_FALSE(s->getExtFecAdjacency(AdjacencyKey(5, Mpls::mplsExternalFec_)));

   // Through reflection a key of another type raises the assertion's text.
   Ptr<Kiv::GenericIf> g = Kiv::genericIfOf(s);
   AdjacencyKey const pwKey(5, Mpls::mplsPseudowire_);
   // The same mismatch that ends the process in a direct call becomes an exception here, with the
   // assertion's text as its message.
   LFIB_EXPECT_RAISES(Kiv::genericCall(*g, "getAdjacency", {wrapped(pwKey)}), Kiv::RangeException,
                 "Mpls:70: Mpls::LFib::Adjacency::PtrConst Mpls::LfibBase::getAdjacency(const "
                 "Mpls::AdjacencyKey&) const: Assertion `adjKey.adjType() == mplsIp_' failed.");
   EXPECT_THROW(Kiv::genericCall(*g, "getMulticastAdjacency", {wrapped(pwKey)}),
                Kiv::RangeException);
   Ptr<Kiv::GenericIf> found =
      Kiv::genericCall(*g, "getPwAdjacency", {wrapped(pwKey)});
   EXPECT_EQ(found->object<Mpls::LFib::PwAdjacency>().ptr(), s->lfibPwAdjacency(5).ptr());
}

TEST(LfibBaseDeathTest, ATypedLookupWithAKeyOfAnotherTypeAsserts) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   // The call runs in a child process, so the abort leaves this test and its LFIB untouched. The
   // expected text is a regular expression, which is why its parentheses are escaped.
   EXPECT_DEATH(s->getAdjacency(AdjacencyKey(5, Mpls::mplsPseudowire_)),
                "Mpls:70: Mpls::LFib::Adjacency::PtrConst Mpls::LfibBase::getAdjacency\\(const "
                "Mpls::AdjacencyKey&\\) const: Assertion `adjKey.adjType\\(\\) == mplsIp_' failed");
   EXPECT_DEATH(s->getExtFecAdjacency(AdjacencyKey(5, Mpls::mplsIp_)), "Mpls:90: ");
   EXPECT_DEATH(s->getPwAdjacency(AdjacencyKey(5, Mpls::mplsIp_)), "Mpls:80: ");
   EXPECT_DEATH(s->getMulticastAdjacency(AdjacencyKey(5, Mpls::mplsIp_)), "Mpls:100: ");
}

TEST_F(LfibBaseTest, Dumps) {
   Ptr<Mpls::ProtocolLfib> p = Mpls::protocolLfibFactory("ldp");
   // An empty collection still prints its heading with #0, so the dump keeps its shape whatever
   // the LFIB holds.
   std::string const empty =
      "nexthopResolutionAllowDefaultRoute: False\nlfibAdjacencies #0\n\nlfibPwAdjacencies #0\n\n"
      "lfibExtFecAdjacencies #0\n  \nlfibRoutes #0\n  \n";
   EXPECT_EQ(dump(*p, 0), empty);
   p->agentEnabledIs(true);
   p->lfibMulticastAdjacencyIs(4, viaSet({"10.0.0.1"}));
   EXPECT_EQ(dump(*p, 0), empty) << "neither agentEnabled nor the multicast adjacencies";

   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   s->nexthopResolutionAllowDefaultRouteIs(true);
   s->lfibAdjacencyIs(5, Mpls::ViaSet());
   s->lfibPwAdjacencyIs(6, pwVia("Ethernet1"));
   Ptr<Mpls::LFib::ExtFecAdjacency> e =
      s->lfibExtFecAdjacencyIs(7, Glima::Fib::FecId(8), Ulvix::MplsLabelAction::pop);
   // The route points at adjacency 5, but the dump shows it as its own text under lfibRoutes and
   // does not expand the adjacency there.
   s->lfibRouteIs(route(16, 1, 5));
   std::string const pw = pwVia("Ethernet1").stringValue().str();
   // With an indent of 2, headings start at column 2 and members at column 4, and the separator
   // lines carry the indent as well.
   EXPECT_EQ(dump(*s, 2),
             "  nexthopResolutionAllowDefaultRoute: True\n"
             "  lfibAdjacencies #1\n"
             "    index: 5, adjType: mplsIp\n    viaSet:\n      Vias #0\n"
             "  \n"
             "  lfibPwAdjacencies #1\n"
             "    index: 6, adjType: mplsPseudowire\n    via: " + pw + "\n"
             "  \n"
             "  lfibExtFecAdjacencies #1\n"
             "    " + e->stringValue().str() + "\n"
             "    \n"
             "  lfibRoutes #1\n"
             "    " + route(16, 1, 5).stringValue().str() + "\n"
             "    \n");
   // The virtual dump runs the table's through the base and through reflection.
   Mpls::LfibBase const& base = *s;
   EXPECT_EQ(dump(base, 2), dump(*s, 2));
   Kiv::Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   Kiv::genericCall(*Kiv::genericIfOf(s), "dumpState", {Kiv::genericIfOf(ctx), Kiv::genericIfOf(U32{2})});
   EXPECT_EQ(ctx->text().str(), dump(*s, 2));
}

TEST_F(LfibBaseTest, DestructionNotifiesCollectionByCollection) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   // Members are created in the reverse of the order expected below, so the order heard must come
   // from the collections and not from creation.
   s->lfibMulticastAdjacencyIs(1, Mpls::ViaSet());
   s->lfibExtFecAdjacencyIs(2, Glima::Fib::FecId(1), Ulvix::MplsLabelAction::pop);
   s->lfibPwAdjacencyIs(3, pwVia("Ethernet1"));
   s->lfibAdjacencyIs(4, Mpls::ViaSet());
   s->lfibRouteIs(route(16, 1, 4));
   // This extra reference lets the member outlive its LFIB, so that its parent can be checked
   // afterwards.
   Ptr<Mpls::LFib::Adjacency> kept = s->lfibAdjacency(4);
   Ptr<StatusRecorder> seen = Kiv::allocate<StatusRecorder>(s);
   // Drops the last reference. The recorder does not keep the LFIB alive, so destruction happens
   // here and the recorder can be read after it.
   s = nullptr;
   EXPECT_EQ(seen->heard, (std::vector<std::string>{"adj 4", "pw 3", "extFec 2", "mcast 1"}))
      << "no route notification";
   EXPECT_EQ(kept->parent(), nullptr);
}

TEST_F(LfibBaseTest, ReflectionOfTheCollections) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   Ptr<Kiv::GenericIf> g = Kiv::genericIfOf(s);
   Mpls::ViaSet const v = viaSet({"10.0.0.1"});
   // These are the member's constructor arguments, index first. The index is thus given twice, as
   // the collection key and here, and the two must agree: key 6 with these arguments is refused
   // below.
   Kiv::GenericIfArgs args{Kiv::genericIfOf(U64{5}), wrapped(v)};
   Ptr<Kiv::GenericIf> key5 = Kiv::genericIfOf(U64{5});
   Kiv::genericAttributeOp(*g, "lfibAdjacency", Kiv::GenericIf::opSet, key5.ptr(), nullptr, &args);
   ASSERT_TRUE(s->lfibAdjacency(5));
   EXPECT_EQ(s->lfibAdjacency(5)->viaSet(), v);
   Ptr<Kiv::GenericIf> key6 = Kiv::genericIfOf(U64{6});
   EXPECT_THROW(Kiv::genericAttributeOp(*g, "lfibAdjacency", Kiv::GenericIf::opSet, key6.ptr(),
                                        nullptr, &args),
                Kiv::RangeException)
      << "the key is the member's index";
   // Same index but an empty via set: creation through reflection follows the same refusal rule as
   // the typed call.
   Kiv::GenericIfArgs other{Kiv::genericIfOf(U64{5}), wrapped(Mpls::ViaSet())};
   EXPECT_THROW(Kiv::genericAttributeOp(*g, "lfibAdjacency", Kiv::GenericIf::opSet, key5.ptr(),
                                        nullptr, &other),
                Kiv::NameInUseException);
   EXPECT_EQ(Kiv::genericCount(*g, "lfibAdjacency"), 1u);
   EXPECT_TRUE(Kiv::genericContains(*g, "lfibAdjacency", *key5));
   // As with the typed removal, the member comes back without a parent.
   Ptr<Kiv::GenericIf> removed = Kiv::genericDel(*g, "lfibAdjacency", *key5);
   EXPECT_EQ(removed->object<Mpls::LFib::Adjacency>()->parent(), nullptr);
   EXPECT_EQ(s->lfibAdjacencySize(), 0u);
   EXPECT_THROW(Kiv::genericIfNew("Mpls::LfibBase", {Kiv::genericIfOf(Kiv::Name("x"))}),
                Kiv::NotSupportedException);
}

TEST_F(RouteTableTest, UpsertsNotifyOnAChangeWithTheKey) {
   Ptr<Mpls::Status> s = Mpls::statusFactory("status");
   StatusRecorder seen(s);
   LfibRecorder<> base(s);
   s->lfibRouteIs(route(16, 1, 5));
   s->lfibRouteIs(route(16, 1, 5));
   // Equal to the stored route except for the FEC, so a notification shows that the whole value is
   // compared, not just the metric or adjacency.
   Mpls::LFib::Route const changed(key(16), Mpls::RouteMetric(1), AdjacencyKey(5, Mpls::mplsIp_),
                                   Mpls::LFib::lfibSourceLdp_,
                                   Mpls::FwdEqvClass::rsvpFec(Rsvp::RsvpCliId(1), Rsvp::RsvpCliId(2)));
   s->lfibRouteIs(changed);
   s->lfibRouteIs(route(16, 1, 5, Mpls::LFib::lfibSourceRsvp_));
   // Four upserts, three lines: the insertion, the new FEC and the new source. The repeated route
   // is silent.
   EXPECT_EQ(seen.heard, (std::vector<std::string>(3, "route " + key(16).stringValue().str())));
   EXPECT_TRUE(base.heard.empty()) << "base observers never hear routes";
   EXPECT_EQ(s->lfibRoute(key(16)).source(), Mpls::LFib::lfibSourceRsvp_);

   // The metric belongs to the value in this table, so metric 2 overwrites metric 1 under the same
   // key.
   s->lfibRouteIs(route(16, 2, 5));
   EXPECT_EQ(s->lfibRouteSize(), 1u) << "one entry per label stack";
   EXPECT_EQ(s->lfibRoute(key(16)).metric(), Mpls::RouteMetric(2));
   Ptr<Mpls::ProtocolLfib> p = Mpls::protocolLfibFactory("ldp");
   ProtocolRecorder pseen(p);
   p->lfibRouteIs(protocolRoute(16, 1, 5));
   p->lfibRouteIs(protocolRoute(16, 2, 5));
   EXPECT_EQ(p->lfibRouteSize(), 2u) << "one entry per label stack and metric";
   EXPECT_EQ(pseen.heard.size(), 2u);

   seen.heard.clear();
   // Removing a missing key returns a route that tests as empty through operator!, and nobody is
   // notified.
   EXPECT_TRUE(!s->lfibRouteDel(key(17)));
   EXPECT_TRUE(seen.heard.empty());
   s->lfibRouteIs(route(17, 1, 5));
   s->lfibRouteIs(route(18, 1, 5));
   s->lfibAdjacencyIs(5, Mpls::ViaSet());
   seen.heard.clear();
   EXPECT_EQ(s->lfibRouteDel(key(18)), route(18, 1, 5));
   s->lfibRouteDelAll();
   // One line for label 18, then one each for 16 and 17, which lfibRouteDelAll still finds.
   EXPECT_EQ(seen.heard.size(), 3u);
   EXPECT_EQ(s->lfibRouteSize(), 0u);
   EXPECT_EQ(s->lfibAdjacencySize(), 1u) << "routes only";
}

TEST_F(RouteTableTest, RouteTexts) {
   Mpls::LFib::Route const r = route(16, 1, 5);
   EXPECT_EQ(r.stringValue(), Kiv::String("labelStack: " + Ulvix::valueToStrep(key(16).labelStack()).str() +
                                          ", metric: 1, adjKey: (index: 5, type: mplsIp), source: "
                                          "lfibSourceLdp, fec: " +
                                          Mpls::FwdEqvClass().stringValue().str()));
   Mpls::LFib::ProtocolRoute const empty(Mpls::RouteKeyAndMetric(), AdjacencyKey(2, Mpls::mplsIp_),
                                         Mpls::LFib::lfibSourceLdp_, Mpls::FwdEqvClass());
   // Exactly 30 characters are compared, ending right after "adjKey", so the check covers how the
   // default key is written and nothing that follows.
   EXPECT_EQ(empty.stringValue().str().substr(0, 30), "routeKey: (1048576, 0), adjKey");
   for (Kiv::String const& text : {Mpls::LFib::valueToStrep(r),
                                   Mpls::LFib::valueToStrep(protocolRoute(16, 3, 7))}) {
      SCOPED_TRACE(text.str());
      // The type is chosen by looking for "ProtocolRoute" because plain "Route" occurs in both
      // texts. Each route is then parsed and written again, and the two texts must match.
      Kiv::Ptr<Kiv::GenericIf> back =
         Kiv::genericIfFromText(text.str().find("ProtocolRoute") != std::string::npos ? &Mpls::LFib::ProtocolRoute::_kivType
                                                      : &Mpls::LFib::Route::_kivType,
                                text);
      EXPECT_EQ(back->strRep(), text);
   }
   // A default route counts as empty, which is how a caller recognizes that a removal found
   // nothing.
   EXPECT_TRUE(!Mpls::LFib::Route());
   EXPECT_FALSE(!r);
   // The type name alone is not enough to parse: a route text without its fields is refused and
   // does not become a default route.
   EXPECT_THROW(Kiv::genericIfFromText(&Mpls::LFib::Route::_kivType, "Value('Mpls::LFib::Route')"),
                Kiv::RangeException);
}

} // namespace
