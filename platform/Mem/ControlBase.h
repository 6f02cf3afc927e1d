// Mem::AnchorValidator and Mem::ControlBase: what a host holds of a mounted collection.
//
// An anchor validator lets a caller check later that the entry it read last is unchanged: the
// version word of that entry and where it lies (Mem::CacheVersionAnchor). A control base is the
// host's handle on one collection: it is mounted with a descriptor and an optional ready callback
// (asynchronous mode), tells whether it is initialised and can be cleaned up and detached.
#pragma once
#include <functional>
#include <string>
#include "Mem/CollectionDescriptor.h"

namespace Mem {

// Defined with the version anchors of the library (SharedMem/VersionAnchor.h).
struct CacheVersionAnchor;

class AnchorValidator {
public:
   virtual ~AnchorValidator();
   // Raises Mem::VersionMismatchException when the entry read last has changed since.
   virtual void validateVersionAnchor() const = 0;
   virtual CacheVersionAnchor getCacheVersionAnchor() const = 0;
   // True when `anchor` names the same version word and version as getCacheVersionAnchor().
   virtual bool compareVersionAnchor(CacheVersionAnchor const& anchor) const = 0;
};

class ControlBase : public AnchorValidator {
public:
   // Called with the collection and whether it is ready.
   using ReadyCallback = std::function<void(ControlBase* collection, bool ready)>;

   ~ControlBase() override;
   virtual void init(CollectionDescriptor const& descriptor, ReadyCallback readyCallback) = 0;
   virtual bool initialized() const = 0;
   virtual void cleanup() = 0;
   virtual std::string name() const = 0;
   virtual void advertiseCollectionReady() = 0;
};

} // namespace Mem
