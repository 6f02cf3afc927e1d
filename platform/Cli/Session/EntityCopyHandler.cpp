// The copy-handler bases of the CLI session library, with their descriptors and reflection.
#include "Cli/Session/EntityCopyHandler.h"

#include "Kiv/GenericIf.h"
#include "Kiv/GenericIfEntity.h"

namespace Cli::Session {

namespace {

using Ops = Kiv::GenericIfEntityOps;

// The rows follow the order in which handlerAttributeOp unwraps the arguments, and the null pair
// ends the list. A change to the signature of handleEntity has to be made in both places.
Kiv::KivParam const handleEntityParams[] = {
   {"ec", "Cli::Session::EntityCopy"}, {"dest", "Kiv::Entity"}, {"src", "Kiv::Entity"},
   {"path", "Kiv::String"}, {nullptr, nullptr}};
Kiv::KivParam const resolveEntityPtrParams[] = {
   {"ec", "Cli::Session::EntityCopy"}, {"srcTarget", "Kiv::Entity"}, {nullptr, nullptr}};

// The top bit is clear here, so the generic copy in EntityCopy.cpp passes over these entries when
// it gathers stored attributes.
constexpr U32 functionFlags = 0x101000ffu;
constexpr U32 scalarFlags = 0xb80003ffu;
// Differs from scalarFlags only by 0x10000, the bit that marks a keyed collection for the generic
// copy.
constexpr U32 collectionFlags = 0xb80103ffu;

// The ids 258 and 259 are the case labels of handlerAttributeOp, and the number of rows is
// repeated in the type descriptor below.
Kiv::KivAttr const handlerAttrs[] = {
   {"handleEntity", &EntityCopyHandler::_kivType, &Kiv::Builtin<bool>::_kivType, nullptr, nullptr,
    handleEntityParams, 258, functionFlags},
   {"resolveEntityPtr", &EntityCopyHandler::_kivType, &Kiv::Entity::_kivType, nullptr, nullptr,
    resolveEntityPtrParams, 259, functionFlags},
};

Kiv::KivAttr const sessionAttrs[] = {
   {"sessionStatus", &EntityCopyGlobalSessionHandler::_kivType, &Kiv::Builtin<U32>::_kivType,
    nullptr, nullptr, nullptr, 386, scalarFlags},
   {"copied", &EntityCopyGlobalSessionHandler::_kivType, &Kiv::Builtin<U32>::_kivType, nullptr,
    nullptr, nullptr, 387, scalarFlags},
   {"handlerTable", &EntityCopyGlobalSessionHandler::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType,
    nullptr, nullptr, nullptr, 388, scalarFlags},
   {"handlerDir", &EntityCopyGlobalSessionHandler::_kivType, &Kiv::Builtin<Kiv::Name>::_kivType,
    nullptr, nullptr, nullptr, 389, scalarFlags},
   {"externalDest", &EntityCopyGlobalSessionHandler::_kivType, &Kiv::Builtin<bool>::_kivType,
    nullptr, nullptr, nullptr, 390, scalarFlags},
   {"postAttributeCopy", &EntityCopyGlobalSessionHandler::_kivType, &Kiv::Builtin<bool>::_kivType,
    &Kiv::Builtin<Kiv::String>::_kivType, nullptr, nullptr, 392, collectionFlags},
};

// Runs the two functions for callers that come through reflection. An attribute of another type,
// or an unknown id, is reported through notHandled with an empty result instead of an exception.
Kiv::Ptr<Kiv::GenericIf> handlerAttributeOp(void* object, U32, Kiv::GenericIf::AttributeOp op,
                                            Kiv::GenericIf const*, Kiv::GenericIf const*,
                                            Kiv::GenericIfArgs const* args, bool* notHandled) {
   if (!op.attr || op.attr->owner != &EntityCopyHandler::_kivType) {
      *notHandled = true;
      return Kiv::Ptr<Kiv::GenericIf>();
   }
   // The object arrives as void*, so the cast adjusts nothing: the pointer must already address
   // the EntityCopyHandler part of the object.
   auto& self = *static_cast<EntityCopyHandler*>(object);
   switch (op.attr->id) {
   case 258:
      return Ops::function(op, [&] {
         // The template types, the type list and the parameter table must agree in order. The copy
         // object is checked against PtrInterface because EntityCopy declares no descriptor of its
         // own.
         auto [ec, dest, src, path] = Kiv::GenericIfImpl::unwrapFunctionArgs<
            Kiv::Ptr<EntityCopy>, Kiv::Ptr<Kiv::Entity>, Kiv::Ptr<Kiv::Entity const>, Kiv::String>(
            op.attr, args,
            {&Kiv::PtrInterface::_kivType, &Kiv::Entity::_kivType, &Kiv::Entity::_kivType,
             &Kiv::Builtin<Kiv::String>::_kivType});
         // A virtual call, so a handler that overrides handleEntity is reached through reflection
         // as well.
         bool const changed = self.handleEntity(ec, dest, src, path);
         return Ops::wrapValue(op.attr, changed);
      });
   case 259:
      return Ops::function(op, [&] {
         auto [ec, target] = Kiv::GenericIfImpl::unwrapFunctionArgs<Kiv::Ptr<EntityCopy>,
                                                                    Kiv::Ptr<Kiv::Entity const>>(
            op.attr, args, {&Kiv::PtrInterface::_kivType, &Kiv::Entity::_kivType});
         // Only the entity is wrapped. The external mark of the PtrTarget does not reach a
         // reflective caller; code that needs it has to call resolveEntityPtr directly.
         return Ops::wrapValue(op.attr, self.resolveEntityPtr(ec, target).entity);
      });
   default:
      *notHandled = true;
      return Kiv::Ptr<Kiv::GenericIf>();
   }
}

Kiv::Ptr<Kiv::GenericIf> sessionAttributeOp(void* object, U32, Kiv::GenericIf::AttributeOp op,
                                            Kiv::GenericIf const*, Kiv::GenericIf const* value,
                                            Kiv::GenericIfArgs const*, bool* notHandled) {
   // The inherited functions handleEntity and resolveEntityPtr have EntityCopyHandler as owner, so
   // they are reported as not handled here.
   if (!op.attr || op.attr->owner != &EntityCopyGlobalSessionHandler::_kivType) {
      *notHandled = true;
      return Kiv::Ptr<Kiv::GenericIf>();
   }
   auto& self = *static_cast<EntityCopyGlobalSessionHandler*>(object);
   switch (op.attr->id) {
   // Each case passes the current value and a setter that goes through the public method, so a
   // write by reflection compares and notifies just like a direct call.
   case 386: return Ops::scalar(op, value, self.sessionStatus(), [&](U32 v) { self.sessionStatusIs(v); });
   case 387: return Ops::scalar(op, value, self.copied(), [&](U32 v) { self.copiedIs(v); });
   case 388:
      return Ops::scalar(op, value, self.handlerTable(),
                         [&](Kiv::Name const& v) { self.handlerTableIs(v); });
   case 389:
      return Ops::scalar(op, value, self.handlerDir(), [&](Kiv::Name const& v) { self.handlerDirIs(v); });
   case 390: return Ops::scalar(op, value, self.externalDest(), [&](bool v) { self.externalDestIs(v); });
   default: Kiv::GenericIfImpl::throwOpNotSupportedException(op);
   }
}

} // namespace

KIV_CONSTINIT Kiv::KivType const EntityCopyHandler::_kivType = {
   "Cli::Session::EntityCopyHandler", &Kiv::Entity::_kivType, handlerAttrs, nullptr, nullptr,
   nullptr, nullptr, reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfEntityOps::fromPointer), nullptr,
   nullptr, reinterpret_cast<Kiv::KivFn>(&handlerAttributeOp), nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<EntityCopyHandler>(), 2, Kiv::KindWord::entity};

