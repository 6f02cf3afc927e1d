// KivGlima::CollectionControl: the host's control handle on one shared-memory table member of an
// owner entity, whatever the member's key and value types. Every KivGlima::KivGlimaMap is one; an
// owner hands it out from its <attribute>Control() function, and the reflection interface wraps it
// (descriptor KivGlima::CollectionControl::_kivType, text form the table's name).
//
// What a host does with it: mount the table with a descriptor (writer, reader, shadow or
// keyshadow; a ready callback makes the mount asynchronous), detach it, and read its name, its
// mount status (0 not attached, 1 attached, 2 synchronised), whether it is mounted and the number
// of its entries.
#pragma once
#include <string>
#include "Glima/MapDescriptor.h"
#include "Kiv/GenericIf.h"
#include "Kiv/Ptr.h"
#include "Kiv/Types.h"
#include "Mem/ControlBase.h"

namespace KivGlima {

class CollectionControl {
public:
   using ReadyCallback = Mem::ControlBase::ReadyCallback;

   static Kiv::KivType const _kivType;

   virtual ~CollectionControl();

   // Mounts the table (Mem::ControlBase::init with the descriptor and the ready callback).
   virtual void mount(Glima::MapDescriptor const& descriptor, ReadyCallback ready = nullptr) = 0;
   // Detaches the table; the member is no longer mounted.
   virtual void controlDetach() = 0;
   virtual std::string collectionName() const = 0;
   virtual int collectionMountStatus() const = 0;
   virtual bool collectionMounted() const = 0;
   virtual U32 collectionMembers() const = 0;
   // The table front behind the handle.
   virtual Mem::ControlBase& controlBase() = 0;
};

// The handle wrapped for the reflection interface; the wrapper keeps `owner`, the entity that
// holds the member, alive.
Kiv::Ptr<Kiv::GenericIf> genericIfOf(CollectionControl& control, Kiv::Ptr<Kiv::PtrInterface const> owner);

} // namespace KivGlima
