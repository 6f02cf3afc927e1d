/*
 * Wraps a borrowed control pointer in a reflection handle, so that generic code can identify it by
 * descriptor, get the pointer back after a type check, and print or hash it by table name.
 * genericIfOf() builds a handle that also holds the owner; fromPointer(), reached through the
 * descriptor, builds one without.
 */
#include "KivGlima/CollectionControl.h"

namespace KivGlima {

CollectionControl::~CollectionControl() = default;

namespace {

class GenericIfCollectionControl final : public Kiv::GenericIf {
public:
   GenericIfCollectionControl(CollectionControl* control, Kiv::Ptr<Kiv::PtrInterface const> owner)
      : control_(control), owner_(std::move(owner)) {}

   Kiv::KivType const* type() const override { return &CollectionControl::_kivType; }
   // Descriptors are compared by address, so a copy of _kivType with equal contents would not
   // match.
   void* voidPtrIs(Kiv::KivType const* t) const override {
      if (t != type()) Kiv::GenericIfImpl::throwTypeException(t, type());
      return control_;
   }
   // Computed from the table's current name on each call, so renaming the table changes the hash
   // of an existing handle.
   U32 hash() const override { return strRep().hash(); }
   Kiv::String strRep() const override { return Kiv::String(control_->collectionName()); }

   // A handle taken from a bare address keeps nothing alive.
   static Kiv::Ptr<Kiv::GenericIf> fromPointer(Kiv::KivType const*, void const* object, U32) {
      return Kiv::allocate<GenericIfCollectionControl>(
         const_cast<CollectionControl*>(static_cast<CollectionControl const*>(object)), nullptr);
   }

private:
   CollectionControl* control_;
   // Not read here; held only for its reference, and null in handles from fromPointer().
   Kiv::Ptr<Kiv::PtrInterface const> owner_;
};

} // namespace

KIV_CONSTINIT Kiv::KivType const CollectionControl::_kivType = {
   "KivGlima::CollectionControl", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
   reinterpret_cast<Kiv::KivFn>(&GenericIfCollectionControl::fromPointer), nullptr, nullptr, nullptr, nullptr,
   nullptr, nullptr, Kiv::sizeAndAlignmentWord(sizeof(void*), alignof(void*)), 0, Kiv::KindWord::object};

Kiv::Ptr<Kiv::GenericIf> genericIfOf(CollectionControl& control, Kiv::Ptr<Kiv::PtrInterface const> owner) {
   return Kiv::allocate<GenericIfCollectionControl>(&control, std::move(owner));
}

} // namespace KivGlima
