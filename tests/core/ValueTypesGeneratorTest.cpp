// The value-type generator's checks of its input: each bad declaration is refused with the file,
// the line and what is wrong. Each case runs tools/kivgen.py on a small schema of its own (the
// cases of a table side by side).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/GeneratorRun.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a temporary directory of its own, with the schemas and the generated output
// below it, so that tests running at the same time cannot see each other's files.
class ValueTypesGenerator : public ::testing::Test {
protected:
   void SetUp() override {
      // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer, and the name
      // is good only after the call. If it fails, the assertion leaves SetUp and the test body is
      // not run.
      std::string tmpl = (fs::temp_directory_path() / "kivgen-value-XXXXXX").string();
      ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
      dir_ = tmpl;
   }
   void TearDown() override { fs::remove_all(dir_); }

   // Writes the declarations of unit Unit in a schema below `base`; answers the generator's call.
   TestSupport::KivgenCall schema(fs::path const& base, std::string const& kiv) {
      // Creates the missing parents as well, so `base` may be a case directory that does not exist
      // yet.
      fs::create_directories(base / "schema" / "x");
      // Every schema gets this same registration, even when it declares only Ns::A. Each stream is
      // a temporary that closes at the end of its statement, so the files are complete on disk
      // before the generator is started.
      std::ofstream(base / "schema" / "Registration.order") << "unit 1 Unit\n  Ns::A\n  Ns::B\n  Ns::E\n";
      std::ofstream(base / "schema" / "x" / "Unit.kiv") << kiv;
      return {base / "schema", base / "out", ""};
   }

   // Runs the generator on the given declarations of unit Unit; returns its status and output.
   std::pair<int, std::string> run(std::string const& kiv) {
      // Uses the test's directory itself as the base, which is where generated() looks for output.
      // A second call in one test would write over the first schema.
      TestSupport::KivgenResult r = TestSupport::kivgen(schema(dir_, kiv));
      return {r.status, r.output};
   }

   // Reads the file byte for byte, whitespace included. A file that cannot be opened gives an
   // empty string, so the searches that follow fail with a message.
   std::string generated(std::string const& rel) {
      std::ifstream in(dir_ / "out" / rel);
      return std::string(std::istreambuf_iterator<char>(in), {});
   }

   // Set by SetUp once the directory exists and removed with everything in it by TearDown.
   fs::path dir_;
};

TEST_F(ValueTypesGenerator, RefusesBadDeclarations) {
   struct Case {
      char const* what;
      char const* kiv;
      char const* error;   // expected in the output, after "Unit.kiv:<line>: "
   } const cases[] = {
      {"unknown attribute type", "value Ns::A codec\n  2 a Ns::Nowhere mutable\n  3 b U32 mutable\n",
       "Unit.kiv:2: Ns::A: unknown type 'Ns::Nowhere' of a"},
      {"constant without value", "value Ns::A\n  2 a U32 mutable\n  3 c U32 constant\n",
       "Unit.kiv:3: Ns::A: constant c needs value=<expr>"},
      {"bounded without range", "bounded Ns::A\n  2 value U32 immutable ctor\n",
       "Unit.kiv:1: bounded integer Ns::A needs range=<lo>:<hi>"},
      {"range naming no constant",
       "bounded Ns::A range=lo:hi\n  2 value U32 immutable ctor\n  3 lo U32 constant value=0\n",
       "Unit.kiv:1: Ns::A: range=lo:hi must name two constants"},
      {"flag set without its word", "flags Ns::A\n  2 f bool mutable\n",
       "Unit.kiv:1: flag set Ns::A stores exactly 'value' (U32)"},
      {"constants holder with a stored attribute", "constants Ns::A\n  2 a U32 mutable\n",
       "Unit.kiv:1: constants holder Ns::A has stored attributes"},
      {"collection beside stored attributes",
       "value Ns::A\n  2 a U32 mutable\n  3 m S32 collection key=U32\n",
       "Unit.kiv:3: Ns::A: a value type holds one collection and nothing else"},
      {"function as constructor argument", "value Ns::A\n  2 a U32 mutable\n  3 f U32 function ctor\n",
       "Unit.kiv:3: Ns::A: f is a function and cannot be a constructor argument"},
      {"unknown encoding", "value Ns::A codec\n  2 a U32 mutable log=u17\n  3 b U32 mutable\n",
       "Unit.kiv:2: Ns::A: log=u17: the encoding must be one of"},
      {"podarray without capacity", "value Ns::A\n  2 a U32 mutable\n  3 arr U32 podarray index=U8\n",
       "Unit.kiv:3: Ns::A: podarray arr needs index=<Type> and size=<N>"},
      {"podarray with a generated hash", "value Ns::A hash=generated\n  2 arr U32 podarray index=U8 size=4\n",
       "Unit.kiv:2: Ns::A: a type holding a podarray or a set has no generated hash"},
      {"set of a type that is no value", "value Ns::A\n  2 a U32 mutable\n  3 s U32 set\n",
       "Unit.kiv:3: Ns::A: set s: the members must be a declared value type"},
      {"mutating attribute that is no function", "value Ns::A\n  2 a U32 mutable mutating\n",
       "Unit.kiv:2: Ns::A: a: only a function attribute is mutating"},
      {"order of another form", "value Ns::A less=generated\n  2 a U32 mutable\n  3 b U32 mutable\n",
       "Unit.kiv:1: Ns::A: less=hook is the only form of a hand-written order"},
      {"layout without an offset", "value Ns::A layout=8\n  2 a U32 mutable at=0\n  3 b U32 mutable\n",
       "Unit.kiv:3: Ns::A: b needs at=<offset> in a type with layout="},
      {"base that is no platform value type", "value Ns::A base=Ns::B text=hook\n  2 a U32 function\n",
       "Unit.kiv:1: Ns::A: base=Ns::B: a value type derives only from a platform value type"},
      {"derived type with the first level's ids", "value Ns::A base=Ulvix::GenericIntfId text=hook\n  2 a U32 function\n",
       "Unit.kiv:2: Ns::A: attribute a has id 2, expected 258"},
      {"derived type with state", "value Ns::A base=Ulvix::GenericIntfId text=hook\n  258 a U32 mutable\n",
       "Unit.kiv:1: Ns::A: a type derived from Ulvix::GenericIntfId adds no stored attributes"},
      {"derived type without its text", "value Ns::A base=Ulvix::GenericIntfId\n  258 a U32 function\n",
       "Unit.kiv:1: Ns::A: a type derived from Ulvix::GenericIntfId needs text=hook"},
      {"derived type with a hash of its own", "value Ns::A base=Ulvix::GenericIntfId text=hook hash=hook\n  258 a U32 function\n",
       "Unit.kiv:1: Ns::A: a type derived from Ulvix::GenericIntfId keeps its base's hash"},
      {"a generated and a hand-written sum", "bounded Ns::A range=lo:hi arith plus\n  2 value U8 immutable ctor\n"
       "  3 lo U8 constant value=0\n  4 hi U8 constant value=7\n",
       "Unit.kiv:1: Ns::A: arith generates operator+; plus declares a hand-written one"},
      {"constructor arguments twice", "value Ns::A ctor=b:U32\n  2 a U32 mutable ctor\n",
       "Unit.kiv:1: Ns::A: ctor= replaces the attributes marked ctor"},
      {"podarray in a type with a codec", "value Ns::A codec\n  2 a U32 mutable\n  3 n U32 podarray index=U16 size=4\n",
       "Unit.kiv:3: Ns::A: a podarray or a set has no attribute-log encoding"},
   };
   std::vector<TestSupport::KivgenCall> calls;
   // The size is read before the new call is added, giving case-0, case-1 and so on. Each case
   // needs its own directory because the runs overlap in time and would otherwise overwrite each
   // other's schema and output.
   for (auto const& c : cases) calls.push_back(schema(dir_ / ("case-" + std::to_string(calls.size())), c.kiv));
   std::vector<TestSupport::KivgenResult> const results = TestSupport::kivgenEach(calls);
   // Relies on kivgenEach answering in the order of its calls, so that result i belongs to case i.
   for (std::size_t i = 0; i < std::size(cases); ++i) {
      auto const& c = cases[i];
      std::string const& output = results[i].output;
      // Status 1 alone proves little, as Python also exits with 1 on an uncaught exception. The
      // search for the text below shows that the intended check refused the input.
      EXPECT_EQ(results[i].status, 1) << c.what;
      EXPECT_NE(output.find(c.error), std::string::npos) << c.what << ":\n" << output;
   }
}

