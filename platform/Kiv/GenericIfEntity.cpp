#include "Kiv/GenericIfEntity.h"

#include "Kiv/Entity.h"

namespace Kiv {

void throwNullMutatorParameter(char const* attrName, char const* className) {
   throw RangeException(std::string("null _") + attrName + " parameter to mutator for " + className +
                        "::" + attrName + " not allowed\"");
}

Ptr<GenericIf> GenericIfEntityOps::fromPointer(KivType const*, void const* object, U32 flag) {
   auto* p = const_cast<PtrInterface*>(static_cast<PtrInterface const*>(object));
   if (!p) return Ptr<GenericIf>();
   if (dynamic_cast<Entity*>(p)) return allocate<GenericIfImpl::GenericIfEntity>(Ptr<PtrInterface>(p), flag);
   return allocate<GenericIfImpl::GenericIfPtr>(Ptr<PtrInterface>(p), flag);
}

} // namespace Kiv
