/*
 * Turns mount statuses and requests into text, and supplies the type description and default
 * completion behaviour of Mounter. On completion the base passes the status on through a second
 * virtual call, so a subclass can step in at either point. The attribute tables describe the same
 * two functions as data and have to be kept in step with the class declaration.
 */
#include "Orrery/Mounter.h"

#include "Orrery/EntityManager.h"

#include <sstream>

namespace Orrery {

// ---- MountStatus

KIV_CONSTINIT Kiv::KivType const MountStatus::_kivType = {
   "Orrery::MountStatus", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Kiv::sizeAndAlignmentOf<MountStatus>(),
   0, Kiv::KindWord::value};

// The constructor accepts any number, so the default case can be reached: a status built from 7
// prints as "MountStatus(7)".
Kiv::String MountStatus::stringValue() const {
   switch (value_) {
   case unknown: return Kiv::String("mountUnknown");
   case pathNotPublished: return Kiv::String("mountPathNotPublished");
   case linkLost: return Kiv::String("mountLinkLost");
   case typeMismatch: return Kiv::String("mountTypeMismatch");
   case success: return Kiv::String("mountSuccess");
   default: return Kiv::String("MountStatus(" + std::to_string(value_) + ")");
   }
}

std::ostream& operator<<(std::ostream& os, MountStatus const& s) { return os << s.stringValue().str(); }

Kiv::String valueToStrep(MountStatus const& s) { return s.stringValue(); }

// An unfiltered request for path a/b of type T prints as {path 'a/b', type T, mode 'r', filter
// False}.
std::ostream& operator<<(std::ostream& os, MountRequest const& r) {
   return os << "{path '" << r.path.str() << "', type " << r.typeName.str() << ", mode '"
             << r.mode.str() << "', filter " << (r.filter.filtering() ? "True" : "False") << "}";
}

// ---- Mounter

namespace {

// Describes the signature of doMountsComplete as text, ended by a null pair; nothing ties these
// strings to the real declaration, so a changed parameter must be changed here too.
Kiv::KivParam const kivParams_doMountsComplete[] = {
   {"mountStatus", "Orrery::MountStatus"},
   {"em", "Kiv::Ptr<Orrery::EntityManager> const&"},
   {nullptr, nullptr},
};
Kiv::KivParam const kivParams_handleMountStatus[] = {
   {"mountStatus", "Orrery::MountStatus"},
   {nullptr, nullptr},
};
constexpr U32 functionFlags = 0x101000ff;

} // namespace

Kiv::KivAttr const Mounter::kivMounterAttrs[7] = {
   // The framework's attributes of every entity.
   {"name", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, nullptr, nullptr, nullptr,
    0x82, 0x180002ff},
   {"fullName", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType, nullptr, nullptr,
    nullptr, 0x8d, 0x100000ff},
   {"parent", &Kiv::Entity::_kivType, &Kiv::Entity::_kivType, nullptr, nullptr, nullptr, 0x8a,
    0x382002ff},
   {"parentAttrName", &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::String>::_kivType, nullptr,
    nullptr, nullptr, 0x8b, 0x100000ff},
   {"entity", &Kiv::Entity::_kivType, &Kiv::Entity::_kivType, &Kiv::Builtin<Kiv::String>::_kivType,
    nullptr, nullptr, 0x8f, 0x102100ff},
   // The mounter's own.
   {"doMountsComplete", &Mounter::_kivType, nullptr, nullptr, nullptr, kivParams_doMountsComplete,
    doMountsCompleteAttrId, functionFlags},
   {"handleMountStatus", &Mounter::_kivType, nullptr, nullptr, nullptr,
    kivParams_handleMountStatus, handleMountStatusAttrId, functionFlags},
};

// The 7 is the number of rows in kivMounterAttrs, which the array's declaration and definition
// state as well; a new row means changing all three.
Kiv::KivType const Mounter::_kivType = {
   "Orrery::Mounter", &Kiv::Entity::_kivType, Mounter::kivMounterAttrs, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<Mounter>(), 7, Kiv::KindWord::entity};

Mounter::Mounter(Kiv::Name const& name) : Kiv::Entity(name) {}

// The list head is this class's own member, handed out by its notifieeList override, so it is
// released here.
Mounter::~Mounter() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

Kiv::KivType const* Mounter::fwkType() const { return &_kivType; }

// The manager is dropped at this point. A subclass that needs it, for example to call getEntity,
// must override this method; handleMountStatus then runs only if the override calls it.
void Mounter::doMountsComplete(MountStatus mountStatus, Kiv::Ptr<EntityManager> const&) {
   handleMountStatus(mountStatus);
}

void Mounter::handleMountStatus(MountStatus) {}

Mounter::NotifieeConst::~NotifieeConst() = default;

} // namespace Orrery
