// Kivo::PodArray<T, IndexRange, N>: a fixed-capacity array of plain elements with a 32-bit count.
//
// Layout: the count (U32), then room for N elements. The count says how many leading positions
// belong to the value; positions at and beyond it are no part of it (not compared, not copied,
// their bytes carry no meaning; construction leaves them untouched). T must be trivially copyable:
// values holding a PodArray live in shared memory.
//
// Generated value types keep one per array attribute and map their accessors onto it:
//    viaKey(i)          elem(i)         (T's default for a position at or beyond the count)
//    viaKeyIs(i, e)     elemIs(i, e)    (a position at or beyond the count grows it to i + 1;
//                                        skipped positions take T's default)
//    viaKeyDel(i)       elemDel(i)      (see below)
//    viaKeyDelAll()     elemDelAll()
// positions are IndexRange values (a bounded integer with value(), or a plain integer). A position
// at or above N raises Kiv::RangeException with the bounded integer's text
// ("<IndexRange>::value < <IndexRange>::min or > <IndexRange>::max not allowed").
//
// elemDel(i): at or beyond the count returns T's default and changes nothing. Otherwise it returns
// the element at i; when i is the last used position the count drops to i and further while the
// last used element equals the default; else the element becomes the default and the count stays.
//
// A count above N (only a damaged value read from shared memory holds one) is never walked past
// N: equality, iteration and the text form look at most at the N positions there are.
//
// set(count, source) copies `count` elements from `source` (a copy copies only the used part);
// a count above N raises Tolo::InvalidSizeException "PodArray::set expected size <= N, instead
// got count. Buffer is at address: ADDR with contents: HEX", the dump covering at most N elements
// of the source. setFrom(count, bytes, available) does the same from untyped bytes of which only
// `available` may be read (a stored entry): the dump stays within them, and a count whose
// elements need more bytes than that raises Tolo::InvalidSizeException "PodArray::set expected
// NEED bytes, instead got AVAILABLE. Buffer is at address: ADDR with contents: HEX" before
// anything is copied.
//
// Text form (valueToStrep): "[" and the used elements' text forms joined by ", ", then "]".
#pragma once
#include "Kiv/Exception.h"
#include "Kiv/Text.h"
#include "Kiv/Types.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Kivo {

// Positions at and beyond the count are never read, but the compiler cannot see that through the
// untouched storage.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

template <typename T, typename IndexRange, U32 N>
class PodArray {
   static_assert(std::is_trivially_copyable_v<T>, "PodArray holds plain elements");

public:
   static constexpr U32 capacity = N;
   using ElementType = T;
   using KeyType = IndexRange;
   using ValueType = T;

   PodArray() noexcept {}
   PodArray(PodArray const& o) : count_(0) { set(o.count_, o.data()); }
   PodArray& operator=(PodArray const& o) {
      if (this != &o) set(o.count_, o.data());
      return *this;
   }

   U32 count() const noexcept { return count_; }
   // The positions that can be walked: the count, at most N.
   U32 usedPositions() const noexcept { return count_ < N ? count_ : N; }
   U32 size() const noexcept { return count_; }
   bool empty() const noexcept { return count_ == 0; }
   T const* data() const noexcept { return reinterpret_cast<T const*>(storage_); }
   T* data() noexcept { return reinterpret_cast<T*>(storage_); }

   template <typename I>
   T elem(I i) const {
      U32 const k = position(i);
      return k < count_ ? data()[k] : T();
   }
   template <typename I>
   bool isUsed(I i) const { return position(i) < count_; }

   template <typename I>
   void elemIs(I i, T const& e) {
      U32 const k = position(i);
      // Positions skipped by growing take the default, so no stale bytes become part of the value.
      for (U32 j = count_; j < k; ++j) data()[j] = T();
      data()[k] = e;
      if (k >= count_) count_ = k + 1;
   }

   template <typename I>
   T elemDel(I i) {
      U32 const k = position(i);
      if (k >= count_) return T();
      T const old = data()[k];
      if (k + 1 == count_) {
         count_ = k;
         while (count_ > 0 && data()[count_ - 1] == T()) --count_;
      } else {
         data()[k] = T();
      }
      return old;
   }

   // Deletes positions 0, 1, 2 ... in turn, as elemDel does, until the count is 0.
   void elemDelAll() {
      for (U32 k = 0; count_ > 0; ++k) elemDel(k);
   }