// The count of 6 must match sessionAttrs. With EntityCopyHandler as base, the generic copy of such
// an entity visits both tables: the two functions drop out for lack of the stored bit and the six
// attributes here remain.
KIV_CONSTINIT Kiv::KivType const EntityCopyGlobalSessionHandler::_kivType = {
   "Cli::Session::EntityCopyGlobalSessionHandler", &EntityCopyHandler::_kivType, sessionAttrs,
   nullptr, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&Kiv::GenericIfEntityOps::fromPointer), nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&sessionAttributeOp), nullptr, nullptr, nullptr,
   Kiv::sizeAndAlignmentOf<EntityCopyGlobalSessionHandler>(), 6, Kiv::KindWord::entity};

// ---- EntityCopyHandler

EntityCopyHandler::EntityCopyHandler() : Kiv::Entity(Kiv::Name()) {}

// The list is created empty in this class and shared by derived handlers through notifieeList(),
// so it is released here once and a derived destructor has nothing to add.
EntityCopyHandler::~EntityCopyHandler() { Kiv::NotifieeList::destroy(kivNotifieeList_); }

// The empty filter means that no attribute is left out. The copy object is dereferenced unchecked,
// so it must not be null; exceptions of the copy pass through to the caller.
bool EntityCopyHandler::handleEntity(Kiv::Ptr<EntityCopy> const& ec, Kiv::Ptr<Kiv::Entity> const& dest,
                                     Kiv::Ptr<Kiv::Entity const> const& src, Kiv::String path) {
   return ec->doCopyEntityAttrs(dest, src, path, Kiv::Ptr<AttributeFilter const>());
}

