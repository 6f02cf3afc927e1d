// Orrery mount requests and their completion: the values a mount is asked with and answered with,
// and Orrery::Mounter, the entity base whose doMountsComplete the entity manager calls once the
// mounts of a group have finished.
//
// A mounter subclass (the configuration merge's mounters) derives from Orrery::Mounter, overrides
// doMountsComplete, and gives its own attributes ids from firstSubclassAttrId (0x182); the base's
// two function attributes keep doMountsComplete 0x102 and handleMountStatus 0x103, after the
// framework's attributes of every entity. The base's doMountsComplete hands the status to
// handleMountStatus, which does nothing.
//
// Status numbers: 0 unknown, 1 path not published, 2 link to the state database lost, 3 published
// under another type, 4 success (mountSuccess()). Only success means the entity is there.
#pragma once
#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/Ptr.h"
#include "Kiv/String.h"

#include <ostream>

namespace Orrery {

class EntityManager;

class MountStatus {
public:
   enum Value : U32 {
      unknown = 0,
      pathNotPublished = 1,
      linkLost = 2,
      typeMismatch = 3,
      success = 4,
   };
   constexpr MountStatus() = default;
   constexpr explicit MountStatus(U32 value) : value_(value) {}
   constexpr U32 value() const { return value_; }
   constexpr bool operator==(MountStatus const&) const = default;
   // "mountSuccess", "mountPathNotPublished", "mountLinkLost", "mountTypeMismatch",
   // "mountUnknown"; any other number prints as "MountStatus(<number>)".
   Kiv::String stringValue() const;
   static Kiv::KivType const _kivType;

private:
   U32 value_ = unknown;
};
std::ostream& operator<<(std::ostream& os, MountStatus const& s);
Kiv::String valueToStrep(MountStatus const& s);

constexpr MountStatus mountSuccess() { return MountStatus(MountStatus::success); }
constexpr MountStatus mountPathNotPublished() { return MountStatus(MountStatus::pathNotPublished); }
constexpr MountStatus mountLinkLost() { return MountStatus(MountStatus::linkLost); }
constexpr MountStatus mountTypeMismatch() { return MountStatus(MountStatus::typeMismatch); }

// Whether the mount filters what it replicates. Only the unfiltered mount (false) exists here: a
// filtering mount is refused by doMount.
class MountFilter {
public:
   constexpr explicit MountFilter(bool filtering = false) : filtering_(filtering) {}
   constexpr bool filtering() const { return filtering_; }
   constexpr bool operator==(MountFilter const&) const = default;

private:
   bool filtering_;
};

// One request of a mount group: the entity's path in the state database, its type's full name,
// the mode ("r": a read-only replica) and the filter.
struct MountRequest {
   Kiv::String path;
   Kiv::String typeName;
   Kiv::String mode;
   MountFilter filter;
   bool operator==(MountRequest const&) const = default;
};
std::ostream& operator<<(std::ostream& os, MountRequest const& r);

class Mounter : public Kiv::Entity {
   KIV_ALLOC_TRACKED()

public:
   class NotifieeConst;

   static constexpr U32 doMountsCompleteAttrId = 0x102;
   static constexpr U32 handleMountStatusAttrId = 0x103;
   static constexpr U32 firstSubclassAttrId = 0x182;

   explicit Mounter(Kiv::Name const& name);
   ~Mounter() override;

   Kiv::NotifieeList** notifieeList() const override { return &kivNotifieeList_; }
   Kiv::KivType const* fwkType() const override;
   // "Orrery::Mounter": the framework attributes, then doMountsComplete and handleMountStatus.
   static Kiv::KivType const _kivType;
   static Kiv::KivAttr const kivMounterAttrs[7];

   // Slots after those of Kiv::Entity.
   virtual void doMountsComplete(MountStatus mountStatus, Kiv::Ptr<EntityManager> const& em);
   virtual void handleMountStatus(MountStatus mountStatus);

private:
   mutable Kiv::NotifieeList* kivNotifieeList_ = nullptr;
};

class Mounter::NotifieeConst : public Kiv::Entity::NotifieeConst {
public:
   ~NotifieeConst() override;
   void notifierIs(Kiv::Ptr<Kiv::PtrInterface const> const& n) override { kivNotifierIs<Mounter>(n); }
   Mounter const* notifier() const noexcept { return kivNotifier<Mounter>(); }
};

} // namespace Orrery
