// Kiv::Ptr<T>: the framework's intrusive counted pointer.
//
// T is a Kiv::PtrInterface (or a const one): the count lives in the object's reference word, so a
// Ptr can be made again from a plain pointer at any time. Generated code holds every entity or
// object attribute, every constructor argument that is a reference and every factory result as a
// Kiv::Ptr; `Kiv::Ptr<T const>` is the read-only form. ptrCast<U>(p) is the checked downcast: a
// null pointer when the object is not a U.
#pragma once
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace Kiv {

template <typename T>
class Ptr {
public:
   using ElementType = T;

   Ptr() noexcept = default;
   Ptr(std::nullptr_t) noexcept {}
   Ptr(T* p) noexcept : p_(p) { if (p_) p_->newRef(); }
   Ptr(Ptr const& o) noexcept : p_(o.p_) { if (p_) p_->newRef(); }
   Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ptr(Ptr<U> const& o) noexcept : p_(o.ptr()) { if (p_) p_->newRef(); }
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
   ~Ptr() { if (p_) p_->delRef(); }

   Ptr& operator=(Ptr const& o) noexcept { Ptr(o).swap(*this); return *this; }
   Ptr& operator=(Ptr&& o) noexcept { Ptr(std::move(o)).swap(*this); return *this; }
   Ptr& operator=(T* p) noexcept { Ptr(p).swap(*this); return *this; }
   Ptr& operator=(std::nullptr_t) noexcept { Ptr().swap(*this); return *this; }
   template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
   Ptr& operator=(Ptr<U> const& o) noexcept { Ptr(o).swap(*this); return *this; }

   T* ptr() const noexcept { return p_; }
   T* operator->() const noexcept { return p_; }
   T& operator*() const noexcept { return *p_; }
   explicit operator bool() const noexcept { return p_ != nullptr; }
   bool operator!() const noexcept { return p_ == nullptr; }

   void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }
   // Gives up the reference without releasing it; the caller owns it from now on.
   T* release() noexcept { T* p = p_; p_ = nullptr; return p; }

private:
   T* p_ = nullptr;
};

template <typename T, typename U>
bool operator==(Ptr<T> const& a, Ptr<U> const& b) noexcept { return a.ptr() == b.ptr(); }
template <typename T, typename U>
bool operator==(Ptr<T> const& a, U* b) noexcept { return a.ptr() == b; }
template <typename T>
bool operator==(Ptr<T> const& a, std::nullptr_t) noexcept { return a.ptr() == nullptr; }
template <typename T, typename U>
bool operator<(Ptr<T> const& a, Ptr<U> const& b) noexcept {
   return std::less<void const*>()(a.ptr(), b.ptr());
}

// The checked downcast: the object as a U, or null when it is not one.
template <typename U, typename T>
Ptr<U> ptrCast(Ptr<T> const& p) noexcept { return Ptr<U>(dynamic_cast<U*>(p.ptr())); }

// The read-only form of a pointer.
template <typename T>
Ptr<T const> ptrConst(Ptr<T> const& p) noexcept { return Ptr<T const>(p.ptr()); }

} // namespace Kiv

template <typename T>
struct std::hash<Kiv::Ptr<T>> {
   std::size_t operator()(Kiv::Ptr<T> const& p) const noexcept { return std::hash<T*>()(p.ptr()); }
};

#include "Kiv/PtrInterface.h"
