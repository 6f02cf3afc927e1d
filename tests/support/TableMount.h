// Mounting every shared-memory table of one owner entity the way a host does: each function
// attribute of type KivGlima::CollectionControl is called through reflection, and the table it
// answers is mounted in the mode of a KivGlima::MountInfo, with the capacity the info gives for the
// table's attribute name (the control attribute's name without "Control"). A table the info does
// not describe is mounted with `defaultCapacity`. `local` mounts process-local tables (no files).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Kiv/GenericIf.h"
#include "KivGlima/CollectionControl.h"
#include "KivGlima/MountInfo.h"

namespace TestSupport {

// The control handles of an entity's tables, in the order its type declares them.
inline std::vector<KivGlima::CollectionControl*> tableControls(Kiv::PtrInterface const& owner) {
   std::vector<KivGlima::CollectionControl*> out;
   Kiv::Ptr<Kiv::GenericIf> const self = Kiv::genericIfOf(owner.fwkType(), &owner);
   Kiv::KivType const* type = owner.fwkType();
   for (U32 i = 0; i < type->attrCount; ++i) {
      Kiv::KivAttr const* attr = &type->attrs[i];
      if (attr->type != &KivGlima::CollectionControl::_kivType) continue;
      Kiv::GenericIfArgs const none;
      Kiv::Ptr<Kiv::GenericIf> const handle = Kiv::genericCall(*self, attr->name, none);
      out.push_back(static_cast<KivGlima::CollectionControl*>(handle->voidPtrIs(&KivGlima::CollectionControl::_kivType)));
   }
   return out;
}

// The attribute name of a table from its control handle ("<owner>/<attribute>").
inline std::string tableAttribute(KivGlima::CollectionControl const& control) {
   std::string const name = control.collectionName();
   return name.substr(name.rfind('/') + 1);
}

inline void mountTables(Kiv::PtrInterface const& owner, KivGlima::MountInfo const& info, bool local,
                        U32 defaultCapacity = 1000) {
   for (KivGlima::CollectionControl* control : tableControls(owner)) {
      KivGlima::CollectionInfo const* c = info.collection(tableAttribute(*control));
      control->mount(Glima::MapDescriptor(info.glimaType(), c ? c->capacity : defaultCapacity, local), nullptr);
   }
}

} // namespace TestSupport
