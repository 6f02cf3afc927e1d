// Glima::TableRegion: one file of a table under its root path, or process-local memory when the
// table runs in local mode, behind one interface (the platform side's counterpart of the
// library's memory wrapper).
#pragma once
#include <string>
#include "Mem/RootPath.h"
#include "Mem/Shared.h"

namespace Glima {

class TableRegion : public Mem::Shared {
public:
   TableRegion(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root, std::string const& name,
               bool localMem);
   ~TableRegion() override;

   void* attach(std::size_t size, Mem::Mode mode = Mem::readWrite) override;
   void* resize(std::size_t size) override;
   void detach() override;
   std::string getFilename() const override;

   // The file's length, or the local region's size in local mode.
   std::size_t currentSize() const;
   bool localMem() const { return localMem_; }

private:
   bool localMem_;
};

} // namespace Glima
