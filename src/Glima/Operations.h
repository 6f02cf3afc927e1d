// Glima::Ops: the policy bundle that instantiates the table engine for one key and value pair.
//
// The bundle fixes what differs between tables: how a key is hashed, compared, printed and copied
// (the key policy), how a value is compared, printed, copied and marshalled (the value policy),
// where the value lives (the storage policy: inside its slot, or serialised in a slab entry), and
// which notification writer publishes changes. Two combinations occur:
//
//   fixed size     Glima::Marshall<VW>           with Glima::SlotAllocator<K, VW>
//   variable size  Glima::CustomMarshall<V, ...> with Glima::DynamicSlotAllocator<K, VW,
//                                                     Trund::LinearSizeConfig<N>>
//
// The key contract: hash() (unsigned 32-bit; equal keys hash equal), operator==, operator<,
// stream output, default construction and a plain copy; a key is a fixed-size value without
// pointers, since variable-size storage finds its image at the start of a serialised value.
// The value contract: key(), default and copy construction, destruction, operator==, stream
// output, construction from a key alone; fixed-size values are copied byte for byte; variable-
// size values provide serializeLen(), serialize(bytes) (beginning with the key's image),
// deserializeLen(bytes, length) (0 for bytes that are no valid value) and deserialize(bytes,
// length).
#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include "Glima/RootPath.h"
#include "Glima/SlotTable.h"
#include "Kiv/Types.h"
#include "Tolo/DebugHandler.h"
#include "Trund/SlabReader.h"
#include "Trund/WriterAllocator.h"

namespace Glima {

// The key of a stored value: VW::fwkKey().
template <typename K, typename VW, K (VW::*keyFn)() const>
struct KeyRetrieval {
   K operator()(VW const& value) const { return (value.*keyFn)(); }
};

// The table hash of a key: K::hash().
template <typename K, auto hashFn>
struct Hash {
   U32 operator()(K const& key) const { return static_cast<U32>((key.*hashFn)()); }
};

// The text form of a key or value for diagnostics: the type's stream output.
template <typename T>
struct ToString {
   std::string operator()(T const& t) const {
      std::ostringstream os;
      os << t;
      return os.str();
   }
};

// Construction of keys or values in storage. Holds the prototype (copied with the bundle; for the
// value policy the table's default value) and the spare (default-constructed in every bundle
// object, never copied; the variable-size writer builds an open direct write in it).
template <typename K, typename T>
class Allocator {
public:
   Allocator() = default;
   explicit Allocator(T const& prototype) : prototype_(prototype) {}
   Allocator(Allocator const& other) : prototype_(other.prototype_) {}
   Allocator& operator=(Allocator const& other) {
      prototype_ = other.prototype_;
      return *this;
   }

   T const& prototype() const { return prototype_; }
   void prototypeIs(T const& value) { prototype_ = value; }
   T& spare() { return spare_; }
   T const& spare() const { return spare_; }

   // Copy-constructs `from` at `place`; nothing when `place` is null.
   void construct(T* place, T const& from) const {
      if (place) new (place) T(from);
   }

private:
   T prototype_{};
   T spare_{};
};

template <typename K, typename VW, typename Retrieval, typename HashT, typename Less, typename Equal,
          typename ToStr, typename Alloc>
struct KeyOps {
   Retrieval retrieval;
   HashT hasher;
   Less lessThan;
   Equal equalTo;
   ToStr toStr;
   Alloc allocator;

   K key(VW const& value) const { return retrieval(value); }
   U32 hash(K const& key) const { return hasher(key); }
   bool less(K const& a, K const& b) const { return lessThan(a, b); }
   bool equal(K const& a, K const& b) const { return equalTo(a, b); }
   std::string toString(K const& key) const { return toStr(key); }
};

template <typename K, typename VW, typename MarshallT, typename Alloc, typename Equal, typename ToStr>
struct ValueOps {
   using Marshalling = MarshallT;

   MarshallT marshall;
   Alloc allocator;
   Equal equalTo;
   ToStr toStr;

   ValueOps() = default;
   explicit ValueOps(VW const& defaultValue) : allocator(defaultValue) {}

   // The value a lookup yields for an absent key.
   VW const& defaultValue() const { return allocator.prototype(); }
   VW& spare() { return allocator.spare(); }
   bool equal(VW const& a, VW const& b) const { return equalTo(a, b); }
   std::string toString(VW const& value) const { return toStr(value); }
};

// Fixed-size marshalling: the value is stored as its in-memory image.
template <typename VW>
struct Marshall {
   static_assert(bytewiseCopyable<VW>(), "a fixed-size value is copied as raw bytes");
   static constexpr bool variableSize = false;
};

// Variable-size marshalling through the value type's own four members.
template <typename V, auto serializeFn, auto serializeLenFn, auto deserializeFn, auto deserializeLenFn>
struct CustomMarshall {
   static constexpr bool variableSize = true;

