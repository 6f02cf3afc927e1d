// Mem::SharedMemWrapper: one region of a table (the slots region, a slab file, a notification
// queue table) that is a shared file normally and process-local memory when the table runs in
// local mode, behind one interface.
#pragma once
#include <string>
#include "Mem/RootPath.h"
#include "Mem/Shared.h"

namespace Mem {

class SharedMemWrapper : public Shared {
public:
   SharedMemWrapper(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                    char const* name, bool localMem);
   ~SharedMemWrapper() override;

   void* attach(std::size_t size, Mode mode = readWrite) override;
   void* resize(std::size_t size) override;
   void detach() override;
   // Local mode: Mem::Local::HEAP or Mem::Local::ANONYMOUS by the heap flag; else the file's path.
   std::string getFilename() const override;

   bool localMem() const { return localMem_; }

private:
   bool localMem_;
};

} // namespace Mem
