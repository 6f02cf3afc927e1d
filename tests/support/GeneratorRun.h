// Runs tools/kivgen.py: kivgen() once on a schema directory, kivgenEach() once per call with the
// runs side by side (each a process of its own on a schema of its own, so a table of refusal cases
// takes about as long as its slowest case); the GeneratorRun fixture on a small schema of one unit
// in folder t, in a temporary directory of the test's own, and reads back what it wrote.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/SourceRoot.h"

namespace TestSupport {

struct KivgenCall {
   std::filesystem::path schema;
   std::filesystem::path out;
   std::string extra;   // added to the command line
};

struct KivgenResult {
   int status = -1;      // the exit status, -1 when the generator could not run
   std::string output;   // standard output and standard error
};

inline KivgenResult kivgen(KivgenCall const& call) {
   std::string const cmd = "python3 '" + (sourceRoot() / "tools" / "kivgen.py").string() + "' --schema '" +
                           call.schema.string() + "' --out '" + call.out.string() + "' " + call.extra + " 2>&1";
   KivgenResult r;
   FILE* p = popen(cmd.c_str(), "r");
   if (!p) return r;
   char buf[4096];
   std::size_t n;
   while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
   int const status = pclose(p);
   r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   return r;
}

// The results in the order of the calls; at most eight runs at a time.
inline std::vector<KivgenResult> kivgenEach(std::vector<KivgenCall> const& calls) {
   std::vector<KivgenResult> results(calls.size());
   std::atomic<std::size_t> next{0};
   unsigned const width = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
   std::vector<std::thread> runners;
   for (unsigned i = 0; i < width && i < calls.size(); ++i) {
      runners.emplace_back([&] {
         for (std::size_t c; (c = next++) < calls.size();) results[c] = kivgen(calls[c]);
      });
   }
   for (std::thread& t : runners) t.join();
   return results;
}

class GeneratorRun : public ::testing::Test {
protected:
   // `prefix` names the temporary directory; `unit` is the unit's name and `order` the lines of
   // Registration.order after its "unit 1 <unit>" line.
   GeneratorRun(std::string prefix, std::string unit, std::string order)
       : prefix_(std::move(prefix)), unit_(std::move(unit)), order_(std::move(order)) {}

   static std::filesystem::path repoRoot() { return sourceRoot(); }

   void SetUp() override {
      std::string tmpl = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
      ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
      dir_ = tmpl;
   }
   void TearDown() override { std::filesystem::remove_all(dir_); }

   // Writes the unit with the given declarations, runs the generator and returns its exit status
   // (-1 when it could not run), with all it printed in `output`.
   int generate(std::string const& kiv, std::string* output) {
      KivgenResult r = kivgen(write(dir_, kiv));
      output->append(r.output);
      return r.status;
   }
   // Runs the generator once per unit text, side by side, each on a schema of its own (case i's
   // unit file is unitFile(i)); the results in the texts' order.
   std::vector<KivgenResult> generateEach(std::vector<std::string> const& kivs) {
      std::vector<KivgenCall> calls;
      for (std::size_t i = 0; i < kivs.size(); ++i) calls.push_back(write(caseDir(i), kivs[i]));
      return kivgenEach(calls);
   }
   // generateEach() on the `kiv` of each case of a table.
   template <typename Cases>
   std::vector<KivgenResult> generateEachOf(Cases const& cases) {
      std::vector<std::string> kivs;
      for (auto const& c : cases) kivs.push_back(c.kiv);
      return generateEach(kivs);
   }
   // The unit file of case i of generateEach().
   std::filesystem::path unitFile(std::size_t i) const { return caseDir(i) / "schema" / "t" / (unit_ + ".kiv"); }
   // A generated file, by its path below the output directory ("" when it is not there).
   std::string read(std::string const& rel) {
      std::ifstream in(dir_ / "out" / rel);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   std::filesystem::path dir_;

private:
   std::filesystem::path caseDir(std::size_t i) const { return dir_ / ("case-" + std::to_string(i)); }
   // Writes a fresh schema of the unit below `base` and answers the generator's call on it.
   KivgenCall write(std::filesystem::path const& base, std::string const& kiv) const {
      namespace fs = std::filesystem;
      fs::remove_all(base / "schema");
      fs::remove_all(base / "out");
      fs::create_directories(base / "schema" / "t");
      std::ofstream(base / "schema" / "Registration.order") << "unit 1 " << unit_ << "\n" << order_;
      std::ofstream(base / "schema" / "t" / (unit_ + ".kiv")) << kiv;
      return {base / "schema", base / "out", ""};
   }

   std::string prefix_;
   std::string unit_;
   std::string order_;
};

} // namespace TestSupport
