/*
 * Sends region operations to the process-local or the shared-file implementation, according to a
 * flag fixed at construction.
 */
#include "Glima/TableRegion.h"

namespace Glima {

TableRegion::TableRegion(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                         std::string const& name, bool localMem)
   : Mem::Shared(handler, root.path(), name, false,
                 localMem ? Mem::Local::LOCAL_DEFAULT_FLAGS : Mem::Shared::SHARED_DEFAULT_FLAGS, false),
     localMem_(localMem) {
   trustedBaseIs(root.base());
}

TableRegion::~TableRegion() = default;

void* TableRegion::attach(std::size_t size, Mem::Mode mode) {
   // The qualified names bypass virtual dispatch; an unqualified call would come back to this
   // override and recurse.
   return localMem_ ? Local::attach(size, mode) : Shared::attach(size, mode);
}

void* TableRegion::resize(std::size_t size) {
   return localMem_ ? Local::resize(size) : Shared::resize(size);
}

void TableRegion::detach() {
   if (localMem_) {
      Local::detach();
   } else {
      Shared::detach();
   }
}

std::string TableRegion::getFilename() const {
   return localMem_ ? Local::getFilename() : Shared::getFilename();
}

// Local mode has no file to measure, so the size comes from the memory region instead.
std::size_t TableRegion::currentSize() const { return localMem_ ? memSize() : fileSize(); }

} // namespace Glima
