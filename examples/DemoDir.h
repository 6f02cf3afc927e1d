// The working directory of one demo run: a fresh directory under /dev/shm (or the parent given)
// named after the demo ("sr-demo" makes /dev/shm/sr-demo-XXXXXX), made the base directory of every
// table this process and the processes it forks mount; removed with all it holds when the object
// goes. A forked process leaves through _exit, so only the process that made the directory removes
// it; the demo's body runs in Demo::run, so a thrown exception removes it too.
#pragma once
#include "Glima/RootPath.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class DemoDir {
public:
   explicit DemoDir(std::string const& demo, std::string const& parent = "/dev/shm") {
      std::string tmpl = parent + "/" + demo + "-XXXXXX";
      if (::mkdtemp(tmpl.data()) == nullptr) {
         std::perror((demo + ": cannot make a directory under " + parent).c_str());
         return;
      }
      path_ = tmpl;
      Glima::RootPath::baseDirectoryIs(path_);
   }
   ~DemoDir() {
      std::error_code ec;
      if (!path_.empty()) std::filesystem::remove_all(path_, ec);
   }
   DemoDir(DemoDir const&) = delete;
   DemoDir& operator=(DemoDir const&) = delete;

   // False when the directory could not be made (the reason is printed).
   explicit operator bool() const { return !path_.empty(); }
   std::string const& path() const { return path_; }

private:
   std::string path_;
};
