// Kiv::DynArray<T>: the framework's growable array, indexed from 0.
//
// Generated code holds one per array attribute whose length has no fixed bound and maps the
// attribute's accessors onto it (x(i) -> elem(i), xIs(i, v) -> elemIs(i, v), xDel(i) -> elemDel(i),
// xDelAll() -> elemDelAll()).
//
// elem(i) yields T's default for a position at or beyond the size; elemIs(i, v) grows the array
// to i + 1 when needed (new positions hold T's default); elemDel(i) returns the element and
// shifts the later ones down. Iteration runs over positions 0 .. size - 1.
#pragma once
#include "Kiv/Types.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace Kiv {

template <typename T>
class DynArray {
public:
   using ElementType = T;
   using IteratorConst = typename std::vector<T>::const_iterator;

   DynArray() = default;

   std::size_t size() const noexcept { return elems_.size(); }
   bool empty() const noexcept { return elems_.empty(); }

   T elem(std::size_t i) const { return i < elems_.size() ? elems_[i] : T(); }
   T const& operator[](std::size_t i) const { return elems_[i]; }

   void elemIs(std::size_t i, T const& v) {
      if (i >= elems_.size()) elems_.resize(i + 1);
      elems_[i] = v;
   }
   void push(T v) { elems_.push_back(std::move(v)); }
   T elemDel(std::size_t i) {
      if (i >= elems_.size()) return T();
      T old = std::move(elems_[i]);
      elems_.erase(elems_.begin() + static_cast<std::ptrdiff_t>(i));
      return old;
   }
   void elemDelAll() { elems_.clear(); }

   IteratorConst begin() const noexcept { return elems_.begin(); }
   IteratorConst end() const noexcept { return elems_.end(); }

   friend bool operator==(DynArray const& a, DynArray const& b) { return a.elems_ == b.elems_; }

private:
   std::vector<T> elems_;
};

} // namespace Kiv
