// KivGlima::MountInfo: what an owner of shared-memory tables tells a host about mounting them:
// the mount mode and, per table member, its name and capacity (the size the host passes in the
// table's descriptor).
#pragma once
#include <string>
#include <vector>
#include "Glima/GlimaType.h"
#include "Glima/MapDescriptor.h"
#include "Kiv/Types.h"

namespace KivGlima {

// The mount mode as the framework names it; the values are those of Glima::GlimaType.
enum KivGlimaType : int {
   kivGlimaWriter = Glima::writer,
   kivGlimaShadow = Glima::shadow,
   kivGlimaReader = Glima::reader,
   kivGlimaKeyshadow = Glima::keyshadow,
};

struct CollectionInfo {
   std::string name;
   U32 capacity = 0;

   CollectionInfo() = default;
   CollectionInfo(std::string n, U32 c) : name(std::move(n)), capacity(c) {}
   friend bool operator==(CollectionInfo const& a, CollectionInfo const& b) {
      return a.name == b.name && a.capacity == b.capacity;
   }
};

class MountInfo {
public:
   explicit MountInfo(KivGlimaType mode = kivGlimaReader) : mode_(mode) {}

   KivGlimaType mode() const { return mode_; }
   Glima::GlimaType glimaType() const { return static_cast<Glima::GlimaType>(mode_); }
   // Adds a collection, or replaces the one of the same name.
   void collectionInfoIs(CollectionInfo const& info);
   std::vector<CollectionInfo> const& collections() const { return collections_; }
   // The collection of that name; null when there is none.
   CollectionInfo const* collection(std::string const& name) const;
   // The descriptor a host mounts the named collection with (shared, the mode, the capacity);
   // raises Tolo::InvalidInitializeException for a name that is not described.
   Glima::MapDescriptor descriptor(std::string const& name) const;

private:
   KivGlimaType mode_;
   std::vector<CollectionInfo> collections_;
};

} // namespace KivGlima
