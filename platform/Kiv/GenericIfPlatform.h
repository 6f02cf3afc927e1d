// Reflection of the platform's value types that have no schema of their own (Ulvix::IntfId,
// Glima::Fib::FecId ...):
// a descriptor Kiv::PlatformType<T>::_kivType ("Ulvix::IntfId", kind value) and the generic
// wrapper GenericIfPlatformValue<T> that holds a copy of a T. The wrapper needs the type's text
// form and parser (valueToStrep, sequenceToValue) and equality; it hashes with the type's hash()
// when it has one.
//
// Descriptors are defined once in a source file with KIV_PLATFORM_VALUE_TYPE(T, "Ns::T") and
// declared here; types listed below are ready for use as attribute, key and argument types.
//
// A platform value type derived from another one (Ulvix::GenericIntfId from Ulvix::IntfId) names
// its base in Kiv::PlatformBaseOf<T>, and its descriptor's base field points at the base's
// descriptor: its wrapper can then be viewed as the base too (voidPtrIs answers the base part),
// and Kiv::platformView(p, t) finds the view `t` of a T at `p` along that chain.
#pragma once
#include "Kiv/GenericIf.h"
#include "Kiv/HashTable.h"
#include "Kiv/Text.h"

#include <type_traits>

namespace Ulvix {
class IntfId;
class GenericIntfId;
}
namespace Glima::Fib {
class FecId;
}

namespace Kiv {

template <typename T>
struct PlatformType {
   static KivType const _kivType;
};

// The platform value type T derives from (void: none).
template <typename T>
struct PlatformBaseOf {
   using type = void;
};
template <>
struct PlatformBaseOf<Ulvix::GenericIntfId> {
   using type = Ulvix::IntfId;
};

// The address of the `t` part of the T at `p`: p itself when `t` is T's descriptor, else the view
// of T's platform base; null when `t` is none of them.
template <typename T>
void* platformView(T* p, KivType const* t) {
   if (t == &PlatformType<T>::_kivType) return p;
   using Base = typename PlatformBaseOf<T>::type;
   if constexpr (std::is_void_v<Base>) {
      return nullptr;
   } else {
      return platformView<Base>(static_cast<Base*>(p), t);
   }
}

template <typename T>
class GenericIfPlatformValue final : public GenericIf {
public:
   explicit GenericIfPlatformValue(T const& v, bool isConst = false) : GenericIf(isConst), v_(v) {}

   KivType const* type() const override { return &PlatformType<T>::_kivType; }
   void* voidPtrIs(KivType const* t) const override {
      if (void* p = platformView(const_cast<T*>(&v_), t)) return p;
      GenericIfImpl::throwTypeException(t, type());
   }
   U32 hash() const override {
      if constexpr (requires { v_.hash(); }) {
         return static_cast<U32>(v_.hash());
      } else {
         return strRep().hash();
      }
   }
   String strRep() const override { return valueToStrep(v_); }

   // A copy of the value at `value`, or the type's default for a null pointer.
   static Ptr<GenericIf> fromVoidPointer(KivType const*, void const* value, U32 flag) {
      return allocate<GenericIfPlatformValue>(value ? *static_cast<T const*>(value) : T(), flag != 0);
   }
   static Ptr<GenericIf> fromText(KivType const*, String const& text, U32 flag = 0) {
      return allocate<GenericIfPlatformValue>(strepToValue<T>(text), flag != 0);
   }

private:
   T v_;
};

template <> KivType const PlatformType<Ulvix::IntfId>::_kivType;
template <> KivType const PlatformType<Ulvix::GenericIntfId>::_kivType;
template <> KivType const PlatformType<Glima::Fib::FecId>::_kivType;

} // namespace Kiv

// Defines the descriptor of a platform value type (in one source file that includes T's header).
#define KIV_PLATFORM_VALUE_TYPE(T, typeName)                                                        \
   template <>                                                                                     \
   KIV_CONSTINIT ::Kiv::KivType const ::Kiv::PlatformType<T>::_kivType = {                                     \
      typeName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                              \
      reinterpret_cast<::Kiv::KivFn>(&::Kiv::GenericIfPlatformValue<T>::fromVoidPointer), nullptr, \
      reinterpret_cast<::Kiv::KivFn>(&::Kiv::GenericIfPlatformValue<T>::fromText), nullptr,       \
      nullptr, nullptr, nullptr, ::Kiv::sizeAndAlignmentOf<T>(), 0, ::Kiv::KindWord::value};