   // Replaces the used part with `count` elements from `source`.
   void set(U32 count, T const* source) {
      if (count > N) throwSetSize(count, source, std::size_t(N) * sizeof(T));
      if (count && source != data()) std::memmove(storage_, source, count * sizeof(T));
      count_ = count;
   }
   // Replaces the used part with `count` elements read from `bytes`, of which `available` exist.
   void setFrom(U32 count, void const* bytes, std::size_t available) {
      if (count > N) throwSetSize(count, bytes, available);
      std::size_t const need = std::size_t(count) * sizeof(T);
      if (need > available) throwShortSource(need, available, bytes);
      if (count && bytes != storage_) std::memmove(storage_, bytes, need);
      count_ = count;
   }
   // Raises the Tolo::InvalidSizeException of a source shorter than the `need` bytes it must
   // hold; the dump shows the `available` bytes.
   [[noreturn]] static void throwShortSource(std::size_t need, std::size_t available, void const* bytes) {
      throw Tolo::InvalidSizeException("PodArray::set expected " + std::to_string(need) +
                                       " bytes, instead got " + std::to_string(available) +
                                       ". Buffer is at address: " + address(bytes) +
                                       " with contents: " + Tolo::dumpHex(bytes, available));
   }

   friend bool operator==(PodArray const& a, PodArray const& b) {
      if (a.count_ != b.count_) return false;
      for (U32 k = 0; k < a.usedPositions(); ++k) {
         if (!(a.data()[k] == b.data()[k])) return false;
      }
      return true;
   }

   // Walks positions 0 .. count - 1, emptied positions included. Null at or beyond the count.
   class Iterator {
   public:
      Iterator() = default;
      Iterator(PodArray const* a, U32 pos) : array_(a), pos_(pos) {}
      explicit operator bool() const { return !isNull(); }
      bool isNull() const { return !array_ || pos_ >= array_->usedPositions(); }
      Iterator const* operator->() const { return this; }
      U32 position() const { return pos_; }
      IndexRange key() const { return IndexRange(pos_); }
      T value() const { return array_->elem(pos_); }
      Iterator& operator++() { ++pos_; return *this; }
      friend bool operator==(Iterator const& a, Iterator const& b) {
         return a.isNull() ? b.isNull() : (!b.isNull() && a.pos_ == b.pos_ && a.array_ == b.array_);
      }

   private:
      PodArray const* array_ = nullptr;
      U32 pos_ = 0;
   };
   using IteratorConst = Iterator;

   Iterator iterator() const { return Iterator(this, 0); }
   template <typename I>
   Iterator iterator(I i) const { return Iterator(this, position(i)); }
   T elemDel(Iterator const& i) { return elemDel(i.position()); }

private:
   template <typename I>
   static U32 position(I i) {
      U64 k;
      if constexpr (std::is_integral_v<I>) {
         k = static_cast<U64>(i);
      } else {
         k = static_cast<U64>(i.value());
      }
      if (k >= N) throwPosition();
      return static_cast<U32>(k);
   }
   [[noreturn]] static void throwPosition() {
      std::string name = Kiv::demangle(typeid(IndexRange).name()).str();
      auto colon = name.rfind("::");
      if (colon != std::string::npos) name = name.substr(colon + 2);
      throw Kiv::RangeException(name + "::value < " + name + "::min or > " + name +
                                "::max not allowed");
   }
   static std::string address(void const* p) {
      char text[32];
      std::snprintf(text, sizeof text, "%p", p);
      return text;
   }
   // The dump covers at most N elements and never more than the `available` source bytes.
   [[noreturn]] static void throwSetSize(U32 count, void const* source, std::size_t available) {
      std::size_t const dumped =
         std::min({std::size_t(count) * sizeof(T), std::size_t(N) * sizeof(T), available});
      throw Tolo::InvalidSizeException("PodArray::set expected size <= " + std::to_string(N) +
                                       ", instead got " + std::to_string(count) +
                                       ". Buffer is at address: " + address(source) +
                                       " with contents: " + Tolo::dumpHex(source, dumped));
   }

   U32 count_ = 0;
   alignas(T) unsigned char storage_[N * sizeof(T)];
};

// The text form: "[", the used elements' own text forms joined by ", ", "]".
template <typename T, typename IndexRange, U32 N>
Kiv::String valueToStrep(PodArray<T, IndexRange, N> const& a) {
   using Kiv::valueToStrep;
   std::string out = "[";
   for (U32 k = 0; k < a.usedPositions(); ++k) {
      if (k) out += ", ";
      out += valueToStrep(a.data()[k]).str();
   }
   out += "]";
   return Kiv::String(std::move(out));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace Kivo
