/*
 * Keeps the collections in a vector searched linearly by name, so names stay unique and keep the
 * order of their first addition; descriptor() resolves its name through collection().
 */
#include "KivGlima/MountInfo.h"

#include "Tolo/Exception.h"

namespace KivGlima {

void MountInfo::collectionInfoIs(CollectionInfo const& info) {
   for (auto& c : collections_) {
      if (c.name == info.name) {
         c = info;
         return;
      }
   }
   collections_.push_back(info);
}

// The pointer refers into the vector, so a later collectionInfoIs() that appends may invalidate
// it.
CollectionInfo const* MountInfo::collection(std::string const& name) const {
   for (auto const& c : collections_) {
      if (c.name == name) return &c;
   }
   return nullptr;
}

Glima::MapDescriptor MountInfo::descriptor(std::string const& name) const {
   CollectionInfo const* info = collection(name);
   if (!info) throw Tolo::InvalidInitializeException("MountInfo::descriptor() no collection " + name);
   return Glima::MapDescriptor(glimaType(), info->capacity);
}

} // namespace KivGlima
