// The generator's attribute-log adapters: what an entity declared with attrlog gets, and the
// attributes whose records are refused at generation time.
#include <gtest/gtest.h>

#include "support/GeneratorRun.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class AttrLogGenerator : public TestSupport::GeneratorRun {
protected:
   AttrLogGenerator()
       : GeneratorRun("kivgen-attrlog", "Logs",
                      "  T::Mode\n  T::Plain\n  T::Logged\n  T::Hop\n  T::Timed\n  T::Keyed\n") {}

   // Each case's declarations are refused, the output naming c.where and holding c.text.
   template <typename Cases>
   void expectRefused(Cases const& cases) {
      std::vector<TestSupport::KivgenResult> const results = generateEachOf(cases);
      for (std::size_t i = 0; i < std::size(cases); ++i) {
         auto const& c = cases[i];
         std::string const& out = results[i].output;
         EXPECT_EQ(results[i].status, 1) << c.what;
         EXPECT_NE(out.find(c.where), std::string::npos) << c.what << ": " << out;
         EXPECT_NE(out.find(c.text), std::string::npos) << c.what << ": " << out;
      }
   }
};

TEST_F(AttrLogGenerator, EntityWithAttrLogGetsItsAdapter) {
   std::string out;
   ASSERT_EQ(generate("enum T::Mode\n  0 off\n  1 on\n"
                      "value T::Hop codec\n  2 label U32 immutable ctor\n"
                      "entity T::Plain factory\n  258 level U32 scalar\n"
                      "entity T::Logged attrlog factory\n"
                      "  258 level U32 scalar\n"
                      "  259 members U32 collection key=Kiv::Name\n"
                      "  260 mode T::Mode scalar\n"
                      "  261 hops T::Hop collection key=U32 keyattr=label\n",
                      &out),
             0)
      << out;
   std::string const h = read("t/LogsGen.h");
   std::string const cpp = read("t/LogsGen.cpp");
   for (char const* piece : {
           "class Logged::KivNboAttrLogSa : public Kiv::Entity::KivNboAttrLogSa {",
           "class Logged::KivNboAttrLogSa::KivNboAttrLogSaAdapter_ : public Logged::Notifiee {",
           "class Logged::KivNboAttrLogSa::FlowOut : public Kiv::NboAttrLog::FlowOut {",
           "class KivKivIsMembersDirty : public Kiv::HashMap2018NodeExternKey<Kiv::Name, bool> {",
           "void kivIsMembersDirtyIs(Kiv::Name const& key, bool dirty)",
           "static constexpr Kiv::AttributeId id = 259;",
           "virtual void onMembers(Kiv::Name key);",
           // Members that carry their key travel as the value alone, filed under its label.
           "static constexpr bool valueCarriesKey = true;",
           "static Key keyOf(Value const& v) { return v.label(); }",
           "static void set(Logged& e, Key const&, Value const& v) { e.hopsIs(v); }",
           "kivNboAttrLogSaIs(",
        }) {
      EXPECT_NE(h.find(piece), std::string::npos) << piece;
   }
   for (char const* piece : {
           "reinterpret_cast<Kiv::KivFn>(&Logged::KivNboAttrLogSa::kivNewEntityForAttrLog)",
           "case -259: Kiv::AttrLog::receiveMember<KivCollMembers>(*this, *in, true); return;",
           "auto const v = T::ModeInstance(Kiv::AttrLog::receiveScalar<U32>(*in));",
           "static constexpr Kiv::AttributeId ids[] = {259, 261, 0};",
           "Kiv::AttrLog::writeOrphan(*this, {\"T::Logged\"}",
           "{258, &KivNboAttrLogSa::onLevel, nullptr},",
           "{259, nullptr, &KivNboAttrLogSa::kivHandleMembersSerializeColl},",
        }) {
      EXPECT_NE(cpp.find(piece), std::string::npos) << piece;
   }
   // An entity without the option has no adapter.
   EXPECT_EQ(h.find("class Plain::KivNboAttrLogSa"), std::string::npos);
}