   static unsigned serializeLen(V const& v) { return (v.*serializeLenFn)(); }
   static void serialize(V const& v, void* bytes) { (v.*serializeFn)(bytes); }
   // The size of the value these bytes deserialise to, or 0 for bytes that are no valid value.
   static unsigned deserializeLen(V const& v, void const* bytes, unsigned length) {
      return (v.*deserializeLenFn)(bytes, length);
   }
   static void deserialize(V& v, void const* bytes, unsigned length) {
      (v.*deserializeFn)(bytes, length);
   }
};

// Fixed-size storage: the value lives in its slot.
template <typename K, typename VW>
class SlotAllocator {
public:
   using SlotValue = VW;
   static constexpr bool variableSize = false;
   static constexpr U32 slotKind = 2;
   static constexpr U32 valueSize = sizeof(VW);

   // Fixed-size tables have no slab storage.
   template <typename Moved>
   void initWriter(Tolo::Platform::DebugHandler&, Glima::RootPath const&, bool, Moved&&) {}
   void initReader(Tolo::Platform::DebugHandler&, Glima::RootPath const&) {}
};

// The raising half of the variable-size storage policy, shared by every instantiation.
struct DynamicSlotAllocatorBase {
   // Raises Tolo::CorruptionDetectedException: where, " Corrupted serialized value detected at
   // offset: ", the offset, ", contents: " and the bytes in hexadecimal.
   [[noreturn]] static void corruptedData(char const* where, Trund::Offset offset, void const* bytes,
                                          std::size_t length);
   [[noreturn]] static void nonNullAllocator(Tolo::Platform::DebugHandler& handler, char const* side);
};

// Variable-size storage: the slot holds a Trund::Offset, the serialised value lives in a slab
// entry. The writer side refers to the writer's slab allocator, the reader side to a reader's;
// both are empty in a freshly copied bundle and deleted with the bundle.
template <typename K, typename VW, typename Config>
class DynamicSlotAllocator : public DynamicSlotAllocatorBase {
public:
   using SlotValue = Trund::Offset;
   using SizeConfig = Config;
   static constexpr bool variableSize = true;
   static constexpr U32 slotKind = 3;
   static constexpr U32 valueSize = Config::maxSize;
   static constexpr U32 maxSize = Config::maxSize;
   static_assert(sizeof(K) <= Config::maxSize, "a serialised value begins with its key's image");

   DynamicSlotAllocator() = default;
   DynamicSlotAllocator(DynamicSlotAllocator const&) {}
   DynamicSlotAllocator& operator=(DynamicSlotAllocator const&) { return *this; }
   ~DynamicSlotAllocator() {
      delete reader_;
      delete writer_;
   }

   // Creates the writer's slab allocator with one slab writer per size class.
   void initWriter(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root, bool localMem,
                   Trund::SlabWriter::EntryMoved moved) {
      if (writer_) nonNullAllocator(handler, "Writer");
      writer_ = new Trund::WriterAllocator(handler, root, Config::classes, localMem, std::move(moved));
   }
   // Creates a reader's slab allocator with one slab reader per size class.
   void initReader(Tolo::Platform::DebugHandler& handler, Glima::RootPath const& root) {
      if (reader_) nonNullAllocator(handler, "Reader");
      reader_ = new Trund::ReaderAllocator(handler, root, Config::classes);
   }

   Trund::WriterAllocator* writer() const { return writer_; }
   Trund::ReaderAllocator* reader() const { return reader_; }

private:
   Trund::WriterAllocator* writer_ = nullptr;
   Trund::ReaderAllocator* reader_ = nullptr;
};

// The bundle.
template <typename K, typename VW, typename KeyOpsT, typename ValueOpsT, typename StorageT,
          typename NotifierT>
struct Ops {
   using Key = K;
   using Value = VW;
   using KeyPolicy = KeyOpsT;
   using ValuePolicy = ValueOpsT;
   using Storage = StorageT;
   using Notifier = NotifierT;
   using Marshalling = typename ValueOpsT::Marshalling;
   static constexpr bool variableSize = StorageT::variableSize;
   static_assert(Marshalling::variableSize == StorageT::variableSize,
                 "fixed-size marshalling goes with fixed-size storage, custom with slab storage");

   KeyOpsT keyOps;
   ValueOpsT valueOps;
   StorageT storage;

   Ops() = default;
   explicit Ops(VW const& defaultValue) : valueOps(defaultValue) {}
};

template <typename K, typename VW>
using DefaultKeyOps = KeyOps<K, VW, KeyRetrieval<K, VW, &VW::fwkKey>, Hash<K, &K::hash>, std::less<K>,
                             std::equal_to<K>, ToString<K>, Allocator<K, K>>;

// The bundle of a fixed-size table.
template <typename K, typename VW, typename Notifier>
using FixedSizeOps =
   Ops<K, VW, DefaultKeyOps<K, VW>,
       ValueOps<K, VW, Marshall<VW>, Allocator<K, VW>, std::equal_to<VW>, ToString<VW>>,
       SlotAllocator<K, VW>, Notifier>;

// The bundle of a variable-size table whose value type V serialises to at most N bytes.
template <typename K, typename V, typename VW, unsigned N, typename Notifier>
using VariableSizeOps =
   Ops<K, VW, DefaultKeyOps<K, VW>,
       ValueOps<K, VW,
                CustomMarshall<V, &V::serialize, &V::serializeLen, &V::deserialize, &V::deserializeLen>,
                Allocator<K, VW>, std::equal_to<VW>, ToString<VW>>,
       DynamicSlotAllocator<K, VW, Trund::LinearSizeConfig<N>>, Notifier>;

} // namespace Glima
