// Golden state dumps of the settings entities: Mpls::Config's dumpState at several indents, and
// the complete state of each entity as the generic interface reads it back.
#include "core/Mpls.h"

#include "Kiv/GenericIfEntity.h"
#include "Omb/Dump.h"
#include "support/Kiv/AllocCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Kiv::Name;
using Ulvix::IntfId;

// Each call makes a fresh context, so the returned text holds one dump alone and can be compared
// whole.
std::string dump(Kiv::Ptr<Mpls::Config> const& c, U32 indent) {
   Kiv::Ptr<Omb::DumpContext> ctx = Omb::dumpContextFactory();
   c->dumpState(ctx, indent);
   return ctx->text().str();
}

// Every attribute of an entity's own, in declaration order, as the generic interface reads it:
// "<name>: <text>" for a scalar, "<name>:" and one "  <key>: <value>" line per member for a
// collection, in the collection's order. Function attributes are skipped.
std::string genericState(Kiv::Ptr<Kiv::GenericIf> const& g) {
   Kiv::KivType const* t = g->type();
   std::string out;
   for (U32 i = 0; i < t->attrCount; ++i) {
      Kiv::KivAttr const& a = t->attrs[i];
      // An attribute owned by another type, such as an inherited one, is left out; a non-null
      // params marks a function attribute.
      if (a.owner != t || a.params) continue;
      // A key type marks a collection. Its heading is written before the loop, so an empty
      // collection still leaves a line, as labelRange does in the expected text below.
      if (a.keyType) {
         out += std::string(a.name) + ":\n";
         for (Kiv::GenericIfIterator m(g, a.name); m; ++m) {
            out += "  " + m.key()->strRep().str() + ": " + m.value()->strRep().str() + "\n";
         }
      } else {
         out += std::string(a.name) + ": " + Kiv::genericGet(*g, a.name)->strRep().str() + "\n";
      }
   }
   return out;
}

class DumpTest : public Kiv::AllocCheckedTest {};

TEST_F(DumpTest, NewConfigDumpsThreeLines) {
   auto c = Mpls::configFactory(Name("config"));
   // The whole text is compared, so an extra attribute or a missing heading for the empty
   // collection fails the test.
   EXPECT_EQ(dump(c, 0),
             "mplsRouting: False\n"
             "nexthopResolutionAllowDefaultRoute: False\n"
             "mplsRoutingDisabledIntfs:\n");
}

TEST_F(DumpTest, ConfigDumpListsOnlyTheTrueInterfacesAtTheIndentPlusTwo) {
   auto c = Mpls::configFactory(Name("config"));
   c->mplsRoutingIs(true);
   c->nexthopResolutionAllowDefaultRouteIs(true);
   // The label count, the label range and the TTL mode are set so that the exact comparisons below
   // also show that the dump leaves them out.
   c->mplsLookupLabelCountIs(3);
   c->labelRangeIs(Name("dynamic"), Mpls::LabelRange(Ulvix::MplsLabel(100000), 262144));
   c->labelPhpTtlModeIs(Mpls::pipe_);
   c->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet1")), true);
   c->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet2")), false);
   // Ethernet2 is stored with false. Counting it here shows that its absence from the dumps below
   // comes from the dump skipping false members, not from the setter dropping them.
   EXPECT_EQ(c->mplsRoutingDisabledIntfSize(), 2u) << "a false member stays a member";

   EXPECT_EQ(dump(c, 0),
             "mplsRouting: True\n"
             "nexthopResolutionAllowDefaultRoute: True\n"
             "mplsRoutingDisabledIntfs:\n"
             "  Ethernet1\n");
   EXPECT_EQ(dump(c, 4),
             "    mplsRouting: True\n"
             "    nexthopResolutionAllowDefaultRoute: True\n"
             "    mplsRoutingDisabledIntfs:\n"
             "      Ethernet1\n");
   EXPECT_EQ(dump(c, 1),
             " mplsRouting: True\n"
             " nexthopResolutionAllowDefaultRoute: True\n"
             " mplsRoutingDisabledIntfs:\n"
             "   Ethernet1\n");

   // Several true members come in the collection's own order.
   c->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Vlan10")), true);
   c->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Port-Channel5")), true);
   std::string expected = "mplsRouting: True\nnexthopResolutionAllowDefaultRoute: True\nmplsRoutingDisabledIntfs:\n";
   // The expected members come from the iterator, so the test fixes no order between the names and
   // requires only that the dump follows the same one.
   for (auto i = c->mplsRoutingDisabledIntfIteratorConst(); i; ++i) {
      if (i->value()) expected += "  " + i->key().stringValue().str() + "\n";
   }
   EXPECT_EQ(dump(c, 0), expected);
   // Three attribute lines plus Ethernet1, Vlan10 and Port-Channel5 make 6; Ethernet2 is false and
   // adds none. The count catches an iterator that yields too few members, which would shorten
   // both texts alike.
   EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 6);
}

TEST_F(DumpTest, GenericStateOfTheThreeEntities) {
   Kiv::GenericIfArgs args{Kiv::genericIfOf(Name("e"))};

   auto g = Kiv::genericIfNew("Mpls::Config", args);
   auto c = g->object<Mpls::Config>();
   c->mplsRoutingIs(true);
   c->mplsLookupLabelCountIs(2);
   c->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet1")), false);
   c->labelTerminationTtlModeIs(Mpls::pipe_);
   // Unlike dumpState, the generic view lists the false member too, with its value.
   EXPECT_EQ(genericState(g),
             "mplsRouting: True\n"
             "mplsRoutingDisabledIntf:\n"
             "  Ethernet1: False\n"
             "nexthopResolutionAllowDefaultRoute: False\n"
             "mplsLookupLabelCount: 2\n"
             "labelRange:\n"
             "labelRangeDefault:\n"
             "labelTerminationTtlMode: pipe\n"
             "labelPhpTtlMode: undefinedTtlMode\n");

   auto r = Kiv::genericIfNew("Mpls::RoutingInfo", args);
   r->object<Mpls::RoutingInfo>()->mplsRoutingDisabledIntfIs(IntfId(Kiv::String("Ethernet4")), true);
   EXPECT_EQ(genericState(r),
             "mplsRouting: False\n"
             "mplsRoutingDisabledIntf:\n"
             "  Ethernet4: True\n"
             "mplsLookupLabelCount: 1\n"
             "labelTerminationTtlMode: uniform\n"
             "labelPhpTtlMode: uniform\n");

   auto h = Kiv::genericIfNew("Mpls::CliChurnTestHelper", args);
   h->object<Mpls::CliChurnTestHelper>()->flushCountInc(41);
   h->object<Mpls::CliChurnTestHelper>()->flushCountInc(1);
   // 41 + 1 gives 42, so the increments add up from a start of zero.
   EXPECT_EQ(genericState(h), "flushCount: 42\n");
}

} // namespace
