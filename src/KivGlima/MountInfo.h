// KivGlima::MountInfo: what an owner of shared-memory tables tells a host about mounting them:
// the mount mode and, per table member, its name and capacity (the size the host passes in the
// table's descriptor).
//
// The three types have reflection (KivGlima/MountInfoReflection.cpp), so that a host can ask an
// owner for its mount description by name (srStatusInfo(mode) through code 8) and mount from the
// answer; they are the table adapter's own and are not registered by the library:
//  - KivGlima::KivGlimaType, an enumeration ("kivGlimaWriter", "kivGlimaShadow", "kivGlimaReader",
//    "kivGlimaKeyshadow");
//  - KivGlima::CollectionInfo, a value: `name` and `capacity`, read-only; text form
//    "Value('KivGlima::CollectionInfo', ** {'name': 'srRoute', 'capacity': 10240})";
//  - KivGlima::MountInfo, a value: `mode`, and `collectionInfo`, its collection descriptions keyed
//    by name (get, count, size figure, contains; iteration in the order they were added, from
//    the first or from a name), read-only; its text form is "None" (it holds a collection) and
//    it has no parser.
// Their descriptors are Kiv::PlatformType<T>::_kivType.
#pragma once
#include <string>
#include <vector>
#include "Glima/GlimaType.h"
#include "Glima/MapDescriptor.h"
#include "Kiv/GenericIfPlatform.h"
#include "Kiv/String.h"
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

Kiv::String valueToStrep(CollectionInfo const& info);
Kiv::String valueToStrep(KivGlimaType mode);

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

// The text form of a mount description: "None" (it holds a collection).
Kiv::String valueToStrep(MountInfo const& info);

} // namespace KivGlima

namespace Kiv {
template <> KivType const PlatformType<KivGlima::KivGlimaType>::_kivType;
template <> KivType const PlatformType<KivGlima::CollectionInfo>::_kivType;
template <> KivType const PlatformType<KivGlima::MountInfo>::_kivType;
} // namespace Kiv
