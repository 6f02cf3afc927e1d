// SharedMem::GorvaFile: a table's "gorva" file, which holds the restart identity of the writer
// generation that owns the table.
//
// The file is written to a temporary name in the same directory and renamed over the old one,
// so a reader sees either the old or the new file, never a partial one. Contents: the magic
// "GORVA1", a blank, the identity in decimal, a blank, the checksum (Tolo::Util::hash of the
// four bytes of the identity) in decimal and a newline.
#pragma once
#include <string>
#include "Mem/RootPath.h"
#include "SharedMem/GorvaId.h"
#include "Tolo/DebugHandler.h"

namespace SharedMem {

class GorvaFile : public Tolo::Debuggable {
public:
   static constexpr char const* fileName = "gorva";

   GorvaFile(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root);
   GorvaFile(Tolo::Platform::DebugHandler& handler, std::string directory);
   ~GorvaFile() override;

   // The stored identity; GorvaId() (0) when there is no file or it does not hold a valid one.
   GorvaId read() const;
   // Replaces the file atomically with `id`. Raises Tolo::InvalidInitializeException when the
   // file cannot be written or its directory fails the writer's checks (Mem/RootPath.h).
   void write(GorvaId id) const;
   // True when the file holds `id`; a mismatch is written at level 0 with the reason.
   bool validate(GorvaId id, std::string* reason = nullptr) const;
   // Removes the file; false when there was none.
   bool remove() const;

   std::string const& directory() const { return directory_; }
   std::string path() const { return directory_ + "/" + fileName; }

private:
   std::string directory_;
   std::string base_;
};

} // namespace SharedMem
