// Descriptors of the framework's own object, entity and directory types. They are bases and
// attribute types of the library's descriptors; they are not registered themselves.
#include "Kiv/Dir.h"
#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/PtrInterface.h"

namespace Kiv {

KivType const PtrInterface::_kivType = {
   "Kiv::PtrInterface", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, sizeAndAlignmentOf<PtrInterface>(),
   0, KindWord::object};

// The entries point to Entity::_kivType, which is defined further down; only its address is needed
// here. As owner, that address is also what genericAttributeOp compares to find the attributes it
// can answer itself.
KivAttr const Entity::kivFrameworkAttrs[5] = {
   {"name", &Entity::_kivType, &Builtin<Name>::_kivType, nullptr, nullptr, nullptr, 0x82, 0x180002ff},
   {"fullName", &Entity::_kivType, &Builtin<Name>::_kivType, nullptr, nullptr, nullptr, 0x8d, 0x100000ff},
   {"parent", &Entity::_kivType, &Entity::_kivType, nullptr, nullptr, nullptr, 0x8a, 0x382002ff},
   {"parentAttrName", &Entity::_kivType, &Builtin<String>::_kivType, nullptr, nullptr, nullptr, 0x8b,
    0x100000ff},
   {"entity", &Entity::_kivType, &Entity::_kivType, &Builtin<String>::_kivType, nullptr, nullptr, 0x8f,
    0x102100ff},
};

// The 5 is the length of kivFrameworkAttrs and has to change with it.
KivType const Entity::_kivType = {
   "Kiv::Entity", &PtrInterface::_kivType, Entity::kivFrameworkAttrs, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   sizeAndAlignmentOf<Entity>(), 5, KindWord::entity};

// Dir adds no attributes and shares Entity's table. Its attributes therefore keep Entity as owner,
// and generic reads of a directory's name or parent reach the same code as for other entities.
KivType const Dir::_kivType = {
   "Kiv::Dir", &Entity::_kivType, Entity::kivFrameworkAttrs, nullptr, nullptr, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   sizeAndAlignmentOf<Dir>(), 5, KindWord::entity};

// A derived class that does not override this is described as a plain entity.
KivType const* Entity::fwkType() const { return &_kivType; }
KivType const* Dir::fwkType() const { return &_kivType; }

} // namespace Kiv