// Hands the target back as it came, null included, and never marks it external.
PtrTarget EntityCopyHandler::resolveEntityPtr(Kiv::Ptr<EntityCopy> const&,
                                              Kiv::Ptr<Kiv::Entity const> const& srcTarget) {
   return PtrTarget{srcTarget, false};
}

EntityCopyHandler::NotifieeConst::~NotifieeConst() = default;

// ---- EntityCopyGlobalSessionHandler

EntityCopyGlobalSessionHandler::EntityCopyGlobalSessionHandler() = default;
EntityCopyGlobalSessionHandler::~EntityCopyGlobalSessionHandler() = default;

PtrTarget EntityCopyGlobalSessionHandler::resolveEntityPtr(
   Kiv::Ptr<EntityCopy> const&, Kiv::Ptr<Kiv::Entity const> const& srcTarget) {
   return PtrTarget{srcTarget, externalDest_};
}

namespace {
// Stores before notifying, because the observer methods take no argument and an observer reads the
// new value from its notifier. With copied at 3, copiedIs(3) does nothing, while copiedIs(4)
// stores 4 and then calls onCopied. The entity can be const since notifieeList() is a const method
// over a mutable pointer.
template <typename T, typename Handler>
void setAndNotify(EntityCopyGlobalSessionHandler const& self, T& field, T const& v, Handler h) {
   if (field == v) return;
   field = v;
   Kiv::notify<EntityCopyGlobalSessionHandler::NotifieeConst>(
      *self.notifieeList(), [&](EntityCopyGlobalSessionHandler::NotifieeConst& o) { (o.*h)(); });
}
} // namespace

void EntityCopyGlobalSessionHandler::sessionStatusIs(U32 v) {
   setAndNotify(*this, sessionStatus_, v, &NotifieeConst::onSessionStatus);
}
void EntityCopyGlobalSessionHandler::copiedIs(U32 v) {
   setAndNotify(*this, copied_, v, &NotifieeConst::onCopied);
}
void EntityCopyGlobalSessionHandler::handlerTableIs(Kiv::Name const& v) {
   setAndNotify(*this, handlerTable_, v, &NotifieeConst::onHandlerTable);
}
void EntityCopyGlobalSessionHandler::handlerDirIs(Kiv::Name const& v) {
   setAndNotify(*this, handlerDir_, v, &NotifieeConst::onHandlerDir);
}
void EntityCopyGlobalSessionHandler::externalDestIs(bool v) {
   setAndNotify(*this, externalDest_, v, &NotifieeConst::onExternalDest);
}

// An attribute that was never set and one set to false give the same answer. Using find keeps the
// query from adding an entry.
bool EntityCopyGlobalSessionHandler::postAttributeCopy(Kiv::String const& attr) const {
   auto i = postAttributeCopy_.find(attr);
   return i != postAttributeCopy_.end() && i->second;
}

// The first call for an attribute inserts an entry and notifies even when the value is false,
// although the getter answered false before. After that, only a different value notifies.
void EntityCopyGlobalSessionHandler::postAttributeCopyIs(Kiv::String const& attr, bool v) {
   auto [i, inserted] = postAttributeCopy_.emplace(attr, v);
   if (!inserted) {
      if (i->second == v) return;
      i->second = v;
   }
   // The argument selects the overload that carries the attribute's name; the overload without
   // arguments is not called from here.
   Kiv::notify<NotifieeConst>(*notifieeList(), [&](NotifieeConst& o) { o.onPostAttributeCopy(attr); });
}

EntityCopyGlobalSessionHandler::NotifieeConst::~NotifieeConst() = default;

} // namespace Cli::Session