// Two levels of derivation under a logged base, and an instantiating collection of the most
// derived type: ids by level, the orphan's type chain, child records and childAttrLogIs.
TEST_F(AttrLogGenerator, DerivedTypesAndInstantiatingCollectionsGenerate) {
   std::string out;
   ASSERT_EQ(generate("entity T::Logged attrlog factory\n  258 level U32 scalar\n"
                      "entity T::Timed attrlog base=T::Logged\n  386 at Kiv::Seconds scalar\n"
                      "entity T::Keyed attrlog base=T::Timed ctor=key:U32\n  514 key U32 scalar immutable\n"
                      "entity T::Plain attrlog\n  258 keyed T::Keyed child key=U32\n",
                      &out),
             0)
      << out;
   std::string const h = read("t/LogsGen.h");
   std::string const cpp = read("t/LogsGen.cpp");
   for (char const* piece : {
           "Kiv::AttrLog::writeOrphan(*this, {\"T::Keyed\", \"T::Timed\", \"T::Logged\"}",
           "Kiv::notifyDerived(*notifieeList(), &Timed::_kivType, &NotifieeConst::onAt);",
           "case 258: Kiv::AttrLog::receiveChild<KivCollKeyed>(*this, *in, flag, false); return;",
           "if (flag) Kiv::AttrLog::refuseChildRecord(*in);",
           "static void childAttrLogIs(Kiv::KivType const* type, char const* attrName, Kiv::Entity* child,",
           "reinterpret_cast<Kiv::KivFn>(&_kiv_T_Plain::childAttrLogIs)",
           "{258, &KivNboAttrLogSa::onLevel, nullptr},",
           "{386, &KivNboAttrLogSa::onAt, nullptr},",
        }) {
      EXPECT_NE(cpp.find(piece), std::string::npos) << piece;
   }
   EXPECT_NE(h.find("static constexpr bool instantiating = true;"), std::string::npos);
   EXPECT_EQ(h.find("void keyIs("), std::string::npos);   // immutable: no setter
   EXPECT_EQ(cpp.find("onKey()"), std::string::npos);      // and no handler, no record

   struct Case {
      char const* what;
      std::string kiv;
      char const* where;
      char const* text;
   } const refused[] = {
      {"second level from 0x182",
       "entity T::Logged\n  258 level U32 scalar\nentity T::Timed base=T::Logged\n  386 at U32 scalar\n"
       "entity T::Keyed base=T::Timed\n  386 key U32 scalar\n",
       "Logs.kiv:6:", "expected 514"},
      {"member without a log",
       "entity T::Keyed ctor=key:U32\n  258 key U32 scalar immutable\nentity T::Plain attrlog\n  258 keyed T::Keyed child key=U32\n",
       "Logs.kiv:4:", "need an attribute log"},
      {"immutable without a constructor argument", "entity T::Plain\n  258 level U32 scalar immutable\n",
       "Logs.kiv:2:", "immutable belongs on a scalar"},
   };
   expectRefused(refused);
}

TEST_F(AttrLogGenerator, RecordsNotGeneratedYetAreRefusedWithFileAndLine) {
   struct Case {
      char const* what;
      std::string kiv;
      char const* where;
      char const* text;
   } const cases[] = {
      // A reference sends the referenced entity's id: its type needs a log, and a reference
      // that only a constructor sets has no record.
      {"reference to an entity without a log",
       "entity T::Plain\nentity T::Logged attrlog\n  258 best T::Plain reference\n", "Logs.kiv:3:",
       "must be settable and name an entity type with an attribute log"},
      {"immutable reference",
       "entity T::Plain attrlog\nentity T::Logged attrlog ctor=name:Kiv::Name,best:T::Plain\n"
       "  258 best T::Plain reference immutable\n",
       "Logs.kiv:3:", "must be settable"},
      // An owned child travels on a stream of its own: its type needs a log.
      {"owned child without a log", "entity T::Plain\nentity T::Logged attrlog\n  258 kid T::Plain child\n",
       "Logs.kiv:3:", "needs an attribute log"},
      {"collection of counted objects",
       "object T::Plain\n  130 level U32 scalar\nentity T::Logged attrlog\n  258 all T::Plain collection key=U32 keyattr=level\n",
       "Logs.kiv:4:", "is not generated yet"},
      // A collection of references sends the referenced entity's id: its members need a log.
      {"collection of references to an entity without a log",
       "entity T::Plain\n  258 level U32 scalar\nentity T::Logged attrlog\n  258 all T::Plain collection key=U32 keyattr=level\n",
       "Logs.kiv:4:", "need an attribute log"},
   };
   expectRefused(cases);
}

} // namespace
