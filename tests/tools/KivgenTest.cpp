// The type generator: input validation (every error names the file and line) and the layout of
// what it writes. Each case runs tools/kivgen.py on a small schema in its own temporary directory
// (the cases of a table side by side, each on a schema of its own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/GeneratorRun.h"

namespace fs = std::filesystem;

namespace {

using GenRun = TestSupport::KivgenResult;

// Gives each test a fresh directory: `write` fills its `schema` folder, `run` generates from there
// into `out`, and `read` fetches a generated file for text checks.
class Kivgen : public ::testing::Test {
protected:
   void SetUp() override {
      // `mkdtemp` replaces the X's in place, so the template has to be a writable string;
      // afterwards `tmpl` holds the real name.
      std::string tmpl = (fs::temp_directory_path() / "kivgen-test-XXXXXX").string();
      // On failure the assertion leaves SetUp before `dir_` is set, and gtest skips the test body.
      ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
      dir_ = tmpl;
      fs::create_directories(dir_ / "schema");
   }
   // The directories of the single cases lie below `dir_` too, so this one call removes them all.
   void TearDown() override { fs::remove_all(dir_); }

   // Writes a schema file below `base` (the test's own directory when not given).
   void write(std::string const& rel, std::string const& text, fs::path const& base = {}) {
      // For example, "x/Alpha.kiv" without a base becomes `dir_`/schema/x/Alpha.kiv.
      fs::path p = (base.empty() ? dir_ : base) / "schema" / rel;
      // An ofstream creates no folders; without this the open would fail and the text would be
      // lost silently.
      fs::create_directories(p.parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // generator starts. An existing file is replaced, which the order cases below depend on.
      std::ofstream(p) << text;
   }

   // A small registration order: two units, the second with a nested name.
   void writeOrder(fs::path const& base = {}) {
      // Ns::B stands before Ns::A on purpose: output sorted by name would fail the order checks.
      // Unit Empty lists no type, and tests may leave listed types undeclared.
      write("Registration.order",
            "# test order\n"
            "unit 1 Alpha\n"
            "  Ns::B\n"
            "  Ns::A\n"
            "\n"
            "unit 2 Beta\n"
            "  Ns::Inner::C\n"
            "  Ns::D\n"
            "unit 3 Empty\n",
            base);
   }

   GenRun run(std::string const& extra = "") { return TestSupport::kivgen({dir_ / "schema", dir_ / "out", extra}); }

   // A file that cannot be opened reads as an empty string. A check that some text is absent
   // therefore needs a check beside it that other text is present.
   std::string read(std::string const& rel) {
      std::ifstream in(dir_ / "out" / rel);
      return std::string(std::istreambuf_iterator<char>(in), {});
   }

   fs::path dir_;
};

TEST_F(Kivgen, GoodSchemaGeneratesRegistrationInTableOrder) {
   writeOrder();
   // Unit Alpha has files in two folders; its registrations still follow the order file.
   write("x/Alpha.kiv", "# enumerations\nenum Ns::A\n  0 zero\n  1 one\n");
   write("w/Alpha.kiv", "enum Ns::B\n  1 first\n");
   // The trailing comment must not upset the parser; the run is expected to succeed.
   write("y/Beta.kiv", "enum Ns::Inner::C\n  0 c0   # trailing comment\n");
   GenRun r = run();
   ASSERT_EQ(r.status, 0) << r.output;

   std::string reg = read("KivRegistration.cpp");
   // Registration calls follow the order file, not the schema file.
   std::size_t b = reg.find("Kiv::typeNodeIs(&Ns::_kivType_B);");
   std::size_t a = reg.find("Kiv::typeNodeIs(&Ns::_kivType_A);");
   std::size_t c = reg.find("Kiv::typeNodeIs(&Ns::Inner::_kivType_C);");
   // npos is the largest size_t, so the comparisons alone could mislead: `b` is asserted first,
   // and a missing `a` makes the second comparison fail.
   ASSERT_NE(b, std::string::npos) << reg;
   EXPECT_LT(b, a);
   EXPECT_LT(a, c);
   EXPECT_EQ(reg.find("Ns::D"), std::string::npos);   // listed but not declared: not registered
   // The section: units in link order, each unit's names reversed.
   EXPECT_NE(reg.find("\"Ns::A\\0\"\n   \"Ns::B\\0\"\n   \"Ns::Inner::C\\0\"\n"), std::string::npos) << reg;
   // A unit without types still gets its init call.
   EXPECT_NE(reg.find("kivInitUnitEmpty();"), std::string::npos);

   // The output path mirrors the schema path: x/Alpha.kiv gives x/AlphaGen.h.
   std::string header = read("x/AlphaGen.h");
   // Enumerators keep their numbers and get a trailing underscore.
   EXPECT_NE(header.find("enum A : unsigned {\n   zero_ = 0,\n   one_ = 1,\n};"), std::string::npos) << header;
   EXPECT_NE(header.find("A AInstance(unsigned number);"), std::string::npos);

   // --list-outputs names exactly the files written.
   GenRun list = run("--list-outputs");
   ASSERT_EQ(list.status, 0) << list.output;
   std::size_t listed = 0;
   // Counts newlines, one for each listed path; `++pos` steps past the one just found, or the
   // search would find it again forever.
   for (std::size_t pos = 0; (pos = list.output.find('\n', pos)) != std::string::npos; ++pos) ++listed;
   std::size_t written = 0;
   // Adds 1 for a regular file and 0 for a folder.
   for (auto const& e : fs::recursive_directory_iterator(dir_ / "out")) written += e.is_regular_file();
   EXPECT_EQ(listed, written) << list.output;
   // Equal counts do not show that the names are right, so one full path is looked up too.
   EXPECT_NE(list.output.find((dir_ / "out" / "y" / "BetaGen.cpp").string()), std::string::npos);
}

// Each bad input fails with status 1 and a message naming file and line.
TEST_F(Kivgen, BadSchemasNameFileAndLine) {
   struct Case {
      char const* what;
      // Schema files by path below the schema directory. An entry named "Registration.order" takes
      // the place of the shared order file.
      std::map<std::string, std::string> files;
      std::string where;     // "<file>:<line>:" relative to the schema directory
      std::string message;   // part of the message
   };
   Case const cases[] = {
      {"unknown kind", {{"x/Alpha.kiv", "\n\nenumeration Ns::A\n  0 a\n"}}, "x/Alpha.kiv:3:",
       "unknown kind 'enumeration'"},
      {"unqualified name", {{"x/Alpha.kiv", "enum A\n  0 a\n"}}, "x/Alpha.kiv:1:",
       "expected 'enum <Namespace::Name>'"},
      {"numbers not increasing", {{"x/Alpha.kiv", "enum Ns::A\n  0 a\n  2 b\n  2 c\n"}},
       "x/Alpha.kiv:4:", "enumerator numbers must increase"},
      {"duplicate enumerator", {{"x/Alpha.kiv", "enum Ns::A\n  0 a\n  1 a\n"}}, "x/Alpha.kiv:3:",
       "member 'a' declared twice"},
      {"empty enumeration", {{"x/Alpha.kiv", "enum Ns::A\nenum Ns::B\n  0 b\n"}}, "x/Alpha.kiv:1:",
       "has no enumerators"},
      {"member outside a type", {{"x/Alpha.kiv", "  0 a\n"}}, "x/Alpha.kiv:1:",
       "member line outside a type"},
      {"duplicate type across files",
       {{"x/Alpha.kiv", "enum Ns::A\n  0 a\n"}, {"z/Alpha.kiv", "\nenum Ns::A\n  0 a\n"}},
       "z/Alpha.kiv:2:", "type Ns::A declared twice"},
      {"type missing from the order", {{"x/Alpha.kiv", "enum Ns::A\n  0 a\nenum Ns::Z\n  0 z\n"}},
       "x/Alpha.kiv:3:", "type Ns::Z is not in the registration order"},
      {"type in another unit's file", {{"x/Alpha.kiv", "enum Ns::D\n  0 d\n"}}, "x/Alpha.kiv:1:",
       "belongs to unit Beta"},
      {"unit not in the order", {{"x/Gamma.kiv", "enum Ns::A\n  0 a\n"}}, "x/Gamma.kiv:1:",
       "unit Gamma is not in the registration order"},
      {"attribute ids not dense",
       {{"x/Alpha.kiv", "value Ns::A codec\n  2 first U32 mutable\n  4 second U32 mutable\n"}},
       "x/Alpha.kiv:3:", "has id 4, expected 3"},
      {"entity ids start at 258",
       {{"x/Alpha.kiv", "entity Ns::A attrlog\n  2 first bool scalar\n"}}, "x/Alpha.kiv:2:",
       "has id 2, expected 258"},
      {"unknown attribute kind", {{"x/Alpha.kiv", "value Ns::A\n  2 first U32 changeable\n"}},
       "x/Alpha.kiv:2:", "unknown attribute kind 'changeable'"},
      {"unknown option", {{"x/Alpha.kiv", "value Ns::A codec sorted\n  2 first U32 mutable\n"}},
       "x/Alpha.kiv:1:", "unknown option 'sorted'"},
      {"hashedverify off a table", {{"x/Alpha.kiv", "entity Ns::A\n  258 items U32 collection key=U32 hashedverify\n"}},
       "x/Alpha.kiv:2:", "store, verify and write belong to table attributes"},
      {"verifywritten off a table",
       {{"x/Alpha.kiv", "entity Ns::A\n  258 items U32 collection key=U32 verifywritten\n"}}, "x/Alpha.kiv:2:",
       "store, verify and write belong to table attributes"},
      {"bad option value", {{"x/Alpha.kiv", "value Ns::A hash=fast\n  2 first U32 mutable\n"}},
       "x/Alpha.kiv:1:", "option hash=fast"},
      {"collection without key",
       {{"x/Alpha.kiv", "entity Ns::A\n  258 items U32 collection\n"}}, "x/Alpha.kiv:2:",
       "needs key=<Type>"},
      {"tab indent", {{"x/Alpha.kiv", "enum Ns::A\n\t0 a\n"}}, "x/Alpha.kiv:2:", "not tabs"},
      {"ids on a platform base two levels deep start at 514",
       {{"x/Alpha.kiv", "entity Ns::A ctor=none base=Cli::Session::EntityCopyGlobalSessionHandler\n"
                        "  386 f bool scalar\n"}},
       "x/Alpha.kiv:2:", "expected 514"},
      {"override of an operation the base lacks",
       {{"x/Alpha.kiv", "entity Ns::A base=Kiv::Dir override=handleEntity\n"}}, "x/Alpha.kiv:1:",
       "override=handleEntity names no virtual function of a base (of the platform base "
       "Kiv::Dir: none)"},
      {"native member without its header",
       {{"x/Alpha.kiv", "object Ns::A\n  130 count U32 scalar\n  131 state Ns::AState native\n"}},
       "x/Alpha.kiv:3:", "a native member names the header declaring Ns::AState (header=<path>)"},
      {"native member with an attribute's option",
       {{"x/Alpha.kiv", "object Ns::A\n  130 state Ns::AState native header=x/S.h hook\n"}}, "x/Alpha.kiv:2:",
       "a native member takes no option but header= (found hook)"},
      {"native member out of the id order",
       {{"x/Alpha.kiv", "object Ns::A\n  130 count U32 scalar\n  132 state Ns::AState native header=x/S.h\n"}},
       "x/Alpha.kiv:3:", "has id 132, expected 131"},
      {"native member of a value type",
       {{"x/Alpha.kiv", "value Ns::A\n  2 state Ns::AState native header=x/S.h\n"}}, "x/Alpha.kiv:2:",
       "unknown attribute kind 'native'"},
      {"platform child with a key",
       {{"x/Alpha.kiv", "entity Ns::A\n  258 f Cli::Session::AttributeFilter child key=U32\n"}},
       "x/Alpha.kiv:2:", "a platform child is a single member"},
      {"state machine owning an unknown platform object",
       {{"x/Alpha.kiv", "sm Ns::A\n  130 f Kiv::Clock child\n"}}, "x/Alpha.kiv:2:",
       "a state machine's single child is a declared entity or object or a platform object"},
      {"onrepoint on an input nobody follows",
       {{"x/Alpha.kiv", "sm Ns::A\n  130 d Kiv::Dir reference onrepoint=handleInitialized\n"}},
       "x/Alpha.kiv:2:", "onrepoint= belongs on a followed input"},
      {"required on a reference no constructor argument sets",
       {{"x/Alpha.kiv", "sm Ns::A\n  130 d Kiv::Dir reference required\n"}}, "x/Alpha.kiv:2:",
       "required belongs on a state machine's reference that a constructor argument sets"},
      {"handler map naming an attribute not reacted to",
       {{"x/Alpha.kiv", "sm Ns::A\n  130 d Kiv::Dir reference react=entry handler=entityPtr:h\n"}},
       "x/Alpha.kiv:2:", "handler=<attr>:<fn>,... names reacted attributes"},
      {"order: position gap", {{"Registration.order", "unit 1 Alpha\n  Ns::A\nunit 3 Beta\n"}},
       "Registration.order:3:", "unit position must be 2"},
      {"order: type listed twice",
       {{"Registration.order", "unit 1 Alpha\n  Ns::A\nunit 2 Beta\n  Ns::A\n"}},
       "Registration.order:4:", "type Ns::A listed twice"},
      {"order: unit listed twice", {{"Registration.order", "unit 1 Alpha\nunit 2 Alpha\n"}},
       "Registration.order:2:", "unit Alpha listed twice"},
   };
   // Each case on a schema of its own, generating and listing its outputs; all runs side by side.
   char const* const extras[] = {"", "--list-outputs"};
   std::vector<TestSupport::KivgenCall> calls;
   for (std::size_t i = 0; i < std::size(cases); ++i) {
      // A directory for each case keeps the parallel runs from sharing files.
      fs::path const base = dir_ / ("case-" + std::to_string(i));
      // Must come before the case's own files, since a case may overwrite the order file written
      // here.
      writeOrder(base);
      for (auto const& [rel, text] : cases[i].files) write(rel, text, base);
      for (std::size_t e = 0; e < std::size(extras); ++e) {
         // The two runs of a case get separate output directories, so the check for stray output
         // can tell them apart.
         calls.push_back({base / "schema", base / ("out-" + std::to_string(e)), extras[e]});
      }
   }
   std::vector<GenRun> const results = TestSupport::kivgenEach(calls);
   for (std::size_t i = 0; i < std::size(cases); ++i) {
      Case const& c = cases[i];
      SCOPED_TRACE(c.what);
      fs::path const base = dir_ / ("case-" + std::to_string(i));
      for (std::size_t e = 0; e < std::size(extras); ++e) {
         // Relies on the results coming back in the order of `calls`, two for each case: case 3
         // with "--list-outputs" is result 7.
         GenRun const& r = results[i * std::size(extras) + e];
         SCOPED_TRACE(extras[e]);
         // EXPECT rather than ASSERT, so one wrong case does not hide the cases after it.
         EXPECT_EQ(r.status, 1) << r.output;
         // The full path is expected, as in `<base>`/schema/x/Alpha.kiv:3:, so a message with only
         // the relative name fails.
         std::string where = (base / "schema").string() + "/" + c.where;
         EXPECT_NE(r.output.find("kivgen: error: " + where), std::string::npos) << r.output;
         EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
         // A rejected schema must leave no registration file behind, and neither may a run that
         // only lists outputs.
         EXPECT_FALSE(fs::exists(base / ("out-" + std::to_string(e)) / "KivRegistration.cpp"));
      }
   }
}

// A native member: the hand-written header included, a private data member with its two
// accessors, and nothing of an attribute (no record, reflection, mutator or observer handler).
TEST_F(Kivgen, NativeMemberIsAPrivateMemberOfItsOwnType) {
   writeOrder();
   // The native member takes id 131 between two scalars, so the test can see that it uses up an id
   // without disturbing its neighbours.
   write("y/Beta.kiv",
         "object Ns::D\n"
         "  130 count U32 scalar\n"
         "  131 records Ns::DRecords native header=y/DRecords.h\n"
         "  132 limit U32 scalar\n");
   GenRun r = run();
   ASSERT_EQ(r.status, 0) << r.output;
   std::string const header = read("y/BetaGen.h");
   EXPECT_NE(header.find("#include \"y/DRecords.h\"\n"), std::string::npos) << header;
   EXPECT_NE(header.find("   Ns::DRecords& records() { return records_; }\n"
                         "   Ns::DRecords const& records() const { return records_; }\n"),
             std::string::npos)
      << header;
   // The pattern runs from "private:" to the closing brace, so `records_` must be the only thing
   // in that section.
   std::size_t const priv = header.find("\nprivate:\n   Ns::DRecords records_;\n};");
   EXPECT_NE(priv, std::string::npos) << header;
   // `recordsIs` would be the mutator and `onRecords` the observer handler of an ordinary
   // attribute.
   EXPECT_EQ(header.find("recordsIs"), std::string::npos) << header;
   EXPECT_EQ(header.find("onRecords"), std::string::npos) << header;
   std::string const source = read("y/BetaGen.cpp");
   // The quoted name would come from an attribute record. The checks for "limit" and case 132
   // below show that the source was really read, so its absence here means something.
   EXPECT_EQ(source.find("\"records\""), std::string::npos) << source;
   EXPECT_EQ(source.find("records_"), std::string::npos) << source;
   EXPECT_EQ(source.find("case 131:"), std::string::npos) << source;
   EXPECT_NE(source.find("\"limit\""), std::string::npos) << source;   // the next attribute keeps its record
   EXPECT_NE(source.find("case 132:"), std::string::npos) << source;
}

TEST_F(Kivgen, MissingOrderFileIsReported) {
   // The schema itself is valid, so the missing order file is the only thing to report.
   write("x/Alpha.kiv", "enum Ns::A\n  0 a\n");
   GenRun r = run();
   EXPECT_EQ(r.status, 1);
   EXPECT_NE(r.output.find("Registration.order:1: registration order file missing"), std::string::npos)
      << r.output;
}

// Regenerating unchanged input leaves the files untouched, so nothing rebuilds.
TEST_F(Kivgen, UnchangedOutputIsNotRewritten) {
   writeOrder();
   write("x/Alpha.kiv", "enum Ns::A\n  0 a\n");
   ASSERT_EQ(run().status, 0);
   fs::path gen = dir_ / "out" / "x" / "AlphaGen.h";
   auto stamp = fs::last_write_time(gen);
   // Moves the time back an hour, because two quick runs could otherwise get the same stamp and
   // hide a rewrite.
   fs::last_write_time(gen, stamp - std::chrono::hours(1));
   ASSERT_EQ(run().status, 0);
   // A rewrite would have set the current time, so the old stamp shows that the second run left
   // the file alone.
   EXPECT_EQ(fs::last_write_time(gen), stamp - std::chrono::hours(1));
}

} // namespace
