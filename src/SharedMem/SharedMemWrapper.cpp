/*
 * Each overridden region operation goes to either the process-local or the shared version, picked
 * by a flag that is fixed at construction, so one object never mixes the two.
 */
#include "SharedMem/SharedMemWrapper.h"

namespace Mem {

// The base flags are chosen from the parameter, since localMem_ is set only after the base is
// built.
SharedMemWrapper::SharedMemWrapper(Tolo::Platform::DebugHandler& handler, Mem::RootPath const& root,
                                   char const* name, bool localMem)
   : Shared(handler, root.path(), name, false,
            localMem ? Mem::Local::LOCAL_DEFAULT_FLAGS : Mem::Shared::SHARED_DEFAULT_FLAGS, false),
     localMem_(localMem) {
   trustedBaseIs(root.base());
   TOLO_DEBUG(handler, 5, "SharedMemWrapper::SharedMemWrapper() prefix:" << root.path() << " name:" << name
                             << " localMem:" << (localMem ? 1 : 0));
}

SharedMemWrapper::~SharedMemWrapper() = default;

void* SharedMemWrapper::attach(std::size_t size, Mode mode) {
   // Qualified calls skip virtual dispatch; a plain attach() here would recurse.
   return localMem_ ? Local::attach(size, mode) : Shared::attach(size, mode);
}

void* SharedMemWrapper::resize(std::size_t size) {
   return localMem_ ? Local::resize(size) : Shared::resize(size);
}

void SharedMemWrapper::detach() {
   if (localMem_) {
      Local::detach();
   } else {
      Shared::detach();
   }
}

std::string SharedMemWrapper::getFilename() const {
   return localMem_ ? Local::getFilename() : Shared::getFilename();
}

} // namespace Mem
