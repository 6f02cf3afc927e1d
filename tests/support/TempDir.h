// A fresh directory of one test's own (under /dev/shm when it can, else /tmp), so that parallel
// runs never meet; removed with all it holds when the object goes.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace TestSupport {

struct TempDir {
   // `prefix` names the directory: "mpls-lock" makes /dev/shm/mpls-lock-XXXXXX.
   explicit TempDir(std::string const& prefix) {
      std::string shm = "/dev/shm/" + prefix + "-XXXXXX";
      std::string tmp = "/tmp/" + prefix + "-XXXXXX";
      char* p = ::mkdtemp(shm.data());
      if (!p) p = ::mkdtemp(tmp.data());
      path = p ? p : "";
   }
   ~TempDir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
   }
   TempDir(TempDir const&) = delete;
   TempDir& operator=(TempDir const&) = delete;

   std::string path;
};

} // namespace TestSupport
