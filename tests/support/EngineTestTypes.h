// Key and value types for the table engine's tests, standing in for the library's table types until
// those exist. They keep the engine's key and value contracts byte for byte:
//
//   EngineTest::ViaKey / EngineTest::ViaValue  a 12-byte key (three 32-bit words) and a 124-byte
//       value stored serialised in slab entries. The serialised form begins with the 12-byte key
//       image, then a 32-bit payload type, then the name field (32-bit length at byte 16, the bytes
//       from byte 20); its length is 23 plus the name length, at most 124.
//   EngineTest::LabelKey / EngineTest::LabelEntry  a 64-byte key (a 60-byte class image and a 32-bit
//       label) whose value is its own image, stored inside the slot.
//
// Both values are stored through the table value wrapper (KivGlima/KivGlimaMapValueWrapper.h).
#pragma once
#include "Kiv/Hash.h"
#include "Kiv/Types.h"
#include "KivGlima/KivGlimaMapValueWrapper.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

namespace EngineTest {

struct ViaKey {
   S32 source = 0;
   S32 viaType = 0;
   U32 index = 0;

   ViaKey() = default;
   ViaKey(S32 s, S32 t, U32 i) : source(s), viaType(t), index(i) {}

   U32 hash() const {
      Kiv::Hash h;
      h.mix(source);
      h.mix(viaType);
      h.mix(index);
      return h.result();
   }
   bool operator==(ViaKey const& o) const {
      return source == o.source && viaType == o.viaType && index == o.index;
   }
   bool operator<(ViaKey const& o) const {
      if (source != o.source) return source < o.source;
      if (viaType != o.viaType) return viaType < o.viaType;
      return index < o.index;
   }
};
static_assert(sizeof(ViaKey) == 12);

inline std::ostream& operator<<(std::ostream& os, ViaKey const& k) {
   return os << "ViaKey(" << k.source << "," << k.viaType << "," << k.index << ")";
}

class ViaValue {
public:
   static constexpr unsigned maxName = 101;
   static constexpr unsigned maxSerialized = 124;

   ViaValue() = default;
   explicit ViaValue(ViaKey const& k) : key_(k) {}
   ViaValue(ViaKey const& k, std::string const& name, U32 payloadType)
       : key_(k), payloadType_(payloadType) {
      nameLen_ = static_cast<U32>(std::min<std::size_t>(name.size(), maxName));
      std::memcpy(name_, name.data(), nameLen_);
   }

   ViaKey key() const { return key_; }
   U32 payloadType() const { return payloadType_; }
   std::string name() const { return std::string(name_, nameLen_); }

   unsigned serializeLen() const { return 23 + nameLen_; }
   void serialize(void* bytes) const {
      auto* p = static_cast<unsigned char*>(bytes);
      std::memcpy(p, &key_, 12);
      std::memcpy(p + 12, &payloadType_, 4);
      std::memcpy(p + 16, &nameLen_, 4);
      std::memcpy(p + 20, name_, nameLen_);
      std::memset(p + 20 + nameLen_, 0, 3);
   }
   // 124 when the name length at byte 16 is a valid one, 0 otherwise. Reads nothing beyond the
   // bytes it is given.
   unsigned deserializeLen(void const* bytes, unsigned length) const {
      if (length < 20) return 0;
      U32 n;
      std::memcpy(&n, static_cast<unsigned char const*>(bytes) + 16, 4);
      if (n >= maxName + 1 || 20 + n > length) return 0;
      return sizeof(ViaValue);
   }
   void deserialize(void const* bytes, unsigned length) {
      auto const* p = static_cast<unsigned char const*>(bytes);
      *this = ViaValue();
      std::memcpy(&key_, p, 12);
      std::memcpy(&payloadType_, p + 12, 4);
      std::memcpy(&nameLen_, p + 16, 4);
      std::memcpy(name_, p + 20, nameLen_);
   }

   bool operator==(ViaValue const& o) const {
      return key_ == o.key_ && payloadType_ == o.payloadType_ && name() == o.name();
   }

private:
   ViaKey key_;
   U32 payloadType_ = 0;
   U32 nameLen_ = 0;
   char name_[maxName + 3] = {};
};
static_assert(sizeof(ViaValue) == 124);

inline std::ostream& operator<<(std::ostream& os, ViaValue const& v) {
   return os << "ViaValue(" << v.key() << ",'" << v.name() << "'," << v.payloadType() << ")";
}

using ViaWrapper = KivGlima::KivGlimaMapValueWrapper<ViaValue, ViaKey, &ViaValue::key>;

struct LabelKey {
   unsigned char fec[60] = {};
   U32 label = 0x100000;

   LabelKey() = default;
   LabelKey(U32 fecId, U32 lbl) : label(lbl) { std::memcpy(fec, &fecId, 4); }

   U32 fecId() const {
      U32 id;
      std::memcpy(&id, fec, 4);
      return id;
   }
   U32 hash() const {
      Kiv::Hash f;
      f.mix(fec, sizeof(fec));
      Kiv::Hash h;
      h.mix(f.result());
      h.mix(label);
      return h.result();
   }
   bool operator==(LabelKey const& o) const {
      return std::memcmp(fec, o.fec, sizeof(fec)) == 0 && label == o.label;
   }
   bool operator<(LabelKey const& o) const {
      int c = std::memcmp(fec, o.fec, sizeof(fec));
      return c != 0 ? c < 0 : label < o.label;
   }
};
static_assert(sizeof(LabelKey) == 64);

inline std::ostream& operator<<(std::ostream& os, LabelKey const& k) {
   return os << "LabelKey(" << k.fecId() << "," << k.label << ")";
}

class LabelEntry {
public:
   LabelEntry() = default;
   explicit LabelEntry(LabelKey const& k) : key_(k) {}
   LabelKey key() const { return key_; }
   bool operator==(LabelEntry const& o) const { return key_ == o.key_; }

private:
   LabelKey key_;
};
static_assert(sizeof(LabelEntry) == 64);

inline std::ostream& operator<<(std::ostream& os, LabelEntry const& e) {
   return os << "LabelEntry(" << e.key() << ")";
}

using LabelWrapper = KivGlima::KivGlimaMapValueWrapper<LabelEntry, LabelKey, &LabelEntry::key>;

} // namespace EngineTest
