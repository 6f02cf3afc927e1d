// Mem::Shared: a region backed by a file under a directory, mapped by several processes.
//
// Mode 0 (the writer) creates the directory and the file when missing (O_EXCL) and maps it
// read-write; it never truncates an existing file: a file shorter than the mapping is extended,
// with its blocks reserved before any new page is touched, a longer one keeps its length. Mode 1
// (readers) maps an existing file read-only and refuses a mapping longer than the file. Neither
// follows a symbolic link, and the writer uses only directories that pass the checks of
// Mem::openDirectory() from the trusted base down (Mem/RootPath.h).
//
// Shrinking a region (resize to a smaller size by the writer) never shortens the file: the
// released tail is punched out (its memory returned, reading as zeros) and the file keeps its
// length, so a reader that still maps the old size reads it without a fault.
#pragma once
#include <string>
#include "Mem/Local.h"

namespace Mem {

class Shared : public Local {
public:
   static constexpr U32 SHARED_DEFAULT_FLAGS = Local::FLAG_SHARED;

   // `unlinkOnRelease`: remove the file when the region is released by this object.
   // `populate`: pre-fault the pages when mapping.
   Shared(Tolo::Platform::DebugHandler& handler, std::string directory, std::string name,
          bool unlinkOnRelease = false, U32 flags = SHARED_DEFAULT_FLAGS, bool populate = false);
   ~Shared() override;

   void* attach(std::size_t size, Mode mode = readWrite) override;
   void* resize(std::size_t size) override;
   void detach() override;
   // The file's path.
   std::string getFilename() const override;

   std::string const& directory() const { return directory_; }
   std::string const& name() const { return name_; }
   std::string const& path() const { return path_; }
   // The trusted base directory above the file's directory ("": the directory itself).
   void trustedBaseIs(std::string base) { trustedBase_ = std::move(base); }
   std::string const& trustedBase() const { return trustedBase_; }
   // Whether the last failure was a full file system (the file is left as it was).
   bool noSpace() const { return noSpace_; }

   // The file's current length in bytes; 0 when there is no file.
   std::size_t fileSize() const;
   bool fileExists() const;
   // Removes the file (the mapping stays valid until released). False when there was none.
   bool removeFile();
   // Whether the file at the path is the one this object maps (false when it was removed or
   // replaced). True when nothing is mapped from a file.
   bool fileIsMapped() const;
   // The writer's file was removed (its directory too, perhaps) or replaced while mapped: makes a
   // new file at the path (the directory made and checked as at attach) holding what the mapped
   // file holds, and maps it at the same address, so the region's address and contents stay as
   // they are. Nothing is done when the mapped file is still in place. False with lastError()
   // (noSpace() when the file system is full); the mapping is then unchanged.
   bool rehome();
   // Whether the mapping is written into core dumps (off by default).
   void dumpToCoreIs(bool dump);
   bool dumpToCore() const { return dumpToCore_; }

private:
   void applyDumpAdvice();

   std::string directory_;
   std::string name_;
   std::string path_;
   std::string trustedBase_;
   bool unlinkOnRelease_;
   bool noSpace_ = false;
   bool populate_;
   bool dumpToCore_ = false;
};

// Checks that the file at `path` exists and holds at least `size` bytes (a shrunk region keeps
// its file's length). On a mismatch it writes the reason at level 0 and returns false.
bool validateFile(Tolo::Platform::DebugHandler& handler, std::string const& path, std::size_t size,
                  std::string* reason = nullptr);

} // namespace Mem
