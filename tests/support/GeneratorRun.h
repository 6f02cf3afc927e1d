// Runs tools/kivgen.py on a small schema of one unit in folder t, in a temporary directory of the
// test's own, and reads back what it wrote.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/SourceRoot.h"

namespace TestSupport {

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
      namespace fs = std::filesystem;
      fs::remove_all(dir_ / "schema");
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "schema" / "t");
      std::ofstream(dir_ / "schema" / "Registration.order") << "unit 1 " << unit_ << "\n" << order_;
      std::ofstream(dir_ / "schema" / "t" / (unit_ + ".kiv")) << kiv;
      std::string cmd = "python3 '" + (repoRoot() / "tools" / "kivgen.py").string() + "' --schema '" +
                        (dir_ / "schema").string() + "' --out '" + (dir_ / "out").string() + "' 2>&1";
      FILE* p = popen(cmd.c_str(), "r");
      if (!p) return -1;
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) output->append(buf, n);
      int status = pclose(p);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }
   // A generated file, by its path below the output directory ("" when it is not there).
   std::string read(std::string const& rel) {
      std::ifstream in(dir_ / "out" / rel);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
   }

   std::filesystem::path dir_;

private:
   std::string prefix_;
   std::string unit_;
   std::string order_;
};

} // namespace TestSupport
