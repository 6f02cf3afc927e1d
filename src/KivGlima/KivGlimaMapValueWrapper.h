// KivGlima::KivGlimaMapValueWrapper<V, K, &V::key>: the value type a shared-memory table stores
// for a framework value type V with the key type K. It is a V with nothing added -- the same size
// and layout, so a fixed-size table copies its image and a variable-size one marshals it through
// V's own members -- plus fwkKey(), the key the engine reads (V::key()). It has V's constructors
// (the writer's direct write builds one from a key alone) and converts from a V; ValueType names
// V, so a table's slots header records V's name, not the wrapper's.
#pragma once
#include <functional>
#include <type_traits>

namespace KivGlima {

template <typename V, typename K, auto keyFn>
class KivGlimaMapValueWrapper : public V {
   static_assert(std::is_member_function_pointer_v<decltype(keyFn)>, "keyFn is a member of V (&V::key)");

public:
   using ValueType = V;
   using KeyType = K;

   using V::V;
   KivGlimaMapValueWrapper() = default;
   KivGlimaMapValueWrapper(V const& v) : V(v) {}

   K fwkKey() const {
      static_assert(sizeof(KivGlimaMapValueWrapper) == sizeof(V), "the wrapper adds nothing to V");
      return std::invoke(keyFn, static_cast<V const&>(*this));
   }
};

} // namespace KivGlima