TEST_F(ValueTypesGenerator, GeneratesTheFamilies) {
   // One schema covers three families: A is a bounded integer from 1 to 9, B a flag set with two
   // flags, and E a plain value holding both, so that the code for nested values is generated too.
   // The ids must run on from 2 within each type.
   auto [status, output] = run(
      "bounded Ns::A codec ordered hash=generated range=lo:hi\n"
      "  2 value U32 immutable ctor\n  3 lo U32 constant value=1\n  4 hi U32 constant value=9\n"
      "flags Ns::B ordered\n"
      "  2 first bool mutable\n  3 second bool mutable\n  4 value U32 immutable ctor\n"
      "  5 first_ Ns::B constant\n  6 second_ Ns::B constant\n  7 kivUniversal Ns::B constant\n"
      "  8 kivEmpty Ns::B constant\n"
      "value Ns::E codec ordered hash=generated\n  2 a Ns::A mutable\n  3 b Ns::B mutable\n");
   // Stops here on a refusal, since the checks below would only report text missing from files
   // that were not written.
   ASSERT_EQ(status, 0) << output;
   std::string h = generated("x/UnitGen.h");
   std::string cpp = generated("x/UnitGen.cpp");
   // The bound check, refusing below the lower bound as well as above the upper one.
   EXPECT_NE(h.find("if (value_ < lo() || value_ > hi()) Kiv::ValueType::throwRange("
                    "\"A::value < A::lo or > A::hi not allowed\");"),
             std::string::npos) << h;
   // A flag set's own constants and its check over the declared flags.
   EXPECT_NE(h.find("static Ns::B kivUniversal() { return Ns::B(0x3); }"), std::string::npos) << h;
   // Two flags take the bits 1 and 2, so 0x3 is the largest word made of declared flags. A third
   // flag in the schema would change this to 0x7, here and in kivUniversal.
   EXPECT_NE(h.find("\"B::value > 0x3 not allowed\""), std::string::npos) << h;
   // The text form lists the two flags by name and leaves out the stored word and the constants.
   EXPECT_NE(cpp.find("Value('Ns::B', ** {'first': %s, 'second': %s})"), std::string::npos) << cpp;
   EXPECT_NE(cpp.find("Kiv::KindWord::flagSet(2)"), std::string::npos) << cpp;
   // A gets this kind because it is declared bounded and with codec; both words in its declaration
   // matter.
   EXPECT_NE(cpp.find("Kiv::KindWord::boundedWithCodec"), std::string::npos) << cpp;
   // Nested values travel with their own codec.
   EXPECT_NE(h.find("{\"a\", Kiv::AttrLogEncoding::value}"), std::string::npos) << h;
}

} // namespace
