// Nerv::Interface<T>: a growable array of T. Nerv::Local<T>: the array in process-local memory,
// on a Mem::Local region that doubles (growth 2.0) when a push finds it full. The region is
// anonymous memory of its own, or taken from the heap when asked for (short-lived arrays, which
// then cost no mapping of their own).
#pragma once
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include "Kiv/Types.h"
#include "Mem/Local.h"
#include "Tolo/DebugHandler.h"
#include "Tolo/Exception.h"
#include "Tolo/Util.h"

namespace Nerv {

template <typename T>
class Interface {
public:
   virtual ~Interface() = default;
   virtual T const* data() const = 0;
   // Writable access is refused unless the array provides it.
   virtual T* data() { throw Tolo::NoPermissionException("read-only Nerv"); }
   virtual void cleanup() { throw Tolo::NoPermissionException("cleanup() invoked on read-only Nerv"); }
   virtual std::string rootPath() const = 0;
   virtual Mem::Mode mode() const = 0;
   virtual U32 push(T const& value) = 0;
   virtual void pop() = 0;
   virtual T get(U32 index) const = 0;
   virtual T& get(U32 index) { throw Tolo::NoPermissionException("read-only Nerv"); }
   virtual void write(U32 index, T const& value) { throw Tolo::NoPermissionException("read-only Nerv"); }
   virtual U32 members() const = 0;
   virtual void capacityIs(U32 n) = 0;
};

template <typename T>
class Local : public Interface<T>, public Tolo::Debuggable {
   static_assert(std::is_trivially_copyable_v<T>, "Nerv::Local holds plain values");

public:
   Local() : Tolo::Debuggable(debugNameOf()), region_(false, Mem::Local::LOCAL_DEFAULT_FLAGS) {
      doResize(1);
   }
   // `onHeap`: the region is taken from the heap instead of being mapped on its own.
   Local(U32 n, T const& value, bool onHeap = false)
      : Tolo::Debuggable(debugNameOf()), region_(onHeap, Mem::Local::LOCAL_DEFAULT_FLAGS) {
      if (n > 0) doResize(n);
      // A new region reads as zero: a value of zero bytes is there already.
      if (!zeroBytes(value)) fill(0, n, value);
      members_ = n;
   }
   Local(Local const&) = delete;
   Local& operator=(Local const&) = delete;
   ~Local() override = default;

   T const* data() const override { return data_; }
   T* data() override { return data_; }
   std::string rootPath() const override { return "Local"; }
   Mem::Mode mode() const override { return Mem::readWrite; }

   T get(U32 index) const override { return data_[index]; }
   T& get(U32 index) override { return data_[index]; }
   T& operator[](U32 index) { return data_[index]; }
   T const& operator[](U32 index) const { return data_[index]; }

   void write(U32 index, T const& value) override {
      if (index >= members_) {
         TOLO_ASSERT_FAIL(nullptr, "Nerv::Local::write() out-of-range index:" << index
                                                                               << " size_:" << members_);
      }
      data_[index] = value;
   }

   U32 push(T const& value) override {
      if (members_ == capacity_) {
         U32 n = static_cast<U32>(ceilf(static_cast<float>(members_) * growth_));
         // An array made empty by Local(0, value) has no room to double: give it one element.
         if (n <= members_) n = members_ + 1;
         doResize(n);
      }
      data_[members_] = value;
      return members_++;
   }

   void pop() override {
      if (members_ == 0) {
         TOLO_ASSERT_FAIL(nullptr, "Nerv::Local::pop() on an empty array");
      }
      --members_;
   }

   U32 members() const override { return members_; }
   U32 capacity() const { return capacity_; }
   float growth() const { return growth_; }

   // n ≥ members: grows to n members, the new ones `value`. A smaller n only lowers members.
   void resize(U32 n, T const& value) {
      if (n >= members_) {
         if (n > capacity_) doResize(n);
         fill(members_, n, value);
      }
      members_ = n;
   }

   void capacityIs(U32 n) override { resize(n, T()); }

   // Makes room for n elements: the region is asked for n × sizeof(T) bytes; the capacity is what
   // the region's size holds, which may exceed n.
   void doResize(U32 n) {
      void* base = region_.resize(Mem::multiplyOverflowCheck(n, sizeof(T)));
      data_ = static_cast<T*>(base);
      if (base == nullptr) {
         capacity_ = 0;
         if (n == 0) return;
         if (members_ > 0) members_ = 0;
         std::ostringstream os;
         os << "Nerv::Local::doResize( n=" << n << " ) unable to resize";
         TOLO_DEBUG(debugHandler(), 0, os.str());
         throw Tolo::MemoryResourceException(os.str());
      }
      std::size_t held = region_.size() / sizeof(T);
      capacity_ = held > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<U32>(held);
   }

   Mem::Local& region() { return region_; }

private:
   static std::string const& debugNameOf() {
      static std::string const name = "Nerv::Local<" + Tolo::typeName<T>() + ">";
      return name;
   }
   static bool zeroBytes(T const& value) {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &value, sizeof(T));
      for (unsigned char b : bytes) {
         if (b != 0) return false;
      }
      return true;
   }
   void fill(U32 from, U32 to, T const& value) {
      if constexpr (sizeof(T) == 1) {
         if (to > from) std::memset(data_ + from, std::bit_cast<unsigned char>(value), to - from);
      } else {
         for (U32 i = from; i < to; ++i) data_[i] = value;
      }
   }

   U32 capacity_ = 0;
   U32 members_ = 0;
   Mem::Local region_;
   T* data_ = nullptr;
   float growth_ = 2.0f;
};

extern template class Local<bool>;

} // namespace Nerv
